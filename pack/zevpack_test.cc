// zevpack as its users run it: the built binary, its exit codes and its output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "pack/stub_template.h"
#include "pack/test_helpers.h"

namespace {

using nlohmann::json;

const std::string kZevpack = ZEVPACK_PATH;
const std::string kExamples = ZEV_EXAMPLES_DIR;
// 17-05-98 09:40 UTC.
const std::string kReleaseEpoch = "895398000";

RunResult Zevpack(std::vector<std::string> args,
                  std::map<std::string, std::optional<std::string>> environment = {}) {
  args.insert(args.begin(), kZevpack);
  environment.try_emplace("SOURCE_DATE_EPOCH", kReleaseEpoch);
  return RunProgram(args, environment);
}

json ListJson(const fs::path& installer) {
  RunResult r = Zevpack({"list", "--json", installer.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return json::parse(r.out);
}

std::vector<uint8_t> ArchiveOf(const fs::path& installer) {
  std::vector<uint8_t> bytes = ReadBytes(installer);
  auto start = static_cast<size_t>(HeaderOf(bytes).StubImageSize);
  return std::vector<uint8_t>(bytes.begin() + static_cast<long>(start), bytes.end());
}

size_t EntriesIn(const fs::path& directory) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(directory), {}));
}

TEST(ZevpackExample, BuildsTheInstallerOfTheExamplePackage) {
  TemporaryDirectory dir;
  fs::path installer = dir / "example";
  RunResult made = RunProgram({"/bin/bash", kExamples + "/make-example", kZevpack, installer.string()});
  ASSERT_EQ(made.exitCode, 0) << made.err;

  json listed = ListJson(installer);
  int64_t stub = listed["stub_image_size"];
  const StubTemplate linux = EmbeddedTemplates().front();
  EXPECT_EQ(stub, static_cast<int64_t>(linux.image.size() + BlockBytesFor(6)));
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(installer)), stub + 31368);
#ifndef ZEV_SANITIZED_STUB
  // The sizes the shipped installer is held to: its program at most 48 KiB, all
  // it adds to the archive at most 64 KiB.
  EXPECT_LE(linux.image.size(), 48u * 1024);
  EXPECT_LE(fs::file_size(installer), 31368u + 64 * 1024);
#endif
  EXPECT_EQ(listed["archive_size"], 31368);
  EXPECT_EQ(listed["target"], "linux");
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", HeaderOf(ReadBytes(installer)).ArchiveCrc);
  EXPECT_EQ(listed["archive_crc32"], crc);
  EXPECT_EQ(listed["entry_count"], 6);
  EXPECT_EQ(listed["cells_per_entry"].get<double>(), 4.0);
  EXPECT_EQ(listed["releaser"], "Zev Works");
  EXPECT_EQ(listed["date"], "17-05-98");
  EXPECT_EQ(listed["time"], "09:40");

  struct Expected {
    const char* name;
    int offset;
    int size;
  };
  const Expected expected[] = {{"ZEV-SYS.DOC", 0, 757},     {"ZEV-INFO.EXE", 757, 18040},
                               {"ZEV-SYS.EXE", 18797, 10721}, {"FILE_ID.ANS", 29518, 618},
                               {"FILE_ID.PCB", 30136, 676},  {"FILE_ID.DIZ", 30812, 556}};
  ASSERT_EQ(listed["entries"].size(), 6u);
  std::vector<uint8_t> archive;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(expected[i].name);
    const json& entry = listed["entries"][static_cast<size_t>(i)];
    EXPECT_EQ(entry["name"], expected[i].name);
    EXPECT_EQ(entry["offset"], expected[i].offset);
    EXPECT_EQ(entry["size"], expected[i].size);
    EXPECT_EQ(entry["kind"], 1);
    std::vector<uint8_t> file = ReadBytes(kExamples + "/" + expected[i].name);
    EXPECT_EQ(static_cast<int>(file.size()), expected[i].size);
    archive.insert(archive.end(), file.begin(), file.end());
  }
  EXPECT_EQ(ArchiveOf(installer), archive);

  // The image is the template unchanged, and the block follows it.
  std::vector<uint8_t> bytes = ReadBytes(installer);
  size_t block = 0;
  HeaderOf(bytes, &block);
  EXPECT_EQ(block, linux.image.size());
  EXPECT_TRUE(std::equal(linux.image.begin(), linux.image.end(), bytes.begin()));
}

