// Installations taken the way users take them, from the first fade to the last
// clear: where the files land for what was typed, what the information program
// finds when it starts, the prompt refusing what it must refuse, and memory that
// does not grow with the package.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>

#include "screen/layout.h"
#include "tests/support/installer_stages.h"
#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

constexpr Rgb kBlue{0, 0, 170};
constexpr Rgb kCyan{0, 170, 170};
constexpr Rgb kLightCyan{85, 255, 255};
constexpr Rgb kYellow{255, 255, 85};

constexpr char kDoubleCorner[] = "\u2554";  // 201, the logo's top-left corner

// The prompt back after a refused destination: the field holds the text and the
// cursor stands right behind it.
ScreenCondition PromptHolding(std::string text) {
  return [text = std::move(text)](const Screen& s) {
    return PromptShown(s) && FieldText(s) == text && s.cursorRow() == 8 &&
           s.cursorColumn() == 37 + static_cast<int>(text.size());
  };
}

// Every cell a blank in these colours; the first that is not, described.
std::string FirstUnclearedCell(const Screen& screen, const Rgb& foreground,
                               const Rgb& background, bool blink) {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      Cell cell = screen.At(column, row);
      if (cell.text != " " || cell.foreground != foreground ||
          cell.background != background || cell.blink != blink) {
        std::ostringstream out;
        out << "column " << column << ", row " << row << ": [" << cell.text << "] "
            << cell.foreground << " on " << cell.background << (cell.blink ? ", blinking" : "");
        return out.str();
      }
    }
  }
  return "";
}

// The record that the stand-in information program leaves: one "key=value" per
// line, a run at a time.
std::vector<std::map<std::string, std::string>> ReadRuns(const fs::path& record) {
  std::vector<std::map<std::string, std::string>> runs;
  if (!fs::exists(record)) return runs;
  std::istringstream in(ReadFile(record));
  std::string line;
  while (std::getline(in, line)) {
    size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string key = line.substr(0, equals);
    if (key == "ran") runs.emplace_back();
    if (!runs.empty()) runs.back()[key] = line.substr(equals + 1);
  }
  return runs;
}

class JourneysTest : public InstallerTest {
 protected:
  // Goes on from the release information to the end: a key starts the
  // unpacking, one at "done!" clears the screen.
  void FinishInstallation(TerminalSession& session, ExitStatus* status) {
    ASSERT_TRUE(session.WaitFor("the release information", ReleaseInfoShown));
    session.Type(" ");
    ASSERT_TRUE(session.WaitFor("the finished progress display", DoneShown));
    EXPECT_FALSE(fs::exists(TempArchive())) << "the copy is still there at \"done!\"";
    session.Type(" ");
    ASSERT_TRUE(session.WaitForExit(status));
  }

  void ExpectInstalledIn(const fs::path& dest, const std::vector<PackageFile>& files) {
    for (const PackageFile& file : files) {
      SCOPED_TRACE(file.name);
      ASSERT_TRUE(fs::is_regular_file(dest / file.name)) << "missing in " << dest;
      EXPECT_TRUE(ReadFile(dest / file.name) == file.content);
    }
  }
};

