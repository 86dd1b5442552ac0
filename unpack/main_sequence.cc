#include "unpack/main_sequence.h"

#include "platform/files.h"
#include "platform/screen.h"
#include "screen/line_editor.h"
#include "screen/palette.h"
#include "screen/release_info.h"
#include "screen/screen_helpers.h"
#include "unpack/package_layout.h"
#include "unpack/separation.h"
#include "unpack/unpacking.h"

Text Destination;
ScreenPosition SavedProgressPos;
SearchRecord EntrySearch;

namespace {

constexpr uint8_t kEnter = 13;
constexpr uint8_t kEscape = 27;

void WriteStatus(const char* message) {
  Text text;
  Assign(text, message);
  WriteHighlighted(text, 2);
}

[[noreturn]] void AbandonInstallation() {
  FileVar archive;
  Text name;
  Assign(name, kTemporaryArchiveName);
  BindName(archive, name);
  EraseFile(archive);
  SavePalette();
  FadeOut();
  SetForeground(15);
  SetBackground(0);
  ClearScreen();
  FadeIn();
  EndProgram(0);
}

// Loops until the destination exists or could be made; Esc leaves the program.
void AskForDestination() {
  TerminatorSet terminators{};
  terminators.Add(kEnter);
  terminators.Add(kEscape);
  for (;;) {
    SetCursorShape(Underline);
    const uint8_t endingKey = EditLine(37, 8, 43, 7, 15, 4, kShadeCharacter, terminators, 1, Destination);
    if (endingKey == kEscape) AbandonInstallation();
    SetCursorShape(Hidden);
    Text expanded;
    ExpandPath(Destination, expanded);
    Destination = expanded;
    if (!Destination.Empty() && Destination.Last() == '\\') --Destination.length;
    FindEntry(Destination, kDirectoryAttribute, EntrySearch);
    if (SystemError == 0) return;
    IoChecking = false;
    MakeDirectory(Destination);
    IoChecking = true;
    if (LastIoResult() == 0) return;
  }
}

}  // namespace

void RunMainSequence() {
  SetCursorShape(Hidden);
  SavedProgressPos = ScreenPosition{43, 8};
  WriteLineBreak();
  ReadBuildData();
  SeparateArchive(StubImageSize());
  WriteStatus("separated installation package archive from executable...");
  WriteLineBreak();
  CheckIndex();
  WriteStatus("file allocation index read...");

  SavePalette();
  FadeOut();
  CopyToScreenMemory(BuildData()->LogoImage);
  FadeIn();

  ShowLamp(40, 10, 28, 0);
  SetForeground(15);
  SetBackground(0);
  MoveCursor(38, 7);
  WriteText("destination");
  AskForDestination();
  ShowLamp(40, 10, 12, 0);

  ShowReleaseInfo();
  UnpackAll(Destination);

  // The clear keeps the colours the unpacking left: blinking light red on black.
  SavePalette();
  FadeOut();
  ClearScreen();
  FadeIn();

  Text program = Destination;
  AppendText(program, "\\ZEV-INFO.EXE");
  Text commandLine{};
  RunProgram(program, commandLine);
  SetCursorShape(Underline);
  EndProgram(0);
}
