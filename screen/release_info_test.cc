/*
 * Calls ShowReleaseInfo on the headless console and reads the screen cells back, both those it
 * must write and the neighbours it must leave alone. Tests first draw marks over the area, then
 * queue a key so that the wait can end, and inspect characters, attributes and cursor after the
 * call. One test queues nothing and lets HeadlessStarvedHook supply the key, which gives it a look
 * at the screen in the middle of the wait.
 */
#include "screen/release_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/headless/console.h"
#include "platform/screen.h"
#include "screen/layout.h"
#include "screen/screen_helpers.h"

namespace {

template <int N>
void Store(ShortText<N>& field, const std::string& s) {
  Assign(field, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
}

// Columns and rows count from 1, cells from 0, row after row. With 80 columns, column 47 of row 14
// is cell 13 * 80 + 46 = 1086.
ScreenCell& Cell(int column, int row) { return Video.cells[(row - 1) * kScreenColumns + column - 1]; }

std::string RowText(int row, int first, int last) {
  char out[kScreenColumns + 1];
  HeadlessRowText(row, first, last, out);
  return out;
}

// Differs from 0x07, 0x0F, 0x0C and 0x8C, the attributes ShowReleaseInfo writes with.
constexpr uint8_t kMarkAttribute = 0x2E;

class ReleaseInfoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeadlessReset();
    // Whatever hook was installed is put back by TearDown; a test's own hook would otherwise stay
    // for the tests that follow.
    savedStarvedHook_ = HeadlessStarvedHook;
    SetRelease("Ann Co", "01-02-03", "12:34");
  }
  void TearDown() override { HeadlessStarvedHook = savedStarvedHook_; }

  void SetRelease(const std::string& name, const std::string& date, const std::string& time) {
    Store(release_.releaser, name);
    Store(release_.date, date);
    Store(release_.time, time);
  }

  // The parts of the logo that the screen writes over or must leave alone.
  static void DrawPromptArea() {
    // The label ends at column 48, but "progress" and its six spaces reach column 51. The mark at
    // 52 shows a write that goes too far.
    MoveCursor(38, 7);
    WriteText("destination");
    for (int column = 52; column <= 53; ++column) Cell(column, 7) = ScreenCell{'#', kMarkAttribute};
    // The edit field is 43 cells wide, columns 37 to 79, with a mark on either side.
    for (int column = 37; column <= 79; ++column) Cell(column, 8) = ScreenCell{kShadeCharacter, 0x47};
    Cell(36, 8) = ScreenCell{'#', kMarkAttribute};
    Cell(80, 8) = ScreenCell{'#', kMarkAttribute};
    Cell(kValidationLamp.column, kValidationLamp.row) = ScreenCell{kLampCharacter, 0x04};
    for (int row = 14; row <= 18; ++row) {
      for (int column = 47; column <= 80; ++column) Cell(column, row) = ScreenCell{'#', kMarkAttribute};
    }
  }

  static void QueueKey(uint8_t code) { HeadlessQueueKeys(&code, 1); }

  ShownRelease release_{};

 private:
  void (*savedStarvedHook_)();
};

TEST_F(ReleaseInfoTest, ReleaserLineTakesLabelAndNameOnly) {
  struct Case {
    std::string name;
    std::string line;
  };
  // Ten letters fill the field, six leave part of it unused and an empty name leaves the label
  // alone. The mark after the text must survive, which rules out padding the name to ten.
  const Case cases[] = {
      {"ABCDEFGHIJ", "releaser: ABCDEFGHIJ"},
      {"Ann Co", "releaser: Ann Co"},
      {"", "releaser: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "name \"" << c.name << "\"");
    HeadlessReset();
    SetRelease(c.name, "01-02-03", "12:34");
    DrawPromptArea();
    // Queued before the call, because ShowReleaseInfo polls until a key is there.
    QueueKey('x');
    ShowReleaseInfo(release_);
    // The column after the text: "releaser: Ann Co" has 16 characters, so 47 + 16 = 63.
    const int end = 47 + static_cast<int>(c.line.size());
    EXPECT_EQ(RowText(14, 47, end - 1), c.line);
    for (int column = 47; column < end; ++column) EXPECT_EQ(Cell(column, 14).attribute, 0x07) << column;
    EXPECT_EQ(Cell(end, 14).character, '#') << "nothing written after the name";
  }
}

