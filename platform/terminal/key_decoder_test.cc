/*
 * Feeds raw terminal bytes to the key decoder and compares the key codes it queues, and its break
 * flag, with expected values. A table of cases goes through Decode, which plays a list of reads
 * and timeouts into a freshly reset decoder, once with whole chunks and once byte by byte. The
 * other tests cover a sweep over the code page's glyphs, a cursor position report arriving among
 * keys, and a queue with one free slot, the last two driving a decoder directly because they set
 * or read its fields.
 */
#include "platform/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cp437.h"

namespace {

// One step of input: bytes as they arrive in one read, or the timeout that the
// back-end signals when nothing more came.
struct Step {
  // A std::string carries its own length, so a step can hold a zero byte, as the Ctrl-@ case does.
  std::string bytes;
  bool timeout = false;
};

Step Bytes(std::string bytes) { return Step{std::move(bytes), false}; }
Step Timeout() { return Step{"", true}; }

struct Case {
  const char* what;
  std::vector<Step> steps;
  // Queue codes in order, so an extended key takes two entries: Up is 0, 72.
  std::vector<int> keys;
  // Ctrl-C sets the flag without disturbing the decoder's state, so ESC [ 03h A expects both the
  // flag and Up.
  bool breakSeen = false;
};

// Spells out the input for failure messages: ESC [ followed by a timeout comes out as "ESC["
// <timeout>.
std::string Printable(const std::vector<Step>& steps) {
  std::string out;
  for (const Step& step : steps) {
    if (step.timeout) {
      out += "<timeout>";
      continue;
    }
    out += '"';
    // Unsigned matters: where char is signed, C3h would be widened to a negative int and print as
    // FFFFFFC3.
    for (unsigned char c : step.bytes) {
      if (c == 0x1B) {
        out += "ESC";
      } else if (c >= 0x20 && c < 0x7F) {
        out += static_cast<char>(c);
      } else {
        char hex[8];
        snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
      }
    }
    out += "\" ";
  }
  return out;
}

// Keys are taken out only after the last step, so a case must yield no more than kKeyQueueCapacity
// codes or the surplus is lost.
std::vector<int> Decode(const std::vector<Step>& steps, bool byteByByte, bool& breakSeen) {
  KeyDecoder decoder;
  // KeyDecoder has no default member values, so its state and queue counters are indeterminate
  // until this call.
  KeyDecoderReset(decoder);
  for (const Step& step : steps) {
    if (step.timeout) {
      KeyDecoderTimeout(decoder);
      continue;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(step.bytes.data());
    if (byteByByte) {
      for (size_t i = 0; i < step.bytes.size(); ++i) KeyDecoderFeed(decoder, data + i, 1);
    } else {
      KeyDecoderFeed(decoder, data, static_cast<int>(step.bytes.size()));
    }
  }
  // The loop must ask KeyReady first: TakeKey returns 0 for an empty queue, but also for the first
  // half of an extended key.
  std::vector<int> keys;
  while (KeyDecoderKeyReady(decoder)) keys.push_back(KeyDecoderTakeKey(decoder));
  breakSeen = decoder.breakSeen;
  return keys;
}

TEST(KeyDecoder, TurnsTerminalInputIntoBiosKeys) {
  // Many rows end in an ordinary key such as k, which shows that a swallowed sequence ended where
  // it should and did not eat the next byte. Some literals are split because a hex escape takes
  // every hex digit after it: "\x1B" "A" is two bytes, while "\x1BA" would be one oversized
  // escape.
  const Case cases[] = {
      {"plain text", {Bytes("aZ9 ~")}, {'a', 'Z', '9', ' ', '~'}},
      {"CR is Enter", {Bytes("\r")}, {13}},
      {"LF is Enter", {Bytes("\n")}, {13}},
      {"DEL is Backspace", {Bytes("\x7F")}, {8}},
      {"BS is Backspace", {Bytes("\b")}, {8}},
      {"Tab and Ctrl letters", {Bytes("\t\x01\x1A")}, {9, 1, 26}},
      {"Ctrl-@", {Bytes(std::string(1, '\0'))}, {0, 3}},
      {"lone Esc after the timeout", {Bytes("\x1B"), Timeout()}, {27}},
      {"Esc waits for the timeout", {Bytes("\x1B")}, {}},
      {"Esc twice", {Bytes("\x1B\x1B"), Timeout()}, {27, 27}},
      {"Home CSI H", {Bytes("\x1B[H")}, {0, 71}},
      {"Home SS3 H", {Bytes("\x1BOH")}, {0, 71}},
      {"Home CSI 1~", {Bytes("\x1B[1~")}, {0, 71}},
      {"Home CSI 7~", {Bytes("\x1B[7~")}, {0, 71}},
      {"End CSI F", {Bytes("\x1B[F")}, {0, 79}},
      {"End SS3 F", {Bytes("\x1BOF")}, {0, 79}},
      {"End CSI 4~", {Bytes("\x1B[4~")}, {0, 79}},
      {"End CSI 8~", {Bytes("\x1B[8~")}, {0, 79}},
      {"Left", {Bytes("\x1B[D\x1BOD")}, {0, 75, 0, 75}},
      {"Right", {Bytes("\x1B[C\x1BOC")}, {0, 77, 0, 77}},
      {"Up", {Bytes("\x1B[A\x1BOA")}, {0, 72, 0, 72}},
      {"Down", {Bytes("\x1B[B\x1BOB")}, {0, 80, 0, 80}},
      {"Insert", {Bytes("\x1B[2~")}, {0, 82}},
      {"Delete", {Bytes("\x1B[3~")}, {0, 83}},
      {"PgUp", {Bytes("\x1B[5~")}, {0, 73}},
      {"PgDn", {Bytes("\x1B[6~")}, {0, 81}},
      {"F1-F4 SS3", {Bytes("\x1BOP\x1BOQ\x1BOR\x1BOS")}, {0, 59, 0, 60, 0, 61, 0, 62}},
      {"F5-F10 CSI",
       {Bytes("\x1B[15~\x1B[17~\x1B[18~\x1B[19~\x1B[20~\x1B[21~")},
       {0, 63, 0, 64, 0, 65, 0, 66, 0, 67, 0, 68}},
      {"F1-F4 CSI 11~-14~", {Bytes("\x1B[11~\x1B[14~")}, {0, 59, 0, 62}},
      {"F1-F5 Linux console", {Bytes("\x1B[[A\x1B[[E")}, {0, 59, 0, 63}},
      {"Shift-Up still Up", {Bytes("\x1B[1;2A")}, {0, 72}},
      {"Ctrl-Up swallowed", {Bytes("\x1B[1;5Ax")}, {'x'}},
      {"Ctrl-Delete swallowed", {Bytes("\x1B[3;5~x")}, {'x'}},
      {"Alt+letter", {Bytes("\x1Bx\x1B" "A\x1Bq")}, {0, 45, 0, 30, 0, 16}},
      {"Alt+O after the timeout", {Bytes("\x1BO"), Timeout()}, {0, 24}},
      {"UTF-8 that the code page has", {Bytes("\xC3\xA9\xE2\x96\x91")}, {0x82, 176}},
      {"UTF-8 split across reads", {Bytes("\xE2"), Bytes("\x96"), Bytes("\x91" "a")}, {176, 'a'}},
      {"glyphs at control codes are no keys",
       {Bytes("\xE2\x99\xAA\xE2\x86\x90\xE2\x86\x92\xE2\x98\xBA\xE2\x8C\x82" "i")},  // note, arrows, face, house
       {'i'}},
      {"UTF-8 the code page lacks", {Bytes("\xE2\x82\xAC" "b\xF0\x9F\x98\x80" "c")}, {'b', 'c'}},
      {"overlong UTF-8 dropped", {Bytes("\xC0\xAF\xE0\x80\xAF" "d")}, {'d'}},
      {"stray continuation dropped", {Bytes("\x80" "e")}, {'e'}},
      {"cut UTF-8 then a key", {Bytes("\xE2\x96" "f")}, {'f'}},
      {"cut UTF-8 at the timeout", {Bytes("\xE2\x96"), Timeout(), Bytes("g")}, {'g'}},
      {"Alt with a non-ASCII character swallowed", {Bytes("\x1B\xC3\xA9h")}, {'h'}},
      {"cut CSI at the timeout", {Bytes("\x1B["), Timeout(), Bytes("A")}, {'A'}},
      {"cut CSI with parameters at the timeout", {Bytes("\x1B[1;"), Timeout(), Bytes("5")}, {'5'}},
      {"unknown CSI then a key", {Bytes("\x1B[99~k")}, {'k'}},
      {"unknown CSI final then a key", {Bytes("\x1B[1;2Zk")}, {'k'}},
      {"private CSI then a key", {Bytes("\x1B[?1;2c" "k")}, {'k'}},
      {"CSI with intermediates then a key", {Bytes("\x1B[2 qk")}, {'k'}},
      {"focus report swallowed", {Bytes("\x1B[I\x1B[Ok")}, {'k'}},
      {"unknown SS3 then a key", {Bytes("\x1BOzk")}, {'k'}},
      {"escape with intermediates then a key", {Bytes("\x1B(Bk")}, {'k'}},
      {"Alt+digit swallowed", {Bytes("\x1B" "1k")}, {'k'}},
      {"cursor report not awaited swallowed", {Bytes("\x1B[12;40Rk")}, {'k'}},
      {"sequence cut by a new one", {Bytes("\x1B[1\x1B[A")}, {0, 72}},
      {"sequence cut by Enter", {Bytes("\x1B[1\r")}, {13}},
      {"keypad Enter in application mode", {Bytes("\x1BOM")}, {13}},
      {"keypad digits in application mode", {Bytes("\x1BOp\x1BOy\x1BOk")}, {'0', '9', '+'}},
      {"Ctrl-C is a break, not a key", {Bytes("a\x03" "b")}, {'a', 'b'}, true},
      {"Ctrl-C inside a sequence", {Bytes("\x1B[\x03" "A")}, {0, 72}, true},
  };
  for (const Case& c : cases) {
    // How the reads are cut must not change the result, since whatever is pending between bytes
    // lives in the decoder.
    for (bool byteByByte : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + ": " + Printable(c.steps) + (byteByByte ? "(byte by byte)" : ""));
      bool breakSeen = false;
      EXPECT_EQ(Decode(c.steps, byteByByte, breakSeen), c.keys);
      EXPECT_EQ(breakSeen, c.breakSeen);
    }
  }
}

// The k after each glyph proves the decoder is back in its ground state. Code 130 arrives as C3 A9
// and must give 130, k; code 13 arrives as its picture, not as a carriage return, and must give k
// alone.
TEST(KeyDecoder, AGlyphTypedIsItsCodeUnlessTheCodeIsAControlCode) {
  for (int code = 1; code < 256; ++code) {
    uint8_t utf8[4];
    const int length = EncodeUtf8(Cp437ToUnicode(static_cast<uint8_t>(code)), utf8);
    // EncodeUtf8's result is used by length, as the array has no terminating zero.
    const std::string bytes(reinterpret_cast<const char*>(utf8), length);
    SCOPED_TRACE("code " + std::to_string(code) + ": " + Printable({Bytes(bytes)}));
    const bool control = code < 32 || code == 127;
    const std::vector<int> expected = control ? std::vector<int>{'k'} : std::vector<int>{code, 'k'};
    bool breakSeen = false;
    EXPECT_EQ(Decode({Bytes(bytes + "k")}, false, breakSeen), expected);
  }
}

TEST(KeyDecoder, TakesTheAwaitedCursorReportAndKeepsKeysAroundIt) {
  KeyDecoder decoder;
  KeyDecoderReset(decoder);
  // Set after the reset, which would clear it.
  decoder.awaitingPositionReport = true;
  // The first report clears the awaiting flag, so the second goes the way of ordinary keys, where
  // its 4 counts as a modifier that is not plain and yields nothing.
  const std::string input = "x\x1B[12;40Ry\x1B[3;4R";
  KeyDecoderFeed(decoder, reinterpret_cast<const uint8_t*>(input.data()), static_cast<int>(input.size()));
  ASSERT_TRUE(decoder.positionReportSeen);
  EXPECT_EQ(decoder.reportRow, 12);
  EXPECT_EQ(decoder.reportColumn, 40);
  // The second report came unasked: swallowed, not taken.
  EXPECT_FALSE(decoder.awaitingPositionReport);
  std::vector<int> keys;
  while (KeyDecoderKeyReady(decoder)) keys.push_back(KeyDecoderTakeKey(decoder));
  EXPECT_EQ(keys, (std::vector<int>{'x', 'y'}));
}

TEST(KeyDecoder, AFullQueueNeverKeepsHalfAnExtendedKey) {
  KeyDecoder decoder;
  KeyDecoderReset(decoder);
  // 63 of the 64 slots are filled, leaving one where Up needs two.
  const std::string filler(kKeyQueueCapacity - 1, 'a');
  KeyDecoderFeed(decoder, reinterpret_cast<const uint8_t*>(filler.data()), static_cast<int>(filler.size()));
  const std::string up = "\x1B[A";
  KeyDecoderFeed(decoder, reinterpret_cast<const uint8_t*>(up.data()), static_cast<int>(up.size()));
  int count = 0;
  uint8_t last = 0;
  while (KeyDecoderKeyReady(decoder)) {
    last = KeyDecoderTakeKey(decoder);
    ++count;
  }
  // Had the 0 of Up been queued alone, the count would be 64 and the last code 0.
  EXPECT_EQ(count, kKeyQueueCapacity - 1);
  EXPECT_EQ(last, 'a');
}

}  // namespace
