/*
 * Runs UnpackAll on a headless screen in a temporary directory and checks the drawn cells, the
 * written tree and the run-time error stops. A test describes its package as a list of entries;
 * Prepare turns the list into an archive, build data and queued keys, and Install also records the
 * display through TakeSnapshot while the run lasts. The snapshots, the starved flag and
 * SavedProgressPos are globals that SetUp resets, so a test that installs several times must reset
 * what it relies on between runs. Runs expected to stop go through RunInChild, and the files they
 * leave are checked afterwards.
 */
#include "unpack/unpacking.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <limits>
#include <string>
#include <vector>

#include "platform/headless/console.h"
#include "platform/screen.h"
#include "screen/layout.h"
#include "tests/support/unpack_fixture.h"

namespace {

using namespace unpack_test;

const std::string kShade(1, '\xB0');
constexpr uint8_t kBarAttribute = 0x40;      // black on red
constexpr uint8_t kPercentAttribute = 0x0C;  // light red on black
constexpr uint8_t kFrameAttribute = 0x04;    // red on black
constexpr uint8_t kWindowAttribute = 0x0F;   // white on black
constexpr uint8_t kLitLamp = 0x0C;
constexpr uint8_t kBlinkingLamp = 0x8C;
const char kFinalMessage[] = "done!  press any key to exit! ";

std::string Shades(int count) {
  std::string s;
  for (int i = 0; i < count; ++i) s += kShade;
  return s;
}

// Cuts to 32 columns as well as filling, since the window spans columns 47 to 78 and shows no more
// of a long line.
std::string Pad32(const std::string& line) {
  std::string s = line.substr(0, 32);
  s.resize(32, ' ');
  return s;
}

std::vector<std::string> WindowRows() {
  std::vector<std::string> rows;
  for (int row = 14; row <= 18; ++row) rows.push_back(RowText(row, 47, 78));
  return rows;
}

// The window after entry `shown` of these lines: the five latest, oldest on top.
std::vector<std::string> WindowAfter(const std::vector<std::string>& lines, size_t shown) {
  std::vector<std::string> rows;
  // With 7 shown it takes entries 3 to 7. The test for more than 5 also keeps the unsigned
  // subtraction from wrapping.
  for (size_t k = shown > 5 ? shown - 5 : 0; k < shown; ++k) rows.push_back(Pad32(lines[k]));
  while (rows.size() < 5) rows.push_back(Pad32(""));
  return rows;
}

// The progress display each time a percentage has been written in full: after
// every entry, and once more at completion.
struct Snapshot {
  std::string bar;
  std::vector<uint8_t> barAttributes;
  std::string percent;
  ScreenPosition progressPos;
  std::vector<std::string> window;
  uint8_t pathLamp;
  uint8_t unpackLamp;
};

std::vector<Snapshot> snapshots;

// Gives 0 when the lamp's character is not in its cell, a value that matches neither the lit nor
// the blinking attribute.
uint8_t LampAttribute(const LampPlace& lamp) {
  return CellAt(lamp.column, lamp.row).character == 254 ? CellAt(lamp.column, lamp.row).attribute : 0;
}

void TakeSnapshot() {
  // Lets one moment through: the cursor stands just past the field's third character and that
  // character is light red. The [...%] drawn at the start passes the same place in plain red, so
  // it takes no snapshot.
  if (Video.cursorRow != 8 || Video.cursorColumn != 72 || CellAt(71, 8).attribute != kPercentAttribute) return;
  Snapshot s;
  s.bar = RowText(8, 43, 67);
  for (int column = 43; column <= 67; ++column) s.barAttributes.push_back(CellAt(column, 8).attribute);
  s.percent = RowText(8, 69, 71);
  s.progressPos = SavedProgressPos;
  // The 100 is written before the window gets the completion message, so the last snapshot still
  // shows the last entry's lines.
  s.window = WindowRows();
  s.pathLamp = LampAttribute(kPathCreationLamp);
  s.unpackLamp = LampAttribute(kUnpackingFilesLamp);
  snapshots.push_back(s);
}

bool starved = false;

// Runs when the program waits for a key and none is queued. Supplying one lets the wait end
// instead of hanging the test.
void NoteStarved() {
  starved = true;
  const uint8_t key = 13;
  HeadlessQueueKeys(&key, 1);
}

class UnpackingTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // UnpackAll advances this position but does not set its start, so the bar's first cell is
    // given here.
    SavedProgressPos = ScreenPosition{43, 8};
    dest_ = dir_ / "PKG";
    fs::create_directory(dest_);
    snapshots.clear();
    starved = false;
    HeadlessStarvedHook = NoteStarved;
  }

  void TearDown() override {
    HeadlessStarvedHook = savedStarvedHook_;
    TempDirTest::TearDown();
  }

  // TEMPINST.ZEV and the build data for these entries, and two keys waiting.
  void Prepare(const std::vector<TestEntry>& entries, double cellsPerEntry,
               const std::optional<std::string>& archive = std::nullopt) {
    WriteHostFile(dir_ / "TEMPINST.ZEV", archive ? *archive : ArchiveOf(entries));
    FillBuildData(entries, cellsPerEntry);
    // The first key ends the final wait; the second, by staying queued, can show that only one is
    // read.
    const uint8_t keys[] = {13, 'x'};
    HeadlessQueueKeys(keys, 2);
  }

  void Unpack() { UnpackAll(MakeText(DosPath(dest_))); }

  void Install(const std::vector<TestEntry>& entries, double cellsPerEntry,
               const std::optional<std::string>& archive = std::nullopt) {
    Prepare(entries, cellsPerEntry, archive);
    HeadlessChangeHook = TakeSnapshot;
    Unpack();
    HeadlessChangeHook = nullptr;
  }

  // Every file entry is in the tree below the destination with its bytes.
  void ExpectFilesWritten(const std::vector<TestEntry>& entries) {
    fs::path folder = dest_;
    for (const TestEntry& e : entries) {
      if (e.kind == kDirectoryEntry) {
        // A directory name counts from the destination, as in EnterDirectoryEntry, so the folder
        // starts over here and does not nest in the one before.
        folder = dest_;
        std::string rel = e.name;
        for (char& c : rel)
          if (c == '\\') c = '/';
        folder /= rel;
      } else {
        EXPECT_EQ(ReadHostFile(folder / e.name), e.content) << "file " << (folder / e.name);
      }
    }
  }

  fs::path dest_;
  // Read while the fixture is constructed, before SetUp installs NoteStarved, so TearDown can put
  // back what was there.
  void (*savedStarvedHook_)() = HeadlessStarvedHook;
};

