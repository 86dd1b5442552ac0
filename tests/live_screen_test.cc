// The screen keeps up while one file operation goes on for seconds: what the
// installer drew before a long copy is on the terminal long before the copy ends.
// Writes to one file are slowed down under strace, so the copy takes seconds
// however fast the disk; the checks ask how far the copy had gone when the screen
// was seen, not how many milliseconds passed, so a loaded machine cannot fail them.
#include <cstdint>
#include <iostream>

#include "tests/support/faults.h"
#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

constexpr size_t kBigSize = 8 << 20;
constexpr char kBigName[] = "BIG.DAT";
// Every write to the slowed file waits this long: the copy then takes some seconds,
// and the longest a frame can wait behind one block stays well below 100 ms.
constexpr char kWriteDelayMicros[] = "20000";

class LiveScreenTest : public InstallerTest {
 protected:
  void SetUp() override {
    if (auto works = faults::StraceWorks(); !works) GTEST_SKIP() << "strace cannot trace here: " << works.message();
    ASSERT_TRUE(MakePackage({{kBigName, Pattern(kBigSize, 5)}, {"SMALL.TXT", "small\r\n"}}, &installer_));
    work_ = fs::canonical(work_);  // strace names files by their real paths
  }

  // The installer with every write to slowed delayed.
  SessionOptions SlowedOptions(const fs::path& slowed) const {
    SessionOptions options = InstallerOptions(installer_);
    options.argv = {"/usr/bin/env", "strace",        "-f",          "-qq",
                    "--seccomp-bpf", "-o",           "/dev/null",   "-P",
                    slowed,          "-e",           "trace=write", "-e",
                    std::string("inject=write:delay_enter=") + kWriteDelayMicros, "--",
                    installer_.path};
    return options;
  }

  static int64_t SizeOf(const fs::path& path) {
    std::error_code error;
    const auto size = fs::file_size(path, error);
    return error ? 0 : static_cast<int64_t>(size);
  }

  Installer installer_;
};

// The unpacking display as UnpackAll draws it before the first entry is copied.
bool UnpackingShown(const Screen& s) {
  auto lamp = [&](int column, int row) {
    const Cell cell = s.At(column, row);
    return cell.text == kLampGlyph && cell.blink && cell.foreground == colours::kLightRed;
  };
  return TextAt(38, 7, "progress")(s) && TextAt(68, 8, "[...%]")(s) && lamp(40, 11) && lamp(60, 11) &&
         TextAt(47, 14, kBigName)(s);
}

TEST_F(LiveScreenTest, TheUnpackingScreenShowsWhileTheFirstEntryIsStillCopied) {
  const fs::path big = work_ / "OUT" / kBigName;
  TerminalSession session;
  auto unpacking = session.Watch("the unpacking screen", UnpackingShown);
  auto done = session.Watch("the done screen", DoneShown);
  ASSERT_TRUE(StartUnpacking(session, SlowedOptions(big), "OUT"));
  const Clock::time_point key = Clock::now();
  ASSERT_TRUE(session.WaitFor(unpacking));
  const auto latency = std::chrono::duration_cast<Duration>(Clock::now() - key);
  const int64_t copied = SizeOf(big);
  std::cout << "unpacking screen " << latency.count() << " ms after the key, with " << copied << " of " << kBigSize
            << " bytes copied\n";
  EXPECT_FALSE(session.Seen(done));
  // Long before the end: the copy has at least half of its way to go.
  EXPECT_LT(copied, static_cast<int64_t>(kBigSize / 2));

  ASSERT_TRUE(session.WaitFor(done, nullptr, Duration{120000}));
  session.Type(" ");
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  EXPECT_EQ(SizeOf(big), static_cast<int64_t>(kBigSize));
}

TEST_F(LiveScreenTest, AResizedTerminalGetsTheWholeScreenWhileTheFirstEntryIsStillCopied) {
  const fs::path big = work_ / "OUT" / kBigName;
  TerminalSession session;
  ASSERT_TRUE(StartUnpacking(session, SlowedOptions(big), "OUT"));
  ASSERT_TRUE(session.WaitFor("the unpacking screen", UnpackingShown));
  session.ShowOnTerminal("\x1b[0m\x1b[2J");  // as a terminal may leave its window after a resize
  auto again = session.Watch("the unpacking screen again", UnpackingShown);
  session.Resize(100, 30);
  ASSERT_TRUE(session.WaitFor(again));
  EXPECT_LT(SizeOf(big), static_cast<int64_t>(kBigSize / 2));
}

TEST_F(LiveScreenTest, WhatStartUpShowsIsOnTheTerminalWhileTheArchiveIsStillSeparated) {
  const fs::path archive = work_ / kTempArchive;
  SessionOptions options = SlowedOptions(archive);
  options.shownBefore = "$ ./install.exe\r\n";
  TerminalSession session;
  // Start-up hides the cursor and goes to the next line before the separation.
  auto started = session.Watch("the cursor hidden on row 3",
                               [](const Screen& s) { return !s.cursorVisible() && s.cursorRow() == 3; });
  auto messages = session.Watch("the status messages", StatusMessagesOn(3, 4));
  const Clock::time_point start = Clock::now();
  ASSERT_TRUE(session.Start(options));
  ASSERT_TRUE(session.WaitFor(started));
  const auto latency = std::chrono::duration_cast<Duration>(Clock::now() - start);
  const int64_t copied = SizeOf(archive);
  std::cout << "start-up screen " << latency.count() << " ms after the start, with " << copied << " of "
            << installer_.archiveSize << " bytes separated\n";
  EXPECT_FALSE(session.Seen(messages));
  EXPECT_LT(copied, installer_.archiveSize / 2);

  ASSERT_TRUE(session.WaitFor(messages, nullptr, Duration{120000}));
  EndAtPromptWithEsc(session);
}

}  // namespace
}  // namespace e2e
