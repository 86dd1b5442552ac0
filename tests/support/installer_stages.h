// An installer driven to each stage of its run, with an information program that
// reports when it started and what terminal modes it was given; and the screens
// that tell the stages apart.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tests/support/installer_runs.h"

namespace e2e {

enum class Stage {
  kFade,          // the logo fading in, after the two status messages
  kPrompt,        // the destination prompt
  kReleaseInfo,   // the release information, waiting for a key
  kUnpacking,     // between the first and the last entry
  kDone,          // "done!", waiting for a key
  kInfoProgram,   // the information program running
};
const char* StageName(Stage stage);
inline void PrintTo(Stage stage, std::ostream* out) { *out << StageName(stage); }

// The information program of the stage packages: a shell script that writes the
// terminal's `stty -g` into INFO.RUN beside itself, shows a line, and waits until
// INFO.GO appears there (a minute at most), then writes INFO.END.
inline constexpr char kInfoStarted[] = "INFO.RUN";
inline constexpr char kInfoGo[] = "INFO.GO";
inline constexpr char kInfoEnded[] = "INFO.END";
inline constexpr char kInfoLine[] = "zev-info: the information program runs";
std::string InfoProgramScript();

// What a stage package unpacks, relative to the destination, with contents.
struct UnpackedFile {
  std::string path;  // with "/" between directories
  std::string content;
};

// The package behind every stage test: the information program, a readme, and a
// directory of filler files; for the unpacking stage so many that unpacking lasts
// long enough to be caught in the middle.
struct StagePackage {
  Installer installer;
  std::vector<UnpackedFile> files;
};
testing::AssertionResult MakeStagePackage(const fs::path& src, const fs::path& output,
                                          Stage stage, StagePackage* package);

bool AtReleaseInfo(const Screen& screen);
bool AtDone(const Screen& screen);
// The "path creation" lamp blinks and "done!" is not shown yet.
bool InUnpacking(const Screen& screen);
// "Runtime error CODE at XXXX:XXXX." stands on the screen.
bool ShowsRuntimeError(const Screen& screen, const std::string& code);

// Fills the whole terminal with kScribble, as another program would draw over it.
inline constexpr char kScribble = '~';
void Scribble(TerminalSession& session, int columns, int rows);
// The given rows, as far as the terminal shows them, hold the texts that expected
// holds there (first 80 columns), and no scribble is left on them.
ScreenCondition RowsAsIn(const Screen& expected, std::vector<int> rows);
// The rows of the logo screen that do not change while unpacking goes on.
std::vector<int> RowsSteadyAt(Stage stage);

// Waits until the file exists; fails after the timeout.
testing::AssertionResult WaitForFile(const fs::path& path, Duration timeout = kDefaultTimeout);

// One installer run on a stage package, in its own working directory.
class StageRun {
 public:
  StageRun(const StagePackage& package, const fs::path& work);

  TerminalSession& session() { return session_; }
  // How the installer is started; Reach fills in the program and its directory.
  SessionOptions& options() { return options_; }
  fs::path destination() const { return work_ / "DEST"; }
  fs::path tempArchive() const { return work_ / kTempArchive; }

  // Starts the installer and takes it to the stage, ready for what the test does
  // there. At kUnpacking, action (if any) runs on the session's reader thread at
  // the first screen of the unpacking, so that it lands while the entries are
  // written; of the session it may only use pid() and Type().
  testing::AssertionResult Reach(Stage stage, std::function<void()> action = {});
  // The screen as it stood when the stage was reached.
  const Screen& stageScreen() const { return stageScreen_; }

  // From the stage reached, takes the installer on to its normal end: every file
  // unpacked, the information program started in the terminal's own modes, exit 0.
  testing::AssertionResult FinishFrom(Stage stage);
  // Lets the information program end.
  void ReleaseInfoProgram();
  bool InfoProgramStarted() const;
  // What the information program found the terminal's modes to be, and its pid.
  std::string InfoProgramModes() const;
  pid_t InfoProgramPid() const;

  testing::AssertionResult ExpectFilesUnpacked() const;

 private:
  const StagePackage& package_;
  fs::path work_;
  SessionOptions options_;
  TerminalSession session_;
  Screen stageScreen_;
};

}  // namespace e2e
