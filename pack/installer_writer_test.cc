/*
 * Tests WriteInstaller on real files: each case fills a temporary directory, plans a package from
 * it, writes the installer and looks at what is on disk afterwards. A good result is the template
 * image, then a block of header and entries, then the archive, and the checks take it apart with
 * HeaderOf and EntryOf. The failing cases require that whatever stood at the output path is still
 * there with nothing beside it. Planning and writing are separate calls, which lets a case change
 * a source between the two.
 */
#include "pack/installer_writer.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>

#include "tests/support/layout_model.h"
#include "tests/support/pack_fixture.h"

namespace {

// Googletest builds a new fixture object for each test, so no test sees the directory or image of
// another. Plan joins the sources to dir, but passes wordStreams on untouched, since those are
// names inside the package and not paths on disk.
class InstallerWriter : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  std::vector<uint8_t> image = FakeTemplate(300);

  PackagePlan Plan(const std::vector<std::string>& sources, const std::vector<std::string>& wordStreams = {},
                   const std::string& compression = "deflate") {
    BuildRequest request;
    for (const auto& s : sources) request.sources.push_back((dir / s).string());
    request.wordStreams = wordStreams;
    request.compression = compression;
    // Name, date and time are fixed, so the header can be compared with constants whatever the
    // clock says.
    request.releaser = "Ann";
    request.date = "17-05-98";
    request.time = "09:40";
    return PlanPackage(request, {{"linux", image}});
  }
};

TEST_F(InstallerWriter, WritesTheImageUnchangedThenABlockSizedForThePackageThenTheArchive) {
  WriteFile(dir / "ONE", "first");
  WriteFile(dir / "D/TWO", "second");
  // The explicit length of 3 is needed because the contents start with a zero byte, where a plain
  // literal would end.
  WriteFile(dir / "SETUP.C", std::string("\x00\x01\xFF", 3));
  PackagePlan plan = Plan({"ONE", "SETUP.C", "D"}, {"SETUP.C"}, "none");
  fs::path out = dir / "out/installer";
  fs::create_directories(out.parent_path());
  WriteInstaller(plan, out);

  std::vector<uint8_t> written = ReadBytes(out);
  const std::string archive = std::string("first") + std::string("\x00\x00\x01\x00\xFF\x00", 6) + "second";
  // Three sources make four entries, since D brings one for itself and one for the file TWO inside
  // it.
  const size_t blockBytes = sizeof(BuildDataHeader) + 4 * sizeof(PackageEntry);
  ASSERT_EQ(written.size(), image.size() + blockBytes + archive.size());
  EXPECT_TRUE(std::equal(image.begin(), image.end(), written.begin()));
  EXPECT_EQ(std::string(written.end() - static_cast<long>(archive.size()), written.end()), archive);

  size_t at = 0;
  auto header = HeaderOf(written, &at);
  EXPECT_EQ(at, image.size());
  EXPECT_EQ(uint32_t{header.blockBytes}, blockBytes);
  // StubImageSize counts the image and the block together, which makes it the offset of the
  // archive's first byte; the deflate test finds the stream that way.
  EXPECT_EQ(int32_t{header.StubImageSize}, static_cast<int32_t>(image.size() + blockBytes));
  EXPECT_EQ(header.EntryCount, 4u);
  // No cell count was asked for, so the plan takes the largest whole one that fits: 25 cells over
  // 4 entries is 6.25, which gives 6 and fills 24.
  EXPECT_EQ(double{header.CellsPerEntry}, 6.0);
  EXPECT_EQ(uint32_t{header.ArchiveSize}, archive.size());
  EXPECT_EQ(uint32_t{header.StoredArchiveSize}, archive.size());
  EXPECT_EQ(header.Codec, kStoredCodec);
  EXPECT_EQ(header.WindowBits, 0);
  // The block's CRC field sits at bytes 20 to 23 and cannot cover its own value, so it counts as
  // four zero bytes. The three chained calls cover the 20 bytes before it, the zeros, and the rest
  // of the block from byte 24.
  EXPECT_EQ(uint32_t{header.BlockCrc}, crc32(crc32(crc32(0, written.data() + at, 20), reinterpret_cast<const Bytef*>("\0\0\0\0"), 4),
                                            written.data() + at + 24, static_cast<uInt>(blockBytes - 24)));
  // zlib's own function is the oracle for the polynomial and its conventions.
  EXPECT_EQ(uint32_t{header.ArchiveCrc},
            crc32(0, reinterpret_cast<const Bytef*>(archive.data()), static_cast<uInt>(archive.size())));
  EXPECT_EQ(StoredText(header.release.ReleaseDate), "17-05-98");
  EXPECT_EQ(StoredText(header.release.ReleaseTime), "09:40");
  // The length is 10 although "Ann" has three letters, so it cannot be read as the number of
  // letters given.
  EXPECT_EQ(header.release.ReleaserName.length, 10);

  struct Expected {
    const char* name;
    int32_t offset;
    int32_t size;
    uint8_t kind;
  };
  // Offsets count archive bytes, not source bytes: SETUP.C has 3 bytes but takes 6 as a word
  // stream, so TWO starts at 5 + 6 = 11. The directory adds nothing to the archive and has offset
  // and size 0.
  const Expected expected[] = {
      {"ONE", 0, 5, kFileEntry}, {"SETUP._", 5, 6, kFileEntry}, {"D", 0, 0, kDirectoryEntry}, {"TWO", 11, 6, kFileEntry}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    PackageEntry e = EntryOf(written, i + 1);
    EXPECT_EQ(StoredText(e.Name), expected[i].name);
    EXPECT_EQ(int32_t{e.Offset}, expected[i].offset);
    EXPECT_EQ(int32_t{e.Size}, expected[i].size);
    EXPECT_EQ(e.Kind, expected[i].kind);
  }
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), {}), 1) << "no temporary file stays";
}

