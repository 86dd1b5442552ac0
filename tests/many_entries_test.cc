// A package of more entries than a 16-bit count holds: it builds, lists and
// installs, each file where its directory entry put it.
#include <chrono>
#include <cstdio>

#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

class ManyEntriesTest : public InstallerTest {};

// 70,000 files in 700 directories, 70,700 entries: the 200,000-entry package of
// 2,000 directories takes minutes, and is a benchmark (bench/many-entries).
TEST_F(ManyEntriesTest, SeventyThousandFilesInSevenHundredDirectoriesBuildListAndInstall) {
  constexpr int kDirectories = 700;
  constexpr int kFilesEach = 100;
  const fs::path tree = src_ / "TREE";
  for (int d = 0; d < kDirectories; ++d) {
    char directory[24];
    std::snprintf(directory, sizeof directory, "D%03d", d);
    fs::create_directories(tree / directory);
    for (int f = 0; f < kFilesEach; ++f) {
      char file[24];
      std::snprintf(file, sizeof file, "F%02d.TXT", f);
      WriteFile(tree / directory / file, std::to_string(d * kFilesEach + f));
    }
  }
  Installer installer;
  ASSERT_TRUE(BuildInstaller(pkg_ / "MANY.EXE", {tree / "."}, &installer));
  ASSERT_EQ(installer.listing["entry_count"], kDirectories * (kFilesEach + 1));
  EXPECT_EQ(installer.listing["entries"].back()["name"], "F99.TXT");

  TerminalSession session;
  ASSERT_TRUE(StartUnpacking(session, InstallerOptions(installer), "dest"));
  ASSERT_TRUE(session.WaitFor("the finished progress display", DoneShown, nullptr, Duration{300000}));
  session.Type(" ");
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  const fs::path dest = work_ / "DEST";
  size_t files = 0, directories = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dest))
    (entry.is_directory() ? directories : files) += 1;
  EXPECT_EQ(directories, static_cast<size_t>(kDirectories));
  EXPECT_EQ(files, static_cast<size_t>(kDirectories * kFilesEach));
  EXPECT_EQ(ReadFile(dest / "D000" / "F00.TXT"), "0");
  EXPECT_EQ(ReadFile(dest / "D699" / "F99.TXT"), "69999");
  EXPECT_EQ(ReadFile(dest / "D345" / "F67.TXT"), "34567");
}

}  // namespace
}  // namespace e2e
