/*
 * Plays an installer through a terminal session, makes chosen system calls of it fail or lag by
 * way of strace, and records what a run did to the file tree. To place a fault, a run under
 * TracedArgv writes a log, ReadCallLog reduces it to one process's calls, InjectionIndex finds the
 * number of the wanted call, and InjectedArgv builds the command that hits that number. Drive
 * performs one keyboard script and gathers how far it came. Snapshots and listings turn a
 * directory into a map that can be compared and printed.
 */
#include "tests/support/faults.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

namespace e2e::faults {
namespace {

// The launcher starts programs without a PATH search.
std::string ToolPath(const std::string& name) {
  // Empty PATH entries are passed over. When nothing is found the bare name is returned, so the
  // failure shows only when the tool is started.
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    fs::path candidate = fs::path(dir) / name;
    if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return name;
}

std::vector<std::string> StraceStart() {
  // Only the traced calls stop the program, so strace costs little beside them.
  return {ToolPath("strace"), "-f", "-qq", "--seccomp-bpf"};
}

// "write" from "write(4</x>, ...) = 4".
std::string CallName(const std::string& call) { return call.substr(0, call.find('(')); }

// The call's first argument is a descriptor that strace -y shows as file, or the
// file's path.
bool OnFile(const std::string& call, const std::string& syscall, const fs::path& file) {
  // The position just behind the bracket: for "write(4</x>, ...)" it is 6, the digit loop stops at
  // 7, and "</x>" is compared from there.
  size_t at = syscall.size() + 1;
  if (call.compare(0, at, syscall + "(") != 0) return false;
  const std::string quoted = "\"" + file.string() + "\"";
  // The closing quote is part of the comparison, so /a/b does not match a call on /a/bc.
  if (call.compare(at, quoted.size(), quoted) == 0) return true;
  size_t digits = at;
  while (digits < call.size() && std::isdigit(static_cast<unsigned char>(call[digits]))) ++digits;
  // A first argument that is no number, such as AT_FDCWD, names no open file; such calls are
  // picked by the target's name instead.
  if (digits == at) return false;
  const std::string named = "<" + file.string() + ">";
  return call.compare(digits, named.size(), named) == 0;
}

// The text is meant for comparing, not for parsing: the nanoseconds are not padded, so 7.5 is 7 s
// and 5 ns. The access time is left out, since merely reading a file would change it.
std::string Describe(const struct stat& st) {
  std::ostringstream out;
  out << std::oct << st.st_mode << std::dec << " size " << st.st_size << " mtime "
      << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec << " uid " << st.st_uid;
  return out.str();
}

}  // namespace

const char* ReachedName(Reached reached) {
  switch (reached) {
    case Reached::kNothing: return "no screen of the installer";
    case Reached::kPrompt: return "the prompt";
    case Reached::kReleaseInfo: return "the release information";
    case Reached::kDone: return "the finished display";
  }
  return "?";
}

namespace {

// The terminal's modes as the shell finds them before and after the command ("$@"),
// in the files before and after of the directory $0. A pseudo-terminal takes its
// default modes back once nothing holds it open, so they are read while the shell
// still does.
constexpr char kRecordModes[] =
    "stty -g > \"$0/before\"; \"$@\"; code=$?; stty -g > \"$0/after\"; exit $code";

// The text for a missing record contains the file's path, so when both records are missing, before
// and after still compare unequal.
std::string ReadModes(const fs::path& file) {
  std::ifstream in(file);
  std::string modes;
  if (!in || !std::getline(in, modes)) return "(not recorded: " + file.string() + ")";
  return modes;
}

}  // namespace

// harness is set when the session itself could not be carried through: no directory, no start, or
// a program stuck without the expected screen or without an end. A program that ends early is a
// result, not a harness failure, and shows in status and reached.
Journey Drive(const SessionOptions& given, Script script, const std::string& destination) {
  Journey journey;
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/zev-modes-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    journey.harness = "mkdtemp " + pattern;
    return journey;
  }
  const fs::path modes = pattern;
  // Written by whichever user the program runs as.
  chmod(modes.c_str(), 0777);
  SessionOptions options = given;
  // The shell takes the first argument after the script as $0, here the directory, and the rest as
  // "$@". The status seen by the session is therefore the shell's: a command killed by signal 11
  // appears as exit code 139.
  options.argv = {"/bin/sh", "-c", kRecordModes, modes};
  options.argv.insert(options.argv.end(), given.argv.begin(), given.argv.end());
  TerminalSession session;
  // Registered before Start, so that the watches are in place when the first output arrives.
  auto prompt = session.Watch("the destination prompt", PromptShown);
  auto release = session.Watch("the release information", ReleaseInfoShown);
  auto done = session.Watch("the finished progress display", DoneShown);
  auto promptAgain = session.Watch("the prompt again, holding the expanded path",
                                   [](const Screen& s) {
                                     return PromptShown(s) && FieldText(s).rfind("C:\\", 0) == 0;
                                   });
  if (auto started = session.Start(options); !started) {
    journey.harness = started.message();
    std::error_code ignored;
    fs::remove_all(modes, ignored);
    return journey;
  }
  bool ended = false;
  // Waits for the screen; false when the program ended before it showed, or when it
  // stays stuck without it (then harness says so).
  auto reach = [&](TerminalSession::WatchId watch) {
    auto seen = session.WaitFor(watch);
    if (seen) return true;
    // The wait for the screen failed, and this second wait tells the two reasons apart. On an exit
    // the status is already collected, and ended keeps the code after steps() from waiting for it
    // again.
    if (session.WaitForExit(&journey.status, kEndLimit)) {
      ended = true;
    } else {
      journey.harness = seen.message();
    }
    return false;
  };
  // A lambda, so that a return in the middle of the script still leads to the gathering of output,
  // screen and modes below.
  auto steps = [&] {
    if (!reach(prompt)) return;
    if (script == Script::kEscAtPrompt) {
      session.Type(keys::kEsc);
      return;
    }
    session.Type(destination);
    session.Type(keys::kEnter);
    if (script == Script::kPromptAgainThenEsc) {
      if (!reach(promptAgain)) return;
      session.Type(keys::kEsc);
      return;
    }
    if (!reach(release)) return;
    session.Type(" ");
    if (!reach(done)) return;
    session.Type(" ");
  };
  steps();
  if (!ended && journey.harness.empty()) {
    if (auto exited = session.WaitForExit(&journey.status, kEndLimit); !exited)
      journey.harness = "no end after the last key: " + std::string(exited.message());
  }
  // Asked from the furthest screen back, because a run that reached the finished display has seen
  // the prompt too.
  journey.reached = session.Seen(done)      ? Reached::kDone
                    : session.Seen(release) ? Reached::kReleaseInfo
                    : session.Seen(prompt)  ? Reached::kPrompt
                                            : Reached::kNothing;
  journey.output = session.Output();
  journey.screen = session.Current();
  // The shell writes the file after only when the command has ended, so a run that got stuck reads
  // as not recorded here.
  journey.modesBefore = ReadModes(modes / "before");
  journey.modesAfter = ReadModes(modes / "after");
  std::error_code ignored;
  fs::remove_all(modes, ignored);
  return journey;
}

