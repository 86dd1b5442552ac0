// The installer's ways out other than a finished installation: Ctrl-Break,
// signals from outside, no terminal, a terminal too small; and what it does to the
// terminal on the way.
#include <signal.h>
#include <sys/stat.h>

#include <cstring>
#include <regex>

#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

// Drives the installer through endings and interruptions and checks what the terminal is left
// with. SetUp builds a package of one small file. Most tests then start a terminal session on it,
// wait for a known screen, act by key, signal or resize, and compare exit status and screen.
// Waiting before acting matters, because a key or signal sent too early would meet the installer
// in some other state. Tests that expect an orderly end finish with Esc at the prompt.
class ExitPathsTest : public InstallerTest {
 protected:
  // ASSERT_TRUE is fatal here, so a package that cannot be built keeps GoogleTest from running the
  // test body.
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
    // Set before Start, so the watch covers the output from its beginning; the messages on rows 2
    // and 3 come before the prompt.
    auto messages = session.Watch("the status messages", StatusMessagesOn(2, 3));
    ASSERT_TRUE(session.Start(InstallerOptions(installer_)));
    // The status messages serve as the sign that the fade can be interrupted. Waiting for the
    // prompt would miss it.
    if (c.duringFade) {
      ASSERT_TRUE(session.WaitFor(messages));
    } else {
      ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
    }
    // A typed Ctrl-C comes through the terminal and SIGINT straight to the process, yet both must
    // end alike.
    if (c.bySignal) {
      session.Signal(SIGINT);
    } else {
      session.Type(keys::kCtrlC);
    }
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    // The installer must exit by itself with 255 even for SIGINT; death by the signal would leave
    // exited false.
    EXPECT_TRUE(status.exited && status.code == 255) << status.Describe();
    Screen screen = session.Current();
    EXPECT_TRUE(screen.Contains("^C")) << screen.Dump();
    // Nothing is undone: the copy stays.
    EXPECT_TRUE(fs::exists(TempArchive()));
    ExpectTerminalModesRestored(session);
  }
}

// The last of the program's sequences that set the cursor's shape, its
// visibility and the attributes: the terminal's default shape, shown, SGR 0.
void ExpectCursorAndAttributesAsFound(TerminalSession& session) {
  const std::string output = session.Output();
  // Returns the first group of the last match, so later sequences override earlier ones: a cursor
  // hidden and then shown gives "h". Without any match it gives "(none)", which none of the checks
  // below accepts, so a sequence that was not sent fails too.
  auto last = [&](const std::regex& pattern) {
    std::string found = "(none)";
    for (auto it = std::sregex_iterator(output.begin(), output.end(), pattern); it != std::sregex_iterator(); ++it)
      found = (*it)[1];
    return found;
  };
  // The reset must carry an explicit 0; the form without a number is captured as an empty string
  // and fails.
  EXPECT_EQ(last(std::regex("\x1b\\[([0-9]*) q")), "0") << "the last cursor shape";
  EXPECT_EQ(last(std::regex("\x1b\\[\\?25([hl])")), "h") << "the last cursor visibility";
  const std::string sgr = last(std::regex("\x1b\\[([0-9;:]*)m"));
  // SGR without parameters means the same as SGR 0, so both pass. A last sequence such as "0;1"
  // does not.
  EXPECT_TRUE(sgr == "0" || sgr.empty()) << "the last attributes: " << sgr;
  Screen screen = session.Current();
  EXPECT_TRUE(screen.cursorVisible()) << screen.Dump();
  EXPECT_EQ(screen.cursorShape(), CursorShape::kBlock);
}

