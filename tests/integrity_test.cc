// An installer whose archive or data block was damaged or cut on the way: it stops
// with a run-time error before anything is unpacked, never by a signal and never
// with wrong files.
#include <cstring>
#include <map>
#include <regex>

#include "pack/data_block.h"
#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

class IntegrityTest : public InstallerTest {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeExampleInstaller(pkg_ / "EXAMPLE.EXE", &example_)); }

  // Runs the damaged copy of the example installer from a fresh work directory
  // and expects the stop with code: its message in the given module, the code as
  // the exit code, no status message before it.
  void ExpectStop(const std::string& bytes, int code, const char* module) {
    fs::remove_all(work_);
    fs::create_directories(work_);
    Installer damaged = example_;
    damaged.path = pkg_ / "DAMAGED.EXE";
    WriteFile(damaged.path, bytes);
    fs::permissions(damaged.path, fs::perms::owner_all);
    TerminalSession session;
    ASSERT_TRUE(session.Start(InstallerOptions(damaged)));
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    Screen screen = session.Current();
    char expected[64];
    std::snprintf(expected, sizeof expected, "Runtime error %03d at %s:[0-9A-F]{4}\\.", code, module);
    bool shown = false;
    for (int row = 1; row <= screen.rows(); ++row) shown = shown || std::regex_search(screen.RowText(row), std::regex(expected));
    EXPECT_TRUE(shown) << "wanted " << expected << "\n" << screen.Dump();
    EXPECT_TRUE(status.exited && status.code == code) << status.Describe();
    EXPECT_FALSE(screen.Contains(kFirstMessage)) << screen.Dump();
    ExpectTerminalModesRestored(session);
  }

  // What the work directory holds: only the copy of the archive, if anything.
  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(work_)) names.push_back(entry.path().filename());
    return names;
  }

  std::string Bytes() const { return ReadFile(example_.path); }

  static std::vector<fs::path> ExampleSources() {
    std::vector<fs::path> sources;
    for (const char* name : {"ZEV-SYS.DOC", "ZEV-INFO.EXE", "ZEV-SYS.EXE", "FILE_ID.ANS", "FILE_ID.PCB", "FILE_ID.DIZ"})
      sources.push_back(fs::path(ZEV_E2E_EXAMPLES) / name);
    return sources;
  }

  Installer example_;
};

// The stored layout: the copy is the file's archive, byte for byte.
TEST_F(IntegrityTest, AByteFlippedInAStoredArchiveStopsWith154AndInstallsNothing) {
  Installer stored;
  ASSERT_TRUE(BuildInstaller(pkg_ / "STORED.EXE", ExampleSources(), &stored, {"--compress", "none"}));
  const std::string whole = ReadFile(stored.path);
  const size_t start = static_cast<size_t>(stored.stubImageSize);
  ASSERT_EQ(whole.size(), start + 31368);
  for (size_t at : {size_t{0}, size_t{31368 / 2}, size_t{31368 - 1}}) {
    SCOPED_TRACE("archive byte " + std::to_string(at));
    std::string bytes = whole;
    bytes[start + at] = static_cast<char>(bytes[start + at] ^ 0x20);
    ExpectStop(bytes, 154, "0002");
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{kTempArchive});
    EXPECT_TRUE(ReadFile(TempArchive()) == bytes.substr(start)) << "TEMPINST.ZEV is not the whole copy";
  }
}

TEST_F(IntegrityTest, AByteFlippedInTheDeflateStreamStopsWith154AndInstallsNothing) {
  const std::string whole = Bytes();
  const size_t start = static_cast<size_t>(example_.stubImageSize);
  const size_t stream = example_.listing["stored_archive_size"];
  ASSERT_EQ(example_.listing["codec"], "deflate");
  ASSERT_EQ(whole.size(), start + stream);
  for (size_t at : {size_t{0}, stream / 2, stream - 1}) {
    SCOPED_TRACE("stream byte " + std::to_string(at));
    std::string bytes = whole;
    bytes[start + at] = static_cast<char>(bytes[start + at] ^ 0x20);
    ExpectStop(bytes, 154, "0002");
    // The copy holds what was decoded before the fault, at most the archive.
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{kTempArchive});
    EXPECT_LE(fs::file_size(TempArchive()), 31368u);
  }
}

// The block is read whole and checked before TEMPINST.ZEV is made.
TEST_F(IntegrityTest, AByteFlippedInTheBlockStopsWith154BeforeAnythingIsWritten) {
  const std::string whole = Bytes();
  const size_t table = static_cast<size_t>(example_.stubImageSize) - 89 * 6;
  const size_t header = table - 4080;
  const struct {
    const char* what;
    size_t at;
  } flips[] = {{"a name", table + 89 * 2 + 3}, {"a size", table + 89 * 4 + 84}, {"an offset", table + 89 * 5 + 81},
               {"the releaser", header + 56}, {"the logo", header + 2000}};
  for (const auto& flip : flips) {
    SCOPED_TRACE(flip.what);
    std::string bytes = whole;
    bytes[flip.at] = static_cast<char>(bytes[flip.at] ^ 0x01);
    ExpectStop(bytes, 154, "0001");
    EXPECT_TRUE(WorkFiles().empty()) << "written before the stop";
  }
}

