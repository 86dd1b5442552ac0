// zevpack as its users run it: the built binary, its exit codes and its output.
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/stat.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "pack/stub_template.h"
#include "tests/support/layout_model.h"
#include "tests/support/pack_fixture.h"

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

// zevpack with its standard error on a terminal, where it is read back.
RunResult ZevpackOnTerminal(std::vector<std::string> args) {
  args.insert(args.begin(), kZevpack);
  int master = -1, slave = -1;
  if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) std::abort();
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(slave, 2);
    ::close(master);
    ::close(slave);
    ::setenv("SOURCE_DATE_EPOCH", kReleaseEpoch.c_str(), 1);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(slave);
  RunResult result;
  char chunk[4096];
  // Until the last holder of the terminal's other side closes it (EIO).
  for (ssize_t got; (got = ::read(master, chunk, sizeof chunk)) > 0;)
    result.err.append(chunk, static_cast<size_t>(got));
  ::close(master);
  int status = 0;
  ::waitpid(child, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

json ListJson(const fs::path& installer) {
  RunResult r = Zevpack({"list", "--json", installer.string()});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  return json::parse(r.out);
}

// The archive as the installer's separation leaves it, decoded by zlib.
std::vector<uint8_t> ArchiveOf(const fs::path& installer) {
  std::vector<uint8_t> bytes = ReadBytes(installer);
  const BuildDataHeader header = HeaderOf(bytes);
  const auto start = static_cast<size_t>(header.StubImageSize);
  EXPECT_EQ(bytes.size(), start + header.StoredArchiveSize);
  if (header.Codec == kStoredCodec) return std::vector<uint8_t>(bytes.begin() + static_cast<long>(start), bytes.end());
  return layout_model::Inflated(bytes.data() + start, bytes.size() - start, header.ArchiveSize)
      .value_or(std::vector<uint8_t>{});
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
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(installer)), stub + listed["stored_archive_size"].get<int64_t>());
  EXPECT_EQ(listed["codec"], "deflate");
  EXPECT_EQ(listed["window_bits"], 15);
  // Text and scripts of few words: deflate takes them to a tenth.
  EXPECT_LT(listed["stored_archive_size"].get<int64_t>(), 31368 / 10);