TEST_F(ExitPathsTest, EveryWayOutLeavesTheCursorShownInItsOwnShapeAndTheAttributesReset) {
  enum class Way { kDone, kEsc, kCtrlC, kRunTimeError, kTerm, kHangup };
  struct Case {
    const char* what;
    Way way;
    int code;  // or the signal that ends it
  };
  const Case cases[] = {
      {"done", Way::kDone, 0},
      {"Esc at the prompt", Way::kEsc, 0},
      {"Ctrl-C at the prompt", Way::kCtrlC, 255},
      {"a run-time error stop", Way::kRunTimeError, 5},
      {"SIGTERM", Way::kTerm, SIGTERM},
      {"SIGHUP", Way::kHangup, SIGHUP},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Earlier cases leave things behind, such as the copy that stays after Ctrl-C or the files of
    // the finished installation. Each case must start from an empty directory.
    fs::remove_all(work_);
    fs::create_directories(work_);
    if (c.way == Way::kRunTimeError) {
      // A read-only copy in the way stops the separation while the cursor is hidden.
      WriteFile(TempArchive(), "from before");
      ASSERT_EQ(chmod(TempArchive().c_str(), 0444), 0);
    }
    TerminalSession session;
    // The one way through a whole installation; the key is typed only once the finished display is
    // up.
    if (c.way == Way::kDone) {
      ASSERT_TRUE(StartUnpacking(session, InstallerOptions(installer_), "dest"));
      ASSERT_TRUE(session.WaitFor("the finished progress display", DoneShown));
      session.Type(" ");
    } else {
      ASSERT_TRUE(session.Start(InstallerOptions(installer_)));
      // The run-time error comes before the prompt, so waiting for the prompt there could only
      // fail.
      if (c.way != Way::kRunTimeError) {
        ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
      }
      if (c.way == Way::kEsc) session.Type(keys::kEsc);
      if (c.way == Way::kCtrlC) session.Type(keys::kCtrlC);
      if (c.way == Way::kTerm) session.Signal(SIGTERM);
      if (c.way == Way::kHangup) session.Signal(SIGHUP);
    }
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    // For these two ways the code field holds a signal number, compared with the signal that ended
    // the process. An exit with code 15 would not pass for SIGTERM.
    if (c.way == Way::kTerm || c.way == Way::kHangup) {
      EXPECT_EQ(status.signal, c.code) << status.Describe();
    } else {
      EXPECT_TRUE(status.exited && status.code == c.code) << status.Describe();
    }
    if (c.way == Way::kRunTimeError) {
      EXPECT_TRUE(session.Current().Contains("Runtime error 005 at ")) << session.Current().Dump();
    }
    ExpectCursorAndAttributesAsFound(session);
    ExpectTerminalModesRestored(session);
  }
}

TEST_F(ExitPathsTest, EndingSignalsRestoreTheTerminalAndEndByThatSignal) {
  // Unlike Ctrl-C, these must show as death by the signal itself, so that the parent sees the
  // cause. Restoring the terminal and then exiting with, say, 143 would fail.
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
  // SIGTSTP can be caught, unlike SIGSTOP, which leaves the installer a chance to restore the
  // modes before it stops.
  session.Signal(SIGTSTP);
  ASSERT_TRUE(session.WaitUntilStopped());
  ExpectTerminalModesRestored(session);
  // The shell takes the screen meanwhile.
  session.ShowOnTerminal("\x1b[0m\x1b[2J\x1b[H[1]+  Stopped   ./install.exe\r\n$ fg\r\n");
  session.Signal(SIGCONT);
  Screen screen;
  // All three texts must stand on the screen at once: the prompt, the "ab" typed before the stop
  // and a piece of the logo. The shell wiped them, so they can only come from a new drawing.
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
  // Wiped behind the installer's back before the resize; otherwise the old picture would already
  // satisfy the wait below.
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
  // A new session has no controlling terminal, whatever terminal the test itself was started from.
  ASSERT_TRUE(RunCommand({{installer_.path}, work_, std::nullopt, /*newSession=*/true, ""},
                         &result));
  EXPECT_TRUE(result.status.exited && result.status.code == 1) << result.Describe();
  EXPECT_TRUE(IsOneLine(result.err)) << "standard error: [" << result.err << "]";
  EXPECT_EQ(result.out, "");
  // symlink_status does not follow links, so even a dangling link at that name would count as
  // something written.
  EXPECT_FALSE(fs::exists(fs::symlink_status(TempArchive())));
}

TEST_F(ExitPathsTest, TerminalThatStaysTooSmallEndsBeforeAnythingElse) {
  struct Case {
    int columns;
    int rows;
  };
  // One column short, one row short, and short in both, so each limit of 80x25 is tested by itself
  // at its edge.
  const Case cases[] = {{79, 25}, {80, 24}, {40, 10}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    SessionOptions options = InstallerOptions(installer_);
    options.columns = c.columns;
    options.rows = c.rows;
    // Kept apart from the screen, so the message can be compared exactly while the rows below the
    // command line must stay empty.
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
  // The terminal follows a request for another size, so 60x20 must become exactly 80x25 before the
  // prompt shows.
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