std::vector<TestEntry> ExamplePackage() {
  const char* names[] = {"ZEV-SYS.DOC", "ZEV-INFO.EXE", "ZEV-SYS.EXE", "FILE_ID.ANS", "FILE_ID.PCB", "FILE_ID.DIZ"};
  const size_t sizes[] = {757, 18040, 10721, 618, 676, 556};
  std::vector<TestEntry> entries;
  for (int i = 0; i < 6; ++i) entries.push_back(FileEntry(names[i], Pattern(sizes[i], i + 1)));
  return entries;
}

TEST_F(UnpackingTest, ExamplePackageProgressAfterEachEntry) {
  const std::vector<TestEntry> entries = ExamplePackage();
  Install(entries, 4.0);

  std::vector<std::string> lines;
  for (const TestEntry& e : entries) lines.push_back(e.name);
  const char* percents[] = {".16", ".32", ".48", ".64", ".80", ".96"};
  // Six entries and the completion. Each entry adds 4 cells and 16 percent, which leaves the sixth
  // at 24 cells and 96; the last cell is drawn by FinishDisplay.
  ASSERT_EQ(snapshots.size(), 7u);
  for (int i = 1; i <= 6; ++i) {
    SCOPED_TRACE("after entry " + std::to_string(i));
    const Snapshot& s = snapshots[i - 1];
    EXPECT_EQ(s.bar, Shades(4 * i) + std::string(25 - 4 * i, ' '));
    EXPECT_EQ(s.barAttributes, std::vector<uint8_t>(25, kBarAttribute));
    EXPECT_EQ(s.percent, percents[i - 1]);
    EXPECT_EQ(s.progressPos.column, 43 + 4 * i);
    EXPECT_EQ(s.progressPos.row, 8);
    EXPECT_EQ(s.window, WindowAfter(lines, i));
    EXPECT_EQ(s.pathLamp, kBlinkingLamp);
    EXPECT_EQ(s.unpackLamp, kBlinkingLamp);
  }
  EXPECT_EQ(snapshots[6].bar, Shades(25));
  EXPECT_EQ(snapshots[6].percent, "100");
}

