/*
 * Runs the fades against the headless console's DAC and compares whole palettes with what the
 * rules of a fade predict. A test loads Video.dac, installs a HeadlessRetraceHook and calls a
 * fade; the hook then copies the DAC at each retrace, so the state after any number of steps can
 * be checked. The snapshots, SavedPalette, Video and the hook are globals that outlive a test,
 * which is why the fixture clears them around each one.
 */
#include "screen/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "platform/headless/console.h"
#include "platform/screen.h"

namespace {

using Dac = std::array<std::array<uint8_t, 3>, 256>;

Dac CurrentDac() {
  Dac dac;
  for (int e = 0; e < 256; ++e)
    for (int c = 0; c < 3; ++c) dac[e][c] = Video.dac[e][c];
  return dac;
}

void LoadDac(const Dac& dac) {
  for (int e = 0; e < 256; ++e)
    for (int c = 0; c < 3; ++c) Video.dac[e][c] = dac[e][c];
}

// A palette using the whole 6-bit range, with entry 0 not black.
Dac TestPalette() {
  Dac dac;
  // The three parts of an entry always differ, so swapped parts would show: entry 50 gets 50, 71 %
  // 64 = 7 and 92 % 64 = 28.
  for (int e = 0; e < 256; ++e)
    for (int c = 0; c < 3; ++c) dac[e][c] = static_cast<uint8_t>((e + 21 * c) % 64);
  // Set after the loop, which would overwrite them. Entry 63 needs the longest fade, 63 steps;
  // entry 64 is already at the bottom, where a step must not wrap below 0.
  dac[0] = {10, 20, 30};
  dac[63] = {63, 63, 63};
  dac[64] = {0, 0, 0};
  return dac;
}

// What the DAC holds at each retrace edge, taken before the program sees the edge.
std::vector<Dac> snapshots;
void TakeSnapshot() { snapshots.push_back(CurrentDac()); }

class PaletteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeadlessReset();
    // As at start-up, before any SavePalette.
    std::memset(SavedPalette, 0, sizeof SavedPalette);
    snapshots.clear();
  }
  void TearDown() override { HeadlessRetraceHook = nullptr; }
};

TEST_F(PaletteTest, SavePaletteCopiesEveryEntry) {
  const Dac palette = TestPalette();
  LoadDac(palette);
  SavePalette();
  for (int e = 0; e < 256; ++e)
    for (int c = 0; c < 3; ++c) ASSERT_EQ(SavedPalette[e][c], palette[e][c]) << "entry " << e << " part " << c;
}

TEST_F(PaletteTest, WaitRetraceBegunInsideARetraceWaitsForTheNextOne) {
  // Returns with the retrace bit set, so the second wait starts inside a retrace. That one must
  // let it end and count exactly one more.
  WaitRetrace();
  ASSERT_NE(ReadPort(kInputStatusPort) & kRetraceBit, 0) << "a wait returns while the retrace runs";
  const int before = HeadlessRetraces();
  WaitRetrace();
  EXPECT_EQ(HeadlessRetraces(), before + 1);
  EXPECT_NE(ReadPort(kInputStatusPort) & kRetraceBit, 0) << "returns while the retrace runs";
}

TEST_F(PaletteTest, FadeOutTakesOneStepPerRetrace) {
  const Dac start = TestPalette();
  LoadDac(start);
  HeadlessRetraceHook = TakeSnapshot;
  const int before = HeadlessRetraces();

  FadeOut();

  EXPECT_EQ(HeadlessRetraces() - before, kFadeSteps);
  ASSERT_EQ(snapshots.size(), static_cast<size_t>(kFadeSteps));
  // The hook runs before each step and so misses the result of the last one. This reading supplies
  // state kFadeSteps.
  snapshots.push_back(CurrentDac());
  // At edge k, k steps are done: every entry 1-255 went down by exactly k.
  for (int k = 0; k <= kFadeSteps; ++k) {
    for (int e = 0; e < 256; ++e) {
      for (int c = 0; c < 3; ++c) {
        // Entry 50 part 0 starts at 50, is 40 at k = 10 and stays 0 from k = 50 on.
        const int expected = e == 0 ? start[e][c] : std::max(0, start[e][c] - k);
        ASSERT_EQ(snapshots[k][e][c], expected) << "after " << k << " steps, entry " << e << " part " << c;
      }
    }
  }
}

