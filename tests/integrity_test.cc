// An installer whose archive or data block was damaged or cut on the way: it stops
// with a run-time error before anything is unpacked, never by a signal and never
// with wrong files.
#include <regex>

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

  Installer example_;
};

TEST_F(IntegrityTest, AByteFlippedInTheArchiveStopsWith154AndInstallsNothing) {
  const std::string whole = Bytes();
  const size_t start = static_cast<size_t>(example_.stubImageSize);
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

TEST_F(IntegrityTest, AnArchiveCutBy100BytesStopsWith100AtTheSeparation) {
  const std::string whole = Bytes();
  const size_t start = static_cast<size_t>(example_.stubImageSize);
  ExpectStop(whole.substr(0, whole.size() - 100), 100, "0002");
  EXPECT_EQ(WorkFiles(), std::vector<std::string>{kTempArchive});
  EXPECT_EQ(fs::file_size(TempArchive()), 31368u - 100);
  EXPECT_TRUE(ReadFile(TempArchive()) == whole.substr(start, 31368 - 100));
}

// Cut inside the block, the installer stops in the main sequence before it writes
// anything; cut inside the archive, at the separation, with nothing unpacked.
// A file cut exactly where the archive begins is the empty archive, which ends at
// the index check instead.
TEST_F(IntegrityTest, AnInstallerCutAnywhereInItsBlockOrArchiveStopsWith100) {
  const std::string whole = Bytes();
  const size_t archive = static_cast<size_t>(example_.stubImageSize);
  const size_t block = archive - 4068 - 89 * 6;
  const size_t cuts[] = {block + 1,     block + 16,          block + 2000,        block + 4068,
                         block + 4068 + 89 * 3 + 40,          archive - 1,         archive + 1,
                         archive + 2048, archive + 31368 / 2, archive + 31368 - 1};
  for (size_t cut : cuts) {
    const bool inBlock = cut < archive;
    SCOPED_TRACE((inBlock ? "block byte " + std::to_string(cut - block) : "archive byte " + std::to_string(cut - archive)));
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
