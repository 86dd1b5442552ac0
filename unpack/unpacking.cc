// Run-time error places in this module read 0003:line.
#define ZEV_MODULE 0x0003
#include "unpack/unpacking.h"

#include "platform/files.h"
#include "platform/screen.h"
#include "platform/text_helpers.h"
#include "screen/layout.h"
#include "screen/screen_helpers.h"
#include "unpack/package_layout.h"
#include "unpack/progress_step.h"
#include "unpack/separation.h"
#include "unpack/stages.h"
#include "unpack/word_stream.h"

ScreenPosition SavedProgressPos;
SearchRecord EntrySearch;

static_assert(kProgressBar.width == kProgressBarCells, "the bar drawn is the bar the block shares out");

namespace {

constexpr int32_t kCopyBlockSize = 4096;
constexpr int kWindowLines = kMessageWindow.height;
constexpr int kLineWidth = 78;
// Lines are kept this long although the window shows only 32 columns of them.
constexpr int kLinePadding = 76;

using MessageLine = ShortText<kLineWidth>;

MessageLine MessageLines[kWindowLines];
// Runs from 1 to kWindowLines and names the line the next entry fills. It rests at kWindowLines
// once the window is full.
uint8_t NextLine;
int32_t CellsDrawn;
Text SavedDir;
Text RelativeDir;
FileVar TemporaryFile;
FileVar OutputFile;
uint8_t CopyBlock[kCopyBlockSize];

void ClearWindow() {
  for (int row = kMessageWindow.row; row < kMessageWindow.row + kWindowLines; ++row) {
    MoveCursor(kMessageWindow.column, static_cast<uint8_t>(row));
    SetColors(kWhite, kBlack);
    for (int k = 0; k < kMessageWindow.width; ++k) WriteChar(' ');
  }
}

void RedrawWindow() {
  for (int k = 1; k <= kWindowLines; ++k) {
    MoveCursor(kMessageWindow.column, static_cast<uint8_t>(kMessageWindow.row - 1 + k));
    SetBackground(kBlack);
    SetForeground(kWhite);
    Text line;
    Assign(line, MessageLines[k - 1]);
    // Stored lines run to 76 characters, so PadText has to cut as well as fill; the write then
    // covers exactly the window's width.
    WriteText(PadText(line, ' ', kMessageWindow.width));
  }
}

void ScrollWindow() {
  for (int k = 0; k < kWindowLines - 1; ++k) MessageLines[k] = MessageLines[k + 1];
  MessageLines[kWindowLines - 1].length = 0;
}

// The destination's text is worn away from the front of the current directory's
// while it still occurs in it; what is left is the part below the destination.
void FindRelativeDir(const Text& destination) {
  Text remaining = destination;
  CurrentDirectory(RelativeDir);
  RelativeDir = UpperText(RelativeDir);
  // With C:\PKG as destination and C:\PKG\DOCS current, both lose one character per turn until the
  // destination is empty and \DOCS is left. The loop relies on FindText giving 0 for an empty
  // text. A destination that does not occur at all leaves the whole path.
  while (FindText(remaining, RelativeDir) != 0) {
    DeleteChars(RelativeDir, 1, 1);
    DeleteChars(remaining, 1, 1);
  }
  if (!RelativeDir.Empty() && RelativeDir.At(1) == '\\') DeleteChars(RelativeDir, 1, 1);
  if (!RelativeDir.Empty()) AppendChar(RelativeDir, '\\');
}

// A kind that is neither file nor directory returns with the line untouched. It is already empty,
// because UnpackAll and ScrollWindow clear lines before they come into use, so such an entry takes
// up a blank row.
void FillMessageLine(const PackageEntry& entry) {
  MessageLine& line = MessageLines[NextLine - 1];
  if (entry.Kind == kFileEntry || entry.Kind == kExecutableEntry) {
    Text joined = RelativeDir;
    AppendText(joined, entry.Name);
    Assign(line, joined);
  } else if (entry.Kind == kDirectoryEntry) {
    Text joined;
    Assign(joined, entry.Name);
    AppendChar(joined, '\\');
    Assign(line, joined);
  } else {
    return;
  }
  while (line.length < kLinePadding) AppendChar(line, ' ');
}

// Reads on from where the previous entry stopped: the archive is opened once and nothing here
// repositions it, so entries must be copied in order and to their full size.
void CopyFileEntry(const PackageEntry& entry) {
  Text name;
  Assign(name, entry.Name);
  BindName(OutputFile, name);
  if (entry.Kind == kExecutableEntry) {
    CreateProgramFile(OutputFile, 1);
  } else {
    CreateFile(OutputFile, 1);
  }
  // A negative size is taken as empty: the block would not fit its buffer.
  const int32_t size = entry.Size < 0 ? 0 : entry.Size;
  int32_t copied = 0;
  // The last block is cut to what remains, so copied meets size exactly: 4097 bytes go as 4096 and
  // 1. An empty entry makes one pass with a block of 0.
  do {
    const int32_t block = size - copied < kCopyBlockSize ? size - copied : kCopyBlockSize;
    const void* bytes = ReadBlockInPlace(TemporaryFile, CopyBlock, static_cast<uint16_t>(block));
    WriteBlock(OutputFile, bytes, static_cast<uint16_t>(block));
    copied += block;
  } while (copied != size);
  CloseFile(OutputFile);
  // NOTES.DO_ becomes NOTES.DOC and a lone _ becomes C. The copy is closed first, since the
  // conversion gets it by name.
  if (!name.Empty() && name.Last() == '_') {
    Text target = name;
    target.chars[target.length - 1] = 'C';
    ConvertWordStream(name, target);
  }
}

// Names are paths from the destination, so DOCS\OLD is entered from there whatever directory came
// before. The program then stays in it, which is how the following file entries land in the right
// place.
void EnterDirectoryEntry(const Text& destination, const PackageEntry& entry) {
  Text name;
  Assign(name, entry.Name);
  ChangeDirectory(destination);
  FindEntry(name, kDirectoryAttribute, EntrySearch);
  if (SystemError != 0) MakeDirectory(name);
  ChangeDirectory(name);
}

// After entry i the bar holds the integer part of i x CellsPerEntry cells and the
// field shows that of 4 x i x CellsPerEntry, so a step below one cell still moves.
void ShowProgress(int32_t entryNumber) {
  PlaceCursor(SavedProgressPos.column, SavedProgressPos.row);
  SetColors(kBlack, kRed);
  const ProgressStep step = StepThatReads(CellsPerEntryBits());
  const int32_t due = WholeOf(static_cast<uint32_t>(entryNumber), step, kProgressBarCells);
  while (CellsDrawn < due) {
    WriteChar(kShadeCharacter);
    ++CellsDrawn;
  }
  SaveCursorPos(SavedProgressPos.column, SavedProgressPos.row);
  MoveCursor(kPercentDigits.column, kPercentDigits.row);
  SetColors(kLightRed, kBlack);
  // Taken from the step itself and not from the cells: at 0.25 cells an entry, entry 3 shows 3
  // percent while the bar is still empty. The factor 4 holds because 25 cells make 100 percent.
  const int32_t percent = WholeOf(static_cast<uint32_t>(entryNumber), FourTimes(step), 100);
  Text shown = NumberText(percent);
  if (shown.length == 1) {
    PrependText(shown, "..");
  } else if (shown.length == 2) {
    PrependText(shown, ".");
  }
  WriteText(shown);
}

void UnpackEntry(Text& destination, int32_t entryNumber) {
  const PackageEntry entry = Entry(entryNumber);
  destination = UpperText(destination);
  FindRelativeDir(destination);
  FillMessageLine(entry);
  RedrawWindow();
  // The scroll changes only the stored lines. The full window stays on screen until the next
  // entry's redraw, which then finds its last line free.
  if (++NextLine == kWindowLines + 1) {
    ScrollWindow();
    NextLine = kWindowLines;
  }
  ReportStage(InstallStage::EntryBegins, entryNumber);
  if (entry.Kind != kDirectoryEntry) {
    CopyFileEntry(entry);
  } else {
    EnterDirectoryEntry(destination, entry);
  }
  ShowProgress(entryNumber);
}

void FinishDisplay() {
  PlaceCursor(SavedProgressPos.column, SavedProgressPos.row);
  SetColors(kBlack, kRed);
  for (int32_t k = CellsDrawn; k < kProgressBarCells; ++k) WriteChar(kShadeCharacter);
  MoveCursor(kPercentDigits.column, kPercentDigits.row);
  SetColors(kLightRed, kBlack);
  WriteText("100");
  // Once the window has filled, the lines have already scrolled after the last entry, so this
  // second scroll leaves a blank line above the message.
  ScrollWindow();
  Assign(MessageLines[kWindowLines - 1], "done!  press any key to exit! ");
  NextLine = kWindowLines;
  ClearWindow();
  RedrawWindow();
}

}  // namespace

