/*
 * Checks the reading of the data block behind the image in the installer's own file, and the
 * restoring of the releaser's name. The file tests write an installer, tell the platform its path
 * and image size, and call ReadBuildData, which has to come before the header accessors and Entry
 * because those use what it loaded. Unsound files are read in a child process, since refusing one
 * stops the program. The name tests need no file and build a ReleaseInfo directly.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "platform/headless/own_image.h"
#include "unpack/package_layout.h"
#include "tests/support/unpack_fixture.h"

namespace {

using namespace unpack_test;

// The installers are built with their block at this offset; a case that passes another image size
// makes the platform and the file disagree.
constexpr int32_t kImage = 1000;

class BuildDataTest : public TempDirTest {
 protected:
  // Writes the installer file and points the platform at it.
  void UseInstaller(const std::string& bytes, int32_t imageSize = kImage) {
    // The installer goes into own_ so that dir_ stays empty, which the refusal cases check.
    const fs::path file = own_ / "INSTALL.EXE";
    WriteHostFile(file, bytes);
    HeadlessSetOwnFile(file.c_str(), imageSize);
  }
};

// File i holds i bytes and each seventh entry is a directory, so a record taken one place off
// differs in name and, between files, in size.
std::vector<TestEntry> NumberedEntries(int count) {
  std::vector<TestEntry> entries;
  for (int i = 1; i <= count; ++i)
    entries.push_back(i % 7 == 0 ? DirectoryEntry("D" + std::to_string(i))
                                 : FileEntry("F" + std::to_string(i), std::string(static_cast<size_t>(i), 'x')));
  return entries;
}

TEST_F(BuildDataTest, ReadsTheHeaderBehindTheImageAndEachEntryWhenAsked) {
  const std::vector<TestEntry> entries = NumberedEntries(50);
  UseInstaller(InstallerBytes(entries, 0.5, kImage));
  ReadBuildData();
  EXPECT_EQ(EntryCount(), 50);
  EXPECT_EQ(StubImageSize(), kImage + static_cast<int32_t>(BuildDataBytes(50)));
  const double half = 0.5;
  uint64_t halfBits;
  // Comparing the bits demands the exact stored value, with no rounding let through.
  memcpy(&halfBits, &half, sizeof halfBits);
  EXPECT_EQ(CellsPerEntryBits(), halfBits);
  EXPECT_EQ(ArchiveSize(), ArchiveOf(entries).size());
  // In order, as the unpacking asks, and out of it, across the reads of 23 records.
  std::vector<int> order;
  for (int i = 1; i <= 50; ++i) order.push_back(i);
  // The run in order ends holding 47 to 50, so 50 needs no read. Then 1 loads 1 to 23, 24 loads 24
  // to 46, 23 lies before those and loads 23 to 45, 46 loads the last five, 47 is held, and 2
  // reads again.
  for (int i : {50, 1, 24, 23, 46, 47, 2}) order.push_back(i);
  for (int number : order) {
    SCOPED_TRACE("entry " + std::to_string(number));
    const PackageEntry entry = Entry(number);
    const TestEntry& expected = entries[static_cast<size_t>(number - 1)];
    EXPECT_EQ(TextString(entry.Name), expected.name);
    EXPECT_EQ(entry.Kind, expected.kind);
    EXPECT_EQ(entry.Size, static_cast<int32_t>(expected.content.size()));
  }
}

TEST_F(BuildDataTest, AHeaderThatDoesNotDescribeItsFileStopsWith100AndWritesNothing) {
  const std::vector<TestEntry> entries = NumberedEntries(3);
  const std::string sound = InstallerBytes(entries, 4.0, kImage);
  const size_t blockEnd = kImage + BuildDataBytes(3);
  // Builds the sound installer with one change to its header, so that a refusal can be put down to
  // that change.
  auto changed = [&](std::function<void(BuildDataHeader&)> change) {
    return InstallerBytes(entries, 4.0, kImage, change);
  };
  struct Case {
    const char* what;
    std::string bytes;
    int32_t imageSize;
  };
  // Cuts inside the header are refused by the length check before anything is read. Cuts behind it
  // leave a readable header, whose StubImageSize then exceeds the file's length.
  const Case cases[] = {
      {"another signature", changed([](BuildDataHeader& h) { h.signature[15] = '1'; }), kImage},
      {"a block one byte longer", changed([](BuildDataHeader& h) {
         // Both sizes move together, so they still agree with the image size and only the
         // comparison with the entry count can refuse the block.
         ++h.blockBytes;
         ++h.StubImageSize;
       }),
       kImage},
      {"a block one entry shorter", changed([](BuildDataHeader& h) {
         // Again both sizes agree with each other, while the count still says three entries.
         h.blockBytes -= sizeof(PackageEntry);
         h.StubImageSize -= sizeof(PackageEntry);
       }),
       kImage},
      {"more entries than the block holds", changed([](BuildDataHeader& h) { ++h.EntryCount; }), kImage},
      {"the largest count, in a block of three", changed([](BuildDataHeader& h) { h.EntryCount = 65535; }), kImage},
      {"the archive one byte early", changed([](BuildDataHeader& h) { --h.StubImageSize; }), kImage},
      {"the archive one byte late", changed([](BuildDataHeader& h) { ++h.StubImageSize; }), kImage},
      {"a negative archive offset", changed([](BuildDataHeader& h) { h.StubImageSize = -1; }), kImage},
      {"an archive reaching past 2 GiB", changed([](BuildDataHeader& h) { h.ArchiveSize = INT32_MAX; }), kImage},
      {"an image the platform cannot tell", sound, -1},
      {"an image longer than the file", sound, static_cast<int32_t>(sound.size()) + 1},
      {"the block one byte off its place", sound, kImage + 1},
      {"no file beyond the image", sound.substr(0, kImage), kImage},
      {"cut inside the header", sound.substr(0, kImage + 100), kImage},
      {"cut one byte into the header", sound.substr(0, kImage + 1), kImage},
      {"cut inside the table", sound.substr(0, blockEnd - 50), kImage},
      {"cut one byte before the archive", sound.substr(0, blockEnd - 1), kImage},
      {"an empty file", "", kImage},
      {"an empty file with no image", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseInstaller(c.bytes, c.imageSize);
    // The lambda runs in a child because the run error ends the process that meets it.
    ExpectRunErrorStop(RunInChild([] { ReadBuildData(); }), 100);
    EXPECT_TRUE(fs::is_empty(dir_));
  }
  // The same file, whole and cut where the archive begins (an empty archive), is sound.
  for (const std::string& bytes : {sound, sound.substr(0, blockEnd)}) {
    // A file ending at blockEnd is as long as StubImageSize says, the shortest length accepted;
    // one byte less is refused above.
    UseInstaller(bytes);
    EXPECT_EQ(RunInChild([] { ReadBuildData(); }).exitCode, kChildReturned);
  }
}

TEST_F(BuildDataTest, LengthBytesBeyondTheirFieldsAreHeldToThem) {
  std::vector<TestEntry> entries = {FileEntry("A", "a")};
  // The fields hold 10, 5 and 8 characters; the 6 is just one too many.
  UseInstaller(InstallerBytes(entries, 4.0, kImage, [](BuildDataHeader& h) {
    h.release.ReleaserName.length = 255;
    h.release.ReleaseTime.length = 6;
    h.release.ReleaseDate.length = 200;
  }));
  // The record's length byte is its first.
  std::string bytes = ReadHostFile(own_ / "INSTALL.EXE");
  // The callback reaches the header alone, so the first record's length byte is changed in the
  // finished file.
  bytes[kImage + sizeof(BuildDataHeader)] = static_cast<char>(255);
  UseInstaller(bytes);
  ReadBuildData();
  EXPECT_EQ(BuildData()->release.ReleaserName.length, 10);
  EXPECT_EQ(BuildData()->release.ReleaseTime.length, 5);
  EXPECT_EQ(BuildData()->release.ReleaseDate.length, 8);
  EXPECT_EQ(Entry(1).Name.length, 79);
}

template <int N>
void Store(ShortText<N>& field, const std::string& s) {
  Assign(field, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
}

template <int N>
std::string FromText(const ShortText<N>& t) {
  // The length is passed explicitly so that NULs inside the text survive.
  return std::string(reinterpret_cast<const char*>(t.chars), t.length);
}

// The name as the builder stores it: padded with NULs to 10, every character shifted.
ShortText<10> StoredName(const std::string& shown) {
  std::string padded = shown;
  padded.resize(10, '\0');
  // The sum is cut to eight bits, so high characters wrap round, and a padding NUL is stored as
  // kNameShift itself.
  for (char& c : padded) c = static_cast<char>(static_cast<uint8_t>(c) + kNameShift);
  ShortText<10> name;
  Store(name, padded);
  return name;
}

TEST(RestoredReleaserNameTest, TakesTheShiftOffAndDropsThePadding) {
  struct Case {
    const char* what;
    std::string stored;  // the 10 stored bytes
    std::string shown;
  };
  auto shifted = [](const std::string& shown) { return FromText(StoredName(shown)); };
  // Strings with NULs inside are given their length, as the literal alone would end at the first
  // NUL. In the last two cases the nine kNameShift bytes restore to NULs and are dropped, leaving
  // one character: 05h becomes 256 - kNameShift + 5.
  const Case cases[] = {
      {"10 characters", shifted("ABCDEFGHIJ"), "ABCDEFGHIJ"},
      {"6 characters and four NULs", shifted("Ann Co"), "Ann Co"},
      {"NUL from end to end", shifted(""), ""},
      {"a NUL inside stays", shifted(std::string("A\0B", 3)), std::string("A\0B", 3)},
      {"leading NULs stay", shifted(std::string("\0\0xy", 4)), std::string("\0\0xy", 4)},
      {"top of the range", shifted("\xFF\x80"), "\xFF\x80"},
      // Stored codes below the shift wrap round to the top of the range.
      {"stored 05h", std::string("\x05") + std::string(9, static_cast<char>(kNameShift)),
       std::string(1, static_cast<char>(256 - kNameShift + 5))},
      {"stored 00h", std::string(1, '\0') + std::string(9, static_cast<char>(kNameShift)),
       std::string(1, static_cast<char>(256 - kNameShift))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.stored.size(), 10u);
    ReleaseInfo release{};
    Store(release.ReleaserName, c.stored);
    EXPECT_EQ(FromText(RestoredReleaserName(release)), c.shown);
  }
}

// A hostile length byte names no more than the field's ten characters.
TEST(RestoredReleaserNameTest, HoldsALongLengthToTheField) {
  ReleaseInfo release{};
  release.ReleaserName = StoredName("ABCDEFGHIJ");
  // All ten characters are other than NUL, so the dropping of padding cannot hide a length that
  // was held wrongly.
  release.ReleaserName.length = 255;
  EXPECT_EQ(FromText(RestoredReleaserName(release)), "ABCDEFGHIJ");
}

}  // namespace