// Returns when all workers are joined, which is why they may use jobs and next by reference. An
// exception that leaves a job ends the whole program, and with threads at 0 no job runs.
void RunInParallel(std::vector<std::function<void()>> jobs, int threads) {
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      // The atomic increment gives each index to one worker only; a worker stops at the first
      // index past the end.
      for (size_t i; (i = next++) < jobs.size();) jobs[i]();
    });
  }
  for (std::thread& worker : workers) worker.join();
}

// Rows are joined without a separator, so a text that wraps at the right edge can still be found
// in one search.
std::string ScreenText(const Screen& screen) {
  std::string text;
  for (int row = 1; row <= screen.rows(); ++row) text += screen.Text(1, row, screen.columns());
  return text;
}

// Finds the messages in order of appearance, for instance "Runtime error 002 at 0000:1A2B."; the
// code must have three digits, the address upper-case hex digits, and the full stop must follow.
std::vector<std::string> RuntimeErrorMessages(const std::string& output) {
  static const std::regex message("Runtime error [0-9]{3} at [0-9A-F]{4}:[0-9A-F]{4}\\.");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(output.begin(), output.end(), message);
       it != std::sregex_iterator(); ++it)
    found.push_back(it->str());
  return found;
}

// Tries a harmless command with the same options and an injection, so that a strace that is
// absent, too old for them or not allowed to trace is noticed before a test depends on it.
testing::AssertionResult StraceWorks() {
  std::vector<std::string> argv = StraceStart();
  argv.insert(argv.end(), {"-o", "/dev/null", "-e", "inject=getpid:error=ENOSYS", "--",
                           "/bin/true"});
  CommandResult result;
  if (auto ran = RunCommand({argv, "", std::nullopt, false, ""}, &result); !ran) return ran;
  if (!result.status.exited || result.status.code != 0)
    return testing::AssertionFailure() << result.Describe();
  return testing::AssertionSuccess();
}

