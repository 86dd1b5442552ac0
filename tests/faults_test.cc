// Whatever goes wrong, the installer stops with its error, writes nothing outside
// the current and the destination directory, never hangs, and gives the terminal
// back: system calls that fail (injected by strace into the real installer), a
// file-size limit, a full file system, places it may not write, no terminal, and
// odd standard streams.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>

#include "tests/support/faults.h"

namespace e2e {
namespace {

using faults::CallTarget;
using faults::Journey;
using faults::Reached;
using faults::Script;

// Module numbers of the run-time error place.
constexpr char kMainSequence[] = "0001";
// Covers the copying of the archive into TEMPINST.ZEV and also the index check that reopens it
// afterwards. Errors in the header or entry table, read before the copy, belong to the main
// sequence instead.
constexpr char kSeparation[] = "0002";
// Also used for errors after the finished display has shown: closing the archive, changing back to
// the work directory and erasing TEMPINST.ZEV.
constexpr char kUnpacking[] = "0003";
// The conversion happens in the middle of the unpacking but reports a module of its own, so the
// two can be told apart in a message with the same code.
constexpr char kWordStream[] = "0004";

// Typed at the prompt from the case's work directory.
constexpr char kTypedDestination[] = "..\\TARGET";

// The information program records in the current directory that it ran.
constexpr char kInfoMark[] = "ZEV-INFO.RAN";
// Appends instead of overwriting, so the mark counts the runs. One run leaves the 4 bytes of
// "ran\n" that contents_ expects; a second would make it 8 bytes and fail the listing.
constexpr char kInfoScript[] = "#!/bin/sh\necho ran >> ZEV-INFO.RAN\n";

// What a case directory holds at some point of the installation, as the items of
// faults::ExpectedListing.
constexpr char kArchive[] = "work/ work/TEMPINST.ZEV";
// This piece and those below start with a space, so they can be joined to a list in the order of
// installation. kArchive starts the list and has none.
constexpr char kTarget[] = " TARGET/";
constexpr char kFilesBeforeWordStream[] =
    " TARGET/README.TXT TARGET/DATA.BIN TARGET/ZEV-INFO.EXE";
// SETUP.C alone: a finished conversion leaves neither SETUP._ nor TEMPUNP.TMP, and either of them
// in the directory would fail the comparison.
constexpr char kWordStreamDone[] = " TARGET/SETUP.C";
constexpr char kDocs[] = " TARGET/DOCS/ TARGET/DOCS/A.TXT";


// What an undisturbed run leaves. TEMPINST.ZEV is missing from it because the installer erases its
// copy at the end, and the information program's mark stands in work/, the current directory of
// the run.
std::string FullInstallation() {
  return std::string("work/ work/") + kInfoMark + kTarget + kFilesBeforeWordStream +
         kWordStreamDone + kDocs;
}

// How a run must end.
struct Outcome {
  // Also the number in the message: code 5 with module kUnpacking expects "Runtime error 005 at
  // 0003:" and exit code 5.
  int code;  // the exit code
  const char* module = nullptr;  // of the run-time error place; nullptr for an orderly end
  Reached reached;  // the furthest of the installer's screens that showed
  // The case directory afterwards, items separated by spaces: "path/" a directory,
  // "path" a file at its whole size, "path:N" a file of its first N bytes, "path@"
  // a symbolic link.
  std::string stays = {};
};

// Used as the trace of ExpectEnd, so a failed check shows the whole expected ending and not just
// the one value that differed.
std::string Describe(const Outcome& outcome) {
  std::ostringstream out;
  out << "expected exit code " << outcome.code;
  if (outcome.module != nullptr) out << ", the error placed in module " << outcome.module;
  out << ", " << faults::ReachedName(outcome.reached) << " reached last";
  return out.str();
}

// A system call of the installer made to fail, and how the run must end.
struct Injection {
  // Only a label for failure messages; nothing is chosen by it.
  const char* stage;
  // Relative, because one case is resolved against two directories: that of the logged run, to
  // find the call, and that of its own run, to make it fail.
  CallTarget target;  // its file relative to the case directory
  // With error= the call returns that errno, with retval=0 it returns 0; either way the kernel
  // does not carry it out. A write made to return 0 has therefore written nothing, and a file
  // stays at the size it had before.
  std::string fault;  // as strace's inject= takes it
  Script script = Script::kInstall;
  // The mark of the information program in stays has a second use: its presence decides whether
  // ExpectInjectedFaults expects that program to have run.
  Outcome outcome;
  int when = 0;  // for a call of another process than the installer; 0: as logged
  // Puts things in the case directory first; then a run of its own is logged.
  std::function<void(const fs::path& dir)> prepare = {};
};

// Names the call for failure messages. The parts of the target that are empty are left out, so a
// call chosen by name shows no file and the other way round.
std::string Describe(const Injection& c) {
  std::ostringstream out;
  out << c.stage << ": " << c.target.syscall << " #" << c.target.occurrence;
  if (!c.target.file.empty()) out << " on " << c.target.file.string();
  if (!c.target.name.empty()) out << " of " << c.target.name;
  if (!c.target.match.empty()) out << " [" << c.target.match << "]";
  out << " fails with " << c.fault;
  return out.str();
}

// Takes the target by value, so the shared constants below keep their own occurrence when a case
// asks for a later call.
CallTarget Nth(CallTarget target, int occurrence) {
  target.occurrence = occurrence;
  return target;
}

// A call given the name, as the installer gives it.
CallTarget CallNamed(const char* syscall, const char* name, const char* match = "", int occurrence = 1) {
  // The occurrence counts only calls that fit the name and the match. The archive is opened with
  // O_RDWR|O_NONBLOCK first for the index check and then for the unpacking, so occurrence 2 with
  // that match means the unpacking.
  return CallTarget{.syscall = syscall, .name = name, .match = match, .occurrence = occurrence};
}

// A call on the file, by descriptor or by its full path.
CallTarget CallOn(const char* syscall, const char* file, int occurrence = 1) {
  // For calls such as write, close and fchdir, which take a descriptor and no name. The file is
  // given relative to the case directory and made a full path before each run.
  return CallTarget{.syscall = syscall, .file = file, .occurrence = occurrence};
}

// As it stands this is the first write of the copy, whose failure leaves TEMPINST.ZEV at 0 bytes.
// Nth moves it to later blocks.
const CallTarget kArchiveWrite{.syscall = "write", .file = "work/TEMPINST.ZEV"};
// From cases/case-N two levels up lead to the directory that holds pkg/. The reads come in a fixed
// order: the first is the header, the second the entry table, and from the third on each belongs
// to a block of the copy. Failing the fifth therefore leaves two blocks, 4096 bytes.
const CallTarget kOwnRead{.syscall = "read", .file = "../../pkg/install.exe"};

// What stays when a later step fails: up to the information program, up to DOCS, all.
std::string UpToInfo() { return std::string(kArchive) + kTarget + kFilesBeforeWordStream; }
// SETUP.C is there and SETUP._ is gone, so this is the state between the end of the conversion and
// the creation of DOCS.
std::string UpToDocs() { return UpToInfo() + kWordStreamDone; }
// Differs from FullInstallation in two items: the archive is still there and the information
// program's mark is not. An error at the very end of the unpacking stops before that program is
// started.
std::string Everything() { return UpToDocs() + kDocs; }

// The package of these tests: files written in several blocks, the information
// program, a word stream and a directory, in this order:
//   README.TXT (9 bytes), DATA.BIN (10000: blocks of 4096, 4096, 1808),
//   ZEV-INFO.EXE, SETUP._ (SETUP.C's 3000 bytes as words), DOCS\, DOCS\A.TXT.
class FaultsTest : public InstallerTest {
 protected:
  void SetUp() override {
    // Resolved once, since calls are later matched by resolved full paths. A temporary directory
    // reached through a link would otherwise give two spellings of each file.
    root_ = fs::canonical(dir_.path());
    setup_.clear();
    // Runs through all byte values, eleven full rounds and 184 bytes more, so the conversion meets
    // zeros, line ends and bytes above 127.
    for (int i = 0; i < 3000; ++i) setup_ += static_cast<char>(i % 256);
    // The expected whole content of each file, by name without directory. TEMPUNP.TMP has that of
    // SETUP.C because the conversion writes there first and then renames it. The mark is listed
    // too, though the information program and not the installer makes it.
    contents_ = {{"README.TXT", "read me\r\n"}, {"DATA.BIN", Pattern(10000, 7)},
                 {"ZEV-INFO.EXE", kInfoScript}, {"SETUP.C", setup_},
                 {"TEMPUNP.TMP", setup_},       {"A.TXT", "first"},
                 {kInfoMark, "ran\n"}};
    for (const char* name : {"README.TXT", "DATA.BIN", "ZEV-INFO.EXE", "SETUP.C"})
      WriteFile(src_ / name, contents_[name]);
    fs::create_directory(src_ / "DOCS");
    WriteFile(src_ / "DOCS" / "A.TXT", contents_["A.TXT"]);
    // Without compression the entries keep their plain sizes, on which the block numbers in the
    // tables rest. The order of the sources matters as well, since the expected listings assume
    // that entries are unpacked in it.
    ASSERT_TRUE(BuildInstaller(pkg_ / "install.exe",
                               {src_ / "README.TXT", src_ / "DATA.BIN", src_ / "ZEV-INFO.EXE",
                                src_ / "SETUP.C", src_ / "DOCS"},
                               &installer_, {"--word-stream", "SETUP.C", "--compress", "none"}));
    installerPath_ = fs::canonical(installer_.path);
    std::string image = ReadFile(installerPath_);
    // The copy the installer makes of its own data starts where the program image ends, so the
    // rest of the file from there is what TEMPINST.ZEV must hold.
    contents_[kTempArchive] = image.substr(static_cast<size_t>(installer_.stubImageSize));
    // The word stream's bytes are not known beforehand, so they are cut from the archive. Offset
    // and size are taken within the archive, not within install.exe.
    for (const auto& entry : installer_.listing["entries"]) {
      if (entry["name"] == "SETUP._")
        contents_["SETUP._"] = contents_[kTempArchive].substr(entry["offset"].get<size_t>(),
                                                              entry["size"].get<size_t>());
    }
    // Without this a missing entry would go unnoticed here, and WholeContent would later expect an
    // empty SETUP._.
    ASSERT_TRUE(contents_.contains("SETUP._")) << installer_.listing;
    // The plain file that one test puts where the destination should be; the same 6 bytes are
    // written there.
    contents_["PLAIN"] = "plain\n";

    // Files named like the installer's, outside where it may write.
    fs::path sentinel = root_ / "sentinel";
    // Links in some cases lead here. An installer that wrote through one, or that resolved a name
    // in the wrong directory, would change these files and show in the comparison with
    // outsideBefore_.
    fs::create_directories(sentinel / "DOCS");
    for (const char* name : {"README.TXT", "DATA.BIN", "SETUP.C", "TEMPUNP.TMP", kTempArchive})
      WriteFile(sentinel / name, "sentinel");
    WriteFile(sentinel / "DOCS" / "A.TXT", "sentinel");
    fs::create_directories(root_ / "cases");
    // Logs, copies and the like of the tests themselves.
    fs::create_directories(root_ / "harness");
    // Taken last, when all of the fixture's own files exist. The two directories that the runs and
    // tests go on changing are left out, so every later difference elsewhere is unexpected.
    outsideBefore_ = faults::Snapshot(root_, {"cases", "harness"});
  }

