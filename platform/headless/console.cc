/*
 * Stands in for keyboard, display and timer with an array and a few counters. Queued codes enter
 * the script at scriptTail and leave at scriptHead, while empty key polls and retrace reads move
 * ticks on, so time passes only when the program asks. The hooks let a test act at a retrace edge,
 * a stall or a screen change.
 */
#include "platform/headless/console.h"

#include <stdlib.h>
#include <unistd.h>

#include "platform/emulated/console.h"
#include "platform/screen.h"

namespace {

constexpr int kTicksPerFrame = 100;
constexpr int kRetraceTicks = 5;
constexpr int kScriptCapacity = 8192;
constexpr int kStarvationPolls = 10000;

uint8_t script[kScriptCapacity];
int scriptHead = 0;
int scriptTail = 0;
long long ticks = kRetraceTicks;
bool lastReadInRetrace = false;
int retraces = 0;
int starvedPolls = 0;
bool breakRequested = false;
int programRuns = 0;

void ReportStarved() {
  static const char message[] = "headless: the program waits for a key and the script is empty\n";
  ssize_t ignored = write(2, message, sizeof message - 1);
  (void)ignored;
  abort();
}

}  // namespace

void (*HeadlessRetraceHook)() = nullptr;
void (*HeadlessStarvedHook)() = ReportStarved;
void (*HeadlessChangeHook)() = nullptr;

// The three hooks keep their values here, so a test that sets one must put it back itself.
void HeadlessReset() {
  ResetVideo();
  scriptHead = scriptTail = 0;
  ticks = kRetraceTicks;  // just after a retrace, so the first wait sees one edge
  lastReadInRetrace = false;
  retraces = 0;
  starvedPolls = 0;
  breakRequested = false;
  programRuns = 0;
}

void HeadlessQueueKeys(const uint8_t* codes, int count) {
  // Indices never wrap and taking a key frees no room: 8192 codes fit between resets, and further
  // ones are dropped.
  for (int i = 0; i < count && scriptTail < kScriptCapacity; ++i) script[scriptTail++] = codes[i];
}

void HeadlessQueueText(const char* text) {
  for (int i = 0; text[i] != 0 && scriptTail < kScriptCapacity; ++i)
    script[scriptTail++] = static_cast<uint8_t>(text[i]);
}

int HeadlessPendingKeys() { return scriptTail - scriptHead; }
int HeadlessRetraces() { return retraces; }
void HeadlessRequestBreak() { breakRequested = true; }
int HeadlessProgramRuns() { return programRuns; }

void HeadlessRowText(int row, int firstColumn, int lastColumn, char* out) {
  int n = 0;
  // Rows and columns count from 1, and out needs lastColumn - firstColumn + 2 bytes with the
  // closing 0.
  for (int column = firstColumn; column <= lastColumn; ++column)
    out[n++] = static_cast<char>(Video.cells[(row - 1) * kScreenColumns + column - 1].character);
  out[n] = 0;
}

void ConsoleStart() {}
void ConsoleAfterChange() {
  if (HeadlessChangeHook != nullptr) HeadlessChangeHook();
}
void ConsoleFlush() {}
void ConsoleLetFrameOut() {}

bool ConsoleKeyReady() {
  if (scriptHead < scriptTail) {
    starvedPolls = 0;
    return true;
  }
  // Adding a whole period leaves ticks % 100 unchanged, so empty polls alone never bring a retrace
  // edge.
  ticks += kTicksPerFrame;  // an empty poll waits about a frame
  if (++starvedPolls >= kStarvationPolls) {
    // Cleared before the call, so a hook that returns is called again only after another 10000
    // empty polls.
    starvedPolls = 0;
    HeadlessStarvedHook();
  }
  return false;
}

// An empty script also gives 0, the same value that begins an extended key; ConsoleKeyReady tells
// them apart.
uint8_t ConsoleTakeKey() { return scriptHead < scriptTail ? script[scriptHead++] : 0; }

uint8_t ConsoleRetraceStatus() {
  ++ticks;
  // After a reset the first read makes ticks 6, outside the retrace; the 95th makes it 100, which
  // is the first edge.
  const bool inRetrace = ticks % kTicksPerFrame < kRetraceTicks;
  if (inRetrace && !lastReadInRetrace) {
    if (HeadlessRetraceHook != nullptr) HeadlessRetraceHook();
    ++retraces;
  }
  lastReadInRetrace = inRetrace;
  return inRetrace ? kRetraceBit : 0;
}

bool ConsoleBreakRequested() { return breakRequested; }
void ConsoleBeforeProgram() { ++programRuns; }
void ConsoleAfterProgram() {}
void ConsoleRestore() {}

void ConsoleWriteBreakMark() {
  ssize_t ignored = write(1, "^C\r\n", 4);
  (void)ignored;
}
