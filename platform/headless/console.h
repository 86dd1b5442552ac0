// The headless machine: the console back-end that unit tests link. Keys come from
// a script, the frame clock advances while the program polls, and the emulated
// screen (Video) is read directly.
#pragma once

#include <stdint.h>

// Power-on video state, an empty key script, the clock and counters at zero.
void HeadlessReset();

// Appends key codes to the script; an extended key is 0 followed by its code.
void HeadlessQueueKeys(const uint8_t* codes, int count);
void HeadlessQueueText(const char* text);
int HeadlessPendingKeys();

// Rising edges of the retrace bit that the program has seen: one per WaitRetrace.
int HeadlessRetraces();

// Called at every rising edge of the retrace bit, before the program sees it.
extern void (*HeadlessRetraceHook)();

// Called when the program waits for a key and the script is empty; by default it
// reports the stall and aborts, since nothing else will ever press a key.
extern void (*HeadlessStarvedHook)();

// Called after every change of a cell or the cursor, so a test can watch a display
// that the program draws and redraws within one call.
extern void (*HeadlessChangeHook)();

// Ctrl-Break as the next screen write or key read will see it.
void HeadlessRequestBreak();

// Calls of ConsoleBeforeProgram and ConsoleAfterProgram, so a test sees RunProgram
// hand the console over and take it back.
int HeadlessProgramRuns();

// Text of a screen row from a column on, for assertions.
void HeadlessRowText(int row, int firstColumn, int lastColumn, char* out);
