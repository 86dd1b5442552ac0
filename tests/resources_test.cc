// What the installer takes from the machine: CPU while it waits for the user, and
// memory whatever the size of its archive. The figures are printed and recorded as
// test properties so they can be quoted.
#include <functional>
#include <iostream>
#include <memory>

#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

class ResourcesTest : public InstallerTest {};

TEST_F(ResourcesTest, WaitingAtThePromptTakesNextToNoCpu) {
  Installer installer;
  ASSERT_TRUE(MakeExampleInstaller(pkg_ / "EXAMPLE.EXE", &installer));
  TerminalSession session;
  ASSERT_TRUE(session.Start(InstallerOptions(installer)));
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
  const double before = session.CpuSeconds();
  session.Pause(Duration{10000});
  const double after = session.CpuSeconds();
  ASSERT_GE(before, 0);
  const double used = after - before;
  RecordProperty("cpu_seconds_in_10s_at_prompt", std::to_string(used));
  RecordProperty("cpu_seconds_up_to_prompt", std::to_string(before));
  std::cout << "CPU time while waiting 10 s at the prompt: " << used << " s (" << before
            << " s before it)\n";
  EXPECT_LT(used, 0.2);
  EndAtPromptWithEsc(session);
}

TEST_F(ResourcesTest, PeakResidentMemoryDoesNotGrowWithTheArchive) {
#ifdef ZEV_E2E_SANITIZED
  GTEST_SKIP() << "a sanitized installer's size says nothing";
#endif
  constexpr long kLimitKiB = 4 * 1024;
  struct Case {
    const char* name;
    uintmax_t size;
  };
  const Case cases[] = {{"1MiB", uintmax_t{1} << 20}, {"512MiB", uintmax_t{512} << 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path source = src_ / "BIG.BIN";
    // Sparse: the disk holds the installer and its copy, not a third file.
    WriteFile(source, "");
    fs::resize_file(source, c.size);
    Installer installer;
    // Half a gigabyte twice over is not kept for inspection, pass or fail.
    std::unique_ptr<void, std::function<void(void*)>> removeBigFiles(this, [&](void*) {
      std::error_code ignored;
      fs::remove(source, ignored);
      fs::remove(pkg_ / "BIG.EXE", ignored);
      fs::remove(TempArchive(), ignored);
    });
    ASSERT_TRUE(BuildInstaller(pkg_ / "BIG.EXE", {source}, &installer));
    fs::remove(source);
    ASSERT_EQ(installer.archiveSize, static_cast<int64_t>(c.size));
    TerminalSession session;
    ASSERT_TRUE(session.Start(InstallerOptions(installer)));
    ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown, nullptr,
                                Duration{300000}));
    EXPECT_EQ(fs::file_size(TempArchive()), c.size);
    session.Type(keys::kEsc);
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
    EXPECT_FALSE(fs::exists(TempArchive()));
    RecordProperty(std::string("peak_resident_kib_") + c.name, std::to_string(status.peakResidentKiB));
    std::cout << "peak resident memory with a " << c.name << " archive: " << status.peakResidentKiB
              << " KiB\n";
    EXPECT_GT(status.peakResidentKiB, 0);
    EXPECT_LT(status.peakResidentKiB, kLimitKiB) << status.Describe();
  }
}

}  // namespace
}  // namespace e2e
