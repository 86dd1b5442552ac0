// ZEV-INFO.EXE and the target: what the build does with an author's one, and
// what --info-text puts in.
#include "pack/info_program.h"

#include <gtest/gtest.h>

#include "tests/support/pack_fixture.h"

namespace {

// Runs the real zevpack, with SETUP in dir as its output; extra holds further options and the
// sources, in command-line order.
RunResult Build(const TemporaryDirectory& dir, const std::string& target, const std::vector<std::string>& extra) {
  std::vector<std::string> argv = {ZEVPACK_PATH, "build", "-o", (dir / "SETUP").string(), "--target", target};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return RunProgram(argv);
}

// The targets differ in how hard they are: a wrong program for dos ends the build with exit code 1
// and no installer, while for linux it brings a warning and the installer is still made.
TEST(InfoProgram, AnAuthorsOneMustBeAProgramOfTheTarget) {
  struct Case {
    const char* target;
    std::string contents;
    int exitCode;
    const char* said;  // on standard error; empty: nothing said
  };
  // The two letters alone are enough, as "ZM" shows, and an empty file fails for want of them. The
  // length 4 keeps the NUL in the string, which would otherwise end before it.
  const Case cases[] = {
      {"dos", "#!/bin/sh\necho hello\n", 1, "no DOS program (no \"MZ\" header)"},
      {"dos", "", 1, "no DOS program"},
      {"dos", std::string("MZ\x90\x00", 4), 0, ""},
      {"dos", "ZM", 0, ""},
      {"linux", "plain text\n", 0, "warning: \"ZEV-INFO.EXE\""},
      {"linux", "#!/bin/sh\necho hello\n", 0, ""},
      {"linux",
       "\x7F"
       "ELF and more",
       0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + ": " + c.contents.substr(0, 10));
    // A new directory for each case, so that a SETUP left by an earlier one cannot satisfy the
    // check at the end.
    TemporaryDirectory dir;
    WriteFile(dir / "src" / "ZEV-INFO.EXE", c.contents);
    WriteFile(dir / "src" / "README.TXT", "read me");
    RunResult run =
        Build(dir, c.target, {(dir / "src" / "README.TXT").string(), (dir / "src" / "ZEV-INFO.EXE").string()});
    EXPECT_EQ(run.exitCode, c.exitCode) << run.err;
    // An empty said is a demand too: nothing at all may appear on standard error.
    if (*c.said)
      EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    else
      EXPECT_EQ(run.err, "");
    EXPECT_EQ(fs::exists(dir / "SETUP"), c.exitCode == 0);
  }
}

// The installer runs only a ZEV-INFO.EXE at the top of the destination.
TEST(InfoProgram, OneInADirectoryIsNoInformationProgram) {
  // The test above has a shell script at the top refused for dos; below DOCS the same kind of file
  // must pass.
  TemporaryDirectory dir;
  WriteFile(dir / "src" / "DOCS" / "ZEV-INFO.EXE", "#!/bin/sh\n");
  RunResult run = Build(dir, "dos", {(dir / "src" / "DOCS").string()});
  EXPECT_EQ(run.exitCode, 0) << run.err;
}

TEST(InfoProgram, InfoTextPutsInTheTargetsPagerWithTheTextBehindIt) {
  struct Case {
    const char* target;
    std::string text;
    std::string stored;  // what follows the program in ZEV-INFO.EXE
  };
  // In the first case C3 A9 becomes 82 and E2 96 91 becomes B0, while the line end stays. In the
  // second, 82 cannot begin a UTF-8 sequence, so the whole text is kept as written. The linux text
  // keeps its UTF-8, even the euro sign that the dos target refuses.
  const Case cases[] = {
      {"dos", "caf\xC3\xA9 \xE2\x96\x91\r\n", "caf\x82 \xB0\r\n"},  // UTF-8 into code page 437
      {"dos", "caf\x82\n", "caf\x82\n"},                            // no UTF-8: code page 437 already
      {"linux", "caf\xC3\xA9 \xE2\x82\xAC\n", "caf\xC3\xA9 \xE2\x82\xAC\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    TemporaryDirectory dir;
    WriteFile(dir / "NOTES", c.text);
    WriteFile(dir / "src" / "README.TXT", "read me");
    RunResult run =
        Build(dir, c.target, {"--info-text", (dir / "NOTES").string(), (dir / "src" / "README.TXT").string()});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The package is unpacked by zevpack itself, so the check needs neither DOS nor a run of the
    // installer.
    ASSERT_EQ(RunProgram({ZEVPACK_PATH, "extract", (dir / "SETUP").string(), (dir / "out").string()}).exitCode, 0);
    const std::string program = ReadFile(dir / "out" / "ZEV-INFO.EXE");
    // Stays empty when no embedded pager has this target, which the assertion below catches before
    // the comparison.
    std::span<const uint8_t> image;
    for (const StubTemplate& pager : EmbeddedInfoPrograms())
      if (pager.target == c.target) image = pager.image;
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(program, std::string(image.begin(), image.end()) + c.stored);
    EXPECT_FALSE(InfoProgramMismatch(c.target, image).has_value()) << "zevpack's own fails its own check";
  }
}

TEST(InfoProgram, InfoTextIsRefusedWhereItCannotBeShown) {
  struct Case {
    const char* what;
    const char* target;
    std::string text;  // empty: no text file at all
    bool ownInfoProgram;
    const char* said;
  };
  const Case cases[] = {
      {"a character code page 437 lacks", "dos", "one\ntwo \xE2\x82\xAC\n", false, "line 2 holds \"\xE2\x82\xAC\""},
      {"no such file", "linux", "", false, "is not a readable file"},
      {"a ZEV-INFO.EXE among the sources too", "linux", "text\n", true, "leave out one of them"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TemporaryDirectory dir;
    // Without the file, the path given to --info-text leads nowhere, which is what the second case
    // is about.
    if (!c.text.empty()) WriteFile(dir / "NOTES", c.text);
    // Written in every case but handed over as a source only with ownInfoProgram; merely lying
    // beside README.TXT it must not clash.
    WriteFile(dir / "src" / "ZEV-INFO.EXE", "#!/bin/sh\n");
    WriteFile(dir / "src" / "README.TXT", "read me");
    std::vector<std::string> args = {"--info-text", (dir / "NOTES").string(), (dir / "src" / "README.TXT").string()};
    if (c.ownInfoProgram) args.push_back((dir / "src" / "ZEV-INFO.EXE").string());
    RunResult run = Build(dir, c.target, args);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find(c.said), std::string::npos) << run.err;
    EXPECT_EQ(run.err.find("problems"), std::string::npos) << "one problem, said once: " << run.err;
    EXPECT_FALSE(fs::exists(dir / "SETUP"));
  }
}

}  // namespace
