// Signals at every stage of an installation: the ways it ends (Ctrl-Break, the
// ending signals, a terminal that closes), being stopped and continued, and a
// terminal that changes its size. Whatever comes, the terminal is handed back in
// the modes it had, and nothing is left waiting.
#include <signal.h>
#include <sys/resource.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <thread>

#include "tests/support/installer_stages.h"

namespace e2e {
namespace {

constexpr char kCtrlZ[] = "\x1a";
constexpr char kCtrlBackslash[] = "\x1c";

struct Size {
  int columns;
  int rows;
};
// Larger, smaller than the screen, and back.
constexpr Size kSizes[] = {{100, 40}, {20, 5}, {80, 25}};

// The process is gone, or has ended and waits only to be reaped.
bool ProcessEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z' ||
         text[close + 2] == 'X';
}

testing::AssertionResult WaitUntilEnded(pid_t pid, Duration timeout = Duration{10000}) {
  const auto deadline = Clock::now() + timeout;
  while (!ProcessEnded(pid)) {
    if (Clock::now() >= deadline)
      return testing::AssertionFailure() << "process " << pid << " still runs";
    std::this_thread::sleep_for(Duration{20});
  }
  return testing::AssertionSuccess();
}

bool ScribbleLeft(const Screen& screen) {
  for (int row = 1; row <= std::min(25, screen.rows()); ++row)
    if (screen.Text(1, row, std::min(80, screen.columns())).find(kScribble) != std::string::npos)
      return true;
  return false;
}

// The prompt, drawn over everything that stood on the 80x25 screen.
bool WholePrompt(const Screen& screen) { return PromptShown(screen) && !ScribbleLeft(screen); }

// Runs every case at once, each on its own thread: most of a run is fades and
// waits, so the cases cost hardly more than one.
template <typename Case>
void RunAtOnce(const std::vector<Case>& cases, const std::function<void(const Case&, int)>& run) {
  std::vector<std::thread> threads;
  for (size_t i = 0; i < cases.size(); ++i)
    threads.emplace_back([&, i] { run(cases[i], static_cast<int>(i)); });
  for (std::thread& thread : threads) thread.join();
}

class SignalsTest : public InstallerTest {
 protected:
  void SetUp() override {
    // A program that SIGQUIT ends must not leave a core file behind.
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
  }