TEST_F(PaletteTest, FadeOutLandmarks) {
  LoadDac(TestPalette());
  HeadlessRetraceHook = TakeSnapshot;
  FadeOut();
  ASSERT_EQ(snapshots.size(), static_cast<size_t>(kFadeSteps));
  // Snapshot k is taken after k steps.
  EXPECT_EQ(snapshots[62][63][0], 1);
  EXPECT_EQ(snapshots[63][63][0], 0) << "63 reaches 0 after 63 steps";
  for (const Dac& s : snapshots) EXPECT_EQ(s[64][0], 0) << "a 0 stays 0";
  const Dac after = CurrentDac();
  EXPECT_EQ(after[0], (std::array<uint8_t, 3>{10, 20, 30})) << "entry 0 untouched";
  for (int e = 1; e < 256; ++e) EXPECT_EQ(after[e], (std::array<uint8_t, 3>{0, 0, 0})) << "entry " << e;
}

TEST_F(PaletteTest, FadeInTakesOneStepPerRetraceAndNeverLowers) {
  Dac saved = TestPalette();
  for (int e = 0; e < 256; ++e)
    for (int c = 0; c < 3; ++c) SavedPalette[e][c] = saved[e][c];
  // Start from black, except some values already above or at their saved ones.
  Dac start{};
  // Entry 5 lies above its saved 5, 26, 47, and entry 63 equals its saved value. Entry 100 mixes
  // the cases: part 0 starts at its saved 36, part 1 rises from 0 to 57, part 2 stays at 63 above
  // 14.
  start[5] = {63, 63, 63};
  start[63] = {63, 63, 63};
  start[100] = {saved[100][0], 0, 63};
  LoadDac(start);
  HeadlessRetraceHook = TakeSnapshot;
  const int before = HeadlessRetraces();

  FadeIn();

  EXPECT_EQ(HeadlessRetraces() - before, kFadeSteps);
  ASSERT_EQ(snapshots.size(), static_cast<size_t>(kFadeSteps));
  snapshots.push_back(CurrentDac());
  for (int k = 0; k <= kFadeSteps; ++k) {
    for (int e = 0; e < 256; ++e) {
      for (int c = 0; c < 3; ++c) {
        // Entry 0 takes part here, unlike in the fade out: it rises from 0 to 10, 20, 30. The
        // explicit int is needed because the arguments are a uint8_t and an int.
        const int expected = start[e][c] >= saved[e][c] ? start[e][c] : std::min<int>(saved[e][c], start[e][c] + k);
        ASSERT_EQ(snapshots[k][e][c], expected) << "after " << k << " steps, entry " << e << " part " << c;
      }
    }
  }
}

int RetracesSeen;
void WhiteEntryNineHalfWay() {
  // Fires once, at the 32nd retrace, so RetracesSeen must be 0 before each fade.
  if (++RetracesSeen == kFadeSteps / 2) Video.dac[9][0] = Video.dac[9][1] = Video.dac[9][2] = 63;
}

// A fade reads the DAC once, as it begins: what someone else writes meanwhile is
// overwritten by the next step.
TEST_F(PaletteTest, FadesWorkFromTheDacAsTheyFoundIt) {
  struct Case {
    const char* what;
    void (*fade)();
    std::array<uint8_t, 3> end;
  };
  // Entry 9 starts black in both cases. A fade that read the DAC again would end at 63 - 33 = 30
  // going out, as 33 steps follow the write, and at 63 going in.
  const Case cases[] = {{"out", FadeOut, {0, 0, 0}}, {"in", FadeIn, {5, 6, 7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    HeadlessReset();
    std::memset(SavedPalette, 0, sizeof SavedPalette);
    SavedPalette[9][0] = 5;
    SavedPalette[9][1] = 6;
    SavedPalette[9][2] = 7;
    Video.dac[9][0] = Video.dac[9][1] = Video.dac[9][2] = 0;
    RetracesSeen = 0;
    HeadlessRetraceHook = WhiteEntryNineHalfWay;
    c.fade();
    HeadlessRetraceHook = nullptr;
    EXPECT_EQ((std::array<uint8_t, 3>{Video.dac[9][0], Video.dac[9][1], Video.dac[9][2]}), c.end);
  }
}

// Every part is at or above a saved 0, so none moves, yet the fade still takes all its retraces.
TEST_F(PaletteTest, FadeInWithNothingSavedChangesNothing) {
  const Dac start = TestPalette();
  LoadDac(start);
  const int before = HeadlessRetraces();
  FadeIn();
  EXPECT_EQ(HeadlessRetraces() - before, kFadeSteps);
  EXPECT_EQ(CurrentDac(), start);
}

TEST_F(PaletteTest, FadeInAfterFadeOutBringsBackTheSavedPalette) {
  struct Case {
    const char* name;
    Dac palette;
  };
  const Case cases[] = {{"power-on palette", CurrentDac()}, {"full-range palette", TestPalette()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeadlessReset();
    LoadDac(c.palette);
    // Must come before the fade out; saved afterwards, entries 1-255 would be black and FadeIn
    // could not raise them.
    SavePalette();
    FadeOut();
    FadeIn();
    EXPECT_EQ(CurrentDac(), c.palette);
  }
}

}  // namespace