  // A directory for one run, with its work directory, the run's current directory.
  fs::path NewCase(const std::string& name) {
    // Letters in every case's name: how a name is resolved, and with it how many
    // calls that takes, depends on whether it has any.
    fs::path dir = root_ / "cases" / ("case-" + name);
    // Only work/ is made. TARGET is left for the installer to create, unless a case puts it there
    // first.
    fs::create_directories(dir / "work");
    // Set explicitly because the mode given at creation depends on the umask of whoever starts the
    // tests.
    chmod(dir.c_str(), 0755);
    chmod((dir / "work").c_str(), 0755);
    return dir;
  }

  SessionOptions Options(const fs::path& caseDir, std::vector<std::string> argv) const {
    SessionOptions options;
    options.argv = std::move(argv);
    // The typed ..\TARGET is relative to this directory, so the destination comes to stand beside
    // work/ and inside the case directory, where the listing sees it.
    options.workingDirectory = caseDir / "work";
    return options;
  }

  // The whole content a file of the case directory would have; kept holds the
  // files that a case put there beforehand, by path.
  std::string WholeContent(const std::string& path,
                           const std::map<std::string, std::string>& kept) const {
    // Files put there beforehand go first and are looked up by their path, the others by the last
    // part of it. TARGET/DOCS/A.TXT without an entry in kept gives the content of A.TXT. An
    // unknown name gives an empty string, so a file expected whole under it would have to be
    // empty.
    if (auto it = kept.find(path); it != kept.end()) return it->second;
    auto it = contents_.find(fs::path(path).filename().string());
    return it == contents_.end() ? std::string() : it->second;
  }

  // The end: exit code, the run-time error message, the screens reached, the
  // terminal's modes and cursor.
  void ExpectEnd(const Journey& journey, const Outcome& outcome, Script script,
                 bool messageOnTerminal = true) {
    SCOPED_TRACE(Describe(outcome));
    // Trouble of the driver itself says nothing about the installer, so the other checks are
    // dropped. The fatal assertion returns from this method only; the caller goes on to its next
    // check.
    ASSERT_TRUE(journey.harness.empty()) << journey.harness;
    EXPECT_TRUE(journey.status.exited && journey.status.code == outcome.code)
        << journey.status.Describe() << "\n"
        << journey.screen.Dump();
    EXPECT_EQ(journey.modesAfter, journey.modesBefore)
        << "the terminal's modes after the installer differ from those before it";
    std::vector<std::string> messages = faults::RuntimeErrorMessages(journey.output);
    // No message may show on the terminal after an orderly end, nor when the case sends standard
    // output elsewhere. In the second case the exit code is still compared above.
    if (outcome.module == nullptr || !messageOnTerminal) {
      EXPECT_TRUE(messages.empty()) << messages.front() << "\n" << journey.screen.Dump();
    } else {
      char expected[64];
      // Code 5 in module 0002 gives "Runtime error 005 at 0002:". The comparison stops at the
      // colon, so the offset after it may change with the program without failing the tests.
      snprintf(expected, sizeof expected, "Runtime error %03d at %s:", outcome.code,
               outcome.module);
      // Exactly one message: a second would mean that the stop itself ran into another error.
      // Fatal, as the next lines read messages[0].
      ASSERT_EQ(messages.size(), 1u) << journey.screen.Dump();
      EXPECT_EQ(messages[0].substr(0, std::string(expected).size()), expected);
      // Written at the cursor, it may run on into the next row.
      EXPECT_NE(faults::ScreenText(journey.screen).find(messages[0]), std::string::npos)
          << journey.screen.Dump();
    }
    // Compared by name instead of by value, so a failure prints which screen was reached.
    EXPECT_EQ(faults::ReachedName(journey.reached), faults::ReachedName(outcome.reached))
        << journey.screen.Dump();
    if (outcome.module != nullptr && script == Script::kInstall) {
      EXPECT_TRUE(journey.screen.cursorVisible()) << "the stop left the cursor hidden";
    }
  }

  // What stays in the case directory, each file as a start of what it would hold
  // whole.
  void ExpectStays(const fs::path& dir, const std::string& stays,
                   const std::map<std::string, std::string>& kept = {}) {
    // Called for items without a size of their own: "TARGET/DATA.BIN" becomes 10000 bytes here,
    // while "TARGET/DATA.BIN:4096" carries its size already.
    auto expected = faults::ExpectedListing(stays, [&](const std::string& path) {
      return static_cast<int64_t>(WholeContent(path, kept).size());
    });
    auto listing = faults::Listing(dir);
    // The listings must be equal, so a file left over fails just as one that is missing or has
    // another size.
    EXPECT_EQ(listing, expected) << "in " << dir << ":\n"
                                 << faults::DescribeListing(listing) << "expected:\n"
                                 << faults::DescribeListing(expected);
    for (const auto& [path, size] : listing) {
      // Items with a negative size and links have no content to compare; for them the listing
      // above is the whole check.
      if (size < 0 || path.back() == '@') continue;
      std::string whole = WholeContent(path, kept);
      std::string content = ReadFile(dir / path);
      // A right size is not enough: a DATA.BIN cut at 4096 bytes must hold the first 4096 bytes of
      // the original. A shorter file passes here because its size was compared with the expected
      // one before.
      EXPECT_TRUE(content.size() <= whole.size() && whole.compare(0, content.size(), content) == 0)
          << path << " does not hold the start of what belongs there";
    }
  }

  void ExpectInfoProgram(const fs::path& caseDir, bool ran) {
    // Checks both ways, so a case that stops early also proves that the program was not started.
    EXPECT_EQ(fs::exists(caseDir / "work" / kInfoMark), ran)
        << (ran ? "the information program did not run" : "the information program ran");
  }

  void ExpectOutsideUnchanged() {
    // Run after all cases of a test, so a difference names the file but not the case that caused
    // it.
    auto now = faults::Snapshot(root_, {"cases", "harness"});
    EXPECT_EQ(faults::SnapshotDifference(outsideBefore_, now), "")
        << "outside the current and destination directories";
  }

