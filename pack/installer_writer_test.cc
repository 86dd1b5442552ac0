#include "pack/installer_writer.h"

#include <gtest/gtest.h>

#include "pack/test_helpers.h"

namespace {

class InstallerWriter : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  std::vector<uint8_t> image = FakeTemplate(4, 300, 55);

  PackagePlan Plan(const std::vector<std::string>& sources, const std::vector<std::string>& wordStreams = {}) {
    BuildRequest request;
    for (const auto& s : sources) request.sources.push_back((dir / s).string());
    request.wordStreams = wordStreams;
    request.releaser = "Ann";
    request.date = "17-05-98";
    request.time = "09:40";
    return PlanPackage(request, {{4, image}});
  }
};

TEST_F(InstallerWriter, FillsTheBlockInPlaceAndLeavesTheRestOfTheTemplate) {
  WriteFile(dir / "ONE", "1111");
  WriteFile(dir / "D/TWO", "22");
  std::vector<uint8_t> filled = FilledImage(Plan({"ONE", "D"}));
  ASSERT_EQ(filled.size(), image.size());
  const size_t block = 300, blockEnd = 300 + BlockBytesFor(4);
  for (size_t i = 0; i < filled.size(); ++i) {
    if (i < block + sizeof kBuildDataSignature || i >= blockEnd) {
      ASSERT_EQ(filled[i], image[i]) << "byte " << i;
    }
  }

  auto header = HeaderOf(filled);
  EXPECT_EQ(int32_t{header.StubImageSize}, static_cast<int32_t>(image.size()));
  EXPECT_EQ(int32_t{header.EntryCount}, 3);
  EXPECT_EQ(double{header.CellsPerEntry}, 8.0);
  EXPECT_EQ(uint32_t{header.entryCapacity}, 4u);
  EXPECT_EQ(StoredText(header.release.ReleaseDate), "17-05-98");
  EXPECT_EQ(StoredText(header.release.ReleaseTime), "09:40");
  EXPECT_EQ(header.release.ReleaserName.length, 10);

  struct Expected {
    const char* name;
    int32_t offset;
    int32_t size;
    uint8_t kind;
  };
  const Expected expected[] = {{"ONE", 0, 4, kFileEntry}, {"D", 0, 0, kDirectoryEntry}, {"TWO", 4, 2, kFileEntry}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    PackageEntry e = EntryOf(filled, i + 1);
    EXPECT_EQ(StoredText(e.Name), expected[i].name);
    EXPECT_EQ(int32_t{e.Offset}, expected[i].offset);
    EXPECT_EQ(int32_t{e.Size}, expected[i].size);
    EXPECT_EQ(e.Kind, expected[i].kind);
  }
  PackageEntry unused = EntryOf(filled, 4);
  EXPECT_EQ(unused.Name.length, 0);
  EXPECT_EQ(int32_t{unused.Size}, 0);
}

TEST_F(InstallerWriter, WritesTheImageThenTheArchiveWithMode0755) {
  WriteFile(dir / "ONE", "first");
  WriteFile(dir / "D/TWO", "second");
  WriteFile(dir / "SETUP.C", std::string("\x00\x01\xFF", 3));
  PackagePlan plan = Plan({"ONE", "SETUP.C", "D"}, {"SETUP.C"});
  fs::path out = dir / "out/installer";
  fs::create_directories(out.parent_path());
  WriteInstaller(plan, out);

  std::vector<uint8_t> written = ReadBytes(out);
  std::vector<uint8_t> expected = FilledImage(plan);
  const std::string archive = std::string("first") + std::string("\x00\x00\x01\x00\xFF\x00", 6) + "second";
  expected.insert(expected.end(), archive.begin(), archive.end());
  EXPECT_EQ(written, expected);
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, static_cast<fs::perms>(0755));
  EXPECT_EQ(std::distance(fs::directory_iterator(out.parent_path()), {}), 1) << "no temporary file stays";
}

TEST_F(InstallerWriter, AFileThatChangesOnTheWayLeavesTheOldOutputAlone) {
  struct Case {
    const char* what;
    std::string contents;
  };
  const Case cases[] = {{"grew", "abcdefgh"}, {"shrank", "ab"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir / "ONE", "abcd");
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
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), {}), 1);
}

TEST_F(InstallerWriter, RefusesATemplateWithoutExactlyOneBlock) {
  WriteFile(dir / "ONE", "abcd");
  PackagePlan plan = Plan({"ONE"});
  std::vector<uint8_t> twice = image;
  twice.insert(twice.end(), kBuildDataSignature, kBuildDataSignature + sizeof kBuildDataSignature);
  std::vector<uint8_t> none(image.size(), 0);
  for (const auto* bad : {&twice, &none}) {
    plan.stub.image = *bad;
    EXPECT_THROW(FilledImage(plan), std::runtime_error);
  }
}

}  // namespace
