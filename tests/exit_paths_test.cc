// The installer's ways out other than a finished installation: Ctrl-Break,
// signals from outside, no terminal, a terminal too small; and what it does to the
// terminal on the way.
#include <signal.h>

#include <cstring>

#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

class ExitPathsTest : public InstallerTest {
 protected:
  void SetUp() override { ASSERT_TRUE(MakePackage({{"README.TXT", "read me\r\n"}}, &installer_)); }
  Installer installer_;
};

TEST_F(ExitPathsTest, CtrlBreakPrintsTheMarkAndEndsWith255) {
  struct Case {
    const char* what;
    bool duringFade;  // else at the prompt
    bool bySignal;    // SIGINT from outside, else Ctrl-C typed
  };
  const Case cases[] = {
      {.what = "Ctrl-C at the prompt", .duringFade = false, .bySignal = false},
      {.what = "SIGINT at the prompt", .duringFade = false, .bySignal = true},
      {.what = "Ctrl-C during the fade", .duringFade = true, .bySignal = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TerminalSession session;
    auto messages = session.Watch("the status messages", StatusMessagesOn(2, 3));
    ASSERT_TRUE(session.Start(InstallerOptions(installer_)));
    if (c.duringFade) {
      ASSERT_TRUE(session.WaitFor(messages));
    } else {
      ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
    }
    if (c.bySignal) {
      session.Signal(SIGINT);
    } else {
      session.Type(keys::kCtrlC);
    }
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    EXPECT_TRUE(status.exited && status.code == 255) << status.Describe();
    Screen screen = session.Current();
    EXPECT_TRUE(screen.Contains("^C")) << screen.Dump();
    // Nothing is undone: the copy stays.
    EXPECT_TRUE(fs::exists(TempArchive()));
    ExpectTerminalModesRestored(session);
  }
}

TEST_F(ExitPathsTest, EndingSignalsRestoreTheTerminalAndEndByThatSignal) {
  for (int signal : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(strsignal(signal));
    TerminalSession session;
    ASSERT_TRUE(session.Start(InstallerOptions(installer_)));
    ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
    session.Signal(signal);
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    EXPECT_FALSE(status.exited) << status.Describe();
    EXPECT_EQ(status.signal, signal) << status.Describe();
    ExpectTerminalModesRestored(session);
  }
}

TEST_F(ExitPathsTest, StoppedInstallerGivesTheTerminalBackAndRedrawsOnContinue) {
  TerminalSession session;
  ASSERT_TRUE(session.Start(InstallerOptions(installer_)));
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
  session.Type("ab");
  ASSERT_TRUE(session.WaitFor("the typed text", TextAt(37, 8, "ab")));
  session.Signal(SIGTSTP);
  ASSERT_TRUE(session.WaitUntilStopped());
  ExpectTerminalModesRestored(session);
  // The shell takes the screen meanwhile.
  session.ShowOnTerminal("\x1b[0m\x1b[2J\x1b[H[1]+  Stopped   ./install.exe\r\n$ fg\r\n");
  session.Signal(SIGCONT);
  Screen screen;
  ASSERT_TRUE(session.WaitFor("the logo and the prompt drawn again",
                              [](const Screen& s) {
                                return PromptShown(s) && TextAt(37, 8, "ab")(s) &&
                                       TextAt(42, 10, "user input")(s);
                              },
                              &screen));
  EXPECT_FALSE(screen.Contains("Stopped")) << screen.Dump();
  // Raw mode again: a key arrives without a line end.
  session.Type("c");
  ASSERT_TRUE(session.WaitFor("the next key", TextAt(37, 8, "abc")));
  EndAtPromptWithEsc(session);
  ExpectTerminalModesRestored(session);
}

TEST_F(ExitPathsTest, ResizedTerminalGetsTheWholeScreenAgain) {
  TerminalSession session;
  ASSERT_TRUE(session.Start(InstallerOptions(installer_)));
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
  session.ShowOnTerminal("\x1b[0m\x1b[2J");
  session.Resize(100, 30);
  Screen screen;
  ASSERT_TRUE(session.WaitFor("the logo drawn again at the top left",
                              [](const Screen& s) {
                                return PromptShown(s) && TextAt(42, 10, "user input")(s);
                              },
                              &screen));
  EXPECT_EQ(screen.columns(), 100);
  EndAtPromptWithEsc(session);
}

TEST_F(ExitPathsTest, WithoutAControllingTerminalSaysSoAndWritesNothing) {
  CommandResult result;
  ASSERT_TRUE(RunCommand({{installer_.path}, work_, std::nullopt, /*newSession=*/true, ""},
                         &result));
  EXPECT_TRUE(result.status.exited && result.status.code == 1) << result.Describe();
  EXPECT_TRUE(IsOneLine(result.err)) << "standard error: [" << result.err << "]";
  EXPECT_EQ(result.out, "");
  EXPECT_FALSE(fs::exists(fs::symlink_status(TempArchive())));
}

TEST_F(ExitPathsTest, TerminalThatStaysTooSmallEndsBeforeAnythingElse) {
  struct Case {
    int columns;
    int rows;
  };
  const Case cases[] = {{79, 25}, {80, 24}, {40, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    SessionOptions options = InstallerOptions(installer_);
    options.columns = c.columns;
    options.rows = c.rows;
    options.separateStderr = true;
    options.shownBefore = "$ ./install.exe\r\n";
    TerminalSession session;
    ASSERT_TRUE(session.Start(options));
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    EXPECT_TRUE(status.exited && status.code == 1) << status.Describe();
    EXPECT_EQ(session.Stderr(), "zevpack installer: the terminal is " + std::to_string(c.columns) + "x" +
                                    std::to_string(c.rows) + "; make it at least 80x25 and start again\n");
    Screen screen = session.Current();
    EXPECT_EQ(screen.RowText(1), "$ ./install.exe") << screen.Dump();
    for (int row = 2; row <= screen.rows(); ++row)
      EXPECT_EQ(screen.RowText(row), "") << screen.Dump();
    EXPECT_FALSE(fs::exists(fs::symlink_status(TempArchive())));
    ExpectTerminalModesRestored(session);
  }
}

TEST_F(ExitPathsTest, TerminalThatAgreesToGrowIsUsed) {
  SessionOptions options = InstallerOptions(installer_);
  options.columns = 60;
  options.rows = 20;
  options.honourResizeRequests = true;
  TerminalSession session;
  ASSERT_TRUE(session.Start(options));
  Screen screen;
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown, &screen));
  EXPECT_EQ(screen.columns(), 80);
  EXPECT_EQ(screen.rows(), 25);
  EndAtPromptWithEsc(session);
  ExpectTerminalModesRestored(session);
}

}  // namespace
}  // namespace e2e