// The example package with its information program replaced by a script that
// notes what it was given and what it found, and that ends with code 3.
TEST_F(JourneysTest, InformationProgramRunsOnceFromTheDestinationInTheNormalMode) {
  struct Case {
    const char* what;
    bool absolute;
  };
  const Case cases[] = {{"absolute path", true}, {"relative path", false}};

  const fs::path record = dir_.path() / "info-record.txt";
  const std::string script =
      "#!/bin/sh\n"
      "{\n"
      "  echo \"ran=yes\"\n"
      "  echo \"count=$#\"\n"
      "  echo \"arguments=[$*]\"\n"
      "  echo \"zero=$0\"\n"
      "  echo \"pwd=$(pwd -P)\"\n"
      "  echo \"modes=$(stty -g 2>&1)\"\n"
      "} >> '" + record.string() + "'\n"
      "exit 3\n";
  const char* names[] = {"ZEV-SYS.DOC", "ZEV-INFO.EXE", "ZEV-SYS.EXE",
                         "FILE_ID.ANS", "FILE_ID.PCB",  "FILE_ID.DIZ"};
  std::vector<PackageFile> files;
  std::vector<fs::path> sources;
  for (const char* name : names) {
    std::string content = std::string(name) == "ZEV-INFO.EXE"
                              ? script
                              : ReadFile(fs::path(ZEV_E2E_EXAMPLES) / name);
    WriteFile(src_ / name, content);
    files.push_back({name, content});
    sources.push_back(src_ / name);
  }
  Installer installer;
  ASSERT_TRUE(BuildInstaller(pkg_ / "EXAMPLE.EXE", sources, &installer));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(record);
    const fs::path work = dir_.Make(std::string("work-") + std::to_string(&c - cases));
    const std::string typed = c.absolute ? DosPath(work / "newdir") : "newdir";
    if (typed.size() > 43) GTEST_SKIP() << "the temporary path is too long for the field";
    SessionOptions options = InstallerOptions(installer);
    options.workingDirectory = work;
    TerminalSession session;
    // Watched from the start: the fade-in is over by the time the prompt shows.
    auto partWay = session.Watch("the logo part-way through the fade-in", [](const Screen& s) {
      Cell corner = s.At(1, 1);
      return corner.text == kDoubleCorner && corner.background.red == 0 &&
             corner.background.green == 0 && corner.background.blue > 0 &&
             corner.background.blue < kBlue.blue;
    });
    ASSERT_TRUE(session.Start(options));

    Screen prompt;
    ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown, &prompt));
    EXPECT_TRUE(session.Seen(partWay)) << "no darker logo was seen before the full one";
    {
      SCOPED_TRACE(prompt.Dump());
      struct LogoCell {
        int column;
        int row;
        const char* text;
        Rgb foreground;
        Rgb background;
      };
      const LogoCell logo[] = {
          {1, 1, kDoubleCorner, kLightCyan, kBlue},        // banner frame
          {5, 2, "\u2580", kYellow, kBlue},                // the big letters
          {2, 7, "\u250c", kCyan, colours::kBlack},        // panel frame
          {4, 9, "T", colours::kLightGrey, colours::kBlack},  // body text
          {kValidationLamp.column, kValidationLamp.row, kLampGlyph, colours::kRed, colours::kBlack},
          {62, 10, "v", colours::kMagenta, colours::kBlack},
          {2, 25, "\u2592", kBlue, colours::kBlack},       // the shade band
      };
      for (const LogoCell& cell : logo) {
        SCOPED_TRACE("logo cell " + std::to_string(cell.column) + "," + std::to_string(cell.row));
        Cell seen = prompt.At(cell.column, cell.row);
        EXPECT_EQ(seen.text, cell.text);
        EXPECT_EQ(seen.foreground, cell.foreground);
        EXPECT_EQ(seen.background, cell.background);
      }
    }

    session.Type(typed);
    session.Type(keys::kEnter);
    ASSERT_TRUE(session.WaitFor("the release information", ReleaseInfoShown));
    const fs::path dest = work / "NEWDIR";
    EXPECT_TRUE(fs::is_directory(dest)) << "Enter did not create NEWDIR";
    EXPECT_TRUE(ReadRuns(record).empty()) << "the information program ran too early";
    ExitStatus status;
    FinishInstallation(session, &status);
    if (HasFatalFailure()) return;

    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
    ExpectInstalledIn(dest, files);
    EXPECT_FALSE(fs::exists(fs::symlink_status(work / kTempArchive)));
    auto runs = ReadRuns(record);
    ASSERT_EQ(runs.size(), 1u) << (fs::exists(record) ? ReadFile(record) : "(no record)");
    auto& run = runs.front();
    EXPECT_EQ(run["count"], "0") << "the command line is not empty: [" << run["arguments"] << "]";
    EXPECT_EQ(run["arguments"], "[]");
    EXPECT_TRUE(fs::path(run["zero"]).is_absolute()) << run["zero"];
    std::error_code error;
    EXPECT_TRUE(fs::equivalent(run["zero"], dest / "ZEV-INFO.EXE", error))
        << "started as " << run["zero"];
    EXPECT_EQ(run["pwd"], fs::canonical(work).string())
        << "the information program did not start in the installer's own directory";
    EXPECT_EQ(run["modes"], session.TerminalModesAtStart())
        << "the information program did not get the terminal in its normal mode";

    Screen end = session.Current();
    EXPECT_EQ(FirstUnclearedCell(end, colours::kLightRed, colours::kBlack, true), "")
        << end.Dump();
    EXPECT_TRUE(end.cursorVisible());
    EXPECT_EQ(end.cursorShape(), CursorShape::kBlock);  // the terminal's own shape, as found
    ExpectTerminalModesRestored(session);
  }
}