// OnFile needs -y, which prints the path behind each descriptor. A call absent from kTracedCalls
// never reaches the log, and InjectionIndex then returns 0 for it.
std::vector<std::string> TracedArgv(const fs::path& program, const fs::path& log) {
  std::vector<std::string> argv = StraceStart();
  argv.insert(argv.end(), {"-y", "-o", log, "-e", std::string("trace=") + kTracedCalls, "--",
                           program});
  return argv;
}

// Each line starts with a process id: "1234 write(4</x>, ...) = 4" is kept as "write(4</x>, ...) =
// 4". An empty result is a failure, so that it is not mistaken for a program that made no matching
// call.
testing::AssertionResult ReadCallLog(const fs::path& log, CallLog* calls) {
  std::ifstream in(log);
  if (!in) return testing::AssertionFailure() << "no strace log at " << log;
  calls->lines.clear();
  std::string line;
  std::string installer;
  while (std::getline(in, line)) {
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    std::string pid = line.substr(0, space);
    // The process of the first line is taken as the installer; lines of its children are dropped.
    if (installer.empty()) installer = pid;
    if (pid != installer) continue;
    std::string call = line.substr(space + 1);
    while (!call.empty() && call[0] == ' ') call.erase(0, 1);
    // The second half of a call that another process interrupted is no new call.
    if (call.rfind("<... ", 0) == 0) continue;
    calls->lines.push_back(call);
  }
  if (calls->lines.empty()) return testing::AssertionFailure() << "empty strace log " << log;
  return testing::AssertionSuccess();
}

// Returns the 1-based number for strace's when=, or 0 if there is no such call. With three writes
// to the file of which the last two contain match, occurrence 1 gives 2.
int InjectionIndex(const CallLog& calls, const CallTarget& target, const fs::path& fileInLog) {
  int counted = 0;
  int fitting = 0;
  for (const std::string& call : calls.lines) {
    if (CallName(call) != target.syscall) continue;
    // These two filters mirror the -P options of InjectedArgv; if they differed, the count would
    // not be strace's. The path compared is fileInLog, while target.file only says whether to
    // filter.
    if (!target.file.empty() && !OnFile(call, target.syscall, fileInLog)) continue;
    if (!target.name.empty() && call.find("\"" + target.name + "\"") == std::string::npos)
      continue;
    // Counted before match is looked at, because strace numbers the calls without regard to their
    // contents.
    ++counted;
    if (call.find(target.match) == std::string::npos) continue;
    if (++fitting == target.occurrence) return counted;
  }
  return 0;
}