TEST_F(IntegrityTest, AStreamCutShortStopsWith100AtTheSeparation) {
  const std::string whole = Bytes();
  for (size_t cut : {size_t{1}, size_t{100}}) {
    SCOPED_TRACE(std::to_string(cut) + " bytes cut");
    ExpectStop(whole.substr(0, whole.size() - cut), 100, "0002");
    EXPECT_EQ(WorkFiles(), std::vector<std::string>{kTempArchive});
    EXPECT_LT(fs::file_size(TempArchive()), 31368u);
  }
}

// Everything below root: a file's contents, "<dir>" for a directory.
std::map<std::string, std::string> TreeBelow(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    tree[fs::relative(entry.path(), root).string()] = entry.is_directory() ? "<dir>" : ReadFile(entry.path());
  return tree;
}

// A table whose names lead out of the destination, with its CRC made to fit as a
// hostile builder would: the installer refuses it before it writes anything.
TEST_F(IntegrityTest, AHostileTableStopsWith3BeforeAnythingIsWritten) {
  Installer sound;
  WriteFile(src_ / "A.TXT", "a");
  WriteFile(src_ / "DOCS/B.TXT", "b");
  ASSERT_TRUE(BuildInstaller(pkg_ / "SOUND.EXE", {src_ / "A.TXT", src_ / "DOCS"}, &sound));
  const std::string whole = ReadFile(sound.path);
  const size_t table = static_cast<size_t>(sound.stubImageSize) - 89 * 3;
  const struct {
    int entry;  // 1 A.TXT, 2 DOCS, 3 B.TXT
    const char* name;
  } names[] = {{1, "..\\..\\X"}, {1, ".."}, {3, "..\\X"}, {1, "\\tmp\\X"}, {1, "C:X"},   {1, "../X"},
               {2, ".."},        {2, "..\\OUT"}, {2, "DOCS\\..\\.."}, {2, "\\tmp\\X"}, {2, "C:\\tmp\\X"}, {2, "DOCS\\"}};
  fs::create_directories(dir_ / "tmp");
  const std::map<std::string, std::string> before = TreeBelow(dir_.path());
  for (const auto& hostile : names) {
    SCOPED_TRACE(std::string("entry ") + std::to_string(hostile.entry) + " named " + hostile.name);
    std::vector<uint8_t> bytes(whole.begin(), whole.end());
    const size_t record = table + 89 * static_cast<size_t>(hostile.entry - 1);
    bytes[record] = static_cast<uint8_t>(std::strlen(hostile.name));
    std::memset(&bytes[record + 1], 0, 79);
    std::memcpy(&bytes[record + 1], hostile.name, std::strlen(hostile.name));
    const size_t block = table - sizeof(BuildDataHeader);
    SealBlock(std::span<uint8_t>(bytes).subspan(block, sizeof(BuildDataHeader) + 89 * 3));
    ExpectStop(std::string(bytes.begin(), bytes.end()), 3, "0001");
    EXPECT_TRUE(WorkFiles().empty()) << "written before the stop";
    fs::remove(pkg_ / "DAMAGED.EXE");
    EXPECT_EQ(TreeBelow(dir_.path()), before);
  }
}

// Cut inside the block, the installer stops in the main sequence before it writes
// anything; cut inside the stream, at the separation, with nothing unpacked. A
// stored archive cut exactly where it begins is the empty archive, which ends at
// the index check instead; a deflate stream is never empty.
TEST_F(IntegrityTest, AnInstallerCutAnywhereInItsBlockOrArchiveStopsWith100) {
  const std::string whole = Bytes();
  const size_t archive = static_cast<size_t>(example_.stubImageSize);
  const size_t stream = example_.listing["stored_archive_size"];
  const size_t block = archive - 4080 - 89 * 6;
  const size_t cuts[] = {block + 1,         block + 16,     block + 2000,        block + 4080,
                         block + 4080 + 89 * 3 + 40,        archive - 1,         archive,
                         archive + 1,       archive + 600,  archive + stream / 2, archive + stream - 1};
  for (size_t cut : cuts) {
    const bool inBlock = cut < archive;
    SCOPED_TRACE((inBlock ? "block byte " + std::to_string(cut - block) : "stream byte " + std::to_string(cut - archive)));
    ExpectStop(whole.substr(0, cut), 100, inBlock ? "0001" : "0002");
    if (inBlock) {
      EXPECT_TRUE(WorkFiles().empty()) << "written before the stop";
    } else {
      EXPECT_EQ(WorkFiles(), std::vector<std::string>{kTempArchive});
    }
  }
}

}  // namespace
}  // namespace e2e
