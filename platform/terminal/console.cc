// The terminal back-end: the controlling terminal in raw mode stands in for the
// text screen and the keyboard. Frames come from terminal_frame, keys from
// key_decoder; this file holds what touches the host.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "platform/emulated/console.h"
#include "platform/keys.h"
#include "platform/posix/host_signals.h"
#include "platform/terminal/key_decoder.h"
#include "platform/screen.h"
#include "platform/terminal/terminal_frame.h"

namespace {

constexpr long long kSecond = 1000000000LL;
constexpr long long kFrameNanos = kSecond / 70;
constexpr long long kRetraceNanos = kSecond / 1000;  // the first millisecond of each frame
constexpr long long kEscapeNanos = 30 * kSecond / 1000;
constexpr int kKeyPollMillis = 14;
constexpr int kReportTimeoutMillis = 250;
constexpr int kResizeWaitMillis = 300;
constexpr int kInputChunk = 256;

enum ConsoleMode { kNotStarted, kRaw, kProgramRunning, kRestored, kUnseen };

// The terminal's own cursor (its default shape, shown) and attributes, as the shell
// expects them back; what the screen shows stays. A signal may cut a frame's
// sequence short, so its handlers send the leading CAN that ends one.
constexpr char kTerminalAsFound[] = "\x18\x1b[0 q\x1b[?25h\x1b[0m";

int tty = -1;
ConsoleMode mode = kNotStarted;
struct termios savedMode;
struct termios rawMode;
bool outputGone = false;
bool inputGone = false;
TerminalFrame frame;
KeyDecoder decoder;
bool breakRequested = false;
long long clockStart = 0;
long long lastFrameAt = 0;
long long lastByteAt = 0;
long long lastInputCheckAt = 0;
int lastRetraceBit = -1;
bool changeUndrawn = false;  // a change came too soon after a frame to be drawn with it

// Shared with the signal handlers.
volatile sig_atomic_t rawActive = 0;  // the terminal is in our mode and must be put back
volatile sig_atomic_t programRunning = 0;
volatile sig_atomic_t breakSignalled = 0;
volatile sig_atomic_t continued = 0;
volatile sig_atomic_t resized = 0;

long long Now() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * kSecond + ts.tv_nsec;
}

// The same clock as of its last tick (a few milliseconds at most): cheap enough to
// read for every block a file operation moves.
long long CoarseNow() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return ts.tv_sec * kSecond + ts.tv_nsec;
}

