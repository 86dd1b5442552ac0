// The stages of an installation as an observer can follow them. The installer
// sets no observer; zevpack's preview runs the same code headless and takes its
// picture at the stage it was asked for, so it never has to guess from the cells.
#pragma once

#include <stdint.h>

enum class InstallStage : uint8_t {
  LogoShown,         // the logo has faded in
  PromptWaits,       // the destination prompt is about to be drawn and waited on
  ReleaseInfoWaits,  // the release information is about to be shown and waited on
  EntryBegins,       // an entry's line is in the window and its work starts
  DoneWaits,         // the finished display waits for its key
};

// Called, when set, as each stage is reached; entry is the entry's number for
// EntryBegins, 0 otherwise.
extern void (*StageObserver)(InstallStage stage, int32_t entry);

inline void ReportStage(InstallStage stage, int32_t entry = 0) {
  if (StageObserver != nullptr) StageObserver(stage, entry);
}
