/*
 * Runs tables of names through the naming rules and compares the verdicts, the stored bytes and
 * parts of the messages. Two tests tie functions to each other: StoreName must undo HostName, and
 * EntryNameProblem must refuse whatever LeadsOutside reports. JsonText is tested here as well,
 * with its output parsed back. Each row runs under a trace that identifies it, so a failure inside
 * a loop points to its case.
 */
#include "pack/names.h"

#include <gtest/gtest.h>

#include "pack/json_text.h"

TEST(NameProblem, AcceptsAndRefusesNames) {
  struct Case {
    std::string name;
    bool refused;
  };
  // The rows of 79 and 80 letters hold the length limit from both sides. The bytes C3 A9 count as
  // two characters here, because NameProblem reads codes and not UTF-8.
  const Case cases[] = {
      {"README.TXT", false},
      {"a name with spaces", false},
      {std::string(79, 'N'), false},
      {"caf\xC3\xA9", false},
      {"DATA_", false},  // whether "_" is allowed depends on word streams, decided elsewhere
      {"TEMPINST.ZE", false},
      {"", true},
      {".", true},
      {"..", true},
      {std::string(80, 'N'), true},
      {"A\\B", true},
      {"A/B", true},
      {"tab\there", true},
      {"bell\x07", true},
      {"del\x7F", true},
      {"TEMPINST.ZEV", true},
      {"tempinst.zev", true},
      {"TempUnp.Tmp", true},
      {"A:B", true},
      {"c:", true},
      {"AB:C", true},
      {"1:2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + PrintableName(c.name) + "\"");
    EXPECT_EQ(NameProblem(c.name).has_value(), c.refused);
  }
}

// Every name the installer refuses at its start is refused by the builder too.
TEST(LeadsOutside, IsWhatTheInstallerRefusesAndEveryOneOfThemIsRefusedByTheBuilder) {
  struct Case {
    std::string name;
    bool directory;
    bool outside;
  };
  // "A\\B" appears with both flags: outside for a file, inside for a directory, where "\" joins
  // components. "...", ".A" and "A..B" show that dots matter only when the whole part is "." or
  // "..".
  const Case cases[] = {
      {"", false, true},          {".", false, true},         {"..", false, true},        {"A\\B", false, true},
      {"A/B", false, true},       {"A:B", false, true},       {"...", false, false},      {".A", false, false},
      {"A..B", false, false},     {"", true, true},           {"..", true, true},         {"A\\..", true, true},
      {"A\\.\\B", true, true},   {"\\A", true, true},        {"A\\", true, true},        {"A\\\\B", true, true},
      {"C:\\A", true, true},      {"C:A", true, true},        {"A/..", true, true},       {"A\\B", true, false},
      {"A\\..B\\C.", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.directory ? "directory " : "file ") + PrintableName(c.name));
    EXPECT_EQ(LeadsOutside(c.name, c.directory), c.outside);
    // The rule runs one way only. EntryNameProblem also refuses names that stay inside, such as
    // one with a control character, so the other rows claim nothing about it.
    if (c.outside) {
      EXPECT_TRUE(EntryNameProblem(c.name, c.directory).has_value());
    }
  }
}

TEST(FoldCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(FoldCase("ReadMe-1.txt"), "README-1.TXT");
  // The two UTF-8 bytes of the accented letter lie outside a to z and must survive; only the z
  // changes.
  EXPECT_EQ(FoldCase("\xC3\xA9z"), "\xC3\xA9Z");
}

