// The installer's first moments on a real terminal: the archive copied out into
// the current directory, the two status messages, the logo and the prompt, and the
// ways separation can fail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>

#include "screen/layout.h"
#include "tests/support/installer_runs.h"

namespace e2e {
namespace {


// A small package of three files, 2048 and 2049 bytes among them so the copy's
// block boundaries are crossed.
std::vector<PackageFile> SmallPackage() {
  // The contents are 9, 2048 and 2049 bytes, so the archive is 4106 bytes long and the later files
  // start at offsets 9 and 2057, neither of them on a 2048-byte boundary.
  return {{"README.TXT", "read me\r\n"},
          {"DATA.BIN", Pattern(2048, 1)},
          {"MORE.BIN", Pattern(2049, 2)}};
}

// Joins the contents in list order with no names, lengths or padding between them. That is the
// exact form the tests expect of the copied archive, so the order of the list matters as much as
// the bytes.
std::string Archive(const std::vector<PackageFile>& files) {
  std::string archive;
  for (const PackageFile& file : files) archive += file.content;
  return archive;
}

// Where the six files of the example package lie in the source tree.
fs::path ExampleFile(const std::string& name) {
  // The search goes through all subdirectories and takes the first regular file whose name matches
  // exactly, case included. An empty path means nothing was found, so callers check for it before
  // reading.
  for (const auto& entry : fs::recursive_directory_iterator(ZEV_E2E_EXAMPLES))
    if (entry.is_regular_file() && entry.path().filename() == name) return entry.path();
  return {};
}

// The code is pasted into the pattern as text, so callers pass it as it is displayed: "005" for an
// exit status of 5. Both halves of the address may be any four upper-case hex digits. Rows are
// searched one at a time, so the whole message has to stand on a single row.
bool ShowsRuntimeError(const Screen& screen, const std::string& code) {
  const std::regex message("Runtime error " + code + " at [0-9A-F]{4}:[0-9A-F]{4}\\.");
  for (int row = 1; row <= screen.rows(); ++row)
    if (std::regex_search(screen.RowText(row), message)) return true;
  return false;
}

// Compares colours and blinking only, not the characters, for a text that starts in column 1.
// Every cell gets its own trace, so a failure names the row, the column and the expected letter.
void ExpectHighlighted(const Screen& screen, int row, const std::string& text) {
  for (size_t i = 0; i < text.size(); ++i) {
    int column = static_cast<int>(i) + 1;
    SCOPED_TRACE("row " + std::to_string(row) + ", column " + std::to_string(column) + " '" +
                 text[i] + "'");
    Cell cell = screen.At(column, row);
    // The first letter of each word is light green and the rest, spaces included, is green: for
    // "ab cd", columns 1 and 4 are light. Testing i == 0 first keeps text[i - 1] from reading
    // before the start.
    bool wordStart = i == 0 || text[i - 1] == ' ';
    EXPECT_EQ(cell.foreground, wordStart ? colours::kLightGreen : colours::kGreen);
    EXPECT_EQ(cell.background, colours::kBlack);
    EXPECT_FALSE(cell.blink);
  }
}

class SeparationTest : public InstallerTest {};

TEST_F(SeparationTest, ExamplePackageIsCopiedIntoTheCurrentDirectory) {
  Installer installer;
  ASSERT_TRUE(MakeExampleInstaller(pkg_ / "EXAMPLE.EXE", &installer));
  // The order is part of the expectation: entries are compared by index, and the files are joined
  // in this same order below. The sizes add up to 31368 bytes.
  const std::pair<const char*, int64_t> expected[] = {
      {"ZEV-SYS.DOC", 757}, {"ZEV-INFO.EXE", 18040}, {"ZEV-SYS.EXE", 10721},
      {"FILE_ID.ANS", 618}, {"FILE_ID.PCB", 676},    {"FILE_ID.DIZ", 556}};
  // This must stop the test when the count differs, because the loop indexes the listing by
  // position.
  ASSERT_EQ(installer.listing["entries"].size(), std::size(expected)) << installer.listing;
  std::string sixFiles;
  for (size_t i = 0; i < std::size(expected); ++i) {
    const auto& entry = installer.listing["entries"][i];
    EXPECT_EQ(entry["name"], expected[i].first);
    EXPECT_EQ(entry["size"], expected[i].second);
    fs::path file = ExampleFile(expected[i].first);
    ASSERT_FALSE(file.empty()) << expected[i].first << " not found under " << ZEV_E2E_EXAMPLES;
    sixFiles += ReadFile(file);
  }

  TerminalSession session;
  ASSERT_TRUE(session.Start(InstallerOptions(installer)));
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
  // Read while the prompt is still up, since Esc makes the installer delete the copy.
  std::string copied = ReadFile(TempArchive());
  EXPECT_EQ(copied.size(), sixFiles.size());
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing tens of thousands of binary bytes
  // into the log.
  EXPECT_TRUE(copied == sixFiles) << "TEMPINST.ZEV differs from the six files back to back";
  EXPECT_FALSE(fs::exists(pkg_ / kTempArchive)) << "written beside the installer";
  EndAtPromptWithEsc(session);
  ExpectTerminalModesRestored(session);
}

TEST_F(SeparationTest, StatusMessagesBelowTheCursorThenTheLogo) {
  std::string fullScreen;
  // Each of the 24 lines ends with a line break, so the "C> " added afterwards stands on row 25,
  // the last one, and nothing has scrolled yet.
  for (int i = 1; i <= 24; ++i) fullScreen += "zq-line " + std::to_string(i) + "\r\n";
  fullScreen += "C> ";
  struct Case {
    const char* what;
    std::string shownBefore;
    int firstRow;
    int secondRow;
    // A row that the terminal showed before, and where it stands while the
    // messages are up (start-up keeps the screen).
    std::string keptText;
    int keptRow;
  };
  const Case cases[] = {
      {.what = "empty screen", .shownBefore = "", .firstRow = 2, .secondRow = 3, .keptText = "",
       .keptRow = 0},
      {.what = "prompt on row 4", .shownBefore = "zq-one\r\nzq-two\r\nzq-three\r\nC> ",
       .firstRow = 5, .secondRow = 6, .keptText = "zq-three", .keptRow = 3},
      {.what = "prompt on the last row", .shownBefore = fullScreen, .firstRow = 24, .secondRow = 25,
       .keptText = "zq-line 3", .keptRow = 1},
  };
  Installer installer;
  ASSERT_TRUE(MakeExampleInstaller(pkg_ / "EXAMPLE.EXE", &installer));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SessionOptions options = InstallerOptions(installer);
    options.shownBefore = c.shownBefore;
    TerminalSession session;
    // Watched from the start: the fade that follows at once changes the colours.
    auto messages = session.Watch("both status messages",
                                  StatusMessagesOn(c.firstRow, c.secondRow));
    ASSERT_TRUE(session.Start(options));
    // The colour checks use this captured screen and not the session's current one, which may
    // already be fading.
    Screen seen;
    ASSERT_TRUE(session.WaitFor(messages, &seen));
    ExpectHighlighted(seen, c.firstRow, kFirstMessage);
    ExpectHighlighted(seen, c.secondRow, kSecondMessage);
    EXPECT_FALSE(seen.cursorVisible()) << seen.Dump();
    if (c.keptRow != 0) {
      EXPECT_EQ(seen.RowText(c.keptRow), c.keptText) << seen.Dump();
    }

    Screen prompt;
    ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown, &prompt));
    // Every filler line begins with "zq-", so one search finds a remnant of any of them.
    EXPECT_FALSE(prompt.Contains("zq-")) << "the logo does not cover the screen\n"
                                         << prompt.Dump();
    EXPECT_FALSE(prompt.Contains(kFirstMessage)) << prompt.Dump();
    EndAtPromptWithEsc(session);
  }
}

