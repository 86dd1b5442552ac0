// ZEV-INFO.EXE of zevpack's own for Linux: shows the text (UTF-8) that follows
// its image in its own file a screen at a time on the terminal, a key for the
// next one, and ends with 0. Keys are read raw; the terminal is given back as it
// was, also when the program is told to end.
#include <fcntl.h>
#include <signal.h>
#include <stdint.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include "platform/files.h"
#include "platform/keys.h"
#include "platform/own_image.h"

namespace {

constexpr int kTabWidth = 8;
constexpr char kCtrlC = 3;

termios savedTerminal;
bool terminalChanged = false;
int rows = 24;
int columns = 80;
int row = 0;
int column = 0;
bool quit = false;

char output[4096];
size_t buffered = 0;

void Flush() {
  size_t done = 0;
  while (done < buffered) {
    const ssize_t n = write(1, output + done, buffered - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  buffered = 0;
}

void Put(const char* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (buffered == sizeof output) Flush();
    output[buffered++] = bytes[i];
  }
}

void Put(const char* text) {
  size_t length = 0;
  while (text[length] != 0) ++length;
  Put(text, length);
}

void RestoreTerminal() {
  if (terminalChanged) tcsetattr(0, TCSAFLUSH, &savedTerminal);
  terminalChanged = false;
}

// Ends as the signal would have ended it, once the terminal is back.
void EndOnSignal(int signal) {
  RestoreTerminal();
  static const char kReset[] = "\x1b[m\r\n";
  [[maybe_unused]] const ssize_t written = write(1, kReset, sizeof kReset - 1);
  ::signal(signal, SIG_DFL);
  raise(signal);
}

void RawKeys() {
  if (tcgetattr(0, &savedTerminal) != 0) return;
  termios raw = savedTerminal;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  struct sigaction action {};
  action.sa_handler = EndOnSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  if (tcsetattr(0, TCSAFLUSH, &raw) == 0) terminalChanged = true;
}

// A key press, however many bytes its sequence has; Esc alone, q or Ctrl-C end
// the text early, and so does the end of the input.
void WaitForKey() {
  char keys[16];
  const ssize_t n = read(0, keys, sizeof keys);
  if (n <= 0 || (n == 1 && (static_cast<uint8_t>(keys[0]) == kEsc || keys[0] == 'q' || keys[0] == kCtrlC))) quit = true;
}

void ClearScreen() {
  Put("\x1b[H\x1b[2J");
  row = 0;
  column = 0;
}

void Prompt(const char* text) {
  Put("\x1b[");
  char number[12];
  int length = 0;
  for (int value = rows; value > 0; value /= 10) number[length++] = static_cast<char>('0' + value % 10);
  while (length > 0) Put(&number[--length], 1);
  Put(";1H\x1b[7m");
  Put(text);
  Put("\x1b[m");
  Flush();
  WaitForKey();
}

void NewLine() {
  Put("\r\n");
  column = 0;
  ++row;
}

// Before each character that takes a cell: a full screen waits for a key first.
bool Room() {
  if (row < rows - 1) return true;
  Prompt("-- more: press a key (q ends) --");
  if (quit) return false;
  ClearScreen();
  return true;
}

// A code point's bytes at a cell of its own; control codes are shown as "?", so
// the text cannot drive the terminal.
void ShowCharacter(const char* bytes, size_t count, bool control) {
  if (!Room()) return;
  if (control)
    Put("?");
  else
    Put(bytes, count);
  if (++column == columns) {
    column = 0;
    ++row;
    Put("\r\n");
  }
}

// Walks the text's bytes as UTF-8; a byte that begins no character counts as one.
class TextWalker {
 public:
  void Take(uint8_t byte) {
    if (pending_ > 0 && (byte & 0xC0) == 0x80) {
      sequence_[length_++] = static_cast<char>(byte);
      if (--pending_ == 0) Finish();
      return;
    }
    if (pending_ > 0) ShowCharacter("?", 1, true);
    pending_ = 0;
    length_ = 0;
    if (byte == '\r') return;
    if (byte == '\n') {
      if (Room()) NewLine();
      return;
    }
    if (byte == '\t') {
      do ShowCharacter(" ", 1, false);
      while (!quit && column % kTabWidth != 0);
      return;
    }
    sequence_[length_++] = static_cast<char>(byte);
    if (byte < 0x80) return Finish();
    if ((byte & 0xE0) == 0xC0)
      pending_ = 1;
    else if ((byte & 0xF0) == 0xE0)
      pending_ = 2;
    else if ((byte & 0xF8) == 0xF0)
      pending_ = 3;
    else
      ShowCharacter("?", 1, true);
  }

 private:
  void Finish() {
    const auto first = static_cast<uint8_t>(sequence_[0]);
    const auto second = static_cast<uint8_t>(sequence_[1]);
    // C0, DEL and the C1 codes (U+0080 to U+009F).
    const bool control = first < 0x20 || first == 0x7F || (first == 0xC2 && second < 0xA0 && length_ == 2);
    ShowCharacter(sequence_, length_, control);
    length_ = 0;
  }

  char sequence_[4] = {};
  size_t length_ = 0;
  int pending_ = 0;
};

uint8_t chunk[4096];

void ShowOwnText() {
  Text path;
  OwnPath(path);
  char name[Text::capacity + 1];
  TerminatedText(path, name);
  const int fd = open(name, O_RDONLY | O_CLOEXEC);
  const int32_t start = OwnImageSize();
  if (fd < 0 || start < 0 || lseek(fd, start, SEEK_SET) != start) return;
  TextWalker walker;
  while (!quit) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    for (ssize_t i = 0; i < n && !quit; ++i) walker.Take(chunk[i]);
  }
  close(fd);
}

}  // namespace

int main() {
  winsize size{};
  if (ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_row > 1 && size.ws_col > 0) {
    rows = size.ws_row;
    columns = size.ws_col;
  }
  RawKeys();
  ClearScreen();
  ShowOwnText();
  if (!quit) Prompt("-- end: press a key --");
  Put("\r\x1b[K");
  Flush();
  RestoreTerminal();
  return 0;
}
