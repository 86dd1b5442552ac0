#include "pack/extract.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/support/layout_model.h"
#include "pack/names.h"
#include "pack/verify.h"
#include "tests/support/installers.h"

namespace {

const std::string kExamples = ZEV_EXAMPLES_DIR;
const std::vector<std::string> kExampleFiles = {"ZEV-SYS.DOC", "ZEV-INFO.EXE", "ZEV-SYS.EXE",
                                                "FILE_ID.ANS", "FILE_ID.PCB",  "FILE_ID.DIZ"};

using Tree = std::map<std::string, std::string>;

// Every path below root: a file's contents, "<dir>" or "-> target" for a link.
Tree TreeOf(const fs::path& root) {
  Tree tree;
  if (!fs::exists(fs::symlink_status(root))) return tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    std::string name = it->path().lexically_relative(root).string();
    fs::file_status status = it->symlink_status();
    if (fs::is_symlink(status))
      tree[name] = "-> " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(status))
      tree[name] = "<dir>";
    else if (fs::is_regular_file(status))
      tree[name] = ReadFile(it->path());
    else
      tree[name] = "<special>";
  }
  return tree;
}

std::string Describe(const Tree& tree) {
  std::string text;
  for (const auto& [name, contents] : tree)
    text += PrintableName(name) + " (" + (contents.size() > 20 ? std::to_string(contents.size()) + " bytes" : PrintableName(contents)) + ")\n";
  return text.empty() ? "(empty)\n" : text;
}

std::string Describe(const ExtractReport& report) {
  std::string text;
  for (const std::string& w : report.warnings) text += "warning: " + w + "\n";
  for (const std::string& p : report.problems) text += "problem: " + p + "\n";
  return text.empty() ? "(nothing said)\n" : text;
}

bool Says(const std::vector<std::string>& lines, const std::string& fragment) {
  for (const std::string& line : lines)
    if (line.find(fragment) != std::string::npos) return true;
  return false;
}

mode_t CurrentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Each test gets a sandbox: the installer, the extraction's directory and a
// directory beside it that nothing may touch.
class Extract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    TemporaryDirectory build;
    std::vector<std::string> sources;
    for (const std::string& name : kExampleFiles) sources.push_back(kExamples + "/" + name);
    BuildTestInstaller(build / "example", sources);
    example_ = new std::vector<uint8_t>(ReadBytes(build / "example"));

    WriteFile(build / "src/TOP.TXT", "top level");
    WriteFile(build / "src/DOCS/README.TXT", "read me");
    WriteFile(build / "src/DOCS/SETUP.C", std::string("\x00\x01\x7F\x80\xFF setup", 11));
    WriteFile(build / "src/DOCS/SUB/DEEP.TXT", "deep down");
    BuildTestInstaller(build / "tree", {(build / "src/TOP.TXT").string(), (build / "src/DOCS").string()},
                       {"DOCS\\SETUP.C"});
    tree_ = new std::vector<uint8_t>(ReadBytes(build / "tree"));
  }
  static void TearDownTestSuite() {
    delete example_;
    delete tree_;
    example_ = tree_ = nullptr;
  }

  static Tree ExampleTree() {
    Tree tree;
    for (const std::string& name : kExampleFiles) tree[name] = ReadFile(kExamples + "/" + name);
    return tree;
  }

  // Entries: TOP.TXT, DOCS, README.TXT, SETUP._, DOCS\SUB, DEEP.TXT.
  static Tree TreeTree() {
    return {{"TOP.TXT", "top level"},
            {"DOCS", "<dir>"},
            {"DOCS/README.TXT", "read me"},
            {"DOCS/SETUP.C", std::string("\x00\x01\x7F\x80\xFF setup", 11)},
            {"DOCS/SUB", "<dir>"},
            {"DOCS/SUB/DEEP.TXT", "deep down"}};
  }

  void SetUp() override {
    fs::create_directory(outside);
    WriteFile(outside / "kept.txt", "outside");
    WriteFile(outside / "SUB/kept.txt", "outside too");
  }

  ExtractReport Run(const std::vector<uint8_t>& bytes) {
    WriteBytes(installer, bytes);
    return ExtractInstaller(installer, out);
  }

  // Nothing beside the extraction's directory changed or appeared.
  void ExpectOutsideUntouched() {
    EXPECT_EQ(TreeOf(outside), (Tree{{"kept.txt", "outside"}, {"SUB", "<dir>"}, {"SUB/kept.txt", "outside too"}}));
    std::set<std::string> top;
    for (const auto& item : fs::directory_iterator(sandbox.path())) top.insert(item.path().filename().string());
    top.erase("out");
    EXPECT_EQ(top, (std::set<std::string>{"installer", "outside"}));
  }

  static std::vector<uint8_t>* example_;
  static std::vector<uint8_t>* tree_;
  TemporaryDirectory sandbox;
  fs::path installer = sandbox / "installer";
  fs::path out = sandbox / "out";
  fs::path outside = sandbox / "outside";
};