// A drive letter alone stands for that drive's current directory, as on DOS.
TEST_F(JourneysTest, EmptyFieldOrBareDriveInstallsIntoTheCurrentDirectory) {
  const char* typedTexts[] = {"", "c:"};
  const std::vector<PackageFile> files = {{"README.TXT", "read me\r\n"},
                                          {"DATA.BIN", std::string(5000, '\x7f')}};
  Installer installer;
  ASSERT_TRUE(MakePackage(files, &installer));
  for (const char* const& typed : typedTexts) {
    SCOPED_TRACE(std::string("typed [") + typed + "]");
    const fs::path work = dir_.Make(std::string("work-") + std::to_string(&typed - typedTexts));
    SessionOptions options = InstallerOptions(installer);
    options.workingDirectory = work;
    TerminalSession session;
    ASSERT_TRUE(session.Start(options));
    ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
    session.Type(typed);
    session.Type(keys::kEnter);
    ExitStatus status;
    FinishInstallation(session, &status);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
    ExpectInstalledIn(work, files);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(work)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"DATA.BIN", "README.TXT"}))
        << "the files went elsewhere, or something else was left";
  }
}

TEST_F(JourneysTest, RefusedPathIsEditedAtThePromptIntoOneThatInstalls) {
  const std::vector<PackageFile> files = {{"README.TXT", "read me\r\n"}};
  Installer installer;
  ASSERT_TRUE(MakePackage(files, &installer));
  const std::string refused = ExpandedPath(work_ / "new" / "sub");
  if (refused.size() > 43) GTEST_SKIP() << "the temporary path is too long for the field";
  const std::string edited = ExpandedPath(work_ / "OLD");
  TerminalSession session;
  ASSERT_TRUE(session.Start(InstallerOptions(installer)));
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
  session.Type("new\\sub");
  session.Type(keys::kEnter);
  ASSERT_TRUE(session.WaitFor("the prompt again, holding the expanded path",
                              PromptHolding(refused)));
  EXPECT_FALSE(fs::exists(work_ / "NEW"));

  // The drive letter out and back in, "\SUB" taken off the end, then NEW
  // overwritten with OLD.
  session.Type(std::string(keys::kHome) + std::string(keys::kDelete) + "C");
  session.Type(std::string(keys::kEnd) + std::string(4, '\x7f'));
  session.Type(std::string(keys::kLeft) + std::string(keys::kLeft) + std::string(keys::kLeft));
  session.Type(std::string(keys::kInsert) + "OLD");
  Screen overwritten;
  bool shown = session.WaitFor("the edited field, in overwrite mode",
                               [&](const Screen& s) {
                                 return FieldText(s) == edited &&
                                        s.cursorColumn() == 37 + static_cast<int>(edited.size()) &&
                                        s.cursorShape() == CursorShape::kBlock && s.cursorVisible();
                               },
                               &overwritten, Duration{10000});
  if (!shown) {
    overwritten = session.Current();
    ADD_FAILURE() << "field [" << FieldText(overwritten) << "], cursor at column "
                  << overwritten.cursorColumn() << ", " << overwritten.cursorShape()
                  << "; expected [" << edited << "] with a block cursor behind it\n"
                  << overwritten.Dump();
  }
  session.Type(keys::kEnter);
  ExitStatus status;
  FinishInstallation(session, &status);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  ExpectInstalledIn(work_ / "OLD", files);
  EXPECT_FALSE(fs::exists(work_ / "NEW"));
  EXPECT_FALSE(fs::exists(work_ / "new"));
}

TEST_F(JourneysTest, PlainFileAsDestinationPassesThePromptAndStopsAtUnpacking) {
  Installer installer;
  ASSERT_TRUE(MakePackage({{"README.TXT", "read me\r\n"}}, &installer));
  const fs::path plain = work_ / "NOTES.TXT";
  WriteFile(plain, "keep these notes");
  TerminalSession session;
  ASSERT_TRUE(StartUnpacking(session, InstallerOptions(installer), "notes.txt"));
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  Screen screen = session.Current();
  // Entering a plain file as a directory: ENOTDIR, path not found.
  EXPECT_TRUE(ShowsRuntimeError(screen, "003")) << screen.Dump();
  EXPECT_TRUE(status.exited && status.code == 3) << status.Describe();
  EXPECT_TRUE(screen.cursorVisible()) << "the stop gives the terminal its cursor back";
  ASSERT_TRUE(fs::is_regular_file(plain));
  EXPECT_EQ(ReadFile(plain), "keep these notes");
  EXPECT_FALSE(fs::exists(work_ / "README.TXT"));
  // Nothing is cleaned up at the stop.
  EXPECT_TRUE(fs::exists(TempArchive()));
  ExpectTerminalModesRestored(session);
}