TEST_F(SeparationTest, PromptStandsOnTheLogo) {
  Installer installer;
  ASSERT_TRUE(MakeExampleInstaller(pkg_ / "EXAMPLE.EXE", &installer));
  TerminalSession session;
  ASSERT_TRUE(session.Start(InstallerOptions(installer)));
  Screen screen;
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown, &screen));
  // Attaches the whole screen to every failure below, so the single checks need not print it
  // themselves.
  SCOPED_TRACE(screen.Dump());

  // Each lamp is checked for its glyph, its colours and its label. The label begins kLampLabelGap
  // columns to the right of the lamp, and only its first letter is checked for colour.
  for (const LampPlace& lamp : kLamps) {
    SCOPED_TRACE(lamp.label);
    Cell cell = screen.At(lamp.column, lamp.row);
    EXPECT_EQ(cell.text, kLampGlyph);
    EXPECT_EQ(cell.background, colours::kBlack);
    // Only "user input" has been switched on: blinking light red.
    bool userInput = lamp.column == kUserInputLamp.column && lamp.row == kUserInputLamp.row;
    EXPECT_EQ(cell.foreground, userInput ? colours::kLightRed : colours::kRed);
    EXPECT_EQ(cell.blink, userInput);
    EXPECT_TRUE(TextAt(lamp.column + kLampLabelGap, lamp.row, lamp.label)(screen));
    EXPECT_EQ(screen.At(lamp.column + kLampLabelGap, lamp.row).foreground, colours::kMagenta);
  }
  for (int row = kMessageWindow.row; row < kMessageWindow.row + kMessageWindow.height; ++row) {
    SCOPED_TRACE("message window row " + std::to_string(row));
    EXPECT_EQ(screen.At(kMessageMarkColumn, row).text, ">");
    EXPECT_EQ(screen.At(kMessageMarkColumn, row).foreground, colours::kRed);
  }
  EXPECT_TRUE(TextAt(kPromptLabel.column, kPromptLabel.row, "destination")(screen));
  // 11 is the length of "destination", so each letter of the label is covered.
  for (int column = kPromptLabel.column; column < kPromptLabel.column + 11; ++column) {
    SCOPED_TRACE("label column " + std::to_string(column));
    EXPECT_EQ(screen.At(column, kPromptLabel.row).foreground, colours::kWhite);
    EXPECT_EQ(screen.At(column, kPromptLabel.row).background, colours::kBlack);
  }
  // Shading in every column means that the field is still empty, which is also why the cursor must
  // stand on its first column.
  for (int column = kPromptField.column; column < kPromptField.column + kPromptField.width; ++column) {
    SCOPED_TRACE("field column " + std::to_string(column));
    Cell cell = screen.At(column, kPromptField.row);
    EXPECT_EQ(cell.text, kShadeGlyph);
    EXPECT_EQ(cell.foreground, colours::kLightGrey);
    EXPECT_EQ(cell.background, colours::kRed);
  }
  EXPECT_EQ(screen.cursorColumn(), kPromptField.column);
  EXPECT_EQ(screen.cursorRow(), kPromptField.row);
  EXPECT_TRUE(screen.cursorVisible());
  EXPECT_EQ(screen.cursorShape(), CursorShape::kUnderline);
  EndAtPromptWithEsc(session);
}

