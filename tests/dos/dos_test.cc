// The DOS installer in DOSBox: the screens at each wait against the installer's
// own screens on the headless machine, the files byte for byte, the exit codes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <iterator>

#include "tests/support/dos_box.h"
#include "pack/preview.h"
#include "tests/support/common.h"
#include "tests/support/installers.h"

namespace dos_test {
namespace {

using test_support::Pattern;
using test_support::ReadHostFile;
using test_support::WriteHostFile;

constexpr char kExampleFiles[][13] = {"ZEV-SYS.DOC", "ZEV-INFO.EXE", "ZEV-SYS.EXE",
                                      "FILE_ID.ANS", "FILE_ID.PCB",  "FILE_ID.DIZ"};

// The DAC as the BIOS loads it for a text mode: the 64 colours of the EGA, where
// bits 0-2 add two thirds of blue, green, red and bits 3-5 one third.
uint8_t PowerOnDac(int entry, int component) {
  const int strong = 2 - component;
  return static_cast<uint8_t>(((entry >> strong) & 1) * 42 + ((entry >> (strong + 3)) & 1) * 21);
}

testing::AssertionResult PaletteAsAtPowerOn(const DosScreen& screen) {
  for (int entry = 0; entry < 64; ++entry)
    for (int component = 0; component < 3; ++component)
      if (screen.dac[entry * 3 + component] != PowerOnDac(entry, component))
        return testing::AssertionFailure() << "DAC entry " << entry << " component " << component << " is "
                                           << int{screen.dac[entry * 3 + component]};
  return testing::AssertionSuccess();
}

class DosInstallerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!DosBoxPath()) GTEST_SKIP() << "dosbox is not installed: scripts/install-deps installs it";
    box_ = std::make_unique<DosBox>();
    src_ = box_->Root() / "src";
    fs::create_directory(src_);
  }

  // The package of the README's example, with an information program for DOS.
  std::vector<fs::path> ExampleSources() {
    std::vector<fs::path> sources;
    for (const char* name : kExampleFiles) {
      const fs::path from = std::string(name) == "ZEV-INFO.EXE" ? fs::path(ZEV_DOS_INFO)
                                                                 : fs::path(ZEV_EXAMPLES_DIR) / name;
      fs::copy_file(from, src_ / name);
      sources.push_back(src_ / name);
    }
    return sources;
  }

  void BuildSetup(const std::vector<fs::path>& sources, const std::vector<std::string>& options = {}) {
    const std::string said = BuildInstaller(box_->C() / "SETUP.EXE", sources, "dos", options);
    ASSERT_EQ(said, "");
  }

  std::unique_ptr<DosBox> box_;
  fs::path src_;
};

// The same run on DOSBox's own machine and on a slow 386 without a coprocessor.
class DosMachinesTest : public DosInstallerTest, public testing::WithParamInterface<DosMachine> {};

