/*
 * The tests build small installers in memory with a layout model, save them, and read them back
 * against a template list that the fixture supplies. Most of them start from one sound package and
 * damage chosen bytes, so that a single rule decides the outcome. Damage to the program part, the
 * header or the table must make ReadInstaller throw, while damage to the archive passes it and is
 * reported by ArchiveProblem. The last test uses real templates instead, and follows one file of
 * an older format through reading, verifying and extracting.
 */
#include "pack/archive_decoder.h"
#include "pack/installer_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "pack/extract.h"
#include "pack/verify.h"
#include "tests/support/installers.h"
#include "tests/support/layout_model.h"
#include "tests/support/pack_fixture.h"

namespace {

namespace lm = layout_model;

// A program part as small as a test needs; the reader only compares its bytes.
std::vector<uint8_t> SmallImage() {
  // Since 7 is odd, the low byte takes all 256 values before it repeats, beginning 1, 8, 15. A
  // changed or shifted byte in the image therefore does not match by chance with its neighbour.
  std::vector<uint8_t> image(300);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 1);
  return image;
}

// Members are initialized in the order they are declared, so image must stay before stub, whose
// initializer reads it, and stub before templates.
class InstallerReader : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  std::vector<uint8_t> image = SmallImage();
  StubTemplate stub = [this] {
    StubTemplate t{};
    t.target = "linux";
    t.image = image;
    return t;
  }();
  std::vector<StubTemplate> templates{stub};

  // Three entries over an archive of six bytes: ONE holds "1234" at offset 0, D is a directory
  // without data, and TWO holds "56". The tests below count on these numbers.
  lm::Package Sound() {
    lm::Package p;
    p.image = image;
    lm::AddFiles(p, {{"ONE", "1234"}});
    p.entries.push_back({"D", 0, 0, 0});
    lm::AddFiles(p, {{"TWO", "56"}});
    // Set by hand so that TWO follows the four bytes of ONE; the directory between them takes no
    // room.
    p.entries.back().offset = 4;
    return p;
  }

  // The path is the same on each call, so a later file takes the place of the earlier one. The
  // string is built from iterators, which keeps zero bytes that a C string would end at.
  fs::path Save(const std::vector<uint8_t>& bytes) {
    fs::path path = dir / "installer";
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
};

TEST_F(InstallerReader, ReadsTheBlockBehindTheProgramPart) {
  std::vector<uint8_t> bytes = lm::Bytes(Sound());
  InstallerData data = ReadInstaller(Save(bytes), templates);
  EXPECT_EQ(data.target, "linux");
  EXPECT_EQ(data.blockOffset, image.size());
  EXPECT_EQ(data.fileSize, bytes.size());
  // StubImageSize counts the program part, the header and the three entry records, but not the
  // archive, so it is also the offset where the archive begins.
  EXPECT_EQ(static_cast<size_t>(data.header.StubImageSize), image.size() + lm::kHeaderBytes + 3 * lm::kEntryBytes);
  EXPECT_EQ(uint32_t{data.header.ArchiveSize}, 6u);
  EXPECT_EQ(uint32_t{data.header.ArchiveCrc}, lm::Crc32(reinterpret_cast<const uint8_t*>("123456"), 6));
  ASSERT_EQ(data.entries.size(), 3u);
  EXPECT_EQ(StoredText(data.entries[1].Name), "D");
  EXPECT_EQ(data.entries[1].Kind, 0);
  EXPECT_EQ(StoredText(data.entries[2].Name), "TWO");
  EXPECT_EQ(int32_t{data.entries[2].Offset}, 4);
  EXPECT_EQ(int32_t{data.entries[2].Size}, 2);
}

// The block sits where the installer reads it, so no other bytes that look like
// a block can be taken for it.
TEST_F(InstallerReader, ASignatureAnywhereElseIsOnlyData) {
  lm::Package p = Sound();
  lm::AddFiles(p, {{"ZEVPACK BUILDDA2", "ZEVPACK BUILDDA2"}});
  // The earlier files take 4 + 2 bytes, so this one begins at 6. The signature's text then stands
  // both in the entry table and in the archive, and must be read as a name and as contents.
  p.entries.back().offset = 6;
  InstallerData data = ReadInstaller(Save(lm::Bytes(p)), templates);
  ASSERT_EQ(data.entries.size(), 4u);
  EXPECT_EQ(StoredText(data.entries[3].Name), "ZEVPACK BUILDDA2");
}