TEST_F(SeparationTest, EscAtThePromptErasesTheCopyAndClearsTheScreen) {
  std::vector<PackageFile> files = SmallPackage();
  Installer installer;
  ASSERT_TRUE(MakePackage(files, &installer));
  TerminalSession session;
  ASSERT_TRUE(session.Start(InstallerOptions(installer)));
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
  // Shows that the copy was there before Esc, so that its removal afterwards means something.
  EXPECT_TRUE(ReadFile(TempArchive()) == Archive(files));
  EndAtPromptWithEsc(session);
  Screen screen = session.Current();
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      Cell cell = screen.At(column, row);
      // The foreground is left out because a space does not show it.
      if (cell.text != " " || cell.background != colours::kBlack) {
        ADD_FAILURE() << "not cleared at column " << column << ", row " << row << "\n"
                      << screen.Dump();
        // Setting row past 25 ends the outer loop too, so a screen that was not cleared gives one
        // failure with one dump instead of up to 2000.
        row = 26;
        break;
      }
    }
  }
  EXPECT_EQ(screen.cursorColumn(), 1);
  EXPECT_EQ(screen.cursorRow(), 1);
  EXPECT_TRUE(screen.cursorVisible());
  EXPECT_EQ(screen.cursorShape(), CursorShape::kBlock);  // the terminal's own shape, as found
  ExpectTerminalModesRestored(session);
}