// Every build that zevpack turns down, against one tree of problem sources.
class ZevpackRefusals : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  fs::path src = dir / "src";
  fs::path outDir = dir / "out";
  fs::path installer = outDir / "installer";

  void SetUp() override {
    WriteFile(src / "ok/README.TXT", "read me");
    WriteFile(src / "ok/OTHER.TXT", "other");
    WriteFile(src / std::string(80, 'L'), "long");
    WriteFile(src / "A\\B", "backslash");
    WriteFile(src / "bell\x07", "control");
    WriteFile(src / "case/readme.txt", "1");
    WriteFile(src / "case/README.TXT", "2");
    WriteFile(src / "a/X", "1");
    WriteFile(src / "b/X", "2");
    WriteFile(src / "clash/docs", "a file");
    WriteFile(src / "DOCS/INSIDE", "in a directory");
    WriteFile(src / "ws/SETUP.C", "1");
    WriteFile(src / "ws/setup.c", "2");
    WriteFile(src / "DATA_", "underscore");
    WriteFile(src / "lower.c", "lower");
    WriteFile(src / "TEMPINST.ZEV", "work file");
    WriteFile(src / "work/sub/tempunp.tmp", "work file");
    fs::create_symlink("ok/README.TXT", src / "link");
    fs::create_directory_symlink("ok", src / "dirlink");
    WriteFile(src / "linkdir/REAL", "real");
    fs::create_symlink("REAL", src / "linkdir/LINK");
    ::mkfifo((src / "fifo").c_str(), 0644);
    fs::create_directories(src / "fifodir");
    ::mkfifo((src / "fifodir/PIPE").c_str(), 0644);
    WriteFile(src / "small.bin", std::string(3999, ' '));
    WriteFile(src / "EMPTY.TXT", "");
    fs::create_directories(src / "emptydir/sub");
    WriteFile(src / ("deep/" + std::string(40, 'D') + "/" + std::string(40, 'E') + "/F"), "deep");
    fs::create_directories(src / "big");
    MakeSparseFile(src / "big/BIG.DAT", int64_t{1} << 31);
    fs::create_directories(src / "huge");
    MakeSparseFile(src / "huge/HUGE.C", int64_t{1} << 30);
    fs::create_directories(src / "halves");
    MakeSparseFile(src / "halves/H1", int64_t{1} << 30);
    MakeSparseFile(src / "halves/H2", int64_t{1} << 30);
    for (int i = 0; i < 26; ++i) WriteFile(src / "twentysix" / std::to_string(i), "x");
    WriteFile(src / "many/0", "x");
    for (int i = 1; i < 65535; ++i) WriteFile(src / "many" / std::to_string(i), "");
    fs::create_directories(outDir);
  }

  // "@/" stands for the source tree.
  std::vector<std::string> Expand(const std::vector<std::string>& args) const {
    std::vector<std::string> expanded;
    for (const std::string& a : args)
      expanded.push_back(a.rfind("@/", 0) == 0 ? (src / a.substr(2)).string() : a);
    return expanded;
  }
};

