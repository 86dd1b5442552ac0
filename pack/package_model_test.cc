/*
 * Turns small trees of real files into entries and plans, and compares order, stored names, sizes,
 * offsets and progress steps. The entry tests go through Collect, which runs CollectEntries alone,
 * and two of them reduce the result with Summary to the fields they compare. The plan tests run
 * PlanPackage on a fake template instead. GoogleTest builds a new fixture for each test, so no
 * files carry over from one to the next.
 */
#include "pack/package_model.h"

#include <gtest/gtest.h>

#include "pack/refusal.h"
#include "tests/support/pack_fixture.h"

namespace {

struct Shown {
  std::string name;
  // An int where PlannedEntry has a uint8_t: streamed as a uint8_t, a failed comparison would
  // print the kind as a character, not a number.
  int kind;
  int64_t size;
  bool operator==(const Shown&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Shown& s) {
  return out << "{" << s.name << ", kind " << s.kind << ", " << s.size << "}";
}

std::vector<Shown> Summary(const std::vector<PlannedEntry>& entries) {
  std::vector<Shown> shown;
  for (const PlannedEntry& e : entries) shown.push_back({e.name, e.kind, e.size});
  return shown;
}

std::vector<PlannedEntry> Collect(const std::vector<std::string>& sources,
                                   const std::vector<std::string>& wordStreams) {
  BuildRequest request;
  request.sources = sources;
  request.wordStreams = wordStreams;
  return CollectEntries(request);
}

class PackageModel : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  std::string At(const std::string& name) const { return (dir / name).string(); }
};

// The sources name pkg first, yet INFO.EXE and NOTE lead because they were given as files. Inside
// a directory its files come before its subdirectories. A file entry holds only its last
// component, while a directory entry holds its path from the source down, and the slash after
// "other/" is dropped.
TEST_F(PackageModel, TopLevelFilesComeFirstThenEachTreeDepthFirst) {
  WriteFile(dir / "pkg/b.txt", "bb");
  WriteFile(dir / "pkg/a.txt", "a");
  WriteFile(dir / "pkg/SUB2/x", "xxx");
  WriteFile(dir / "pkg/SUB1/y", "yyyy");
  WriteFile(dir / "pkg/SUB1/DEEP/z", "zzzzz");
  fs::create_directories(dir / "pkg/EMPTY");
  WriteFile(dir / "other/o", "o");
  WriteFile(dir / "INFO.EXE", "12345678");
  WriteFile(dir / "loose/NOTE", "n");

  auto entries = Collect({At("pkg"), At("INFO.EXE"), At("other/"), At("loose/NOTE")}, {});
  std::vector<Shown> expected = {
      {"INFO.EXE", kFileEntry, 8},    {"NOTE", kFileEntry, 1},           {"pkg", kDirectoryEntry, 0},
      {"a.txt", kFileEntry, 1},       {"b.txt", kFileEntry, 2},          {"pkg\\EMPTY", kDirectoryEntry, 0},
      {"pkg\\SUB1", kDirectoryEntry, 0}, {"y", kFileEntry, 4},           {"pkg\\SUB1\\DEEP", kDirectoryEntry, 0},
      {"z", kFileEntry, 5},           {"pkg\\SUB2", kDirectoryEntry, 0}, {"x", kFileEntry, 3},
      {"other", kDirectoryEntry, 0},  {"o", kFileEntry, 1},
  };
  EXPECT_EQ(Summary(entries), expected);
}

TEST_F(PackageModel, NamesSortByBytesWhateverOrderTheyWereMadeIn) {
  for (const char* name : {"b2", "B1", "a3", "_x", "A4"}) WriteFile(dir / "d" / name, name);
  // By its byte "0" sorts before all the other names here, but it is a directory, so it must still
  // come last.
  fs::create_directories(dir / "d/0");
  auto entries = Collect({At("d")}, {});
  std::vector<std::string> names;
  // Byte order puts capitals before "_" and "_" before small letters: 0x41, 0x42, 0x5F, 0x61,
  // 0x62.
  for (const auto& e : entries) names.push_back(e.name);
  // "_x" is refused only as a file name ending in "_": here it only starts with one.
  EXPECT_EQ(names, (std::vector<std::string>{"d", "A4", "B1", "_x", "a3", "b2", "d\\0"}));
}

TEST_F(PackageModel, AWordStreamTakesTwoBytesPerByteUnderItsUnderscoreName) {
  WriteFile(dir / "SETUP.C", "abc");
  WriteFile(dir / "tree/sub/CONF.C", "12345");
  // The word streams are named without the temporary directory that the sources carry. SETUP.C
  // holds 3 bytes and so takes 6, CONF.C holds 5 and takes 10.
  auto entries = Collect({At("SETUP.C"), At("tree")}, {"SETUP.C", "tree/sub/CONF.C"});
  std::vector<Shown> expected = {
      {"SETUP._", kFileEntry, 6},
      {"tree", kDirectoryEntry, 0},
      {"tree\\sub", kDirectoryEntry, 0},
      {"CONF._", kFileEntry, 10},
  };
  EXPECT_EQ(Summary(entries), expected);
  EXPECT_TRUE(entries[0].wordStream);
  EXPECT_TRUE(entries[3].wordStream);
}

// Neither a repeated name along one tree nor one that differs only in case between two trees may
// count as a clash.
TEST_F(PackageModel, TheSameNameInDifferentDirectoriesIsFine) {
  WriteFile(dir / "one/README", "1");
  WriteFile(dir / "one/sub/README", "2");
  WriteFile(dir / "two/readme", "3");
  EXPECT_NO_THROW(Collect({At("one"), At("two")}, {}));
}

// The name has to equal BuildRequest's default target, which these requests leave as it is.
std::vector<StubTemplate> Templates(const std::vector<uint8_t>& image) { return {{"linux", image}}; }

TEST_F(PackageModel, PlanGivesOffsetsInArchiveOrderAndTheDefaultCells) {
  WriteFile(dir / "A", std::string(10, 'a'));
  WriteFile(dir / "D/B", std::string(7, 'b'));
  WriteFile(dir / "D/E/C", std::string(3, 'c'));
  std::vector<uint8_t> image = FakeTemplate();
  BuildRequest request;
  request.sources = {At("D"), At("A")};
  // Pins the release moment to the start of 1970, so the date and time below don't depend on the
  // clock.
  request.sourceDateEpoch = "0";
  PackagePlan plan = PlanPackage(request, Templates(image));
  ASSERT_EQ(plan.entries.size(), 5u);  // A, D, B, D\E, C
  EXPECT_EQ(plan.entries[0].offset, 0);
  // Directories take no archive bytes: A fills 0 to 9, B starts at 10 although D stands between
  // them, and C starts at 10 + 7 = 17 and ends at 20.
  EXPECT_EQ(plan.entries[2].offset, 10);
  EXPECT_EQ(plan.entries[4].offset, 17);
  EXPECT_EQ(plan.archiveSize, 20);
  EXPECT_EQ(plan.cellsPerEntry, 5);
  EXPECT_EQ(plan.moment.date, "01-01-70");
  EXPECT_EQ(plan.moment.time, "00:00");
}

TEST_F(PackageModel, DefaultCellsAreTheLargestThatFitTheBar) {
  std::vector<uint8_t> image = FakeTemplate();
  auto templates = Templates(image);
  struct Case {
    int entries;
    double cells;
  };
  // The bar has 25 cells. Up to 25 entries the step is rounded down, so 6 entries get 4 and 13 get
  // 1; from 26 on it is the plain quotient, as 25 / 40 = 0.625. The values are compared exactly,
  // so the 26 case repeats the division.
  for (Case c : {Case{1, 25}, Case{6, 4}, Case{12, 2}, Case{13, 1}, Case{25, 1}, Case{26, 25.0 / 26},
                 Case{40, 0.625}, Case{100, 0.25}}) {
    SCOPED_TRACE(std::to_string(c.entries) + " entries");
    TemporaryDirectory sources;
    BuildRequest request;
    request.date = "01-02-03";
    request.time = "04:05";
    for (int i = 0; i < c.entries; ++i) {
      WriteFile(sources / ("F" + std::to_string(i)), "x");
      request.sources.push_back((sources / ("F" + std::to_string(i))).string());
    }
    EXPECT_EQ(PlanPackage(request, templates).cellsPerEntry, c.cells);
  }
}

}  // namespace
