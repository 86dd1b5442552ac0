/*
 * Runs DOS programs under DOSBox from a generated batch file and reads back what they left on
 * drive C:, a plain host directory. Run writes RUN.BAT and a configuration, forks DOSBox, waits
 * for it or kills it, then turns the files the batch made into a DosRun and deletes them, so that
 * the next run in the same box does not find them. BuildInstaller makes an installer with zevpack
 * on the host, and SameCells compares a captured screen with expected cells.
 */
#include "tests/support/dos_box.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace dos_test {
namespace {

// Cells, cursor bytes, DAC and seek count in file order, 4774 bytes in all; the fixed offsets
// 4000, 4004 and 4772 in Run follow from these sizes.
constexpr size_t kScreenFileBytes = 4000 + 4 + 768 + 2;
// The user and group nobody: no rights beyond what everyone has.
constexpr uid_t kNobody = 65534;

// A file that cannot be opened reads as empty. Run relies on this for the files of a batch that
// ended early.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// DOSBox 0.74 leaves the file empty for "if errorlevel N echo N > FILE": each
// code gets a label of its own, tested from the highest down.
std::string ErrorlevelChain() {
  std::string chain;
  // DOS takes "if errorlevel N" as true for a code of N or more, hence the descending order: code
  // 3 fails the tests from 255 down to 4, jumps to e3 and writes 3. The label end comes from Run.
  for (int code = 255; code >= 0; --code)
    chain += "if errorlevel " + std::to_string(code) + " goto e" + std::to_string(code) + "\r\n";
  chain += "goto end\r\n";
  for (int code = 255; code >= 0; --code)
    chain += ":e" + std::to_string(code) + "\r\necho " + std::to_string(code) + "> C:\\CODE.TXT\r\ngoto end\r\n";
  return chain;
}

std::string Config(const DosBox& box, const DosRunOptions& options) {
  const bool slow = options.machine == DosMachine::Slow386;
  std::string conf = "[sdl]\nusescancodes=false\n";
  conf += slow ? "[dosbox]\nmachine=vgaonly\nmemsize=1\n"
                 "[cpu]\ncputype=386_slow\ncore=normal\ncycles=fixed 3000\n"
               : "[dosbox]\nmemsize=16\n"
                 "[cpu]\ncycles=max\n";
  conf +=
      "[mixer]\nnosound=true\n"
      "[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
      "[sblaster]\nsbtype=none\n"
      "[gus]\ngus=false\n"
      "[midi]\nmpu401=none\n"
      "[autoexec]\n";
  // The autoexec section runs to the end of the file, so these DOS commands must come last.
  conf += "mount c \"" + box.C().string() + "\"\n";
  if (!options.floppyImage.empty())
    conf += "imgmount d \"" + options.floppyImage.string() + "\" -t floppy\n";
  else if (options.secondDrive)
    conf += "mount d \"" + box.D().string() + "\"\n";
  conf += "c:\nC:\\RUN.BAT\n";
  return conf;
}

void ChangeOwnerTree(const fs::path& path, uid_t uid, gid_t gid) {
  if (chown(path.c_str(), uid, gid) != 0) ADD_FAILURE() << "cannot hand " << path << " over";
  // lchown changes a symbolic link itself, not the file it points to, which may lie outside the
  // tree.
  if (fs::is_directory(path))
    for (const auto& entry : fs::recursive_directory_iterator(path))
      if (lchown(entry.path().c_str(), uid, gid) != 0) ADD_FAILURE() << "cannot hand " << entry.path() << " over";
}

}  // namespace

// Bytes are taken over unconverted; a length that passes column 80 goes on into the next row.
std::string DosScreen::Text(int column, int row, int length) const {
  std::string text;
  for (int i = 0; i < length; ++i) text += static_cast<char>(Character(column + i, row));
  return text;
}

