// Whole installations on a real terminal: the prompt's keys, the release
// information, the progress display, the unpacked files and the information
// program at the end.
#include <algorithm>
#include <cctype>
#include <memory>

#include "screen/layout.h"
#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

// Besides filling up with blanks, this cuts text longer than the width. The 30 characters of the
// final message get two blanks to match a window row read 32 columns wide.
std::string Padded(std::string text, size_t width) {
  text.resize(width, ' ');
  return text;
}

// A lit lamp is told by its one glyph cell being light red on black. Blinking is a separate
// attribute, so the caller says which of the two states it expects.
void ExpectLamp(const Screen& screen, const LampPlace& lamp, bool blink) {
  SCOPED_TRACE(std::string("lamp \"") + lamp.label + "\"");
  Cell cell = screen.At(lamp.column, lamp.row);
  EXPECT_EQ(cell.text, kLampGlyph);
  EXPECT_EQ(cell.foreground, colours::kLightRed);
  EXPECT_EQ(cell.background, colours::kBlack);
  EXPECT_EQ(cell.blink, blink);
}

// Adds nothing to the fixture, it only gives these tests their own suite name.
class InstallationTest : public InstallerTest {};

// Walks every stage by hand. Each key is sent only after the screen that asks for it has been
// seen, since a key sent earlier could reach the wrong stage.
TEST_F(InstallationTest, ExamplePackageInstallsAndStartsItsInformationProgram) {
  Installer installer;
  ASSERT_TRUE(MakeExampleInstaller(pkg_ / "EXAMPLE.EXE", &installer));
  TerminalSession session;
  ASSERT_TRUE(session.Start(InstallerOptions(installer)));
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
  // Typed in lower case but looked up below as DEST, so on a case-sensitive file system the
  // directory check also covers the change to upper case.
  session.Type("dest");
  session.Type(keys::kEnter);

  Screen release;
  ASSERT_TRUE(session.WaitFor("the release information", ReleaseInfoShown, &release));
  {
    SCOPED_TRACE(release.Dump());
    EXPECT_TRUE(TextAt(47, 14, "releaser: Zev Works")(release));
    EXPECT_TRUE(TextAt(47, 15, "date: 17-05-98")(release));
    EXPECT_TRUE(TextAt(47, 16, "time: 09:40")(release));
    // These lines stand in the window that later lists the entries. Light grey tells them from the
    // entry names, which are white.
    EXPECT_EQ(release.At(47, 14).foreground, colours::kLightGrey);
    EXPECT_EQ(release.At(47, 14).background, colours::kBlack);
    ExpectLamp(release, kUserInputLamp, false);  // lit
    ExpectLamp(release, kValidationLamp, true);  // blinking
    EXPECT_FALSE(release.cursorVisible());
  }
  fs::path dest = work_ / "DEST";
  EXPECT_TRUE(fs::is_directory(dest)) << "the destination was not created as DEST";
  // The temporary archive has to outlast this stage, because nothing is unpacked until the key
  // below. It must be gone once the finished display shows.
  EXPECT_TRUE(fs::exists(TempArchive()));

  session.Type(" ");
  Screen done;
  ASSERT_TRUE(session.WaitFor("the finished progress display", DoneShown, &done));
  {
    SCOPED_TRACE(done.Dump());
    // The caption starts in the same cell as the prompt's "destination", which has 11 characters.
    // The blanks after "progress" bring the compared text to 14 columns, so leftovers of the
    // longer word would fail here.
    EXPECT_TRUE(TextAt(38, 7, "progress      ")(done));
    // The bar has 25 cells, columns 43 to 67, and at 100% each one must be filled. The percentage
    // follows directly in column 68.
    for (int column = 43; column <= 67; ++column) {
      SCOPED_TRACE("progress cell " + std::to_string(column));
      EXPECT_EQ(done.At(column, 8).text, kShadeGlyph);
      EXPECT_EQ(done.At(column, 8).background, colours::kRed);
    }
    EXPECT_TRUE(TextAt(68, 8, "[100%]")(done));
    // Column 68 holds the bracket and column 69 the first digit, which are coloured differently.
    EXPECT_EQ(done.At(68, 8).foreground, colours::kRed);
    EXPECT_EQ(done.At(69, 8).foreground, colours::kLightRed);
    // Entries 4 to 6, an empty row, then the final message.
    const char* window[] = {"FILE_ID.ANS", "FILE_ID.PCB", "FILE_ID.DIZ", "",
                            "done!  press any key to exit! "};
    for (int row = 14; row <= 18; ++row) {
      SCOPED_TRACE("window row " + std::to_string(row));
      EXPECT_EQ(done.Text(47, row, 32), Padded(window[row - 14], 32));
      EXPECT_EQ(done.At(47, row).foreground, colours::kWhite);
    }
    // All lit, and "done!" blinking.
    for (const LampPlace& lamp : kLamps) ExpectLamp(done, lamp, std::string_view(lamp.label) == kDoneLamp.label);
  }
  EXPECT_FALSE(fs::exists(TempArchive()));
  for (const char* name : {"ZEV-SYS.DOC", "ZEV-INFO.EXE", "ZEV-SYS.EXE", "FILE_ID.ANS",
                           "FILE_ID.PCB", "FILE_ID.DIZ"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(fs::is_regular_file(dest / name));
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole binary files into the test
    // log.
    EXPECT_TRUE(ReadFile(dest / name) == ReadFile(fs::path(ZEV_E2E_EXAMPLES) / name));
  }

  session.Type(" ");
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  // The information program shows the release notes on the cleared screen, in the
  // terminal's own colours.
  std::string notes = ReadFile(fs::path(ZEV_E2E_EXAMPLES) / "ZEV-SYS.DOC");
  // Stops at a CR or an LF, whichever comes first, so DOS line ends leave no stray CR in the text
  // searched for. Without either, the whole file is taken.
  std::string firstLine = notes.substr(0, notes.find_first_of("\r\n"));
  Screen end = session.Current();
  auto at = end.Find(firstLine);
  ASSERT_TRUE(at.has_value()) << "the information program's text is not shown\n" << end.Dump();
  // Find gives the column first and the row second, the order At takes them in.
  EXPECT_FALSE(end.At(at->first, at->second).blink) << end.Dump();
  // This works only as long as the part of the release notes on the screen does not contain the
  // word itself.
  EXPECT_FALSE(end.Contains("progress")) << "the screen was not cleared\n" << end.Dump();
  EXPECT_TRUE(end.cursorVisible());
  EXPECT_EQ(end.cursorShape(), CursorShape::kBlock);  // the terminal's own shape, as found
  ExpectTerminalModesRestored(session);
}

// The arguments become five entries in this order: README.TXT, SETUP.C, the directory DOCS and its
// two files. SETUP.C alone is stored as a word stream and must come back under its own name.
TEST_F(InstallationTest, DirectoriesAndWordStreamsLandWhereTheyBelong) {
  WriteFile(src_ / "README.TXT", "read me\r\n");
  // Every byte value, so the word-stream round trip is checked whole.
  std::string setup;
  // Gives 768 bytes, the values 0 to 255 three times over, so NUL, CR and LF are among them.
  for (int i = 0; i < 3 * 256; ++i) setup += static_cast<char>(i % 256);
  WriteFile(src_ / "SETUP.C", setup);
  fs::create_directory(src_ / "DOCS");
  WriteFile(src_ / "DOCS" / "A.TXT", "first");
  WriteFile(src_ / "DOCS" / "B.TXT", std::string(5000, 'b'));
  Installer installer;
  ASSERT_TRUE(BuildInstaller(pkg_ / "install.exe",
                             {src_ / "README.TXT", src_ / "SETUP.C", src_ / "DOCS"}, &installer,
                             {"--word-stream", "SETUP.C"}));
  TerminalSession session;
  // Stands in for the prompt and release information steps that the test above goes through by
  // hand.
  ASSERT_TRUE(StartUnpacking(session, InstallerOptions(installer), "dest"));
  Screen done;
  ASSERT_TRUE(session.WaitFor("the finished progress display", DoneShown, &done));
  // Five entries: the window scrolled after the fifth and once more at the end.
  const char* window[] = {"DOCS\\", "DOCS\\A.TXT", "DOCS\\B.TXT", "",
                          "done!  press any key to exit! "};
  // The five names fill rows 14 to 18. The first scroll drops README.TXT and the second SETUP.C,
  // which leaves three names, an empty row and the message in row 18.
  for (int row = 14; row <= 18; ++row) {
    SCOPED_TRACE("window row " + std::to_string(row));
    EXPECT_EQ(done.Text(47, row, 32), Padded(window[row - 14], 32)) << done.Dump();
  }
  fs::path dest = work_ / "DEST";
  EXPECT_EQ(ReadFile(dest / "README.TXT"), "read me\r\n");
  EXPECT_TRUE(ReadFile(dest / "SETUP.C") == setup) << "the word stream was not converted back";
  // SETUP._ is the stored form and TEMPUNP.TMP the conversion's output before it is renamed to
  // SETUP.C. Neither may remain after a successful run.
  EXPECT_FALSE(fs::exists(dest / "SETUP._"));
  EXPECT_FALSE(fs::exists(dest / "TEMPUNP.TMP"));
  EXPECT_EQ(ReadFile(dest / "DOCS" / "A.TXT"), "first");
  EXPECT_EQ(ReadFile(dest / "DOCS" / "B.TXT"), std::string(5000, 'b'));

  session.Type(" ");
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  // No information program in this package: the installer ends normally anyway.
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  Screen end = session.Current();
  // With no program to write anything, the cleared screen has to stay blank in all 25 rows.
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(end.RowText(row), "") << end.Dump();
  EXPECT_FALSE(fs::exists(TempArchive()));
  ExpectTerminalModesRestored(session);
}

// Goes through the cases in four passes: start all installers, type into all, check and leave all,
// then collect the exits. The waiting times overlap instead of adding up.
TEST_F(InstallationTest, PromptKeysEditTheField) {
  // Exactly as many characters as the field holds. It covers columns 37 to 79, so the cursor of a
  // full field stands in column 80.
  const std::string a43(43, 'a');
  struct Case {
    const char* what;
    std::string typed;
    std::string field;
    // Counted from 1, this is 37 plus the number of characters before the cursor. An accented
    // letter is two bytes in UTF-8 but one column, hence 38 in its case.
    int cursorColumn;
    // An underline means inserting, as at the start, and a block means overwriting. The Insert key
    // switches between them.
    CursorShape shape;
  };
  // In the second case, "abc" leaves the cursor in column 40 and two lefts bring it to 38. The X
  // goes in before the b, giving "aXbc" with the cursor in column 39.
  const Case cases[] = {
      {"typing", "abc", "abc", 40, CursorShape::kUnderline},
      {"left, then insert", "abc\x1b[D\x1b[DX", "aXbc", 39, CursorShape::kUnderline},
      {"home, then delete", "abc\x1b[H\x1b[3~", "bc", 37, CursorShape::kUnderline},
      {"backspace (DEL)", "abc\x7f", "ab", 39, CursorShape::kUnderline},
      {"backspace (BS)", "abc\b", "ab", 39, CursorShape::kUnderline},
      {"insert off overwrites", "abc\x1b[H\x1b[2~XY", "XYc", 39, CursorShape::kBlock},
      {"insert twice", "abc\x1b[2~\x1b[2~\x1b[HX", "Xabc", 38, CursorShape::kUnderline},
      {"home, right, end", "abc\x1b[H\x1b[C\x1b[Fd", "abcd", 41, CursorShape::kUnderline},
      {"left stops at the start", "a\x1b[H\x1b[Db", "ba", 38, CursorShape::kUnderline},
      {"keys without meaning", "ab\x1b[A\x1b[B\x1bOP\x1bxc", "abc", 40, CursorShape::kUnderline},
      {"a character from code page 437", "\xc3\xa9", "\xc3\xa9", 38, CursorShape::kUnderline},
      {"no more than the width", a43 + "b", a43, 80, CursorShape::kUnderline},
  };
  Installer installer;
  ASSERT_TRUE(MakePackage({{"README.TXT", "read me\r\n"}}, &installer));
  // One installer per case, all at once: most of each run is fades.
  std::vector<std::unique_ptr<TerminalSession>> sessions;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionOptions options = InstallerOptions(installer);
    // The installers run at the same time and each writes its temporary archive into its working
    // directory, so sharing one would make them collide. The index comes from the element's
    // address, so the loops must take the cases by reference.
    options.workingDirectory = dir_.Make(std::string("work-") + std::to_string(&c - cases));
    sessions.push_back(std::make_unique<TerminalSession>());
    ASSERT_TRUE(sessions.back()->Start(options));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalSession& session = *sessions[&c - cases];
    ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
    session.Type(c.typed);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalSession& session = *sessions[&c - cases];
    Screen screen;
    // Text, cursor column and shape must all match on one screen, as the field passes through
    // other states while the keys are handled. The result is not asserted at once, so a failure
    // can report all three and Esc is still sent.
    bool edited = session.WaitFor("the edited field",
                                  [&](const Screen& s) {
                                    return FieldText(s) == c.field &&
                                           s.cursorColumn() == c.cursorColumn &&
                                           s.cursorShape() == c.shape;
                                  },
                                  &screen, Duration{5000});
    if (!edited) {
      screen = session.Current();
      ADD_FAILURE() << "field [" << FieldText(screen) << "] cursor at column "
                    << screen.cursorColumn() << ", " << screen.cursorShape() << "; expected ["
                    << c.field << "] at column " << c.cursorColumn << ", " << c.shape << "\n"
                    << screen.Dump();
    }
    EXPECT_EQ(screen.cursorRow(), 8);
    EXPECT_EQ(screen.At(37, 8).background, colours::kRed);
    EXPECT_EQ(screen.At(37, 8).foreground, colours::kWhite);
    session.Type(keys::kEsc);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExitStatus status;
    ASSERT_TRUE(sessions[&c - cases]->WaitForExit(&status));
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  }
}