#ifndef ZEV_SANITIZED_STUB
  // The sizes the shipped installer is held to: its program at most 52 KiB, the
  // whole installer smaller than the 81,110 bytes of its stored form of format 2.
  EXPECT_LE(linux.image.size(), 52u * 1024);
  EXPECT_LT(fs::file_size(installer), 81110u);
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
    int kind;  // the programs are executable in the checkout
  };
  const Expected expected[] = {{"ZEV-SYS.DOC", 0, 757, 1},       {"ZEV-INFO.EXE", 757, 18040, 2},
                               {"ZEV-SYS.EXE", 18797, 10721, 2}, {"FILE_ID.ANS", 29518, 618, 1},
                               {"FILE_ID.PCB", 30136, 676, 1},   {"FILE_ID.DIZ", 30812, 556, 1}};
  ASSERT_EQ(listed["entries"].size(), 6u);
  std::vector<uint8_t> archive;
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(expected[i].name);
    const json& entry = listed["entries"][static_cast<size_t>(i)];
    EXPECT_EQ(entry["name"], expected[i].name);
    EXPECT_EQ(entry["offset"], expected[i].offset);
    EXPECT_EQ(entry["size"], expected[i].size);
    EXPECT_EQ(entry["kind"], expected[i].kind);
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
    // Greek beta types as the sharp s of code page 437, but would not come back as itself.
    WriteFile(src / "alias/STRA\xC3\x9F" "E", "1");
    WriteFile(src / "alias/STRA\xCE\xB2" "E", "2");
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
    fs::create_symlink("nowhere", src / "dangling");
    fs::create_symlink("selflink", src / "selflink");
    WriteFile(src / "loop/F", "f");
    fs::create_directory_symlink(".", src / "loop/back");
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
      {{"@/ok/.."}, "\"..\" is not a name of its own"},
      {{"@/case"}, "\"README.TXT\" and \"readme.txt\" in directory \"case\" differ only in case"},
      {{"@/a/X", "@/b/X"}, "\"X\" comes twice in the top level"},
      {{"@/alias"},
       "\"STRA\xCE\xB2"
       "E\" (from"},
      {{"@/clash/docs", "@/DOCS"}, "\"docs\" and \"DOCS\" in the top level of the package differ only in case"},
      {{"--word-stream", "ws\\SETUP.C", "@/ws"}, "differ only in case"},
      {{"@/DATA_"}, "\"DATA_\""},
      {{"--word-stream", "README.TXT", readme}, "only such names can be stored as word streams"},
      {{"--word-stream", "lower.c", "@/lower.c"}, "only such names can be stored as word streams"},
      {{"--word-stream", "NOPE.C", readme}, "--word-stream \"NOPE.C\" names no file"},
      {{"@/TEMPINST.ZEV"}, "uses TEMPINST.ZEV for its own work"},
      {{"@/work"}, "uses TEMPUNP.TMP for its own work"},
      {{"@/a/X", "@/a/X"}, "source \"" + (src / "a/X").string() + "\" is given twice; give it once"},
      {{"@/emptydir/.", "@/emptydir/./sub"}, "\"sub\" comes twice in the top level"},
      {{"@/ok", "@/ok/"}, "/ok/\" is \"" + (src / "ok").string() + "\" again; give it once"},
      {{"@/link"}, "is a symbolic link; give -L (--dereference) to pack what it points to"},
      {{"-L", "@/dangling"}, "is a symbolic link to nothing"},
      {{"-L", "@/selflink"}, "is a symbolic link that leads back to itself"},
      {{"-L", "@/loop"}, "\"" + (src / "loop/back").string() + "\" leads back to \"" + (src / "loop").string() + "\""},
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
      {{"--cells-per-entry", "13", readme, "@/ok/OTHER.TXT"}, "needs 26 progress cells, but the bar has 25; give at most 12.5"},
      {{"--cells-per-entry", "1", "@/twentysix"}, "give at most 0.925926"},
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
    RunResult r = Zevpack({"build", "-o", installer.string(), "--compress", "none", source});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    json listed = ListJson(installer);
    EXPECT_EQ(listed["entry_count"], entries);
    const uint64_t archive = entries == 1 ? 1 : static_cast<uint64_t>(entries - 1);
    // The image, the 4080-byte header (release information and logo included),
    // 89 bytes an entry, the archive: nothing more.
    EXPECT_EQ(listed["stub_image_size"], image + 4080 + 89 * static_cast<uint64_t>(entries));
    EXPECT_EQ(fs::file_size(installer), image + 4080 + 89 * static_cast<uint64_t>(entries) + archive);
    EXPECT_EQ(listed["cells_per_entry"].get<double>(), entries <= 25 ? 25 / entries : 25.0 / entries);
  }
}

// "é" is two bytes of UTF-8 and one character of code page 437.
const std::string kEAcute = "\xC3\xA9";

