/*
 * Forks a child for each scenario, lets it register work files for removal and raise a signal
 * against itself, then judges from the parent by the wait status and by what is left on disk. The
 * child is needed because the signal is expected to end the process that raises it.
 */
#include "pack/signal_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "tests/support/pack_fixture.h"

namespace {

// Runs body in a child and returns its wait status.
int InChild(const std::function<void()>& body) {
  pid_t child = ::fork();
  if (child == 0) {
    // A body that returns ends in _exit(0), so the child never runs on into the parent's remaining
    // tests.
    body();
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(RemovedOnSignal, RemovesWhatIsStillHeldAndEndsByTheSameSignal) {
  struct Case {
    const char* what;
    int signal;
    bool kept;  // Keep() called before the signal
  };
  const Case cases[] = {{"SIGINT", SIGINT, false}, {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false},
                        {"kept, then SIGTERM", SIGTERM, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory dir;
    WriteFile(dir / "work" / "partial", "half");
    int status = InChild([&] {
      int at = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
      // A directory can be removed only once it is empty, so the unkept cases pass only if partial
      // goes before work, although work is registered first.
      RemovedOnSignal work(at, "work", true);
      RemovedOnSignal partial(at, "work/partial");
      // Moving away must not send the removal elsewhere.
      if (::chdir("/") != 0) ::_exit(3);
      if (c.kept) {
        partial.Keep();
        work.Keep();
      }
      ::raise(c.signal);
      ::_exit(4);
    });
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    EXPECT_EQ(fs::exists(dir / "work" / "partial"), c.kept);
    EXPECT_EQ(fs::exists(dir / "work"), c.kept);
  }
}

TEST(RemovedOnSignal, LeavesASignalIgnoredByItsStarterIgnored) {
  TemporaryDirectory dir;
  WriteFile(dir / "partial", "half");
  int status = InChild([&] {
    ::signal(SIGHUP, SIG_IGN);
    RemovedOnSignal partial(AT_FDCWD, (dir / "partial").string());
    ::raise(SIGHUP);
  });
  // Ignored, SIGHUP lets raise return and the child exit with 0; partial's destructor lets the
  // file go without removing it.
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(dir / "partial"));
}

}  // namespace
