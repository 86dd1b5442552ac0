/*
 * Turns a logo file into the 4000 bytes of an 80x25 text screen, character and attribute in turn.
 * LoadLogoFile reads the file, takes a trailing SAUCE record off and settles by extension, record
 * and content whether the bytes are a finished screen or ANSI art. Art goes to ScreenFromAnsi,
 * which splits it into characters, line controls and escape sequences and drives a Painter with
 * them; the Painter holds cursor, colours and cells. Input that fits neither kind ends in a
 * Refusal.
 */
#include "pack/ansi_logo.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "pack/refusal.h"

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr size_t kSauceBytes = 128;
constexpr size_t kCommentLineBytes = 64;
constexpr size_t kSauceDataType = 94;
constexpr size_t kSauceComments = 104;
constexpr uint8_t kSauceCharacter = 1;
constexpr uint8_t kSauceBinaryText = 5;
constexpr uint8_t kEscape = 0x1B;
constexpr uint8_t kSub = 0x1A;
constexpr uint8_t kBlank = 0x07;
// Parameters are clamped here: no cursor move needs more, and none can overflow.
constexpr int kLargestParameter = 9999;

// ANSI colour numbers (30-37, 40-47) in the order of the text-mode colours.
constexpr uint8_t kTextModeColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The size is tested first: with fewer than 128 bytes the subtraction would wrap and the
// comparison read outside the data.
bool HasSauce(std::span<const uint8_t> bytes) {
  return bytes.size() >= kSauceBytes && std::memcmp(bytes.data() + bytes.size() - kSauceBytes, "SAUCE00", 7) == 0;
}

std::optional<uint8_t> SauceDataType(std::span<const uint8_t> bytes) {
  if (!HasSauce(bytes)) return std::nullopt;
  return bytes[bytes.size() - kSauceBytes + kSauceDataType];
}

// Cursor, colours and cells of the screen being drawn. column_ stays within 0 to 79, but row_ may
// pass 24 when text runs on below; SetCell drops such writes, and the next cursor move brings the
// row back into range.
class Painter {
 public:
  Painter() {
    for (int i = 0; i < kColumns * kRows; ++i) {
      screen_[2 * i] = ' ';
      screen_[2 * i + 1] = kBlank;
    }
  }

  const ScreenImage& Screen() const { return screen_; }

  void Put(uint8_t c) {
    // The wrap waits for the next character, so a full line followed by CR LF
    // does not leave an empty row behind it.
    if (wrapPending_) {
      column_ = 0;
      ++row_;
      wrapPending_ = false;
    }
    SetCell(row_, column_, c);
    if (column_ == kColumns - 1)
      wrapPending_ = true;
    else
      ++column_;
  }

  void CarriageReturn() {
    column_ = 0;
    wrapPending_ = false;
  }

  void LineFeed() {
    // Text may run on below the screen; nothing of it is kept.
    if (row_ < kLargestParameter) ++row_;
    column_ = 0;
    wrapPending_ = false;
  }

  void Tab() {
    // Stops are every 8 columns: from 3 the cursor goes to 8, and from 75 the next stop, 80, is
    // cut to 79. The cells passed over keep what they had.
    column_ = std::min(kColumns - 1, (column_ / 8 + 1) * 8);
    wrapPending_ = false;
  }

  // Carries out one finished sequence. In parameters, -1 stands for one left empty, and missing
  // ones at the end are simply absent; both take the fallback. Final bytes without a case change
  // nothing.
  void Control(uint8_t final, const std::vector<int>& parameters) {
    auto parameter = [&](size_t i, int fallback) {
      return i < parameters.size() && parameters[i] >= 0 ? parameters[i] : fallback;
    };
    auto count = [&]() { return std::max(1, parameter(0, 1)); };
    switch (final) {
      case 'A':
        MoveTo(row_ - count(), column_);
        break;
      case 'B':
        MoveTo(row_ + count(), column_);
        break;
      case 'C':
        MoveTo(row_, column_ + count());
        break;
      case 'D':
        MoveTo(row_, column_ - count());
        break;
      case 'H':
      case 'f':
        // Positions in the art count from 1, row_ and column_ from 0. For ";5H" the parameters are
        // -1 and 5, which gives row 0, column 4.
        MoveTo(std::max(1, parameter(0, 1)) - 1, std::max(1, parameter(1, 1)) - 1);
        break;
      case 'J':
        if (parameter(0, 0) == 2) {
          for (int r = 0; r < kRows; ++r)
            for (int c = 0; c < kColumns; ++c) SetCell(r, c, ' ');
          MoveTo(0, 0);
        }
        break;
      case 'K':
        if (parameter(0, 0) == 0)
          for (int c = column_; c < kColumns; ++c) SetCell(row_, c, ' ');
        break;
      case 's':
        savedRow_ = row_;
        savedColumn_ = column_;
        break;
      case 'u':
        MoveTo(savedRow_, savedColumn_);
        break;
      case 'm':
        // No parameters at all mean a reset, and so does an empty one: "1;31;;32m" sets bold and
        // red, resets both, then sets green without bold.
        if (parameters.empty()) Rendition(0);
        for (int p : parameters) Rendition(p < 0 ? 0 : p);
        break;
      default:
        break;
    }
  }

