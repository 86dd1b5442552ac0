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
  std::vector<uint8_t> image = FakeTemplate(kBlock);

  // A sound installer of three entries, as bytes.
  std::vector<uint8_t> Installer(const std::string& firstName = "ONE") {
    WriteFile(dir / "src" / firstName, "1234");
    WriteFile(dir / "src/D/TWO", "56");
    BuildRequest request;
    request.sources = {(dir / "src" / firstName).string(), (dir / "src/D").string()};
    request.releaser = "Ann";
    request.date = "17-05-98";
    request.time = "09:40";
    WriteInstaller(PlanPackage(request, {{"linux", image}}), dir / "built");
    return ReadBytes(dir / "built");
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
  EXPECT_EQ(int32_t{data.header.StubImageSize}, static_cast<int32_t>(image.size() + BlockBytesFor(3)));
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
      {"cut in the header", [](auto& b) { b.resize(kBlock + 50); }, "is not an installer"},
      {"cut in the table", [&](auto& b) { b.resize(table + 10); }, "ends inside its entry table"},
      {"block size off",
       [](auto& b) {
         ChangeHeader(b, [](auto& h) {
           h.blockBytes += 1;
           h.StubImageSize += 1;
         });
       },
       "claims"},
      {"stub past the end", [](auto& b) { ChangeHeader(b, [&](auto& h) { h.StubImageSize = 1 << 30; }); },
       "is not an installer"},
      {"negative stub", [](auto& b) { ChangeHeader(b, [](auto& h) { h.StubImageSize = -5; }); }, "is not an installer"},
      {"too many entries", [](auto& b) { ChangeHeader(b, [](auto& h) { h.EntryCount = 5; }); }, "claims"},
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
  std::vector<uint8_t> big = FakeTemplate((1 << 20) - 7);
  image = big;
  std::vector<uint8_t> bytes = Installer();
  InstallerData data = ReadInstaller(Save(bytes));
  EXPECT_EQ(data.blockOffset, static_cast<uint64_t>((1 << 20) - 7));
}

}  // namespace
