#include "pack/names.h"

#include <gtest/gtest.h>

TEST(NameProblem, AcceptsAndRefusesNames) {
  struct Case {
    std::string name;
    bool refused;
  };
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
      {"AB:C", false},
      {"1:2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + PrintableName(c.name) + "\"");
    EXPECT_EQ(NameProblem(c.name).has_value(), c.refused);
  }
}

TEST(FoldCase, FoldsOnlyAsciiLetters) {
  EXPECT_EQ(FoldCase("ReadMe-1.txt"), "README-1.TXT");
  EXPECT_EQ(FoldCase("\xC3\xA9z"), "\xC3\xA9Z");
}

TEST(PrintableName, EscapesWhatCouldDriveATerminal) {
  struct Case {
    std::string name;
    std::string shown;
  };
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

TEST(EntryNameProblem, AcceptsWhatTheInstallerWritesInPlaceOnly) {
  struct Case {
    std::string name;
    bool directory;
    bool accepted;
  };
  const Case cases[] = {
      {"README.TXT", false, true},
      {"_", false, true},
      {"DOCS", true, true},
      {"DOCS\\SUB\\DEEP", true, true},
      {"NAME:WITH COLON", false, true},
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
    EXPECT_EQ(!problem.has_value(), c.accepted) << problem.value_or("accepted");
  }
}
