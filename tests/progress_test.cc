// The progress display on a real terminal: the bar and the percentage after each
// entry, for a step of whole cells and for the fractions of a large package.
#include "screen/layout.h"
#include "tests/support/faults.h"
#include "tests/support/installer_stages.h"

namespace e2e {
namespace {

// How long each held-up entry keeps the screen before it.
constexpr Duration kHeldEntry{700};

// The progress row from the bar to the frame's end, as the terminal shows it.
std::string ProgressRow(int cells, const std::string& percent) {
  std::string row;
  for (int k = 0; k < kProgressBar.width; ++k) row += k < cells ? kShadeGlyph : " ";
  return row + "[" + percent + "%]";
}

ScreenCondition ShowsProgress(int cells, const std::string& percent) {
  const std::string expected = ProgressRow(cells, percent);
  return [expected](const Screen& screen) {
    return screen.Text(kProgressBar.column, kProgressBar.row, kProgressBar.width + kPercentFrame.width) ==
           expected;
  };
}

// The shaded cells of the bar and the percentage's value, while entries are
// still being unpacked; cells -1 on any other screen.
struct Progress {
  int cells = -1;
  int percent = -1;
};
Progress ProgressShown(const Screen& screen) {
  Progress shown;
  if (!InUnpacking(screen)) return shown;
  shown.cells = 0;
  while (shown.cells < kProgressBar.width &&
         screen.At(kProgressBar.column + shown.cells, kProgressBar.row).text == kShadeGlyph)
    ++shown.cells;
  std::string digits = screen.Text(kPercentDigits.column, kPercentDigits.row, kPercentDigits.width);
  while (!digits.empty() && digits.front() == '.') digits.erase(0, 1);
  shown.percent = digits.empty() ? -1 : std::stoi(digits);
  return shown;
}

std::string FileName(int number) {
  char name[16];
  snprintf(name, sizeof name, "F%03d.DAT", number);
  return name;
}

class ProgressTest : public InstallerTest {
 protected:
  // Runs the installer with the opens of the named entries held up, and expects
  // each screen of expected to be shown on the way to the finished display.
  void ExpectShownOnTheWay(const Installer& installer, const std::vector<std::string>& heldEntries,
                           const std::vector<std::pair<std::string, ScreenCondition>>& expected) {
    SessionOptions options = InstallerOptions(installer);
    options.argv = faults::DelayedOpensArgv(heldEntries, kHeldEntry, options.argv);
    TerminalSession session;
    std::vector<TerminalSession::WatchId> watches;
    for (const auto& [what, condition] : expected) watches.push_back(session.Watch(what, condition));
    ASSERT_TRUE(StartUnpacking(session, options, "dest"));
    ASSERT_TRUE(session.WaitFor("the finished progress display", DoneShown, nullptr, Duration{120000}));
    for (TerminalSession::WatchId watch : watches) EXPECT_TRUE(session.WaitFor(watch, nullptr, Duration{100}));
    session.Type(" ");
  }
};

TEST_F(ProgressTest, TheExamplePackageShowsFourCellsAndSixteenMoreEachEntry) {
  if (auto works = faults::StraceWorks(); !works)
    GTEST_SKIP() << "strace cannot hold up the entries here: " << works.message();
  Installer installer;
  ASSERT_TRUE(MakeExampleInstaller(pkg_ / "EXAMPLE.EXE", &installer));
  const char* const names[] = {"ZEV-SYS.DOC", "ZEV-INFO.EXE", "ZEV-SYS.EXE",
                               "FILE_ID.ANS", "FILE_ID.PCB",  "FILE_ID.DIZ"};
  const char* const percents[] = {".16", ".32", ".48", ".64", ".80"};
  // Each entry after the first holds up the screen of the entries before it.
  std::vector<std::string> held;
  std::vector<std::pair<std::string, ScreenCondition>> expected;
  for (int i = 1; i <= 5; ++i) {
    held.push_back(names[i]);
    expected.push_back({"after entry " + std::to_string(i), ShowsProgress(4 * i, percents[i - 1])});
  }
  expected.push_back({"at completion", ShowsProgress(25, "100")});
  ExpectShownOnTheWay(installer, held, expected);
}

TEST_F(ProgressTest, AHundredEntriesShowTwelveCellsAndFiftyAfterTheFiftieth) {
  if (auto works = faults::StraceWorks(); !works)
    GTEST_SKIP() << "strace cannot hold up the entries here: " << works.message();
  std::vector<PackageFile> files;
  for (int i = 1; i <= 100; ++i) files.push_back({FileName(i), "entry " + std::to_string(i) + "\n"});
  Installer installer;
  ASSERT_TRUE(MakePackage(files, &installer));
  // zevpack build's own step for a package of more than 25 entries.
  ASSERT_EQ(installer.listing["cells_per_entry"].get<double>(), 0.25);
  ExpectShownOnTheWay(installer, {FileName(4), FileName(5), FileName(51), FileName(100)},
                      {{"after entry 3", ShowsProgress(0, "..3")},
                       {"after entry 4", ShowsProgress(1, "..4")},
                       {"after entry 50", ShowsProgress(12, ".50")},
                       {"after entry 99", ShowsProgress(24, ".99")}});
}

TEST_F(ProgressTest, TenThousandEntriesMoveTheBarAndThePercentageWhileUnpacking) {
  StagePackage package;
  ASSERT_TRUE(MakeStagePackage(src_, pkg_ / "large.exe", Stage::kUnpacking, &package));
  const int entries = package.installer.listing["entry_count"];
  const double step = package.installer.listing["cells_per_entry"].get<double>();
  ASSERT_GT(step, 0.0);
  ASSERT_LE(step * entries, 25.0);

  TerminalSession session;
  auto early = session.Watch("a first cell and a few per cent", [](const Screen& screen) {
    const Progress shown = ProgressShown(screen);
    return shown.cells >= 1 && shown.cells <= 12 && shown.percent >= 4 && shown.percent <= 50;
  });
  auto later = session.Watch("more than half the bar", [](const Screen& screen) {
    const Progress shown = ProgressShown(screen);
    return shown.cells > 12 && shown.cells < 25 && shown.percent > 50 && shown.percent < 100;
  });
  ASSERT_TRUE(StartUnpacking(session, InstallerOptions(package.installer), "dest"));
  ASSERT_TRUE(session.WaitFor(early, nullptr, Duration{180000}));
  ASSERT_TRUE(session.WaitFor(later, nullptr, Duration{180000}));
  ASSERT_TRUE(session.WaitFor("the finished progress display", DoneShown, nullptr, Duration{180000}));
  session.Type(" ");
}

}  // namespace
}  // namespace e2e