TEST_P(DosMachinesTest, ExampleInstallsWithTheScreensOfTheHeadlessMachineAndRunsItsInformationProgram) {
  const std::vector<fs::path> sources = ExampleSources();
  ASSERT_NO_FATAL_FAILURE(BuildSetup(sources));
  // zevpack's preview runs the installer's own screens on the headless machine.
  const PreviewStage stages[] = {PreviewStage::Prompt, PreviewStage::Release, PreviewStage::Done};
  std::vector<ScreenImage> expected;
  for (PreviewStage stage : stages) expected.push_back(PreviewScreen(box_->C() / "SETUP.EXE", stage));
  fs::create_directory(box_->C() / "WORK");

  // Enter on the empty field: the current directory is the destination, as in
  // the headless run that the screens are held against.
  const DosRun run = box_->Run({.keys = "~s~r!~s~r!~s~r", .directory = "\\WORK", .machine = GetParam()}, 120);
  ASSERT_EQ(run.exitCode, 0) << run.output << run.log;
  ASSERT_EQ(run.screens.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(PreviewStageName(stages[i]));
    const DosScreen& screen = run.screens[i];
    EXPECT_TRUE(SameCells(screen, expected[i]));
    EXPECT_TRUE(PaletteAsAtPowerOn(screen)) << "the fade in did not bring the palette back";
    EXPECT_EQ(screen.CursorHidden(), i != 0) << screen.Dump();
  }
  const DosScreen& prompt = run.screens[0];
  EXPECT_EQ(prompt.cursorColumn, 37);
  EXPECT_EQ(prompt.cursorRow, 8);
  EXPECT_EQ(prompt.cursorStartLine, 6) << "an underline cursor";
  EXPECT_EQ(prompt.cursorEndLine, 7);

  for (const fs::path& source : sources)
    EXPECT_TRUE(ReadHostFile(box_->C() / "WORK" / source.filename()) == ReadHostFile(source)) << source;
  EXPECT_FALSE(fs::exists(box_->C() / "WORK" / "TEMPINST.ZEV"));
  EXPECT_EQ(ReadHostFile(box_->C() / "INFO.TXT").substr(0, 4), "ran ") << "ZEV-INFO.EXE did not run";
  EXPECT_EQ(run.vectorsBefore.size(), 8u);
  EXPECT_EQ(run.vectorsAfter, run.vectorsBefore) << "int 1Bh or int 23h still points into the installer";
}

INSTANTIATE_TEST_SUITE_P(Machines, DosMachinesTest, testing::Values(DosMachine::Default, DosMachine::Slow386),
                         [](const testing::TestParamInfo<DosMachine>& info) {
                           return info.param == DosMachine::Default ? "DosBoxDefault" : "Slow386";
                         });

