/*
 * Checks the progress text by itself, then the bytes ProgressLine writes to a pipe, then a real
 * zevpack run on a pseudo-terminal. The pipe tests close the write end before calling Drained,
 * which stops only when read returns nothing or fails. Their expected output is built with
 * ProgressText, so the exact wording is pinned by the first test.
 */
#include "pack/progress_line.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <string>

#include "tests/support/pack_fixture.h"

namespace {

constexpr int64_t kMiB = 1 << 20;

TEST(ProgressText, GivesThePercentageAndMebibytes) {
  struct Case {
    int64_t done;
    int64_t total;
    std::string text;
  };
  // The last case rounds both ways: 0.5 of 10.5 MiB is 4.76%, cut to 4, while done drops to 0 and
  // the total rises to 11.
  const Case cases[] = {
      {0, 260 * kMiB, "zevpack: writing SETUP: 0% (0/260 MiB)"},
      {120 * kMiB, 260 * kMiB, "zevpack: writing SETUP: 46% (120/260 MiB)"},
      {260 * kMiB, 260 * kMiB, "zevpack: writing SETUP: 100% (260/260 MiB)"},
      {kMiB / 2, 21 * kMiB / 2, "zevpack: writing SETUP: 4% (0/11 MiB)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.done) + " of " + std::to_string(c.total));
    EXPECT_EQ(ProgressText("writing SETUP", c.done, c.total), c.text);
  }
}

std::string Drained(int fd) {
  std::string out;
  char chunk[256];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) out.append(chunk, static_cast<size_t>(got));
  return out;
}

TEST(ProgressLine, RedrawsOnlyWhenThePercentageMovesAndErasesItself) {
  struct Case {
    std::string what;
    bool shown;
    int64_t total;
    std::string written;
  };
  const int64_t big = 100 * kMiB;
  // Three updates draw and one Clear erases; the half-percent update, the second Clear and the
  // destructor add nothing. The small write sits exactly on the threshold, which still counts as
  // small.
  const Case cases[] = {
      {"a terminal", true, big,
       "\r" + ProgressText("w", 0, big) + "\x1b[K\r" + ProgressText("w", big / 2, big) + "\x1b[K\r" +
           ProgressText("w", big, big) + "\x1b[K\r\x1b[K"},
      {"not a terminal", false, big, ""},
      {"a small write", true, kProgressThreshold, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
      ProgressLine line("w", fds[1], c.shown);
      line.Update(0, c.total);
      line.Update(c.total / 200, c.total);  // still 0%
      line.Update(c.total / 2, c.total);
      line.Update(c.total, c.total);
      line.Clear();
      line.Clear();
    }
    ::close(fds[1]);
    EXPECT_EQ(Drained(fds[0]), c.written);
    ::close(fds[0]);
  }
}

// The temporary is destroyed at the end of its own statement, so the erasing bytes come from the
// destructor, before the pipe is closed.
TEST(ProgressLine, ALineLeftDrawnIsErasedWhenTheWriteStopsHalfWay) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  { ProgressLine("w", fds[1], true).Update(50 * kMiB, 100 * kMiB); }
  ::close(fds[1]);
  std::string written = Drained(fds[0]);
  ::close(fds[0]);
  EXPECT_EQ(written, "\r" + ProgressText("w", 50 * kMiB, 100 * kMiB) + "\x1b[K\r\x1b[K");
}

TEST(ProgressLine, ZevpackShowsItOnATerminalAndTheInstallerStaysTheSame) {
  TemporaryDirectory dir;
  // Above the 8 MiB threshold, or no line would be drawn.
  std::string data(12 * kMiB, 'x');
  WriteFile(dir / "BIG.DAT", data);
  const std::string zevpack = ZEVPACK_PATH;
  auto args = [&](const std::string& output) {
    return std::vector<std::string>{zevpack, "build", "-o", (dir / output).string(), "--date", "17-05-98",
                                    "--time", "09:40", (dir / "BIG.DAT").string()};
  };

  // -q drops the summary, not the progress line.
  std::vector<std::string> onTerminal = args("terminal");
  onTerminal.insert(onTerminal.begin() + 2, "-q");
  int master = -1;
  // The pseudo-terminal becomes the child's standard input, output and error.
  pid_t child = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(child, 0);
  if (child == 0) {
    std::vector<char*> argv;
    for (std::string& a : onTerminal) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  std::string shown;
  char chunk[4096];
  // On Linux, reading the master fails with EIO once the child's side is closed; that ends the
  // loop just as an end of file would.
  ssize_t got;
  while ((got = ::read(master, chunk, sizeof chunk)) > 0) shown.append(chunk, static_cast<size_t>(got));
  ::close(master);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
  EXPECT_NE(shown.find("zevpack: writing " + (dir / "terminal").string() + ": "), std::string::npos) << shown;
  EXPECT_NE(shown.find(": 100% ("), std::string::npos) << shown;
  ASSERT_GE(shown.size(), 4u);
  EXPECT_EQ(shown.substr(shown.size() - 4), "\r\x1b[K");

  RunResult quiet = RunProgram(args("quiet"));
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
  // Date and time are fixed in args, so the two installers must match byte for byte. Comparing
  // inside EXPECT_TRUE keeps a mismatch from printing megabytes.
  EXPECT_TRUE(ReadFile(dir / "quiet") == ReadFile(dir / "terminal"));
}

}  // namespace
