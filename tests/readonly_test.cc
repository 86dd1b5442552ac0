// Files the installer must leave alone, run as root as installers usually are: a
// file without write bits is the DOS read-only file, and a file with other names
// is replaced rather than emptied under all of them.
#include <sys/stat.h>

#include "tests/support/installer_stages.h"
#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

const std::vector<PackageFile> kFiles = {
    {"README.TXT", "read me\r\n"},
    {"SETUP.C", "int main() { return 0; }\n"},  // stored as the word stream SETUP._
};

class ReadOnlyTest : public InstallerTest {
 protected:
  void SetUp() override {
    for (const PackageFile& file : kFiles) WriteFile(src_ / file.name, file.content);
    ASSERT_TRUE(BuildInstaller(pkg_ / "install.exe", {src_ / "README.TXT", src_ / "SETUP.C"}, &installer_,
                               {"--word-stream", "SETUP.C"}));
  }

  // Runs the installer into work/TARGET; at the end it has exited.
  ExitStatus Install(TerminalSession& session, bool reachesPrompt) {
    ExitStatus status;
    if (reachesPrompt) {
      EXPECT_TRUE(StartUnpacking(session, InstallerOptions(installer_), "TARGET"));
      session.WaitFor("an end", [](const Screen& screen) { return DoneShown(screen) || ShowsRuntimeError(screen, "005"); });
      if (DoneShown(session.Current())) session.Type(" ");
    } else {
      EXPECT_TRUE(session.Start(InstallerOptions(installer_)));
    }
    EXPECT_TRUE(session.WaitForExit(&status));
    return status;
  }

  Installer installer_;
};

TEST_F(ReadOnlyTest, AReadOnlyFileInTheWayStopsWith5AndStaysAsItWas) {
  struct Case {
    const char* where;  // under work/
    bool reachesPrompt;
  };
  const Case cases[] = {
      {"TEMPINST.ZEV", false},
      {"TARGET/README.TXT", true},
      {"TARGET/TEMPUNP.TMP", true},
      {"TARGET/SETUP.C", true},  // the word stream's target
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    fs::remove_all(work_);
    fs::create_directories(work_ / "TARGET");
    const fs::path file = work_ / c.where;
    WriteFile(file, "from before");
    ASSERT_EQ(chmod(file.c_str(), 0444), 0);
    TerminalSession session;
    const ExitStatus status = Install(session, c.reachesPrompt);
    EXPECT_TRUE(status.exited && status.code == 5) << status.Describe();
    EXPECT_TRUE(ShowsRuntimeError(session.Current(), "005")) << session.Current().Dump();
    EXPECT_EQ(ReadFile(file), "from before");
    struct stat st;
    ASSERT_EQ(lstat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
  }
}

TEST_F(ReadOnlyTest, AFileLinkedFromOutsideIsReplacedAndTheOutsideKept) {
  fs::create_directories(work_ / "TARGET");
  const fs::path outside = dir_.Make("outside") / "README.TXT";
  WriteFile(outside, "outside");
  fs::create_hard_link(outside, work_ / "TARGET" / "README.TXT");
  TerminalSession session;
  const ExitStatus status = Install(session, true);
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  EXPECT_EQ(ReadFile(outside), "outside");
  EXPECT_EQ(fs::hard_link_count(outside), 1u);
  for (const PackageFile& file : kFiles) EXPECT_EQ(ReadFile(work_ / "TARGET" / file.name), file.content) << file.name;
  EXPECT_FALSE(fs::exists(TempArchive()));
}

}  // namespace
}  // namespace e2e