TEST_F(SeparationTest, WhatStandsAtTheNameIsReplacedAndLinkTargetsStayUntouched) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& work)> prepare;
    // A file that must read the same afterwards, and its content.
    std::string keptFile;
    std::string keptContent;
    std::string absentFile;  // must not come into being
  };
  // An empty keptFile or absentFile switches that check off. The 20000-byte leftover is longer
  // than the 4106-byte archive, so overwriting it without truncating would leave a tail that the
  // content comparison catches. The link targets are relative and so resolve inside the case's own
  // directory.
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, "", "", ""},
      {"a larger file from an earlier run",
       [](const fs::path& work) { WriteFile(work / kTempArchive, Pattern(20000, 9)); }, "", "",
       ""},
      {"a link to another file",
       [](const fs::path& work) {
         WriteFile(work / "target.txt", "keep me");
         fs::create_symlink("target.txt", work / kTempArchive);
       },
       "target.txt", "keep me", ""},
      {"a dangling link",
       [](const fs::path& work) { fs::create_symlink("missing.txt", work / kTempArchive); }, "",
       "", "missing.txt"},
  };
  std::vector<PackageFile> files = SmallPackage();
  Installer installer;
  ASSERT_TRUE(MakePackage(files, &installer));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Subtracting the array's start gives the case's index, work-0 to work-3. This needs c to be a
    // reference into the array, not a copy of the element.
    fs::path work = dir_.Make(std::string("work-") + std::to_string(&c - cases));
    c.prepare(work);
    SessionOptions options = InstallerOptions(installer);
    options.workingDirectory = work;
    TerminalSession session;
    ASSERT_TRUE(session.Start(options));
    ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
    fs::path copy = work / kTempArchive;
    // symlink_status does not follow links, so a link left in place fails here even if it leads to
    // a regular file with the right content.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(copy))) << "not a plain file";
    EXPECT_TRUE(ReadFile(copy) == Archive(files)) << "the copy differs from the archive";
    if (!c.keptFile.empty()) {
      EXPECT_EQ(ReadFile(work / c.keptFile), c.keptContent);
    }
    if (!c.absentFile.empty()) {
      // Writing through the dangling link would have created its target.
      EXPECT_FALSE(fs::exists(work / c.absentFile));
    }
    session.Type(keys::kEsc);
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    EXPECT_EQ(status.code, 0) << status.Describe();
    // Asks about the name itself; a plain exists() would follow a dangling link and report that
    // nothing is there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(copy)));
    if (!c.keptFile.empty()) {
      // Checked a second time because the clean-up at exit could also have reached the link's
      // target.
      EXPECT_EQ(ReadFile(work / c.keptFile), c.keptContent);
    }
  }
}

TEST_F(SeparationTest, SomethingThatCannotBeWrittenAtTheNameStopsWithError5) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& work)> prepare;
  };
  const Case cases[] = {
      {"a read-only file",
       [](const fs::path& work) {
         WriteFile(work / kTempArchive, "from before");
         chmod((work / kTempArchive).c_str(), 0444);
       }},
      {"a directory", [](const fs::path& work) { fs::create_directory(work / kTempArchive); }},
      // Opening a FIFO would hang the installer.
      {"a FIFO", [](const fs::path& work) { mkfifo((work / kTempArchive).c_str(), 0666); }},
  };
  Installer installer;
  ASSERT_TRUE(MakePackage(SmallPackage(), &installer));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path work = dir_.Make(std::string("work-") + std::to_string(&c - cases));
    // Comes before prepare, so what stands at the name is created afterwards by the test process,
    // not by the user the installer runs as.
    GiveToUnprivilegedUser(work);
    c.prepare(work);
    SessionOptions options = InstallerOptions(installer);
    options.workingDirectory = work;
    // Root may write to any file: the installer runs as a user who may not.
    options.runAs = UnprivilegedUser();
    TerminalSession session;
    ASSERT_TRUE(session.Start(options));
    ExitStatus status;
    // No key is typed: the installer has to end by itself, and a hang shows up as a failure of
    // this wait.
    ASSERT_TRUE(session.WaitForExit(&status));
    Screen screen = session.Current();
    EXPECT_TRUE(ShowsRuntimeError(screen, "005")) << screen.Dump();
    EXPECT_TRUE(status.exited && status.code == 5) << status.Describe();
    // The error has to come before the first status message is shown.
    EXPECT_FALSE(screen.Contains(kFirstMessage)) << screen.Dump();
    // Only the read-only file has content to compare. The guard also keeps ReadFile away from the
    // directory and from the FIFO, where opening for reading could block.
    if (fs::is_regular_file(fs::symlink_status(work / kTempArchive))) {
      EXPECT_EQ(ReadFile(work / kTempArchive), "from before");
    }
    ExpectTerminalModesRestored(session);
  }
}

