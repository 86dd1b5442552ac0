/*
 * Pins down which dates, times, epochs and releaser names are accepted, and how they are stored
 * and shown. Most tests walk a table or list of inputs, and SCOPED_TRACE names the failing one.
 * Expected name bytes are computed from kNameShift, so its value is not repeated here.
 */
#include "pack/release.h"

#include <gtest/gtest.h>

#include "pack/refusal.h"
#include "unpack/package_layout.h"

TEST(CheckedDate, AcceptsRealDatesOnly) {
  struct Case {
    const char* text;
    bool valid;
  };
  // 29-02-00 passes because 00 divides by 4, and 29-02-99 fails because 99 leaves 3. "7-05-98" and
  // "17-05-1998" fail on length, "+1-05-98" on its sign.
  const Case cases[] = {
      {"17-05-98", true},  {"01-01-00", true},  {"31-12-99", true},  {"29-02-96", true},
      {"29-02-00", true},  {"30-04-21", true},  {"29-02-99", false}, {"31-04-21", false},
      {"32-01-98", false}, {"00-05-98", false}, {"17-00-98", false}, {"17-13-98", false},
      {"17/05/98", false}, {"17-05-1998", false}, {"7-05-98", false}, {"", false},
      {"ab-cd-ef", false}, {"17-05-9", false}, {"+1-05-98", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("date \"") + c.text + "\"");
    if (c.valid)
      EXPECT_EQ(CheckedDate(c.text), c.text);
    else
      EXPECT_THROW(CheckedDate(c.text), Refusal);
  }
}

TEST(CheckedTime, AcceptsTimesOfDayOnly) {
  struct Case {
    const char* text;
    bool valid;
  };
  // Among the bad texts, 24 and 60 are just past the last hour and minute, "09-40" has the wrong
  // separator, and the others have the wrong length.
  const Case cases[] = {
      {"09:40", true},  {"00:00", true},  {"23:59", true}, {"24:00", false}, {"12:60", false},
      {"9:40", false},  {"09-40", false}, {"09:4", false}, {"09:400", false}, {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("time \"") + c.text + "\"");
    if (c.valid)
      EXPECT_EQ(CheckedTime(c.text), c.text);
    else
      EXPECT_THROW(CheckedTime(c.text), Refusal);
  }
}

TEST(DefaultMoment, SourceDateEpochIsReadInUtc) {
  struct Case {
    const char* epoch;
    const char* date;
    const char* time;
  };
  // 895397999 is 09:39:59, so seconds are dropped, not rounded. 1700000000 falls in 2023, where
  // tm_year is 123 and must be cut to 23.
  const Case cases[] = {
      {"0", "01-01-70", "00:00"},
      {"895397999", "17-05-98", "09:39"},
      {"951782400", "29-02-00", "00:00"},
      {"1700000000", "14-11-23", "22:13"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("SOURCE_DATE_EPOCH=") + c.epoch);
    ReleaseMoment moment = DefaultMoment(std::string(c.epoch), 0);
    EXPECT_EQ(moment.date, c.date);
    EXPECT_EQ(moment.time, c.time);
  }
}

TEST(DefaultMoment, RefusesASourceDateEpochThatIsNoNumber) {
  // These fail in different ways: the first two hold no number, "12x" and "1.5" stop before the
  // end, "-5" parses but is below zero, and the twenty digits overflow long long.
  for (const char* epoch : {"", "yesterday", "12x", "-5", "1.5", "99999999999999999999"}) {
    SCOPED_TRACE(std::string("SOURCE_DATE_EPOCH=") + epoch);
    EXPECT_THROW(DefaultMoment(std::string(epoch), 0), Refusal);
  }
}

TEST(DefaultMoment, WithoutSourceDateEpochIsNowInLocalTime) {
  std::time_t now = 1700000000;
  // Computed rather than written out, because local time depends on the machine's zone.
  ReleaseMoment expected = MomentOf(now, false);
  ReleaseMoment moment = DefaultMoment(std::nullopt, now);
  EXPECT_EQ(moment.date, expected.date);
  EXPECT_EQ(moment.time, expected.time);
}

TEST(StoredReleaserName, IsPaddedWithNulsAndRaisedByTheShift) {
  auto stored = StoredReleaserName("Ann");
  const uint8_t shown[10] = {'A', 'n', 'n', 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE("character " + std::to_string(i + 1));
    EXPECT_EQ(stored[i], static_cast<uint8_t>(shown[i] + kNameShift));
  }
}

TEST(StoredReleaserName, TakesTheCodePage437FormOfUtf8) {
  // e acute is 82h and the full block DBh in code page 437; both wrap past 255.
  auto stored = StoredReleaserName("\xC3\xA9\xE2\x96\x88");
  EXPECT_EQ(stored[0], static_cast<uint8_t>(0x82 + kNameShift));
  EXPECT_EQ(stored[1], static_cast<uint8_t>(0xDB + kNameShift));
  // The third place is padding, a NUL plus the shift.
  EXPECT_EQ(stored[2], kNameShift);
}

TEST(StoredReleaserName, RefusesWhatDoesNotFit) {
  struct Case {
    std::string name;
    const char* why;
  };
  const Case cases[] = {
      {"ABCDEFGHIJK", "eleven characters"},
      {"\xE6\x97\xA5", "a character code page 437 lacks"},
      {"bad\xFF", "invalid UTF-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_THROW(StoredReleaserName(c.name), Refusal);
  }
  EXPECT_NO_THROW(StoredReleaserName("ABCDEFGHIJ"));
  // Ten characters in twenty bytes still fit.
  EXPECT_NO_THROW(StoredReleaserName("\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"));
}

TEST(ShownReleaserName, UndoesTheStoredForm) {
  for (std::string name : {"Ann", "", "ABCDEFGHIJ", "caf\xC3\xA9", "a b"}) {
    SCOPED_TRACE("releaser \"" + name + "\"");
    auto stored = StoredReleaserName(name);
    EXPECT_EQ(ShownReleaserName(stored.data(), 10), name);
  }
}

TEST(ShownReleaserName, KeepsNulsBeforeTheEndAsSpaces) {
  // Filled by hand, because StoredReleaserName refuses a NUL inside a name. Only the seven
  // trailing NULs are dropped.
  uint8_t stored[10];
  const uint8_t shown[10] = {'A', 0, 'B', 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) stored[i] = static_cast<uint8_t>(shown[i] + kNameShift);
  EXPECT_EQ(ShownReleaserName(stored, 10), "A B");
}
