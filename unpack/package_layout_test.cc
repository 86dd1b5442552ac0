/*
 * Builds installer files in memory, sound or spoiled in one place, and checks how ReadBuildData
 * takes them: what the accessors and Entry() give back, or which run-time error stops it.
 * InstallerBytes lays out image, block and archive, UseInstaller writes the result and points the
 * platform at it, and ReadBuildData has to run before the header accessors or Entry() are asked.
 * Runs that may stop go into a child process, because a run-time error ends the program. The name
 * tests at the end need no file; they hand RestoredReleaserName a ReleaseInfo built in memory.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/headless/own_image.h"
#include "unpack/package_layout.h"
#include "tests/support/unpack_fixture.h"

namespace {

using namespace unpack_test;

// The image takes bytes 0 to 999, so a sound block begins at byte 1000.
constexpr int32_t kImage = 1000;

// The installer is kept in own_, apart from dir_, so an empty dir_ after a run shows that
// ReadBuildData wrote nothing there.
class BuildDataTest : public TempDirTest {
 protected:
  // Writes the installer file and points the platform at it.
  void UseInstaller(const std::string& bytes, int32_t imageSize = kImage) {
    const fs::path file = own_ / "INSTALL.EXE";
    WriteHostFile(file, bytes);
    // The size given here is what the platform reports as the image's end. It is independent of
    // the header's own StubImageSize, so a test can set the two at odds; -1 stands for an end that
    // the platform cannot tell.
    HeadlessSetOwnFile(file.c_str(), imageSize);
  }
};

// File number i holds i bytes and every seventh entry is a directory, so a record taken from the
// wrong place shows in its size or kind as well as in its name.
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
  // Run in this process and not in a child, because the accessors below read the header that it
  // leaves in memory.
  ReadBuildData();
  EXPECT_EQ(EntryCount(), 50);
  // The field counts image and block together: 1000 + 4080 + 50 x 89 = 9530, the first byte of the
  // archive.
  EXPECT_EQ(StubImageSize(), kImage + static_cast<int32_t>(BuildDataBytes(50)));
  const double half = 0.5;
  uint64_t halfBits;
  // The expected value is compared as a bit pattern because that is the form CellsPerEntryBits
  // returns; memcpy takes the bits over without converting the number.
  memcpy(&halfBits, &half, sizeof halfBits);
  EXPECT_EQ(CellsPerEntryBits(), halfBits);
  EXPECT_EQ(ArchiveSize(), ArchiveOf(entries).size());
  // In order, as the unpacking asks, and out of it, across the reads of 23 records.
  std::vector<int> order;
  for (int i = 1; i <= 50; ++i) order.push_back(i);
  // Jumps from the last entry to the first, then steps backwards from 24 to 23 and forwards from
  // 46 to 47, the pairs on either side of a multiple of 23. A buffer kept from an earlier read
  // must not answer for a record outside it.
  for (int i : {50, 1, 24, 23, 46, 47, 2}) order.push_back(i);
  for (int number : order) {
    SCOPED_TRACE("entry " + std::to_string(number));
    const PackageEntry entry = Entry(number);
    // Entry numbers begin at 1, the vector's indexes at 0.
    const TestEntry& expected = entries[static_cast<size_t>(number - 1)];
    EXPECT_EQ(TextString(entry.Name), expected.name);
    EXPECT_EQ(entry.Kind, expected.kind);
    EXPECT_EQ(entry.Size, static_cast<int32_t>(expected.content.size()));
  }
}

TEST_F(BuildDataTest, AHeaderThatDoesNotDescribeItsFileStopsWith100AndWritesNothing) {
  const std::vector<TestEntry> entries = NumberedEntries(3);
  const std::string sound = InstallerBytes(entries, 4.0, kImage);
  // 1000 + 4080 + 3 x 89 = 5347, where the table ends and the archive begins.
  const size_t blockEnd = kImage + BuildDataBytes(3);
  auto changed = [&](std::function<void(BuildDataHeader&)> change) {
    return InstallerBytes(entries, 4.0, kImage, change);
  };
  struct Case {
    const char* what;
    std::string bytes;
    int32_t imageSize;
  };
  const Case cases[] = {
      {"another signature", changed([](BuildDataHeader& h) { h.signature[15] = '1'; }), kImage},
      {"a block one byte longer", changed([](BuildDataHeader& h) {
         // Both fields grow together, to 4348 and 5348, so they still agree with each other and
         // with the image. Only EntryCount gives the change away: three entries make 4347.
         ++h.blockBytes;
         ++h.StubImageSize;
       }),
       kImage},
      {"a block one entry shorter", changed([](BuildDataHeader& h) {
         // Again the two fields stay in step, at 4258 and 5258, while EntryCount still says three.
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
      {"an unknown codec", changed([](BuildDataHeader& h) { h.Codec = 2; }), kImage},
      {"stored, with fewer bytes in the file than decoded", changed([](BuildDataHeader& h) { --h.StoredArchiveSize; }),
       kImage},
      {"deflate without a window", changed([](BuildDataHeader& h) { h.Codec = kDeflateCodec; }), kImage},
      {"deflate with a window of 64 KiB", changed([](BuildDataHeader& h) {
         h.Codec = kDeflateCodec;
         // 2^16 is 65536 bytes, twice the 32768 that deflate's distances can reach.
         h.WindowBits = 16;
       }),
       kImage},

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
    ExpectRunErrorStop(RunInChild([] { ReadBuildData(); }), 100);
    EXPECT_TRUE(fs::is_empty(dir_));
  }
  // The same file, whole and cut where the archive begins (an empty archive), is sound.
  for (const std::string& bytes : {sound, sound.substr(0, blockEnd)}) {
    // The cut file ends at byte 5347 and still passes, since the header and the table are whole. A
    // missing archive is met later, by SeparateArchive and CheckIndex.
    UseInstaller(bytes);
    EXPECT_EQ(RunInChild([] { ReadBuildData(); }).exitCode, kChildReturned);
  }
}

TEST_F(BuildDataTest, ATableThatIsNotAsBuiltOrLeadsOutOfTheDestinationStopsBeforeAnythingIsWritten) {
  // The odd entry stands third, between sound ones, so the check has to go on past the first
  // records to find it.
  auto withEntry = [](TestEntry odd) {
    return std::vector<TestEntry>{DirectoryEntry("DOCS"), FileEntry("A.TXT", "aa"), odd, FileEntry("B.TXT", "bbb")};
  };
  auto withName = [&](const std::string& name, uint8_t kind) {
    return InstallerBytes(withEntry(TestEntry{name, kind, kind == kDirectoryEntry ? "" : "x", std::nullopt}), 4.0, kImage);
  };
  const std::string sound = withName("C.TXT", kFileEntry);
  const size_t tableAt = kImage + sizeof(BuildDataHeader);
  // The block is not sealed again after the flip, so BlockCrc no longer matches.
  auto flipped = [&](size_t at) {
    std::string bytes = sound;
    bytes[at] = static_cast<char>(bytes[at] ^ 0x10);
    return bytes;
  };
  // Offsets and sizes of the third entry, C.TXT, patched with the block sealed again.
  auto tiled = [&](int32_t offset, int32_t size) {
    std::string bytes = sound;
    PackageEntry entry;
    // Copied out to a local record and back, because the table lies at whatever byte the string
    // gives it.
    std::memcpy(&entry, &bytes[tableAt + 2 * sizeof entry], sizeof entry);
    entry.Offset = offset;
    entry.Size = size;
    std::memcpy(&bytes[tableAt + 2 * sizeof entry], &entry, sizeof entry);
    // Without a new BlockCrc the patch would stop with 154, as the flipped bytes do, and the
    // offsets and sizes would never be judged.
    return Resealed(bytes, kImage);
  };
  struct Case {
    const char* what;
    std::string bytes;
    int code;
  };
  // In an 89-byte record byte 1 is the name's first character and byte 84 the low byte of Size,
  // behind 80 bytes of Name and 4 of Offset. The flip turns the size 1 into 17, which breaks the
  // sequence of files as well, yet 154 is expected: the CRC has to be judged before the entries
  // are.
  const Case cases[] = {
      {"a flipped byte of a name", flipped(tableAt + 2 * sizeof(PackageEntry) + 1), 154},
      {"a flipped byte of a size", flipped(tableAt + 2 * sizeof(PackageEntry) + 84), 154},
      {"a flipped byte of the release", flipped(kImage + offsetof(BuildDataHeader, release) + 3), 154},
      {"a flipped byte of the archive's CRC", flipped(kImage + offsetof(BuildDataHeader, ArchiveCrc)), 154},
      {"a flipped byte of the block's own CRC", flipped(kImage + offsetof(BuildDataHeader, BlockCrc)), 154},
      {"an offset that skips a byte", tiled(6, 1), 100},
      {"an offset that goes back", tiled(4, 1), 100},
      {"a size one byte longer", tiled(5, 2), 100},
      {"a size one byte shorter", tiled(5, 0), 100},
      {"a negative size", tiled(5, -1), 100},
      {"a size past 2 GiB, wrapping to the sum", tiled(5, INT32_MIN + 1), 100},
      {"a file name with \"..\"", withName("..", kFileEntry), 3},
      {"a file name \".\"", withName(".", kFileEntry), 3},
      {"an empty file name", withName("", kFileEntry), 3},
      {"a file name with a path", withName("..\\..\\X", kFileEntry), 3},
      {"a file name with a slash", withName("../X", kFileEntry), 3},
      {"a file name with a leading \"\\\"", withName("\\TMP\\X", kFileEntry), 3},
      {"a file name with a drive", withName("C:X", kFileEntry), 3},
      {"a file name with a colon", withName("A:B", kFileEntry), 3},
      {"an executable file's name with \"..\"", withName("..", kExecutableEntry), 3},
      {"a directory \"..\"", withName("..", kDirectoryEntry), 3},
      {"a directory through \"..\"", withName("DOCS\\..\\..\\X", kDirectoryEntry), 3},
      {"a directory through \".\"", withName("DOCS\\.", kDirectoryEntry), 3},
      {"a directory with a leading \"\\\"", withName("\\TMP\\X", kDirectoryEntry), 3},
      {"a directory with a drive", withName("C:\\TMP\\X", kDirectoryEntry), 3},
      {"a directory on a drive's current directory", withName("C:X", kDirectoryEntry), 3},
      {"a directory with a slash", withName("DOCS/../..", kDirectoryEntry), 3},
      {"a directory with an empty part", withName("DOCS\\\\X", kDirectoryEntry), 3},
      {"a directory ending in \"\\\"", withName("DOCS\\", kDirectoryEntry), 3},
      {"an empty directory name", withName("", kDirectoryEntry), 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UseInstaller(c.bytes);
    ExpectRunErrorStop(RunInChild([] { ReadBuildData(); }), c.code);
    EXPECT_TRUE(fs::is_empty(dir_));
  }
  // Dots and odd characters inside a part stay where they are.
  for (auto [name, kind] : {std::pair{"...", kFileEntry}, {".PROFILE", kFileEntry}, {"A..B", kFileEntry},
                            {"DOCS\\..X\\.Y", kDirectoryEntry}, {"DOCS\\A B", kDirectoryEntry}}) {
    // Only a part that is exactly "." or ".." is refused; "..X" and "A..B" are ordinary names.
    SCOPED_TRACE(name);
    UseInstaller(withName(name, kind));
    EXPECT_EQ(RunInChild([] { ReadBuildData(); }).exitCode, kChildReturned);
  }
}

TEST_F(BuildDataTest, EveryRecordOfALargeTableIsChecked) {
  // The bad name comes last, behind many reads of the fixed buffer.
  std::vector<TestEntry> entries = NumberedEntries(5000);
  entries.push_back(FileEntry("..", "x"));
  UseInstaller(InstallerBytes(entries, 0.0, kImage));
  ExpectRunErrorStop(RunInChild([] { ReadBuildData(); }), 3);
  // The same table with only the last name changed now passes, so the stop above came from that
  // name and not from the table's length.
  entries.back().name = "LAST";
  UseInstaller(InstallerBytes(entries, 0.0, kImage));
  EXPECT_EQ(RunInChild([] { ReadBuildData(); }).exitCode, kChildReturned);
}

TEST_F(BuildDataTest, LengthBytesBeyondTheirFieldsAreHeldToThem) {
  std::vector<TestEntry> entries = {FileEntry("A", "a")};
  UseInstaller(InstallerBytes(entries, 4.0, kImage, [](BuildDataHeader& h) {
    h.release.ReleaserName.length = 255;
    // One more than the field's 5 characters, the smallest length that has to be cut.
    h.release.ReleaseTime.length = 6;
    h.release.ReleaseDate.length = 200;
  }));
  // The record's length byte is its first.
  std::string bytes = ReadHostFile(own_ / "INSTALL.EXE");
  // The callback above reaches only the header, so the table's byte is changed in the finished
  // file, which then needs a new BlockCrc.
  bytes[kImage + sizeof(BuildDataHeader)] = static_cast<char>(255);
  UseInstaller(Resealed(bytes, kImage));
  ReadBuildData();
  EXPECT_EQ(BuildData()->release.ReleaserName.length, 10);
  EXPECT_EQ(BuildData()->release.ReleaseTime.length, 5);
  EXPECT_EQ(BuildData()->release.ReleaseDate.length, 8);
  EXPECT_EQ(Entry(1).Name.length, 79);
}

template <int N>
void Store(ShortText<N>& field, const std::string& s) {
  // The length comes from the string's size, so NULs inside the text are stored like other
  // characters.
  Assign(field, reinterpret_cast<const uint8_t*>(s.data()), static_cast<int>(s.size()));
}

template <int N>
std::string FromText(const ShortText<N>& t) {
  // Built from the length, not up to a NUL: the tests compare texts that contain NULs.
  return std::string(reinterpret_cast<const char*>(t.chars), t.length);
}

// The name as the builder stores it: padded with NULs to 10, every character shifted.
ShortText<10> StoredName(const std::string& shown) {
  std::string padded = shown;
  padded.resize(10, '\0');
  // The sum is cut to 8 bits: 'A' (41h) is stored as 9Bh, a padding NUL as 5Ah, and FFh wraps
  // round to 59h. The cast to uint8_t keeps characters above 7Fh from being added as negative
  // numbers.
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
  // Texts with NULs inside are given with their length, since a plain literal would end at the
  // first one. In the wrapping cases 05h less 5Ah gives ABh and 00h gives A6h; the nine bytes of
  // 5Ah behind them are NULs once restored, and drop off.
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
    // Guards the table itself: Store takes the length from the string, so a shorter text would
    // test a different field length.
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
  // ReadBuildData is not run here, so its own limit on lengths does not help; RestoredReleaserName
  // has to hold 255 to 10 by itself.
  release.ReleaserName.length = 255;
  EXPECT_EQ(FromText(RestoredReleaserName(release)), "ABCDEFGHIJ");
}

}  // namespace