TEST_F(InstallerReader, RefusesWhatTheInstallerCouldNotUse) {
  const size_t block = image.size();
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;
  };
  // The messages show which check stops the reader. An ArchiveSize of 0x7FFFFFF0 is 2147483632,
  // only 15 below the limit, so the 300 bytes of the program part alone carry the file past it.
  // The name case writes 80 into the length byte of the second record and expects "entry 2", so
  // messages count entries from 1.
  const Case cases[] = {
      {"an empty file", [](auto& b) { b.clear(); }, "unknown program part"},
      {"the program part alone, cut", [&](auto& b) { b.resize(block - 1); }, "unknown program part"},
      {"one byte of the program part changed", [](auto& b) { b[17] ^= 1; }, "unknown program part"},
      // What a searching reader was fooled by: a block header planted in the program part.
      {"a second header 98 bytes before the real one",
       [&](auto& b) { std::copy(b.begin() + static_cast<long>(block), b.begin() + static_cast<long>(block + 98),
                                b.begin() + static_cast<long>(block - 98)); },
       "unknown program part"},
      {"the program part and no block", [&](auto& b) { b.resize(block); }, "ends inside its data block's header"},
      {"the file cut inside the header", [&](auto& b) { b.resize(block + 100); }, "ends inside its data block's header"},
      {"another signature", [&](auto& b) { b[block + 3] = 'X'; }, "no data block begins where its program part ends"},
      {"the signature of format 2", [&](auto& b) { b[block + 15] = '2'; },
       "was made by zevpack 0.1 (format 2 of the data block), and this zevpack reads format 3 only"},
      {"the signature of format 1", [&](auto& b) { b[block + 15] = '1'; },
       "has a data block of format 1, and this zevpack reads format 3 only"},
      {"blockBytes one more", [&](auto& b) { lm::Put(b, block + lm::kBlockBytesAt, lm::Get(b, block + lm::kBlockBytesAt, 4) + 1, 4); },
       "its data block claims"},
      {"more entries than the block holds", [&](auto& b) { lm::Put(b, block + lm::kEntryCountAt, 4, 4); },
       "its data block claims"},
      {"StubImageSize one less",
       [&](auto& b) { lm::Put(b, block + lm::kStubImageSizeAt, lm::Get(b, block + lm::kStubImageSizeAt, 4) - 1, 4); },
       "StubImageSize is"},
      {"StubImageSize negative", [&](auto& b) { lm::Put(b, block + lm::kStubImageSizeAt, 0x80000000u, 4); },
       "StubImageSize is -2147483648"},
      {"the file cut inside the table",
       [&](auto& b) { b.resize(block + lm::kHeaderBytes + lm::kEntryBytes + 5); }, "ends inside its entry table"},
      {"an archive that would pass 2 GiB", [&](auto& b) { lm::Put(b, block + lm::kArchiveSizeAt, 0x7FFFFFF0, 4); },
       "more than the 2147483647 bytes"},
      {"a name longer than its field",
       [&](auto& b) { b[block + lm::kHeaderBytes + lm::kEntryBytes] = 80; }, "the name of entry 2 is longer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a fresh copy, so no damage carries over to the next.
    std::vector<uint8_t> bytes = lm::Bytes(Sound());
    c.damage(bytes);
    try {
      ReadInstaller(Save(bytes), templates);
      // Reached only when ReadInstaller accepts the damaged file; the test then goes on with the
      // other cases.
      ADD_FAILURE() << "read";
    } catch (const DamagedInstaller& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

// Bounded by where a block can be: a terabyte of nothing is answered from its
// first bytes, or this would not end.
TEST_F(InstallerReader, AnswersAHugeFileWithoutABlockFromItsStart) {
  MakeSparseFile(dir / "huge", int64_t{1} << 40);
  EXPECT_THROW(ReadInstaller(dir / "huge", templates), DamagedInstaller);
}

TEST_F(InstallerReader, TakesTheLongestProgramPartThatMatches) {
  // The shorter template is the first 100 bytes of the full one, so both match the file. It also
  // stands first in the list: a reader that took the first match would look for the block at 100,
  // in the middle of the real program part.
  std::vector<uint8_t> shorter(image.begin(), image.begin() + 100);
  StubTemplate small{};
  small.image = shorter;
  std::vector<StubTemplate> both{small, stub};
  InstallerData data = ReadInstaller(Save(lm::Bytes(Sound())), both);
  EXPECT_EQ(data.blockOffset, image.size());
}

TEST_F(InstallerReader, ArchiveProblemsAreWhatTheInstallerStopsOn) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* rule;  // nullptr: the installer unpacks it
  };
  // The archive is the file's last six bytes, "123456", so size - 6 is its '1' and size - 3 its
  // '4'. With all six gone the file ends where the archive begins, which counts as the empty
  // package and not as a fault; with one gone, five of six bytes are a wrong length.
  const Case cases[] = {
      {"sound", [](auto&) {}, nullptr},
      {"bytes after the archive", [](auto& b) { b.push_back('x'); }, nullptr},
      {"the archive empty", [](auto& b) { b.erase(b.end() - 6, b.end()); }, nullptr},
      {"the archive cut by one", [](auto& b) { b.pop_back(); }, "archive length"},
      {"first archive byte flipped", [](auto& b) { b[b.size() - 6] ^= 0x10; }, "archive CRC-32"},
      {"middle archive byte flipped", [](auto& b) { b[b.size() - 3] ^= 0x01; }, "archive CRC-32"},
      {"last archive byte flipped", [](auto& b) { b.back() ^= 0x80; }, "archive CRC-32"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = lm::Bytes(Sound());
    c.damage(bytes);
    InstallerFile file(Save(bytes));
    // ReadInstaller must succeed in every case here, since header and table are untouched; a throw
    // would fail the test before the archive is looked at.
    std::optional<ArchiveFault> fault = ArchiveProblem(file, ReadInstaller(file, templates));
    EXPECT_EQ(fault.has_value(), c.rule != nullptr) << (fault ? fault->message : "none");
    if (fault && c.rule) {
      EXPECT_EQ(fault->rule, c.rule);
    }
  }
}

TEST_F(InstallerReader, AFileOverTwoGibibytesIsRefusedAsTheInstallerRefusesIt) {
  std::vector<uint8_t> bytes = lm::Bytes(Sound());
  fs::path path = Save(bytes);
  ::truncate(path.c_str(), int64_t{1} << 31);
  // The file now has 2147483648 bytes, one more than kLargestInstallerFile. Block and archive are
  // still whole, and bytes after an archive are no fault in themselves, so only the length is left
  // to object to.
  InstallerFile file(path);
  std::optional<ArchiveFault> fault = ArchiveProblem(file, ReadInstaller(file, templates));
  ASSERT_TRUE(fault);
  EXPECT_EQ(fault->rule, "file size");
  EXPECT_NE(fault->message.find("run-time error 5"), std::string::npos) << fault->message;
}

// An installer that an earlier zevpack made has an earlier program part too: its
// block is found where that program's own headers say its image ends.
TEST(OlderInstallers, AreNamedWithTheZevpackThatReadsThem) {
  TemporaryDirectory dir;
  WriteFile(dir / "README.TXT", "read me");
  // The two targets have different executable headers, and the end of the image has to be found
  // from either kind.
  for (const char* target : {"linux", "dos"}) {
    SCOPED_TRACE(target);
    BuildRequest request;
    request.sources = {(dir / "README.TXT").string()};
    request.target = target;
    request.releaser = "Zev Works";
    request.date = "17-05-98";
    request.time = "09:40";
    WriteInstaller(PlanPackage(request, EmbeddedTemplates()), dir / "new");
    std::vector<uint8_t> bytes = ReadBytes(dir / "new");
    const size_t block = BlockOffsetOf(bytes);
    // One flipped bit is enough to match no template, while the headers that tell where the image
    // ends stay readable.
    bytes[block / 2] ^= 0x01;  // inside the program's code, past its headers
    bytes[block + 15] = '2';
    WriteBytes(dir / "old", bytes);
    const std::string said = "was made by zevpack 0.1 (format 2 of the data block)";
    try {
      ReadInstaller(dir / "old");
      ADD_FAILURE() << "read";
    } catch (const DamagedInstaller& e) {
      EXPECT_NE(std::string(e.what()).find(said), std::string::npos) << e.what();
    }
    // Verifying and extracting report the refusal in their results instead of throwing, and must
    // give the same explanation as the reader.
    const VerifyReport verified = VerifyInstaller(dir / "old");
    ASSERT_FALSE(verified.findings.empty());
    EXPECT_NE(verified.findings[0].message.find(said), std::string::npos) << verified.findings[0].message;
    const ExtractReport extracted = ExtractInstaller(dir / "old", dir / "out");
    ASSERT_FALSE(extracted.problems.empty());
    EXPECT_NE(extracted.problems[0].find(said), std::string::npos) << extracted.problems[0];
    // A refused installer must not even leave its destination directory behind.
    EXPECT_FALSE(fs::exists(dir / "out"));
    // A changed program part with a block of this format stays unknown.
    bytes[block + 15] = '3';
    WriteBytes(dir / "old", bytes);
    EXPECT_THROW(
        {
          try {
            ReadInstaller(dir / "old");
          } catch (const DamagedInstaller& e) {
            EXPECT_NE(std::string(e.what()).find("unknown program part"), std::string::npos) << e.what();
            // Thrown again because EXPECT_THROW has to see the exception too; the inner handler
            // only looks at the message.
            throw;
          }
        },
        DamagedInstaller);
  }
}

}  // namespace
