// zevpack build --target dos: the DOS template, and names DOS can write.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pack/stub_template.h"
#include "tests/support/installers.h"
#include "tests/support/pack_fixture.h"

namespace {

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
  EXPECT_TRUE(std::equal(dosImage.begin(), dosImage.end(), built[1].begin()));
  // Behind the program part both targets' files are the same but for the archive's
  // offset, which counts the program part.
  size_t linuxBlock = 0, dosBlock = 0;
  BuildDataHeader linuxHeader = HeaderOf(built[0], &linuxBlock);
  BuildDataHeader dosHeader = HeaderOf(built[1], &dosBlock);
  EXPECT_EQ(dosBlock, dosImage.size());
  EXPECT_EQ(static_cast<size_t>(dosHeader.StubImageSize), dosImage.size() + dosHeader.blockBytes);
  dosHeader.StubImageSize = linuxHeader.StubImageSize;
  dosHeader.BlockCrc = linuxHeader.BlockCrc;
  EXPECT_EQ(std::memcmp(&dosHeader, &linuxHeader, sizeof dosHeader), 0);
  EXPECT_TRUE(std::equal(built[0].begin() + static_cast<long>(linuxBlock + sizeof linuxHeader), built[0].end(),
                         built[1].begin() + static_cast<long>(dosBlock + sizeof dosHeader), built[1].end()));
}

// The example package as examples/make-example packs it, for DOS: its
// ZEV-INFO.EXE is a shell script, so zevpack's own pager shows ZEV-SYS.DOC instead.
TEST(ZevpackDosTarget, TheExampleInstallerIsItsArchivePlusAtMost32KiB) {
  TemporaryDirectory dir;
  const std::string examples = ZEV_EXAMPLES_DIR;
  const std::string installer = (dir / "SETUP.EXE").string();
  std::vector<std::string> argv = {
      ZEVPACK_PATH, "build",  "-o",       installer, "--target", "dos",         "--releaser",
      "Zev Works",  "--date", "17-05-98", "--time",  "09:40",    "--info-text", examples + "/ZEV-SYS.DOC"};
  for (const char* name : {"ZEV-SYS.DOC", "ZEV-SYS.EXE", "FILE_ID.ANS", "FILE_ID.PCB", "FILE_ID.DIZ"})
    argv.push_back(examples + "/" + name);
  RunResult run = RunProgram(argv);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  RunResult list = RunProgram({ZEVPACK_PATH, "list", "--json", installer});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  const uint64_t archive = nlohmann::json::parse(list.out).at("archive_size");
  EXPECT_LE(fs::file_size(installer), archive + 32 * 1024);
}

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
      {"caf\xC3\xA9.txt", "\"caf\xC3\xA9.txt\""},
      {"DOCS/AAAAAAAA/BBBBBBBB/CCCCCCCC/DDDDDDDD/EEEEEEEE/F.TXT", "48 fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    TemporaryDirectory dir;
    const fs::path file = dir / "src" / c.path;
    WriteFile(file, "x");
    const fs::path source = std::string(c.path).find('/') != std::string::npos ? dir / "src" / "DOCS" : file;
    RunResult dos = RunProgram({ZEVPACK_PATH, "build", "-o", (dir / "out").string(), "--target", "dos",
                                source.string()});
    EXPECT_EQ(dos.exitCode, 1) << dos.err;
    EXPECT_NE(dos.err.find(c.said), std::string::npos) << dos.err;
    EXPECT_NE(dos.err.find("DOS"), std::string::npos) << dos.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
    RunResult linux = RunProgram({ZEVPACK_PATH, "build", "-o", (dir / "out").string(), source.string()});
    EXPECT_EQ(linux.exitCode, 0) << "only DOS has these rules: " << linux.err;
  }
}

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
  EXPECT_EQ(ReadFile(dir / "out" / "README.TXT"), "read me\r\n");

  // A program part that is not zevpack's own DOS template.
  std::vector<uint8_t> bytes = ReadBytes(installer);
  bytes[100] ^= 0xFF;
  const fs::path changed = dir / "CHANGED.EXE";
  WriteFile(changed, std::string(bytes.begin(), bytes.end()));
  RunResult unknown = RunProgram({ZEVPACK_PATH, "verify", changed.string()});
  EXPECT_EQ(unknown.exitCode, 1) << unknown.out;
  EXPECT_NE((unknown.out + unknown.err).find("unknown program part"), std::string::npos) << unknown.out << unknown.err;
}

