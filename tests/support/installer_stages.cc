/*
 * Brings an installer to a chosen stage of its run, where a test can act on it, then carries it to
 * its end and checks the outcome. The package's information program is a shell script that works
 * with the runner through files in the destination: one tells that it has started and holds the
 * modes and process id it saw, one lets it go on, one tells that it ended. Reach and FinishFrom
 * split one fixed sequence of keys and waits between them, so FinishFrom must be given the stage
 * that Reach got to.
 */
#include "tests/support/installer_stages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <regex>
#include <thread>

#include "screen/layout.h"
namespace e2e {
namespace {

// Enough entries that unpacking takes a good part of a second even on a fast
// machine: each entry is a file created, written, closed and shown.
constexpr int kManyFillerFiles = 10000;
constexpr int kFewFillerFiles = 10;
constexpr size_t kFillerSize = 1000;

// Index 0 gives F0000.DAT and 9999 gives F9999.DAT, so the 10000 files of the largest package just
// fill the four digits.
std::string FillerName(int index) {
  char name[24];
  snprintf(name, sizeof name, "F%04d.DAT", index);
  return name;
}

// In milliseconds, so three minutes; it bounds each wait that spans the unpacking.
constexpr Duration kUnpackTimeout{180000};

}  // namespace

const char* StageName(Stage stage) {
  switch (stage) {
    case Stage::kFade: return "Fade";
    case Stage::kPrompt: return "Prompt";
    case Stage::kReleaseInfo: return "ReleaseInfo";
    case Stage::kUnpacking: return "Unpacking";
    case Stage::kDone: return "Done";
    case Stage::kInfoProgram: return "InfoProgram";
  }
  // Reached only by a value outside the enumeration. Having no default case lets the compiler warn
  // when a new stage is not handled above.
  return "?";
}

// The modes and the process id go to INFO.TMP, which is then renamed, so whoever sees the started
// file finds both lines complete. The loop gives up after 1200 sleeps of 0.05 s, about a minute,
// so a script that nobody releases still ends; it writes the ended file in that case too.
std::string InfoProgramScript() {
  return std::string(
             "#!/bin/sh\n"
             "here=$(dirname \"$0\")\n"
             "{ stty -g; echo $$; } > \"$here/INFO.TMP\" 2>&1\n"
             "mv \"$here/INFO.TMP\" \"$here/") +
         kInfoStarted +
         "\"\n"
         "echo '" +
         kInfoLine +
         "'\n"
         "i=0\n"
         "while [ ! -e \"$here/" +
         kInfoGo +
         "\" ] && [ $i -lt 1200 ]; do\n"
         "  sleep 0.05\n"
         "  i=$((i + 1))\n"
         "done\n"
         "echo ended > \"$here/" +
         kInfoEnded + "\"\n";
}

testing::AssertionResult MakeStagePackage(const fs::path& src, const fs::path& output,
                                          Stage stage, StagePackage* package) {
  // Only the unpacking stage needs a long run, so the other stages are spared building and
  // unpacking thousands of files.
  const int fillerFiles = stage == Stage::kUnpacking ? kManyFillerFiles : kFewFillerFiles;
  package->files.clear();
  package->files.push_back({"ZEV-INFO.EXE", InfoProgramScript()});
  package->files.push_back({"README.TXT", "read me\r\n"});
  for (int i = 0; i < fillerFiles; ++i)
    package->files.push_back({"FILLER/" + FillerName(i), Pattern(kFillerSize, static_cast<uint32_t>(i))});
  for (const UnpackedFile& file : package->files) {
    // The fillers lie in a subdirectory that must exist before they are written; for a directory
    // already there the call does nothing.
    fs::create_directories((src / file.path).parent_path());
    WriteFile(src / file.path, file.content);
  }
  // The fillers are named by their directory, one argument instead of up to 10000.
  // ExpectFilesUnpacked later looks for them under the same FILLER/ path.
  if (auto built = BuildInstaller(output, {src / "ZEV-INFO.EXE", src / "README.TXT", src / "FILLER"},
                                  &package->installer);
      !built)
    return built;
  chmod(output.c_str(), 0755);
  return testing::AssertionSuccess();
}

bool AtReleaseInfo(const Screen& screen) { return ReleaseInfoShown(screen); }

bool AtDone(const Screen& screen) { return DoneShown(screen); }

// Both screens that wait for a key are ruled out explicitly, so the result does not depend on how
// the lamp looks while they are up.
bool InUnpacking(const Screen& screen) {
  const Cell lamp = screen.At(kPathCreationLamp.column, kPathCreationLamp.row);
  return lamp.text == kLampGlyph && lamp.blink && lamp.foreground == colours::kLightRed &&
         !AtReleaseInfo(screen) && !AtDone(screen);
}

bool ShowsRuntimeError(const Screen& screen, const std::string& code) {
  // Written at the cursor, the message may run on into the next row.
  std::string text;
  for (int row = 1; row <= screen.rows(); ++row) text += screen.Text(1, row, screen.columns());
  // The code goes into the expression unescaped, so it may be a pattern as well as plain digits.
  // The address must be two groups of four capital hexadecimal digits.
  const std::regex message("Runtime error " + code + " at [0-9A-F]{4}:[0-9A-F]{4}\\.");
  return std::regex_search(text, message);
}

// Each row is reached by its own cursor move, not by line feeds, so filling the last row does not
// scroll the others away. The cursor ends at the top left with attributes reset.
void Scribble(TerminalSession& session, int columns, int rows) {
  std::string bytes = "\x1b[0m";
  for (int row = 1; row <= rows; ++row)
    bytes += "\x1b[" + std::to_string(row) + ";1H" + std::string(columns, kScribble);
  bytes += "\x1b[H";
  session.ShowOnTerminal(bytes);
}

// The expected screen and the rows are copied into the condition, which outlives this call. The
// width compared is the smallest of 80 and both screens' widths, 60 for instance if either has 60
// columns. Rows below the current screen's end are skipped, and an empty list holds for any
// screen.
ScreenCondition RowsAsIn(const Screen& expected, std::vector<int> rows) {
  return [expected, rows = std::move(rows)](const Screen& screen) {
    const int width = std::min({80, screen.columns(), expected.columns()});
    for (int row : rows) {
      if (row > screen.rows()) continue;
      if (screen.Text(1, row, width) != expected.Text(1, row, width)) return false;
    }
    return true;
  };
}

std::vector<int> RowsSteadyAt(Stage stage) {
  std::vector<int> rows;
  switch (stage) {
    case Stage::kPrompt:
    case Stage::kReleaseInfo:
    case Stage::kDone:
      for (int row = 1; row <= 25; ++row) rows.push_back(row);
      break;
    case Stage::kUnpacking:
      // All but the progress bar's row and the message window's.
      for (int row = 1; row <= 25; ++row)
        if (row != kProgressBar.row && (row < kMessageWindow.row || row >= kMessageWindow.row + kMessageWindow.height))
          rows.push_back(row);
      break;
    // Nothing is promised for these stages; given to RowsAsIn, the empty list makes a condition
    // that always holds.
    case Stage::kFade:
    case Stage::kInfoProgram:
      break;
  }
  return rows;
}

// Polls every 20 ms and looks once before testing the deadline, so even a zero timeout finds a
// file that is already there. An error while looking counts as not there yet, and a dangling
// symbolic link counts as there.
testing::AssertionResult WaitForFile(const fs::path& path, Duration timeout) {
  const auto deadline = Clock::now() + timeout;
  std::error_code error;
  while (!fs::exists(fs::symlink_status(path, error))) {
    if (Clock::now() >= deadline)
      return testing::AssertionFailure() << path << " did not appear within " << timeout.count()
                                         << " ms";
    std::this_thread::sleep_for(Duration{20});
  }
  return testing::AssertionSuccess();
}

StageRun::StageRun(const StagePackage& package, const fs::path& work)
    : package_(package), work_(work) {}

namespace {

// A screen seen by a watch may be part of a frame that arrived in two reads; a
// screen that waits for a key is taken once it has settled.
void TakeSettled(TerminalSession& session, Screen* screen) {
  session.Pause(Duration{150});
  *screen = session.Current();
}

}  // namespace

testing::AssertionResult StageRun::Reach(Stage stage, std::function<void()> action) {
  // Both watches are set before the program starts, so a screen that comes and goes quickly is not
  // missed between two waits. The prompt's watch also serves the fade stage, where it must not
  // have been seen yet.
  auto messages = session_.Watch("both status messages", StatusMessagesOn(2, 3));
  auto prompt = session_.Watch("the destination prompt", PromptShown);
  options_.argv = {package_.installer.path.string()};
  options_.workingDirectory = work_;
  if (auto started = session_.Start(options_); !started) return started;

  if (stage == Stage::kFade) {
    if (auto seen = session_.WaitFor(messages); !seen) return seen;
    // Into the fade-out, which lasts 64 frames.
    session_.Pause(Duration{300});
    // The screen is taken before the check: if the prompt has still not been seen afterwards, the
    // picture dates from before it.
    stageScreen_ = session_.Current();
    if (session_.Seen(prompt))
      return testing::AssertionFailure() << "the fades were over before the stage was caught";
    return testing::AssertionSuccess();
  }
  if (auto seen = session_.WaitFor(prompt); !seen) return seen;
  if (stage == Stage::kPrompt) {
    TakeSettled(session_, &stageScreen_);
    return testing::AssertionSuccess();
  }

  session_.Type("dest");
  session_.Type(keys::kEnter);
  if (auto seen = session_.WaitFor("the release information", AtReleaseInfo); !seen) return seen;
  if (stage == Stage::kReleaseInfo) {
    TakeSettled(session_, &stageScreen_);
    return testing::AssertionSuccess();
  }

  if (stage == Stage::kUnpacking) {
    // The watch is set before the key that starts the unpacking. The action runs inside the
    // condition, as soon as a matching screen is examined and before WaitFor returns; at the other
    // stages it is ignored.
    auto unpacking = session_.Watch("the unpacking under way", [action](const Screen& s) {
      if (!InUnpacking(s)) return false;
      if (action) action();
      return true;
    });
    session_.Type(" ");
    // The screen is filled in by the wait itself, since the display goes on changing while files
    // are unpacked.
    return session_.WaitFor(unpacking, &stageScreen_, kUnpackTimeout);
  }
  session_.Type(" ");
  if (auto seen = session_.WaitFor("the finished progress display", AtDone, nullptr,
                                   kUnpackTimeout);
      !seen)
    return seen;
  if (stage == Stage::kDone) {
    TakeSettled(session_, &stageScreen_);
    return testing::AssertionSuccess();
  }

  session_.Type(" ");
  // The script's start is awaited through its file and not on the screen; once that exists,
  // InfoProgramModes and InfoProgramPid have their data.
  if (auto started = WaitForFile(destination() / kInfoStarted); !started) return started;
  stageScreen_ = session_.Current();
  return testing::AssertionSuccess();
}

// Each case does the step that leads to the next stage and falls through. From kReleaseInfo, for
// example, it types a key, waits for the finished display, types another and waits for the script.
// kUnpacking begins with a wait because Reach has already typed its key.
testing::AssertionResult StageRun::FinishFrom(Stage stage) {
  switch (stage) {
    case Stage::kFade:
      if (auto seen = session_.WaitFor("the destination prompt", PromptShown); !seen) return seen;
      [[fallthrough]];
    case Stage::kPrompt:
      session_.Type("dest");
      session_.Type(keys::kEnter);
      if (auto seen = session_.WaitFor("the release information", AtReleaseInfo); !seen)
        return seen;
      [[fallthrough]];
    case Stage::kReleaseInfo:
      session_.Type(" ");
      [[fallthrough]];
    case Stage::kUnpacking:
      if (auto seen = session_.WaitFor("the finished progress display", AtDone, nullptr,
                                       kUnpackTimeout);
          !seen)
        return seen;
      [[fallthrough]];
    case Stage::kDone:
      session_.Type(" ");
      if (auto started = WaitForFile(destination() / kInfoStarted); !started) return started;
      [[fallthrough]];
    case Stage::kInfoProgram:
      break;
  }
  // These are the modes the script itself noted at its start, so this shows that the terminal was
  // restored before the program ran and not merely by the end.
  if (InfoProgramModes() != session_.TerminalModesAtStart())
    return testing::AssertionFailure()
           << "the information program found the terminal in other modes than before the "
              "installer: ["
           << InfoProgramModes() << "], before: [" << session_.TerminalModesAtStart() << "]";
  // The script is held in its loop until this, and the installer's exit is awaited only
  // afterwards.
  ReleaseInfoProgram();
  ExitStatus status;
  if (auto ended = session_.WaitForExit(&status); !ended) return ended;
  if (!status.exited || status.code != 0)
    return testing::AssertionFailure() << "the installer did not end normally: "
                                       << status.Describe() << "\n"
                                       << session_.Current().Dump();
  if (!fs::exists(destination() / kInfoEnded))
    return testing::AssertionFailure() << "the information program did not run to its end";
  if (fs::exists(fs::symlink_status(tempArchive())))
    return testing::AssertionFailure() << "the temporary archive is still there";
  if (session_.TerminalModes() != session_.TerminalModesAtStart())
    return testing::AssertionFailure() << "the terminal's modes after the installer differ";
  return ExpectFilesUnpacked();
}

// The content does not matter, as the script only tests that the file exists.
void StageRun::ReleaseInfoProgram() { WriteFile(destination() / kInfoGo, ""); }

bool StageRun::InfoProgramStarted() const {
  return fs::exists(destination() / kInfoStarted);
}

std::string StageRun::InfoProgramModes() const {
  std::string text = ReadFile(destination() / kInfoStarted);
  return text.substr(0, text.find('\n'));
}

// The id is the second line of the started file, after the modes. Without a line feed the result
// is -1, which a caller must rule out before signalling, since kill takes -1 for every process it
// may signal.
pid_t StageRun::InfoProgramPid() const {
  std::string text = ReadFile(destination() / kInfoStarted);
  const size_t line = text.find('\n');
  return line == std::string::npos ? -1 : static_cast<pid_t>(std::atol(text.c_str() + line + 1));
}

// Stops at the first file that is missing or differs; a symbolic link fails even if its target has
// the right content. Additional files are not reported, and the script's own marker files do lie
// in the same directory.
testing::AssertionResult StageRun::ExpectFilesUnpacked() const {
  for (const UnpackedFile& file : package_.files) {
    const fs::path path = destination() / file.path;
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(path, error)))
      return testing::AssertionFailure() << file.path << " was not unpacked";
    if (ReadFile(path) != file.content)
      return testing::AssertionFailure() << file.path << " differs from the packed file";
  }
  return testing::AssertionSuccess();
}

}  // namespace e2e
