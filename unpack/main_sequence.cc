// Run-time error places in this module read 0001:line.
#define ZEV_MODULE 0x0001
#include "unpack/main_sequence.h"

#include "platform/files.h"
#include "platform/keys.h"
#include "platform/screen.h"
#include "screen/line_editor.h"
#include "screen/palette.h"
#include "screen/release_info.h"
#include "screen/layout.h"
#include "screen/screen_helpers.h"
#include "unpack/package_layout.h"
#include "unpack/separation.h"
#include "unpack/stages.h"
#include "unpack/unpacking.h"

// Takes an install from the packed executable to the end of the program. The archive is first
// copied out to a temporary file, so by the time the prompt appears there is something on disk to
// remove if the user leaves. Destination is the shared state: the prompt edits it,
// PrepareDestination rewrites it in place, and the unpacking and the information program then use
// the result. The command-line install calls the same steps without RunScreens.
Text Destination;

namespace {

void WriteStatus(const char* message) {
  Text text;
  Assign(text, message);
  WriteHighlighted(text, kGreen);
}

[[noreturn]] void AbandonInstallation() {
  FileVar archive;
  Text name;
  Assign(name, kTemporaryArchiveName);
  BindName(archive, name);
  EraseFile(archive);
  SavePalette();
  FadeOut();
  SetForeground(kWhite);
  SetBackground(kBlack);
  ClearScreen();
  FadeIn();
  EndProgram(0);
}

// Loops until the destination exists or could be made; Esc leaves the program.
void AskForDestination() {
  TerminatorSet terminators{};
  terminators.Add(kEnter);
  terminators.Add(kEsc);
  for (;;) {
    ReportStage(InstallStage::PromptWaits);
    SetCursorShape(Underline);
    const uint8_t endingKey = EditLine(kPromptField.column, kPromptField.row, kPromptField.width, kLightGrey, kWhite,
                                       kRed, kShadeCharacter, terminators, 1, Destination);
    if (endingKey == kEsc) AbandonInstallation();
    SetCursorShape(Hidden);
    // With checking on, a directory that can't be made would end the program; suspended, it gives
    // false and the loop asks again, with Destination already in its expanded form. Checking is
    // back on before either outcome is acted on.
    IoChecking = false;
    const bool ready = PrepareDestination();
    IoChecking = true;
    if (ready) return;
  }
}

}  // namespace

bool PrepareDestination() {
  Text expanded;
  ExpandPath(Destination, expanded);
  Destination = expanded;
  // Later code appends its own separator, so "C:\GAMES\" must become "C:\GAMES" here.
  if (!Destination.Empty() && Destination.Last() == '\\') --Destination.length;
  FindEntry(Destination, kDirectoryAttribute, EntrySearch);
  if (SystemError == 0) return true;
  MakeDirectory(Destination);
  return LastIoResult() == 0;
}

void SeparateAndCheckArchive() {
  SetCursorShape(Hidden);
  SavedProgressPos = ScreenPosition{kProgressBar.column, kProgressBar.row};
  WriteLineBreak();
  // Must come before StubImageSize and CheckIndex, which depend on the build data this loads.
  ReadBuildData();
  SeparateArchive(StubImageSize());
  WriteStatus("separated installation package archive from executable...");
  WriteLineBreak();
  CheckIndex();
  WriteStatus("file allocation index read...");
}

void RunScreens() {
  SavePalette();
  FadeOut();
  CopyToScreenMemory(BuildData()->LogoImage);
  FadeIn();
  ReportStage(InstallStage::LogoShown);

  ShowLamp(kUserInputLamp.column, kUserInputLamp.row, kBlink + kLightRed, kBlack);
  SetForeground(kWhite);
  SetBackground(kBlack);
  MoveCursor(kPromptLabel.column, kPromptLabel.row);
  WriteText("destination");
  AskForDestination();
  // The lamp blinks only while input is awaited; the same colour without kBlink makes it steady.
  ShowLamp(kUserInputLamp.column, kUserInputLamp.row, kLightRed, kBlack);

  ReportStage(InstallStage::ReleaseInfoWaits);
  const ReleaseInfo& release = BuildData()->release;
  // Only the releaser name is stored shifted, so it alone is decoded, in a copy; date and time
  // pass as stored.
  ShowReleaseInfo(ShownRelease{RestoredReleaserName(release), release.ReleaseDate, release.ReleaseTime});
  UnpackAll(Destination);

  // The clear keeps the colours the unpacking left: blinking light red on black.
  SavePalette();
  FadeOut();
  ClearScreen();
  FadeIn();

  EndAfterInformation(true);
}

void EndAfterInformation(bool runInformation) {
  if (runInformation) {
    // A copy, so that appending the file name leaves Destination itself unchanged.
    Text program = Destination;
    AppendText(program, "\\ZEV-INFO.EXE");
    Text commandLine{};
    RunProgram(program, commandLine);
  }
  SetCursorShape(Underline);
  EndProgram(0);
}

void RunMainSequence() {
  SeparateAndCheckArchive();
  RunScreens();
}
