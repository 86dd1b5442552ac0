// A program on a pseudo-terminal, seen through an independent terminal emulator
// (libvterm): what a user at an xterm-like terminal would see and type.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct VTerm;
struct VTermScreen;

namespace e2e {

using Clock = std::chrono::steady_clock;
using Duration = std::chrono::milliseconds;

// Generous, because ctest runs many sessions at once on a loaded machine.
constexpr Duration kDefaultTimeout{30000};

// What the keys of a PC keyboard send on an xterm-like terminal.
namespace keys {
inline constexpr std::string_view kEnter = "\r";
inline constexpr std::string_view kEsc = "\x1b";
inline constexpr std::string_view kBackspace = "\x7f";
inline constexpr std::string_view kCtrlC = "\x03";
inline constexpr std::string_view kUp = "\x1b[A";
inline constexpr std::string_view kDown = "\x1b[B";
inline constexpr std::string_view kRight = "\x1b[C";
inline constexpr std::string_view kLeft = "\x1b[D";
inline constexpr std::string_view kHome = "\x1b[H";
inline constexpr std::string_view kEnd = "\x1b[F";
inline constexpr std::string_view kInsert = "\x1b[2~";
inline constexpr std::string_view kDelete = "\x1b[3~";
}  // namespace keys

struct Rgb {
  uint8_t red = 0;
  uint8_t green = 0;
  uint8_t blue = 0;
  bool operator==(const Rgb&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Rgb& colour);

// The colours that the installer's terminal back-end shows for the 16 text colours.
namespace colours {
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kRed{170, 0, 0};
inline constexpr Rgb kGreen{0, 170, 0};
inline constexpr Rgb kMagenta{170, 0, 170};
inline constexpr Rgb kLightGrey{170, 170, 170};
inline constexpr Rgb kLightGreen{85, 255, 85};
inline constexpr Rgb kLightRed{255, 85, 85};
inline constexpr Rgb kWhite{255, 255, 255};
}  // namespace colours

struct Cell {
  std::string text;  // UTF-8; a space for an empty cell
  Rgb foreground;
  Rgb background;
  bool blink = false;
  bool bold = false;
  bool reverse = false;
};

enum class CursorShape { kBlock, kUnderline, kBar };
std::ostream& operator<<(std::ostream& out, CursorShape shape);

// One state of the emulated terminal. Positions are 1-based, column first.
class Screen {
 public:
  Screen() = default;

  int columns() const { return columns_; }
  int rows() const { return rows_; }
  int cursorColumn() const { return cursorColumn_; }
  int cursorRow() const { return cursorRow_; }
  bool cursorVisible() const { return cursorVisible_; }
  CursorShape cursorShape() const { return cursorShape_; }
  bool cursorBlink() const { return cursorBlink_; }

  // A cell outside the screen reads as an empty default cell.
  Cell At(int column, int row) const;
  // The texts of length cells from column on, joined.
  std::string Text(int column, int row, int length) const;
  // The whole row, trailing spaces dropped.
  std::string RowText(int row) const;
  // The first occurrence of text within one row, as column and row.
  std::optional<std::pair<int, int>> Find(std::string_view text) const;
  bool Contains(std::string_view text) const { return Find(text).has_value(); }
  // Every row with its number, and the cursor, for failure messages.
  std::string Dump() const;

 private:
  friend class TerminalSession;
  // A view onto the live emulator, used to test conditions cheaply; a copy is
  // made with Snapshot().
  const VTermScreen* live_ = nullptr;
  std::vector<Cell> cells_;
  int columns_ = 0;
  int rows_ = 0;
  int cursorColumn_ = 1;
  int cursorRow_ = 1;
  bool cursorVisible_ = true;
  CursorShape cursorShape_ = CursorShape::kBlock;
  bool cursorBlink_ = true;

  Screen Snapshot() const;
};

using ScreenCondition = std::function<bool(const Screen&)>;
// The text stands at column, row.
ScreenCondition TextAt(int column, int row, std::string text);
// The text stands somewhere on the screen.
ScreenCondition Shows(std::string text);

struct SessionOptions {
  std::vector<std::string> argv;  // argv[0] is the program's path
  std::string workingDirectory;   // empty: the test's own
  // Replaces the whole environment; by default an xterm-like terminal with 24-bit
  // colour, which libvterm is, and a UTF-8 locale.
  std::vector<std::string> environment = {"TERM=xterm-256color", "COLORTERM=truecolor",
                                          "LANG=C.UTF-8", "PATH=/usr/local/bin:/usr/bin:/bin"};
  int columns = 80;
  int rows = 25;
  // Bytes shown on the terminal before the program starts, as if earlier
  // programs had written them (where the cursor then stands is where it starts).
  std::string shownBefore;
  // Standard error into a pipe (read with Stderr()) instead of the terminal.
  bool separateStderr = false;
  // Run as this user and group with no supplementary groups (needs root).
  std::optional<std::pair<uid_t, gid_t>> runAs;
  // Honour a program's request to resize the terminal (CSI 8 ; rows ; cols t).
  // Off by default: the terminal then refuses, as many do.
  bool honourResizeRequests = false;
  // The session's leader ignores a hangup of the terminal and passes no SIGHUP on
  // to the program, which then learns of it only from the terminal itself.
  bool leaderKeepsHangup = false;
  // Answer the program's queries, such as the cursor position report (CSI 6n).
  // Off: the terminal stays silent, as a dumb emulator or a serial line does.
  bool answerQueries = true;
};

struct ExitStatus {
  bool exited = false;  // with a code, rather than by a signal
  int code = -1;
  int signal = 0;
  // The largest VmRSS the launcher saw, sampled every millisecond; ru_maxrss for a
  // program too short to be sampled. ru_maxrss itself is off by the pages still
  // held in per-CPU counts.
  long peakResidentKiB = 0;
  double userSeconds = 0;
  double systemSeconds = 0;
  double cpuSeconds() const { return userSeconds + systemSeconds; }
  std::string Describe() const;
};

// The program runs as a shell would run it: in the foreground process group of a
// new session whose controlling terminal is the pty.
class TerminalSession {
 public:
  TerminalSession();
  ~TerminalSession();
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  testing::AssertionResult Start(SessionOptions options);