TEST_F(JourneysTest, DriveRootsAndOtherDrivesAreNeverTaken) {
  struct Case {
    const char* typed;
    const char* field;  // what the prompt holds when it comes back
  };
  const Case cases[] = {{"C:\\", "C:"}, {"c:\\", "C:"}, {"/", "C:"}, {"D:\\X", "D:\\X"}};
  // A name that nothing else on the machine has, to see whether it reached /.
  const std::string probe = "ZQ-ROOT-PROBE-" + work_.parent_path().filename().string() + ".TXT";
  Installer installer;
  ASSERT_TRUE(MakePackage({{probe, "probe"}}, &installer));
  std::vector<std::unique_ptr<TerminalSession>> sessions;
  std::vector<TerminalSession::WatchId> releases;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    SessionOptions options = InstallerOptions(installer);
    options.workingDirectory = dir_.Make(std::string("work-") + std::to_string(&c - cases));
    sessions.push_back(std::make_unique<TerminalSession>());
    releases.push_back(sessions.back()->Watch("the release information", ReleaseInfoShown));
    ASSERT_TRUE(sessions.back()->Start(options));
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TerminalSession& session = *sessions[&c - cases];
    ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
    session.Type(c.typed);
    session.Type(keys::kEnter);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    TerminalSession& session = *sessions[&c - cases];
    EXPECT_TRUE(session.WaitFor("the prompt again", PromptHolding(c.field)));
    EXPECT_FALSE(session.Seen(releases[&c - cases])) << "the destination was taken";
    session.Type(keys::kEsc);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ExitStatus status;
    ASSERT_TRUE(sessions[&c - cases]->WaitForExit(&status));
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  }
  EXPECT_FALSE(fs::exists(fs::symlink_status(fs::path("/") / probe)))
      << "the package was unpacked into /";
}

TEST_F(JourneysTest, WithoutAnInformationProgramTheEndIsTheClearedScreen) {
  Installer installer;
  ASSERT_TRUE(MakePackage({{"README.TXT", "read me\r\n"}}, &installer));
  TerminalSession session;
  ASSERT_TRUE(session.Start(InstallerOptions(installer)));
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
  session.Type("dest");
  session.Type(keys::kEnter);
  ExitStatus status;
  FinishInstallation(session, &status);
  if (HasFatalFailure()) return;
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  Screen end = session.Current();
  // The clear takes the colours of the last lamp drawn: blinking light red on black.
  EXPECT_EQ(FirstUnclearedCell(end, colours::kLightRed, colours::kBlack, true), "")
      << end.Dump();
  EXPECT_EQ(end.cursorColumn(), 1);
  EXPECT_EQ(end.cursorRow(), 1);
  EXPECT_TRUE(end.cursorVisible());
  EXPECT_EQ(end.cursorShape(), CursorShape::kBlock);  // the terminal's own shape, as found
  ExpectTerminalModesRestored(session);
}