  // Each case's call, found in a logged run of its script, made to fail in a run of
  // its own; then the end, what stays, and nothing changed outside.
  void ExpectInjectedFaults(const std::vector<Injection>& cases) {
    // The skip returns from this helper only. The tests that use it call nothing after it, so they
    // end as skipped.
    if (auto works = faults::StraceWorks(); !works)
      GTEST_SKIP() << "strace cannot trace here: " << works.message();
    // Up to the failing call, the prompt shown again goes as the installation does.
    auto logFor = [](Script script) {
      // A run that comes back to the prompt needs no log of its own. Its failing mkdirat for
      // TARGET has the same place among the calls as in the kInstall log, since both do the same
      // up to there.
      return script == Script::kEscAtPrompt ? Script::kEscAtPrompt : Script::kInstall;
    };

    // Runs with every call logged, one per script: where each target falls.
    std::map<Script, faults::CallLog> logs;
    // The logs hold full paths of the directory they were made in, so that directory is kept to
    // resolve a target's file against it.
    std::map<Script, fs::path> loggedDirs;
    // The logged runs are checked too: with tracing but without a fault, the installation must be
    // complete and Esc must leave only work/. If they failed, the call numbers taken from them
    // would mean nothing.
    const std::pair<Script, Outcome> logged[] = {
        {Script::kInstall, {.code = 0, .reached = Reached::kDone, .stays = FullInstallation()}},
        {Script::kEscAtPrompt, {.code = 0, .reached = Reached::kPrompt, .stays = "work/"}},
    };
    for (size_t k = 0; k < std::size(logged); ++k) {
      const auto& [script, outcome] = logged[k];
      // A case needs a shared log only if it neither gives its count itself nor prepares its
      // directory. A script that no case needs is not run at all.
      auto looksHere = [&](const Injection& c) { return c.when == 0 && !c.prepare && logFor(c.script) == script; };
      if (std::none_of(cases.begin(), cases.end(), looksHere)) continue;
      SCOPED_TRACE(std::string("the logged run up to ") + faults::ReachedName(outcome.reached));
      const std::string name = "logged-" + std::to_string(k);
      fs::path dir = NewCase(name);
      // Kept in harness, outside the case directory, so that the log does not turn up in the
      // listing that ExpectStays compares.
      const fs::path log = root_ / "harness" / (name + ".log");
      Journey journey =
          faults::Drive(Options(dir, faults::TracedArgv(installerPath_, log)), script,
                        kTypedDestination);
      ExpectEnd(journey, outcome, script);
      ExpectStays(dir, outcome.stays);
      ASSERT_TRUE(faults::ReadCallLog(log, &logs[script]));
      loggedDirs[script] = dir;
    }
    struct Run {
      int when = 0;
      fs::path dir;
      Journey journey;
      // Filled in when the run could not be made as planned; the main thread then reports this
      // instead of judging the journey.
      std::string problem;
    };
    const size_t count = cases.size();
    // At its full size from the start. The tasks below keep references to single elements, which a
    // later growth of the vector would invalidate.
    std::vector<Run> results(count);
    std::vector<std::function<void()>> runs;
    for (size_t i = 0; i < count; ++i) {
      const Injection& c = cases[i];
      Run& run = results[i];
      run.dir = NewCase(std::to_string(i));
      fs::path ownLogged;
      // Things put in the way change the calls: a link at a name brings an unlinkat before the
      // file is made. Such a case is logged by itself, in a second directory prepared the same
      // way, because the logged run uses up what was prepared.
      if (c.prepare) {
        ownLogged = NewCase(std::to_string(i) + "-logged");
        c.prepare(ownLogged);
        c.prepare(run.dir);
      }
      // ownLogged is local to the loop and so is copied; the references lead to elements that
      // outlive the tasks. The shared logs are complete before the first task starts and are only
      // read from then on, so they need no lock.
      runs.push_back([this, &c, &run, ownLogged, &logs, &loggedDirs, &logFor] {
        // The count is given for calls that another process makes, such as the execve of the
        // information program, for which the installer's own log is no help.
        if (c.when != 0) {
          run.when = c.when;
        } else {
          // Declared outside the branch that fills it, since calls may point to it until the index
          // has been looked up.
          faults::CallLog own;
          const faults::CallLog* calls = nullptr;
          fs::path loggedDir;
          if (ownLogged.empty()) {
            // Uses at, which cannot insert: operator[] could change the map while other tasks read
            // it.
            calls = &logs.at(logFor(c.script));
            loggedDir = loggedDirs.at(logFor(c.script));
          } else {
            // Lies beside the case directory, under cases, which the snapshot of the outside
            // leaves out.
            const fs::path log = ownLogged.string() + ".log";
            Journey logged =
                faults::Drive(Options(ownLogged, faults::TracedArgv(installerPath_, log)),
                              c.script, kTypedDestination);
            auto read = faults::ReadCallLog(log, &own);
            // Only noted here. The trace that names the case is set on the main thread, where the
            // failure is raised later.
            if (!logged.harness.empty() || !read) {
              run.problem = "the logged run: " + logged.harness + read.message();
              return;
            }
            calls = &own;
            loggedDir = ownLogged;
          }
          fs::path fileInLog;
          // weakly_canonical accepts a path whose end does not exist, as with a file already
          // erased, and it also folds the ../.. in kOwnRead's path.
          if (!c.target.file.empty()) fileInLog = fs::weakly_canonical(loggedDir / c.target.file);
          // Turns the occurrence into the count that strace needs, by looking the call up in the
          // log. A result of 0 means the log has no such call; the case then fails instead of
          // passing through a run in which nothing was injected.
          run.when = faults::InjectionIndex(*calls, c.target, fileInLog);
          if (run.when == 0) {
            run.problem = "the installer never makes that call";
            return;
          }
        }
        // A copy, because the case is constant and its relative file is still needed as it is for
        // the failure message.
        CallTarget target = c.target;
        // Now resolved against the directory of the run itself. The path from the log would name a
        // file that this run does not touch.
        if (!target.file.empty()) target.file = fs::weakly_canonical(run.dir / target.file);
        SessionOptions options =
            Options(run.dir, faults::InjectedArgv(target, run.when, c.fault, {installerPath_}));
        // Whatever strace has to say stays off the screen.
        options.separateStderr = true;
        run.journey = faults::Drive(options, c.script, kTypedDestination);
      });
    }
    // At most 8 at once. The results are read only after this call, when each task has filled its
    // own element.
    faults::RunInParallel(std::move(runs), 8);

    for (size_t i = 0; i < count; ++i) {
      const Injection& c = cases[i];
      const Run& run = results[i];
      SCOPED_TRACE(Describe(c) + " (strace when=" + std::to_string(run.when) + ")");
      // Not fatal: the remaining cases are still checked.
      if (!run.problem.empty()) {
        ADD_FAILURE() << run.problem;
        continue;
      }
      ExpectEnd(run.journey, c.outcome, c.script);
      ExpectStays(run.dir, c.outcome.stays);
      // Derived from the expected listing, so a case cannot claim the mark in one place and deny
      // it in another.
      ExpectInfoProgram(run.dir, c.outcome.stays.find(kInfoMark) != std::string::npos);
    }
    ExpectOutsideUnchanged();
  }

  // A link at the name in the case directory, to the sentinel file of that name outside.
  std::function<void(const fs::path& dir)> LinkOutside(const char* at, const char* name) const {
    // The directory is made first, as TARGET does not exist yet in a new case. The link leads to
    // an existing file with the content "sentinel", so a write through it would be seen by
    // ExpectOutsideUnchanged.
    return [this, at, name](const fs::path& dir) {
      fs::create_directories((dir / at).parent_path());
      fs::create_symlink(root_ / "sentinel" / name, dir / at);
    };
  }

  // How many 2048-byte writes the separation makes.
  int SeparationWrites() { return static_cast<int>((contents_[kTempArchive].size() + 2047) / 2048); }