 private:
  // Cursor moves stay on the screen, as ANSI.SYS keeps them.
  void MoveTo(int row, int column) {
    row_ = std::clamp(row, 0, kRows - 1);
    column_ = std::clamp(column, 0, kColumns - 1);
    wrapPending_ = false;
  }

  void Rendition(int p) {
    if (p == 0) {
      foreground_ = 7;
      background_ = 0;
      bold_ = blink_ = reverse_ = false;
    } else if (p == 1) {
      bold_ = true;
    } else if (p == 5) {
      blink_ = true;
    } else if (p == 7) {
      reverse_ = true;
    } else if (p == 22) {
      bold_ = false;
    } else if (p == 25) {
      blink_ = false;
    } else if (p == 27) {
      reverse_ = false;
    } else if (p >= 30 && p <= 37) {
      foreground_ = kTextModeColour[p - 30];
    } else if (p == 39) {
      foreground_ = 7;
    } else if (p >= 40 && p <= 47) {
      background_ = kTextModeColour[p - 40];
    } else if (p == 49) {
      background_ = 0;
    }
  }

  // Low four bits for the character, the next three for the background, the top bit for blinking.
  // Foreground 1 on background 3 with reverse gives 13h; bold makes it 1Bh, since the swap comes
  // before the brightening.
  uint8_t Attribute() const {
    uint8_t text = reverse_ ? background_ : foreground_;
    uint8_t back = reverse_ ? foreground_ : background_;
    // Bold brightens whatever colour the text is drawn in.
    if (bold_) text = static_cast<uint8_t>(text | 8);
    return static_cast<uint8_t>(text | back << 4 | (blink_ ? 0x80 : 0));
  }

  void SetCell(int row, int column, uint8_t c) {
    // Only the row needs a check, because column_ never leaves 0 to 79 and the erasing loops stop
    // at kColumns. The last cell, row 24 and column 79, fills bytes 3998 and 3999.
    if (row >= kRows) return;
    size_t at = static_cast<size_t>(row * kColumns + column) * 2;
    screen_[at] = c;
    screen_[at + 1] = Attribute();
  }

  ScreenImage screen_{};
  int row_ = 0;
  int column_ = 0;
  bool wrapPending_ = false;
  int savedRow_ = 0;
  int savedColumn_ = 0;
  uint8_t foreground_ = 7;
  uint8_t background_ = 0;
  bool bold_ = false;
  bool blink_ = false;
  bool reverse_ = false;
};

std::string Sized(size_t size) { return std::to_string(size) + (size == 1 ? " byte" : " bytes"); }

std::vector<uint8_t> ReadWhole(const std::filesystem::path& path, const std::string& what) {
  const std::string kinds = "give a 4000-byte screen image (.BIN) or ANSI art (.ANS)";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw Refusal(what + " is not a readable file; " + kinds);
  std::ifstream in(path, std::ios::binary);
  if (!in) throw Refusal(what + " cannot be read: " + std::strerror(errno) + "; " + kinds);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Refusal(what + " cannot be read; " + kinds);
  return bytes;
}

bool HoldsEscapeSequence(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if (bytes[i] == kEscape && bytes[i + 1] == '[') return true;
  return false;
}

std::string LowerExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return extension;
}

}  // namespace