// A larger package has a larger entry table, but the installer never holds it: it
// reads it through fixed buffers, so the peak stays within a tenth of a small
// package's and the fixed buffers a larger package fills. What the program itself
// writes (its variables, buffers and stack) has a fixed size.
TEST_F(JourneysTest, PeakResidentMemoryStaysWithinATenthWhateverTheEntryCount) {
#ifdef ZEV_E2E_SANITIZED
  GTEST_SKIP() << "a sanitized installer's size says nothing";
#endif
  struct Case {
    const char* name;
    int entries;
  };
  const Case cases[] = {{"6 entries", 6}, {"10000 entries", 10000}};
  struct Figures {
    long peakKiB = 0;
    long anonymousKiB = -1;
    int64_t imageBytes = 0;
  };
  Figures figures[std::size(cases)];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path src = dir_.Make(std::string("src-") + std::to_string(c.entries));
    std::vector<fs::path> sources;
    for (int i = 0; i < c.entries; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "F%05d.TXT", i);
      WriteFile(src / name, std::to_string(i));
      sources.push_back(src / name);
    }
    Installer installer;
    ASSERT_TRUE(BuildInstaller(pkg_ / (std::to_string(c.entries) + ".EXE"), sources, &installer));
    ASSERT_EQ(installer.listing["entry_count"], c.entries);
    figures[&c - cases].imageBytes = installer.stubImageSize;
    SessionOptions options = InstallerOptions(installer);
    options.workingDirectory = dir_.Make(std::string("work-") + std::to_string(c.entries));
    TerminalSession session;
    ASSERT_TRUE(StartUnpacking(session, options, "dest"));
    ASSERT_TRUE(session.WaitFor("the finished progress display", DoneShown, nullptr,
                                Duration{300000}));
    // Waiting at "done!", every entry has been through its memory.
    std::istringstream procStatus(ReadFile("/proc/" + std::to_string(session.pid()) + "/status"));
    for (std::string line; std::getline(procStatus, line);)
      if (line.rfind("RssAnon:", 0) == 0) figures[&c - cases].anonymousKiB = std::stol(line.substr(8));
    session.Type(" ");
    ExitStatus status;
    ASSERT_TRUE(session.WaitForExit(&status));
    EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
    const fs::path dest = fs::path(options.workingDirectory) / "DEST";
    size_t installed = 0;
    for (const auto& entry : fs::directory_iterator(dest)) installed += entry.is_regular_file();
    EXPECT_EQ(installed, static_cast<size_t>(c.entries));
    EXPECT_EQ(ReadFile(dest / "F00005.TXT"), "5");
    figures[&c - cases].peakKiB = status.peakResidentKiB;
    RecordProperty(std::string("peak_resident_kib_") + std::to_string(c.entries),
                   std::to_string(status.peakResidentKiB));
    std::cout << "installing " << c.name << ": peak resident memory " << status.peakResidentKiB
              << " KiB, of it written by the program " << figures[&c - cases].anonymousKiB
              << " KiB, stub image " << installer.stubImageSize << " bytes\n";
  }
  const Figures& small = figures[0];
  const Figures& large = figures[1];
  // Fixed buffers that only the larger package fills, once, whatever the count
  // beyond it: the inflater's window and output block of 32 KiB each, which an
  // archive of 6 bytes barely touches, and 64 KiB more that the peak counts for
  // the longer run: more of the program's own code, and the kernel's per-CPU
  // count of the peak.
  constexpr long kFixedBuffersKiB = 32 + 32 + 64;
  ASSERT_GT(small.peakKiB, 0);
  EXPECT_LE(std::abs(large.peakKiB - small.peakKiB), small.peakKiB / 10 + kFixedBuffersKiB)
      << small.peakKiB << " KiB for " << cases[0].name << ", " << large.peakKiB << " KiB for "
      << cases[1].name << ", whose image is "
      << (large.imageBytes - small.imageBytes) / 1024 << " KiB larger";
  ASSERT_GT(small.anonymousKiB, 0) << "no RssAnon in /proc/PID/status";
  EXPECT_LE(std::abs(large.anonymousKiB - small.anonymousKiB), small.anonymousKiB / 10 + kFixedBuffersKiB)
      << small.anonymousKiB << " KiB against " << large.anonymousKiB << " KiB";
}

TEST_F(JourneysTest, EscAfterOverwriteModeKeepsTheBlockCursor) {
  Installer installer;
  ASSERT_TRUE(MakePackage({{"README.TXT", "read me\r\n"}}, &installer));
  TerminalSession session;
  ASSERT_TRUE(session.Start(InstallerOptions(installer)));
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
  session.Type("newdir");
  session.Type(std::string(keys::kLeft) + std::string(keys::kInsert) + "X");
  ASSERT_TRUE(session.WaitFor("the overwritten field", [](const Screen& s) {
    return FieldText(s) == "newdiX" && s.cursorShape() == CursorShape::kBlock;
  }));
  session.Type(keys::kEsc);
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  Screen end = session.Current();
  EXPECT_EQ(FirstUnclearedCell(end, colours::kWhite, colours::kBlack, false), "") << end.Dump();
  EXPECT_EQ(end.cursorColumn(), 1);
  EXPECT_EQ(end.cursorRow(), 1);
  EXPECT_TRUE(end.cursorVisible());
  EXPECT_EQ(end.cursorShape(), CursorShape::kBlock);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(work_)) left.push_back(entry.path().filename());
  EXPECT_TRUE(left.empty()) << "left behind: " << testing::PrintToString(left);
  ExpectTerminalModesRestored(session);
}

}  // namespace
}  // namespace e2e