TEST_F(UnpackingTest, ExamplePackageFinishedDisplay) {
  Install(ExamplePackage(), 4.0);

  EXPECT_EQ(RowText(8, 43, 73), Shades(25) + "[100%]");
  for (int column = 43; column <= 67; ++column) EXPECT_EQ(CellAt(column, 8).attribute, kBarAttribute) << column;
  for (int column : {68, 72, 73}) EXPECT_EQ(CellAt(column, 8).attribute, kFrameAttribute) << column;
  for (int column : {69, 70, 71}) EXPECT_EQ(CellAt(column, 8).attribute, kPercentAttribute) << column;
  // The lines scroll twice after the sixth entry is drawn, once to free a line and once for the
  // message, so three names remain and a blank stands above the message.
  EXPECT_EQ(WindowRows(), (std::vector<std::string>{Pad32("FILE_ID.ANS"), Pad32("FILE_ID.PCB"), Pad32("FILE_ID.DIZ"),
                                                     Pad32(""), Pad32(kFinalMessage)}));
  for (int row = 14; row <= 18; ++row)
    for (int column = 47; column <= 78; ++column)
      EXPECT_EQ(CellAt(column, row).attribute, kWindowAttribute) << column << "," << row;

  struct Lamp {
    LampPlace place;
    uint8_t attribute;
  };
  const Lamp lamps[] = {{kPathCreationLamp, kLitLamp},
                        {kUnpackingFilesLamp, kLitLamp},
                        {kErasingTempLamp, kLitLamp},
                        {kDoneLamp, kBlinkingLamp}};
  for (const Lamp& lamp : lamps) {
    SCOPED_TRACE(lamp.place.label);
    EXPECT_EQ(LampAttribute(lamp.place), lamp.attribute);
  }
  // The final clear of the main sequence uses what the last lamp left.
  EXPECT_EQ(Video.attribute, kBlinkingLamp);
}

TEST_F(UnpackingTest, ExamplePackageFilesAndCleanUp) {
  const std::vector<TestEntry> entries = ExamplePackage();
  Install(entries, 4.0);

  ExpectFilesWritten(entries);
  // TreeListing gives a directory the size -1. The archive is not in the list because it must have
  // been erased.
  std::map<std::string, long long> expected = {{"PKG", -1}};
  for (const TestEntry& e : entries) expected["PKG/" + e.name] = static_cast<long long>(e.content.size());
  EXPECT_EQ(TreeListing(dir_), expected);
  EXPECT_EQ(fs::current_path(), dir_);
  // The key queued beforehand ended the wait at once, and only one was read.
  EXPECT_FALSE(starved);
  EXPECT_EQ(HeadlessPendingKeys(), 1);
}

TEST_F(UnpackingTest, FinalWaitComesAfterAllTheWork) {
  const std::vector<TestEntry> entries = {FileEntry("A.TXT", "alpha")};
  // Set up without Prepare, which would queue keys: the final wait has to find none for the hook
  // to run.
  WriteHostFile(dir_ / "TEMPINST.ZEV", ArchiveOf(entries));
  FillBuildData(entries, 4.0);
  // The hook is a plain function pointer, so its lambda cannot capture and the results go through
  // statics.
  static std::vector<std::string> seenAtWait;
  static bool archiveAtWait;
  seenAtWait.clear();
  archiveAtWait = true;
  HeadlessStarvedHook = [] {
    seenAtWait = WindowRows();
    seenAtWait.push_back(RowText(8, 69, 71));
    archiveAtWait = fs::exists("TEMPINST.ZEV");
    NoteStarved();
  };

  Unpack();

  EXPECT_TRUE(starved);
  EXPECT_FALSE(archiveAtWait);
  EXPECT_EQ(seenAtWait, (std::vector<std::string>{Pad32(""), Pad32(""), Pad32(""), Pad32(""), Pad32(kFinalMessage), "100"}));
}