std::span<const uint8_t> WithoutSauce(std::span<const uint8_t> bytes) {
  if (!HasSauce(bytes)) return bytes;
  size_t end = bytes.size() - kSauceBytes;
  size_t comments = bytes[end + kSauceComments];
  // Five bytes for "COMNT" and 64 for each line, so two lines take 133. The block is cut only when
  // it fits in front of the record and its mark is where the count puts it; otherwise it stays in
  // the art.
  size_t block = 5 + comments * kCommentLineBytes;
  if (comments > 0 && end >= block && std::memcmp(bytes.data() + end - block, "COMNT", 5) == 0) end -= block;
  if (end > 0 && bytes[end - 1] == kSub) --end;
  return bytes.first(end);
}

ScreenImage ScreenFromAnsi(std::span<const uint8_t> art) {
  Painter painter;
  size_t i = 0;
  while (i < art.size()) {
    uint8_t c = art[i++];
    if (c == kSub) break;
    if (c == '\r') {
      painter.CarriageReturn();
    } else if (c == '\n') {
      painter.LineFeed();
    } else if (c == '\t') {
      painter.Tab();
    } else if (c != kEscape) {
      painter.Put(c);
    } else if (i < art.size() && art[i] == '[') {
      // CSI: parameter bytes, intermediate bytes, one final byte.
      ++i;
      std::vector<int> parameters;
      int value = -1;
      bool privateMarker = false;
      bool done = false;
      while (i < art.size() && !done) {
        uint8_t b = art[i];
        if (b >= '0' && b <= '9') {
          // Clamped at each digit, so a long run of them cannot overflow: the most computed is
          // 9999 * 10 + 9.
          value = std::min(kLargestParameter, (value < 0 ? 0 : value) * 10 + (b - '0'));
        } else if (b == ';') {
          parameters.push_back(value);
          value = -1;
        } else if (b >= 0x3C && b <= 0x3F) {
          privateMarker = true;
        } else if (b >= 0x40 && b <= 0x7E) {
          // "[m" passes no parameters, while "[1;m" passes 1 and -1: after a semicolon the last
          // one counts even when empty.
          if (value >= 0 || !parameters.empty()) parameters.push_back(value);
          if (!privateMarker) painter.Control(b, parameters);
          done = true;
        } else if (b < 0x20 || b > 0x7E) {
          // Not part of a sequence: the sequence is dropped and the byte drawn.
          break;
        }
        ++i;
      }
    }
    // A lone ESC draws nothing.
  }
  return painter.Screen();
}

ScreenImage LoadLogoFile(const std::filesystem::path& path, const std::string& what) {
  std::vector<uint8_t> bytes = ReadWhole(path, what);
  std::span<const uint8_t> body = WithoutSauce(bytes);
  const std::string extension = LowerExtension(path);

  bool ansi = false;
  if (extension == ".ans") {
    ansi = true;
  } else if (extension != ".bin") {
    std::optional<uint8_t> type = SauceDataType(bytes);
    // An optional without a value equals neither constant. A record of type 1 decides at once;
    // without a record, a body of 4000 bytes is a screen even if it contains an escape sequence.
    if (type == kSauceCharacter || (!type && body.size() != kLogoImageBytes && HoldsEscapeSequence(body))) {
      ansi = true;
    } else if (type != kSauceBinaryText && body.size() != kLogoImageBytes) {
      throw Refusal(what + " is neither a 4000-byte screen image nor ANSI art (it is " + Sized(bytes.size()) +
                    " and holds no escape sequence); give a .BIN or .ANS file");
    }
  }
  if (ansi) return ScreenFromAnsi(body);

  ScreenImage screen{};
  // A screen image of exactly 4000 bytes is taken whole, even if its end looks like a record.
  std::span<const uint8_t> cells = bytes.size() == kLogoImageBytes ? std::span<const uint8_t>(bytes) : body;
  // Also reached by other extensions whose record has type 5, since those passed the branch above
  // whatever their size. The copy fills the whole array, so the count must be exact.
  if (cells.size() != kLogoImageBytes)
    throw Refusal(what + " is " + Sized(bytes.size()) +
                  "; a logo is an 80x25 text screen of exactly 4000 bytes (.BIN) or ANSI art (.ANS)");
  std::copy(cells.begin(), cells.end(), screen.begin());
  return screen;
}
