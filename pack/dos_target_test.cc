// zevpack build --target dos: the DOS template, and names DOS can write.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pack/stub_template.h"
#include "tests/support/pack_fixture.h"

namespace {

// Both installers are built from the same file with a fixed date and time, so that what differs
// between them can come from the target alone.
TEST(ZevpackDosTarget, TheInstallerIsTheDosTemplateThenTheSameBlockAndArchive) {
  TemporaryDirectory dir;
  WriteFile(dir / "src" / "README.TXT", "read me\r\n");
  std::vector<uint8_t> built[2];
  const char* targets[] = {"linux", "dos"};
  for (int i = 0; i < 2; ++i) {
    const fs::path out = dir / targets[i];
    RunResult run = RunProgram({ZEVPACK_PATH, "build", "-o", out.string(), "--target", targets[i], "--date",
                                "17-05-98", "--time", "09:40", (dir / "src" / "README.TXT").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    built[i] = ReadBytes(out);
  }
  std::span<const uint8_t> dosImage;
  for (const StubTemplate& stub : EmbeddedTemplates())
    if (stub.target == "dos") dosImage = stub.image;
  ASSERT_FALSE(dosImage.empty());
  ASSERT_GT(built[1].size(), dosImage.size());
  // The template must stand unchanged at the front of the installer; the size check above keeps
  // this comparison inside the file.
  EXPECT_TRUE(std::equal(dosImage.begin(), dosImage.end(), built[1].begin()));
  // Behind the program part both targets' files are the same but for the archive's
  // offset, which counts the program part.
  size_t linuxBlock = 0, dosBlock = 0;
  BuildDataHeader linuxHeader = HeaderOf(built[0], &linuxBlock);
  BuildDataHeader dosHeader = HeaderOf(built[1], &dosBlock);
  EXPECT_EQ(dosBlock, dosImage.size());
  // StubImageSize counts the program part and the block together, so it is also the offset where
  // the archive begins.
  EXPECT_EQ(static_cast<size_t>(dosHeader.StubImageSize), dosImage.size() + dosHeader.blockBytes);
  // The two fields that may differ are made equal before the headers are compared as bytes.
  // BlockCrc has to be among them, because it covers StubImageSize.
  dosHeader.StubImageSize = linuxHeader.StubImageSize;
  dosHeader.BlockCrc = linuxHeader.BlockCrc;
  EXPECT_EQ(std::memcmp(&dosHeader, &linuxHeader, sizeof dosHeader), 0);
  // Entry table and archive follow the header. Giving both ends makes std::equal compare the
  // lengths too, so extra bytes behind either archive would fail.
  EXPECT_TRUE(std::equal(built[0].begin() + static_cast<long>(linuxBlock + sizeof linuxHeader), built[0].end(),
                         built[1].begin() + static_cast<long>(dosBlock + sizeof dosHeader), built[1].end()));
}

// The example package as examples/make-example packs it, for DOS.
TEST(ZevpackDosTarget, TheExampleInstallerIsItsArchivePlusAtMost32KiB) {
  TemporaryDirectory dir;
  const std::string examples = ZEV_EXAMPLES_DIR;
  std::vector<std::string> argv = {ZEVPACK_PATH, "build", "-o", (dir / "SETUP.EXE").string(), "--target", "dos",
                                   "--releaser", "Zev Works", "--date", "17-05-98", "--time", "09:40"};
  // This sums the sizes of the input files as they are on disk, so the 32 KiB must cover the
  // program part, the block and whatever packing adds beyond what it saves.
  uint64_t archive = 0;
  for (const char* name : {"ZEV-SYS.DOC", "ZEV-INFO.EXE", "ZEV-SYS.EXE", "FILE_ID.ANS", "FILE_ID.PCB", "FILE_ID.DIZ"}) {
    argv.push_back(examples + "/" + name);
    archive += fs::file_size(argv.back());
  }
  RunResult run = RunProgram(argv);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_LE(fs::file_size(dir / "SETUP.EXE"), archive + 32 * 1024);
}

// Each case is built twice from the same source: for DOS it must fail and name the culprit, and
// without a target it must succeed, which shows that the name is refused for DOS's sake alone.
TEST(ZevpackDosTarget, RefusesNamesDosCannotWriteNamingTheFile) {
  struct Case {
    const char* path;  // under src/, the package's one source
    const char* said;
  };
  const Case cases[] = {
      {"LONGNAME123.TXT", "\"LONGNAME123.TXT\""},
      {"CON.TXT", "\"CON.TXT\""},
      {"A+B.TXT", "\"A+B.TXT\""},
      {"DOCS/AUX/X.TXT", "\"AUX\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TemporaryDirectory dir;
    const fs::path file = dir / "src" / c.path;
    WriteFile(file, "x");
    // For a path with directories the source is DOCS itself, so that "AUX" reaches the check as a
    // component of a directory entry and the message must quote that component, not the whole
    // path.
    const fs::path source = std::string(c.path).find('/') != std::string::npos ? dir / "src" / "DOCS" : file;
    RunResult dos = RunProgram({ZEVPACK_PATH, "build", "-o", (dir / "out").string(), "--target", "dos",
                                source.string()});
    EXPECT_EQ(dos.exitCode, 1) << dos.err;
    EXPECT_NE(dos.err.find(c.said), std::string::npos) << dos.err;
    EXPECT_NE(dos.err.find("DOS"), std::string::npos) << dos.err;
    // A refused build must leave no output file behind; the second build then writes to the same
    // path.
    EXPECT_FALSE(fs::exists(dir / "out"));
    RunResult linux = RunProgram({ZEVPACK_PATH, "build", "-o", (dir / "out").string(), source.string()});
    EXPECT_EQ(linux.exitCode, 0) << "only DOS has these rules: " << linux.err;
  }
}

// One DOS installer goes through list, verify and extract in turn, so the reading commands are
// shown to work on its program part as on any other. The last part alters that program part and
// expects verify to notice.
TEST(ZevpackDosTarget, ListVerifyAndExtractReadADosInstallerAndSayItsTarget) {
  TemporaryDirectory dir;
  WriteFile(dir / "src" / "README.TXT", "read me\r\n");
  const std::string installer = (dir / "SETUP.EXE").string();
  RunResult built = RunProgram({ZEVPACK_PATH, "build", "-o", installer, "--target", "dos",
                                (dir / "src" / "README.TXT").string()});
  ASSERT_EQ(built.exitCode, 0) << built.err;

  RunResult list = RunProgram({ZEVPACK_PATH, "list", "--json", installer});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  EXPECT_EQ(nlohmann::json::parse(list.out).at("target"), "dos") << list.out;
  RunResult verify = RunProgram({ZEVPACK_PATH, "verify", installer});
  EXPECT_EQ(verify.exitCode, 0) << verify.out << verify.err;
  RunResult extract = RunProgram({ZEVPACK_PATH, "extract", installer, (dir / "out").string()});
  EXPECT_EQ(extract.exitCode, 0) << extract.err;
  // The line end must come back as carriage return and line feed, just as it was packed.
  EXPECT_EQ(ReadFile(dir / "out" / "README.TXT"), "read me\r\n");

  // A program part that is not zevpack's own DOS template.
  std::vector<uint8_t> bytes = ReadBytes(installer);
  // Inverting every bit makes sure the byte changes. It lies in the program part, ahead of the
  // block, so the block and archive stay intact and only the comparison with the known templates
  // can object.
  bytes[100] ^= 0xFF;
  const fs::path changed = dir / "CHANGED.EXE";
  WriteFile(changed, std::string(bytes.begin(), bytes.end()));
  RunResult unknown = RunProgram({ZEVPACK_PATH, "verify", changed.string()});
  EXPECT_EQ(unknown.exitCode, 1) << unknown.out;
  // Both streams are searched, so the test does not fix which of them carries the message.
  EXPECT_NE((unknown.out + unknown.err).find("unknown program part"), std::string::npos) << unknown.out << unknown.err;
}

}  // namespace
