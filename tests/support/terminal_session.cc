/*
 * Runs one program on a pseudo-terminal and keeps a libvterm emulator in step with its output, so
 * that tests can wait for what the screen shows. Start forks a launcher, which reports the
 * program's pid and later its end over a pipe; a reader thread then feeds terminal output to the
 * emulator and tests the registered watches at frame boundaries. The emulator, the watches and the
 * collected output are shared under mutex_, while writeMutex_ keeps writes to the terminal whole.
 * Where both are needed, mutex_ is taken first. RunCommand is separate: it runs a plain command
 * over pipes until it ends or the time is up.
 */
#include "tests/support/terminal_session.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vterm.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "tests/support/session_record.h"
#include "tests/support/unprivileged_user.h"

extern char** environ;

namespace e2e {
namespace {

// The launcher finds the write end of the report pipe here. Two messages come through it in order:
// a pair of ints, pid and error number, which Start reads, and an EndRecord, which TakeEnd reads.
constexpr int kReportFd = 3;
// The rest of a frame follows its start within microseconds; output that pauses
// this long without a frame's end mark is taken as all there is for now.
constexpr int kSettleMillis = 50;

void SetCloseOnExec(int fd) { fcntl(fd, F_SETFD, FD_CLOEXEC); }

// Resetting to -1 makes a second call harmless, and the polling loops take a value of 0 or more to
// mean "still open".
void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The lead byte carries the top bits and each further byte six more. U+20AC takes the three-byte
// branch: 0xE0|0x2, 0x80|0x02, 0x80|0x2C, which gives E2 82 AC.
std::string Utf8(uint32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (c >> 18));
    s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
}

// The colour is taken by value because libvterm converts it in place: indexed and default colours
// become RGB here without touching the caller's cell.
Rgb ToRgb(const VTermScreen* screen, VTermColor colour) {
  vterm_screen_convert_color_to_rgb(screen, &colour);
  return Rgb{colour.rgb.red, colour.rgb.green, colour.rgb.blue};
}

// Gives -1 where the kernel lacks the call; ReapWithin then sleeps in short steps instead.
int PidfdOpen(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

// Waits up to timeout for the child to end and reaps it. False on timeout.
bool ReapWithin(pid_t pid, Duration timeout, int* waitStatus, rusage* usage) {
  // One fixed deadline covers all rounds. The child is checked before the clock, so even a timeout
  // of zero reaps a child that has already ended.
  const auto deadline = Clock::now() + timeout;
  int pidfd = PidfdOpen(pid);
  for (;;) {
    pid_t done = wait4(pid, waitStatus, WNOHANG, usage);
    if (done == pid) break;
    // An error other than an interruption, such as ECHILD for a pid that is not our child, gives
    // up at once instead of waiting out the timeout.
    if (done < 0 && errno != EINTR) {
      if (pidfd >= 0) close(pidfd);
      return false;
    }
    auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
    if (left.count() <= 0) {
      if (pidfd >= 0) close(pidfd);
      return false;
    }
    if (pidfd >= 0) {
      // A pidfd becomes readable when its process ends. The result of poll is not needed, since
      // wait4 at the top of the loop decides.
      pollfd p{pidfd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left.count()));
    } else {
      // Bounded polling for kernels without pidfd.
      std::this_thread::sleep_for(std::min(left, Duration{2}));
    }
  }
  if (pidfd >= 0) close(pidfd);
  return true;
}

// A status that is neither an exit nor a death by signal leaves exited and signal as ExitStatus
// initialises them. Times are joined from two fields: 2 s and 500000 us give 2.5.
ExitStatus ToExitStatus(int waitStatus, const rusage& usage) {
  ExitStatus status;
  if (WIFEXITED(waitStatus)) {
    status.exited = true;
    status.code = WEXITSTATUS(waitStatus);
  } else if (WIFSIGNALED(waitStatus)) {
    status.signal = WTERMSIG(waitStatus);
  }
  status.peakResidentKiB = usage.ru_maxrss;
  status.userSeconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6;
  status.systemSeconds = usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  return status;
}

void IgnoreSigpipe() {
  // Writing to a child's pipe after it ended must fail, not kill the tests.
  static const bool ignored = [] {
    // The static initialiser runs once, even with several threads. An ignored signal stays ignored
    // across exec, which is why both ways of starting a child here set signals back to their
    // defaults.
    signal(SIGPIPE, SIG_IGN);
    return true;
  }();
  (void)ignored;
}

// Splits the microseconds back into rusage form so that the other overload does the decoding:
// 2500000 becomes 2 s and 500000 us.
ExitStatus ToExitStatus(const EndRecord& end) {
  rusage usage{};
  usage.ru_maxrss = static_cast<long>(end.maxResidentKiB);
  usage.ru_utime.tv_sec = end.userMicroseconds / 1000000;
  usage.ru_utime.tv_usec = end.userMicroseconds % 1000000;
  usage.ru_stime.tv_sec = end.systemMicroseconds / 1000000;
  usage.ru_stime.tv_usec = end.systemMicroseconds % 1000000;
  ExitStatus status = ToExitStatus(end.waitStatus, usage);
  // A sampled peak takes precedence over ru_maxrss; zero means there was no sample, and ru_maxrss
  // stands.
  if (end.sampledPeakKiB > 0) status.peakResidentKiB = static_cast<long>(end.sampledPeakKiB);
  return status;
}

// Reads exactly size bytes, waiting up to timeout for them. False on timeout or
// end of file.
bool ReadWithin(int fd, void* data, size_t size, Duration timeout) {
  // The deadline is fixed once, so data trickling in does not extend the wait.
  const auto deadline = Clock::now() + timeout;
  size_t got = 0;
  while (got < size) {
    auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
    pollfd p{fd, POLLIN, 0};
    // Clamped at zero because poll takes a negative timeout as "wait for ever". With a timeout of
    // zero this becomes a plain test for data already there, which running() relies on.
    int ready = poll(&p, 1, static_cast<int>(std::max(left.count(), Duration::rep{0})));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    ssize_t n = read(fd, static_cast<char*>(data) + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

// The pointers refer into the given strings, so the vector must outlive them and stay unchanged
// until exec or spawn has used them. The closing null is what marks the end for execve.
std::vector<char*> CStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const Rgb& colour) {
  // The casts make the channels print as numbers; 8-bit values would be written as characters.
  return out << "(" << int(colour.red) << "," << int(colour.green) << "," << int(colour.blue)
             << ")";
}

std::ostream& operator<<(std::ostream& out, CursorShape shape) {
  switch (shape) {
    case CursorShape::kBlock: return out << "block";
    case CursorShape::kUnderline: return out << "underline";
    case CursorShape::kBar: return out << "bar";
  }
  return out << "?";
}

std::string ExitStatus::Describe() const {
  std::ostringstream out;
  if (exited) {
    out << "exit code " << code;
  } else if (signal != 0) {
    out << "killed by signal " << signal << " (" << strsignal(signal) << ")";
  } else {
    out << "not ended";
  }
  out << ", peak resident " << peakResidentKiB << " KiB, CPU " << cpuSeconds() << " s";
  return out.str();
}

// ---------------------------------------------------------------- Screen

Cell Screen::At(int column, int row) const {
  // Columns and rows count from 1. A position off the screen reads as a blank, so conditions may
  // look past the edge without checking the size first.
  if (column < 1 || row < 1 || column > columns_ || row > rows_) return Cell{" ", {}, {}};
  // A snapshot is stored row by row: with 80 columns, column 3 of row 2 is at 1 * 80 + 2 = 82. A
  // live screen asks libvterm instead.
  if (live_ == nullptr) return cells_[(row - 1) * columns_ + (column - 1)];
  VTermScreenCell raw;
  vterm_screen_get_cell(live_, VTermPos{row - 1, column - 1}, &raw);
  Cell cell;
  // An unwritten cell becomes a space, so that joined texts keep their columns. The right half of
  // a wide glyph keeps an empty text, so the glyph appears once when cells are joined.
  if (raw.chars[0] == 0) {
    cell.text = " ";
  } else if (raw.chars[0] != static_cast<uint32_t>(-1)) {  // -1: right half of a wide glyph
    for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && raw.chars[i] != 0; ++i)
      cell.text += Utf8(raw.chars[i]);
  }
  cell.foreground = ToRgb(live_, raw.fg);
  cell.background = ToRgb(live_, raw.bg);
  cell.blink = raw.attrs.blink;
  cell.bold = raw.attrs.bold;
  cell.reverse = raw.attrs.reverse;
  return cell;
}

// A live screen reads the emulator and holds good just while mutex_ is held. The copy owns its
// cells and can leave the lock; they are filled in the row order that At computes its index from.
Screen Screen::Snapshot() const {
  Screen copy = *this;
  if (live_ == nullptr) return copy;
  copy.live_ = nullptr;
  copy.cells_.clear();
  copy.cells_.reserve(columns_ * rows_);
  for (int row = 1; row <= rows_; ++row)
    for (int column = 1; column <= columns_; ++column) copy.cells_.push_back(At(column, row));
  return copy;
}

// The length counts cells, not bytes or characters: a wide glyph uses two of them and adds its
// text once.
std::string Screen::Text(int column, int row, int length) const {
  std::string text;
  for (int i = 0; i < length; ++i) text += At(column + i, row).text;
  return text;
}

std::string Screen::RowText(int row) const {
  // Trailing blanks go, so a row compares equal whatever the screen width, and a blank row gives
  // an empty string.
  std::string text = Text(1, row, columns_);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

// Searches row by row from the top and returns column and row, both from 1. Text that wraps onto
// the next row is not found.
std::optional<std::pair<int, int>> Screen::Find(std::string_view text) const {
  for (int row = 1; row <= rows_; ++row) {
    // Cell texts joined, remembering where each cell starts.
    std::string line;
    std::vector<size_t> starts;
    for (int column = 1; column <= columns_; ++column) {
      starts.push_back(line.size());
      line += At(column, row).text;
    }
    size_t at = line.find(text);
    if (at == std::string::npos) continue;
    // Turns the byte offset back into a column: the rightmost cell starting at or before the
    // match. If a three-byte wide glyph fills columns 1 and 2 and "x" follows, the starts are 0,
    // 3, 3; a match at byte 3 gives column 3, where a scan from the left would stop at the empty
    // half in column 2.
    for (int column = columns_; column >= 1; --column)
      if (starts[column - 1] <= at) return std::make_pair(column, row);
  }
  return std::nullopt;
}

std::string Screen::Dump() const {
  std::ostringstream out;
  out << "screen " << columns_ << "x" << rows_ << ", cursor at column " << cursorColumn_
      << ", row " << cursorRow_ << ", " << (cursorVisible_ ? "visible" : "hidden") << ", "
      << cursorShape_ << "\n";
  for (int row = 1; row <= rows_; ++row) {
    // The padding keeps the bars aligned up to row 99.
    out << (row < 10 ? " " : "") << row << "|" << RowText(row) << "\n";
  }
  return out.str();
}

ScreenCondition TextAt(int column, int row, std::string text) {
  return [column, row, text = std::move(text)](const Screen& screen) {
    // Compare cell by cell, each cell's text being one character.
    size_t at = 0;
    int c = column;
    while (at < text.size()) {
      std::string cell = screen.At(c++, row).text;
      // Comparing the bytes of a whole cell keeps multi-byte characters in step: for "é!" at
      // column 5, the first cell takes two bytes and column 6 is then compared from byte 2. A cell
      // with empty text counts as a mismatch.
      if (text.compare(at, cell.size(), cell) != 0 || cell.empty()) return false;
      at += cell.size();
    }
    return true;
  };
}

ScreenCondition Shows(std::string text) {
  return [text = std::move(text)](const Screen& screen) { return screen.Contains(text); };
}

// ---------------------------------------------------------------- TerminalSession

struct VTermCallbacks {
  // libvterm calls this from inside vterm_input_write or a reset, with mutex_ already held by the
  // caller, so it must not lock. LiveScreen later copies the cursor fields into the Screen.
  static int SetTermProp(VTermProp prop, VTermValue* value, void* user) {
    auto* session = static_cast<TerminalSession*>(user);
    switch (prop) {
      case VTERM_PROP_CURSORVISIBLE: session->cursorVisible_ = value->boolean; break;
      case VTERM_PROP_CURSORBLINK: session->cursorBlink_ = value->boolean; break;
      case VTERM_PROP_CURSORSHAPE:
        // A shape that is neither underline nor bar counts as a block.
        session->cursorShape_ = value->number == VTERM_PROP_CURSORSHAPE_UNDERLINE
                                    ? CursorShape::kUnderline
                                : value->number == VTERM_PROP_CURSORSHAPE_BAR_LEFT
                                    ? CursorShape::kBar
                                    : CursorShape::kBlock;
        break;
      default: break;
    }
    return 1;
  }

  // Sequences libvterm leaves to its user: only the window-size request matters.
  static int UnknownCsi(const char* leader, const long args[], int argcount,
                        const char* intermed, char command, void* user) {
    auto* session = static_cast<TerminalSession*>(user);
    // Accepts just the plain form CSI 8 ; rows ; columns t. Returning 0 tells libvterm that the
    // sequence was not handled.
    if (command != 't' || leader != nullptr || intermed != nullptr || argcount < 3) return 0;
    if (CSI_ARG(args[0]) != 8) return 0;
    // The request is swallowed here: reported as handled, but the size stays.
    if (!session->options_.honourResizeRequests) return 1;
    // A missing or zero value means the size in options_, which is that of Start or the last
    // Resize, not that of an earlier request. With 24 rows in options_, CSI 8;0;132t asks for 132
    // columns by 24 rows.
    int rows = CSI_ARG_IS_MISSING(args[1]) || CSI_ARG(args[1]) == 0 ? session->options_.rows
                                                                     : CSI_ARG(args[1]);
    int columns = CSI_ARG_IS_MISSING(args[2]) || CSI_ARG(args[2]) == 0
                      ? session->options_.columns
                      : CSI_ARG(args[2]);
    // Applied once libvterm has finished the current input.
    session->requestedSize_ = std::make_pair(columns, rows);
    return 1;
  }
};

namespace {
// The entries are positional and must keep the order in which libvterm declares them; a null entry
// means the event is not wanted.
const VTermScreenCallbacks kScreenCallbacks = {
    nullptr,                         // damage
    nullptr,                         // moverect
    nullptr,                         // movecursor
    &VTermCallbacks::SetTermProp,    // settermprop
    nullptr,                         // bell
    nullptr,                         // resize
    nullptr,                         // sb_pushline
    nullptr,                         // sb_popline
};
const VTermParserCallbacks kFallbacks = {
    nullptr, nullptr, nullptr, &VTermCallbacks::UnknownCsi, nullptr, nullptr, nullptr,
};
}  // namespace

// A byte written to this pipe ends the reader's poll, which otherwise may wait without limit for
// the program.
TerminalSession::TerminalSession() {
  int wake[2];
  if (pipe2(wake, O_CLOEXEC) == 0) {
    wakeRead_ = wake[0];
    wakeWrite_ = wake[1];
  }
}

// The order matters: the reader uses the descriptors and the emulator, so it is woken and joined
// before they are closed and freed. After CloseTerminal the thread is already joined and that step
// is skipped.
TerminalSession::~TerminalSession() {
  KillChild();
  if (reader_.joinable()) {
    char byte = 0;
    (void)!write(wakeWrite_, &byte, 1);
    reader_.join();
  }
  CloseFd(master_);
  CloseFd(stderrRead_);
  CloseFd(wakeRead_);
  CloseFd(wakeWrite_);
  if (vterm_ != nullptr) vterm_free(vterm_);
}

// Ends whatever is still running and may be called at any stage. When Start fails before a pid is
// known, pid_ is not set and just the launcher is killed and reaped.
void TerminalSession::KillChild() {
  if (pid_ > 0 && !ended_) {
    // The program leads its own group; take any program it started too.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    // The launcher is left alive until now because it is the one to report the program's end; with
    // the record read, ended_ and exitStatus_ are set here as after a normal exit.
    TakeEnd(Duration{10000});
  }
  if (launcherPid_ > 0) {
    kill(launcherPid_, SIGKILL);
    int waitStatus;
    rusage usage;
    ReapWithin(launcherPid_, Duration{10000}, &waitStatus, &usage);
    launcherPid_ = -1;
  }
  CloseFd(reportRead_);
}

// Takes in the end record once, after which exitStatus_ and modesAtEnd_ are valid and each later
// call returns true at once. False means that no complete record came in time or that there is no
// report pipe.
bool TerminalSession::TakeEnd(Duration timeout) {
  if (ended_) return true;
  if (reportRead_ < 0) return false;
  EndRecord end{};
  if (!ReadWithin(reportRead_, &end, sizeof end, timeout)) return false;
  ended_ = true;
  exitStatus_ = ToExitStatus(end);
  // The length is bounded because text filling all 512 bytes would have no NUL behind it.
  modesAtEnd_.assign(end.modes, strnlen(end.modes, sizeof end.modes));
  int waitStatus;
  rusage usage;
  // The launcher's own status is dropped: the program's came in the record. If it cannot be reaped
  // in time, launcherPid_ stays set and KillChild deals with it later.
  if (ReapWithin(launcherPid_, Duration{10000}, &waitStatus, &usage)) launcherPid_ = -1;
  CloseFd(reportRead_);
  return true;
}

testing::AssertionResult TerminalSession::Start(SessionOptions options) {
  IgnoreSigpipe();
  if (options.argv.empty()) return testing::AssertionFailure() << "no program to start";
  if (pid_ > 0) return testing::AssertionFailure() << "session already started";
  options_ = std::move(options);

  winsize size{};
  size.ws_row = static_cast<unsigned short>(options_.rows);
  size.ws_col = static_cast<unsigned short>(options_.columns);
  int slave = -1;
  char name[256] = {};
  // The terminal has its size before the program exists, so the program's first query already gets
  // the requested rows and columns.
  if (openpty(&master_, &slave, name, nullptr, &size) != 0)
    return testing::AssertionFailure() << "openpty: " << strerror(errno);
  // Programs started by other sessions must not inherit these. A stray copy of the slave side
  // would keep the terminal open after this program has ended, and the reader would not see it
  // close.
  SetCloseOnExec(master_);
  SetCloseOnExec(slave);
  slavePath_ = name;
  // Needs slavePath_, and must come before the launcher starts, so that it records the modes
  // before the program can change them.
  modesAtStart_ = TerminalModes();

  // The pair is user id, then group id. Owning the device lets that user open the terminal by its
  // path too.
  if (options_.runAs && fchown(slave, options_.runAs->first, options_.runAs->second) != 0) {
    close(slave);
    return testing::AssertionFailure() << "chown " << slavePath_ << ": " << strerror(errno);
  }

  // Both stay -1 without separate stderr; stderrRead_ then takes over -1, which tells the reader
  // and WaitForExit that there is no such stream.
  int errPipe[2] = {-1, -1};
  if (options_.separateStderr && pipe2(errPipe, O_CLOEXEC) != 0) {
    close(slave);
    return testing::AssertionFailure() << "pipe: " << strerror(errno);
  }
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    close(slave);
    return testing::AssertionFailure() << "pipe: " << strerror(errno);
  }

  {
    std::lock_guard lock(mutex_);
    vterm_ = vterm_new(options_.rows, options_.columns);
    vterm_set_utf8(vterm_, 1);
    vtermScreen_ = vterm_obtain_screen(vterm_);
    // The callbacks are in place before the reset, so the initial cursor properties reach
    // SetTermProp as well.
    vterm_screen_set_callbacks(vtermScreen_, &kScreenCallbacks, this);
    vterm_screen_set_unrecognised_fallbacks(vtermScreen_, &kFallbacks, this);
    vterm_screen_reset(vtermScreen_, 1);
    if (!options_.shownBefore.empty())
      vterm_input_write(vterm_, options_.shownBefore.data(), options_.shownBefore.size());
    // Whatever libvterm would answer to that is not the program's business.
    char discard[256];
    while (vterm_output_read(vterm_, discard, sizeof discard) > 0) {
    }
    // Watches may be registered before Start. They are tested here for the first time, against a
    // screen holding just what was shown before the program.
    CheckWatches();
  }

  // Everything the child needs, built before fork.
  std::vector<std::string> args;
  // With runAs the launcher is executed after the change of user, so its path must work for that
  // user and not just for the tests.
  args.push_back(options_.runAs ? ReachableByAnyUser(ZEV_E2E_LAUNCHER).string() : ZEV_E2E_LAUNCHER);
  if (options_.leaderKeepsHangup) args.push_back("--keep-hangup");
  args.insert(args.end(), options_.argv.begin(), options_.argv.end());
  std::vector<std::string> env = options_.environment;
  std::vector<char*> argvPointers = CStrings(args);
  std::vector<char*> envPointers = CStrings(env);
  const char* directory =
      options_.workingDirectory.empty() ? nullptr : options_.workingDirectory.c_str();

  // Other threads may hold locks, such as the allocator's, at the moment of the fork. The child
  // therefore keeps to simple calls on data prepared above.
  pid_t launcher = fork();
  if (launcher < 0) {
    close(slave);
    return testing::AssertionFailure() << "fork: " << strerror(errno);
  }
  if (launcher == 0) {
    // Sends a failure in the same two-int form as a successful start, with -1 for the pid. It uses
    // report[1] by reference and so follows the descriptor when it is moved below. _exit skips the
    // exit handlers and buffers copied from the test process.
    auto fail = [&](int error) {
      int record[2] = {-1, error};
      (void)!write(report[1], record, sizeof record);
      _exit(127);
    };
    // The signal mask and ignored signals survive exec, among them the SIGPIPE ignored above, so
    // both are put back before the launcher runs.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int s = 1; s < NSIG; ++s) signal(s, SIG_DFL);
    // Move the descriptors out of the way first, so dup2 cannot clobber one.
    int in = fcntl(slave, F_DUPFD_CLOEXEC, 10);
    int err = options_.separateStderr ? fcntl(errPipe[1], F_DUPFD_CLOEXEC, 10) : in;
    int rep = fcntl(report[1], F_DUPFD_CLOEXEC, 10);
    if (in < 0 || err < 0 || rep < 0) fail(errno);
    report[1] = rep;
    // dup2 leaves the copies without close-on-exec, so 0 to 3 survive the exec while the sources,
    // at 10 and above, close by themselves. Source and target always differ, as dup2 onto itself
    // would keep the flag.
    if (dup2(in, 0) < 0 || dup2(in, 1) < 0 || dup2(err, 2) < 0 || dup2(rep, kReportFd) < 0)
      fail(errno);
    if (directory != nullptr && chdir(directory) != 0) fail(errno);
    if (options_.runAs) {
      // Groups go first and the user last: once the user id has changed, the process may no longer
      // have the right to change its groups.
      if (setgroups(0, nullptr) != 0 || setgid(options_.runAs->second) != 0 ||
          setuid(options_.runAs->first) != 0)
        fail(errno);
    }
    execve(argvPointers[0], argvPointers.data(), envPointers.data());
    fail(errno);
  }

  // The parent must drop its copies. An open slave side would hide the end of the terminal from
  // the reader, and an open report[1] would keep the read below from seeing end of file if the
  // launcher dies silently.
  close(slave);
  close(report[1]);
  if (errPipe[1] >= 0) close(errPipe[1]);
  stderrRead_ = errPipe[0];

  // Waits for the start message. {4321, 0} means the program runs as pid 4321; {-1, 2} fails with
  // the text for error 2; end of file before eight bytes means that no report came.
  int record[2] = {-1, 0};
  size_t got = 0;
  while (got < sizeof record) {
    ssize_t n = read(report[0], reinterpret_cast<char*>(record) + got, sizeof record - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // Stored before the check, so that KillChild can reap the launcher and close the pipe on
  // failure.
  launcherPid_ = launcher;
  reportRead_ = report[0];
  if (got != sizeof record || record[0] <= 0 || record[1] != 0) {
    KillChild();
    return testing::AssertionFailure()
           << "could not start " << options_.argv[0] << ": "
           << (got == sizeof record ? strerror(record[1]) : "no report from the launcher");
  }
  // A positive pid_ marks the session as started. The reader thread begins last, when all it uses
  // has been set up.
  pid_ = record[0];
  reader_ = std::thread([this] { ReaderLoop(); });
  return testing::AssertionSuccess();
}

// Runs on its own thread. The lock is held while shared state is read or changed but not during
// poll or read, so that tests can look at the screen while the program is silent.
void TerminalSession::ReaderLoop() {
  std::vector<char> buffer(1 << 16);
  for (;;) {
    pollfd fds[3];
    int count = 0;
    fds[count++] = pollfd{wakeRead_, POLLIN, 0};
    int masterAt = -1, stderrAt = -1;
    bool midFrame;
    {
      std::lock_guard lock(mutex_);
      midFrame = midFrame_;
      // A closed stream is left out of the poll set; its hang-up would otherwise be reported at
      // once on each round and the loop would spin.
      if (!terminalClosed_) {
        masterAt = count;
        fds[count++] = pollfd{master_, POLLIN, 0};
      }
      if (stderrRead_ >= 0 && !stderrClosed_) {
        stderrAt = count;
        fds[count++] = pollfd{stderrRead_, POLLIN, 0};
      }
    }
    // Inside an unfinished frame the wait is short, so that a pause can settle it; otherwise there
    // is nothing to time and the thread sleeps until something happens.
    const int ready = poll(fds, count, midFrame ? kSettleMillis : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (ready == 0) {
      std::lock_guard lock(mutex_);
      Settle();
      changed_.notify_all();
      continue;
    }
    // The wake pipe is checked first, so a request to stop wins over output still waiting.
    if (fds[0].revents != 0) return;
    if (masterAt >= 0 && fds[masterAt].revents != 0) {
      ssize_t n = read(master_, buffer.data(), buffer.size());
      std::lock_guard lock(mutex_);
      if (n > 0) {
        // The raw bytes are kept beside the emulated screen, escape sequences included.
        output_.append(buffer.data(), static_cast<size_t>(n));
        Feed(buffer.data(), static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // EIO: every descriptor of the terminal's other side is closed.
        terminalClosed_ = true;
        Settle();
      }
      changed_.notify_all();
    }
    if (stderrAt >= 0 && fds[stderrAt].revents != 0) {
      ssize_t n = read(stderrRead_, buffer.data(), buffer.size());
      std::lock_guard lock(mutex_);
      if (n > 0) {
        stderr_.append(buffer.data(), static_cast<size_t>(n));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        stderrClosed_ = true;
      }
      changed_.notify_all();
    }
  }
}

void TerminalSession::Feed(const char* data, size_t size) {
  // A frame of the program ends with an attribute reset; conditions are tested
  // at every such boundary, so a screen that lasts one frame is not missed when
  // several frames arrive in one read.
  size_t start = 0;
  // sgrResetMatch_ counts how much of ESC [ m or ESC [ 0 m has been matched: 1 after ESC, 2 after
  // [, 3 after 0. It is a member, so a mark split between two reads is still found. "ab", ESC [ 0
  // m, "cd" gives a six-byte piece ending a frame and a two-byte piece that leaves the next one
  // open.
  for (size_t i = 0; i < size; ++i) {
    char c = data[i];
    bool boundary = false;
    if (c == '\x1b') {
      sgrResetMatch_ = 1;
    } else if (sgrResetMatch_ == 1) {
      sgrResetMatch_ = c == '[' ? 2 : 0;
    } else if (sgrResetMatch_ == 2 && c == '0') {
      sgrResetMatch_ = 3;
    } else if ((sgrResetMatch_ == 2 || sgrResetMatch_ == 3) && c == 'm') {
      boundary = true;
      sgrResetMatch_ = 0;
    } else {
      sgrResetMatch_ = 0;
    }
    if (boundary) {
      FeedPiece(data + start, i + 1 - start, true);
      start = i + 1;
    }
  }
  if (start < size) FeedPiece(data + start, size - start, false);
}

// The caller holds mutex_. Answers and a requested resize wait until libvterm has returned from
// the input, and midFrame_ is set before CheckWatches, which does nothing while a frame is open.
void TerminalSession::FeedPiece(const char* data, size_t size, bool endsFrame) {
  vterm_input_write(vterm_, data, size);
  vterm_screen_flush_damage(vtermScreen_);
  AnswerTerminalQueries();
  if (requestedSize_) {
    auto [columns, rows] = *requestedSize_;
    requestedSize_.reset();
    ApplyResize(columns, rows);
  }
  midFrame_ = !endsFrame;
  CheckWatches();
}

// What is not a frame (the program's first bytes, text written outside raw mode,
// another program's output) has no end mark: a pause in the output ends it.
void TerminalSession::Settle() {
  midFrame_ = false;
  CheckWatches();
}

void TerminalSession::AnswerTerminalQueries() {
  char answer[1024];
  size_t n;
  while ((n = vterm_output_read(vterm_, answer, sizeof answer)) > 0) {
    // Unwanted answers are still read out, so that they do not pile up in libvterm's buffer.
    if (!options_.answerQueries) continue;
    // Taken while mutex_ is held. Code holding writeMutex_ must therefore not wait for mutex_, or
    // the two could deadlock.
    std::lock_guard lock(writeMutex_);
    size_t done = 0;
    while (done < n) {
      ssize_t w = write(master_, answer + done, n - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) break;
      done += static_cast<size_t>(w);
    }
  }
}

// The caller holds mutex_, and the result is good just as long as that lasts; Snapshot makes a
// copy to keep. libvterm counts from 0 and Screen from 1.
Screen TerminalSession::LiveScreen() {
  Screen screen;
  screen.live_ = vtermScreen_;
  vterm_get_size(vterm_, &screen.rows_, &screen.columns_);
  VTermPos cursor;
  vterm_state_get_cursorpos(vterm_obtain_state(vterm_), &cursor);
  screen.cursorColumn_ = cursor.col + 1;
  screen.cursorRow_ = cursor.row + 1;
  screen.cursorVisible_ = cursorVisible_;
  screen.cursorShape_ = cursorShape_;
  screen.cursorBlink_ = cursorBlink_;
  return screen;
}

// Called with mutex_ held, so conditions should be quick and work from the Screen they are given.
// A watch stays seen after its first match and keeps that moment's screen, however the display
// changes later.
void TerminalSession::CheckWatches() {
  if (vterm_ == nullptr || midFrame_) return;
  bool pending = false;
  for (auto& watch : watches_) pending |= !watch.seen;
  if (!pending) return;
  Screen live = LiveScreen();
  for (auto& watch : watches_) {
    if (!watch.seen && watch.condition(live)) {
      watch.seen = true;
      watch.screen = live.Snapshot();
    }
  }
}

// The emulator changes first, so what the program draws in response to the signal meets a screen
// of the new size.
void TerminalSession::ApplyResize(int columns, int rows) {
  vterm_set_size(vterm_, rows, columns);
  winsize size{};
  size.ws_row = static_cast<unsigned short>(rows);
  size.ws_col = static_cast<unsigned short>(columns);
  // The kernel sends SIGWINCH to the terminal's foreground group.
  ioctl(master_, TIOCSWINSZ, &size);
}

// The id is the index in watches_, so the third watch gets 2. The current screen is tested at
// once. Registering before sending input catches a screen that appears briefly in response.
TerminalSession::WatchId TerminalSession::Watch(std::string description,
                                                ScreenCondition condition) {
  std::lock_guard lock(mutex_);
  watches_.push_back(WatchState{std::move(description), std::move(condition), false, {}});
  CheckWatches();
  return static_cast<WatchId>(watches_.size() - 1);
}

bool TerminalSession::Seen(WatchId watch, Screen* seen) {
  std::lock_guard lock(mutex_);
  // at() throws for an id that Watch did not return; the plain index on the next line relies on
  // that check.
  if (!watches_.at(watch).seen) return false;
  if (seen != nullptr) *seen = watches_[watch].screen;
  return true;
}

testing::AssertionResult TerminalSession::WaitFor(WatchId watch, Screen* seen,
                                                  Duration timeout) {
  std::unique_lock lock(mutex_);
  // A closed terminal also ends the wait, since no further output can come. A match still counts
  // even if the terminal has closed by then.
  bool ok = changed_.wait_for(lock, timeout,
                              [&] { return watches_.at(watch).seen || terminalClosed_; });
  if (ok && watches_[watch].seen) {
    if (seen != nullptr) *seen = watches_[watch].screen;
    return testing::AssertionSuccess();
  }
  std::string why = terminalClosed_ ? "the program's terminal closed before it showed: "
                                    : "timed out after " + std::to_string(timeout.count()) +
                                          " ms waiting for: ";
  // The dump is made while the lock is held because it reads the live emulator.
  std::string dump = vterm_ != nullptr ? LiveScreen().Dump() : std::string("(no screen)\n");
  std::string description = watches_[watch].description;
  // DescribeEnd may wait for the launcher to be reaped, and the reader needs the lock in the
  // meantime.
  lock.unlock();
  return testing::AssertionFailure() << why << description << "\n"
                                     << dump << DescribeEnd();
}

testing::AssertionResult TerminalSession::WaitFor(std::string description,
                                                  ScreenCondition condition, Screen* seen,
                                                  Duration timeout) {
  return WaitFor(Watch(std::move(description), std::move(condition)), seen, timeout);
}

Screen TerminalSession::Current() {
  std::lock_guard lock(mutex_);
  if (vterm_ == nullptr) return Screen{};
  // The snapshot is built before the lock is released, so the caller gets a screen that no longer
  // changes.
  return LiveScreen().Snapshot();
}

void TerminalSession::Pause(Duration time) { std::this_thread::sleep_for(time); }

// writeMutex_ keeps an automatic answer to a terminal query from landing between the typed bytes.
// The loop carries on after a partial write.
void TerminalSession::Type(std::string_view bytes) {
  std::lock_guard lock(writeMutex_);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

// Draws on the emulator alone: the program does not receive the bytes and Output() does not
// include them. Replies are dropped, since the program would read them as typing.
void TerminalSession::ShowOnTerminal(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  vterm_input_write(vterm_, bytes.data(), bytes.size());
  vterm_screen_flush_damage(vtermScreen_);
  char discard[256];
  while (vterm_output_read(vterm_, discard, sizeof discard) > 0) {
  }
  CheckWatches();
}

void TerminalSession::Resize(int columns, int rows) {
  std::lock_guard lock(mutex_);
  // Also becomes the size used when a later resize request leaves out a value.
  options_.columns = columns;
  options_.rows = rows;
  ApplyResize(columns, rows);
}

void TerminalSession::Signal(int signal) {
  // Goes to the program alone, not to its group. Once its end is recorded, the pid may belong to
  // another process.
  if (pid_ > 0 && !ended_) kill(pid_, signal);
}

// The reader is stopped before the descriptor it reads from is closed. Waiting tests are then
// told, and closing the master side hangs up the terminal for the program.
void TerminalSession::CloseTerminal() {
  if (reader_.joinable()) {
    char byte = 0;
    (void)!write(wakeWrite_, &byte, 1);
    reader_.join();
  }
  {
    std::lock_guard lock(mutex_);
    terminalClosed_ = true;
    Settle();
  }
  changed_.notify_all();
  std::lock_guard lock(writeMutex_);
  CloseFd(master_);
}

// More than a query: if the end record has arrived, it is taken in and the launcher is reaped.
bool TerminalSession::running() {
  if (pid_ <= 0) return false;
  return !TakeEnd(Duration{0});
}

namespace {
// The fields of /proc/PID/stat from field 3 (state) on: the name in parentheses
// before them may hold spaces, they do not.
std::string StatFields(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The last parenthesis is used because the name may contain one itself: "4321 (a) b) S 1" gives
  // "S 1". A process that is gone gives an empty string.
  size_t close = text.rfind(')');
  if (close == std::string::npos || close + 2 > text.size()) return "";
  return text.substr(close + 2);
}
}  // namespace

char TerminalSession::ProcessState() {
  std::string fields = StatFields(pid_);
  return fields.empty() ? '?' : fields[0];
}

testing::AssertionResult TerminalSession::WaitUntilStopped(Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  char state;
  // T is the state of a process stopped by a signal. It is read at least once, whatever the
  // timeout, and then every 5 ms.
  while ((state = ProcessState()) != 'T') {
    if (Clock::now() >= deadline)
      return testing::AssertionFailure() << "not stopped after " << timeout.count()
                                         << " ms (state " << state << ")";
    std::this_thread::sleep_for(Duration{5});
  }
  return testing::AssertionSuccess();
}

// Works while the program is running and returns -1 when its entry cannot be read. The counts are
// clock ticks: 150 user and 50 system ticks at 100 per second give 2.0.
double TerminalSession::CpuSeconds() {
  std::string text = StatFields(pid_);
  if (text.empty()) return -1;
  std::istringstream fields(text);
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // Field 3 (state) comes first; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index == 14) utime = std::stoull(field);
    if (index == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

testing::AssertionResult TerminalSession::WaitForExit(ExitStatus* status, Duration timeout) {
  if (pid_ <= 0) return testing::AssertionFailure() << "no program was started";
  const auto deadline = Clock::now() + timeout;
  if (!TakeEnd(timeout)) {
    return testing::AssertionFailure() << "the program is still running after "
                                       << timeout.count() << " ms\n"
                                       << Current().Dump();
  }
  if (status != nullptr) *status = exitStatus_;
  // Let the reader take in what the program wrote last.
  std::unique_lock lock(mutex_);
  // Waits until the deadline or 2 s from now, whichever is later: with a 5 s timeout and an end
  // after 4.5 s, the output still gets 2 s. Running out is no failure, as another process may be
  // holding the terminal open.
  changed_.wait_until(lock, std::max(deadline, Clock::now() + Duration{2000}), [&] {
    return terminalClosed_ && (stderrRead_ < 0 || stderrClosed_);
  });
  return testing::AssertionSuccess();
}

std::string TerminalSession::DescribeEnd() {
  if (pid_ <= 0) return "the program was not started\n";
  if (running()) return "the program is still running\n";
  return "the program has ended: " + exitStatus_.Describe() + "\n";
}

std::string TerminalSession::TerminalModes() {
  // Once the program has ended, only the launcher's reading tells what it left.
  if (ended_) return modesAtEnd_.empty() ? std::string("(modes unknown: the terminal was gone)") : modesAtEnd_;
  // stty is given the device by path, as the session keeps no descriptor of the slave side after
  // Start.
  CommandResult result;
  if (!RunCommand(CommandOptions{{"stty", "-g", "-F", slavePath_}, "", std::nullopt, false, ""},
                  &result, Duration{10000}) ||
      !result.status.exited || result.status.code != 0) {
    return "(stty failed: " + result.Describe() + ")";
  }
  // Without the line end, the text can be compared directly with other recorded modes.
  std::string modes = result.out;
  while (!modes.empty() && (modes.back() == '\n' || modes.back() == '\r')) modes.pop_back();
  return modes;
}

std::string TerminalSession::Output() {
  std::lock_guard lock(mutex_);
  return output_;
}

std::string TerminalSession::Stderr() {
  std::lock_guard lock(mutex_);
  return stderr_;
}

// ---------------------------------------------------------------- RunCommand

std::string CommandResult::Describe() const {
  std::ostringstream text;
  text << status.Describe();
  if (!out.empty()) text << "\n--- standard output:\n" << out;
  if (!err.empty()) text << "\n--- standard error:\n" << err;
  return text.str();
}

// Input and both outputs are served in one loop, so a full pipe on one side cannot block the
// other. Success means that the command ended in time, whatever its exit code; the caller must
// look at result->status.
testing::AssertionResult RunCommand(const CommandOptions& options, CommandResult* result,
                                    Duration timeout) {
  IgnoreSigpipe();
  if (options.argv.empty()) return testing::AssertionFailure() << "no command";
  *result = CommandResult{};
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return testing::AssertionFailure() << "pipe: " << strerror(errno);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copies on 0 to 2 survive the exec and the pipes' own descriptors close. Otherwise the
  // child would hold the write end of its own input and wait for an end of file that cannot come.
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!options.workingDirectory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDirectory.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (options.newSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attributes, flags);

  // Copied because CStrings needs strings it may point into as mutable text.
  std::vector<std::string> args = options.argv;
  std::vector<std::string> env;
  if (options.environment) {
    env = *options.environment;
  } else {
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  }
  std::vector<char*> argvPointers = CStrings(args);
  std::vector<char*> envPointers = CStrings(env);
  pid_t pid;
  // Returns the error number itself instead of setting errno, hence strerror(spawned) below.
  int spawned = posix_spawnp(&pid, argvPointers[0], &actions, &attributes, argvPointers.data(),
                             envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // The child's ends must be closed here too, or the outputs would not reach end of file when the
  // child ends.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  if (spawned != 0) {
    close(in[1]);
    close(out[0]);
    close(err[0]);
    return testing::AssertionFailure() << "could not start " << options.argv[0] << ": "
                                       << strerror(spawned);
  }

  const auto deadline = Clock::now() + timeout;
  // Writable means room for some bytes, not for all. A blocking write of a long input could stall
  // while the child waits for its output to be read.
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  size_t written = 0;
  // With no input the child sees end of file at once.
  if (options.input.empty()) CloseFd(in[1]);
  bool timedOut = false;
  std::vector<char> buffer(1 << 16);
  // Runs until both outputs have ended, not until the child has; a process that inherited them
  // keeps the loop going up to the deadline.
  while (out[0] >= 0 || err[0] >= 0) {
    auto left = std::chrono::duration_cast<Duration>(deadline - Clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd fds[3];
    int count = 0;
    int outAt = -1, errAt = -1, inAt = -1;
    if (out[0] >= 0) fds[outAt = count++] = pollfd{out[0], POLLIN, 0};
    if (err[0] >= 0) fds[errAt = count++] = pollfd{err[0], POLLIN, 0};
    if (in[1] >= 0) fds[inAt = count++] = pollfd{in[1], POLLOUT, 0};
    if (poll(fds, count, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    auto drain = [&](int at, int& fd, std::string& into) {
      // A hang-up arrives here as well; read then returns 0 and the descriptor is closed, which
      // takes it out of the next round.
      if (at < 0 || fds[at].revents == 0) return;
      ssize_t n = read(fd, buffer.data(), buffer.size());
      if (n > 0) {
        into.append(buffer.data(), static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        CloseFd(fd);
      }
    };
    drain(outAt, out[0], result->out);
    drain(errAt, err[0], result->err);
    if (inAt >= 0 && fds[inAt].revents != 0) {
      ssize_t n = write(in[1], options.input.data() + written, options.input.size() - written);
      // Of 100000 bytes the pipe may take 65536 first; the next round goes on from there with the
      // remaining 34464.
      if (n > 0) written += static_cast<size_t>(n);
      // A child that stops reading its input gives EPIPE. That just ends the feeding and is not a
      // failure of the command.
      if (n < 0 && errno != EAGAIN && errno != EINTR) CloseFd(in[1]);
      if (written == options.input.size()) CloseFd(in[1]);
    }
  }
  CloseFd(in[1]);
  CloseFd(out[0]);
  CloseFd(err[0]);

  int waitStatus = 0;
  rusage usage{};
  // The child may close its outputs and go on running, so waiting for its end uses what is left of
  // the same deadline.
  auto left = std::max(Duration{0}, std::chrono::duration_cast<Duration>(deadline - Clock::now()));
  if (timedOut || !ReapWithin(pid, left, &waitStatus, &usage)) {
    // Killed and then reaped, so that no zombie stays behind. The output collected so far remains
    // in result, but its status is not filled in.
    kill(pid, SIGKILL);
    ReapWithin(pid, Duration{10000}, &waitStatus, &usage);
    return testing::AssertionFailure() << options.argv[0] << " did not end within "
                                       << timeout.count() << " ms";
  }
  result->status = ToExitStatus(waitStatus, usage);
  return testing::AssertionSuccess();
}

}  // namespace e2e