// The caller must have set SavedProgressPos to the bar's first cell; it is not set here.
void UnpackAll(Text destination) {
  ShowLamp(kPathCreationLamp.column, kPathCreationLamp.row, kBlink + kLightRed, kBlack);
  ShowLamp(kUnpackingFilesLamp.column, kUnpackingFilesLamp.row, kBlink + kLightRed, kBlack);

  MoveCursor(kProgressBar.column, kProgressBar.row);
  SetColors(kBlack, kRed);
  for (int k = 0; k < kProgressBarCells; ++k) WriteChar(' ');
  SetColors(kRed, kBlack);
  WriteText("[...%]");

  for (MessageLine& line : MessageLines) line.length = 0;
  NextLine = 1;
  CellsDrawn = 0;

  Text name;
  Assign(name, kTemporaryArchiveName);
  BindName(TemporaryFile, name);
  OpenExisting(TemporaryFile, 1);
  CurrentDirectory(SavedDir);
  ChangeDirectory(destination);
  ClearWindow();

  for (int32_t i = 1; i <= EntryCount(); ++i) UnpackEntry(destination, i);

  FinishDisplay();
  ShowLamp(kErasingTempLamp.column, kErasingTempLamp.row, kLightRed, kBlack);
  // The archive was opened by a name looked up in the starting directory, so that directory must
  // be current again, and the file closed, before EraseFile runs.
  CloseFile(TemporaryFile);
  ChangeDirectory(SavedDir);
  EraseFile(TemporaryFile);
  ShowLamp(kPathCreationLamp.column, kPathCreationLamp.row, kLightRed, kBlack);
  ShowLamp(kUnpackingFilesLamp.column, kUnpackingFilesLamp.row, kLightRed, kBlack);
  ShowLamp(kDoneLamp.column, kDoneLamp.row, kBlink + kLightRed, kBlack);

  ReportStage(InstallStage::DoneWaits);
  while (!KeyWaiting()) {
  }
  GetKey();
}
