/*
 * Checks the release date, time and releaser name and converts them to and from the installer's
 * form. A checked date or time is returned unchanged; MomentOf makes both from a clock value,
 * which DefaultMoment chooses. Names go from UTF-8 to shifted code page 437 bytes and back. Input
 * that fails a check throws a Refusal naming the option or variable it came from.
 */
#include "pack/release.h"

#include <charconv>

#include "pack/refusal.h"
#include "pack/utf8.h"
#include "platform/cp437.h"
#include "unpack/package_layout.h"

namespace {

// Reads two characters with no length check, so callers test the size first, in the same || chain.
// A sign or a space is no digit: "+1" is refused.
bool TwoDigits(std::string_view text, size_t at, int& value) {
  char a = text[at], b = text[at + 1];
  if (a < '0' || a > '9' || b < '0' || b > '9') return false;
  value = (a - '0') * 10 + (b - '0');
  return true;
}

std::string TwoDigitText(int value) {
  return std::string{static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

std::string CheckedDate(std::string_view text) {
  std::string quoted = "\"" + std::string(text) + "\"";
  int day = 0, month = 0, year = 0;
  if (text.size() != 8 || text[2] != '-' || text[5] != '-' || !TwoDigits(text, 0, day) ||
      !TwoDigits(text, 3, month) || !TwoDigits(text, 6, year))
    throw Refusal("--date " + quoted + " is not in the form DD-MM-YY (such as 17-05-98)");
  static constexpr int kDaysIn[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) throw Refusal("--date " + quoted + " has no month " + TwoDigitText(month));
  // A two-digit year names no century; every fourth one is taken as a leap year.
  int days = (month == 2 && year % 4 != 0) ? 28 : kDaysIn[month - 1];
  if (day < 1 || day > days)
    throw Refusal("--date " + quoted + ": that month has no day " + TwoDigitText(day));
  return std::string(text);
}

std::string CheckedTime(std::string_view text) {
  std::string quoted = "\"" + std::string(text) + "\"";
  int hour = 0, minute = 0;
  if (text.size() != 5 || text[2] != ':' || !TwoDigits(text, 0, hour) || !TwoDigits(text, 3, minute))
    throw Refusal("--time " + quoted + " is not in the form HH:MM (such as 09:40)");
  if (hour > 23 || minute > 59) throw Refusal("--time " + quoted + " is not a time of day (00:00 to 23:59)");
  return std::string(text);
}

ReleaseMoment MomentOf(std::time_t when, bool utc) {
  std::tm parts{};
  if (utc)
    gmtime_r(&when, &parts);
  else
    localtime_r(&when, &parts);
  // tm_mon counts from 0 and tm_year from 1900, so November 2023 arrives as 10 and 123 and leaves
  // as 11 and 23.
  return {TwoDigitText(parts.tm_mday) + "-" + TwoDigitText(parts.tm_mon + 1) + "-" +
              TwoDigitText(parts.tm_year % 100),
          TwoDigitText(parts.tm_hour) + ":" + TwoDigitText(parts.tm_min)};
}

ReleaseMoment DefaultMoment(const std::optional<std::string>& sourceDateEpoch, std::time_t now) {
  if (!sourceDateEpoch) return MomentOf(now, false);
  const std::string& text = *sourceDateEpoch;
  long long seconds = 0;
  // from_chars stops at the first character it cannot use, so end must be the end of the text:
  // "12x" stops at x and is refused. A number too large for long long is reported in error.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  // gmtime needs a year it can hold; 9999-12-31 is far enough.
  constexpr long long kLatest = 253402300799LL;
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 0 ||
      seconds > kLatest)
    throw Refusal("SOURCE_DATE_EPOCH \"" + text +
                  "\" is not a whole number of seconds since 1970-01-01 UTC; set it so, or unset it");
  return MomentOf(static_cast<std::time_t>(seconds), true);
}

std::array<uint8_t, kReleaserLength> StoredReleaserName(std::string_view utf8Name) {
  std::array<uint8_t, kReleaserLength> stored{};
  int count = 0;
  size_t at = 0;
  while (at < utf8Name.size()) {
    uint32_t codePoint = 0;
    size_t length = DecodeUtf8(utf8Name, at, codePoint);
    if (length == 0) throw Refusal("--releaser is not valid UTF-8 text");
    uint8_t code = 0;
    // Zero is the padding value and trailing zeros are dropped on display, so a NUL in a name
    // could not be told from padding.
    if (codePoint == 0 || !UnicodeToCp437(codePoint, code) || code == 0)
      throw Refusal("--releaser \"" + std::string(utf8Name) + "\": the character \"" +
                    std::string(utf8Name.substr(at, length)) +
                    "\" is not in code page 437, the installer's character set; leave it out");
    // Counts characters, not bytes, and runs before the store, so an eleventh character is never
    // written past the array.
    if (count == kReleaserLength)
      throw Refusal("--releaser \"" + std::string(utf8Name) + "\" is longer than " +
                    std::to_string(kReleaserLength) + " characters; shorten it");
    stored[count++] = code;
    at += length;
  }
  // The padding is shifted too, so an unused place holds kNameShift itself. Sums above 255 wrap,
  // and the subtraction in ShownReleaserName wraps them back.
  for (uint8_t& c : stored) c = static_cast<uint8_t>(c + kNameShift);
  return stored;
}

std::string Cp437Text(const uint8_t* chars, int length) {
  std::string text;
  for (int i = 0; i < length; ++i) {
    uint8_t utf8[4];
    int n = EncodeUtf8(Cp437ToUnicode(chars[i]), utf8);
    text.append(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
  }
  return text;
}

std::string ShownReleaserName(const uint8_t* stored, int length) {
  // length must not exceed the 256 bytes here. Trailing NULs are recognisable only once the shift
  // is undone, so trimming comes after the loop.
  uint8_t shown[256];
  for (int i = 0; i < length; ++i) shown[i] = static_cast<uint8_t>(stored[i] - kNameShift);
  while (length > 0 && shown[length - 1] == 0) --length;
  return Cp437Text(shown, length);
}