  // Holds everything the fixture makes, including the cases; the snapshot is taken of this tree.
  fs::path root_;
  Installer installer_;
  fs::path installerPath_;
  // Content of SETUP.C, long enough for the conversion to write it in two blocks.
  std::string setup_;
  std::map<std::string, std::string> contents_;  // by file name
  // Compared with a new snapshot at the end of the tests, not changed after SetUp.
  std::map<std::string, std::string> outsideBefore_;
};

// ---------------------------------------------------------------- injected faults

// The data block's header, the copy into TEMPINST.ZEV and the index check.
TEST_F(FaultsTest, FailingCallsOfTheSeparationStopBeforeTheLogo) {
  const int separationWrites = SeparationWrites();
  // The size of the copy when only its last write fails: with 11 writes, 10 whole blocks or 20480
  // bytes.
  const std::string beforeLastBlock = std::to_string((separationWrites - 1) * 2048);
  // The sizes count the blocks before the fault: when the fourth write fails, 3 * 2048 = 6144
  // bytes stay. ENOSPC, EFBIG, EDQUOT and a write that returns 0 must all end in 101, since each
  // means there is no room, while EIO gives 160 on writing and 161 on reading. A read cut off at 0
  // bytes gives 100. EINTR is no error at all: the call is repeated and the installation finishes.
  ExpectInjectedFaults({
      {.stage = "separation", .target = kArchiveWrite, .fault = "error=ENOSPC",
       .outcome = {.code = 101, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV:0"}},
      {.stage = "separation", .target = Nth(kArchiveWrite, 4), .fault = "error=EFBIG",
       .outcome = {.code = 101, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV:6144"}},
      {.stage = "separation", .target = Nth(kArchiveWrite, separationWrites),
       .fault = "error=EDQUOT",
       .outcome = {.code = 101, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV:" + beforeLastBlock}},
      {.stage = "separation", .target = Nth(kArchiveWrite, 2), .fault = "error=EIO",
       .outcome = {.code = 160, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV:2048"}},
      {.stage = "separation", .target = kArchiveWrite, .fault = "error=EROFS",
       .outcome = {.code = 150, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV:0"}},
      {.stage = "separation", .target = Nth(kArchiveWrite, 3), .fault = "error=EACCES",
       .outcome = {.code = 5, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV:4096"}},
      {.stage = "separation", .target = Nth(kArchiveWrite, 2), .fault = "error=EBADF",
       .outcome = {.code = 6, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV:2048"}},
      {.stage = "separation", .target = Nth(kArchiveWrite, 2), .fault = "retval=0",
       .outcome = {.code = 101, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV:2048"}},
      {.stage = "separation", .target = Nth(kArchiveWrite, 2), .fault = "error=EINTR",
       .outcome = {.code = 0, .reached = Reached::kDone, .stays = FullInstallation()}},
      // The data block's header, read before the separation: nothing is written.
      {.stage = "build data", .target = kOwnRead, .fault = "error=EIO",
       .outcome = {.code = 161, .module = kMainSequence, .reached = Reached::kNothing,
                   .stays = "work/"}},
      {.stage = "build data", .target = kOwnRead, .fault = "retval=0",
       .outcome = {.code = 100, .module = kMainSequence, .reached = Reached::kNothing,
                   .stays = "work/"}},
      {.stage = "build data", .target = CallNamed("openat", "exe", "O_RDONLY"), .fault = "error=EACCES",
       .outcome = {.code = 5, .module = kMainSequence, .reached = Reached::kNothing,
                   .stays = "work/"}},
      // The entry table, read whole through the header's open and checked before the
      // separation: nothing is written.
      {.stage = "build data", .target = Nth(kOwnRead, 2), .fault = "error=EIO",
       .outcome = {.code = 161, .module = kMainSequence, .reached = Reached::kNothing,
                   .stays = "work/"}},
      {.stage = "build data", .target = Nth(kOwnRead, 2), .fault = "retval=0",
       .outcome = {.code = 100, .module = kMainSequence, .reached = Reached::kNothing,
                   .stays = "work/"}},
      {.stage = "separation", .target = Nth(kOwnRead, 3), .fault = "error=EIO",
       .outcome = {.code = 161, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV:0"}},
      {.stage = "separation", .target = Nth(kOwnRead, 5), .fault = "retval=0",
       .outcome = {.code = 100, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV:4096"}},
      {.stage = "separation", .target = Nth(kOwnRead, 4), .fault = "error=EINTR",
       .outcome = {.code = 0, .reached = Reached::kDone, .stays = FullInstallation()}},
      {.stage = "separation", .target = CallNamed("openat", "exe", "O_RDONLY", 2), .fault = "error=EACCES",
       .outcome = {.code = 5, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/"}},
      {.stage = "separation", .target = CallNamed("openat", kTempArchive, "O_RDWR|O_CREAT"),
       .fault = "error=EROFS",
       .outcome = {.code = 150, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/"}},
      {.stage = "separation", .target = CallNamed("openat", kTempArchive, "O_RDWR|O_CREAT"),
       .fault = "error=EMFILE",
       .outcome = {.code = 4, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/"}},
      {.stage = "separation", .target = CallOn("close", "work/TEMPINST.ZEV"), .fault = "error=EIO",
       .outcome = {.code = 160, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = kArchive}},
      {.stage = "separation", .target = CallOn("close", "work/TEMPINST.ZEV"), .fault = "error=EINTR",
       .outcome = {.code = 0, .reached = Reached::kDone, .stays = FullInstallation()}},
      {.stage = "index check", .target = CallNamed("openat", kTempArchive, "O_RDWR|O_NONBLOCK"),
       .fault = "error=EACCES",
       .outcome = {.code = 5, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = kArchive}},
  });
}

// The prompt: a destination that cannot be made brings it back; Esc erases.
TEST_F(FaultsTest, FailingCallsAtThePromptAskAgainOrStopWhileErasing) {
  // A destination that cannot be made is no run-time error: the prompt returns, and Esc then
  // erases the copy, so only work/ stays. When the erasing itself fails, the installer stops with
  // 5 in the main sequence and the copy remains.
  ExpectInjectedFaults({
      {.stage = "destination", .target = CallNamed("mkdirat", "TARGET"), .fault = "error=ENOSPC",
       .script = Script::kPromptAgainThenEsc,
       .outcome = {.code = 0, .reached = Reached::kPrompt, .stays = "work/"}},
      {.stage = "abandon", .target = CallNamed("unlinkat", kTempArchive), .fault = "error=EACCES",
       .script = Script::kEscAtPrompt,
       .outcome = {.code = 5, .module = kMainSequence, .reached = Reached::kPrompt,
                   .stays = kArchive}},
  });
}

// The unpacking: set-up, the entries' files, the end.
TEST_F(FaultsTest, FailingCallsOfTheUnpackingStopWithTheirCodeAndLeaveWhatWasWritten) {
  // The second read of TEMPINST.ZEV is DATA.BIN's first block and the third its second, so failing
  // them leaves 0 and 4096 bytes. The third close is the one at the end of the unpacking, after
  // those of the copy and the index check. In the last three cases the finished display already
  // shows, hence kDone with an error, and all files are in place but the archive is not erased.
  ExpectInjectedFaults({
      {.stage = "unpacking set-up", .target = CallNamed("openat", kTempArchive, "O_RDWR|O_NONBLOCK", 2),
       .fault = "error=EACCES",
       .outcome = {.code = 5, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget}},
      {.stage = "unpacking set-up", .target = CallOn("fchdir", "TARGET"), .fault = "error=EACCES",
       .outcome = {.code = 5, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget}},
      {.stage = "unpacking", .target = CallNamed("openat", "README.TXT", "O_RDWR|O_CREAT"),
       .fault = "error=ENOENT",
       .outcome = {.code = 3, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget}},
      {.stage = "unpacking", .target = CallNamed("openat", "README.TXT", "O_RDWR|O_CREAT"),
       .fault = "error=EDQUOT",
       .outcome = {.code = 101, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget}},
      {.stage = "unpacking", .target = CallOn("write", "TARGET/README.TXT"), .fault = "error=ENOSPC",
       .outcome = {.code = 101, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget + " TARGET/README.TXT:0"}},
      {.stage = "unpacking", .target = CallOn("write", "TARGET/DATA.BIN", 2), .fault = "error=EDQUOT",
       .outcome = {.code = 101, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget +
                            " TARGET/README.TXT TARGET/DATA.BIN:4096"}},
      {.stage = "unpacking", .target = CallOn("write", "TARGET/DATA.BIN", 3), .fault = "error=EIO",
       .outcome = {.code = 160, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget +
                            " TARGET/README.TXT TARGET/DATA.BIN:8192"}},
      {.stage = "unpacking", .target = CallOn("write", "TARGET/DATA.BIN"), .fault = "error=EROFS",
       .outcome = {.code = 150, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget +
                            " TARGET/README.TXT TARGET/DATA.BIN:0"}},
      {.stage = "unpacking", .target = CallOn("write", "TARGET/DATA.BIN", 2), .fault = "error=EINTR",
       .outcome = {.code = 0, .reached = Reached::kDone, .stays = FullInstallation()}},
      {.stage = "unpacking", .target = CallOn("read", "work/TEMPINST.ZEV", 3), .fault = "error=EIO",
       .outcome = {.code = 161, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget +
                            " TARGET/README.TXT TARGET/DATA.BIN:4096"}},
      {.stage = "unpacking", .target = CallOn("read", "work/TEMPINST.ZEV", 2), .fault = "retval=0",
       .outcome = {.code = 100, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget +
                            " TARGET/README.TXT TARGET/DATA.BIN:0"}},
      {.stage = "unpacking", .target = CallOn("read", "work/TEMPINST.ZEV", 2), .fault = "error=EINTR",
       .outcome = {.code = 0, .reached = Reached::kDone, .stays = FullInstallation()}},
      {.stage = "unpacking", .target = CallOn("close", "TARGET/DATA.BIN"), .fault = "error=EIO",
       .outcome = {.code = 160, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget +
                            " TARGET/README.TXT TARGET/DATA.BIN"}},
      {.stage = "directory creation", .target = CallNamed("mkdirat", "DOCS"), .fault = "error=ENOSPC",
       .outcome = {.code = 101, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = UpToDocs()}},
      {.stage = "directory creation", .target = CallNamed("mkdirat", "DOCS"), .fault = "error=EROFS",
       .outcome = {.code = 150, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = UpToDocs()}},
      {.stage = "directory creation", .target = CallNamed("mkdirat", "DOCS"), .fault = "error=EACCES",
       .outcome = {.code = 5, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = UpToDocs()}},
      {.stage = "directory entry", .target = CallOn("fchdir", "TARGET/DOCS"), .fault = "error=EACCES",
       .outcome = {.code = 5, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = UpToDocs() + " TARGET/DOCS/"}},
      {.stage = "directory entry", .target = CallOn("write", "TARGET/DOCS/A.TXT"),
       .fault = "error=ENOSPC",
       .outcome = {.code = 101, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = UpToDocs() + " TARGET/DOCS/ TARGET/DOCS/A.TXT:0"}},
      {.stage = "unpacking end", .target = CallOn("close", "work/TEMPINST.ZEV", 3),
       .fault = "error=EIO",
       .outcome = {.code = 160, .module = kUnpacking, .reached = Reached::kDone,
                   .stays = Everything()}},
      {.stage = "unpacking end", .target = CallOn("fchdir", "work"), .fault = "error=EACCES",
       .outcome = {.code = 5, .module = kUnpacking, .reached = Reached::kDone,
                   .stays = Everything()}},
      {.stage = "unpacking end", .target = CallNamed("unlinkat", kTempArchive), .fault = "error=EACCES",
       .outcome = {.code = 5, .module = kUnpacking, .reached = Reached::kDone,
                   .stays = Everything()}},
  });
}

// The word-stream conversion of SETUP._ into SETUP.C.
TEST_F(FaultsTest, FailingCallsOfTheWordStreamConversionStopWithTheirCode) {
  // The order under test: open SETUP._, create TEMPUNP.TMP, copy, close, rename to SETUP.C, erase
  // SETUP._. Until the rename succeeds both working files stay and there is no SETUP.C; when only
  // the erasing fails, SETUP.C is there with SETUP._ beside it. SETUP.C's 3000 bytes are written
  // as 2048 and 952, so a failing second write leaves 2048.
  ExpectInjectedFaults({
      {.stage = "conversion", .target = CallNamed("openat", "SETUP._", "O_RDWR|O_NONBLOCK"),
       .fault = "error=EACCES",
       .outcome = {.code = 5, .module = kWordStream, .reached = Reached::kReleaseInfo,
                   .stays = UpToInfo() + " TARGET/SETUP._"}},
      {.stage = "conversion", .target = CallNamed("openat", "TEMPUNP.TMP", "O_RDWR|O_CREAT"),
       .fault = "error=EDQUOT",
       .outcome = {.code = 101, .module = kWordStream, .reached = Reached::kReleaseInfo,
                   .stays = UpToInfo() + " TARGET/SETUP._"}},
      {.stage = "conversion", .target = CallOn("write", "TARGET/TEMPUNP.TMP"), .fault = "error=ENOSPC",
       .outcome = {.code = 101, .module = kWordStream, .reached = Reached::kReleaseInfo,
                   .stays = UpToInfo() + " TARGET/SETUP._ TARGET/TEMPUNP.TMP:0"}},
      {.stage = "conversion", .target = CallOn("write", "TARGET/TEMPUNP.TMP", 2), .fault = "error=EIO",
       .outcome = {.code = 160, .module = kWordStream, .reached = Reached::kReleaseInfo,
                   .stays = UpToInfo() + " TARGET/SETUP._ TARGET/TEMPUNP.TMP:2048"}},
      {.stage = "conversion", .target = CallOn("read", "TARGET/SETUP._"), .fault = "error=EIO",
       .outcome = {.code = 161, .module = kWordStream, .reached = Reached::kReleaseInfo,
                   .stays = UpToInfo() + " TARGET/SETUP._ TARGET/TEMPUNP.TMP:0"}},
      {.stage = "conversion", .target = CallOn("close", "TARGET/TEMPUNP.TMP"), .fault = "error=EIO",
       .outcome = {.code = 160, .module = kWordStream, .reached = Reached::kReleaseInfo,
                   .stays = UpToInfo() + " TARGET/SETUP._ TARGET/TEMPUNP.TMP"}},
      {.stage = "conversion", .target = CallNamed("renameat2", "TEMPUNP.TMP"), .fault = "error=EXDEV",
       .outcome = {.code = 5, .module = kWordStream, .reached = Reached::kReleaseInfo,
                   .stays = UpToInfo() + " TARGET/SETUP._ TARGET/TEMPUNP.TMP"}},
      {.stage = "conversion", .target = CallNamed("renameat2", "TEMPUNP.TMP"), .fault = "error=EROFS",
       .outcome = {.code = 150, .module = kWordStream, .reached = Reached::kReleaseInfo,
                   .stays = UpToInfo() + " TARGET/SETUP._ TARGET/TEMPUNP.TMP"}},
      {.stage = "conversion", .target = CallNamed("unlinkat", "SETUP._"), .fault = "error=EACCES",
       .outcome = {.code = 5, .module = kWordStream, .reached = Reached::kReleaseInfo,
                   .stays = UpToDocs() + " TARGET/SETUP._"}},
  });
}

// A link at the name goes, its target stays untouched, whatever fails.
TEST_F(FaultsTest, ALinkAtTheNameGoesAndItsTargetStaysWhateverFails) {
  // The link is removed before the new file is created. If the removal fails, the link stays as it
  // was; if the creation fails after it, nothing is left at the name. That the file behind the
  // link keeps its content is checked at the end by ExpectOutsideUnchanged.
  ExpectInjectedFaults({
      {.stage = "separation", .target = CallNamed("unlinkat", kTempArchive), .fault = "error=EACCES",
       .outcome = {.code = 5, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV@"},
       .prepare = LinkOutside("work/TEMPINST.ZEV", "TEMPINST.ZEV")},
      {.stage = "separation", .target = CallNamed("openat", kTempArchive, "O_RDWR|O_CREAT"),
       .fault = "error=EDQUOT",
       .outcome = {.code = 101, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/"},
       .prepare = LinkOutside("work/TEMPINST.ZEV", "TEMPINST.ZEV")},
      {.stage = "unpacking", .target = CallNamed("unlinkat", "README.TXT"), .fault = "error=EACCES",
       .outcome = {.code = 5, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget + " TARGET/README.TXT@"},
       .prepare = LinkOutside("TARGET/README.TXT", "README.TXT")},
      {.stage = "unpacking", .target = CallNamed("openat", "README.TXT", "O_RDWR|O_CREAT"),
       .fault = "error=EDQUOT",
       .outcome = {.code = 101, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget},
       .prepare = LinkOutside("TARGET/README.TXT", "README.TXT")},
  });
}

// The information program that cannot be started is not reported.
TEST_F(FaultsTest, AnInformationProgramThatCannotStartIsNotReported) {
  // Fails first the creation of the process and then, inside the new process, the execve. The
  // second call is not the installer's own, so its count is given with when instead of being taken
  // from the log. Both runs end with 0 and with the archive erased; only the program's mark is
  // missing.
  ExpectInjectedFaults({
      {.stage = "information program", .target = CallTarget{.syscall = faults::kSpawnCall},
       .fault = "error=EAGAIN",
       .outcome = {.code = 0, .reached = Reached::kDone,
                   .stays = "work/" + std::string(kTarget) + kFilesBeforeWordStream +
                            kWordStreamDone + kDocs}},
      {.stage = "information program", .target = CallOn("execve", "TARGET/ZEV-INFO.EXE"),
       .fault = "error=ENOEXEC",
       .outcome = {.code = 0, .reached = Reached::kDone,
                   .stays = "work/" + std::string(kTarget) + kFilesBeforeWordStream +
                            kWordStreamDone + kDocs},
       .when = 1},
  });
}

// ---------------------------------------------------------------- a full disk

TEST_F(FaultsTest, ResourceLimitsStopTheSeparation) {
  struct Case {
    const char* what;
    // The shell replaces itself by exec, so the exit status and the terminal are the installer's
    // own. Limits and an ignored signal pass through exec.
    const char* command;  // that runs the installer ("$0")
    int code;
    const char* module;
    const char* stays;
  };
  // A limit of 4096 bytes ends with the second block, so the third write fails at once. At 5000
  // the third write is cut to 904 bytes, the installer tries the rest and only then gets the
  // error; those 904 bytes stay in the file.
  const Case cases[] = {
      // SIGXFSZ ignored, as the caller may leave it: the write past the limit fails
      // with EFBIG.
      {.what = "a file-size limit at a block's end",
       .command = "trap '' XFSZ; exec prlimit --fsize=4096 \"$0\"", .code = 101,
       .module = kSeparation, .stays = "work/ work/TEMPINST.ZEV:4096"},
      {.what = "a file-size limit within a block",
       .command = "trap '' XFSZ; exec prlimit --fsize=5000 \"$0\"", .code = 101,
       .module = kSeparation, .stays = "work/ work/TEMPINST.ZEV:5000"},
      // Nor does the signal's default end the installer with the terminal still raw.
      {.what = "a file-size limit, SIGXFSZ at its default",
       .command = "exec prlimit --fsize=4096 \"$0\"", .code = 101, .module = kSeparation,
       .stays = "work/ work/TEMPINST.ZEV:4096"},
      // The standard streams and the terminal take all four: the data block's
      // header, read first, finds no descriptor.
      {.what = "no descriptor beyond the terminal's", .command = "exec prlimit --nofile=4 \"$0\"",
       .code = 4, .module = kMainSequence, .stays = "work/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The reference leads into the array, so the difference of addresses is the index of the case
    // and gives each its own directory.
    fs::path dir = NewCase(std::to_string(&c - cases));
    Journey journey =
        faults::Drive(Options(dir, {"/bin/sh", "-c", c.command, installerPath_}),
                      Script::kInstall, kTypedDestination);
    ExpectEnd(journey, {.code = c.code, .module = c.module, .reached = Reached::kNothing},
              Script::kInstall);
    ExpectStays(dir, c.stays);
    ExpectInfoProgram(dir, false);
  }
  ExpectOutsideUnchanged();
}

TEST_F(FaultsTest, FullOrReadOnlyFileSystemStopsAndKeepsWhatFitted) {
  CommandResult probe;
  fs::path probeDir = NewCase("probe");
  // Tries the same kind of mount first. Where the user or the system does not allow it, the test
  // is skipped, as each case would otherwise fail for a reason that lies outside the installer.
  ASSERT_TRUE(RunCommand({{"unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                           "mount -t tmpfs -o size=8k zevfaults \"$0\"", probeDir / "work"},
                          "", std::nullopt, false, ""},
                         &probe));
  if (!probe.status.exited || probe.status.code != 0)
    GTEST_SKIP() << "no mount namespace with a small tmpfs here: " << probe.Describe();
  fs::remove_all(probeDir);

  // An installer of one entry larger than any block the installer moves at once.
  const std::string big = Pattern(300000, 11);
  WriteFile(root_ / "harness" / "BIG.BIN", big);
  Installer large;
  ASSERT_TRUE(BuildInstaller(root_ / "harness" / "large.exe", {root_ / "harness" / "BIG.BIN"},
                             &large, {"--compress", "none"}));
  // The fixture's contents_ describe the other package, whose TEMPINST.ZEV has the same name but
  // other bytes. This map takes their place for the large installer.
  const std::map<std::string, std::string> largeContents = {
      {kTempArchive, ReadFile(large.path).substr(static_cast<size_t>(large.stubImageSize))},
      {"BIG.BIN", big}};

  struct Case {
    const char* what;
    // Decides where the small file system is mounted, and with it which step runs out of room: the
    // copy of the archive or the unpacking.
    bool currentDirectory;  // on the small file system, else the destination
    const char* mountOptions;
    bool large;                // the large installer, else the fixture's
    Outcome outcome;           // stays: the case directory outside the small file system
    // Only required to be shorter than the original and a true start of it. How much fits exactly
    // is left to the file system.
    const char* filled;        // what the small file system holds, the last file cut short
    const char* whole;         // files there that are whole
  };
  // With pages of 4 KiB, 8 KiB are two pages: README.TXT takes one and DATA.BIN gets the other, so
  // it is cut. With three inodes the root directory uses one and two files the others, so
  // ZEV-INFO.EXE cannot be created although there is space. Both count as a full disk, 101,
  // whereas a read-only file system gives 150.
  const Case cases[] = {
      {.what = "the current directory on 8 KiB", .currentDirectory = true,
       .mountOptions = "size=8k", .large = false,
       .outcome = {.code = 101, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ TARGET/"},
       .filled = "TEMPINST.ZEV", .whole = ""},
      {.what = "the destination on 8 KiB", .currentDirectory = false, .mountOptions = "size=8k",
       .large = false,
       .outcome = {.code = 101, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = kArchive + std::string(kTarget)},
       .filled = "DATA.BIN", .whole = "README.TXT"},
      {.what = "the destination with room for two files", .currentDirectory = false,
       .mountOptions = "size=1m,nr_inodes=3", .large = false,
       .outcome = {.code = 101, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = kArchive + std::string(kTarget)},
       .filled = "", .whole = "README.TXT DATA.BIN"},
      {.what = "the current directory on a read-only file system", .currentDirectory = true,
       .mountOptions = "ro,size=1m", .large = false,
       .outcome = {.code = 150, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ TARGET/"},
       .filled = "", .whole = ""},
      {.what = "the destination on a read-only file system", .currentDirectory = false,
       .mountOptions = "ro,size=1m", .large = false,
       .outcome = {.code = 150, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = kArchive + std::string(kTarget)},
       .filled = "", .whole = ""},
      {.what = "the current directory on 128 KiB, a large archive", .currentDirectory = true,
       .mountOptions = "size=128k", .large = true,
       .outcome = {.code = 101, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ TARGET/"},
       .filled = "TEMPINST.ZEV", .whole = ""},
      {.what = "the destination on 128 KiB, a large entry", .currentDirectory = false,
       .mountOptions = "size=128k", .large = true,
       .outcome = {.code = 101, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = kArchive + std::string(kTarget)},
       .filled = "BIG.BIN", .whole = ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = NewCase(std::to_string(&c - cases));
    // Made in every case, as a mount needs an existing directory. That is why TARGET/ is expected
    // even where the installer stops before the prompt.
    fs::create_directory(dir / "TARGET");
    fs::path small = c.currentDirectory ? dir / "work" : dir / "TARGET";
    // Inside harness, since the test looks at it from outside the mount namespace and the snapshot
    // must not count it.
    fs::path copy = root_ / "harness" / ("small-" + std::to_string(&c - cases));
    fs::create_directories(copy);
    // The installer runs in a mount namespace of its own; what it left on the small
    // file system is copied out before that goes.
    const std::string script = std::string("mount -t tmpfs -o ") + c.mountOptions +
                               " zevfaults \"$1\" || exit 125\n"
                               "cd \"$PWD\" || exit 125\n"
                               "\"$0\"; code=$?\n"
                               "cp -a \"$1/.\" \"$2/\"\n"
                               "exit $code\n";
    // In the script $0 is the installer, $1 the mount point and $2 the copy. The cd enters the new
    // mount, as the shell would otherwise remain in the directory beneath it. Code 125 marks a
    // failed preparation and matches no expected outcome. The installer's code is saved before cp,
    // whose own status must not replace it.
    Journey journey = faults::Drive(
        Options(dir, {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c",
                      script, c.large ? fs::canonical(large.path) : installerPath_, small,
                      copy}),
        Script::kInstall, kTypedDestination);
    // Uses at, so a name that neither map knows throws instead of comparing with an empty string.
    auto wholeOf = [&](const std::string& name) {
      return c.large ? largeContents.at(name) : contents_.at(name);
    };
    ExpectEnd(journey, c.outcome, Script::kInstall);
    std::map<std::string, std::string> kept;
    // Outside the small file system the large installer's copy is complete, and its size must be
    // compared with the large archive and not with the fixture's.
    if (c.large) kept["work/TEMPINST.ZEV"] = wholeOf(kTempArchive);
    ExpectStays(dir, c.outcome.stays, kept);
    // Each file that was checked is removed from this listing, so whatever is left at the end was
    // not expected there.
    auto listing = faults::Listing(copy);
    // Splits the names at the spaces; an empty list gives no rounds.
    std::istringstream wholeNames(c.whole);
    for (std::string name; wholeNames >> name;) {
      SCOPED_TRACE(name);
      ASSERT_TRUE(listing.contains(name)) << faults::DescribeListing(listing);
      EXPECT_TRUE(ReadFile(copy / name) == wholeOf(name)) << "not whole";
      listing.erase(name);
    }
    if (*c.filled != '\0') {
      SCOPED_TRACE(c.filled);
      ASSERT_TRUE(listing.contains(c.filled)) << faults::DescribeListing(listing);
      std::string content = ReadFile(copy / c.filled);
      const std::string whole = wholeOf(c.filled);
      // A file at its full size would mean that the file system was not full, and the case would
      // prove nothing.
      EXPECT_LT(content.size(), whole.size());
      EXPECT_TRUE(whole.compare(0, content.size(), content) == 0)
          << "not the start of " << c.filled;
      listing.erase(c.filled);
    }
    EXPECT_TRUE(listing.empty()) << "more on the small file system:\n"
                                 << faults::DescribeListing(listing);
    // Holds for all cases here, since each of them stops before the unpacking is finished.
    ExpectInfoProgram(dir, false);
  }
  ExpectOutsideUnchanged();
}

// ---------------------------------------------------------------- read-only places

TEST_F(FaultsTest, PlacesThatCannotBeWrittenOrEnteredStopWith5) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& dir)> prepare;
    // Their old content is expected afterwards, compared by size and byte for byte.
    std::map<std::string, std::string> kept = {};  // files put there beforehand
    Outcome outcome;
  };
  // Makes the preparation for one file. The pointers are copied into the inner function, which
  // works because the callers pass string literals.
  auto readOnlyFile = [](const char* path, const char* content) {
    return [=](const fs::path& dir) {
      fs::create_directories((dir / path).parent_path());
      // The directory belongs to the user who runs the installer, so only the file's own mode
      // stands in the way. The user could still erase the file and make a new one; the expected
      // listings require the old content to stay.
      GiveToUnprivilegedUser((dir / path).parent_path());
      WriteFile(dir / path, content);
      // Only after writing, as a test not run by root could not write the file once it is
      // read-only.
      chmod((dir / path).c_str(), 0444);
    };
  };
  const std::string upToInfo = std::string(kArchive) + kTarget + kFilesBeforeWordStream;
  const fs::path outside = root_ / "sentinel";
  // The destination is accepted at the prompt even if it cannot be written to, so the stop comes
  // with the first file, after the prompt. Where SETUP.C already exists, the conversion runs to
  // its end but the rename does not replace the old file: SETUP.C keeps its content, and SETUP._
  // and TEMPUNP.TMP stay beside it.
  const Case cases[] = {
      {.what = "a read-only current directory",
       .prepare = [](const fs::path& dir) {
         // Mode 0555 still lets the installer enter and list the directory, but not create
         // TEMPINST.ZEV in it.
         chmod((dir / "work").c_str(), 0555);
       },
       .outcome = {.code = 5, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/"}},
      {.what = "a read-only TEMPINST.ZEV",
       .prepare = readOnlyFile("work/TEMPINST.ZEV", "from before"),
       .kept = {{"work/TEMPINST.ZEV", "from before"}},
       .outcome = {.code = 5, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV"}},
      {.what = "a read-only destination",
       .prepare = [](const fs::path& dir) {
         fs::create_directory(dir / "TARGET");
         GiveToUnprivilegedUser(dir / "TARGET");
         // After the change of owner, because the owner's own bits are what must forbid the
         // writing.
         chmod((dir / "TARGET").c_str(), 0555);
       },
       .outcome = {.code = 5, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget}},
      {.what = "a read-only first entry", .prepare = readOnlyFile("TARGET/README.TXT", "old"),
       .kept = {{"TARGET/README.TXT", "old"}},
       .outcome = {.code = 5, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget + " TARGET/README.TXT"}},
      {.what = "a read-only later entry", .prepare = readOnlyFile("TARGET/DATA.BIN", "old"),
       .kept = {{"TARGET/DATA.BIN", "old"}},
       .outcome = {.code = 5, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + kTarget +
                            " TARGET/README.TXT TARGET/DATA.BIN"}},
      {.what = "a read-only TEMPUNP.TMP", .prepare = readOnlyFile("TARGET/TEMPUNP.TMP", "old"),
       .kept = {{"TARGET/TEMPUNP.TMP", "old"}},
       .outcome = {.code = 5, .module = kWordStream, .reached = Reached::kReleaseInfo,
                   .stays = upToInfo + " TARGET/SETUP._ TARGET/TEMPUNP.TMP"}},
      {.what = "the word stream's target already there",
       .prepare = readOnlyFile("TARGET/SETUP.C", "old"), .kept = {{"TARGET/SETUP.C", "old"}},
       .outcome = {.code = 5, .module = kWordStream, .reached = Reached::kReleaseInfo,
                   .stays = upToInfo + " TARGET/SETUP.C TARGET/SETUP._ TARGET/TEMPUNP.TMP"}},
      {.what = "a read-only directory entry",
       .prepare = [](const fs::path& dir) {
         fs::create_directories(dir / "TARGET" / "DOCS");
         GiveToUnprivilegedUser(dir / "TARGET");
         GiveToUnprivilegedUser(dir / "TARGET" / "DOCS");
         // DOCS can be entered but A.TXT cannot be made in it, so the directory stays empty.
         chmod((dir / "TARGET" / "DOCS").c_str(), 0555);
       },
       .outcome = {.code = 5, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = upToInfo + kWordStreamDone + " TARGET/DOCS/"}},
      // A directory entry's directory is never entered through a link.
      {.what = "a link at the directory entry's name",
       .prepare = [outside](const fs::path& dir) {
         fs::create_directories(dir / "TARGET");
         GiveToUnprivilegedUser(dir / "TARGET");
         // The directory behind the link has an A.TXT of its own, which would be overwritten if
         // the installer went through the link.
         fs::create_directory_symlink(outside / "DOCS", dir / "TARGET" / "DOCS");
       },
       .outcome = {.code = 5, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = upToInfo + kWordStreamDone + " TARGET/DOCS@"}},
  };
  std::vector<fs::path> dirs;
  // Sized beforehand, so each task can write to its own element without a lock and without the
  // vector moving.
  std::vector<Journey> journeys(std::size(cases));
  std::vector<std::function<void()>> runs;
  for (const Case& c : cases) {
    const size_t i = &c - cases;
    dirs.push_back(NewCase(std::to_string(i)));
    GiveToUnprivilegedUser(dirs[i]);
    GiveToUnprivilegedUser(dirs[i] / "work");
    // Runs after the directories have been handed over, so a case can take permissions away again.
    c.prepare(dirs[i]);
    SessionOptions options = Options(dirs[i], {installerPath_});
    // Root may write anywhere: the installer runs as a user who may not.
    options.runAs = UnprivilegedUser();
    // The options are local to the loop and are copied; the journeys are shared by reference.
    runs.push_back([&journeys, i, options] {
      journeys[i] = faults::Drive(options, Script::kInstall, kTypedDestination);
    });
  }
  faults::RunInParallel(std::move(runs), 8);
  for (const Case& c : cases) {
    const size_t i = &c - cases;
    SCOPED_TRACE(c.what);
    ExpectEnd(journeys[i], c.outcome, Script::kInstall);
    // The kept files are passed on, so README.TXT with the 3 bytes of "old" counts as whole in the
    // case that put it there.
    ExpectStays(dirs[i], c.outcome.stays, c.kept);
    ExpectInfoProgram(dirs[i], false);
  }
  ExpectOutsideUnchanged();
}

// ---------------------------------------------------------------- streams and terminal

// Descriptor 4: a pipe whose reading end is already gone.
constexpr char kNoReader[] = "exec 4> >(:); wait $!; ";

TEST_F(FaultsTest, WithoutAControllingTerminalEndsAtOnceHavingWrittenNothing) {
  struct Case {
    const char* what;
    // In bash's words because the pipe without a reader needs process substitution, which plain sh
    // need not have.
    std::string command;  // that runs the installer ("$0"), in bash's words
    bool saysWhy;         // its one line reaches standard error
  };
  const Case cases[] = {
      {.what = "pipes for its standard streams", .command = "exec \"$0\"", .saysWhy = true},
      {.what = "standard output on /dev/full", .command = "exec \"$0\" >/dev/full",
       .saysWhy = true},
      {.what = "standard input and output closed", .command = "exec \"$0\" <&- >&-",
       .saysWhy = true},
      {.what = "all three standard streams closed", .command = "exec \"$0\" <&- >&- 2>&-",
       .saysWhy = false},
      // The line is lost, the exit code is not.
      {.what = "standard error a pipe that nobody reads",
       .command = kNoReader + std::string("exec \"$0\" 2>&4 4>&-"), .saysWhy = false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = NewCase(std::to_string(&c - cases));
    CommandResult result;
    // The new session takes away the controlling terminal in every case; only the standard streams
    // differ. The time limit turns an installer that waits for input into a failure instead of a
    // test that hangs.
    ASSERT_TRUE(RunCommand({{"/bin/bash", "-c", c.command, installerPath_},
                            dir / "work", std::nullopt, /*newSession=*/true, ""},
                           &result, faults::kEndLimit));
    EXPECT_TRUE(result.status.exited && result.status.code == 1) << result.Describe();
    if (c.saysWhy) {
      EXPECT_TRUE(IsOneLine(result.err)) << "standard error: [" << result.err << "]";
    } else {
      // With standard error closed or without a reader nothing can arrive, so the exit code 1 is
      // the only sign left.
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(result.out, "");
    // Neither the archive nor a destination: the terminal is looked for before anything is
    // written.
    ExpectStays(dir, "work/");
  }
  ExpectOutsideUnchanged();
}

TEST_F(FaultsTest, OddStandardStreamsChangeNothingOnTheTerminal) {
  struct Case {
    const char* what;
    std::string command;  // that runs the installer ("$0") in bash's words; $1 names a
                          // file outside the case directory
    std::function<void(const fs::path& dir)> prepare;
    std::string typed;
    // False tells ExpectEnd that the terminal must show no message, although the outcome names a
    // module.
    bool messageOnTerminal;
    Outcome outcome;
    // An empty pattern demands a file that exists and is empty: the drawing must go to the
    // terminal and not to standard output.
    const char* standardOutput = nullptr;  // a pattern of what the file $1 holds; nullptr: no file
  };
  auto nothing = [](const fs::path&) {};
  // Neither file nor link: TEMPINST.ZEV cannot be made (5), whoever runs it.
  auto directoryInTheWay = [](const fs::path& dir) {
    fs::create_directory(dir / "work" / kTempArchive);
  };
  // A plain file where the destination should be. It passes the prompt and stops the unpacking
  // with 3, which gives an error at a moment when TEMPINST.ZEV has already been written.
  auto plainDestination = [](const fs::path& dir) { WriteFile(dir / "PLAIN", "plain\n"); };
  const std::string installed = FullInstallation();
  // All cases have a controlling terminal, so the installer can draw and read keys there whatever
  // the standard streams are. A closed stream must not disturb the installation, and a message
  // that cannot be delivered must change neither the exit code nor a file.
  const Case cases[] = {
      {.what = "standard output to a file", .command = "exec \"$0\" >\"$1\"", .prepare = nothing,
       .typed = kTypedDestination, .messageOnTerminal = true,
       .outcome = {.code = 0, .reached = Reached::kDone, .stays = installed},
       .standardOutput = ""},
      // The message goes to standard output, wherever that is, and only there.
      {.what = "standard output to a file, a run-time error", .command = "exec \"$0\" >\"$1\"",
       .prepare = directoryInTheWay, .typed = kTypedDestination, .messageOnTerminal = false,
       .outcome = {.code = 5, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV/"},
       .standardOutput = "Runtime error 005 at 0002:[0-9A-F]{4}\\.\n"},
      {.what = "standard output on /dev/full", .command = "exec \"$0\" >/dev/full",
       .prepare = nothing, .typed = kTypedDestination, .messageOnTerminal = true,
       .outcome = {.code = 0, .reached = Reached::kDone, .stays = installed}},
      {.what = "standard output on /dev/full, a run-time error",
       .command = "exec \"$0\" >/dev/full", .prepare = directoryInTheWay,
       .typed = kTypedDestination, .messageOnTerminal = false,
       .outcome = {.code = 5, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV/"}},
      {.what = "standard input closed", .command = "exec \"$0\" <&-", .prepare = nothing,
       .typed = kTypedDestination, .messageOnTerminal = true,
       .outcome = {.code = 0, .reached = Reached::kDone, .stays = installed}},
      {.what = "standard input from /dev/null", .command = "exec \"$0\" </dev/null",
       .prepare = nothing, .typed = kTypedDestination, .messageOnTerminal = true,
       .outcome = {.code = 0, .reached = Reached::kDone, .stays = installed}},
      {.what = "standard input and output closed", .command = "exec \"$0\" <&- >&-",
       .prepare = nothing, .typed = kTypedDestination, .messageOnTerminal = true,
       .outcome = {.code = 0, .reached = Reached::kDone, .stays = installed}},
      {.what = "all three closed", .command = "exec \"$0\" <&- >&- 2>&-", .prepare = nothing,
       .typed = kTypedDestination, .messageOnTerminal = true,
       .outcome = {.code = 0, .reached = Reached::kDone, .stays = installed}},
      // The lowest free descriptor goes to the next file opened: the message for
      // standard output must not land in one.
      {.what = "standard input and output closed, a run-time error while unpacking",
       .command = "exec \"$0\" <&- >&-", .prepare = plainDestination, .typed = "..\\PLAIN",
       .messageOnTerminal = false,
       .outcome = {.code = 3, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + " PLAIN"}},
      {.what = "all three closed, a run-time error while unpacking",
       .command = "exec \"$0\" <&- >&- 2>&-", .prepare = plainDestination, .typed = "..\\PLAIN",
       .messageOnTerminal = false,
       .outcome = {.code = 3, .module = kUnpacking, .reached = Reached::kReleaseInfo,
                   .stays = std::string(kArchive) + " PLAIN"}},
      // The message is lost, the exit code is not.
      {.what = "standard output a pipe that nobody reads, a run-time error",
       .command = kNoReader + std::string("exec \"$0\" >&4 4>&-"), .prepare = directoryInTheWay,
       .typed = kTypedDestination, .messageOnTerminal = false,
       .outcome = {.code = 5, .module = kSeparation, .reached = Reached::kNothing,
                   .stays = "work/ work/TEMPINST.ZEV/"}},
  };
  std::vector<fs::path> dirs;
  std::vector<fs::path> outFiles;
  std::vector<Journey> journeys(std::size(cases));
  std::vector<std::function<void()>> runs;
  for (const Case& c : cases) {
    const size_t i = &c - cases;
    dirs.push_back(NewCase(std::to_string(i)));
    // In harness, so the file that the shell creates does not appear among what the installer
    // left.
    outFiles.push_back(root_ / "harness" / ("stdout-" + std::to_string(i)));
    c.prepare(dirs[i]);
    // bash takes the installer as $0 and the output file as $1. Commands that do not redirect to
    // $1 leave no such file, and for those standardOutput is null.
    SessionOptions options =
        Options(dirs[i], {"/bin/bash", "-c", c.command, installerPath_, outFiles[i]});
    runs.push_back([&journeys, &c, i, options] {
      journeys[i] = faults::Drive(options, Script::kInstall, c.typed);
    });
  }
  faults::RunInParallel(std::move(runs), 8);
  for (const Case& c : cases) {
    const size_t i = &c - cases;
    SCOPED_TRACE(c.what);
    ExpectEnd(journeys[i], c.outcome, Script::kInstall, c.messageOnTerminal);
    ExpectStays(dirs[i], c.outcome.stays);
    // In this test each run that ends with 0 is a whole installation, so the exit code alone tells
    // whether the program must have run.
    ExpectInfoProgram(dirs[i], c.outcome.code == 0);
    if (c.standardOutput != nullptr) {
      std::string written = ReadFile(outFiles[i]);
      // The whole content must match, so the error message has to be the only thing written and
      // must end with its line end.
      EXPECT_TRUE(std::regex_match(written, std::regex(c.standardOutput)))
          << "standard output: [" << written << "]";
    }
  }
  ExpectOutsideUnchanged();
}

TEST_F(FaultsTest, ClosedStandardStreamsAndAFailingWriteLeaveTheCopyUntouched) {
  if (auto works = faults::StraceWorks(); !works)
    GTEST_SKIP() << "strace cannot trace here: " << works.message();
  // The copy's descriptor is the lowest free one; the message must not go there.
  fs::path dir = NewCase("0");
  // The second write to the copy fails after 2048 bytes. The place is given directly, without a
  // logged run.
  CallTarget target{.syscall = "write",
                    .file = fs::weakly_canonical(dir / "work" / kTempArchive),
                    .occurrence = 2};
  // With standard input and output closed, files opened later can get descriptors 0 and 1. If the
  // error message were written to descriptor 1 regardless, it could end up in TEMPINST.ZEV.
  Journey journey = faults::Drive(
      Options(dir, faults::InjectedArgv(target, 2, "error=EIO",
                                        {"/bin/sh", "-c", "exec \"$0\" <&- >&-", installerPath_})),
      Script::kInstall, kTypedDestination);
  ExpectEnd(journey, {.code = 160, .module = kSeparation, .reached = Reached::kNothing},
            Script::kInstall, /*messageOnTerminal=*/false);
  // Exactly the first block, compared byte for byte: a message added to the copy would change its
  // size, and one written over it its content.
  ExpectStays(dir, "work/ work/TEMPINST.ZEV:2048");
  ExpectOutsideUnchanged();
}

TEST_F(FaultsTest, TerminalThatNeverAnswersTheCursorQuery) {
  {
    SCOPED_TRACE("a whole installation");
    fs::path dir = NewCase("install");
    SessionOptions options = Options(dir, {installerPath_});
    // The terminal stays silent when asked for the cursor's position. The installer must go on by
    // itself, and the installation must come out as with an answer.
    options.answerQueries = false;
    Journey journey = faults::Drive(options, Script::kInstall, kTypedDestination);
    ExpectEnd(journey, {.code = 0, .reached = Reached::kDone}, Script::kInstall);
    ExpectStays(dir, FullInstallation());
  }
  {
    SCOPED_TRACE("the cursor taken to stand at the start of the bottom row");
    fs::path dir = NewCase("esc");
    SessionOptions options = Options(dir, {installerPath_});
    options.answerQueries = false;
    // Four lines, so the cursor really stands on row 4. Messages placed by the true position would
    // appear near the top and not on the last two rows.
    options.shownBefore = "zq-1\r\nzq-2\r\nzq-3\r\n$ ./install.exe";
    TerminalSession session;
    // Set before Start so that the early messages are caught. Rows 24 and 25 follow from the
    // assumed position on the bottom row.
    auto messages = session.Watch("the status messages on the last two rows",
                                  StatusMessagesOn(24, 25));
    ASSERT_TRUE(session.Start(options));
    Screen seen;
    ASSERT_TRUE(session.WaitFor(messages, &seen));
    // Scrolled up by the two line ends rather than written over.
    EXPECT_EQ(seen.RowText(1), "zq-3") << seen.Dump();
    ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
    session.Type(keys::kEsc);
    ExitStatus status;
    // Limited in time, so an installer still waiting for the answer fails the test instead of
    // blocking it.
    ASSERT_TRUE(session.WaitForExit(&status, faults::kEndLimit));
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
    ExpectStays(dir, "work/");
  }
  ExpectOutsideUnchanged();
}

}  // namespace
}  // namespace e2e
