// Names across the code page boundary: the installer works in code page 437, the
// host names its files in UTF-8, and a start directory must have a DOS name.
#include <algorithm>
#include <cctype>

#include "tests/support/installer_stages.h"
#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

// Runs the packaged installer in a terminal session from a chosen start directory, types a
// destination and compares what then lies on the host's disk with what was typed. SetUp packs
// kFiles afresh for each test, StartedIn points a session at a directory, and InstallTo carries a
// run from the prompt to its exit. Tests that look at the prompt's text or expect an early stop
// drive the session themselves. Names gives an exact listing, so a stray or leftover file fails a
// test as surely as a missing one.
const std::vector<PackageFile> kFiles = {{"README.TXT", "read me\r\n"}};

class NamesTest : public InstallerTest {
 protected:
  void SetUp() override { ASSERT_TRUE(MakePackage(kFiles, &installer_)); }

  SessionOptions StartedIn(const fs::path& directory) {
    SessionOptions options = InstallerOptions(installer_);
    options.workingDirectory = directory;
    return options;
  }

  // Types destination at the prompt and installs; the installer has ended with 0.
  void InstallTo(const fs::path& start, std::string_view destination) {
    // A failed ASSERT here returns from this helper only; the calling test goes on to its own
    // checks of the disk.
    TerminalSession session;
    ASSERT_TRUE(StartUnpacking(session, StartedIn(start), destination));
    ASSERT_TRUE(session.WaitFor("the finished progress display", DoneShown));
    session.Type(" ");
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  }

  Installer installer_;
};

