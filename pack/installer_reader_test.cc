#include "pack/installer_reader.h"

#include <gtest/gtest.h>

#include <functional>

#include "pack/installer_writer.h"
#include "pack/test_helpers.h"

namespace {

constexpr size_t kBlock = 200;

class InstallerReader : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  std::vector<uint8_t> image = FakeTemplate(4, kBlock, 64);

  // A sound installer of three entries, as bytes.
  std::vector<uint8_t> Installer(const std::string& firstName = "ONE") {
    WriteFile(dir / "src" / firstName, "1234");
    WriteFile(dir / "src/D/TWO", "56");
    BuildRequest request;
    request.sources = {(dir / "src" / firstName).string(), (dir / "src/D").string()};
    request.releaser = "Ann";
    request.date = "17-05-98";
    request.time = "09:40";
    PackagePlan plan = PlanPackage(request, {{4, image}});
    std::vector<uint8_t> bytes = FilledImage(plan);
    for (const char* part : {"1234", "56"}) bytes.insert(bytes.end(), part, part + std::strlen(part));
    return bytes;
  }

  fs::path Save(const std::vector<uint8_t>& bytes) {
    fs::path path = dir / "installer";
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
    return path;
  }
};

void ChangeHeader(std::vector<uint8_t>& bytes, const std::function<void(BuildDataHeader&)>& change) {
  auto header = LoadRecord<BuildDataHeader>(bytes, kBlock);
  change(header);
  StoreRecord(std::span<uint8_t>(bytes), kBlock, header);
}

TEST_F(InstallerReader, ReadsTheBlockAndTheEntries) {
  std::vector<uint8_t> bytes = Installer();
  InstallerData data = ReadInstaller(Save(bytes));
  EXPECT_EQ(data.blockOffset, kBlock);
  EXPECT_EQ(data.fileSize, bytes.size());
  EXPECT_EQ(int32_t{data.header.StubImageSize}, static_cast<int32_t>(image.size()));
  EXPECT_EQ(data.ArchiveSize(), 6);
  ASSERT_EQ(data.entries.size(), 3u);
  EXPECT_EQ(StoredText(data.entries[2].Name), "TWO");
  EXPECT_EQ(int32_t{data.entries[2].Offset}, 4);
}

TEST_F(InstallerReader, TheSignatureInTheArchiveOrInANameIsOnlyData) {
  std::vector<uint8_t> bytes = Installer("ZEVPACK BUILDDA1");
  bytes.insert(bytes.end(), kBuildDataSignature, kBuildDataSignature + sizeof kBuildDataSignature);
  InstallerData data = ReadInstaller(Save(bytes));
  EXPECT_EQ(data.blockOffset, kBlock);
  EXPECT_EQ(data.ArchiveSize(), 6 + 16);
  EXPECT_EQ(StoredText(data.entries[0].Name), "ZEVPACK BUILDDA1");
}

TEST_F(InstallerReader, SaysWhatIsWrongWithADamagedFile) {
  const size_t table = kBlock + sizeof(BuildDataHeader);
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;
  };
  const Case cases[] = {
      {"empty file", [](auto& b) { b.clear(); }, "is not an installer"},
      {"plain text", [](auto& b) { b.assign(5000, 'x'); }, "is not an installer"},
      {"cut in the header", [](auto& b) { b.resize(kBlock + 50); }, "ends inside its build data block"},
      {"cut in the table", [&](auto& b) { b.resize(table + 10); }, "ends inside its entry table"},
      {"no capacity", [](auto& b) { ChangeHeader(b, [](auto& h) { h.entryCapacity = 0; }); }, "claims"},
      {"huge capacity",
       [](auto& b) {
         ChangeHeader(b, [](auto& h) {
           h.entryCapacity = 40000000;
           h.blockBytes = static_cast<uint32_t>(BlockBytesFor(40000000));
         });
       },
       "claims"},
      {"block size off", [](auto& b) { ChangeHeader(b, [](auto& h) { h.blockBytes += 1; }); }, "claims"},
      {"stub past the end", [](auto& b) { ChangeHeader(b, [&](auto& h) { h.StubImageSize = 1 << 30; }); },
       "does not fit"},
      {"negative stub", [](auto& b) { ChangeHeader(b, [](auto& h) { h.StubImageSize = -5; }); }, "does not fit"},
      {"stub inside the block", [](auto& b) { ChangeHeader(b, [](auto& h) { h.StubImageSize = kBlock + 10; }); },
       "does not fit"},
      {"second block in the image",
       [&](auto& b) { std::memcpy(b.data() + image.size() - 30, kBuildDataSignature, 16); },
       "more than one build data block"},
      {"second block before the first",
       [](auto& b) {
         std::memcpy(b.data() + 10, kBuildDataSignature, 16);
       },
       "claims"},
      {"too many entries", [](auto& b) { ChangeHeader(b, [](auto& h) { h.EntryCount = 5; }); }, "counts 5"},
      {"negative entries", [](auto& b) { ChangeHeader(b, [](auto& h) { h.EntryCount = -1; }); }, "counts -1"},
      {"long date", [](auto& b) { ChangeHeader(b, [](auto& h) { h.release.ReleaseDate.length = 200; }); },
       "release information"},
      {"long releaser", [](auto& b) { ChangeHeader(b, [](auto& h) { h.release.ReleaserName.length = 11; }); },
       "release information"},
      {"long name", [&](auto& b) { b[table + sizeof(PackageEntry)] = 80; }, "name of entry 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = Installer();
    c.damage(bytes);
    fs::path path = Save(bytes);
    try {
      ReadInstaller(path);
      ADD_FAILURE() << "read without complaint";
    } catch (const DamagedInstaller& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST_F(InstallerReader, RefusesWhatIsNoRegularFile) {
  fs::create_directories(dir / "a-directory");
  for (const fs::path& path : {dir / "a-directory", dir / "missing"}) {
    SCOPED_TRACE(path.string());
    EXPECT_THROW(ReadInstaller(path), DamagedInstaller);
  }
}

TEST_F(InstallerReader, FindsABlockBeyondTheFirstReadChunk) {
  std::vector<uint8_t> big = FakeTemplate(4, (1 << 20) - 7, 10);
  image = big;
  std::vector<uint8_t> bytes = Installer();
  InstallerData data = ReadInstaller(Save(bytes));
  EXPECT_EQ(data.blockOffset, static_cast<uint64_t>((1 << 20) - 7));
}

}  // namespace