// Contents that tell every byte's place, so a shifted or repeated piece shows.
std::string Numbered(size_t size, char seed) {
  std::string text(size, '\0');
  // The i / 251 term breaks the 256-byte cycle that i * 7 alone would have. With seed 'a' (97),
  // byte 0 is 97 and byte 256 is 98, where without the term both would be 97.
  for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 7 + i / 251);
  return text;
}

TEST_F(InstallerWriter, CopiesFilesOfEverySizeAcrossItsBufferInOrder) {
  constexpr size_t kMiB = 1 << 20;
  struct Source {
    const char* name;
    size_t size;
  };
  // Sizes around the 1 MiB the writer gathers, the word stream (SETUP.C) crossing one.
  const Source sources[] = {{"A", 0}, {"B", 1}, {"C", kMiB - 1}, {"D", kMiB}, {"E", kMiB + 1},
                            {"SETUP.C", kMiB / 2 + 3}, {"F", 3 * kMiB + 5}, {"G", 2}};
  std::vector<std::string> names;
  std::string archive;
  char seed = 'a';
  for (const Source& source : sources) {
    const std::string contents = Numbered(source.size, seed++);
    WriteFile(dir / source.name, contents);
    names.push_back(source.name);
    if (std::string(source.name) == "SETUP.C")
      for (char c : contents) archive += std::string{c, '\0'};
    else
      archive += contents;
  }
  fs::path out = dir / "out/installer";
  fs::create_directories(out.parent_path());
  WriteInstaller(Plan(names, {"SETUP.C"}, "none"), out);
  std::vector<uint8_t> written = ReadBytes(out);
  // Must stop the test when it fails, because the next line steps back archive.size() bytes from
  // the end of the written file.
  ASSERT_GE(written.size(), archive.size());
  // Compares with == inside EXPECT_TRUE, so a failure does not print megabytes of contents.
  EXPECT_TRUE(std::string(written.end() - static_cast<long>(archive.size()), written.end()) == archive);
  EXPECT_EQ(uint32_t{HeaderOf(written).ArchiveCrc},
            crc32(0, reinterpret_cast<const Bytef*>(archive.data()), static_cast<uInt>(archive.size())));
}

TEST_F(InstallerWriter, DeflatesTheArchiveIntoOneStreamThatZlibDecodes) {
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "line " + std::to_string(i % 37) + " of the package\n";
  WriteFile(dir / "ONE", text);
  WriteFile(dir / "D/TWO", text.substr(0, 1000));
  fs::path out = dir / "installer";
  WriteInstaller(Plan({"ONE", "D"}), out);
  std::vector<uint8_t> written = ReadBytes(out);
  size_t at = 0;
  const BuildDataHeader header = HeaderOf(written, &at);
  const size_t archiveAt = static_cast<size_t>(header.StubImageSize);
  const std::string archive = text + text.substr(0, 1000);
  EXPECT_EQ(header.Codec, kDeflateCodec);
  EXPECT_EQ(header.WindowBits, 15);
  EXPECT_EQ(uint32_t{header.ArchiveSize}, archive.size());
  // Nothing may follow the stream, so its stored size must reach the end of the file. This is an
  // ASSERT because the decoding below reads that many bytes.
  ASSERT_EQ(uint32_t{header.StoredArchiveSize}, written.size() - archiveAt);
  EXPECT_LT(header.StoredArchiveSize, archive.size() / 10);
  EXPECT_EQ(uint32_t{header.ArchiveCrc},
            crc32(0, reinterpret_cast<const Bytef*>(archive.data()), static_cast<uInt>(archive.size())));
  const std::optional<std::vector<uint8_t>> decoded =
      layout_model::Inflated(written.data() + archiveAt, header.StoredArchiveSize, archive.size());
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), archive);
}

TEST_F(InstallerWriter, AFileThatChangesOnTheWayLeavesTheOldOutputAlone) {
  constexpr size_t kMiB = 1 << 20;
  struct Case {
    const char* what;
    std::string planned;
    std::string contents;
  };
  // The plan is made from the first text and the file then rewritten with the second. In the third
  // case the planned size fills the 1 MiB buffer exactly, so the extra byte shows only to a writer
  // that looks beyond a full buffer.
  const Case cases[] = {{"grew", "abcd", "abcdefgh"},
                        {"shrank", "abcd", "ab"},
                        {"grew by a byte past the buffer", std::string(kMiB, 'x'), std::string(kMiB + 1, 'x')},
                        {"shrank to nothing", "abcd", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "ONE", c.planned);
    PackagePlan plan = Plan({"ONE"});
    WriteFile(dir / "ONE", c.contents);
    fs::path out = dir / "out/installer";
    WriteFile(out, "old installer");
    EXPECT_THROW(WriteInstaller(plan, out), std::runtime_error);
    EXPECT_EQ(ReadFile(out), "old installer");
    EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), {}), 1);
  }
}

TEST_F(InstallerWriter, AnOutputThatIsADirectoryFailsWithoutLeftovers) {
  WriteFile(dir / "ONE", "abcd");
  fs::create_directories(dir / "out/installer");
  EXPECT_THROW(WriteInstaller(Plan({"ONE"}), dir / "out/installer"), std::runtime_error);
  // The one item counted is the directory named installer itself; a second would be a leftover of
  // the failed write.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), {}), 1);
}

}  // namespace
