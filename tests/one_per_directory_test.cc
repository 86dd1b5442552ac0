// Two installers started in one directory share the name TEMPINST.ZEV: the second
// must never put its archive under the first one's entries.
#include "tests/support/installer_stages.h"
#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

// Starts two installers with different packages in the same working directory and checks that the
// later one gives way. The first is held at its prompt while the second runs to its end and must
// exit with code 5. Only then is the first led through its installation, and the installed bytes
// show whose archive it read.
class OnePerDirectoryTest : public InstallerTest {};

TEST_F(OnePerDirectoryTest, ASecondInstallerWhileTheFirstWaitsAtItsPromptStopsWith5) {
  // The same names, other bytes: wrong bytes could pass unnoticed only by content.
  const std::vector<PackageFile> first = {{"README.TXT", Pattern(3000, 1)}, {"DATA.BIN", Pattern(5000, 2)}};
  const std::vector<PackageFile> second = {{"README.TXT", Pattern(3000, 3)}, {"DATA.BIN", Pattern(5000, 4)}};
  Installer firstInstaller;
  ASSERT_TRUE(MakePackage(first, &firstInstaller));
  // MakePackage is given no output name, so the first installer is moved aside before the second
  // is built, and its path is updated to match.
  fs::rename(firstInstaller.path, pkg_ / "first.exe");
  firstInstaller.path = pkg_ / "first.exe";
  Installer secondInstaller;
  ASSERT_TRUE(MakePackage(second, &secondInstaller));

  TerminalSession firstSession;
  ASSERT_TRUE(firstSession.Start(InstallerOptions(firstInstaller)));
  // The second may start only after this wait; otherwise either of them could be the first to
  // create the archive.
  ASSERT_TRUE(firstSession.WaitFor("the first installer's prompt", PromptShown));

  TerminalSession secondSession;
  ASSERT_TRUE(secondSession.Start(InstallerOptions(secondInstaller)));
  ExitStatus secondStatus;
  // No key is sent to the second session: it has to end by itself.
  ASSERT_TRUE(secondSession.WaitForExit(&secondStatus));
  EXPECT_TRUE(secondStatus.exited && secondStatus.code == 5) << secondStatus.Describe();
  EXPECT_TRUE(ShowsRuntimeError(secondSession.Current(), "005")) << secondSession.Current().Dump();

  firstSession.Type("TARGET");
  firstSession.Type(keys::kEnter);
  ASSERT_TRUE(firstSession.WaitFor("the release information", ReleaseInfoShown));
  firstSession.Type(" ");
  ASSERT_TRUE(firstSession.WaitFor("the finished progress display", DoneShown));
  firstSession.Type(" ");
  ExitStatus firstStatus;
  ASSERT_TRUE(firstSession.WaitForExit(&firstStatus));
  EXPECT_TRUE(firstStatus.exited && firstStatus.code == 0) << firstStatus.Describe();
  // Comparing inside EXPECT_TRUE keeps thousands of pattern bytes out of the failure message,
  // which gives just the file's name.
  for (const PackageFile& file : first)
    EXPECT_TRUE(ReadFile(work_ / "TARGET" / file.name) == file.content) << file.name << " is not the first's";
  EXPECT_FALSE(fs::exists(TempArchive()));
}

}  // namespace
}  // namespace e2e
