// Turns the bytes a terminal sends into the key codes of the BIOS keyboard. It
// never looks at a clock: whoever feeds it calls KeyDecoderTimeout when no further
// byte came in time, which is what tells a lone Esc from the start of a sequence.
#pragma once

#include <stdint.h>

constexpr int kKeyQueueCapacity = 64;

enum KeyDecoderState : uint8_t {
  kDecoderGround,
  kDecoderEscape,        // ESC seen
  kDecoderEscapeSkip,    // ESC and intermediates: a sequence of no meaning to us
  kDecoderControl,       // ESC [ or ESC O with parameters so far
  kDecoderFunctionKey,   // ESC [ [: the Linux console's F1-F5
  kDecoderUtf8,          // inside a multi-byte character
};

struct KeyDecoder {
  KeyDecoderState state;
  // ESC [ or ESC O sequences.
  uint8_t introducer;     // '[' or 'O'
  bool privateMarker;     // a parameter byte other than digits and ';'
  bool intermediates;     // bytes 20h-2Fh before the final byte
  bool sawParameterByte;
  int parameterIndex;     // the parameter that digits go to
  int parameters[2];      // the first two, -1 when absent, clamped
  // Multi-byte UTF-8.
  uint32_t codePoint;
  int continuationsLeft;
  uint32_t smallestValid;  // rejects overlong forms
  bool discardCharacter;   // Alt with a non-ASCII character: swallowed
  // Decoded key codes; an extended key is 0 then its code.
  uint8_t queue[kKeyQueueCapacity];
  int queueHead;
  int queueCount;
  // Ctrl-C: not a key but Ctrl-Break.
  bool breakSeen;
  // A cursor position report (ESC [ row ; column R) is taken only while awaited.
  bool awaitingPositionReport;
  bool positionReportSeen;
  int reportRow;
  int reportColumn;
};

void KeyDecoderReset(KeyDecoder& decoder);
void KeyDecoderFeed(KeyDecoder& decoder, const uint8_t* bytes, int count);

// Nothing more arrived in time: a pending lone ESC becomes Esc, an unfinished
// sequence or character is dropped.
void KeyDecoderTimeout(KeyDecoder& decoder);

// True while the decoder holds part of a sequence or character, so the timeout matters.
bool KeyDecoderMidSequence(const KeyDecoder& decoder);

bool KeyDecoderKeyReady(const KeyDecoder& decoder);
uint8_t KeyDecoderTakeKey(KeyDecoder& decoder);