TEST_F(ReleaseInfoTest, ScreenAfterTheKey) {
  DrawPromptArea();
  QueueKey('x');
  ShowReleaseInfo(release_);

  // The key that ended the wait has been taken and cannot answer a later prompt.
  EXPECT_EQ(HeadlessPendingKeys(), 0);
  struct Line {
    int row;
    const char* text;
  };
  const Line lines[] = {
      {14, "releaser: Ann Co"},
      {15, "date: 01-02-03"},
      {16, "time: 12:34"},
      {18, "hit a key to start unpacking..."},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(testing::Message() << "row " << line.row);
    const int end = 47 + static_cast<int>(strlen(line.text));
    EXPECT_EQ(RowText(line.row, 47, end - 1), line.text);
    for (int column = 47; column < end; ++column) EXPECT_EQ(Cell(column, line.row).attribute, 0x07) << column;
    EXPECT_EQ(Cell(end, line.row).character, '#');
  }
  for (int column = 47; column <= 80; ++column) EXPECT_EQ(Cell(column, 17).character, '#') << "row 17, " << column;

  EXPECT_EQ(RowText(7, 38, 51), "progress      ");
  for (int column = 38; column <= 51; ++column) EXPECT_EQ(Cell(column, 7).attribute, 0x0F) << "row 7, " << column;
  EXPECT_EQ(Cell(52, 7).character, '#');

  for (int column = 37; column <= 79; ++column) {
    SCOPED_TRACE(testing::Message() << "row 8, column " << column);
    EXPECT_EQ(Cell(column, 8).character, ' ');
    EXPECT_EQ(Cell(column, 8).attribute, 0x0F);
  }
  EXPECT_EQ(Cell(36, 8).character, '#');
  EXPECT_EQ(Cell(80, 8).character, '#');

  EXPECT_EQ(Cell(kValidationLamp.column, kValidationLamp.row).character, kLampCharacter);
  EXPECT_EQ(Cell(kValidationLamp.column, kValidationLamp.row).attribute, 0x0C) << "the validation lamp lit";
  // ShowLamp comes last and sets its own colours, so the white used for the prompt area does not
  // remain.
  EXPECT_EQ(Video.attribute, 0x0C) << "light red on black left in effect";
  EXPECT_EQ(CursorColumn(), kValidationLamp.column + 1);
  EXPECT_EQ(CursorRow(), kValidationLamp.row);
}

// What the screen shows while the installer waits for the key.
struct WhileWaiting {
  bool called;
  ScreenCell lamp;
  std::string prompt;
  std::string label;
};
// The hook takes no arguments, so it hands its findings to the test through this global.
WhileWaiting waiting;

void PressKeyAfterLooking() {
  waiting.called = true;
  waiting.lamp = Cell(kValidationLamp.column, kValidationLamp.row);
  // The prompt has 31 characters, columns 47 to 77.
  waiting.prompt = RowText(18, 47, 77);
  waiting.label = RowText(7, 38, 48);
  uint8_t key = ' ';
  // Queued after looking; without it the polling loop in ShowReleaseInfo would not end.
  HeadlessQueueKeys(&key, 1);
}

TEST_F(ReleaseInfoTest, LampBlinksWhileWaiting) {
  DrawPromptArea();
  waiting = WhileWaiting{};
  HeadlessStarvedHook = PressKeyAfterLooking;
  ShowReleaseInfo(release_);

  ASSERT_TRUE(waiting.called) << "returned without waiting for a key";
  EXPECT_EQ(waiting.lamp.character, kLampCharacter);
  EXPECT_EQ(waiting.lamp.attribute, 0x8C) << "blinking light red on black";
  EXPECT_EQ(waiting.prompt, "hit a key to start unpacking...");
  EXPECT_EQ(waiting.label, "destination") << "the prompt area changes only after the key";
  // Only the blink bit, 0x80, has gone: 0x8C became 0x0C.
  EXPECT_EQ(Cell(kValidationLamp.column, kValidationLamp.row).attribute, 0x0C);
}

TEST_F(ReleaseInfoTest, ExtendedKeyLeavesItsSecondCodePending) {
  DrawPromptArea();
  // F1 comes as two codes, a 0 that announces an extended key and then 59. The single GetKey takes
  // the 0.
  const uint8_t f1[] = {0, 59};
  HeadlessQueueKeys(f1, 2);
  ShowReleaseInfo(release_);

  EXPECT_EQ(HeadlessPendingKeys(), 1);
  ASSERT_TRUE(KeyWaiting());
  EXPECT_EQ(GetKey(), 59);
}

}  // namespace