TEST(PrintableName, EscapesWhatCouldDriveATerminal) {
  struct Case {
    std::string name;
    std::string shown;
  };
  // In "\x1B[2J" only the escape byte is replaced, which is enough to make the rest plain text. C2
  // 9B is valid UTF-8 but decodes to a control character, while E2 94 is a sequence cut short;
  // both come out byte by byte.
  const Case cases[] = {
      {"plain.txt", "plain.txt"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\x1B[2J", "\\x1B[2J"},
      {"del\x7F", "del\\x7F"},
      {"c1\xC2\x9B", "c1\\xC2\\x9B"},
      {"bad\xFF", "bad\\xFF"},
      {"cut\xE2\x94", "cut\\xE2\\x94"},
      {"overlong\xC0\xAF", "overlong\\xC0\\xAF"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("shown \"" + c.shown + "\"");
    EXPECT_EQ(PrintableName(c.name), c.shown);
  }
}

TEST(StoreName, EveryCodeComesBackFromItsHostName) {
  // Codes 1 to 31 and 127 come back too: HostName gives them as themselves, not as glyphs, and
  // StoreName takes any code point below 0x80 that maps to itself.
  for (int code = 1; code < 256; ++code) {
    SCOPED_TRACE("code " + std::to_string(code));
    std::string stored(1, static_cast<char>(code));
    std::string host = HostName(stored);
    std::string again;
    EXPECT_EQ(StoreName(host, again), std::nullopt);
    EXPECT_EQ(again, stored);
  }
  // The round trip alone would also pass with two codes swapped in both directions, so two known
  // characters are fixed here.
  EXPECT_EQ(HostName("caf\x82"), "caf\xC3\xA9");
  EXPECT_EQ(HostName("\xE1"), "\xC3\x9F");  // sharp s
}

TEST(StoreName, StoresCodePage437OrSaysWhatIsWrong) {
  struct Case {
    std::string host;
    std::string stored;  // when accepted
    std::string problem;  // part of the message when refused
  };
  // The box corner takes three bytes and the no-break space two, yet they store as two codes. The
  // beta literal is split because a hex escape would otherwise swallow the "e" after it.
  const Case cases[] = {
      {"README.TXT", "README.TXT", ""},
      {"caf\xC3\xA9", "caf\x82", ""},
      {"\xE2\x95\x94\xC2\xA0", "\xC9\xFF", ""},      // a box corner and the no-break space
      {"\xCE\xB2" "eta", "", "is not in code page 437"},  // Greek beta only types as the page's sharp s
      {"\xE6\x97\xA5.txt", "", "\"\xE6\x97\xA5\" is not in code page 437"},
      {"\xF0\x9F\x98\x80", "", "is not in code page 437"},
      {"\xE2\x98\xBA", "", "\"\xE2\x98\xBA\" stands for a control code"},  // the smiley is code 1
      {"\xE2\x99\xAA", "", "stands for a control code"},                   // the note is code 13
      {"\xE2\x8C\x82", "", "stands for a control code"},                   // the house is code 127
      {"bad\xFF", "", "not valid UTF-8"},
      {"cut\xC3", "", "not valid UTF-8"},
      {"overlong\xC0\xAF", "", "not valid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + PrintableName(c.host) + "\"");
    std::string stored;
    std::optional<std::string> problem = StoreName(c.host, stored);
    if (c.problem.empty()) {
      EXPECT_EQ(problem, std::nullopt);
      EXPECT_EQ(stored, c.stored);
    } else {
      // Stops this test before the next line reads an optional that holds nothing.
      ASSERT_TRUE(problem.has_value());
      EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
    }
  }
}

TEST(JsonText, EscapesEveryControlCharacter) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // U+009F is the last control character and is escaped; U+00A0 comes right after it and stays as
  // it is.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"\x01\x1B", "\"\\u0001\\u001b\""},
      {"del\x7F", "\"del\\u007f\""},
      {"\xC2\x80\xC2\x85\xC2\x9F", "\"\\u0080\\u0085\\u009f\""},
      {"\xC2\xA0" "caf\xC3\xA9", "\"\xC2\xA0" "caf\xC3\xA9\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("text \"" + PrintableName(c.text) + "\"");
    std::string shown = JsonText(nlohmann::ordered_json(c.text));
    EXPECT_EQ(shown, c.shown);
    // Parsing back shows that the escapes change only the spelling and lose no character.
    EXPECT_EQ(nlohmann::json::parse(shown).get<std::string>(), c.text);
  }
}

TEST(EntryNameProblem, AcceptsWhatTheInstallerWritesInPlaceOnly) {
  struct Case {
    std::string name;
    bool directory;
    bool accepted;
  };
  // "_" is accepted because RefuseStrayWordStreamNames judges that ending, not this function.
  // "DIR\\TEMPUNP.TMP" shows that the installer's work names are refused in any component, not
  // only at the top.
  const Case cases[] = {
      {"README.TXT", false, true},
      {"_", false, true},
      {"DOCS", true, true},
      {"DOCS\\SUB\\DEEP", true, true},
      {"NAME:WITH COLON", false, false},
      {"", false, false},
      {"", true, false},
      {".", false, false},
      {"..", false, false},
      {"..", true, false},
      {"DOCS\\..\\..", true, false},
      {"DOCS\\.", true, false},
      {"DOCS\\", true, false},
      {"DOCS\\\\SUB", true, false},
      {"\\DOCS", true, false},
      {"/ETC", false, false},
      {"DOCS/SUB", true, false},
      {"A\\B", false, false},
      {"c:\\X", true, false},
      {"D:X", false, false},
      {"TAB\tNAME", false, false},
      {"DOCS\\DEL\x7F", true, false},
      {"tempinst.zev", false, false},
      {"DIR\\TEMPUNP.TMP", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.directory ? "directory " : "file ") + PrintableName(c.name));
    std::optional<std::string> problem = EntryNameProblem(c.name, c.directory);
    // An unexpected refusal prints its message, and an unexpected pass prints "accepted".
    EXPECT_EQ(!problem.has_value(), c.accepted) << problem.value_or("accepted");
  }
}