TEST_F(UnpackingTest, FinalWindowForFewAndManyEntries) {
  struct Case {
    int entries;
    std::vector<std::string> rows;
  };
  // With 1 entry the scroll for the message pushes F1 out, and with 4 only F1 is lost. With 5 the
  // window has filled and scrolled once already, so F2 goes too.
  const Case cases[] = {
      {1, {"", "", "", "", kFinalMessage}},
      {2, {"F2", "", "", "", kFinalMessage}},
      {4, {"F2", "F3", "F4", "", kFinalMessage}},
      {5, {"F3", "F4", "F5", "", kFinalMessage}},
      {7, {"F5", "F6", "F7", "", kFinalMessage}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries");
    // Each case needs the state SetUp gives a test: a fresh console, the bar position at its start
    // and, further down, an empty destination.
    HeadlessReset();
    SavedProgressPos = ScreenPosition{43, 8};
    std::vector<TestEntry> entries;
    for (int i = 1; i <= c.entries; ++i) entries.push_back(FileEntry("F" + std::to_string(i), "x"));
    Install(entries, 3.0);
    std::vector<std::string> expected;
    for (const std::string& row : c.rows) expected.push_back(Pad32(row));
    EXPECT_EQ(WindowRows(), expected);
    fs::remove_all(dest_);
    fs::create_directory(dest_);
  }
}

// ALPHA stays empty and is followed by BETA, which must land beside it and not inside. The sizes
// 0, 4096 and 4097 sit at the edges of the copy block, and the last name has 41 characters for a
// window of 32.
std::vector<TestEntry> TreePackage() {
  return {
      FileEntry("README.TXT", Pattern(100, 11)),
      DirectoryEntry("DOCS"),
      FileEntry("GUIDE.TXT", Pattern(300, 12)),
      FileEntry("NOTES.TXT", Pattern(200, 13)),
      DirectoryEntry("DOCS\\OLD"),
      FileEntry("HISTORY.TXT", Pattern(150, 14)),
      DirectoryEntry("ALPHA"),
      DirectoryEntry("BETA"),
      FileEntry("EMPTY.DAT", ""),
      FileEntry("FULL.BIN", Pattern(4096, 15)),
      FileEntry("OVER.BIN", Pattern(4097, 16)),
      FileEntry("A-NAME-LONGER-THAN-THE-WINDOW-IS-WIDE.TXT", Pattern(50, 17)),
  };
}

TEST_F(UnpackingTest, TreeLandsBelowTheDestination) {
  const std::vector<TestEntry> entries = TreePackage();
  Install(entries, 2.0);

  ExpectFilesWritten(entries);
  EXPECT_EQ(TreeListing(dir_), (std::map<std::string, long long>{
                                   {"PKG", -1},
                                   {"PKG/README.TXT", 100},
                                   {"PKG/DOCS", -1},
                                   {"PKG/DOCS/GUIDE.TXT", 300},
                                   {"PKG/DOCS/NOTES.TXT", 200},
                                   {"PKG/DOCS/OLD", -1},
                                   {"PKG/DOCS/OLD/HISTORY.TXT", 150},
                                   {"PKG/ALPHA", -1},
                                   {"PKG/BETA", -1},
                                   {"PKG/BETA/EMPTY.DAT", 0},
                                   {"PKG/BETA/FULL.BIN", 4096},
                                   {"PKG/BETA/OVER.BIN", 4097},
                                   {"PKG/BETA/A-NAME-LONGER-THAN-THE-WINDOW-IS-WIDE.TXT", 50},
                               }));
  EXPECT_EQ(fs::current_path(), dir_);
}

TEST_F(UnpackingTest, TreeLinesInTheWindow) {
  Install(TreePackage(), 2.0);

  const std::vector<std::string> lines = {
      "README.TXT",     "DOCS\\",         "DOCS\\GUIDE.TXT", "DOCS\\NOTES.TXT",
      "DOCS\\OLD\\",    "DOCS\\OLD\\HISTORY.TXT", "ALPHA\\", "BETA\\",
      "BETA\\EMPTY.DAT", "BETA\\FULL.BIN", "BETA\\OVER.BIN", "BETA\\A-NAME-LONGER-THAN-THE-WINDOW-IS-WIDE.TXT",
  };
  ASSERT_EQ(snapshots.size(), lines.size() + 1);
  for (size_t i = 1; i <= lines.size(); ++i) {
    SCOPED_TRACE("after entry " + std::to_string(i));
    EXPECT_EQ(snapshots[i - 1].window, WindowAfter(lines, i));
    EXPECT_EQ(snapshots[i - 1].progressPos.column, 43 + 2 * i);
  }
  // Five characters of directory and 27 of the name fill the 32 columns.
  EXPECT_EQ(snapshots.back().window[4], "BETA\\A-NAME-LONGER-THAN-THE-WIND");
}

TEST_F(UnpackingTest, ExistingDirectoryIsEnteredAsItIs) {
  fs::create_directory(dest_ / "DOCS");
  WriteHostFile(dest_ / "DOCS" / "MINE.TXT", "the user's own");
  const std::vector<TestEntry> entries = {DirectoryEntry("DOCS"), FileEntry("NEW.TXT", "new")};
  Install(entries, 4.0);

  EXPECT_EQ(TreeListing(dest_),
            (std::map<std::string, long long>{{"DOCS", -1}, {"DOCS/MINE.TXT", 14}, {"DOCS/NEW.TXT", 3}}));
}

TEST_F(UnpackingTest, ExistingFileIsEmptiedAndRewritten) {
  // Longer than the new content, so bytes left over from the old file would show.
  WriteHostFile(dest_ / "A.TXT", std::string(9000, 'o'));
  const std::vector<TestEntry> entries = {FileEntry("A.TXT", "short")};
  Install(entries, 4.0);

  EXPECT_EQ(ReadHostFile(dest_ / "A.TXT"), "short");
}

TEST_F(UnpackingTest, WordStreamEntriesAreConverted) {
  auto words = [](const std::string& bytes) {
    std::string stored;
    for (unsigned char c : bytes) {
      // Adding 255 leaves the converted byte the same. The letter n is 110, and 110 % 3 is 2, so
      // it is stored as 110 + 510 = 620, the bytes 6C 02.
      const uint16_t w = c == 0 ? 0 : static_cast<uint16_t>(c + 255 * (c % 3));  // 1 to 255 stored raised
      stored += static_cast<char>(w & 0xFF);
      stored += static_cast<char>(w >> 8);
    }
    return stored;
  };
  const std::string notes = "notes\r\n";
  // Zero, the lowest and the highest nonzero byte, stored as 0, 256 and 255. The length is given
  // because the text begins with a zero byte.
  const std::string other = std::string("\0\x01\xFF", 3);
  const std::vector<TestEntry> entries = {FileEntry("NOTES.DO_", words(notes)), DirectoryEntry("DOCS"),
                                          FileEntry("_", words(other))};
  Install(entries, 4.0);

  EXPECT_EQ(TreeListing(dest_), (std::map<std::string, long long>{
                                    {"NOTES.DOC", static_cast<long long>(notes.size())},
                                    {"DOCS", -1},
                                    {"DOCS/C", 3},
                                }));
  EXPECT_EQ(ReadHostFile(dest_ / "NOTES.DOC"), notes);
  EXPECT_EQ(ReadHostFile(dest_ / "DOCS" / "C"), other);
  ASSERT_EQ(snapshots.size(), 4u);
  // The window keeps the stored names: the line is drawn before the file is converted and its text
  // is not changed afterwards.
  EXPECT_EQ(snapshots[2].window, WindowAfter({"NOTES.DO_", "DOCS\\", "DOCS\\_"}, 3));
}

TEST_F(UnpackingTest, OtherKindIsWrittenAsAFileWithAnEmptyLine) {
  std::vector<TestEntry> entries = {FileEntry("A.TXT", "a"), FileEntry("ODD.BIN", "odd kind"),
                                    FileEntry("B.TXT", "b")};
  // A kind that FillMessageLine skips and UnpackEntry still copies. Its blank row uses up a line,
  // so B.TXT appears in the third.
  entries[1].kind = 7;
  Install(entries, 4.0);

  ExpectFilesWritten(entries);
  ASSERT_EQ(snapshots.size(), 4u);
  EXPECT_EQ(snapshots[2].window, WindowAfter({"A.TXT", "", "B.TXT"}, 3));
}

TEST_F(UnpackingTest, ManyEntriesFillTheBarOnlyAtCompletion) {
  std::vector<TestEntry> entries;
  for (int i = 1; i <= 30; ++i) entries.push_back(FileEntry("F" + std::to_string(i), Pattern(i, i)));
  // A step of 0 draws nothing after any entry, so all 25 cells are left to FinishDisplay.
  Install(entries, 0.0);

  ASSERT_EQ(snapshots.size(), 31u);
  for (size_t i = 0; i < 30; ++i) {
    SCOPED_TRACE("after entry " + std::to_string(i + 1));
    EXPECT_EQ(snapshots[i].bar, std::string(25, ' '));
    EXPECT_EQ(snapshots[i].percent, "..0");
    EXPECT_EQ(snapshots[i].progressPos.column, 43);
  }
  EXPECT_EQ(RowText(8, 43, 73), Shades(25) + "[100%]");
  ExpectFilesWritten(entries);
}

// After the first entry: the integer part of the step as written with ten
// decimals, and four times that step for the field; a value that does not read
// back as a 16-bit count draws none, and nothing goes past the bar or above 100.
TEST_F(UnpackingTest, CellsPerEntryAsFormatted) {
  struct Case {
    double cellsPerEntry;
    int cells;
    const char* percent;
  };
  // 2.5 gives 2 cells but 10 percent, because 4 x 2.5 is taken and not 4 x 2. In the same way 0.99
  // gives no cell and 3, the whole part of 3.96, and 24.9999999 stops at 99.
  const Case cases[] = {
      {4.0, 4, ".16"},
      {0.0, 0, "..0"},
      {2.5, 2, ".10"},
      {0.99, 0, "..3"},
      {24.9999999, 24, ".99"},
      {24.99999999999, 25, "100"},  // rounds up to 25.0000000000
      {25.0, 25, "100"},
      {30.0, 25, "100"},
      {32767.0, 25, "100"},
      {-3.0, 0, "..0"},
      {1e-300, 0, "..0"},
      {40000.0, 0, "..0"},
      {1e300, 0, "..0"},
      {std::numeric_limits<double>::infinity(), 0, "..0"},
      {std::numeric_limits<double>::quiet_NaN(), 0, "..0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("CellsPerEntry " + std::to_string(c.cellsPerEntry));
    HeadlessReset();
    snapshots.clear();
    SavedProgressPos = ScreenPosition{43, 8};
    Install({FileEntry("A", "")}, c.cellsPerEntry);
    ASSERT_EQ(snapshots.size(), 2u);
    EXPECT_EQ(snapshots[0].bar, Shades(c.cells) + std::string(25 - c.cells, ' '));
    EXPECT_EQ(snapshots[0].percent, c.percent);
    // FinishDisplay fills the bar without moving SavedProgressPos, so after the run it still tells
    // how many cells the entry drew.
    EXPECT_EQ(SavedProgressPos.column, 43 + c.cells);
    EXPECT_EQ(RowText(8, 43, 73), Shades(25) + "[100%]");
  }
}

// A step below one cell, as a package of more than 25 entries has, moves the bar
// whenever the entries so far add up to a further whole cell.
TEST_F(UnpackingTest, FractionalStepsMoveTheBarAndTheField) {
  struct After {
    int entry;
    int cells;
    const char* percent;
  };
  struct Case {
    int entries;
    double cellsPerEntry;
    std::vector<After> rows;
  };
  // At 0.25, entry 3 makes 0.75 cells and 3 percent, and entry 4 completes the first cell. At a
  // third, entry 40 reaches 13.33 cells, shown as 13 and 53, and completion supplies the rest.
  const Case cases[] = {
      {100, 0.25, {{1, 0, "..1"}, {3, 0, "..3"}, {4, 1, "..4"}, {50, 12, ".50"}, {99, 24, ".99"}, {100, 25, "100"}}},
      // Products read as written with ten decimals: 30 x (25 / 30) is 25, not
      // the 24.99... of a step cut to ten decimals first.
      {30, 25.0 / 30, {{6, 5, ".20"}, {29, 24, ".96"}, {30, 25, "100"}}},
      {40, 1.0 / 3, {{2, 0, "..2"}, {3, 1, "..4"}, {40, 13, ".53"}}},
      {10000, 25.0 / 10000, {{99, 0, "..0"}, {100, 0, "..1"}, {399, 0, "..3"}, {400, 1, "..4"}, {10000, 25, "100"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries of " + std::to_string(c.cellsPerEntry));
    HeadlessReset();
    snapshots.clear();
    SavedProgressPos = ScreenPosition{43, 8};
    std::vector<TestEntry> entries;
    for (int i = 1; i <= c.entries; ++i) entries.push_back(FileEntry("F" + std::to_string(i), ""));
    Install(entries, c.cellsPerEntry);
    ASSERT_EQ(snapshots.size(), static_cast<size_t>(c.entries) + 1);
    for (const After& row : c.rows) {
      SCOPED_TRACE("after entry " + std::to_string(row.entry));
      const Snapshot& s = snapshots[row.entry - 1];
      EXPECT_EQ(s.bar, Shades(row.cells) + std::string(25 - row.cells, ' '));
      EXPECT_EQ(s.percent, row.percent);
      EXPECT_EQ(s.progressPos.column, 43 + row.cells);
    }
    EXPECT_EQ(RowText(8, 43, 73), Shades(25) + "[100%]");
  }
}

TEST_F(UnpackingTest, ExtraArchiveBytesAreNeverWritten) {
  const std::vector<TestEntry> entries = {FileEntry("A.TXT", "alpha"), DirectoryEntry("SUB"), FileEntry("B.TXT", "beta")};
  // Copying is governed by the entry count and sizes, not by the end of the archive, so the tail
  // is left uncopied and goes when the archive is erased.
  Install(entries, 4.0, ArchiveOf(entries) + "EXTRA BYTES THAT BELONG TO NO ENTRY");

  EXPECT_EQ(TreeListing(dir_),
            (std::map<std::string, long long>{{"PKG", -1}, {"PKG/A.TXT", 5}, {"PKG/SUB", -1}, {"PKG/SUB/B.TXT", 4}}));
}

TEST_F(UnpackingTest, LinesShowTheWholeDirectoryWhenItsTextDiffers) {
  // Entered through a link, the current directory reads as the link's target.
  fs::create_directory_symlink("PKG", dir_ / "LINK");
  Prepare({FileEntry("A.TXT", "a")}, 4.0);
  HeadlessChangeHook = TakeSnapshot;
  UnpackAll(MakeText(DosPath(dir_ / "LINK")));
  HeadlessChangeHook = nullptr;

  // The destination's text ends in LINK and does not occur in the current directory's, so
  // FindRelativeDir wears nothing away and the line carries the full path in capitals.
  std::string whole = DosPath(dest_) + "\\A.TXT";
  for (char& c : whole) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  ASSERT_EQ(snapshots.size(), 2u);
  EXPECT_EQ(snapshots[0].window[0], Pad32(whole));
  EXPECT_EQ(ReadHostFile(dest_ / "A.TXT"), "a");
}

// Faults end the program by the run-time error stop, and nothing is undone.

TEST_F(UnpackingTest, ShortArchiveStopsWithEarlierFilesKept) {
  const std::vector<TestEntry> entries = ExamplePackage();
  // The second entry has 5000 of its 18040 bytes. One block of 4096 is written; the next finds
  // only 904 and stops with error 100 before its write.
  const std::string archive = entries[0].content + entries[1].content.substr(0, 5000);
  Prepare(entries, 4.0, archive);

  ExpectRunErrorStop(RunInChild([&] { Unpack(); }), 100);
  EXPECT_EQ(ReadHostFile(dest_ / "ZEV-SYS.DOC"), entries[0].content);
  EXPECT_EQ(ReadHostFile(dest_ / "ZEV-INFO.EXE"), entries[1].content.substr(0, 4096));
  EXPECT_FALSE(fs::exists(dest_ / "ZEV-SYS.EXE"));
  EXPECT_EQ(ReadHostFile(dir_ / "TEMPINST.ZEV"), archive);
}

TEST_F(UnpackingTest, DirectoryNamedLikeAPlainFileStops) {
  WriteHostFile(dest_ / "DOCS", "a plain file");
  Prepare({FileEntry("A.TXT", "a"), DirectoryEntry("DOCS"), FileEntry("B.TXT", "b")}, 4.0);

  // The stop comes at the second entry: A.TXT is written, B.TXT is not, and the archive stays
  // because erasing it comes after all entries.
  ExpectRunErrorStop(RunInChild([&] { Unpack(); }), 3);
  EXPECT_EQ(TreeListing(dir_), (std::map<std::string, long long>{
                                   {"TEMPINST.ZEV", 2}, {"PKG", -1}, {"PKG/A.TXT", 1}, {"PKG/DOCS", 12}}));
}

TEST_F(UnpackingTest, DirectoryEntryThroughALinkStops) {
  fs::create_directory(dir_ / "ELSEWHERE");
  // A link below the destination is refused, unlike a destination that is itself a link. Nothing
  // may reach the directory it points to.
  fs::create_directory_symlink("../ELSEWHERE", dest_ / "DOCS");
  Prepare({DirectoryEntry("DOCS"), FileEntry("B.TXT", "b")}, 4.0);

  ExpectRunErrorStop(RunInChild([&] { Unpack(); }), 5);
  EXPECT_TRUE(fs::is_empty(dir_ / "ELSEWHERE"));
  EXPECT_TRUE(fs::is_symlink(dest_ / "DOCS"));
}

TEST_F(UnpackingTest, ReadOnlyEntryFileStops) {
  // An exit code of its own tells a child that could not give up its privileges from one that hit
  // the expected stop.
  constexpr int kCannotDrop = 77;
  Prepare({FileEntry("A.TXT", "new")}, 4.0);
  WriteHostFile(dest_ / "A.TXT", "old");
  fs::permissions(dest_ / "A.TXT", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // Root writes read-only files anyway, so the child gives up its privileges.
  fs::permissions(dir_, fs::perms::all);
  // Under its new identity the child must still enter both directories, write in them and read the
  // archive, so that the mode of A.TXT is what stands in its way.
  fs::permissions(dest_, fs::perms::all);
  fs::permissions(dir_ / "TEMPINST.ZEV", fs::perms::all);

  const ChildResult result = RunInChild([&] {
    // Groups go first and the user last, since a process that has given up root may no longer
    // change its groups.
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0))
      _exit(kCannotDrop);
    Unpack();
  });
  if (result.exited && result.exitCode == kCannotDrop) GTEST_SKIP() << "cannot become an unprivileged user";

  ExpectRunErrorStop(result, 5);
  EXPECT_EQ(ReadHostFile(dest_ / "A.TXT"), "old");
}

TEST_F(UnpackingTest, WordStreamTargetThatExistsStops) {
  const std::string stored("\x41\x00\x00\x01", 4);  // 65, 256
  WriteHostFile(dest_ / "NOTES.DOC", "keep");
  Prepare({FileEntry("NOTES.DO_", stored)}, 4.0);

  ExpectRunErrorStop(RunInChild([&] { Unpack(); }), 5);
  EXPECT_EQ(ReadHostFile(dest_ / "NOTES.DOC"), "keep");
  EXPECT_EQ(ReadHostFile(dest_ / "NOTES.DO_"), stored);
  // The conversion had finished, 65 giving A and 256 giving 1, when the existing target stopped
  // it, so the stored file and the temporary one both remain.
  EXPECT_EQ(ReadHostFile(dest_ / "TEMPUNP.TMP"), "A\x01");
}

TEST_F(UnpackingTest, DestinationThatIsAPlainFileStops) {
  fs::remove(dest_);
  WriteHostFile(dest_, "not a directory");
  Prepare({FileEntry("A.TXT", "a")}, 4.0);

  // The change to the destination fails before the first entry, so the archive keeps its 1 byte
  // and the plain file its 15.
  ExpectRunErrorStop(RunInChild([&] { Unpack(); }), 3);
  EXPECT_EQ(TreeListing(dir_), (std::map<std::string, long long>{{"TEMPINST.ZEV", 1}, {"PKG", 15}}));
}

TEST_F(UnpackingTest, MissingArchiveStops) {
  // Prepare is left out so that there is no archive. The open fails before the destination is
  // entered, which therefore stays empty.
  FillBuildData({FileEntry("A.TXT", "a")}, 4.0);

  ExpectRunErrorStop(RunInChild([&] { Unpack(); }), 2);
  EXPECT_TRUE(fs::is_empty(dest_));
}

}  // namespace