std::string DosScreen::Dump() const {
  std::string dump;
  for (int row = 1; row <= 25; ++row) {
    char number[8];
    snprintf(number, sizeof number, "%2d|", row);
    dump += number;
    for (int column = 1; column <= 80; ++column) {
      const uint8_t c = Character(column, row);
      // NUL shows as a blank and other bytes outside printable ASCII as '#', so each cell stays
      // one character wide and the columns line up.
      dump += c >= 32 && c < 127 ? static_cast<char>(c) : c == 0 ? ' ' : '#';
    }
    dump += "|\n";
  }
  dump += "cursor " + std::to_string(cursorColumn) + "," + std::to_string(cursorRow) +
          (CursorHidden() ? " hidden" : " shown") + "\n";
  return dump;
}

std::optional<std::string> DosBoxPath() {
  const char* path = getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    const fs::path candidate = fs::path(dir) / "dosbox";
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return std::nullopt;
}

DosBox::DosBox() {
  fs::create_directory(C());
  fs::create_directory(D());
  fs::copy_file(ZEV_DOS_KEYS, C() / "KEYS.COM");
  fs::copy_file(ZEV_DOS_VECTORS, C() / "VECTORS.COM");
}

DosRun DosBox::Run(const DosRunOptions& options, int timeoutSeconds) {
  DosRun run;
  const std::optional<std::string> dosbox = DosBoxPath();
  if (!dosbox) {
    ADD_FAILURE() << "dosbox is not installed";
    return run;
  }
  std::string batch = "@echo off\r\n";
  if (!options.keys.empty()) batch += "C:\\KEYS.COM " + options.keys + "\r\n";
  batch += "cd " + options.directory + "\r\n";
  for (const std::string& command : options.commands) batch += command + "\r\n";
  // Taken after KEYS.COM and the commands, so vectors they change count as the state before the
  // installer.
  batch += "C:\\VECTORS.COM C:\\VEC1.BIN\r\n";
  batch += options.program + " > C:\\OUT.TXT\r\n";
  batch += ErrorlevelChain();
  // After the errorlevel is taken: VECTORS.COM sets its own.
  batch += ":end\r\nC:\\VECTORS.COM C:\\VEC2.BIN\r\nexit\r\n";
  WriteAll(C() / "RUN.BAT", batch);
  const fs::path conf = root_ / "dosbox.conf";
  WriteAll(conf, Config(*this, options));
  const fs::path log = root_ / "dosbox.log";

  const bool dropRights = options.unprivileged && geteuid() == 0;
  // Done after RUN.BAT and the configuration are written, so that they change hands too, and so
  // that the user nobody can create files in C:.
  if (dropRights) ChangeOwnerTree(root_, kNobody, kNobody);

  const pid_t child = fork();
  if (child == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    // No window, no sound, and DOSBox's own settings file kept in the test's directory.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("HOME", root_.c_str(), 1);
    // The group goes first: once the user is changed, the process no longer has the right to
    // change its group.
    if (dropRights && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) _exit(126);
    execl(dosbox->c_str(), "dosbox", "-conf", conf.c_str(), "-noconsole", static_cast<char*>(nullptr));
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  int status = 0;
  bool ended = false;
  while (!ended) {
    const pid_t done = waitpid(child, &status, WNOHANG);
    if (done == child) {
      ended = true;
    } else if (std::chrono::steady_clock::now() > deadline) {
      // The blocking waitpid after the kill reaps the child, so DOSBox is gone before its files
      // are read below.
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ADD_FAILURE() << "DOSBox did not end within " << timeoutSeconds << " s";
      break;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (dropRights) ChangeOwnerTree(root_, 0, 0);

  run.log = ReadAll(log);
  run.output = ReadAll(C() / "OUT.TXT");
  run.vectorsBefore = ReadAll(C() / "VEC1.BIN");
  run.vectorsAfter = ReadAll(C() / "VEC2.BIN");
  fs::remove(C() / "VEC1.BIN");
  fs::remove(C() / "VEC2.BIN");
  // The file holds a number and a line end, where atoi stops. Without the file the batch never got
  // past the errorlevel tests, and exitCode stays unset.
  if (fs::exists(C() / "CODE.TXT")) run.exitCode = atoi(ReadAll(C() / "CODE.TXT").c_str());
  for (int n = 1; n <= 9; ++n) {
    const fs::path file = C() / ("SNAP" + std::to_string(n) + ".BIN");
    if (!fs::exists(file)) break;
    const std::string bytes = ReadAll(file);
    // The size is checked first because the reads below use fixed offsets up to 4773.
    if (bytes.size() != kScreenFileBytes) {
      ADD_FAILURE() << file << " holds " << bytes.size() << " bytes";
      break;
    }
    DosScreen screen;
    const auto* b = reinterpret_cast<const uint8_t*>(bytes.data());
    std::copy(b, b + 4000, screen.cells.begin());
    // The file counts from 0, DosScreen from 1: a stored column of 79 becomes 80. The cursor's end
    // line comes before its start line in the file.
    screen.cursorColumn = static_cast<uint8_t>(b[4000] + 1);
    screen.cursorRow = static_cast<uint8_t>(b[4001] + 1);
    screen.cursorEndLine = b[4002];
    screen.cursorStartLine = b[4003];
    std::copy(b + 4004, b + 4004 + 768, screen.dac.begin());
    // Low byte first: 02 01 reads as 2 + 256 = 258.
    screen.seeks = b[4772] | b[4773] << 8;
    run.screens.push_back(screen);
    fs::remove(file);
  }
  fs::remove(C() / "CODE.TXT");
  fs::remove(C() / "OUT.TXT");
  return run;
}

std::string BuildInstaller(const fs::path& output, const std::vector<fs::path>& sources,
                           const std::string& target, const std::vector<std::string>& options) {
  std::vector<std::string> argv = {ZEVPACK_PATH, "build",    "-o",     output.string(), "--target", target,
                                   "--releaser", "TESTER",   "--date", "17-05-98",      "--time",   "09:40"};
  argv.insert(argv.end(), options.begin(), options.end());
  for (const fs::path& source : sources) argv.push_back(source.string());
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return "cannot make a pipe";
  const pid_t child = fork();
  if (child == 0) {
    dup2(pipeFds[1], 1);
    dup2(pipeFds[1], 2);
    close(pipeFds[0]);
    std::vector<char*> args;
    for (std::string& arg : argv) args.push_back(arg.data());
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  // Without this the parent would hold a write end itself, and read would never report the end.
  close(pipeFds[1]);
  std::string said;
  char buffer[4096];
  // Read to the end before waitpid: a child with more output than the pipe holds would otherwise
  // block while the parent waits for its exit.
  for (ssize_t n; (n = read(pipeFds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  // An empty string means success, so a failure that printed nothing, such as a failed execv,
  // needs a text of its own.
  return said.empty() ? std::string("zevpack build failed") : said;
}

testing::AssertionResult SameCells(const DosScreen& actual, const std::array<uint8_t, 4000>& expected,
                                   const std::vector<int>& skippedRows) {
  std::string differences;
  int count = 0;
  for (int row = 1; row <= 25; ++row) {
    if (std::find(skippedRows.begin(), skippedRows.end(), row) != skippedRows.end()) continue;
    for (int column = 1; column <= 80; ++column) {
      // Two bytes per cell, character then attribute: column 3 of row 2 is at (80 + 2) * 2 = 164.
      const int at = ((row - 1) * 80 + column - 1) * 2;
      if (actual.cells[at] == expected[at] && actual.cells[at + 1] == expected[at + 1]) continue;
      if (++count <= 10) {
        char line[96];
        snprintf(line, sizeof line, "  column %d, row %d: %02X/%02X, expected %02X/%02X\n", column, row,
                 actual.cells[at], actual.cells[at + 1], expected[at], expected[at + 1]);
        differences += line;
      }
    }
  }
  if (count == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << count << " cells differ (character/attribute):\n"
                                     << differences << actual.Dump();
}

}  // namespace dos_test