// Signals do not cut it short: their flags are looked at by the caller afterwards.
void SleepUntil(long long when) {
  struct timespec ts;
  ts.tv_sec = when / kSecond;
  ts.tv_nsec = when % kSecond;
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

void WriteAll(const void* data, int count) {
  const char* bytes = static_cast<const char*>(data);
  while (count > 0 && !outputGone) {
    const ssize_t n = write(tty, bytes, count);
    if (n > 0) {
      bytes += n;
      count -= static_cast<int>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      outputGone = true;  // the terminal hung up: nothing more can be shown
    }
  }
}

// Decimal digits of a positive value at out[n], for the few sequences built here.
void AppendNumber(char* out, int& n, int value) {
  char digits[8];
  int d = 0;
  for (int v = value; v > 0 && d < 8; v /= 10) digits[d++] = static_cast<char>('0' + v % 10);
  while (d > 0) out[n++] = digits[--d];
}

void WriteLiteral(const char* text) {
  int count = 0;
  while (text[count] != 0) ++count;
  WriteAll(text, count);
}

// The one line the installer says when it cannot start; nothing else was written.
[[noreturn]] void RefuseToStart(const char* message) {
  // A standard error whose reader is gone loses the line, not the exit code.
  host_signals::SetDisposition(SIGPIPE, SIG_IGN, 0);
  int count = 0;
  while (message[count] != 0) ++count;
  ssize_t ignored = write(2, message, count);
  (void)ignored;
  _exit(1);
}

// A standard descriptor that whoever started us left closed would go to the next
// file opened, and the run-time error message for standard output would then be
// written into that file. Each closed one is held on /dev/null instead.
void HoldStandardDescriptors() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (syscall(SYS_fcntl, fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int null = openat(AT_FDCWD, "/dev/null", O_RDWR);
    if (null < 0) return;
    if (null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
}

bool SameText(const char* a, const char* b) {
  if (a == nullptr) return false;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

bool StartsWith(const char* text, const char* start) {
  if (text == nullptr) return false;
  while (*start != 0 && *text == *start) {
    ++text;
    ++start;
  }
  return *start == 0;
}

// The C library's getenv brings its own string search along.
const char* EnvironmentValue(const char* name) {
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const char* at = *entry;
    const char* wanted = name;
    while (*wanted != 0 && *at == *wanted) ++at, ++wanted;
    if (*wanted == 0 && *at == '=') return at + 1;
  }
  return nullptr;
}

// What the environment says of the terminal, as terminal programs read it: a
// terminal that names itself dumb, or not at all, cannot show the screen.
TerminalColours ColoursOfTerminal() {
  const char* term = EnvironmentValue("TERM");
  if (term == nullptr || term[0] == 0) RefuseToStart("zevpack installer: no terminal to run on (TERM is not set)\n");
  if (SameText(term, "dumb")) RefuseToStart("zevpack installer: no terminal to run on (TERM is dumb)\n");
  const char* colourTerm = EnvironmentValue("COLORTERM");
  if (SameText(colourTerm, "truecolor") || SameText(colourTerm, "24bit")) return kColours24Bit;
  if (SameText(term, "linux") || StartsWith(term, "linux-")) return kColours16;
  return kColours256;
}

void ReadSize(int& columns, int& rows) {
  struct winsize size;
  if (ioctl(tty, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    columns = size.ws_col;
    rows = size.ws_row;
  } else {
    // A terminal that does not know its size (a bare serial line) is taken at its word
    // of being a terminal, and of our size.
    columns = kScreenColumns;
    rows = kScreenRows;
  }
}

void OnEndSignal(int signal);

// The terminal hung up, and the SIGHUP that goes with it did not reach us (a
// session leader kept it): no key can come any more, so end as that signal would
// rather than wait for one forever.
[[noreturn]] void EndByHangup() {
  OnEndSignal(SIGHUP);
  host_signals::UnblockSignal(SIGHUP);  // delivered here at the latest
  _exit(128 + SIGHUP);
}

// Reads what the terminal has sent within timeoutMillis into the decoder.
void ReadInput(int timeoutMillis) {
  if (inputGone) {
    // A terminal that fails to read reports input at once, forever: sleep instead of spinning.
    if (timeoutMillis > 0) SleepUntil(Now() + timeoutMillis * (kSecond / 1000));
    return;
  }
  struct pollfd wait = {tty, POLLIN, 0};
  if (poll(&wait, 1, timeoutMillis) <= 0) return;
  if (wait.revents & POLLHUP) EndByHangup();
  uint8_t bytes[kInputChunk];
  const ssize_t n = read(tty, bytes, sizeof bytes);
  if (n > 0) {
    KeyDecoderFeed(decoder, bytes, static_cast<int>(n));
    lastByteAt = Now();
    if (decoder.breakSeen) breakRequested = true;
  } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
    inputGone = true;
  }
}

void EnterRawMode() {
  rawActive = 1;  // first, so that a signal arriving in between puts the terminal back
  tcsetattr(tty, TCSANOW, &rawMode);
}

void LeaveRawMode() {
  tcsetattr(tty, TCSANOW, &savedMode);
  rawActive = 0;
}

void OnBreakSignal(int) {
  if (!programRunning) breakSignalled = 1;  // a Ctrl-C for the other program is its own
}

// Async-signal-safe: one write, whatever it achieves.
void GiveTerminalBack() {
  const ssize_t ignored = write(tty, kTerminalAsFound, sizeof kTerminalAsFound - 1);
  (void)ignored;
  tcsetattr(tty, TCSANOW, &savedMode);
}

void OnEndSignal(int signal) {
  if (programRunning && signal == SIGQUIT) return;  // as a shell waiting for a program does
  if (rawActive) GiveTerminalBack();
  host_signals::SetDisposition(signal, SIG_DFL, 0);
  host_signals::RaiseSignal(signal);  // delivered when this handler returns: the program ends by that signal
}

void OnStopSignal(int) {
  const int savedErrno = errno;
  if (rawActive) {
    GiveTerminalBack();
    rawActive = 0;
  }
  host_signals::Disposition ours;
  host_signals::SetDisposition(SIGTSTP, SIG_DFL, 0, &ours);
  host_signals::UnblockSignal(SIGTSTP);
  continued = 0;
  host_signals::RaiseSignal(SIGTSTP);  // stops here; SIGCONT carries on below
  // The kernel drops a stop signal for an orphaned process group (no shell above us
  // could ever continue it); whoever sent it still means us to stop.
  if (!continued) host_signals::RaiseSignal(SIGSTOP);
  host_signals::RestoreDisposition(SIGTSTP, ours);
  continued = 1;
  errno = savedErrno;
}

void OnContinueSignal(int) { continued = 1; }
void OnResizeSignal(int) { resized = 1; }
// Nothing to do: caught, the signal leaves the write past a file-size limit to fail
// with EFBIG, a full disk to the program.
void OnFileSizeSignal(int) {}

void InstallHandler(int signal, void (*handler)(int)) { host_signals::SetDisposition(signal, handler, SA_RESTART); }

// By default it would end the program with the terminal still raw and no word of
// why. Left alone when ignored already, so that the information program inherits that.
void CatchFileSizeSignal() {
  host_signals::Disposition fileSize;
  if (host_signals::DispositionOf(SIGXFSZ, fileSize) == 0 && fileSize.handler != SIG_IGN)
    InstallHandler(SIGXFSZ, OnFileSizeSignal);
}

// Asks the terminal where its cursor is; keys that arrive meanwhile stay queued.
bool QueryCursor(int& column, int& row) {
  decoder.awaitingPositionReport = true;
  decoder.positionReportSeen = false;
  WriteLiteral("\x1b[6n");
  const long long deadline = Now() + kReportTimeoutMillis * (kSecond / 1000);
  while (!decoder.positionReportSeen && !inputGone && !outputGone) {
    const long long left = deadline - Now();
    if (left <= 0) break;
    ReadInput(static_cast<int>((left + kSecond / 1000 - 1) / (kSecond / 1000)));
  }
  // A terminal that answers late still has its answer taken (and ignored) rather
  // than read as a key, so awaitingPositionReport stays set after a timeout.
  if (!decoder.positionReportSeen) return false;
  column = decoder.reportColumn;
  row = decoder.reportRow;
  return true;
}

// Video's cursor := where the terminal's cursor stands. A terminal that does not
// answer is taken to have it at the start of its bottom row, so what we write never
// lands on lines the user had on the screen. Below row 25 the terminal is scrolled
// up until that line is row 25, so the installer goes on from the line the user saw.
void TakeCursorPosition() {
  int columns = 0;
  int rows = 0;
  ReadSize(columns, rows);
  int column = 1;
  int row = rows;
  if (QueryCursor(column, row)) {
    if (row > rows) row = rows;
    if (row < 1) row = 1;
    if (column < 1) column = 1;
  }
  if (row > kScreenRows) {
    // The whole screen scrolls, whatever region another program left.
    char move[32] = "\x1b[r\x1b[";
    int n = 5;
    AppendNumber(move, n, rows);
    move[n++] = ';';
    move[n++] = '1';
    move[n++] = 'H';
    WriteAll(move, n);
    for (int i = kScreenRows; i < row; ++i) WriteLiteral("\n");
    row = kScreenRows;
  }
  Video.cursorColumn = static_cast<uint8_t>(column > kScreenColumns ? kScreenColumns : column);
  Video.cursorRow = static_cast<uint8_t>(row);
  FrameSetSize(frame, columns, rows);
}

void Draw() {
  BuildFrame(frame, Video);
  if (frame.length > 0) WriteAll(frame.bytes, frame.length);
  lastFrameAt = Now();
  changeUndrawn = false;
}

// What the signal handlers left to do at the next safe moment.
void ServiceSignals() {
  if (breakSignalled) breakRequested = true;
  if (continued) {
    continued = 0;
    if (mode == kRaw) {
      EnterRawMode();
      FrameForget(frame);  // whatever ran meanwhile may have drawn over us
    }
  }
  if (resized) {
    resized = 0;
    int columns = 0;
    int rows = 0;
    ReadSize(columns, rows);
    FrameSetSize(frame, columns, rows);
  }
}

}  // namespace

void ConsoleStart() {
  HoldStandardDescriptors();
  const TerminalColours colours = ColoursOfTerminal();
  tty = openat(AT_FDCWD, "/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (tty < 0 || tcgetattr(tty, &savedMode) != 0) RefuseToStart("zevpack installer: no terminal to run on\n");

  int columns = 0;
  int rows = 0;
  ReadSize(columns, rows);
  if (columns < kScreenColumns || rows < kScreenRows) {
    // Ask for at least our size, keeping whatever is larger already.
    char request[32] = "\x1b[8;";
    int n = 4;
    AppendNumber(request, n, rows < kScreenRows ? kScreenRows : rows);
    request[n++] = ';';
    AppendNumber(request, n, columns < kScreenColumns ? kScreenColumns : columns);
    request[n++] = 't';
    WriteAll(request, n);
    const long long deadline = Now() + kResizeWaitMillis * (kSecond / 1000);
    while ((columns < kScreenColumns || rows < kScreenRows) && Now() < deadline) {
      SleepUntil(Now() + 10 * (kSecond / 1000));
      ReadSize(columns, rows);
    }
    if (columns < kScreenColumns || rows < kScreenRows) {
      char message[128] = "zevpack installer: the terminal is ";
      int n = 0;
      while (message[n] != 0) ++n;
      AppendNumber(message, n, columns);
      message[n++] = 'x';
      AppendNumber(message, n, rows);
      const char* advice = "; make it at least 80x25 and start again\n";
      while (*advice != 0) message[n++] = *advice++;
      message[n] = 0;
      RefuseToStart(message);
    }
  }

  rawMode = savedMode;
  rawMode.c_iflag &= ~(BRKINT     // a line break is not an interrupt
                       | ICRNL    // Enter arrives as CR, not turned into LF
                       | INLCR    // nor LF into CR
                       | IGNCR    // nor CR dropped
                       | INPCK    // no parity checking on a pseudo-terminal
                       | ISTRIP   // all eight bits: UTF-8 needs the top one
                       | IXON);   // Ctrl-S and Ctrl-Q are keys, not flow control
  rawMode.c_oflag &= ~OPOST;      // frames go out as built: they place the cursor themselves
  rawMode.c_cflag |= CS8;         // eight-bit characters
  rawMode.c_lflag &= ~(ECHO       // keys are not shown as typed
                       | ICANON   // each byte as it comes, not line by line
                       | IEXTEN   // Ctrl-V and Ctrl-O are keys too
                       | ISIG);   // Ctrl-C arrives as byte 3 (Ctrl-Break), Ctrl-Z and Ctrl-\ as keys
  rawMode.c_cc[VMIN] = 0;         // reads never wait: poll() does the waiting
  rawMode.c_cc[VTIME] = 0;

  // Handlers first, so that a signal from here on finds the terminal put back.
  InstallHandler(SIGINT, OnBreakSignal);
  InstallHandler(SIGTERM, OnEndSignal);
  InstallHandler(SIGHUP, OnEndSignal);
  InstallHandler(SIGQUIT, OnEndSignal);
  InstallHandler(SIGTSTP, OnStopSignal);
  InstallHandler(SIGCONT, OnContinueSignal);
  InstallHandler(SIGWINCH, OnResizeSignal);
  CatchFileSizeSignal();

  // TCSANOW rather than TCSAFLUSH: keys typed ahead of the installer are kept.
  EnterRawMode();
  mode = kRaw;
  KeyDecoderReset(decoder);
  FrameReset(frame, columns, rows);
  FrameSetColours(frame, colours);
  clockStart = Now();
  lastFrameAt = clockStart;
  TakeCursorPosition();
}

void InitUnseenScreen() {
  HoldStandardDescriptors();
  ResetVideo();
  CatchFileSizeSignal();
  mode = kUnseen;
}

void ConsoleAfterChange() {
  if (mode != kRaw) return;
  ServiceSignals();
  if (Now() - lastFrameAt >= kFrameNanos) {
    Draw();
  } else {
    changeUndrawn = true;
  }
}

void ConsoleLetFrameOut() {
  // A terminal resized, or given back after a stop, waits for its redraw as a change does.
  if (!(changeUndrawn || resized || continued) || mode != kRaw) return;
  if (CoarseNow() - lastFrameAt < kFrameNanos) return;
  ServiceSignals();
  Draw();
}

void ConsoleFlush() {
  if (mode != kRaw && mode != kRestored) return;  // never over another program's output
  ServiceSignals();
  Draw();
}

bool ConsoleKeyReady() {
  if (mode == kUnseen) return true;
  ConsoleFlush();
  if (KeyDecoderKeyReady(decoder)) return true;
  int timeout = kKeyPollMillis;
  if (KeyDecoderMidSequence(decoder)) {
    const long long left = lastByteAt + kEscapeNanos - Now();
    const int leftMillis = left <= 0 ? 0 : static_cast<int>((left + kSecond / 1000 - 1) / (kSecond / 1000));
    if (leftMillis < timeout) timeout = leftMillis;
  }
  ReadInput(timeout);
  lastInputCheckAt = Now();
  if (KeyDecoderMidSequence(decoder) && lastInputCheckAt - lastByteAt >= kEscapeNanos) KeyDecoderTimeout(decoder);
  return KeyDecoderKeyReady(decoder);
}

uint8_t ConsoleTakeKey() { return mode == kUnseen ? kEnter : KeyDecoderTakeKey(decoder); }

uint8_t ConsoleRetraceStatus() {
  if (mode == kUnseen) {
    lastRetraceBit = lastRetraceBit == 1 ? 0 : 1;  // no frame to wait for
    return lastRetraceBit ? kRetraceBit : 0;
  }
  const long long now = Now();
  const long long phase = (now - clockStart) % kFrameNanos;
  int bit = phase < kRetraceNanos ? 1 : 0;
  if (bit == lastRetraceBit) {
    // Polled again with nothing changed: show what was drawn, then sleep to the
    // next edge of the frame clock instead of spinning. Past that edge the bit has
    // changed, however late the wake-up comes: a late wake must not miss a retrace.
    const long long frameStart = now - phase;
    ConsoleFlush();
    SleepUntil(bit ? frameStart + kRetraceNanos : frameStart + kFrameNanos);
    bit = 1 - bit;
  }
  lastRetraceBit = bit;
  return bit ? kRetraceBit : 0;
}

bool ConsoleBreakRequested() {
  if (breakSignalled) breakRequested = true;
  // Ctrl-C is a byte among the keys: look for it once a frame while the program
  // works, as the BIOS would notice it at once. Keys read on the way stay queued.
  // Asked before every character, so it goes by the frames drawn, not the clock.
  if (!breakRequested && mode == kRaw && lastInputCheckAt < lastFrameAt) {
    lastInputCheckAt = lastFrameAt;
    ReadInput(0);
  }
  return breakRequested;
}

void ConsoleBeforeProgram() {
  if (mode != kRaw) return;
  ConsoleFlush();
  programRunning = 1;
  LeaveRawMode();
  mode = kProgramRunning;
}

void ConsoleAfterProgram() {
  if (mode != kProgramRunning) return;
  EnterRawMode();
  mode = kRaw;
  programRunning = 0;
  // What the program printed stays: nothing of ours is drawn over it until written anew.
  for (int i = 0; i < kScreenCells; ++i) Video.touched[i] = false;
  Video.pendingScrolls = 0;
  TakeCursorPosition();
}

void ConsoleRestore() {
  if (mode == kNotStarted || mode == kRestored) return;
  if (mode == kUnseen) return;
  if (mode == kRaw) {
    Draw();  // the screen is left as the program left it, last changes included
    WriteLiteral(kTerminalAsFound + 1);
  }
  if (rawActive) {
    tcflush(tty, TCIFLUSH);  // keys the installer did not read are not for the shell
    LeaveRawMode();
  }
  mode = kRestored;
}

void ConsoleWriteBreakMark() {
  if (mode == kNotStarted) return;
  WriteLiteral("^C\r\n");
}