  // Only what the installer is meant to leave: its copy and the destination.
  void ExpectNothingElseWritten(const fs::path& work) {
    const std::set<std::string> allowed = {kTempArchive, "DEST"};
    for (const auto& entry : fs::directory_iterator(work))
      EXPECT_TRUE(allowed.count(entry.path().filename().string()))
          << "the installer left " << entry.path();
    const std::set<std::string> ours = {"src", "pkg", "work"};
    for (const auto& entry : fs::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(ours.count(name) || name.rfind("run-", 0) == 0)
          << "something was written beside the working directories: " << entry.path();
    }
  }
};

class SignalsAtStageTest : public SignalsTest, public testing::WithParamInterface<Stage> {};

// ---------------------------------------------------------------- endings

struct Ending {
  const char* what;
  enum How { kTypedBreak, kSignal, kHangup } how;
  int signal;  // sent, for kSignal; ends the program, for kSignal and kHangup
  // For kHangup: no SIGHUP reaches the installer, only the terminal's hangup.
  bool leaderKeepsHangup = false;
};

TEST_P(SignalsAtStageTest, EndingsRestoreTheTerminal) {
  const Stage stage = GetParam();
  const std::vector<Ending> cases = {
      {"Ctrl-C typed", Ending::kTypedBreak, 0},
      {"SIGINT", Ending::kSignal, SIGINT},
      {"SIGTERM", Ending::kSignal, SIGTERM},
      {"SIGHUP", Ending::kSignal, SIGHUP},
      {"SIGQUIT", Ending::kSignal, SIGQUIT},
      {"the terminal closed", Ending::kHangup, SIGHUP},
      {"the terminal closed, its session's leader keeping the hangup", Ending::kHangup, SIGHUP,
       true},
  };
  StagePackage package;
  ASSERT_TRUE(MakeStagePackage(src_, pkg_ / "install.exe", stage, &package));
  RunAtOnce<Ending>(cases, [&](const Ending& c, int index) {
    SCOPED_TRACE(std::string(c.what) + " at the stage " + StageName(stage));
    const fs::path work = dir_.Make("run-" + std::to_string(index));
    StageRun run(package, work);
    run.options().leaderKeepsHangup = c.leaderKeepsHangup;
    TerminalSession& session = run.session();
    auto done = session.Watch("the finished progress display", AtDone);
    // Mid-unpacking the ending is set off at the first screen of the unpacking; a
    // closing terminal cannot be, so the installer is held there until it closes.
    std::function<void()> act = [&] {
      switch (c.how) {
        case Ending::kTypedBreak: session.Type(keys::kCtrlC); break;
        case Ending::kSignal: kill(session.pid(), c.signal); break;
        case Ending::kHangup: kill(session.pid(), SIGSTOP); break;
      }
    };
    ASSERT_TRUE(run.Reach(stage, stage == Stage::kUnpacking ? act : std::function<void()>()));
    if (stage != Stage::kUnpacking && c.how != Ending::kHangup) act();
    if (c.how == Ending::kHangup) {
      session.CloseTerminal();
      // Held mid-unpacking: it goes on with its terminal gone.
      if (stage == Stage::kUnpacking) kill(session.pid(), SIGCONT);
    }

    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    if (c.how == Ending::kTypedBreak || c.signal == SIGINT) {
      EXPECT_TRUE(status.exited && status.code == 255) << status.Describe();
      Screen screen = session.Current();
      EXPECT_TRUE(screen.Contains("^C")) << screen.Dump();
    } else {
      EXPECT_FALSE(status.exited) << status.Describe();
      EXPECT_EQ(status.signal, c.signal) << status.Describe();
    }
    if (c.how != Ending::kHangup) {
      EXPECT_EQ(session.TerminalModes(), session.TerminalModesAtStart())
          << "the terminal's modes after the installer differ from those before it";
    }
    // Nothing is undone: up to the end of unpacking the copy stays.
    if (stage != Stage::kDone) {
      EXPECT_TRUE(fs::is_regular_file(run.tempArchive()));
    }
    if (stage == Stage::kUnpacking) {
      EXPECT_FALSE(session.Seen(done)) << "the unpacking was over before it was ended";
    }
    ExpectNothingElseWritten(work);
  });
}

// ---------------------------------------------------------------- stop and continue

TEST_P(SignalsAtStageTest, StoppedInNormalModeThenDrawnAgainAndCarriesOn) {
  const Stage stage = GetParam();
  StagePackage package;
  ASSERT_TRUE(MakeStagePackage(src_, pkg_ / "install.exe", stage, &package));
  StageRun run(package, work_);
  TerminalSession& session = run.session();
  auto done = session.Watch("the finished progress display", AtDone);
  if (stage == Stage::kUnpacking) {
    ASSERT_TRUE(run.Reach(stage, [&] { kill(session.pid(), SIGTSTP); }));
  } else {
    ASSERT_TRUE(run.Reach(stage));
    session.Signal(SIGTSTP);
  }
  ASSERT_TRUE(session.WaitUntilStopped());
  EXPECT_EQ(session.TerminalModes(), session.TerminalModesAtStart())
      << "the terminal is not in its normal modes while the installer is stopped";
  if (stage == Stage::kUnpacking) {
    EXPECT_FALSE(session.Seen(done)) << "the unpacking was over before it was stopped";
    EXPECT_TRUE(fs::is_regular_file(run.tempArchive()));
  }
  // The shell and whatever ran meanwhile drew over the screen.
  Scribble(session, 80, 25);
  session.Signal(SIGCONT);
  const std::vector<int> steady = RowsSteadyAt(stage);
  if (!steady.empty()) {
    ASSERT_TRUE(session.WaitFor("the screen drawn again", RowsAsIn(run.stageScreen(), steady)));
  }
  if (stage == Stage::kFade) {
    ASSERT_TRUE(session.WaitFor("the whole prompt drawn", WholePrompt));
  }
  EXPECT_TRUE(run.FinishFrom(stage));
}

// ---------------------------------------------------------------- resize

TEST_P(SignalsAtStageTest, ResizedTerminalIsDrawnAgainAndTheInstallerCarriesOn) {
  const Stage stage = GetParam();
  StagePackage package;
  ASSERT_TRUE(MakeStagePackage(src_, pkg_ / "install.exe", stage, &package));
  StageRun run(package, work_);
  TerminalSession& session = run.session();
  auto done = session.Watch("the finished progress display", AtDone);
  ASSERT_TRUE(run.Reach(stage));
  const std::vector<int> steady = RowsSteadyAt(stage);
  Size now = kSizes[std::size(kSizes) - 1];
  for (const Size& size : kSizes) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    // Before the change: the installer draws again at once.
    Scribble(session, now.columns, now.rows);
    session.Resize(size.columns, size.rows);
    now = size;
    if (stage == Stage::kUnpacking && &size == kSizes) {
      EXPECT_FALSE(session.Seen(done)) << "the unpacking was over before the terminal changed";
    }
    if (!steady.empty()) {
      Screen screen;
      ASSERT_TRUE(session.WaitFor("the screen drawn again", RowsAsIn(run.stageScreen(), steady),
                                  &screen));
      EXPECT_EQ(screen.columns(), size.columns);
    }
  }
  if (stage == Stage::kFade) {
    ASSERT_TRUE(session.WaitFor("the whole prompt drawn", WholePrompt));
  }
  EXPECT_TRUE(run.FinishFrom(stage));
}

