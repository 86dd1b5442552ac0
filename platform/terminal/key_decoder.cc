#include "platform/terminal/key_decoder.h"

#include "platform/cp437.h"
#include "platform/keys.h"

namespace {

constexpr int kParameterLimit = 9999;

// Alt+letter: the scan code of the letter's key, A to Z.
const uint8_t kAltScanCodes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                   49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};

void Emit(KeyDecoder& d, uint8_t code) {
  if (d.queueCount == kKeyQueueCapacity) return;  // a full buffer loses the key, as the BIOS does
  d.queue[(d.queueHead + d.queueCount) % kKeyQueueCapacity] = code;
  ++d.queueCount;
}

void EmitExtended(KeyDecoder& d, uint8_t scanCode) {
  // Both codes or neither: a lone 0 would swallow the next key's code.
  if (d.queueCount + 2 > kKeyQueueCapacity) return;
  Emit(d, kExtendedKey);
  Emit(d, scanCode);
}

bool IsLetter(uint8_t b) { return (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z'); }

void BeginControl(KeyDecoder& d, uint8_t introducer) {
  d.state = kDecoderControl;
  d.introducer = introducer;
  d.privateMarker = false;
  d.intermediates = false;
  d.sawParameterByte = false;
  d.parameterIndex = 0;
  d.parameters[0] = -1;
  d.parameters[1] = -1;
}

// A lead byte opens a character; false when b cannot start one.
bool BeginUtf8(KeyDecoder& d, uint8_t b, bool discard) {
  if (b >= 0xC2 && b <= 0xDF) {
    d.codePoint = b & 0x1F;
    d.continuationsLeft = 1;
    d.smallestValid = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    d.codePoint = b & 0x0F;
    d.continuationsLeft = 2;
    d.smallestValid = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    d.codePoint = b & 0x07;
    d.continuationsLeft = 3;
    d.smallestValid = 0x10000;
  } else {
    return false;
  }
  d.discardCharacter = discard;
  d.state = kDecoderUtf8;
  return true;
}

void FinishUtf8(KeyDecoder& d) {
  d.state = kDecoderGround;
  const uint32_t cp = d.codePoint;
  if (d.discardCharacter || cp < d.smallestValid || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
  uint8_t code = 0;
  if (!UnicodeToCp437(cp, code)) return;
  // A glyph that the code page keeps among its control codes (a note, an arrow) is
  // typed as a picture, never meant as Enter, Esc or Backspace: no key at all.
  if (code < 0x20 || code == 0x7F) return;
  Emit(d, code);
}

void Ground(KeyDecoder& d, uint8_t b) {
  switch (b) {
    case kEnter:
    case 10:
      Emit(d, kEnter);
      return;
    case kBackspace:
    case 127:
      Emit(d, kBackspace);
      return;
    case kEsc:
      d.state = kDecoderEscape;
      return;
    case 0:
      EmitExtended(d, kCtrlAt);
      return;
    default:
      break;
  }
  if (b < 0x80) {
    Emit(d, b);  // printable ASCII, Tab and the other Ctrl keys as the BIOS gives them
    return;
  }
  BeginUtf8(d, b, false);  // a stray continuation or invalid byte is dropped
}

// xterm's modifier parameter: absent, 1 (none) or 2 (Shift) still mean the plain key.
bool PlainModifier(int value) { return value == -1 || value == 1 || value == 2; }

uint8_t TildeKey(int number) {
  switch (number) {
    case 1:
    case 7:
      return kHome;
    case 2:
      return kInsert;
    case 3:
      return kDelete;
    case 4:
    case 8:
      return kEnd;
    case 5:
      return kPageUp;
    case 6:
      return kPageDown;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return static_cast<uint8_t>(kF1 + number - 11);  // 15 is F5 everywhere; 11-14 are rxvt's F1-F4
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return static_cast<uint8_t>(kF1 + 5 + number - 17);  // F6-F10 (16 is skipped)
    default:
      return 0;
  }
}

uint8_t LetterKey(uint8_t final) {
  switch (final) {
    case 'A':
      return kUp;
    case 'B':
      return kDown;
    case 'C':
      return kRight;
    case 'D':
      return kLeft;
    case 'H':
      return kHome;
    case 'F':
      return kEnd;
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
      return static_cast<uint8_t>(kF1 + final - 'P');
    default:
      return 0;
  }
}

// Application keypad (ESC O with a final byte): the keys' own characters.
uint8_t KeypadCharacter(uint8_t final) {
  if (final == 'M') return kEnter;
  if (final == 'X') return '=';
  if (final >= 'j' && final <= 'y') return static_cast<uint8_t>("*+,-./0123456789"[final - 'j']);
  return 0;
}

void FinishControl(KeyDecoder& d, uint8_t final) {
  d.state = kDecoderGround;
  if (d.privateMarker || d.intermediates) return;
  const int count = d.sawParameterByte ? d.parameterIndex + 1 : 0;
  const int first = d.parameters[0];
  const int second = d.parameters[1];

  if (d.introducer == '[' && final == 'R' && count == 2 && d.awaitingPositionReport) {
    d.awaitingPositionReport = false;
    d.positionReportSeen = true;
    d.reportRow = first;
    d.reportColumn = second;
    return;
  }
  if (count > 2) return;

  if (d.introducer == 'O') {
    // Old xterms put the modifier first: ESC O 2 P is Shift-F1.
    if (count > 1 || !PlainModifier(first)) return;
    const uint8_t key = LetterKey(final);
    if (key != 0) {
      EmitExtended(d, key);
      return;
    }
    const uint8_t character = count == 0 ? KeypadCharacter(final) : 0;
    if (character != 0) Emit(d, character);
    return;
  }

  if (!PlainModifier(second)) return;
  if (final == '~') {
    const uint8_t key = TildeKey(first);
    if (key != 0) EmitExtended(d, key);
    return;
  }
  if (first != -1 && first != 1) return;
  const uint8_t key = LetterKey(final);
  if (key != 0) EmitExtended(d, key);
}

void Escape(KeyDecoder& d, uint8_t b) {
  if (b == '[' || b == 'O') {
    BeginControl(d, b);
  } else if (IsLetter(b)) {
    d.state = kDecoderGround;
    EmitExtended(d, kAltScanCodes[(b | 0x20) - 'a']);
  } else if (b == kEsc) {
    Emit(d, kEsc);  // Esc pressed twice: the first is a key, the second may start a sequence
  } else if (b >= 0x20 && b <= 0x2F) {
    d.state = kDecoderEscapeSkip;
  } else if (b >= 0x80) {
    if (!BeginUtf8(d, b, true)) d.state = kDecoderGround;
  } else {
    d.state = kDecoderGround;  // Alt with a digit, a sign or a control key: no BIOS meaning here
  }
}

void Control(KeyDecoder& d, uint8_t b) {
  if (b >= 0x40 && b <= 0x7E) {
    if (b == '[' && d.introducer == '[' && !d.sawParameterByte && !d.intermediates) {
      d.state = kDecoderFunctionKey;
      return;
    }
    FinishControl(d, b);
  } else if (b >= 0x30 && b <= 0x3F) {
    if (d.intermediates) d.privateMarker = true;  // parameters after intermediates: malformed
    d.sawParameterByte = true;
    if (b == ';') {
      ++d.parameterIndex;
    } else if (b <= '9') {
      if (d.parameterIndex < 2) {
        int& value = d.parameters[d.parameterIndex];
        value = (value < 0 ? 0 : value) * 10 + (b - '0');
        if (value > kParameterLimit) value = kParameterLimit;
      }
    } else {
      d.privateMarker = true;
    }
  } else if (b >= 0x20 && b <= 0x2F) {
    d.intermediates = true;
  } else {
    // Not part of any sequence: the sequence ends unfinished and the byte counts on its own.
    d.state = kDecoderGround;
    Ground(d, b);
  }
}

void FeedByte(KeyDecoder& d, uint8_t b) {
  if (b == 3) {
    d.breakSeen = true;  // Ctrl-C, wherever it comes
    return;
  }
  switch (d.state) {
    case kDecoderGround:
      Ground(d, b);
      break;
    case kDecoderEscape:
      Escape(d, b);
      break;
    case kDecoderEscapeSkip:
      if (b >= 0x30 && b <= 0x7E) {
        d.state = kDecoderGround;
      } else if (b < 0x20 || b > 0x2F) {
        d.state = kDecoderGround;
        Ground(d, b);
      }
      break;
    case kDecoderControl:
      Control(d, b);
      break;
    case kDecoderFunctionKey:
      if (b >= 0x40 && b <= 0x7E) {
        d.state = kDecoderGround;
        if (b >= 'A' && b <= 'E') EmitExtended(d, static_cast<uint8_t>(kF1 + b - 'A'));
      } else {
        d.state = kDecoderGround;
        Ground(d, b);
      }
      break;
    case kDecoderUtf8:
      if ((b & 0xC0) == 0x80) {
        d.codePoint = (d.codePoint << 6) | (b & 0x3F);
        if (--d.continuationsLeft == 0) FinishUtf8(d);
      } else {
        d.state = kDecoderGround;  // the unfinished character is dropped
        Ground(d, b);
      }
      break;
  }
}

}  // namespace

void KeyDecoderReset(KeyDecoder& decoder) {
  decoder = KeyDecoder{};
  decoder.state = kDecoderGround;
}

void KeyDecoderFeed(KeyDecoder& decoder, const uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i) FeedByte(decoder, bytes[i]);
}

void KeyDecoderTimeout(KeyDecoder& decoder) {
  if (decoder.state == kDecoderEscape) {
    Emit(decoder, kEsc);
  } else if (decoder.state == kDecoderControl && decoder.introducer == 'O' && !decoder.sawParameterByte &&
             !decoder.intermediates) {
    EmitExtended(decoder, kAltO);  // ESC O and nothing after it was Alt+O, not a cut sequence
  }
  decoder.state = kDecoderGround;
}

bool KeyDecoderMidSequence(const KeyDecoder& decoder) { return decoder.state != kDecoderGround; }

bool KeyDecoderKeyReady(const KeyDecoder& decoder) { return decoder.queueCount > 0; }

uint8_t KeyDecoderTakeKey(KeyDecoder& decoder) {
  if (decoder.queueCount == 0) return 0;
  const uint8_t code = decoder.queue[decoder.queueHead];
  decoder.queueHead = (decoder.queueHead + 1) % kKeyQueueCapacity;
  --decoder.queueCount;
  return code;
}