std::vector<uint8_t>* Extract::example_ = nullptr;

// Length and CRC-32 made to fit an archive changed on purpose.
void SealArchive(std::vector<uint8_t>& installer) {
  const size_t start = static_cast<size_t>(HeaderOf(installer).StubImageSize);
  PatchHeader(installer, [&](BuildDataHeader& h) {
    h.ArchiveSize = static_cast<uint32_t>(installer.size() - start);
    h.StoredArchiveSize = h.ArchiveSize;
    h.ArchiveCrc = layout_model::Crc32(installer.data() + start, installer.size() - start);
  });
}

size_t ArchiveSizeOf(const std::vector<uint8_t>& installer) {
  return installer.size() - static_cast<size_t>(HeaderOf(installer).StubImageSize);
}
std::vector<uint8_t>* Extract::tree_ = nullptr;

TEST_F(Extract, LeavesTheFilesOfTheExamplePackage) {
  ExtractReport report = Run(*example_);
  EXPECT_TRUE(report.Succeeded()) << Describe(report);
  EXPECT_TRUE(report.warnings.empty()) << Describe(report);
  EXPECT_EQ(report.entriesDone, 6);
  EXPECT_EQ(TreeOf(out), ExampleTree()) << Describe(TreeOf(out));
  // As the installer creates them: programs by their extension get the execute bits.
  const mode_t mask = CurrentUmask();
  EXPECT_EQ(ModeOf(out / "ZEV-INFO.EXE"), 0777 & ~mask);
  EXPECT_EQ(ModeOf(out / "ZEV-SYS.DOC"), 0666 & ~mask);
  ExpectOutsideUntouched();
}

TEST_F(Extract, LeavesDirectoriesAndConvertedWordStreams) {
  ExtractReport report = Run(*tree_);
  EXPECT_TRUE(report.Succeeded()) << Describe(report);
  EXPECT_EQ(TreeOf(out), TreeTree()) << Describe(TreeOf(out));
  EXPECT_EQ(ModeOf(out / "DOCS/SETUP.C"), 0666 & ~CurrentUmask());
  ExpectOutsideUntouched();
}

TEST_F(Extract, DecodesEveryKindOfWordAndDropsAFinalOddByte) {
  // The word stream is entry 3, the last one, so its bytes end the archive.
  TemporaryDirectory build;
  WriteFile(build / "src/TOP.TXT", "top");
  WriteFile(build / "src/W/DATA.C", std::string(15, 'x'));
  BuildTestInstaller(build / "words", {(build / "src/TOP.TXT").string(), (build / "src/W").string()}, {"W\\DATA.C"},
                     "none");
  const uint16_t words[15] = {0, 1, 255, 256, 257, 510, 511, 765, 766, 1000, 32767, 32768, 32769, 65280, 65535};
  const std::string expected("\x00\x01\xFF\x01\x02\xFF\x01\xFF\x01\xEB\x7F\x00\x01\x00\xFF", 15);
  for (bool odd : {false, true}) {
    SCOPED_TRACE(odd ? "odd size" : "even size");
    std::vector<uint8_t> bytes = ReadBytes(build / "words");
    ASSERT_EQ(EntryOf(bytes, 3).Size, 30);
    for (int k = 0; k < 15; ++k) {
      bytes[bytes.size() - 30 + 2 * k] = static_cast<uint8_t>(words[k]);
      bytes[bytes.size() - 30 + 2 * k + 1] = static_cast<uint8_t>(words[k] >> 8);
    }
    if (odd) {
      bytes.push_back(0x7F);
      PatchEntry(bytes, 3, [](PackageEntry& e) { e.Size = 31; });
    }
    SealArchive(bytes);
    fs::remove_all(out);
    ExtractReport report = Run(bytes);
    EXPECT_TRUE(report.Succeeded()) << Describe(report);
    EXPECT_TRUE(report.warnings.empty()) << Describe(report);
    EXPECT_EQ(TreeOf(out), (Tree{{"TOP.TXT", "top"}, {"W", "<dir>"}, {"W/DATA.C", expected}}))
        << Describe(TreeOf(out));
  }
}