std::string Repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST_F(ZevpackBuild, StoresNamesInCodePage437AndCountsTheirCharacters) {
  const std::string cafe = "caf" + kEAcute + ".txt", creme = "cr" + kEAcute + "me";
  const std::string longest = Repeated(kEAcute, 79);
  WriteFile(dir / "pkg" / cafe, "coffee");
  WriteFile(dir / "pkg" / creme / longest, "long");
  RunResult r = Zevpack({"build", "-o", installer.string(), (dir / "pkg/.").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;

  json listed = ListJson(installer);
  std::vector<std::string> names;
  for (const json& entry : listed["entries"]) names.push_back(entry["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{cafe, creme, longest}));
  // Stored as the installer reads it: one byte a character, é as 82h.
  std::vector<uint8_t> bytes = ReadBytes(installer);
  PackageEntry first = EntryOf(bytes, 1);
  EXPECT_EQ(StoredText(first.Name), "caf\x82.txt");
  EXPECT_EQ(EntryOf(bytes, 3).Name.length, 79);

  RunResult table = Zevpack({"list", installer.string()});
  EXPECT_NE(table.out.find("  " + cafe + "\n"), std::string::npos) << table.out;

  // extract writes the names in UTF-8, as the installer does.
  RunResult extracted = Zevpack({"extract", installer.string(), (dir / "out").string()});
  ASSERT_EQ(extracted.exitCode, 0) << extracted.err;
  EXPECT_EQ(ReadFile(dir / "out" / cafe), "coffee");
  EXPECT_EQ(ReadFile(dir / "out" / creme / longest), "long");
}

TEST_F(ZevpackBuild, RefusesNamesThatCodePage437CannotHoldOrThatAreTooLong) {
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"\xE6\x97\xA5.txt", "\"\xE6\x97\xA5\" is not in code page 437"},
      {"note\xE2\x99\xAA", "stands for a control code"},
      {Repeated(kEAcute, 80), "has 80 characters, at most 79"},
      {Repeated("e", 80), "has 80 characters, at most 79"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    TemporaryDirectory tree;
    WriteFile(tree / c.name, "x");
    RunResult r = Zevpack({"build", "-o", installer.string(), (tree / c.name).string()});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.name), std::string::npos) << "the file is named: " << r.err;
    EXPECT_FALSE(fs::exists(installer));
  }
}

TEST_F(ZevpackBuild, NamesEveryRefusedSourceInOneRun) {
  WriteFile(dir / "pkg/GOOD.TXT", "good");
  WriteFile(dir / "pkg/DATA_", "underscore");
  WriteFile(dir / "pkg/sub/\xE6\x97\xA5", "outside the page");
  fs::create_symlink("GOOD.TXT", dir / "pkg/LINK");
  RunResult r = Zevpack({"build", "-o", installer.string(), (dir / "pkg").string(), (dir / "MISSING").string()});
  EXPECT_EQ(r.exitCode, 1);
  for (const std::string& part : {std::string("4 problems with the sources; nothing was written"),
                                  std::string("\"DATA_\""), std::string("\xE6\x97\xA5"),
                                  std::string("LINK\" is a symbolic link"), std::string("MISSING\" does not exist")})
    EXPECT_NE(r.err.find(part), std::string::npos) << part << " in " << r.err;
  EXPECT_EQ(EntriesIn(dir.path()), 1u);

  // A terminal shows the first of many, and counts the rest; a log or --verbose takes all.
  for (int i = 0; i < 30; ++i) WriteFile(dir / "many" / ("BAD" + std::to_string(100 + i) + "_"), "x");
  struct Case {
    bool terminal;
    bool verbose;
    bool all;
  };
  for (const Case& c : {Case{true, false, false}, Case{true, true, true}, Case{false, false, true}}) {
    SCOPED_TRACE(std::string(c.terminal ? "on a terminal" : "into a file") + (c.verbose ? ", --verbose" : ""));
    std::vector<std::string> args = {"build", "-o", installer.string(), (dir / "many").string()};
    if (c.verbose) args.push_back("--verbose");
    RunResult many = c.terminal ? ZevpackOnTerminal(args) : Zevpack(args);
    EXPECT_EQ(many.exitCode, 1);
    EXPECT_NE(many.err.find("30 problems"), std::string::npos) << many.err;
    EXPECT_NE(many.err.find("BAD119_"), std::string::npos) << many.err;
    EXPECT_EQ(many.err.find("BAD129_") != std::string::npos, c.all) << many.err;
    EXPECT_EQ(many.err.find("and 10 more (--verbose names them all)") != std::string::npos, !c.all) << many.err;
  }
}

// The paths of the files and directories in a tar listing, without "./".
std::set<std::string> TarPaths(const fs::path& directory, const std::vector<std::string>& options) {
  std::vector<std::string> args = {"/bin/tar", "-C", directory.string(), "-cf", (directory / "../list.tar").string()};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(".");
  EXPECT_EQ(RunProgram(args).exitCode, 0);
  RunResult listed = RunProgram({"/bin/tar", "-tf", (directory / "../list.tar").string()});
  std::set<std::string> paths;
  std::istringstream lines(listed.out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("./", 0) == 0) line = line.substr(2);
    while (!line.empty() && line.back() == '/') line.pop_back();
    if (!line.empty()) paths.insert(line);
  }
  return paths;
}

// The same paths from a package: directory entries give the directories' paths.
std::set<std::string> PackagePaths(const json& listed) {
  std::set<std::string> paths;
  std::string scope;
  for (const json& entry : listed["entries"]) {
    std::string name = entry["name"];
    std::replace(name.begin(), name.end(), '\\', '/');
    if (entry["kind"] == 0) {
      scope = name;
      paths.insert(name);
    } else {
      paths.insert(scope.empty() ? name : scope + "/" + name);
    }
  }
  return paths;
}