// For write, 3 and error=ENOSPC the expression becomes "inject=write:error=ENOSPC:when=3", which
// hits the third matching call alone.
std::vector<std::string> InjectedArgv(const CallTarget& target, int when,
                                      const std::string& fault,
                                      const std::vector<std::string>& command) {
  std::vector<std::string> argv = StraceStart();
  argv.insert(argv.end(), {"-o", "/dev/null"});
  if (!target.file.empty()) argv.insert(argv.end(), {"-P", target.file});
  if (!target.name.empty()) argv.insert(argv.end(), {"-P", target.name});
  argv.insert(argv.end(), {"-e", "trace=" + target.syscall, "-e",
                           "inject=" + target.syscall + ":" + fault + ":when=" +
                               std::to_string(when),
                           "--"});
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

std::vector<std::string> DelayedOpensArgv(const std::vector<std::string>& names, Duration delay,
                                          const std::vector<std::string>& command) {
  std::vector<std::string> argv = StraceStart();
  argv.insert(argv.end(), {"-o", "/dev/null"});
  for (const std::string& name : names) argv.insert(argv.end(), {"-P", name});
  // strace takes microseconds, so a delay of 250 becomes 250000. There is no when=, so each
  // matching open is delayed; with no names, that is each openat.
  argv.insert(argv.end(), {"-e", "trace=openat", "-e",
                           "inject=openat:delay_enter=" + std::to_string(delay.count() * 1000), "--"});
  argv.insert(argv.end(), command.begin(), command.end());
  return argv;
}

// The root's own state is not recorded, and skip applies to names directly below it, not deeper
// ones. Directory keys end in a slash.
std::map<std::string, std::string> Snapshot(const fs::path& root,
                                            const std::vector<std::string>& skip) {
  std::map<std::string, std::string> entries;
  std::function<void(const fs::path&, const std::string&)> walk = [&](const fs::path& dir,
                                                                       const std::string& prefix) {
    for (const auto& entry : fs::directory_iterator(dir)) {
      std::string name = entry.path().filename();
      if (prefix.empty() && std::find(skip.begin(), skip.end(), name) != skip.end()) continue;
      struct stat st;
      if (lstat(entry.path().c_str(), &st) != 0) continue;
      std::string state = Describe(st);
      if (S_ISDIR(st.st_mode)) {
        entries[prefix + name + "/"] = state;
        walk(entry.path(), prefix + name + "/");
      } else if (S_ISLNK(st.st_mode)) {
        entries[prefix + name] = state + " link to " + fs::read_symlink(entry.path()).string();
      } else if (S_ISREG(st.st_mode)) {
        // The hash shows a change of content that kept size and time. It is comparable only within
        // one run of the test program.
        entries[prefix + name] =
            state + " content " + std::to_string(std::hash<std::string>{}(ReadFile(entry.path())));
      } else {
        // Pipes, sockets and devices are not opened, since reading a pipe could block.
        entries[prefix + name] = state;
      }
    }
  };
  walk(root, "");
  return entries;
}

// Empty when the two snapshots are alike.
std::string SnapshotDifference(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after) {
  std::ostringstream out;
  for (const auto& [path, state] : before) {
    auto now = after.find(path);
    if (now == after.end()) {
      out << "gone: " << path << "\n";
    } else if (now->second != state) {
      out << "changed: " << path << " (" << state << " -> " << now->second << ")\n";
    }
  }
  for (const auto& [path, state] : after)
    if (!before.contains(path)) out << "new: " << path << " (" << state << ")\n";
  return out.str();
}

std::map<std::string, int64_t> Listing(const fs::path& root) {
  std::map<std::string, int64_t> listing;
  if (!fs::exists(fs::symlink_status(root))) return listing;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    std::string path = entry.path().lexically_relative(root).string();
    // The link's own status, so a link to a directory is listed as "x@" and not as "x/".
    // Directories carry -1, which no file size can be.
    auto status = entry.symlink_status();
    if (fs::is_directory(status)) {
      listing[path + "/"] = -1;
    } else if (fs::is_regular_file(status)) {
      listing[path] = static_cast<int64_t>(fs::file_size(entry.path()));
    } else if (fs::is_symlink(status)) {
      listing[path + "@"] = 0;
    } else {
      listing[path + " (neither file nor directory)"] = 0;
    }
  }
  return listing;
}

// Reads the notation of Listing, split at white space: "A/ A/B.DAT C.DAT:100 L@" gives -1,
// whole("A/B.DAT"), 100 and 0. Names therefore cannot contain spaces or colons.
std::map<std::string, int64_t> ExpectedListing(
    const std::string& items, const std::function<int64_t(const std::string&)>& whole) {
  std::map<std::string, int64_t> listing;
  std::istringstream in(items);
  std::string item;
  while (in >> item) {
    if (item.back() == '/') {
      listing[item] = -1;
    } else if (item.back() == '@') {
      listing[item] = 0;
    } else if (size_t colon = item.find(':'); colon != std::string::npos) {
      listing[item.substr(0, colon)] = std::stoll(item.substr(colon + 1));
    } else {
      listing[item] = whole(item);
    }
  }
  return listing;
}

std::string DescribeListing(const std::map<std::string, int64_t>& listing) {
  std::ostringstream out;
  for (const auto& [path, size] : listing) {
    out << "  " << path;
    if (size >= 0) out << " (" << size << " bytes)";
    out << "\n";
  }
  if (listing.empty()) out << "  (nothing)\n";
  return out.str();
}

}  // namespace e2e::faults