TEST_F(DosInstallerTest, TheInformationProgramGetsAllButSixtyFourKibOfTheMemory) {
  ASSERT_NO_FATAL_FAILURE(BuildSetup(ExampleSources()));
  fs::create_directory(box_->C() / "DEST");
  fs::copy_file(ZEV_DOS_INFO, box_->C() / "DEST" / "ZEV-INFO.EXE");
  // The same program started from the prompt, KEYS.COM resident as in the
  // installer's run: all the memory there is.
  const DosRun alone = box_->Run({.keys = "~r", .program = "C:\\DEST\\ZEV-INFO.EXE"});
  ASSERT_EQ(alone.exitCode, 0);
  const int free = std::stoi(ReadHostFile(box_->C() / "INFO.TXT").substr(4));
  fs::remove(box_->C() / "DEST" / "ZEV-INFO.EXE");
  fs::remove(box_->C() / "INFO.TXT");

  const DosRun run = box_->Run({.keys = "DEST~r!~r!~r"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_TRUE(fs::exists(box_->C() / "INFO.TXT")) << "ZEV-INFO.EXE did not run under the installer";
  const int left = std::stoi(ReadHostFile(box_->C() / "INFO.TXT").substr(4));
  EXPECT_LE((free - left) * 16, 64 * 1024) << "paragraphs free alone " << free << ", under the installer " << left;
}

TEST_F(DosInstallerTest, EscAndCtrlBreakAtThePrompt) {
  struct Case {
    const char* what;
    const char* keys;
    int code;
    const char* output;
    bool archiveLeft;  // nothing is cleaned up at a break
  };
  const Case cases[] = {
      {"Esc", "~e", 0, "", false},
      {"Ctrl-Break", "~b", 255, "^C\r\n", true},
  };
  ASSERT_NO_FATAL_FAILURE(BuildSetup(ExampleSources()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DosRun run = box_->Run({.keys = c.keys});
    EXPECT_EQ(run.exitCode, c.code) << run.log;
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(fs::exists(box_->C() / "TEMPINST.ZEV"), c.archiveLeft);
    EXPECT_EQ(run.vectorsBefore.size(), 8u);
    EXPECT_EQ(run.vectorsAfter, run.vectorsBefore) << "int 1Bh or int 23h still points into the installer";
    EXPECT_FALSE(fs::exists(box_->C() / "DEST"));
    fs::remove(box_->C() / "TEMPINST.ZEV");
  }
}

// The BIOS gives an extended key as 0 and its scan code, which the installer
// hands on as two key codes.
TEST_F(DosInstallerTest, PromptKeysEditTheField) {
  struct Case {
    const char* what;
    const char* typed;
    const char* field;
  };
  const Case cases[] = {
      {"left twice, then insert", "abc~l~lx", "axbc"},
      {"home, then delete", "abc~h~d", "bc"},
      {"backspace", "abc~k", "ab"},
      {"insert off, then overwrite", "abc~l~ix", "abx"},
  };
  ASSERT_NO_FATAL_FAILURE(BuildSetup(ExampleSources()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Ctrl-Break at the release information: no unpacking needed to see the field.
    const DosRun run = box_->Run({.keys = std::string(c.typed) + "~r!~s~b"});
    EXPECT_EQ(run.exitCode, 255);
    ASSERT_EQ(run.screens.size(), 1u);
    const std::string field = c.field;
    EXPECT_EQ(run.screens[0].Text(37, 8, static_cast<int>(field.size()) + 1), field + "\xB0")
        << run.screens[0].Dump();
    std::string directory = field;
    for (char& ch : directory) ch = static_cast<char>(ch - 'a' + 'A');
    EXPECT_TRUE(fs::is_directory(box_->C() / directory)) << directory;
    fs::remove_all(box_->C() / directory);
    fs::remove(box_->C() / "TEMPINST.ZEV");
  }
}

TEST_F(DosInstallerTest, DirectoriesAndWordStreamsLandWhereTheyBelong) {
  WriteHostFile(src_ / "README.TXT", "read me\r\n");
  // Every byte value, so the word-stream round trip is checked whole.
  std::string setup;
  for (int i = 0; i < 3 * 256; ++i) setup += static_cast<char>(i % 256);
  WriteHostFile(src_ / "SETUP.C", setup);
  fs::create_directories(src_ / "DOCS" / "MORE");
  WriteHostFile(src_ / "DOCS" / "A.TXT", "first");
  WriteHostFile(src_ / "DOCS" / "MORE" / "B.TXT", Pattern(5000, 7));
  ASSERT_NO_FATAL_FAILURE(
      BuildSetup({src_ / "README.TXT", src_ / "SETUP.C", src_ / "DOCS"}, {"--word-stream", "SETUP.C"}));

  const DosRun run = box_->Run({.keys = "dest~r!~r!~s~r"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_EQ(run.screens.size(), 1u);
  const char* window[] = {"DOCS\\A.TXT", "DOCS\\MORE\\", "DOCS\\MORE\\B.TXT", "",
                          "done!  press any key to exit! "};
  for (int row = 14; row <= 18; ++row) {
    std::string expected = window[row - 14];
    expected.resize(32, ' ');
    EXPECT_EQ(run.screens[0].Text(47, row, 32), expected) << run.screens[0].Dump();
  }
  const fs::path dest = box_->C() / "DEST";
  EXPECT_EQ(ReadHostFile(dest / "README.TXT"), "read me\r\n");
  EXPECT_TRUE(ReadHostFile(dest / "SETUP.C") == setup) << "the word stream was not converted back";
  EXPECT_FALSE(fs::exists(dest / "SETUP._"));
  EXPECT_FALSE(fs::exists(dest / "TEMPUNP.TMP"));
  EXPECT_EQ(ReadHostFile(dest / "DOCS" / "A.TXT"), "first");
  EXPECT_TRUE(ReadHostFile(dest / "DOCS" / "MORE" / "B.TXT") == Pattern(5000, 7));
  EXPECT_FALSE(fs::exists(box_->C() / "TEMPINST.ZEV"));
}

// Zevpack never stores a program in a DOS package; one patched in is a file.
TEST_F(DosInstallerTest, AnEntryOfAProgramInstallsAsAFile) {
  WriteHostFile(src_ / "RUN.BAT", "@echo off\r\n");
  WriteHostFile(src_ / "TOOL", "a program\r\n");
  ASSERT_NO_FATAL_FAILURE(BuildSetup({src_ / "RUN.BAT", src_ / "TOOL"}));
  std::vector<uint8_t> installer = ReadBytes(box_->C() / "SETUP.EXE");
  PatchEntry(installer, 2, [](PackageEntry& entry) { entry.Kind = kExecutableEntry; });
  WriteBytes(box_->C() / "SETUP.EXE", installer);

  const DosRun run = box_->Run({.keys = "dest~r!~r!~s~r"});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ASSERT_EQ(run.screens.size(), 1u);
  EXPECT_EQ(run.screens[0].Text(47, 14, 4), "TOOL") << run.screens[0].Dump();
  EXPECT_EQ(ReadHostFile(box_->C() / "DEST" / "RUN.BAT"), "@echo off\r\n");
  EXPECT_EQ(ReadHostFile(box_->C() / "DEST" / "TOOL"), "a program\r\n");
}

TEST_F(DosInstallerTest, ADestinationOnAnotherDrive) {
  const std::vector<fs::path> sources = ExampleSources();
  ASSERT_NO_FATAL_FAILURE(BuildSetup(sources));
  fs::create_directory(box_->D() / "PKG");
  const DosRun run = box_->Run({.keys = "d:\\pkg\\new~r!~r!~r", .secondDrive = true});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const fs::path& source : sources)
    EXPECT_TRUE(ReadHostFile(box_->D() / "PKG" / "NEW" / source.filename()) == ReadHostFile(source)) << source;
  EXPECT_FALSE(fs::exists(box_->C() / "TEMPINST.ZEV"));
}

// The separation keeps each file's length and position itself: the seeks made
// before the prompt are as many for a large archive as for a small one.
TEST_F(DosInstallerTest, SeparatingAnArchiveSeeksNoMoreForMoreBlocks) {
  std::vector<int> seeks;
  for (const size_t bytes : {size_t{3000}, size_t{300000}}) {
    SCOPED_TRACE(bytes);
    WriteHostFile(src_ / "DATA.BIN", Pattern(bytes, 5));
    ASSERT_NO_FATAL_FAILURE(BuildSetup({src_ / "DATA.BIN"}));
    const DosRun run = box_->Run({.keys = "~s~e"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    ASSERT_EQ(run.screens.size(), 1u);
    seeks.push_back(run.screens[0].seeks);
  }
  EXPECT_GT(seeks[0], 0) << "no seek was counted at all";
  EXPECT_EQ(seeks[1], seeks[0]) << "150 blocks more, " << seeks[1] - seeks[0] << " seeks more";
}

// As DOS reads it, "D:NEW" is NEW in drive D's current directory.
TEST_F(DosInstallerTest, ADriveLetterAndARelativePathGoBelowThatDrivesCurrentDirectory) {
  const std::vector<fs::path> sources = ExampleSources();
  ASSERT_NO_FATAL_FAILURE(BuildSetup(sources));
  fs::create_directory(box_->D() / "PKG");
  const DosRun run =
      box_->Run({.keys = "d:new~r!~r!~r", .secondDrive = true, .commands = {"cd D:\\PKG"}});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const fs::path& source : sources)
    EXPECT_TRUE(ReadHostFile(box_->D() / "PKG" / "NEW" / source.filename()) == ReadHostFile(source)) << source;
  EXPECT_FALSE(fs::exists(box_->D() / "NEW"));
}

// Before DOS 3.3 the installer says so in one line and ends with 1, having
// written nothing; 3.30 itself is enough.
TEST_F(DosInstallerTest, ADosBeforeThreeThirtyGetsOneLine) {
  struct Case {
    const char* version;
    int code;
    const char* output;
  };
  const Case cases[] = {
      {"2 11", 1, "This installer needs DOS 3.3 or later.\r\n"},
      {"3 20", 1, "This installer needs DOS 3.3 or later.\r\n"},
      {"3 30", 0, ""},
  };
  ASSERT_NO_FATAL_FAILURE(BuildSetup(ExampleSources()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    const DosRun run = box_->Run({.keys = "~e", .commands = {std::string("ver set ") + c.version}});
    EXPECT_EQ(run.exitCode, c.code) << run.log;
    EXPECT_EQ(run.output, c.output);
    EXPECT_EQ(fs::exists(box_->C() / "TEMPINST.ZEV"), false);
    EXPECT_EQ(run.vectorsAfter, run.vectorsBefore);
  }
}

// Nothing is ever written to the installer's own file, so it is opened for
// reading only: one on a disk DOS may not write to installs like any other.
TEST_F(DosInstallerTest, AnInstallerThatMayNotBeWrittenInstalls) {
  const std::vector<fs::path> sources = ExampleSources();
  ASSERT_NO_FATAL_FAILURE(BuildSetup(sources));
  fs::permissions(box_->C() / "SETUP.EXE", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const DosRun run = box_->Run({.keys = "dest~r!~r!~r", .unprivileged = true});
  ASSERT_EQ(run.exitCode, 0) << run.output;
  for (const fs::path& source : sources)
    EXPECT_TRUE(ReadHostFile(box_->C() / "DEST" / source.filename()) == ReadHostFile(source)) << source;
}

// An empty 160 KiB floppy disk: 313 free clusters of one sector each.
std::string EmptyFloppy() {
  std::string disk(320 * 512, '\0');
  auto put = [&](size_t at, unsigned value, int bytes) {
    for (int i = 0; i < bytes; ++i) disk[at + static_cast<size_t>(i)] = static_cast<char>(value >> (8 * i));
  };
  disk.replace(0, 11, "\xEB\x3C\x90ZEVTEST ", 11);
  put(11, 512, 2);  // bytes a sector
  put(13, 1, 1);    // sectors a cluster
  put(14, 1, 2);    // reserved sectors
  put(16, 2, 1);    // tables
  put(17, 64, 2);   // root directory entries
  put(19, 320, 2);  // sectors
  put(21, 0xFE, 1);
  put(22, 1, 2);  // sectors a table
  put(24, 8, 2);  // sectors a track
  put(26, 1, 2);  // heads
  put(510, 0xAA55, 2);
  for (size_t table = 1; table <= 2; ++table) put(table * 512, 0xFFFFFE, 3);
  return disk;
}

TEST_F(DosInstallerTest, AFullDiskStopsWithAWriteError) {
  WriteHostFile(src_ / "BIG.DAT", Pattern(200000, 3));
  ASSERT_NO_FATAL_FAILURE(BuildSetup({src_ / "BIG.DAT"}));
  const fs::path floppy = box_->Root() / "floppy.img";
  WriteHostFile(floppy, EmptyFloppy());
  const DosRun run = box_->Run({.keys = "d:\\full~r!~r!~r", .floppyImage = floppy});
  EXPECT_EQ(run.exitCode, 101) << run.output << run.log;
  EXPECT_EQ(run.output.substr(0, 21), "Runtime error 101 at ") << run.output;
}

// The empty floppy with DEST\FILE_ID.ANS on it, "mine", marked read-only: the
// directory in cluster 2, the file in cluster 3.
constexpr size_t kFloppyData = 7 * 512;  // after the boot sector, the tables, the root

std::string FloppyWithAReadOnlyFile() {
  std::string disk = EmptyFloppy();
  auto entry = [&](size_t at, const char* name, uint8_t attributes, unsigned cluster, unsigned size) {
    disk.replace(at, 11, name, 11);
    disk[at + 11] = static_cast<char>(attributes);
    disk[at + 24] = 0x21;  // 1 January 1980
    disk[at + 26] = static_cast<char>(cluster);
    for (int i = 0; i < 4; ++i) disk[at + 28 + static_cast<size_t>(i)] = static_cast<char>(size >> (8 * i));
  };
  // Clusters 2 and 3 each the last of their chain, in both tables.
  for (size_t table = 1; table <= 2; ++table) disk.replace(table * 512 + 3, 3, "\xFF\xFF\xFF", 3);
  entry(3 * 512, "DEST       ", 0x10, 2, 0);
  entry(kFloppyData, ".          ", 0x10, 2, 0);
  entry(kFloppyData + 32, "..         ", 0x10, 0, 0);
  entry(kFloppyData + 64, "FILE_ID ANS", 0x01, 3, 4);
  disk.replace(kFloppyData + 512, 4, "mine");
  return disk;
}

// On FAT, DOS itself refuses to create over a read-only file with 5.
TEST_F(DosInstallerTest, AReadOnlyFileInTheWayStopsWithAccessDenied) {
  ASSERT_NO_FATAL_FAILURE(BuildSetup(ExampleSources()));
  const fs::path floppy = box_->Root() / "floppy.img";
  const std::string before = FloppyWithAReadOnlyFile();
  WriteHostFile(floppy, before);
  const DosRun run = box_->Run({.keys = "d:\\dest~r!~r!~r", .floppyImage = floppy});
  EXPECT_EQ(run.exitCode, 5) << run.output << run.log;
  EXPECT_EQ(run.output.substr(0, 21), "Runtime error 005 at ") << run.output;
  const std::string after = ReadHostFile(floppy);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after.substr(kFloppyData + 64, 32), before.substr(kFloppyData + 64, 32)) << "its entry changed";
  EXPECT_EQ(after.substr(kFloppyData + 512, 4), "mine");
}

TEST_F(DosInstallerTest, FailuresStopWithTheirRuntimeError) {
  const std::vector<fs::path> sources = ExampleSources();
  ASSERT_NO_FATAL_FAILURE(BuildSetup(sources));
  const std::string setup = ReadHostFile(box_->C() / "SETUP.EXE");
  // Where the MZ header says the program ends: the data block begins there.
  const auto word = [&](size_t at) {
    return static_cast<uint8_t>(setup[at]) | static_cast<uint8_t>(setup[at + 1]) << 8;
  };
  const size_t image = static_cast<size_t>(word(4)) * 512 - (word(2) == 0 ? 0 : 512 - word(2));
  // The block's records behind its header: a byte flipped, or a name given with the
  // block sealed again as a hostile builder would.
  const size_t table = image + sizeof(BuildDataHeader);
  const auto flipped = [&](size_t at) {
    return [&, at](const fs::path& c) {
      std::string damaged = setup;
      damaged[at] ^= 0x01;
      WriteHostFile(c / "SETUP.EXE", damaged);
    };
  };
  const auto named = [&](int entry, std::string name, uint8_t kind = kFileEntry) {
    return [&, entry, name, kind](const fs::path& c) {
      std::vector<uint8_t> bytes(setup.begin(), setup.end());
      PatchEntry(bytes, entry, [&](PackageEntry& e) {
        SetName(e, name);
        e.Kind = kind;
        if (kind == kDirectoryEntry) e.Size = e.Offset = 0;
      });
      // The file entries after it move up to fill the archive the directory left.
      if (kind == kDirectoryEntry) {
        int32_t offset = 0;
        for (int k = 1; k <= 6; ++k)
          PatchEntry(bytes, k, [&](PackageEntry& e) {
            if (e.Kind == kDirectoryEntry) return;
            e.Offset = offset;
            offset += e.Size;
          });
        PatchHeader(bytes, [&](BuildDataHeader& h) { h.ArchiveSize = static_cast<uint32_t>(offset); });
      }
      WriteHostFile(c / "SETUP.EXE", std::string(bytes.begin(), bytes.end()));
    };
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path& c)> prepare;
    const char* code;
    bool unprivileged;
    bool atStart;  // stopped before the prompt: nothing unpacked, no destination
    bool beforeCopy = false;  // stopped at the block's check: not even TEMPINST.ZEV
  };
  const Case cases[] = {
      {"the installer cut inside its data block",
       [&](const fs::path& c) { WriteHostFile(c / "SETUP.EXE", setup.substr(0, image + 100)); }, "100", false,
       true},
      {"the installer cut short in its archive",
       [&](const fs::path& c) { WriteHostFile(c / "SETUP.EXE", setup.substr(0, setup.size() - 100)); }, "100",
       false, true},
      {"a byte of the archive changed",
       [&](const fs::path& c) {
         std::string damaged = setup;
         damaged[damaged.size() - 300] ^= 0x20;
         WriteHostFile(c / "SETUP.EXE", damaged);
       },
       "154", false, true},
      {"a byte of a name changed", flipped(table + 89 * 2 + 2), "154", false, true, true},
      {"a byte of a size changed", flipped(table + 89 * 4 + 85), "154", false, true, true},
      {"a file named ..\\X", named(1, "..\\X"), "003", false, true, true},
      {"a file named C:X", named(2, "C:X"), "003", false, true, true},
      {"a directory named ..", named(3, "..", kDirectoryEntry), "003", false, true, true},
      {"a directory named \\TMP\\X", named(3, "\\TMP\\X", kDirectoryEntry), "003", false, true, true},
      {"a directory named C:\\TMP", named(3, "C:\\TMP", kDirectoryEntry), "003", false, true, true},
      // DOS on FAT says 5; DOSBox's mounted directories answer any refused create
      // with 2, and the installer passes on what it is told.
      {"a file DOS may not write in the way",
       [&](const fs::path& c) {
         WriteHostFile(c / "SETUP.EXE", setup);
         fs::create_directory(c / "DEST");
         WriteHostFile(c / "DEST" / "FILE_ID.ANS", "mine");
         fs::permissions(c / "DEST" / "FILE_ID.ANS", fs::perms::owner_read | fs::perms::group_read |
                                                         fs::perms::others_read);
       },
       "002", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove_all(box_->C() / "DEST", ignored);
    c.prepare(box_->C());
    const DosRun run = box_->Run({.keys = "dest~r!~r!~r", .unprivileged = c.unprivileged});
    EXPECT_EQ(run.exitCode, std::stoi(c.code)) << run.output;
    EXPECT_EQ(run.output.substr(0, 21), std::string("Runtime error ") + c.code + " at ") << run.output;
    EXPECT_EQ(run.output.substr(run.output.size() < 3 ? 0 : run.output.size() - 3), ".\r\n") << run.output;
    EXPECT_EQ(run.vectorsAfter, run.vectorsBefore) << "int 1Bh or int 23h still points into the installer";
    if (c.atStart) {
      EXPECT_FALSE(fs::exists(box_->C() / "DEST"));
    }
    if (c.beforeCopy) {
      EXPECT_FALSE(fs::exists(box_->C() / "TEMPINST.ZEV"));
      EXPECT_FALSE(fs::exists(box_->C() / "X"));
      EXPECT_FALSE(fs::exists(box_->C() / "TMP"));
    }
    fs::remove(box_->C() / "TEMPINST.ZEV", ignored);
    if (c.unprivileged) {
      EXPECT_EQ(ReadHostFile(box_->C() / "DEST" / "FILE_ID.ANS"), "mine");
    }
  }
}

}  // namespace
}  // namespace dos_test