  using WatchId = int;
  // From now on (the screen as it is included), notes the first screen that
  // meets the condition, even if it lasts only a moment. May be called before
  // Start, to catch the very first screens.
  WatchId Watch(std::string description, ScreenCondition condition);
  // Waits until the watch has seen its screen; fails with a dump of the screen
  // on timeout or when the program has ended without showing it.
  testing::AssertionResult WaitFor(WatchId watch, Screen* seen = nullptr,
                                   Duration timeout = kDefaultTimeout);
  testing::AssertionResult WaitFor(std::string description, ScreenCondition condition,
                                   Screen* seen = nullptr, Duration timeout = kDefaultTimeout);
  // Whether the watch has seen its screen so far, without waiting.
  bool Seen(WatchId watch, Screen* seen = nullptr);

  Screen Current();
  // Keeps the terminal alive (answering the program) for the given time.
  void Pause(Duration time);

  void Type(std::string_view bytes);
  // Bytes that appear on the terminal without coming from the program, as when
  // another program writes there while it is stopped.
  void ShowOnTerminal(std::string_view bytes);
  // The pty's new size, with SIGWINCH to the program, as a terminal window does.
  void Resize(int columns, int rows);
  void Signal(int signal);
  // Closes the terminal's side of the pty, as a terminal window closes: the
  // program's terminal hangs up. Nothing can be typed or read back afterwards.
  void CloseTerminal();

  pid_t pid() const { return pid_; }
  bool running();
  // CPU time (user + system) that the running program has used so far.
  double CpuSeconds();
  testing::AssertionResult WaitForExit(ExitStatus* status, Duration timeout = kDefaultTimeout);
  // Waits until the program is stopped (by SIGTSTP or SIGSTOP).
  testing::AssertionResult WaitUntilStopped(Duration timeout = kDefaultTimeout);

  // `stty -g` of the terminal now, and as it was when the program started.
  std::string TerminalModes();
  const std::string& TerminalModesAtStart() const { return modesAtStart_; }
  const std::string& terminalPath() const { return slavePath_; }

  // Everything the program wrote to the terminal, and to standard error when
  // that was kept apart.
  std::string Output();
  std::string Stderr();

 private:
  struct WatchState {
    std::string description;
    ScreenCondition condition;
    bool seen = false;
    Screen screen;
  };

  void ReaderLoop();
  void Feed(const char* data, size_t size);
  void FeedPiece(const char* data, size_t size, bool endsFrame);
  void Settle();
  void AnswerTerminalQueries();
  void CheckWatches();
  Screen LiveScreen();
  void ApplyResize(int columns, int rows);
  void KillChild();
  // Takes the launcher's record of the program's end, waiting up to timeout.
  bool TakeEnd(Duration timeout);
  char ProcessState();
  std::string DescribeEnd();

  friend struct VTermCallbacks;

  SessionOptions options_;
  int master_ = -1;
  int stderrRead_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  pid_t pid_ = -1;
  pid_t launcherPid_ = -1;
  int reportRead_ = -1;
  bool ended_ = false;
  ExitStatus exitStatus_;
  std::string slavePath_;
  std::string modesAtStart_;
  std::string modesAtEnd_;  // read by the launcher the moment the program ended

  std::mutex mutex_;
  std::condition_variable changed_;
  VTerm* vterm_ = nullptr;
  VTermScreen* vtermScreen_ = nullptr;
  bool cursorVisible_ = true;
  CursorShape cursorShape_ = CursorShape::kBlock;
  bool cursorBlink_ = true;
  std::optional<std::pair<int, int>> requestedSize_;  // columns, rows
  std::vector<WatchState> watches_;
  std::string output_;
  std::string stderr_;
  bool terminalClosed_ = false;
  bool stderrClosed_ = false;
  int sgrResetMatch_ = 0;  // progress through ESC [ 0 m / ESC [ m across reads
  // The screen holds part of a frame: watches wait for its end, or for the output
  // to pause, so that none fires on a screen the program never showed whole.
  bool midFrame_ = false;
  std::mutex writeMutex_;
  std::thread reader_;
};

// A program run to its end without a terminal, its output collected.
struct CommandOptions {
  std::vector<std::string> argv;
  std::string workingDirectory;
  std::optional<std::vector<std::string>> environment;  // default: inherited
  // A new session with no controlling terminal (setsid).
  bool newSession = false;
  std::string input;  // fed to standard input, which then reaches its end
};

struct CommandResult {
  ExitStatus status;
  std::string out;
  std::string err;
  std::string Describe() const;
};

testing::AssertionResult RunCommand(const CommandOptions& options, CommandResult* result,
                                    Duration timeout = kDefaultTimeout);

}  // namespace e2e