std::vector<std::string> Names(const fs::path& dir) {
  std::vector<std::string> names;
  // The iterator's order is unspecified, so the names are sorted before they are compared with a
  // literal list.
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(NamesTest, ANameTypedInUtf8IsMadeInUtf8) {
  InstallTo(work_, "caf\u00e9");
  EXPECT_EQ(Names(work_), (std::vector<std::string>{"CAF\u00e9"}));
  EXPECT_EQ(ReadFile(work_ / "CAF\u00e9" / "README.TXT"), kFiles[0].content);
}

TEST_F(NamesTest, AnExistingDirectoryIsFoundByItsTypedName) {
  fs::create_directory(work_ / "caf\u00e9");
  InstallTo(work_, "caf\u00e9");
  EXPECT_EQ(Names(work_), (std::vector<std::string>{"caf\u00e9"}));
  EXPECT_EQ(ReadFile(work_ / "caf\u00e9" / "README.TXT"), kFiles[0].content);
}

TEST_F(NamesTest, AnExistingDirectoryOnTheWayIsFound) {
  fs::create_directory(dir_.path() / "cr\u00e8me");
  InstallTo(work_, "..\\cr\u00e8me\\x");
  EXPECT_EQ(Names(dir_.path() / "cr\u00e8me"), (std::vector<std::string>{"X"}));
  EXPECT_EQ(ReadFile(dir_.path() / "cr\u00e8me" / "X" / "README.TXT"), kFiles[0].content);
}

TEST_F(NamesTest, TheStartDirectoryShowsInTheExpandedDestination) {
  const fs::path start = dir_.Make("cr\u00e8me");
  TerminalSession session;
  ASSERT_TRUE(session.Start(StartedIn(start)));
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
  // A parent that is missing: the prompt comes back with the expanded text.
  session.Type("x\\y");
  session.Type(keys::kEnter);
  // The typed text has a small y, so a capital \Y can come only from the expansion, not from the
  // echo of the keys.
  ASSERT_TRUE(session.WaitFor("the expanded destination", [](const Screen& screen) {
    return FieldText(screen).find("\\Y") != std::string::npos;
  }));
  const std::string field = FieldText(session.Current());
  EXPECT_NE(field.find("\\CR\u00e8ME\\X\\Y"), std::string::npos) << field;
  EndAtPromptWithEsc(session);
  EXPECT_EQ(Names(start), std::vector<std::string>{});
}

// count characters as the screen shows them from column, row on, line after line.
std::string ShownFrom(const Screen& screen, int column, int row, size_t count) {
  std::string shown;
  // Counts cells, not bytes, so a UTF-8 character of several bytes is one. From column 37 of an
  // 80-column screen, 255 cells are 44 on the first row, 80 on each of the next two and 51 on the
  // fourth. The result is shorter if the screen ends first.
  for (size_t i = 0; i < count && row <= screen.rows(); ++i) {
    const std::string cell = screen.At(column, row).text;
    shown += cell.empty() ? " " : cell;
    if (++column > screen.columns()) {
      column = 1;
      ++row;
    }
  }
  return shown;
}

// An expansion longer than 255 characters is refused once, visibly, showing what
// fits; confirmed again, the text shown is a destination like any other.
TEST_F(NamesTest, ADestinationTooLongIsRefusedThenTakenAsShown) {
  const std::string startText = "C:" + work_.string();
  if (startText.size() > 200) GTEST_SKIP() << "the temporary directory alone is too long";
  // Brings "C:", the path and its slash to 235 characters. The skip above keeps this unsigned
  // subtraction from wrapping and leaves a name of at least 34 letters.
  const fs::path start = work_ / std::string(235 - startText.size() - 1, 'a');
  fs::create_directory(start);
  std::string expanded = "C:" + start.string() + "\\" + std::string(30, 'N');
  std::replace(expanded.begin(), expanded.end(), '/', '\\');
  std::transform(expanded.begin(), expanded.end(), expanded.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  ASSERT_EQ(expanded.size(), 266u);
  // 235 characters, a backslash and 30 letters make 266, which is 11 over the limit of 255; 19
  // letters of the last name remain.
  const std::string kept(30 - 11, 'N');

  TerminalSession session;
  ASSERT_TRUE(session.Start(StartedIn(start)));
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
  session.Type(std::string(30, 'n'));
  session.Type(keys::kEnter);
  ASSERT_TRUE(session.WaitFor("the expanded destination", [&](const Screen& screen) {
    return ShownFrom(screen, 37, 8, 255) == expanded.substr(0, 255);
  })) << "what fits, to its last character";
  // The temporary archive already exists while the prompt waits, so it is the one name allowed
  // here.
  EXPECT_EQ(Names(start), std::vector<std::string>{kTempArchive}) << "nothing was made for the first Enter";

  session.Type(keys::kEnter);
  ASSERT_TRUE(session.WaitFor("the release information", ReleaseInfoShown));
  // The shortened name is the one created, and it sorts before the archive because N comes before
  // T.
  EXPECT_EQ(Names(start), (std::vector<std::string>{kept, kTempArchive}));
  session.Type(" ");
  ASSERT_TRUE(session.WaitFor("the finished progress display", DoneShown));
  session.Type(" ");
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  EXPECT_EQ(ReadFile(start / kept / "README.TXT"), kFiles[0].content);
}

TEST_F(NamesTest, AStartDirectoryWithoutADosNameStopsWith3BeforeWriting) {
  struct Case {
    const char* what;
    fs::path start;
  };
  // The first path has 200 + 1 + 60 = 261 characters below dir_ alone, though each name is short
  // enough for the host. In the second, byte E9 opens a three-byte UTF-8 sequence that nothing
  // completes.
  const Case cases[] = {
      {"over 255 characters", dir_.Make(std::string(200, 'a') + "/" + std::string(60, 'b'))},
      {"a name that is not UTF-8", dir_.Make("caf\xe9")},
      {"a character code page 437 lacks", dir_.Make("s\u00e3o")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalSession session;
    ASSERT_TRUE(session.Start(StartedIn(c.start)));
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    EXPECT_TRUE(status.exited && status.code == 3) << status.Describe();
    EXPECT_TRUE(ShowsRuntimeError(session.Current(), "003")) << session.Current().Dump();
    // An empty listing means that not even the temporary archive was written.
    EXPECT_EQ(Names(c.start), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace e2e