TEST_F(ZevpackBuild, ExcludesAndTakesSourcesFromADirectoryAsTarDoes) {
  fs::path dist = dir / "dist";
  WriteFile(dist / "README.TXT", "r");
  WriteFile(dist / "OLD.BAK", "b");
  WriteFile(dist / "docs/GUIDE.TXT", "g");
  WriteFile(dist / "docs/GUIDE.BAK", "b");
  WriteFile(dist / "docs/draft/NOTE.TXT", "n");
  WriteFile(dist / "cache/JUNK", "j");
  struct Case {
    std::vector<std::string> excludes;
  };
  const Case cases[] = {{{}}, {{"*.BAK"}}, {{"*.BAK", "cache"}}, {{"docs/draft"}}, {{"*/GUIDE.*"}}};
  for (const Case& c : cases) {
    std::vector<std::string> args = {"build", "-q", "-o", installer.string(), "-C", dist.string()};
    std::vector<std::string> tarOptions;
    std::string shown;
    for (const std::string& pattern : c.excludes) {
      args.insert(args.end(), {"--exclude", pattern});
      tarOptions.push_back("--exclude=" + pattern);
      shown += " --exclude " + pattern;
    }
    SCOPED_TRACE("zevpack build -C dist" + shown + " .");
    args.push_back(".");
    RunResult r = Zevpack(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(PackagePaths(ListJson(installer)), TarPaths(dist, tarOptions));
  }
}

TEST_F(ZevpackBuild, NeverPacksItsOwnOutput) {
  WriteFile(dir / "pkg/F", "f");
  const std::string pkg = (dir / "pkg").string();
  const std::string inside = (dir / "pkg/SETUP").string();
  RunResult first = Zevpack({"build", "-o", inside, pkg});
  EXPECT_EQ(first.exitCode, 1);
  EXPECT_NE(first.err.find("would be written inside the source"), std::string::npos) << first.err;
  EXPECT_FALSE(fs::exists(inside));

  // Left out, it may go there; the next build then meets it and leaves it out too.
  for (int run = 0; run < 2; ++run) {
    RunResult excluded = Zevpack({"build", "-o", inside, "--exclude", "SETUP", pkg});
    ASSERT_EQ(excluded.exitCode, 0) << excluded.err;
    EXPECT_EQ(ListJson(inside)["entry_count"], 2);
  }
  RunResult again = Zevpack({"build", "-o", inside, pkg});
  EXPECT_EQ(again.exitCode, 1);
  EXPECT_NE(again.err.find("is the installer being written"), std::string::npos) << again.err;

  RunResult named = Zevpack({"build", "-o", inside, inside, (dir / "pkg/F").string()});
  EXPECT_EQ(named.exitCode, 1);
  EXPECT_NE(named.err.find("is the installer being written"), std::string::npos) << named.err;
}

TEST_F(ZevpackBuild, SaysWhatItWroteUnlessQuiet) {
  WriteFile(dir / "pkg/A", std::string(100, 'a'));
  WriteFile(dir / "pkg/sub/B", std::string(23, 'b'));
  RunResult r = Zevpack({"build", "-o", installer.string(), (dir / "pkg").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, installer.string() + ": 4 entries, 123 bytes of files, installer " +
                       std::to_string(fs::file_size(installer)) + " bytes\n");
  EXPECT_EQ(r.err, "");
  RunResult quiet = Zevpack({"build", "-q", "-o", installer.string(), (dir / "pkg").string()});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.out, "");
}

TEST_F(ZevpackBuild, WarnsOnlyWhenAGivenProgressStepDrawsNothing) {
  // A directory entry and 99 files: 100 entries.
  for (int i = 0; i < 99; ++i) WriteFile(dir / "many" / std::to_string(i), "x");
  WriteFile(dir / "one/F", "f");
  struct Case {
    std::vector<std::string> options;
    std::string source;
    double cells;
    bool warned;
  };
  const Case cases[] = {
      {{}, "many", 0.25, false},
      {{"--cells-per-entry", "0.1"}, "many", 0.1, false},
      {{"--cells-per-entry", "0.005"}, "many", 0.005, true},
      {{"--cells-per-entry", "0"}, "one", 0, true},
      {{"--cells-per-entry", "12.5"}, "one", 12.5, false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"build", "-q", "-o", installer.string()};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back((dir / c.source).string());
    SCOPED_TRACE(c.source + " " + std::to_string(c.cells));
    RunResult r = Zevpack(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ListJson(installer)["cells_per_entry"].get<double>(), c.cells);
    EXPECT_EQ(r.err.find("warning: --cells-per-entry") != std::string::npos, c.warned) << r.err;
    // verify warns of the same bar, and says how to mend it.
    RunResult verified = Zevpack({"verify", "--strict", installer.string()});
    EXPECT_EQ(verified.exitCode, c.warned ? 1 : 0) << verified.out;
    if (c.warned) {
      EXPECT_NE(verified.out.find("without --cells-per-entry"), std::string::npos) << verified.out;
    }
  }
}

TEST_F(ZevpackBuild, KeepsAnExecuteBitInALinuxInstallerOnly) {
  struct Case {
    std::string name;
    unsigned mode;
    std::string target;
    int kind;
    std::vector<std::string> options;
  };
  const Case cases[] = {
      {"hello", 0755, "linux", kExecutableEntry, {}},
      {"owner", 0700, "linux", kExecutableEntry, {}},
      {"others", 0601, "linux", kExecutableEntry, {}},
      {"a.txt", 0644, "linux", kFileEntry, {}},
      {"HELLO", 0755, "dos", kFileEntry, {}},
      // The installer makes a word stream's file anew, as any file.
      {"SETUP.C", 0755, "linux", kFileEntry, {"--word-stream", "SETUP.C"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " in a " + c.target + " installer");
    fs::path source = dir / "src" / c.name;
    WriteFile(source, "#!/bin/sh\necho hello\n");
    fs::permissions(source, static_cast<fs::perms>(c.mode));
    std::vector<std::string> args = {"build", "-q", "-o", installer.string(), "--target", c.target};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(source.string());
    RunResult r = Zevpack(args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ListJson(installer)["entries"][0]["kind"], c.kind);
    RunResult table = Zevpack({"list", installer.string()});
    EXPECT_EQ(table.out.find("  executable  ") != std::string::npos, c.kind == kExecutableEntry) << table.out;
    EXPECT_EQ(Zevpack({"verify", "--strict", installer.string()}).exitCode, 0);

    fs::path out = dir / ("out-" + c.name);
    ASSERT_EQ(Zevpack({"extract", installer.string(), out.string()}).exitCode, 0);
    const bool runnable = (fs::status(out / c.name).permissions() & fs::perms::owner_exec) != fs::perms::none;
    EXPECT_EQ(runnable, c.kind == kExecutableEntry);
  }
}

TEST_F(ZevpackBuild, PacksOneFileUnderEachNameItIsGivenBy) {
  WriteFile(dir / "A.TXT", "same");
  fs::create_hard_link(dir / "A.TXT", dir / "B.TXT");
  RunResult r = Zevpack({"build", "-q", "-o", installer.string(), (dir / "A.TXT").string(), (dir / "B.TXT").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ListJson(installer)["entry_count"], 2);
}

TEST_F(ZevpackBuild, DereferencePacksWhatLinksPointToAsCpDoes) {
  WriteFile(dir / "real/DOC.TXT", "doc");
  WriteFile(dir / "real/bin/hello", "#!/bin/sh\necho hello\n");
  fs::permissions(dir / "real/bin/hello", static_cast<fs::perms>(0755));
  WriteFile(dir / "pkg/OWN.TXT", "own");
  fs::create_symlink(dir / "real/DOC.TXT", dir / "pkg/LINKED.TXT");
  fs::create_directory_symlink(dir / "real/bin", dir / "pkg/bin");
  fs::create_directory_symlink(dir / "real", dir / "pkg/again");
  RunResult r = Zevpack({"build", "-q", "-L", "-o", installer.string(), "-C", (dir / "pkg").string(), "."});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(Zevpack({"extract", installer.string(), (dir / "out").string()}).exitCode, 0);
  ASSERT_EQ(RunProgram({"/bin/cp", "-RL", (dir / "pkg").string(), (dir / "copied").string()}).exitCode, 0);
  RunResult diff = RunProgram({"/usr/bin/diff", "-r", (dir / "copied").string(), (dir / "out").string()});
  EXPECT_EQ(diff.exitCode, 0) << diff.out;
  EXPECT_NE(fs::status(dir / "out/bin/hello").permissions() & fs::perms::owner_exec, fs::perms::none);
  EXPECT_EQ(fs::status(dir / "out/LINKED.TXT").permissions() & fs::perms::owner_exec, fs::perms::none);
}

TEST_F(ZevpackBuild, BuildsALargePackageThatPassesAStrictVerify) {
  for (int i = 0; i < 999; ++i) WriteFile(dir / "thousand" / std::to_string(i), "x");
  RunResult r = Zevpack({"build", "-q", "-o", installer.string(), (dir / "thousand").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ListJson(installer)["entry_count"], 1000);
  RunResult verified = Zevpack({"verify", "--strict", installer.string()});
  EXPECT_EQ(verified.exitCode, 0) << verified.out;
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
                "stored      " + std::to_string(HeaderOf(ReadBytes(installer)).StoredArchiveSize) +
                " bytes, deflate with a window of 15 bits\n"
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
  // A terminal command, DEL, and a code that stands for the no-break space.
  const char hostile[] = "\x1B[2J\x7F\xFF";
  bytes[name] = 6;
  std::memcpy(&bytes[name + 1], hostile, 6);
  WriteFile(installer, std::string(bytes.begin(), bytes.end()));

  RunResult table = Zevpack({"list", installer.string()});
  ASSERT_EQ(table.exitCode, 0) << table.err;
  EXPECT_EQ(table.out.find('\x1B'), std::string::npos);
  EXPECT_NE(table.out.find("\\x1B[2J\\x7F\xC2\xA0"), std::string::npos) << table.out;
  RunResult json = Zevpack({"list", "--json", installer.string()});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(json.out.find('\x1B'), std::string::npos);
  EXPECT_EQ(json.out.find('\x7F'), std::string::npos);
  EXPECT_EQ(json::parse(json.out)["entries"][0]["name"], "\x1B[2J\x7F\xC2\xA0");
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

TEST(ZevpackHelp, EachCommandShowsItsOwnExamples) {
  const std::vector<std::string> commands = {"build", "list", "verify", "extract", "preview"};
  for (const std::string& command : commands) {
    SCOPED_TRACE(command);
    RunResult r = Zevpack({command, "--help"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("Examples:\n  zevpack " + command + " "), std::string::npos) << r.out;
    for (const std::string& other : commands) {
      if (other == command) continue;
      EXPECT_EQ(r.out.find("  zevpack " + other + " "), std::string::npos) << r.out;
    }
  }
  RunResult build = Zevpack({"build", "--help"});
  for (const char* value : {"-o,--output INSTALLER", "--logo FILE", "--date DD-MM-YY", "--time HH:MM",
                            "--cells-per-entry N", "--exclude PATTERN", "-C,--directory DIR"})
    EXPECT_NE(build.out.find(value), std::string::npos) << value;
}

TEST(ZevpackHelp, NamesTheMistakeInACommandLine) {
  TemporaryDirectory dir;
  WriteFile(dir / "F", "f");
  const std::string installer = (dir / "SETUP").string(), source = (dir / "F").string();
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"lsit", "SETUP"}, "unknown command 'lsit'; did you mean 'list'?"},
      {{"bulid"}, "unknown command 'bulid'; did you mean 'build'?"},
      {{"extarct"}, "unknown command 'extarct'; did you mean 'extract'?"},
      {{"pack"}, "unknown command 'pack'; the commands are build, list, verify, extract and preview"},
      {{"build", "-o", installer, "--cells-per-entry", "26", source}, "--cells-per-entry takes a number from 0 to 25"},
      {{"build", "-o", installer, "--cells-per-entry", "-1", source}, "--cells-per-entry takes a number from 0 to 25"},
      {{"build", "-o", installer, "--cells-per-entry", "nan", source}, "--cells-per-entry takes a number from 0 to 25"},
      {{"build", "-o", installer, "--cells-per-entry", "1e400", source}, "--cells-per-entry takes a number from 0 to 25"},
      {{"build", "-o", installer, "--cells-per-entry", "abc", source}, "--cells-per-entry takes a number from 0 to 25"},
      {{"preview", installer, "-o", "shot.jpg"}, "--output takes the name of the PNG picture to write, ending in .png"},
      {{"preview", installer, "-o", "png"}, "--output takes the name of the PNG picture to write, ending in .png"},
      {{"preview", installer, "-o", "x.png", "--stage", "middle"}, "--stage takes logo, prompt, release"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    RunResult r = Zevpack(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("zevpack: " + c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(installer));
  }
}

}  // namespace
