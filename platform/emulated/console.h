// What a console back-end provides to the emulated text screen. Two
// implementations: the terminal (platform/terminal/) and the headless machine for
// tests (platform/headless/); a program links exactly one.
#pragma once

#include <stdint.h>

// Takes over the console; sets Video's cursor (and anything else it learns).
void ConsoleStart();

// A cell, the cursor or the palette changed: draw if a frame is due.
void ConsoleAfterChange();

// Draws every pending change now: before a wait, a program run or the end.
void ConsoleFlush();

// A file operation moves a block: a change still undrawn goes out once its frame is
// due, so that a long copy never freezes the screen. Costs a flag test while
// nothing waits to be drawn.
void ConsoleLetFrameOut();

// True when a decoded key code is queued. When none is, it waits up to about one
// frame for input, so that a wait loop built on it sleeps instead of spinning.
bool ConsoleKeyReady();

// Removes and returns the next key code; an extended key queues 0 then its code.
uint8_t ConsoleTakeKey();

// Port 3DAh: bit 3 while the vertical retrace of the 70 Hz frame clock runs. A
// caller that keeps polling is put to sleep until the bit changes.
uint8_t ConsoleRetraceStatus();

// True once Ctrl-Break was pressed or SIGINT arrived.
bool ConsoleBreakRequested();

// The terminal in its normal mode for another program, and back afterwards.
void ConsoleBeforeProgram();
void ConsoleAfterProgram();

// The terminal's own input mode back; safe to call more than once.
void ConsoleRestore();

// Writes the Ctrl-Break mark ("^C" and a line end) where the user sees it.
void ConsoleWriteBreakMark();