// A DOS installer whose table was changed after the build, as a hostile or a
// foreign builder's would be: verify fails it and extract writes nothing.
TEST(ZevpackDosTarget, VerifyAndExtractApplyDosNameRulesToADosInstaller) {
  TemporaryDirectory dir;
  WriteFile(dir / "src" / "DOCS" / "README.TXT", "read me");
  const fs::path built = dir / "SETUP.EXE";
  RunResult run =
      RunProgram({ZEVPACK_PATH, "build", "-o", built.string(), "--target", "dos", (dir / "src" / "DOCS").string()});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<uint8_t> original = ReadBytes(built);
  struct Case {
    int entry;  // 1: the directory DOCS, 2: the file README.TXT in it
    std::string name;
    const char* said;
  };
  const Case cases[] = {
      {2, "CON", "device"},
      {2, "aux.txt", "device"},
      {1, "NUL", "device"},
      {1, "DOCS\\CLOCK$", "device"},
      {2, "LONGNAME1.TXT", "DOS would write \"LONGNAME.TXT\" instead"},
      {2, "README.TEXT", "8.3"},
      {2, "A+B.TXT", "not \"+\""},
      {2, "CAF\x82.TXT", "DOSBox refuses it"},
      {1, "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEEE\\FFFFFFFF", "48 fit"},
      {1, "AAAAAAAA\\BBBBBBBB\\CCCCCCCC\\DDDDDDDD\\EEEEEEE", "48 fit"},  // 47, and its file 58
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = original;
    PatchEntry(bytes, c.entry, [&](PackageEntry& e) { SetName(e, c.name); });
    const fs::path patched = dir / "PATCHED.EXE";
    WriteBytes(patched, bytes);
    RunResult verify = RunProgram({ZEVPACK_PATH, "verify", patched.string()});
    EXPECT_EQ(verify.exitCode, 1) << verify.out;
    EXPECT_NE(verify.out.find("(DOS names)"), std::string::npos) << verify.out;
    EXPECT_NE(verify.out.find(c.said), std::string::npos) << verify.out;
    const fs::path out = dir / "out";
    fs::remove_all(out);
    RunResult extract = RunProgram({ZEVPACK_PATH, "extract", patched.string(), out.string()});
    EXPECT_EQ(extract.exitCode, 1) << extract.err;
    EXPECT_NE(extract.err.find(c.said), std::string::npos) << extract.err;
    EXPECT_FALSE(fs::exists(out)) << "extract wrote something";
  }
  // Lower case is no fault: DOS writes the name in capitals, and so does extract.
  std::vector<uint8_t> bytes = original;
  PatchEntry(bytes, 2, [&](PackageEntry& e) { SetName(e, "readme.txt"); });
  WriteBytes(dir / "LOWER.EXE", bytes);
  EXPECT_EQ(RunProgram({ZEVPACK_PATH, "verify", (dir / "LOWER.EXE").string()}).exitCode, 0);
  RunResult extract = RunProgram({ZEVPACK_PATH, "extract", (dir / "LOWER.EXE").string(), (dir / "lower").string()});
  EXPECT_EQ(extract.exitCode, 0) << extract.err;
  EXPECT_EQ(ReadFile(dir / "lower" / "DOCS" / "README.TXT"), "read me");
}

TEST(ZevpackDosTarget, ShortNamesAreMadeForLongNamesPrintedAndListed) {
  TemporaryDirectory dir;
  WriteFile(dir / "src" / "longfilename1.txt", "one");
  WriteFile(dir / "src" / "longfilename2.txt", "two");
  WriteFile(dir / "src" / "readme.txt", "read me");
  WriteFile(dir / "src" / "Documentation" / "notes.txt", "notes");
  const fs::path installer = dir / "SETUP.EXE";
  const std::vector<std::string> build = {ZEVPACK_PATH, "build",         "-o", installer.string(),     "--target",
                                          "dos",        "--short-names", "-C", (dir / "src").string(), "."};
  RunResult run = RunProgram(build);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (const char* line : {"  longfilename1.txt -> LONGFI~1.TXT\n", "  longfilename2.txt -> LONGFI~2.TXT\n",
                           "  Documentation -> DOCUME~1\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("readme.txt"), std::string::npos) << "an 8.3 name is no short form: " << run.out;

  RunResult list = RunProgram({ZEVPACK_PATH, "list", "--json", installer.string()});
  ASSERT_EQ(list.exitCode, 0) << list.err;
  std::vector<std::pair<std::string, std::string>> names;
  const nlohmann::json listed = nlohmann::json::parse(list.out);
  for (const auto& e : listed.at("entries")) names.emplace_back(e.at("name"), e.value("long_name", ""));
  const std::vector<std::pair<std::string, std::string>> expected = {{"LONGFI~1.TXT", "longfilename1.txt"},
                                                                     {"LONGFI~2.TXT", "longfilename2.txt"},
                                                                     {"README.TXT", ""},
                                                                     {"DOCUME~1", "Documentation"},
                                                                     {"NOTES.TXT", ""}};
  EXPECT_EQ(names, expected);
  EXPECT_EQ(RunProgram({ZEVPACK_PATH, "verify", "--strict", installer.string()}).exitCode, 0);
  RunResult table = RunProgram({ZEVPACK_PATH, "list", installer.string()});
  EXPECT_NE(table.out.find("LONGFI~1.TXT  (short for \"longfilename1.txt\")"), std::string::npos) << table.out;

  // Without the option the long names are refused, as before.
  std::vector<std::string> plain = build;
  plain.erase(std::find(plain.begin(), plain.end(), "--short-names"));
  RunResult refused = RunProgram(plain);
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("--short-names"), std::string::npos) << refused.err;

  // A word stream keeps its own name: its short form could not end in "_".
  WriteFile(dir / "src" / "longsetup.c", "int main;");
  std::vector<std::string> stream = build;
  stream.insert(stream.end() - 3, {"--word-stream", "longsetup.c"});
  RunResult streamed = RunProgram(stream);
  EXPECT_EQ(streamed.exitCode, 1);
  EXPECT_NE(streamed.err.find("\"longsetup.c\""), std::string::npos) << streamed.err;
  EXPECT_NE(streamed.err.find("word stream"), std::string::npos) << streamed.err;
}

}  // namespace