INSTANTIATE_TEST_SUITE_P(Stages, SignalsAtStageTest,
                         testing::Values(Stage::kFade, Stage::kPrompt, Stage::kReleaseInfo,
                                         Stage::kUnpacking, Stage::kDone),
                         [](const testing::TestParamInfo<Stage>& info) {
                           return std::string(StageName(info.param));
                         });

// ---------------------------------------------------------------- the information program

// While the information program runs, the terminal is in its normal modes and
// belongs to that program, as to a shell's foreground job: what is typed there
// (Ctrl-C, Ctrl-\, Ctrl-Z) is for the program, and the installer, waiting for it,
// ends normally once it has ended. Signals sent to the installer alone end it at
// once as at any other stage (the program is left to itself, as any program's
// child is), except SIGINT and SIGQUIT, which a waiting shell ignores too.
TEST_F(SignalsTest, WhileTheInformationProgramRuns) {
  struct Case {
    const char* what;
    std::function<void(StageRun&)> act;
    // The installer's end: a code, or else the signal that ended it.
    bool exits;
    int codeOrSignal;
    // Whether the information program ran to its own end before the installer's.
    bool programFinishes;
    bool leaderKeepsHangup = false;
  };
  auto typed = [](std::string_view bytes) {
    return [bytes](StageRun& run) { run.session().Type(bytes); };
  };
  auto signalled = [](int signal) {
    return [signal](StageRun& run) { run.session().Signal(signal); };
  };
  auto releaseLater = [](std::function<void(StageRun&)> act) {
    return [act](StageRun& run) {
      act(run);
      run.session().Pause(Duration{300});
      EXPECT_TRUE(run.session().running()) << "the installer did not wait for its program";
      run.ReleaseInfoProgram();
    };
  };
  const std::vector<Case> cases = {
      {.what = "Ctrl-C typed", .act = typed(keys::kCtrlC), .exits = true, .codeOrSignal = 0,
       .programFinishes = false},
      {.what = "Ctrl-\\ typed", .act = typed(kCtrlBackslash), .exits = true, .codeOrSignal = 0,
       .programFinishes = false},
      {.what = "SIGINT to the installer", .act = releaseLater(signalled(SIGINT)), .exits = true,
       .codeOrSignal = 0, .programFinishes = true},
      {.what = "SIGQUIT to the installer", .act = releaseLater(signalled(SIGQUIT)), .exits = true,
       .codeOrSignal = 0, .programFinishes = true},
      {.what = "SIGTERM", .act = signalled(SIGTERM), .exits = false, .codeOrSignal = SIGTERM,
       .programFinishes = false},
      {.what = "SIGHUP", .act = signalled(SIGHUP), .exits = false, .codeOrSignal = SIGHUP,
       .programFinishes = false},
      {.what = "the terminal closed", .act = [](StageRun& run) { run.session().CloseTerminal(); },
       .exits = false, .codeOrSignal = SIGHUP, .programFinishes = false},
      // Nothing tells the program; the installer waits for it, and then has nothing
      // left to wait for.
      {.what = "the terminal closed, its session's leader keeping the hangup",
       .act = [](StageRun& run) {
         run.session().CloseTerminal();
         run.session().Pause(Duration{300});
         EXPECT_TRUE(run.session().running()) << "the installer did not wait for its program";
         run.ReleaseInfoProgram();
       },
       .exits = true, .codeOrSignal = 0, .programFinishes = true, .leaderKeepsHangup = true},
      {.what = "Ctrl-Z typed, then SIGCONT",
       .act = [](StageRun& run) {
         TerminalSession& session = run.session();
         session.Type(kCtrlZ);
         ASSERT_TRUE(session.WaitUntilStopped());
         EXPECT_EQ(session.TerminalModes(), session.TerminalModesAtStart());
         kill(-session.pid(), SIGCONT);
         run.ReleaseInfoProgram();
       },
       .exits = true, .codeOrSignal = 0, .programFinishes = true},
      {.what = "resized",
       .act = [](StageRun& run) {
         TerminalSession& session = run.session();
         for (const Size& size : kSizes) {
           SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
           session.Resize(size.columns, size.rows);
           session.Pause(Duration{200});
           EXPECT_TRUE(session.running());
           // Shrinking loses the line in the emulator; growing keeps it.
           if (&size == kSizes) {
             EXPECT_TRUE(session.Current().Contains(kInfoLine)) << session.Current().Dump();
           }
         }
         run.ReleaseInfoProgram();
       },
       .exits = true, .codeOrSignal = 0, .programFinishes = true},
  };
  StagePackage package;
  ASSERT_TRUE(MakeStagePackage(src_, pkg_ / "install.exe", Stage::kInfoProgram, &package));
  RunAtOnce<Case>(cases, [&](const Case& c, int index) {
    SCOPED_TRACE(c.what);
    const fs::path work = dir_.Make("run-" + std::to_string(index));
    StageRun run(package, work);
    run.options().leaderKeepsHangup = c.leaderKeepsHangup;
    TerminalSession& session = run.session();
    ASSERT_TRUE(run.Reach(Stage::kInfoProgram));
    EXPECT_EQ(run.InfoProgramModes(), session.TerminalModesAtStart())
        << "the information program was not given the terminal in its normal modes";
    ASSERT_TRUE(session.WaitFor("the information program's line", Shows(kInfoLine)));
    // From here on the installer draws nothing over the program's screen.
    auto logo = session.Watch("the logo again", Shows("user input"));
    const pid_t program = run.InfoProgramPid();
    ASSERT_GT(program, 0);

    c.act(run);
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    if (c.exits) {
      EXPECT_TRUE(status.exited && status.code == c.codeOrSignal) << status.Describe();
    } else {
      EXPECT_FALSE(status.exited) << status.Describe();
      EXPECT_EQ(status.signal, c.codeOrSignal) << status.Describe();
    }
    if (c.programFinishes) {
      EXPECT_TRUE(fs::exists(run.destination() / kInfoEnded));
    } else {
      EXPECT_FALSE(fs::exists(run.destination() / kInfoEnded));
      // Whatever outlived the installer goes with the session, as when a terminal
      // window closes.
      run.ReleaseInfoProgram();
      EXPECT_TRUE(WaitUntilEnded(program));
    }
    EXPECT_FALSE(session.Seen(logo)) << "the installer drew over the information program";
    if (std::string_view(c.what).find("the terminal closed") == std::string_view::npos) {
      EXPECT_EQ(session.TerminalModes(), session.TerminalModesAtStart())
          << "the terminal's modes after the installer differ from those before it";
    }
    EXPECT_TRUE(run.ExpectFilesUnpacked());
    ExpectNothingElseWritten(work);
  });
}

}  // namespace
}  // namespace e2e
