// zevpack's preview draws what the installer draws: its picture of each stage,
// cell for cell, against the installer's screen at that stage on a real terminal.
#include <array>
#include <sstream>

#include "pack/preview.h"
#include "platform/cp437.h"
#include "tests/support/faults.h"
#include "tests/support/installer_runs.h"

namespace e2e {
namespace {

// The 16 text colours as the terminal shows them with the palette the installer
// starts with, which every stage but the fades has.
constexpr std::array<Rgb, 16> kTextColours = {{{0, 0, 0},
                                               {0, 0, 170},
                                               {0, 170, 0},
                                               {0, 170, 170},
                                               {170, 0, 0},
                                               {170, 0, 170},
                                               {170, 85, 0},
                                               {170, 170, 170},
                                               {85, 85, 85},
                                               {85, 85, 255},
                                               {85, 255, 85},
                                               {85, 255, 255},
                                               {255, 85, 85},
                                               {255, 85, 255},
                                               {255, 255, 85},
                                               {255, 255, 255}}};

std::string Glyph(uint8_t code) {
  uint8_t bytes[4];
  const int count = EncodeUtf8(Cp437ToUnicode(code), bytes);
  return std::string(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
}

// The first cell where the terminal differs from the picture, or "" when none does.
std::string Difference(const Screen& screen, const ScreenImage& picture) {
  for (int row = 1; row <= 25; ++row) {
    for (int column = 1; column <= 80; ++column) {
      const size_t at = static_cast<size_t>((row - 1) * 80 + column - 1) * 2;
      const uint8_t code = picture[at];
      const uint8_t attribute = picture[at + 1];
      const Cell cell = screen.At(column, row);
      const Rgb foreground = kTextColours[attribute & 0x0F];
      const Rgb background = kTextColours[(attribute >> 4) & 0x07];
      const bool blink = (attribute & 0x80) != 0;
      if (cell.text == Glyph(code) && cell.foreground == foreground && cell.background == background &&
          cell.blink == blink)
        continue;
      std::ostringstream out;
      out << "column " << column << ", row " << row << ": the preview has character " << int{code}
          << " in attribute " << std::hex << int{attribute} << ", the terminal \"" << cell.text << "\" in "
          << cell.foreground << " on " << cell.background << (cell.blink ? ", blinking" : "");
      return out.str();
    }
  }
  return "";
}

TEST(PreviewMatchTest, EveryStageOfThePreviewIsTheInstallersScreenThen) {
  if (auto works = faults::StraceWorks(); !works)
    GTEST_SKIP() << "strace cannot hold up the entry that the unpacking picture shows: " << works.message();
  TemporaryDirectory dir;
  const fs::path work = dir.Make("work");
  Installer installer;
  ASSERT_TRUE(MakeExampleInstaller(dir.Make("pkg") / "EXAMPLE.EXE", &installer));

  // In the order of PreviewStage.
  struct Stage {
    ScreenImage picture;
    TerminalSession::WatchId watch;
  };
  std::vector<Stage> stages;
  TerminalSession session;
  for (PreviewStage stage : {PreviewStage::Logo, PreviewStage::Prompt, PreviewStage::Release,
                             PreviewStage::Unpacking, PreviewStage::Done}) {
    ScreenImage picture = PreviewScreen(installer.path, stage);
    auto watch = session.Watch(std::string("the preview's ") + PreviewStageName(stage) + " picture",
                               [picture](const Screen& screen) { return Difference(screen, picture).empty(); });
    stages.push_back({picture, watch});
  }

  // The unpacking picture shows the fourth of six entries begun: its creation is
  // held up, so the screen stands still there.
  SessionOptions options;
  options.argv = faults::DelayedOpensArgv({"FILE_ID.ANS"}, Duration{700}, {installer.path.string()});
  options.workingDirectory = work;
  ASSERT_TRUE(session.Start(options));
  // The installer is taken on when it shows the preview's picture of a wait, so a
  // text the two disagree on shows as that wait never coming. Enter on the empty
  // field, as the preview answers it: the current directory.
  auto reach = [&](PreviewStage stage) {
    const Stage& at = stages[static_cast<size_t>(stage)];
    testing::AssertionResult seen = session.WaitFor(at.watch);
    if (!seen) seen << "\nthe first difference: " << Difference(session.Current(), at.picture);
    return seen;
  };
  ASSERT_TRUE(reach(PreviewStage::Prompt));
  session.Type(keys::kEnter);
  ASSERT_TRUE(reach(PreviewStage::Release));
  session.Type(" ");
  ASSERT_TRUE(reach(PreviewStage::Done));
  for (PreviewStage shownOnTheWay : {PreviewStage::Logo, PreviewStage::Unpacking}) {
    SCOPED_TRACE(PreviewStageName(shownOnTheWay));
    EXPECT_TRUE(session.Seen(stages[static_cast<size_t>(shownOnTheWay)].watch));
  }
  session.Type(" ");
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
}

}  // namespace
}  // namespace e2e