TEST_F(ZevpackRefusals, RefuseWithAMessageAndLeaveNoOutput) {
  const std::string readme = "@/ok/README.TXT";
  struct Case {
    std::vector<std::string> args;
    std::string message;
    int exitCode = 1;
    std::optional<std::string> epoch = kReleaseEpoch;
    bool withOutput = true;
  };
  const Case cases[] = {
      {{"@/NOPE"}, "\"" + (src / "NOPE").string() + "\" does not exist"},
      {{"@/" + std::string(80, 'L')}, "has 80 characters, at most 79"},
      {{"@/A\\B"}, "\"A\\B\""},
      {{"@/bell\x07"}, "control character"},
      {{"@/."}, "\".\" is not a name of its own"},
      {{"@/ok/.."}, "\"..\" is not a name of its own"},
      {{"@/case"}, "\"README.TXT\" and \"readme.txt\" in directory \"case\" differ only in case"},
      {{"@/a/X", "@/b/X"}, "\"X\" comes twice in the top level"},
      {{"@/clash/docs", "@/DOCS"}, "\"docs\" and \"DOCS\" in the top level of the package differ only in case"},
      {{"--word-stream", "ws\\SETUP.C", "@/ws"}, "differ only in case"},
      {{"@/DATA_"}, "\"DATA_\""},
      {{"--word-stream", "README.TXT", readme}, "only such names can be stored as word streams"},
      {{"--word-stream", "lower.c", "@/lower.c"}, "only such names can be stored as word streams"},
      {{"--word-stream", "NOPE.C", readme}, "--word-stream \"NOPE.C\" names no file"},
      {{"@/TEMPINST.ZEV"}, "uses TEMPINST.ZEV for its own work"},
      {{"@/work"}, "uses TEMPUNP.TMP for its own work"},
      {{"@/link"}, "is a symbolic link"},
      {{"@/dirlink/"}, "is a symbolic link"},
      {{"@/linkdir"}, "\"" + (src / "linkdir/LINK").string() + "\" is a symbolic link"},
      {{"@/fifo"}, "is not a regular file or directory"},
      {{"@/fifodir"}, "is not a regular file or directory"},
      {{"--logo", "@/small.bin", readme}, "is 3999 bytes; a logo is an 80x25 text screen of exactly 4000 bytes"},
      {{"--logo", "@/nologo.bin", readme}, "is not a readable file"},
      {{"--releaser", "ABCDEFGHIJK", readme}, "longer than 10 characters"},
      {{"--releaser", "\xE6\x97\xA5", readme}, "not in code page 437"},
      {{"--date", "17/05/98", readme}, "not in the form DD-MM-YY"},
      {{"--date", "32-05-98", readme}, "no day 32"},
      {{"--date", "29-02-99", readme}, "no day 29"},
      {{"--date", "17-13-98", readme}, "no month 13"},
      {{"--time", "9:40", readme}, "not in the form HH:MM"},
      {{"--time", "24:00", readme}, "not a time of day"},
      {{"--time", "12:60", readme}, "not a time of day"},
      {{readme}, "SOURCE_DATE_EPOCH \"yesterday\"", 1, "yesterday"},
      {{"@/many"}, "65536 entries, and an installer holds at most 65535"},
      {{"--cells-per-entry", "13", readme, "@/ok/OTHER.TXT"}, "needs 26 progress cells"},
      {{"--cells-per-entry", "1", "@/twentysix"}, "give at most 0"},
      {{"@/big/BIG.DAT"}, "\"BIG.DAT\""},
      {{"--word-stream", "HUGE.C", "@/huge/HUGE.C"}, "would take 2147483648 bytes"},
      {{"@/halves/H1", "@/halves/H2"}, "the installer would be"},
      {{"@/EMPTY.TXT"}, "holds no file bytes"},
      {{"@/emptydir"}, "holds no file bytes"},
      {{"@/deep"}, "directory entry"},
      {{readme}, "output", 2, kReleaseEpoch, false},
      {{}, "SOURCE", 2},
      {{"--bogus", readme}, "--bogus", 2},
      {{"--cells-per-entry", "abc", readme}, "cells-per-entry", 2},
      {{"--cells-per-entry", "-1", readme}, "cells-per-entry", 2},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"build"};
    if (c.withOutput) args.insert(args.end(), {"-o", installer.string()});
    for (const std::string& a : Expand(c.args)) args.push_back(a);
    std::string shown;
    for (const std::string& a : c.args) shown += " " + a;
    SCOPED_TRACE("zevpack build" + shown);

    for (bool existing : {false, true}) {
      SCOPED_TRACE(existing ? "over an existing output" : "without an output");
      if (existing) WriteFile(installer, "an older installer");
      RunResult r = Zevpack(args, {{"SOURCE_DATE_EPOCH", c.epoch}});
      EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      if (existing) {
        EXPECT_EQ(ReadFile(installer), "an older installer");
        EXPECT_EQ(EntriesIn(outDir), 1u);
      } else {
        EXPECT_EQ(EntriesIn(outDir), 0u);
      }
      fs::remove(installer);
    }
  }
}

class InstallerFixture : public ::testing::Test {
 protected:
  TemporaryDirectory dir;
  fs::path installer = dir / "installer";
};
class ZevpackBuild : public InstallerFixture {};
class ZevpackList : public InstallerFixture {};

