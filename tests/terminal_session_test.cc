// The harness itself, against small shell programs whose screens are known.
#include "tests/support/terminal_session.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <cstring>
#include <vector>

#include "tests/support/unprivileged_user.h"

namespace e2e {
namespace {

// The script runs in /bin/sh itself, so $$ inside it names the very process the session started.
// Fields not set here keep their defaults, which callers override one by one.
SessionOptions Shell(const std::string& script) {
  SessionOptions options;
  options.argv = {"/bin/sh", "-c", script};
  return options;
}

TEST(TerminalSessionTest, ShowsTextWhereTheProgramPutsIt) {
  struct Case {
    const char* script;
    int column;
    int row;
    const char* text;
  };
  // The doubled backslashes leave the octal escapes for the shell's printf to decode. The cursor
  // sequence takes row before column, so 5;10H is column 10, row 5 in the struct's order.
  const Case cases[] = {
      {"printf 'hello'", 1, 1, "hello"},
      {"printf '\\033[5;10Hworld'", 10, 5, "world"},
      {"printf 'one\\r\\ntwo'", 1, 2, "two"},
      {"printf '\\342\\226\\240\\342\\226\\221'", 1, 1, "\u25A0\u2591"},  // UTF-8 glyphs
      {"printf '\\033[25;78Hend'", 78, 25, "end"},  // the last cell, no scroll
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TerminalSession session;
    ASSERT_TRUE(session.Start(Shell(c.script)));
    ExitStatus status;
    // Waiting for the exit first means the screen is judged once the script has written all it
    // will write.
    ASSERT_TRUE(session.WaitForExit(&status));
    Screen screen = session.Current();
    EXPECT_TRUE(TextAt(c.column, c.row, c.text)(screen)) << screen.Dump();
    // Find gives the column first, then the row, both counted from 1.
    EXPECT_EQ(screen.Find(c.text), std::make_pair(c.column, c.row));
  }
}

TEST(TerminalSessionTest, ReadsColoursAndBlinkOfEachCell) {
  TerminalSession session;
  // 38;2 sets a foreground and 48;2 a background from three decimal components, and 5 turns
  // blinking on. B's sequence names no background, so it must keep the red set for A; the 0 before
  // C drops all of it.
  ASSERT_TRUE(session.Start(Shell(
      "printf '\\033[38;2;0;170;0;48;2;170;0;0mA\\033[5;38;2;85;255;85mB\\033[0mC'")));
  ASSERT_TRUE(session.WaitFor("the three letters", TextAt(1, 1, "ABC")));
  Screen screen = session.Current();
  struct Case {
    int column;
    Rgb foreground;
    Rgb background;
    bool blink;
  };
  const Case cases[] = {
      {1, colours::kGreen, colours::kRed, false},
      {2, colours::kLightGreen, colours::kRed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column));
    Cell cell = screen.At(c.column, 1);
    EXPECT_EQ(cell.foreground, c.foreground);
    EXPECT_EQ(cell.background, c.background);
    EXPECT_EQ(cell.blink, c.blink);
  }
  // After the reset the terminal's own colours, not the last ones set.
  EXPECT_NE(screen.At(3, 1).background, colours::kRed);
  // Blinking was on for B, so this fails if the reset clears the colours alone.
  EXPECT_FALSE(screen.At(3, 1).blink);
}

TEST(TerminalSessionTest, FollowsCursorVisibilityShapeAndPosition) {
  struct Case {
    const char* sequence;
    bool visible;
    CursorShape shape;
  };
  // 25l hides the cursor and 25h shows it again. In the shape sequence 3 and 4 are the blinking
  // and the steady underline, which count as one shape here; with no sequence the cursor is a
  // visible block.
  const Case cases[] = {
      {"", true, CursorShape::kBlock},
      {"\\033[?25l", false, CursorShape::kBlock},
      {"\\033[?25l\\033[?25h", true, CursorShape::kBlock},
      {"\\033[4 q", true, CursorShape::kUnderline},
      {"\\033[3 q", true, CursorShape::kUnderline},
      {"\\033[4 q\\033[2 q", true, CursorShape::kBlock},
      {"\\033[6 q", true, CursorShape::kBar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sequence);
    TerminalSession session;
    // The move to row 7, column 12 comes after the sequence under test, so a cursor seen there
    // proves that the sequence has been handled. The sleep keeps the program alive meanwhile.
    ASSERT_TRUE(session.Start(Shell(std::string("printf 'ready") + c.sequence +
                                    "\\033[7;12H'; sleep 30")));
    Screen screen;
    // The wait also hands out the screen that met the condition, and the checks below look at that
    // one.
    ASSERT_TRUE(session.WaitFor("the cursor at 12,7",
                                [](const Screen& s) {
                                  return s.cursorRow() == 7 && s.cursorColumn() == 12;
                                },
                                &screen));
    EXPECT_EQ(screen.cursorVisible(), c.visible);
    EXPECT_EQ(screen.cursorShape(), c.shape);
  }
}

TEST(TerminalSessionTest, AnswersTheCursorPositionReportFromWhereTheCursorStands) {
  TemporaryDirectory dir;
  struct Case {
    const char* shownBefore;
    const char* answer;
  };
  // The report gives row before column, counted from 1. Two line ends and two letters leave the
  // cursor at row 3, column 3.
  const Case cases[] = {
      {"", "\x1b[1;1R"},
      {"one\r\ntwo\r\nab", "\x1b[3;3R"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shownBefore);
    // Raw mode must come before the question: the answer has no line end, so a terminal in line
    // mode would hold it back from head. With echo on it would also be painted on the screen. head
    // stops after exactly the expected number of bytes, 6 in both cases.
    SessionOptions options =
        Shell("stty raw -echo; printf '\\033[6n'; head -c " +
              std::to_string(strlen(c.answer)) + " > answer; stty sane; echo done");
    // The script writes to a relative path, so this decides where the answer lands.
    options.workingDirectory = dir.path();
    // The script does not print this text, yet the reported position has to count it.
    options.shownBefore = c.shownBefore;
    TerminalSession session;
    ASSERT_TRUE(session.Start(options));
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    EXPECT_EQ(ReadFile(dir.path() / "answer"), c.answer);
  }
}

TEST(TerminalSessionTest, TypedKeysReachTheProgramUnchanged) {
  TemporaryDirectory dir;
  // The last two bytes are one accented letter in UTF-8, so the size below counts bytes, as head
  // -c does, and not characters.
  const std::string typed = std::string(keys::kEnter) + std::string(keys::kBackspace) +
                            std::string(keys::kLeft) + std::string(keys::kHome) +
                            std::string(keys::kEnd) + std::string(keys::kInsert) +
                            std::string(keys::kDelete) + "a\xc3\xa9";
  // In line mode the terminal would turn a carriage return into a newline and act on the erase
  // character instead of passing it on.
  SessionOptions options = Shell("stty raw -echo; echo ready; head -c " +
                                 std::to_string(typed.size()) + " > keys; stty sane");
  options.workingDirectory = dir.path();
  TerminalSession session;
  ASSERT_TRUE(session.Start(options));
  // The script prints this after stty, so once it shows, raw mode is in force. Keys typed earlier
  // could still be edited or translated by the terminal.
  ASSERT_TRUE(session.WaitFor("ready", Shows("ready")));
  session.Type(typed);
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_EQ(ReadFile(dir.path() / "keys"), typed);
}

TEST(TerminalSessionTest, ReportsExitCodeOrSignal) {
  struct Case {
    const char* script;
    bool exited;
    int code;
    int signal;
  };
  // The shell kills itself through $$, so the session sees a death by signal and not an exit code
  // a shell made of one. The field that does not apply holds -1 for the code and 0 for the signal.
  const Case cases[] = {
      {"exit 0", true, 0, 0},
      {"exit 100", true, 100, 0},
      {"kill -TERM $$", false, -1, SIGTERM},
      {"kill -KILL $$", false, -1, SIGKILL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TerminalSession session;
    ASSERT_TRUE(session.Start(Shell(c.script)));
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    EXPECT_EQ(status.exited, c.exited) << status.Describe();
    EXPECT_EQ(status.code, c.code) << status.Describe();
    EXPECT_EQ(status.signal, c.signal) << status.Describe();
  }
}

TEST(TerminalSessionTest, SignalsReachTheProgram) {
  TerminalSession session;
  // The shell runs a trap once its foreground command has ended, so the short sleeps bound the
  // delay to about 0.05 s.
  ASSERT_TRUE(session.Start(
      Shell("trap 'echo got-int; exit 7' INT; echo ready; while :; do sleep 0.05; done")));
  // The trap is set before this text is printed; a SIGINT sent sooner would simply kill the shell.
  ASSERT_TRUE(session.WaitFor("ready", Shows("ready")));
  EXPECT_TRUE(session.running());
  session.Signal(SIGINT);
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  // The loop has no end of its own, so 7 can come from the trap alone.
  EXPECT_EQ(status.code, 7) << status.Describe();
  EXPECT_TRUE(session.Current().Contains("got-int"));
  EXPECT_FALSE(session.running());
}

TEST(TerminalSessionTest, SeesTheProgramStopAndContinue) {
  TerminalSession session;
  // The shell stops itself, and the echo cannot run until something continues it.
  ASSERT_TRUE(session.Start(Shell("kill -STOP $$; echo resumed")));
  ASSERT_TRUE(session.WaitUntilStopped());
  // What a shell would print meanwhile.
  session.ShowOnTerminal("[1]+ Stopped\r\n");
  // Continuing after the notice has been shown fixes the order on the screen: the notice takes row
  // 1 and its line end leaves the cursor at the start of row 2 for the program.
  session.Signal(SIGCONT);
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_EQ(status.code, 0) << status.Describe();
  Screen screen = session.Current();
  EXPECT_EQ(screen.RowText(1), "[1]+ Stopped") << screen.Dump();
  EXPECT_EQ(screen.RowText(2), "resumed") << screen.Dump();
}

TEST(TerminalSessionTest, ProgramHasTheTerminalAsControllingTerminal) {
  TerminalSession session;
  // /dev/tty opens only for a process that has a controlling terminal. A failed redirection would
  // make the last command fail, and with it the exit code checked below.
  ASSERT_TRUE(session.Start(Shell("tty; echo via-dev-tty > /dev/tty")));
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_EQ(status.code, 0) << status.Describe();
  Screen screen = session.Current();
  EXPECT_EQ(screen.RowText(1), session.terminalPath()) << screen.Dump();
  EXPECT_EQ(screen.RowText(2), "via-dev-tty") << screen.Dump();
}

TEST(TerminalSessionTest, ResizeChangesThePtyAndSignalsTheProgram) {
  TerminalSession session;
  // stty size prints rows before columns. The trap comes first because SIGWINCH is ignored by
  // default: once the first size shows, a resize can no longer go unnoticed.
  ASSERT_TRUE(session.Start(
      Shell("trap 'stty size' WINCH; stty size; while :; do sleep 0.05; done")));
  ASSERT_TRUE(session.WaitFor("the first size", Shows("25 80")));
  // Columns come first here, so the script must print 30 100.
  session.Resize(100, 30);
  Screen screen;
  ASSERT_TRUE(session.WaitFor("the new size", Shows("30 100"), &screen));
  EXPECT_EQ(screen.columns(), 100);
  EXPECT_EQ(screen.rows(), 30);
}

TEST(TerminalSessionTest, ResizeRequestsAreRefusedUnlessHonoured) {
  struct Case {
    bool honour;
    const char* size;
  };
  // The session starts with 20 rows of 60 columns; a refused request leaves that size, an honoured
  // one gives the 25 by 80 asked for.
  const Case cases[] = {{false, "20 60"}, {true, "25 80"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.honour ? "honoured" : "refused");
    // Asks once, then looks for a while for the size to change.
    SessionOptions options = Shell(
        "printf '\\033[8;25;80t'; i=0; while [ \"$(stty size)\" != '25 80' ] && "
        "[ $i -lt 40 ]; do sleep 0.05; i=$((i+1)); done; echo size $(stty size)");
    options.columns = 60;
    options.rows = 20;
    options.honourResizeRequests = c.honour;
    TerminalSession session;
    ASSERT_TRUE(session.Start(options));
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    EXPECT_TRUE(session.Current().Contains(std::string("size ") + c.size))
        << session.Current().Dump();
  }
}

TEST(TerminalSessionTest, TerminalModesAfterTheProgramShowWhatItLeft) {
  struct Case {
    const char* script;
    bool same;
  };
  // stty -g prints the modes in a form stty takes back, so the third script changes them and
  // restores them exactly.
  const Case cases[] = {
      {"true", true},
      {"stty raw -echo", false},
      {"modes=$(stty -g); stty raw -echo; stty \"$modes\"", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TerminalSession session;
    ASSERT_TRUE(session.Start(Shell(c.script)));
    // Two empty strings would compare equal and let the first and third cases pass without having
    // read any modes.
    ASSERT_FALSE(session.TerminalModesAtStart().empty());
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    EXPECT_EQ(session.TerminalModes() == session.TerminalModesAtStart(), c.same)
        << session.TerminalModes() << " vs " << session.TerminalModesAtStart();
  }
}

TEST(TerminalSessionTest, WatchCatchesAScreenThatLastsOneFrame) {
  TerminalSession session;
  // The watch is set before the start so that it is in place for the first byte of output.
  TerminalSession::WatchId first = session.Watch("first", Shows("first"));
  // Two frames in one write: the first is gone by the time anyone looks.
  ASSERT_TRUE(session.Start(Shell("printf 'first\\033[0m\\033[2J\\033[Hsecond\\033[0m'")));
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  Screen current = session.Current();
  EXPECT_FALSE(current.Contains("first")) << current.Dump();
  Screen seen;
  // The program has ended and its screen has moved on, so this can succeed only from what the
  // watch kept.
  ASSERT_TRUE(session.WaitFor(first, &seen));
  EXPECT_EQ(seen.RowText(1), "first");
}

TEST(TerminalSessionTest, WatchWaitsForTheEndOfAFrameThatArrivesInPieces) {
  TerminalSession session;
  // The script sends "half" without the reset that ends the frames in these two tests, then clears
  // the screen before "whole".
  TerminalSession::WatchId partial = session.Watch("the partial frame", Shows("half"));
  TerminalSession::WatchId whole = session.Watch("the whole frame", Shows("whole"));
  // One frame in two writes some milliseconds apart, so they are read apart:
  // its first half was never a screen.
  ASSERT_TRUE(session.Start(Shell("printf 'half'; i=0; while [ $i -lt 1000 ]; do i=$((i+1)); done; "
                                  "printf '\\033[2J\\033[Hwhole\\033[0m'")));
  ASSERT_TRUE(session.WaitFor(whole));
  // This is asked after the whole frame has been seen. Before that, a false answer could merely
  // mean that the first piece had not been read yet.
  EXPECT_FALSE(session.Seen(partial));
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
}

TEST(TerminalSessionTest, WaitFailsWithTheScreenWhenTheProgramEndsWithoutIt) {
  TerminalSession session;
  ASSERT_TRUE(session.Start(Shell("printf 'something else'")));
  // The result is kept instead of asserted, because failure is what is expected: the program ends
  // and the text can no longer appear.
  testing::AssertionResult result = session.WaitFor("xyz", Shows("xyz"));
  EXPECT_FALSE(result);
  // The message has to include the screen with its rows numbered, here row 1 with what the program
  // did print.
  EXPECT_NE(std::string(result.message()).find(" 1|something else"), std::string::npos)
      << result.message();
}

TEST(TerminalSessionTest, StderrCanBeKeptApart) {
  SessionOptions options = Shell("echo out; echo err >&2");
  options.separateStderr = true;
  TerminalSession session;
  ASSERT_TRUE(session.Start(options));
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  // A bare newline: a terminal's output processing would have put a carriage return before it.
  EXPECT_EQ(session.Stderr(), "err\n");
  EXPECT_EQ(session.Current().RowText(1), "out");
  EXPECT_FALSE(session.Current().Contains("err"));
}

TEST(TerminalSessionTest, RunsInTheGivenDirectoryAndEnvironment) {
  TemporaryDirectory dir;
  // The brackets make an unset variable visible as [] in row 2.
  SessionOptions options = Shell("pwd; echo \"[$ZEV_MARK]\"");
  options.workingDirectory = dir.path();
  options.environment = {"ZEV_MARK=here"};
  TerminalSession session;
  ASSERT_TRUE(session.Start(options));
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  Screen screen = session.Current();
  EXPECT_EQ(screen.RowText(1), dir.path().string()) << screen.Dump();
  EXPECT_EQ(screen.RowText(2), "[here]") << screen.Dump();
}

TEST(TerminalSessionTest, RunsAsAnotherUser) {
  auto user = UnprivilegedUser();
  // The helper returns no user unless the tests run as root, since changing the user needs that
  // right.
  if (!user) GTEST_SKIP() << "needs root to change user";
  SessionOptions options = Shell("id -u; id -g; id -G");
  options.runAs = user;
  TerminalSession session;
  ASSERT_TRUE(session.Start(options));
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  Screen screen = session.Current();
  std::string uid = std::to_string(user->first), gid = std::to_string(user->second);
  EXPECT_EQ(screen.RowText(1), uid) << screen.Dump();
  EXPECT_EQ(screen.RowText(2), gid) << screen.Dump();
  // id -G lists the supplementary groups too, so a single number shows that none of root's groups
  // came along.
  EXPECT_EQ(screen.RowText(3), gid) << screen.Dump();
}

TEST(TerminalSessionTest, PeakResidentSizeIsTheProgramsOwn) {
  // A large test process must not lend its size to the program it starts.
  std::vector<char> ballast(64 << 20);
  // One write in every 4096 bytes touches each 4 KiB page, which makes all 64 MiB resident.
  for (size_t i = 0; i < ballast.size(); i += 4096) ballast[i] = 1;
  TerminalSession session;
  ASSERT_TRUE(session.Start(Shell("exit 0")));
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_GT(status.peakResidentKiB, 0);
  // The limit is 16 MiB, a quarter of the ballast, so a figure that included the test's own memory
  // would exceed it.
  EXPECT_LT(status.peakResidentKiB, 16 * 1024) << status.Describe();
  // Reading the ballast after the run keeps it in use until then; index 4096 is one of those set
  // to 1.
  EXPECT_EQ(ballast[4096], 1);
}

TEST(TerminalSessionTest, CpuTimeOfTheRunningProgramGrowsWhileItWorks) {
  TerminalSession session;
  ASSERT_TRUE(session.Start(Shell("while :; do :; done")));
  const auto deadline = Clock::now() + kDefaultTimeout;
  double cpu = 0;
  // The deadline ends the polling if the time never grows, so the check below fails instead of the
  // test hanging.
  while ((cpu = session.CpuSeconds()) < 0.2 && Clock::now() < deadline)
    session.Pause(Duration{20});
  EXPECT_GE(cpu, 0.2);
  // The script loops for ever, so it has to be killed before its exit can be collected.
  session.Signal(SIGKILL);
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  // The final total covers the whole run and so cannot be below a reading taken during it.
  EXPECT_GE(status.cpuSeconds(), cpu);
}

TEST(TerminalSessionTest, FailsToStartAMissingProgram) {
  TerminalSession session;
  SessionOptions options;
  options.argv = {"/nonexistent/program"};
  testing::AssertionResult started = session.Start(options);
  EXPECT_FALSE(started);
  // The failure to execute must come back from Start itself, with the system's reason, and not as
  // the exit code of a program that never ran.
  EXPECT_NE(std::string(started.message()).find("No such file"), std::string::npos)
      << started.message();
}

TEST(RunCommandTest, CollectsOutputExitCodeAndSession) {
  struct Case {
    std::vector<std::string> argv;
    bool newSession;
    std::string input;
    int code;
    std::string out;
    std::string err;
  };
  // cat ends only at the end of its input, so the first case also needs the input closed after
  // "abc". In the last one the subshell confines a failed exec, which could otherwise end the
  // whole script before the else branch.
  const Case cases[] = {
      {.argv = {"cat"}, .newSession = false, .input = "abc", .code = 0, .out = "abc", .err = ""},
      {.argv = {"sh", "-c", "echo o; echo e >&2; exit 3"}, .newSession = false, .input = "",
       .code = 3, .out = "o\n", .err = "e\n"},
      // No controlling terminal in a new session.
      {.argv = {"sh", "-c",
                "if (exec 3</dev/tty) 2>/dev/null; then echo tty; else echo no-tty; fi"},
       .newSession = true, .input = "", .code = 0, .out = "no-tty\n", .err = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argv.back());
    CommandResult result;
    ASSERT_TRUE(RunCommand({c.argv, "", std::nullopt, c.newSession, c.input}, &result));
    EXPECT_EQ(result.status.code, c.code) << result.Describe();
    EXPECT_EQ(result.out, c.out);
    // Error output is compared only where a case expects some; unexpected text on it does not fail
    // the others.
    if (!c.err.empty()) {
      EXPECT_EQ(result.err, c.err);
    }
  }
}

}  // namespace
}  // namespace e2e
