// Faults for end-to-end tests: an installation driven as far as the installer lets
// it go, system calls made to fail under strace, and the trees that must show what
// was written and what was not.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/installer_runs.h"

namespace e2e::faults {

// Generous bound for an end that should come at once: a hang, not slowness, is
// what it catches.
inline constexpr Duration kEndLimit{5000};

// What the test does at the installer's screens.
enum class Script {
  kInstall,             // the destination, then a key at each of the two waits
  kEscAtPrompt,         // Esc at the first prompt
  kPromptAgainThenEsc,  // the destination, the prompt again, then Esc
};

// The furthest of the installer's screens that was seen.
enum class Reached { kNothing, kPrompt, kReleaseInfo, kDone };
const char* ReachedName(Reached reached);


// How one run went. harness is empty when the run itself went as planned (started,
// never stuck at a screen, ended within its bound).
struct Journey {
  std::string harness;
  ExitStatus status;
  Reached reached = Reached::kNothing;
  std::string output;  // all the terminal received
  Screen screen;       // at the end
  std::string modesBefore;  // `stty -g` of the terminal before the program and after
  std::string modesAfter;
};

// Runs the program on a pseudo-terminal, under a shell that notes the terminal's
// modes before and after it, and follows the script until it ends; destination is
// what is typed at the prompt. Makes no gtest assertions, so that runs may go on
// in parallel threads.
Journey Drive(const SessionOptions& options, Script script, const std::string& destination);

// Runs each job on a few threads at once; returns when all are done.
void RunInParallel(std::vector<std::function<void()>> jobs, int threads);

// The screen's rows one after the other, with nothing between them.
std::string ScreenText(const Screen& screen);

// "Runtime error NNN at MMMM:LLLL." lines in the terminal's output, as received.
std::vector<std::string> RuntimeErrorMessages(const std::string& output);

// ---------------------------------------------------------------- strace

// A system call of the installer, picked by what strace -y shows of it.
struct CallTarget {
  std::string syscall;  // as strace names it: write, openat, renameat2...
  // The call's first argument is this file, by a descriptor or by its path (then
  // it is picked with strace -P, so the terminal's own calls are not counted);
  // empty: any call.
  fs::path file = {};
  // A name that the call is given as it stands, such as the bare name of an entry
  // (picked with strace -P NAME); empty: any. Without a file or a name the count
  // would take in the calls that resolve the destination, and those depend on what
  // else comes and goes in the directories on its way.
  std::string name = {};
  std::string match = {};  // text that the call's line holds, "" for any
  int occurrence = 1;  // the n-th call that fits
};

// The installer's own calls in a full run, one strace -y line each.
struct CallLog {
  std::vector<std::string> lines;
};

// Whether strace can trace and inject here (it needs ptrace); the reason if not.
testing::AssertionResult StraceWorks();

// The call that starts the information program, in musl and in the host C
// library (the sanitized build) alike.
inline constexpr char kSpawnCall[] = "vfork";
inline constexpr char kTracedCalls[] =
    "write,read,openat,mkdirat,renameat2,unlinkat,fchdir,close,vfork";

// The argv that runs program under strace, logging kTracedCalls into log.
std::vector<std::string> TracedArgv(const fs::path& program, const fs::path& log);
// Reads such a log, keeping the lines of the first process (the installer, not the
// programs it starts).
testing::AssertionResult ReadCallLog(const fs::path& log, CallLog* calls);

// The value for strace's when= that lands on the target, counted as strace counts
// (per system call, among the calls that -P lets through); 0 if the call was never
// made. fileInLog is the target's file as it was named in the logged run.
int InjectionIndex(const CallLog& calls, const CallTarget& target, const fs::path& fileInLog);

// The argv that runs program (or a command that ends by running it) with the
// fault injected into the when-th call: fault is "error=ENOSPC", "retval=0"...
std::vector<std::string> InjectedArgv(const CallTarget& target, int when,
                                      const std::string& fault,
                                      const std::vector<std::string>& command);

// The argv that runs command with every openat of one of the bare names held up
// by delay: the screen drawn before each such call stays up long enough to be seen.
std::vector<std::string> DelayedOpensArgv(const std::vector<std::string>& names, Duration delay,
                                          const std::vector<std::string>& command);

// ---------------------------------------------------------------- trees

// Every entry under root, by path relative to it ("dir/" for a directory), with
// what tells its state apart: type, mode, size, modification time and content.
std::map<std::string, std::string> Snapshot(const fs::path& root,
                                            const std::vector<std::string>& skip = {});
// What changed between two snapshots, one line per path; empty when nothing did.
std::string SnapshotDifference(const std::map<std::string, std::string>& before,
                               const std::map<std::string, std::string>& after);

// The files and directories under root: path ("dir/" for a directory, "name@" for
// a symbolic link) to size (-1 for a directory, 0 for a link).
std::map<std::string, int64_t> Listing(const fs::path& root);

// An expected listing written as items separated by spaces: "path" a file at its
// whole size, "path:N" a file of N bytes, "path/" a directory, "path@" a link.
// whole gives each file's whole size.
std::map<std::string, int64_t> ExpectedListing(
    const std::string& items, const std::function<int64_t(const std::string&)>& whole);
std::string DescribeListing(const std::map<std::string, int64_t>& listing);

}  // namespace e2e::faults
