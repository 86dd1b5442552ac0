// The Linux installer's command line: an install with no terminal, the listing,
// the check, and the line on standard error that says in host terms why a
// run-time error stopped it. Programs of the package stay runnable.
#include <string.h>
#include <sys/stat.h>

#include "tests/support/installer_runs.h"
#include "tests/support/installers.h"

namespace e2e {
namespace {

// The #! line lets the installed copy be executed directly.
const char kHello[] = "#!/bin/sh\necho hello from the package\n";
const char kText[] = "just text\n";
// Run at the end unless --no-info: it says where it ran.
const char kInfo[] = "#!/bin/sh\necho \"information program in $PWD\"\n";

// No terminal at all: no TERM, standard input from /dev/null, a session of its own.
CommandOptions Unattended(const fs::path& installer, const fs::path& workDirectory, std::vector<std::string> words) {
  CommandOptions options;
  // The shell is needed only for the redirection. The installer's path arrives as $0 and the words
  // as "$@", so the shell never parses them, and exec makes the installer's exit status the one
  // that is seen.
  options.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null", installer.string()};
  options.argv.insert(options.argv.end(), words.begin(), words.end());
  options.workingDirectory = workDirectory;
  options.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
  // A new session has no controlling terminal, so opening /dev/tty fails as well.
  options.newSession = true;
  return options;
}

// Makes the archive larger than a file-size limit of one kilobyte and than a
// file system of one page.
std::string Manual() { return test_support::Pattern(5000, 7); }

// Root may mount in a mount namespace of its own where the machine lets it.
bool CanMount() {
  CommandResult result;
  // Tries a mount namespace out instead of looking at the user id, since a container may refuse
  // one even to root. A command that cannot be run counts as no.
  return RunCommand({{"/usr/bin/unshare", "-m", "/bin/true"}, "", std::nullopt, false, ""}, &result) &&
         result.status.exited && result.status.code == 0;
}

mode_t ModeOf(const fs::path& path) {
  struct stat st;
  // lstat does not follow a symbolic link. The mask drops the file type and keeps the permission,
  // set-id and sticky bits; a path that cannot be examined gives 0.
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

mode_t CurrentUmask() {
  // The mask can be read only by setting it, so it is 0 for a moment and then put back. It belongs
  // to the whole process: nothing else may create files in between.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// SetUp packs one small tree into an installer, Run starts that installer with the given words and
// no terminal, and ExpectInstalledInto compares the result with the contents that were packed.
// Tests that need another order of files or other builder options build an installer of their own.
class CommandLineTest : public InstallerTest {
 protected:
  // src/bin/hello (0755), src/doc/a.txt (0644) and src/ZEV-INFO.EXE, packed as
  // the builder packs a tree; hello is marked as a program where the builder
  // does not mark it yet.
  void SetUp() override {
    WriteFile(src_ / "bin" / "hello", kHello);
    ASSERT_EQ(::chmod((src_ / "bin" / "hello").c_str(), 0755), 0);
    WriteFile(src_ / "doc" / "a.txt", kText);
    ASSERT_EQ(::chmod((src_ / "doc" / "a.txt").c_str(), 0644), 0);
    WriteFile(src_ / "doc" / "manual.bin", Manual());
    WriteFile(src_ / "ZEV-INFO.EXE", kInfo);
    installerPath_ = pkg_ / "SETUP";
    // Files are installed in the order of these sources, and the lines expected on standard output
    // depend on it.
    ASSERT_TRUE(BuildWithProgram(installerPath_, {src_ / "ZEV-INFO.EXE", src_ / "bin", src_ / "doc"}, &installer_));
  }

  // Builds the installer, then changes the kind of hello from 1 to kExecutableEntry in the
  // finished file. An entry of any other kind is left as it is, so the change no longer applies
  // once the builder marks hello itself. The listing in installer still describes the file before
  // the change.
  testing::AssertionResult BuildWithProgram(const fs::path& path, const std::vector<fs::path>& sources,
                                            Installer* installer) {
    if (auto built = BuildInstaller(path, sources, installer); !built) return built;
    std::vector<uint8_t> bytes = ReadBytes(path);
    const nlohmann::json& entries = installer->listing["entries"];
    // The listing counts entries from 0 and PatchEntry from 1, hence i + 1.
    for (size_t i = 0; i < entries.size(); ++i)
      if (entries[i]["name"] == "hello" && entries[i]["kind"] == 1)
        PatchEntry(bytes, static_cast<int>(i + 1), [](PackageEntry& entry) { entry.Kind = kExecutableEntry; });
    WriteBytes(path, bytes);
    ::chmod(path.c_str(), 0755);
    return testing::AssertionSuccess();
  }

  // An empty workDirectory means work_. ASSERT macros cannot be used in a function that returns a
  // value, so a failed start is recorded by EXPECT_TRUE and the caller gets the result as it
  // stands.
  CommandResult Run(std::vector<std::string> words, const fs::path& workDirectory = {}) {
    CommandResult result;
    EXPECT_TRUE(RunCommand(Unattended(installerPath_, workDirectory.empty() ? work_ : workDirectory, words), &result));
    return result;
  }

  void ExpectInstalledInto(const fs::path& target) {
    EXPECT_EQ(test_support::ReadHostFile(target / "bin" / "hello"), kHello);
    EXPECT_EQ(test_support::ReadHostFile(target / "doc" / "a.txt"), kText);
    EXPECT_EQ(test_support::ReadHostFile(target / "doc" / "manual.bin"), Manual());
    EXPECT_EQ(test_support::ReadHostFile(target / "ZEV-INFO.EXE"), kInfo);
    // The temporary archive must be gone once an install has finished.
    EXPECT_FALSE(fs::exists(TempArchive()));
  }

  fs::path installerPath_;
  Installer installer_;
};

TEST_F(CommandLineTest, ProgramsInstallRunnableAndOtherFilesNot) {
  const fs::path target = work_ / "target";
  fs::create_directory(target);
  CommandResult result = Run({"--target", target.string(), "--no-info"});
  ASSERT_TRUE(result.status.exited && result.status.code == 0) << result.Describe();
  // The modes follow the umask of the run, not the packed 0755 and 0644: a umask of 022 gives just
  // those, while 077 gives 0700 and 0600.
  EXPECT_EQ(ModeOf(target / "bin" / "hello"), 0777 & ~CurrentUmask());
  EXPECT_EQ(ModeOf(target / "doc" / "a.txt"), 0666 & ~CurrentUmask());
  CommandResult hello;
  ASSERT_TRUE(RunCommand({{(target / "bin" / "hello").string()}, "", std::nullopt, false, ""}, &hello));
  EXPECT_EQ(hello.out, "hello from the package\n") << hello.Describe();
}

TEST_F(CommandLineTest, ProgramShowsAsAFileInTheMessageWindow) {
  // Last, so that its line stays in the window.
  Installer installer;
  ASSERT_TRUE(BuildWithProgram(pkg_ / "LAST", {src_ / "doc", src_ / "bin"}, &installer));
  TerminalSession session;
  ASSERT_TRUE(StartUnpacking(session, InstallerOptions(installer), "dest"));
  Screen done;
  ASSERT_TRUE(session.WaitFor("the finished progress display", DoneShown, &done));
  // The window shows the path with a backslash and the directory in capitals, though the file on
  // disk is bin/hello.
  EXPECT_TRUE(done.Contains("BIN\\hello")) << done.Dump();
  // The finished display stays until a key is pressed.
  session.Type(" ");
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  // The directory typed as dest is made as DEST, while names from the package keep their case.
  EXPECT_EQ(ModeOf(work_ / "DEST" / "bin" / "hello"), 0777 & ~CurrentUmask());
}

TEST_F(CommandLineTest, TargetInstallsWithoutATerminalAndRunsTheInformationProgram) {
  struct Case {
    std::vector<std::string> options;
    bool linesShown;
    bool informationRuns;
  };
  // All four combinations, because the two options act independently: --quiet drops the lines
  // about files but not the information program's own output, and --no-info drops the program but
  // not the lines.
  const Case cases[] = {
      {{}, true, true},
      {{"--quiet"}, false, true},
      {{"--no-info"}, true, false},
      {{"--no-info", "--quiet"}, false, false},
  };
  for (const Case& c : cases) {
    std::string words;
    for (const std::string& option : c.options) words += option + " ";
    SCOPED_TRACE("options: " + words);
    // Files left by the previous case would otherwise satisfy ExpectInstalledInto.
    fs::remove_all(work_ / "target");
    const fs::path target = work_ / "target";
    // An existing directory is used under the name given; one that the installer has to make gets
    // its name in capitals.
    fs::create_directory(target);
    std::vector<std::string> argv = {"--target", target.string()};
    argv.insert(argv.end(), c.options.begin(), c.options.end());
    CommandResult result = Run(argv);
    ASSERT_TRUE(result.status.exited && result.status.code == 0) << result.Describe();
    ExpectInstalledInto(target);
    const std::string lines = "ZEV-INFO.EXE\nbin/\nbin/hello\ndoc/\ndoc/a.txt\ndoc/manual.bin\n";
    // The information program runs in the directory the installer was started from, not in the
    // target.
    const std::string information = "information program in " + work_.string() + "\n";
    EXPECT_EQ(result.out, (c.linesShown ? lines : "") + (c.informationRuns ? information : ""));
    EXPECT_EQ(result.err, "");
  }
}

TEST_F(CommandLineTest, TargetIsMadeAsThePromptMakesIt) {
  CommandResult made = Run({"--target", "new", "--no-info", "--quiet"});
  ASSERT_TRUE(made.status.exited && made.status.code == 0) << made.Describe();
  ExpectInstalledInto(work_ / "NEW");

  // Only the last directory is made; the stop is the prompt's failure, told in host terms.
  CommandResult deeper = Run({"--target", "missing/deeper", "--no-info"});
  EXPECT_TRUE(deeper.status.exited && deeper.status.code == 3) << deeper.Describe();
  // Compares up to the space after the number and leaves the rest of the line open.
  EXPECT_EQ(deeper.out.substr(0, 18), "Runtime error 003 ") << deeper.out;
  EXPECT_EQ(deeper.err, "cannot make directory " + work_.string() + "/MISSING/DEEPER: No such file or directory\n");
  EXPECT_FALSE(fs::exists(work_ / "MISSING"));
}

TEST_F(CommandLineTest, CheckSeparatesChecksAndLeavesNothing) {
  CommandResult intact = Run({"--check"});
  EXPECT_TRUE(intact.status.exited && intact.status.code == 0) << intact.Describe();
  EXPECT_EQ(intact.out, "");
  EXPECT_FALSE(fs::exists(TempArchive()));

  std::vector<uint8_t> bytes = ReadBytes(installerPath_);
  // Flips a single bit near the end. The length stays the same, so only a check that reads the
  // data can notice.
  bytes[bytes.size() - 3] ^= 0x01;
  WriteBytes(installerPath_, bytes);
  CommandResult flipped = Run({"--check"});
  // The exit status repeats the number of the run-time error.
  EXPECT_TRUE(flipped.status.exited && flipped.status.code == 154) << flipped.Describe();
  EXPECT_EQ(flipped.out.substr(0, 18), "Runtime error 154 ") << flipped.out;
  EXPECT_EQ(flipped.err, installerPath_.string() + ": the installer is incomplete or damaged; download it again\n");
  EXPECT_FALSE(fs::exists(TempArchive()));
}

TEST_F(CommandLineTest, ListIsWhatZevpackListPrints) {
  struct Case {
    const char* what;
    std::vector<std::string> options;
  };
  // Both programs must print the step alike. At the default six digits of %g, 0.1234567 becomes
  // 0.123457, 0.00001 becomes 1e-05, 0.000123456789 becomes 0.000123457 and 0.99999995 becomes 1.
  const Case cases[] = {
      {"the defaults", {}},
      {"a step with a fraction", {"--cells-per-entry", "0.1234567"}},
      {"a step %g writes with an exponent", {"--cells-per-entry", "0.00001"}},
      {"a step of a round fraction", {"--cells-per-entry", "2.5"}},
      {"a step at the last exponent %g writes without one", {"--cells-per-entry", "0.000123456789"}},
      {"a step that rounds up a digit", {"--cells-per-entry", "0.99999995"}},
      {"a step far below one cell", {"--cells-per-entry", "1e-7"}},
  };
  std::string zevpack = ZEV_E2E_ZEVPACK;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path installer = pkg_ / "LISTED";
    Installer built;
    ASSERT_TRUE(BuildInstaller(installer, {src_ / "ZEV-INFO.EXE", src_ / "bin", src_ / "doc"}, &built, c.options));
    ::chmod(installer.c_str(), 0755);
    CommandResult listed;
    ASSERT_TRUE(RunCommand({{zevpack, "list", installer.string()}, "", std::nullopt, false, ""}, &listed));
    // The reference run has to succeed first, or two failures with the same output would pass as
    // equal.
    ASSERT_EQ(listed.status.code, 0) << listed.Describe();
    CommandResult own;
    ASSERT_TRUE(RunCommand(Unattended(installer, work_, {"--list"}), &own));
    EXPECT_TRUE(own.status.exited && own.status.code == 0) << own.Describe();
    EXPECT_EQ(own.out, listed.out);
  }
  // The patched kind too.
  CommandResult listed;
  ASSERT_TRUE(RunCommand({{zevpack, "list", installerPath_.string()}, "", std::nullopt, false, ""}, &listed));
  EXPECT_EQ(Run({"--list"}).out, listed.out);
}

TEST_F(CommandLineTest, HelpVersionAndWrongWords) {
  CommandResult help = Run({"--help"});
  EXPECT_TRUE(help.status.exited && help.status.code == 0) << help.Describe();
  // The 7 is the length of "usage: "; the path after it must be the one the installer was started
  // by.
  EXPECT_EQ(help.out.substr(0, 7 + installerPath_.string().size()), "usage: " + installerPath_.string());
  CommandResult version = Run({"--version"});
  EXPECT_TRUE(version.status.exited && version.status.code == 0) << version.Describe();
  EXPECT_EQ(version.out.substr(0, 18), "zevpack installer ");

  // An unknown word, an option without its value, two commands at once, options that do not go
  // without --target, a short form and an empty word. Each is refused with status 2 and one usage
  // line, before a temporary archive is left behind.
  const std::vector<std::string> wrong[] = {
      {"--targte", "x"}, {"--target"}, {"--list", "--check"}, {"--quiet"}, {"--no-info", "--list"}, {"-h"}, {""},
  };
  for (const std::vector<std::string>& words : wrong) {
    SCOPED_TRACE(words.empty() ? "" : words[0] + (words.size() > 1 ? " " + words[1] : ""));
    CommandResult result = Run(words);
    EXPECT_TRUE(result.status.exited && result.status.code == 2) << result.Describe();
    EXPECT_TRUE(IsOneLine(result.err)) << result.err;
    EXPECT_EQ(result.err.substr(0, 7), "usage: ");
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(fs::exists(TempArchive()));
  }
}

TEST_F(CommandLineTest, RunTimeErrorsSayInHostTermsWhatFailedAndWhatToDo) {
  // Not writable by the unprivileged user the first case runs as.
  const fs::path locked = dir_.Make("locked");
  // Where a file system of one page is mounted for the run.
  const fs::path full = dir_.Make("full");
  const fs::path target = work_ / "target";
  struct Case {
    const char* what;
    std::vector<std::string> prefix;  // run through this
    fs::path start;
    std::function<void()> prepare;
    // Also the exit status. Creating a file fails with 5 and writing one with 101, so a full file
    // system and a file-size limit share a number, and only the line on standard error tells them
    // apart.
    int code;
    std::string line;
    bool mounts = false;
  };
  // With sh -c, the first word after the script becomes $0. The mount case passes its mount point
  // there, and the limit case passes a plain "sh", so that in both "$@" starts with the command to
  // run.
  const Case cases[] = {
      {"an unwritable start directory",
       {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"},
       locked,
       [] {},
       5,
       "cannot create " + locked.string() +
           "/TEMPINST.ZEV: Permission denied; start the installer from a directory you may write to"},
      {"a full file system",
       {"/usr/bin/unshare", "-m", "/bin/sh", "-c",
        "mount -t tmpfs -o size=4k tmpfs \"$0\" && cd \"$0\" && exec \"$@\"", full.string()},
       work_,
       [] {},
       101,
       "cannot write " + full.string() + "/TEMPINST.ZEV: No space left on device; make room on that file system",
       true},
      {"a file larger than the file-size limit",
       {"/bin/sh", "-c", "ulimit -f 1 && exec \"$@\"", "sh"},
       work_,
       [&] { fs::create_directory(target); },
       101,
       "cannot write " + work_.string() + "/TEMPINST.ZEV: File too large; raise the file size limit (ulimit -f)"},
      {"a directory in the way",
       {},
       work_,
       [&] { fs::create_directories(target / "doc" / "a.txt"); },
       5,
       "cannot create " + target.string() + "/doc/a.txt: Is a directory; move it out of the way"},
  };
  const bool canMount = CanMount();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.mounts && !canMount) {
      // Passes over this case alone; GTEST_SKIP would end the test, and the other cases need no
      // mount.
      std::cout << "not run: " << c.what << " (no mount namespace here)\n";
      continue;
    }
    // Clearing comes before prepare, because the last case puts a directory inside target where
    // a.txt has to go.
    fs::remove_all(target);
    c.prepare();
    CommandOptions options = Unattended(installerPath_, c.start, {"--target", target.string(), "--no-info"});
    // The prefix goes before the whole command, so its user, mount or limit also holds for the
    // shell that becomes the installer.
    options.argv.insert(options.argv.begin(), c.prefix.begin(), c.prefix.end());
    CommandResult result;
    ASSERT_TRUE(RunCommand(options, &result));
    EXPECT_TRUE(result.status.exited && result.status.code == c.code) << result.Describe();
    char number[4];
    // Three digits with leading zeros, 5 as 005, and the terminating zero fill the four bytes.
    snprintf(number, sizeof number, "%03d", c.code);
    // Looked for anywhere in the output, because files installed before the failure have their
    // lines printed first: in the last case bin/hello comes before doc/a.txt.
    EXPECT_NE(result.out.find(std::string("Runtime error ") + number + " at "), std::string::npos) << result.out;
    EXPECT_EQ(result.err, c.line + "\n");
  }
}

}  // namespace
}  // namespace e2e