// The parent directory "new" does not exist, so "sub" cannot be created in it. The installer must
// offer the prompt again instead of creating both levels or ending.
TEST_F(InstallationTest, DestinationThatCannotBeCreatedBringsThePromptBack) {
  Installer installer;
  ASSERT_TRUE(MakePackage({{"README.TXT", "read me\r\n"}}, &installer));
  const std::string expanded = ExpandedPath(work_ / "new" / "sub");
  // The field comes back holding the full path rather than the typed text, and a path over 43
  // characters could not be shown whole for the comparison.
  if (expanded.size() > 43) GTEST_SKIP() << "the temporary path is too long for the field";
  TerminalSession session;
  ASSERT_TRUE(session.Start(InstallerOptions(installer)));
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
  session.Type("new\\sub\\");
  session.Type(keys::kEnter);
  Screen again;
  ASSERT_TRUE(session.WaitFor("the prompt again, holding the expanded path",
                              [&](const Screen& s) {
                                // The cursor must stand right behind the path: 20 characters would
                                // put it in column 57. The size counts bytes, so this relies on a
                                // path with one byte per column.
                                return FieldText(s) == expanded && s.cursorVisible() &&
                                       s.cursorColumn() == 37 + static_cast<int>(expanded.size());
                              },
                              &again));
  EXPECT_TRUE(TextAt(38, 7, "destination")(again)) << again.Dump();
  // Both spellings are checked, since a directory left behind could carry the typed name or the
  // upper-case one.
  EXPECT_FALSE(fs::exists(work_ / "NEW"));
  EXPECT_FALSE(fs::exists(work_ / "new"));
  session.Type(keys::kEsc);
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  // Leaving at the prompt with Esc counts as a normal end, and the temporary archive must be
  // removed then too.
  EXPECT_FALSE(fs::exists(TempArchive()));
}

}  // namespace
}  // namespace e2e