TEST_F(Extract, TreatsWhatStandsInTheWayAsTheInstallerDoes) {
  struct Case {
    const char* what;
    bool tree;  // the tree package, else the example
    std::function<void(const fs::path& out, const fs::path& outside)> prepare;
    bool succeeds;
    const char* fragment;  // of a problem, when it fails
    std::function<void(const fs::path& out)> check;
  };
  const Case cases[] = {
      {.what = "a regular file is rewritten and keeps its mode", .tree = false,
       .prepare = [](const fs::path& o, const fs::path&) {
         WriteFile(o / "ZEV-SYS.DOC", "an older and longer text than the new one, by far, surely");
         fs::permissions(o / "ZEV-SYS.DOC", fs::perms(0640));
       },
       .succeeds = true, .fragment = "",
       .check = [](const fs::path& o) {
         EXPECT_EQ(ReadFile(o / "ZEV-SYS.DOC"), ReadFile(kExamples + "/ZEV-SYS.DOC"));
         EXPECT_EQ(ModeOf(o / "ZEV-SYS.DOC"), 0640u);
       }},
      {.what = "a file of another case is rewritten under its own name", .tree = false,
       .prepare = [](const fs::path& o, const fs::path&) { WriteFile(o / "zev-sys.doc", "old"); },
       .succeeds = true, .fragment = "",
       .check = [](const fs::path& o) {
         EXPECT_EQ(ReadFile(o / "zev-sys.doc"), ReadFile(kExamples + "/ZEV-SYS.DOC"));
         EXPECT_FALSE(fs::exists(o / "ZEV-SYS.DOC"));
       }},
      {.what = "a link at a file's name is replaced", .tree = false,
       .prepare = [](const fs::path& o, const fs::path& x) {
         fs::create_directories(o);
         fs::create_symlink(x / "kept.txt", o / "ZEV-SYS.DOC");
       },
       .succeeds = true, .fragment = "",
       .check = [](const fs::path& o) {
         EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(o / "ZEV-SYS.DOC")));
         EXPECT_EQ(ReadFile(o / "ZEV-SYS.DOC"), ReadFile(kExamples + "/ZEV-SYS.DOC"));
       }},
      {.what = "a dangling link at a file's name is replaced", .tree = false,
       .prepare = [](const fs::path& o, const fs::path& x) {
         fs::create_directories(o);
         fs::create_symlink(x / "new.txt", o / "FILE_ID.ANS");
       },
       .succeeds = true, .fragment = "",
       .check = [](const fs::path& o) { EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(o / "FILE_ID.ANS"))); }},
      {.what = "a directory at a file's name is refused", .tree = false,
       .prepare = [](const fs::path& o, const fs::path&) { fs::create_directories(o / "FILE_ID.DIZ"); },
       .succeeds = false, .fragment = "entry 6 \"FILE_ID.DIZ\": \"FILE_ID.DIZ\" is a directory",
       .check = [](const fs::path& o) { EXPECT_EQ(ReadFile(o / "FILE_ID.PCB"), ReadFile(kExamples + "/FILE_ID.PCB")); }},
      {.what = "a FIFO at a file's name is never opened", .tree = false,
       .prepare = [](const fs::path& o, const fs::path&) {
         fs::create_directories(o);
         ASSERT_EQ(::mkfifo((o / "ZEV-SYS.EXE").c_str(), 0666), 0);
       },
       .succeeds = false, .fragment = "entry 3 \"ZEV-SYS.EXE\": \"ZEV-SYS.EXE\" is a FIFO",
       .check = [](const fs::path&) {}},
      {.what = "a directory of another case is entered", .tree = true,
       .prepare = [](const fs::path& o, const fs::path&) { fs::create_directories(o / "docs"); },
       .succeeds = true, .fragment = "",
       .check = [](const fs::path& o) {
         EXPECT_FALSE(fs::exists(o / "DOCS"));
         EXPECT_EQ(ReadFile(o / "docs/SUB/DEEP.TXT"), "deep down");
         EXPECT_EQ(ReadFile(o / "docs/SETUP.C"), std::string("\x00\x01\x7F\x80\xFF setup", 11));
       }},
      {.what = "a link at a directory's name is never entered", .tree = true,
       .prepare = [](const fs::path& o, const fs::path& x) {
         fs::create_directories(o);
         fs::create_directory_symlink(x, o / "DOCS");
       },
       .succeeds = false, .fragment = "entry 2 \"DOCS\": \"DOCS\" is a symbolic link",
       .check = [](const fs::path&) {}},
      {.what = "a link on a directory's way is never entered", .tree = true,
       .prepare = [](const fs::path& o, const fs::path& x) {
         fs::create_directories(o / "DOCS");
         fs::create_directory_symlink(x / "SUB", o / "DOCS/SUB");
       },
       .succeeds = false, .fragment = "entry 5 \"DOCS\\SUB\": \"DOCS/SUB\" is a symbolic link",
       .check = [](const fs::path& o) { EXPECT_EQ(ReadFile(o / "DOCS/README.TXT"), "read me"); }},
      {.what = "a file at a directory's name stops as the installer does", .tree = true,
       .prepare = [](const fs::path& o, const fs::path&) { WriteFile(o / "DOCS", "a file"); },
       .succeeds = false, .fragment = "\"DOCS\" exists and is not a directory",
       .check = [](const fs::path&) {}},
      {.what = "a word stream's file is never replaced", .tree = true,
       .prepare = [](const fs::path& o, const fs::path&) { WriteFile(o / "DOCS/setup.c", "already here"); },
       .succeeds = false, .fragment = "its word stream's file \"DOCS/setup.c\" exists already",
       .check = [](const fs::path& o) { EXPECT_EQ(ReadFile(o / "DOCS/setup.c"), "already here"); }},
      {.what = "a word stream's stored name is erased as the installer erases it", .tree = true,
       .prepare = [](const fs::path& o, const fs::path&) { WriteFile(o / "DOCS/SETUP._", "left from before"); },
       .succeeds = true, .fragment = "",
       .check = [](const fs::path& o) { EXPECT_FALSE(fs::exists(fs::symlink_status(o / "DOCS/SETUP._"))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    fs::remove_all(outside);
    SetUp();
    c.prepare(out, outside);
    ExtractReport report = Run(c.tree ? *tree_ : *example_);
    EXPECT_EQ(report.Succeeded(), c.succeeds) << Describe(report);
    if (!c.succeeds) {
      EXPECT_TRUE(Says(report.problems, c.fragment)) << "wanted " << c.fragment << "\n" << Describe(report);
    }
    c.check(out);
    ExpectOutsideUntouched();
    for (const auto& [name, contents] : TreeOf(out))
      EXPECT_EQ(name.find(".zevpack-"), std::string::npos) << "a temporary file was left: " << name;
  }
}

TEST_F(Extract, RefusesHostileNamesBeforeWritingAnything) {
  struct Case {
    const char* what;
    int entry;  // of the tree package
    std::string name;
    uint8_t kind;
    const char* fragment;
  };
  const Case cases[] = {
      {"a file named ..", 1, "..", kFileEntry, "\"..\" leads out"},
      {"a file with a slash", 3, "../../kept.txt", kFileEntry, "path separator"},
      {"a file with a backslash", 3, "..\\outside\\kept.txt", kFileEntry, "path separator"},
      {"an absolute file name", 1, "/tmp/zevpack-extract-escape", kFileEntry, "absolute path"},
      {"a file on a drive", 1, "C:\\TMP\\X", kFileEntry, "drive letter"},
      {"a directory named ..", 2, "..", kDirectoryEntry, "\"..\" leads out"},
      {"a directory climbing out", 5, "DOCS\\..\\..\\outside", kDirectoryEntry, "its component \"..\""},
      {"an absolute directory", 2, "\\tmp", kDirectoryEntry, "absolute path"},
      {"a directory with a slash", 2, "../outside", kDirectoryEntry, "path separator"},
      {"a directory on a drive", 2, "c:OUT", kDirectoryEntry, "drive letter"},
      {"an empty file name", 4, "", kFileEntry, "the name is empty"},
      {"a control character", 1, "TOP\nTXT", kFileEntry, "control character"},
      {"a name longer than 79", 1, std::string(80, 'L'), kFileEntry, "longer than its field"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    std::vector<uint8_t> bytes = *tree_;
    PatchEntry(bytes, c.entry, [&](PackageEntry& e) {
      SetName(e, c.name);
      e.Kind = c.kind;
    });
    ExtractReport report = Run(bytes);
    EXPECT_FALSE(report.Succeeded());
    EXPECT_TRUE(Says(report.problems, c.fragment)) << "wanted " << c.fragment << "\n" << Describe(report);
    EXPECT_EQ(report.entriesDone, 0);
    EXPECT_FALSE(fs::exists(out)) << Describe(TreeOf(out));
    ExpectOutsideUntouched();
    EXPECT_FALSE(fs::exists("/tmp/zevpack-extract-escape"));
  }
}

// The installer checks its archive whole before it unpacks any of it, and
// extract says what verify says.
TEST_F(Extract, RefusesADamagedArchiveWithVerifysMessageAndWritesNothing) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* fragment;
  };
  auto flip = [](size_t fromEnd) { return [fromEnd](std::vector<uint8_t>& b) { b[b.size() - fromEnd] ^= 0x20; }; };
  const size_t archive = ArchiveSizeOf(*example_);
  const Case cases[] = {
      {"cut by 100 bytes", [](auto& b) { b.resize(b.size() - 100); }, "run-time error 100"},
      {"cut by one byte", [](auto& b) { b.pop_back(); }, "run-time error 100"},
      {"its first byte flipped", flip(archive), "run-time error 154"},
      {"its middle byte flipped", flip(archive / 2), "run-time error 154"},
      {"its last byte flipped", flip(1), "run-time error 154"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = *example_;
    c.damage(bytes);
    ExtractReport report = Run(bytes);
    EXPECT_FALSE(report.Succeeded());
    ASSERT_EQ(report.problems.size(), 1u) << Describe(report);
    EXPECT_NE(report.problems[0].find(c.fragment), std::string::npos) << Describe(report);
    VerifyReport verified = VerifyInstaller(installer);
    bool same = false;
    for (const Finding& f : verified.findings) same = same || report.problems[0].find(f.message) == 0;
    EXPECT_TRUE(same) << "verify says otherwise: " << VerifyText("installer", verified);
    EXPECT_FALSE(fs::exists(out));
    ExpectOutsideUntouched();
  }
}

// A large stored archive's CRC-32 is summed in parts; a byte wrong in any part is found.
TEST_F(Extract, FindsAWrongByteInEveryPartOfALargeStoredArchive) {
  TemporaryDirectory src;
  std::string contents(24 << 20, '\0');
  uint32_t state = 1;
  for (char& c : contents) c = static_cast<char>((state = state * 1103515245 + 12345) >> 24);
  WriteFile(src / "LARGE.DAT", contents);
  BuildTestInstaller(src / "installer", {(src / "LARGE.DAT").string()}, {}, "none");
  const std::vector<uint8_t> sound = ReadBytes(src / "installer");
  const size_t archive = ArchiveSizeOf(sound);
  for (size_t fromEnd : {size_t{0}, archive, archive * 2 / 3, archive / 3, size_t{1}}) {
    SCOPED_TRACE(fromEnd);
    fs::remove_all(out);
    std::vector<uint8_t> bytes = sound;
    if (fromEnd > 0) bytes[bytes.size() - fromEnd] ^= 0x04;
    ExtractReport report = Run(bytes);
    if (fromEnd == 0) {
      EXPECT_TRUE(report.Succeeded()) << Describe(report);
      EXPECT_TRUE(ReadFile(out / "LARGE.DAT") == contents);
      continue;
    }
    EXPECT_TRUE(Says(report.problems, "run-time error 154")) << Describe(report);
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST_F(Extract, RefusesAnInstallerOverTwoGibibytesAsTheInstallerDoes) {
  WriteBytes(installer, *example_);
  fs::resize_file(installer, uintmax_t{1} << 31);
  ExtractReport report = ExtractInstaller(installer, out);
  EXPECT_FALSE(report.Succeeded());
  EXPECT_TRUE(Says(report.problems, "run-time error 5")) << Describe(report);
  EXPECT_FALSE(fs::exists(out));
}

// The file being written when a signal ends zevpack goes with it; what was
// whole before stays, as the installer would have left it.
TEST_F(Extract, ASignalDuringExtractLeavesNoPartialFile) {
  TemporaryDirectory src;
  {
    std::ofstream big(src / "BIG.DAT", std::ios::binary);
    std::vector<char> chunk(1 << 20, 'b');
    for (int i = 0; i < 256; ++i) big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  BuildTestInstaller(installer, {(src / "BIG.DAT").string()});
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    fs::remove_all(out);
    fs::create_directory(out);
    pid_t child = ::fork();
    if (child == 0) {
      ::execl(ZEVPACK_PATH, ZEVPACK_PATH, "extract", installer.c_str(), out.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Wait for the partial file to appear, then interrupt the copy.
    bool seen = false;
    while (!seen) {
      seen = !fs::is_empty(out);
      int status = 0;
      if (!seen && ::waitpid(child, &status, WNOHANG) == child) FAIL() << "extract ended before it could be interrupted";
      if (!seen) ::usleep(200);
    }
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    Tree left = TreeOf(out);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      // The copy won the race: then the file is whole.
      EXPECT_EQ(left.size(), 1u) << Describe(left);
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(left.empty()) << Describe(left);
  }
}

TEST_F(Extract, FollowsTheInstallerOnOddButHarmlessTables) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* warning;
    Tree expected;
  };
  Tree example = ExampleTree();
  const Case cases[] = {
      {"bytes after the archive", [](auto& b) { b.insert(b.end(), 7, 'x'); }, "7 bytes follow the archive", example},
      {"a kind that is neither", [](auto& b) { PatchEntry(b, 2, [](PackageEntry& e) { e.Kind = 9; }); },
       "has kind 9, neither file nor directory", example},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    std::vector<uint8_t> bytes = *example_;
    c.change(bytes);
    ExtractReport report = Run(bytes);
    EXPECT_TRUE(report.Succeeded()) << Describe(report);
    if (c.warning) {
      EXPECT_TRUE(Says(report.warnings, c.warning)) << "wanted " << c.warning << "\n" << Describe(report);
    } else {
      EXPECT_TRUE(report.warnings.empty()) << Describe(report);
    }
    EXPECT_EQ(TreeOf(out), c.expected) << Describe(TreeOf(out));
  }
}

// What the installer refuses at its start or its separation, before it writes anything.
TEST_F(Extract, RefusesWhatTheInstallerRefusesBeforeItWritesAndWritesNothing) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* fragment;
  };
  const size_t table = BlockOffsetOf(*example_) + sizeof(BuildDataHeader);
  const Case cases[] = {
      {"a flipped byte of a name", [&](auto& b) { b[table + 2] ^= 0x01; }, "installer stops with run-time error 154"},
      {"a flipped byte of a size", [&](auto& b) { b[table + 84] ^= 0x01; }, "installer stops with run-time error 154"},
      {"a flipped byte of the stream", [](auto& b) { b[b.size() - 100] ^= 0x10; },
       "installer stops with run-time error 154"},
      {"a last entry that reaches past the archive",
       [](auto& b) {
         b.insert(b.end(), {'x', 'y', 'z'});
         PatchEntry(b, 6, [](PackageEntry& e) { e.Size += 3; });
       },
       "entry 6 \"FILE_ID.DIZ\": it ends at byte 31371 of an archive of 31368"},
      {"offsets that do not follow", [](auto& b) { PatchEntry(b, 3, [](PackageEntry& e) { e.Offset = 1; }); },
       "entry 3 \"ZEV-SYS.EXE\": its Offset is 1 where the files before it end at 18797"},
      {"a negative size", [](auto& b) { PatchEntry(b, 6, [](PackageEntry& e) { e.Size = -4; }); },
       "its Size is -4"},
      {"a directory entry that takes no bytes",
       [](auto& b) { PatchEntry(b, 6, [](PackageEntry& e) { e.Kind = kDirectoryEntry; }); },
       "the file entries take 30812 bytes, but ArchiveSize is 31368"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    std::vector<uint8_t> bytes = *example_;
    c.change(bytes);
    ExtractReport report = Run(bytes);
    EXPECT_FALSE(report.Succeeded());
    EXPECT_TRUE(Says(report.problems, c.fragment)) << "wanted " << c.fragment << "\n" << Describe(report);
    EXPECT_TRUE(Says(report.problems, "nothing was written")) << Describe(report);
    EXPECT_FALSE(fs::exists(out));
    ExpectOutsideUntouched();
  }
}

TEST_F(Extract, WritesNothingForAnEmptyArchive) {
  std::vector<uint8_t> bytes = *example_;
  bytes.resize(static_cast<size_t>(HeaderOf(bytes).StubImageSize));
  // A deflate stream is never empty: the installer stops at its separation.
  ExtractReport cut = Run(bytes);
  EXPECT_TRUE(Says(cut.problems, "run-time error 100")) << Describe(cut);
  EXPECT_FALSE(fs::exists(out));
  // A stored archive is empty when the file ends where it begins: the installer ends at once.
  PatchHeader(bytes, [](BuildDataHeader& h) {
    h.Codec = kStoredCodec;
    h.WindowBits = 0;
    h.StoredArchiveSize = h.ArchiveSize;
  });
  ExtractReport report = Run(bytes);
  EXPECT_TRUE(report.Succeeded()) << Describe(report);
  EXPECT_TRUE(Says(report.warnings, "the archive is empty")) << Describe(report);
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(Extract, StopsWhereTheInstallerFindsNoWay) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> change;
    const char* fragment;
  };
  const Case cases[] = {
      {"a directory whose parent is missing",
       [](auto& b) { PatchEntry(b, 2, [](PackageEntry& e) { SetName(e, "OTHER"); }); },
       "entry 5 \"DOCS\\SUB\": the directory \"DOCS\" on its way does not exist"},
      {"a damaged data block", [](auto& b) { PatchHeader(b, [](BuildDataHeader& h) { h.EntryCount += 1; }); },
       "is damaged"},
      {"no installer at all", [](auto& b) { b.assign(300, 0); }, "is not an installer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(out);
    std::vector<uint8_t> bytes = *tree_;
    c.change(bytes);
    ExtractReport report = Run(bytes);
    EXPECT_FALSE(report.Succeeded());
    EXPECT_TRUE(Says(report.problems, c.fragment)) << "wanted " << c.fragment << "\n" << Describe(report);
    ExpectOutsideUntouched();
  }
}

TEST_F(Extract, CreatesOneLevelOfDirectoryOnly) {
  WriteBytes(installer, *example_);
  ExtractReport deep = ExtractInstaller(installer, out / "two" / "levels");
  EXPECT_FALSE(deep.Succeeded());
  EXPECT_TRUE(Says(deep.problems, "cannot create")) << Describe(deep);
  EXPECT_FALSE(fs::exists(out));

  WriteFile(out, "a file");
  ExtractReport file = ExtractInstaller(installer, out);
  EXPECT_FALSE(file.Succeeded());
  EXPECT_TRUE(Says(file.problems, "cannot enter")) << Describe(file);
}

// As users run it: exit codes, and what goes to standard error.
TEST_F(Extract, ZevpackExtractSaysWhatIsWrong) {
  WriteBytes(installer, *example_);
  RunResult good = RunProgram({ZEVPACK_PATH, "extract", installer.string(), out.string()});
  EXPECT_EQ(good.exitCode, 0) << good.err;
  EXPECT_EQ(good.err, "");
  EXPECT_EQ(TreeOf(out), ExampleTree());

  std::vector<uint8_t> bytes = *example_;
  PatchEntry(bytes, 2, [](PackageEntry& e) { SetName(e, ".."); });
  WriteBytes(installer, bytes);
  RunResult hostile = RunProgram({ZEVPACK_PATH, "extract", installer.string(), (sandbox / "other").string()});
  EXPECT_EQ(hostile.exitCode, 1);
  EXPECT_NE(hostile.err.find("zevpack: entry 2 \"..\": \"..\" leads out of the directory it stands in\n"),
            std::string::npos)
      << hostile.err;
  EXPECT_FALSE(fs::exists(sandbox / "other"));

  bytes = *example_;
  bytes.push_back('x');
  WriteBytes(installer, bytes);
  RunResult extra = RunProgram({ZEVPACK_PATH, "extract", installer.string(), out.string()});
  EXPECT_EQ(extra.exitCode, 0);
  EXPECT_EQ(extra.err, "zevpack: warning: 1 byte follows the archive; the installer ignores it\n");
}

}  // namespace