TEST_F(ZevpackBuild, StoresAWordStreamAsLittleEndianWords) {
  WriteFile(dir / "DATA.C", std::string("\x00\x01\x7F\xFF" "A", 5));
  WriteFile(dir / "PLAIN", "p");
  RunResult r = Zevpack({"build", "-o", installer.string(), "--word-stream", "DATA.C", (dir / "DATA.C").string(),
                         (dir / "PLAIN").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  json listed = ListJson(installer);
  EXPECT_EQ(listed["entries"][0]["name"], "DATA._");
  EXPECT_EQ(listed["entries"][0]["size"], 10);
  EXPECT_EQ(listed["entries"][1]["offset"], 10);
  const uint8_t words[] = {0x00, 0x00, 0x01, 0x00, 0x7F, 0x00, 0xFF, 0x00, 0x41, 0x00, 'p'};
  EXPECT_EQ(ArchiveOf(installer), std::vector<uint8_t>(std::begin(words), std::end(words)));
}

TEST_F(ZevpackBuild, SameInputsGiveTheSameInstaller) {
  // Two trees with the same contents, made in opposite orders.
  const std::vector<std::string> names = {"zeta", "alpha", "sub/b", "sub/a", "sub/deeper/c", "other/x"};
  for (size_t i = 0; i < names.size(); ++i) {
    WriteFile(dir / "one/pkg" / names[i], "contents of " + names[i]);
    WriteFile(dir / "two/pkg" / names[names.size() - 1 - i], "contents of " + names[names.size() - 1 - i]);
  }
  WriteFile(dir / "one/TOP", "top");
  WriteFile(dir / "two/TOP", "top");
  std::vector<std::vector<uint8_t>> built;
  for (const char* tree : {"one", "two", "one"}) {
    fs::path out = dir / (std::string("installer-") + tree + std::to_string(built.size()));
    RunResult r = Zevpack({"build", "-o", out.string(), "--releaser", "Ann", (dir / tree / "pkg").string(),
                           (dir / tree / "TOP").string()});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    built.push_back(ReadBytes(out));
  }
  EXPECT_EQ(built[0], built[1]);
  EXPECT_EQ(built[0], built[2]);
}

TEST_F(ZevpackBuild, TakesTheReleaseMomentFromSourceDateEpoch) {
  WriteFile(dir / "F", "f");
  struct Case {
    std::vector<std::string> options;
    const char* date;
    const char* time;
  };
  const Case cases[] = {
      {{}, "17-05-98", "09:40"},
      {{"--date", "01-02-03"}, "01-02-03", "09:40"},
      {{"--time", "23:59"}, "17-05-98", "23:59"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"build", "-o", installer.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back((dir / "F").string());
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    RunResult r = Zevpack(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json listed = ListJson(installer);
    EXPECT_EQ(listed["date"], c.date);
    EXPECT_EQ(listed["time"], c.time);
  }
}

TEST_F(ZevpackBuild, StoresTheReleaserRaisedByTheShiftAndPaddedWithNuls) {
  WriteFile(dir / "F", "f");
  RunResult r = Zevpack({"build", "-o", installer.string(), "--releaser", "Ann", (dir / "F").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  BuildDataHeader header = HeaderOf(ReadBytes(installer));
  const ShortText<10>& stored = header.release.ReleaserName;
  ASSERT_EQ(stored.length, 10);
  const char shown[10] = {'A', 'n', 'n', 0, 0, 0, 0, 0, 0, 0};
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(stored.chars[i], static_cast<uint8_t>(shown[i] + kNameShift)) << "character " << i + 1;
  }
  EXPECT_EQ(ListJson(installer)["releaser"], "Ann");
}

TEST_F(ZevpackBuild, ReplacesAnOlderOutputWithAnExecutableInstaller) {
  WriteFile(dir / "F", "f");
  WriteFile(installer, "older");
  ::chmod(installer.c_str(), 0600);
  RunResult r = Zevpack({"build", "-o", installer.string(), (dir / "F").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(::stat(installer.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(ListJson(installer)["entry_count"], 1);
  EXPECT_EQ(EntriesIn(dir.path()), 2u) << "no temporary file stays";
}

TEST_F(ZevpackBuild, SizesTheBlockExactlyForThePackage) {
  const uint64_t image = EmbeddedTemplates().front().image.size();
  for (int entries : {1, 1025}) {
    // A directory and its files, or one file.
    SCOPED_TRACE(std::to_string(entries) + " entries");
    TemporaryDirectory tree;
    for (int i = 1; i < entries; ++i) WriteFile(tree / "d" / std::to_string(i), "x");
    if (entries == 1) WriteFile(tree / "d/only", "x");
    std::string source = entries == 1 ? (tree / "d/only").string() : (tree / "d").string();
    RunResult r = Zevpack({"build", "-o", installer.string(), source});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json listed = ListJson(installer);
    EXPECT_EQ(listed["entry_count"], entries);
    const uint64_t archive = entries == 1 ? 1 : static_cast<uint64_t>(entries - 1);
    // The image, the 4068-byte header (release information and logo included),
    // 89 bytes an entry, the archive: nothing more.
    EXPECT_EQ(listed["stub_image_size"], image + 4068 + 89 * static_cast<uint64_t>(entries));
    EXPECT_EQ(fs::file_size(installer), image + 4068 + 89 * static_cast<uint64_t>(entries) + archive);
    EXPECT_EQ(listed["cells_per_entry"].get<double>(), entries <= 25 ? 25 / entries : 0);
  }
}

TEST_F(ZevpackList, ShowsAnAlignedTable) {
  WriteFile(dir / "DOCS/OLD/NOTES.TXT", std::string(1234, 'n'));
  WriteFile(dir / "SETUP.EXE", "run");
  RunResult built = Zevpack({"build", "-o", installer.string(), "--releaser", "Zev", (dir / "DOCS").string(),
                             (dir / "SETUP.EXE").string()});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  RunResult r = Zevpack({"list", installer.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::string stub = std::to_string(EmbeddedTemplates().front().image.size() + BlockBytesFor(4));
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08X", HeaderOf(ReadBytes(installer)).ArchiveCrc);
  EXPECT_EQ(r.out,
            "target      linux\n"
            "stub image  " + stub +
                " bytes\n"
                "archive     1237 bytes, CRC-32 " + crc + "\n"
                "entries     4, 6 progress cells each\n"
                "releaser    Zev\n"
                "date        17-05-98\n"
                "time        09:40\n"
                "\n"
                "#  kind  offset  size  name\n"
                "1  file       0     3  SETUP.EXE\n"
                "2  dir        0     0  DOCS\n"
                "3  dir        0     0  DOCS\\OLD\n"
                "4  file       3  1234  NOTES.TXT\n");
}

TEST_F(ZevpackList, EscapesControlCharactersOfAHostileName) {
  WriteFile(dir / "NAME", "n");
  ASSERT_EQ(Zevpack({"build", "-o", installer.string(), (dir / "NAME").string()}).exitCode, 0);
  std::vector<uint8_t> bytes = ReadBytes(installer);
  size_t block = 0;
  HeaderOf(bytes, &block);
  size_t name = block + sizeof(BuildDataHeader);
  // A terminal command and a byte that is no UTF-8.
  const char hostile[] = "\x1B[2J\xFF";
  bytes[name] = 5;
  std::memcpy(&bytes[name + 1], hostile, 5);
  WriteFile(installer, std::string(bytes.begin(), bytes.end()));

  RunResult table = Zevpack({"list", installer.string()});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(table.out.find('\x1B'), std::string::npos);
  EXPECT_NE(table.out.find("\\x1B[2J\\xFF"), std::string::npos);
  EXPECT_EQ(ListJson(installer)["entries"][0]["name"], "\x1B[2J\xEF\xBF\xBD");
}

TEST_F(ZevpackList, SaysWhatIsWrongWithAFileThatIsNoSoundInstaller) {
  WriteFile(dir / "F", "f");
  ASSERT_EQ(Zevpack({"build", "-o", installer.string(), (dir / "F").string()}).exitCode, 0);
  std::string whole = ReadFile(installer);
  // Inside the entry table, behind a whole header.
  WriteFile(dir / "cut", whole.substr(0, static_cast<size_t>(HeaderOf(ReadBytes(installer)).StubImageSize) - 10));
  WriteFile(dir / "text", "just some text\n");
  fs::create_directories(dir / "a-directory");
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      {"text", "is not an installer"},
      {"cut", "is damaged"},
      {"a-directory", "is not a regular file"},
      {"missing", "cannot open"},
  };
  for (const Case& c : cases) {
    for (bool json : {false, true}) {
      SCOPED_TRACE(c.file + (json ? " as JSON" : ""));
      std::vector<std::string> args = {"list"};
      if (json) args.push_back("--json");
      args.push_back((dir / c.file).string());
      RunResult r = Zevpack(args);
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
}

TEST(ZevpackHelp, AnswersHelpAndVersion) {
  struct Case {
    std::vector<std::string> args;
    std::string shows;
  };
  const Case cases[] = {
      {{"--version"}, std::string("zevpack ") + ZEVPACK_VERSION},
      {{"--help"}, "list"},
      {{"build", "--help"}, "--word-stream"},
      {{"list", "--help"}, "--json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    RunResult r = Zevpack(c.args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find(c.shows), std::string::npos) << r.out;
  }
  RunResult none = Zevpack({});
  EXPECT_EQ(none.exitCode, 2);
}

}  // namespace