TEST_F(SeparationTest, InstallerWithoutWritePermissionSeparatesLikeAnyOther) {
  struct Case {
    const char* who;
    std::optional<std::pair<uid_t, gid_t>> user;
  };
  // With nullopt the installer runs as the user running the tests. Both cases share one installer
  // and one working directory, so the first copy must be gone before the second run.
  const Case cases[] = {{"the owner", std::nullopt}, {"another user", UnprivilegedUser()}};
  std::vector<PackageFile> files = SmallPackage();
  Installer installer;
  ASSERT_TRUE(MakePackage(files, &installer));
  // Read and execute for everybody, write for nobody: an installer that opened its own file for
  // writing would be refused, at least as the other user.
  ASSERT_EQ(chmod(installer.path.c_str(), 0555), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    SessionOptions options = InstallerOptions(installer);
    options.runAs = c.user;
    TerminalSession session;
    ASSERT_TRUE(session.Start(options));
    ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
    EXPECT_TRUE(ReadFile(TempArchive()) == Archive(files)) << "the copy differs";
    EndAtPromptWithEsc(session);
    ExpectTerminalModesRestored(session);
  }
}

TEST_F(SeparationTest, EmptyArchiveEndsAfterTheFirstMessage) {
  Installer installer;
  ASSERT_TRUE(MakePackage(SmallPackage(), &installer, {"--compress", "none"}));
  // Cutting the built file down to exactly its stub leaves an archive of zero bytes. It is done
  // after the build and before the start.
  fs::resize_file(installer.path, static_cast<uintmax_t>(installer.stubImageSize));
  TerminalSession session;
  // Set before the start so that even a brief appearance of the second message is recorded; the
  // final screen alone would not prove that it never came.
  auto second = session.Watch("the second message", Shows(kSecondMessage));
  ASSERT_TRUE(session.Start(InstallerOptions(installer)));
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  Screen screen = session.Current();
  // Row 2, because the session starts with an empty screen and the cursor on row 1.
  EXPECT_TRUE(TextAt(1, 2, kFirstMessage)(screen)) << screen.Dump();
  EXPECT_FALSE(session.Seen(second)) << "the installer went on past the empty archive";
  EXPECT_TRUE(screen.cursorVisible());
  ASSERT_TRUE(fs::is_regular_file(TempArchive()));
  // Unlike an end with Esc at the prompt, this one leaves the copy behind, created but empty.
  EXPECT_EQ(fs::file_size(TempArchive()), 0u);
  ExpectTerminalModesRestored(session);
}

TEST_F(SeparationTest, InstallerShorterThanItsStubStopsWithError100) {
  Installer installer;
  ASSERT_TRUE(MakePackage(SmallPackage(), &installer));
  // One byte less than the empty-archive case: there the stub is complete and the exit code is 0,
  // here it is not and the code is 100.
  fs::resize_file(installer.path, static_cast<uintmax_t>(installer.stubImageSize - 1));
  TerminalSession session;
  ASSERT_TRUE(session.Start(InstallerOptions(installer)));
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  Screen screen = session.Current();
  EXPECT_TRUE(ShowsRuntimeError(screen, "100")) << screen.Dump();
  EXPECT_TRUE(status.exited && status.code == 100) << status.Describe();
  EXPECT_FALSE(screen.Contains(kFirstMessage)) << screen.Dump();
  // The copy may or may not have been created by the time the error strikes, and both are
  // accepted, but nothing may have been written to it. The check also keeps file_size from
  // throwing on a missing file.
  if (fs::exists(TempArchive())) {
    EXPECT_EQ(fs::file_size(TempArchive()), 0u);
  }
  ExpectTerminalModesRestored(session);
}

}  // namespace
}  // namespace e2e
