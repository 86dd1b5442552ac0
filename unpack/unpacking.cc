#include "unpack/unpacking.h"

#include "platform/files.h"
#include "platform/screen.h"
#include "screen/screen_helpers.h"
#include "unpack/package_layout.h"
#include "unpack/separation.h"
#include "unpack/word_stream.h"

namespace {

constexpr int32_t kCopyBlockSize = 4096;
constexpr int kWindowLines = 5;
constexpr int kWindowColumn = 47;
constexpr int kWindowWidth = 32;
constexpr int kWindowFirstRow = 14;
constexpr int kLineWidth = 78;
// Lines are kept this long although the window shows only 32 columns of them.
constexpr int kLinePadding = 76;
constexpr uint8_t kProgressRow = 8;
constexpr uint8_t kProgressColumn = 43;
constexpr uint8_t kPercentColumn = 69;

using MessageLine = ShortText<kLineWidth>;

MessageLine MessageLines[kWindowLines];
uint8_t NextLine;
int32_t CellsDrawn;
Text SavedDir;
Text RelativeDir;
FileVar TemporaryFile;
FileVar OutputFile;
uint8_t CopyBlock[kCopyBlockSize];

void ClearWindow() {
  for (int row = kWindowFirstRow; row < kWindowFirstRow + kWindowLines; ++row) {
    MoveCursor(kWindowColumn, static_cast<uint8_t>(row));
    SetColors(15, 0);
    for (int k = 0; k < kWindowWidth; ++k) WriteChar(' ');
  }
}

void RedrawWindow() {
  for (int k = 1; k <= kWindowLines; ++k) {
    MoveCursor(kWindowColumn, static_cast<uint8_t>(kWindowFirstRow - 1 + k));
    SetBackground(0);
    SetForeground(15);
    Text line;
    Assign(line, MessageLines[k - 1]);
    WriteText(PadText(line, ' ', kWindowWidth));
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
  while (FindText(remaining, RelativeDir) != 0) {
    DeleteChars(RelativeDir, 1, 1);
    DeleteChars(remaining, 1, 1);
  }
  if (!RelativeDir.Empty() && RelativeDir.At(1) == '\\') DeleteChars(RelativeDir, 1, 1);
  if (!RelativeDir.Empty()) AppendChar(RelativeDir, '\\');
}

void FillMessageLine(const PackageEntry& entry) {
  MessageLine& line = MessageLines[NextLine - 1];
  if (entry.Kind == kFileEntry) {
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

void CopyFileEntry(const PackageEntry& entry) {
  Text name;
  Assign(name, entry.Name);
  BindName(OutputFile, name);
  CreateFile(OutputFile, 1);
  // A negative size is taken as empty: the block would not fit its buffer.
  const int32_t size = entry.Size < 0 ? 0 : entry.Size;
  int32_t copied = 0;
  do {
    const int32_t block = size - copied < kCopyBlockSize ? size - copied : kCopyBlockSize;
    ReadBlock(TemporaryFile, CopyBlock, static_cast<uint16_t>(block));
    WriteBlock(OutputFile, CopyBlock, static_cast<uint16_t>(block));
    copied += block;
  } while (copied != size);
  CloseFile(OutputFile);
  if (!name.Empty() && name.Last() == '_') {
    Text target = name;
    target.chars[target.length - 1] = 'C';
    ConvertWordStream(name, target);
  }
}

void EnterDirectoryEntry(const Text& destination, const PackageEntry& entry) {
  Text name;
  Assign(name, entry.Name);
  ChangeDirectory(destination);
  FindEntry(name, kDirectoryAttribute, EntrySearch);
  if (SystemError != 0) MakeDirectory(name);
  ChangeDirectory(name);
}

// The integer part of the step as its 10-decimal text reads back into 16 bits.
// A text that does not read back (not a number, out of range, or a negative
// count, which the package never holds) draws no cells.
int16_t CellsForEntry(double cellsPerEntry) {
  if (!(cellsPerEntry >= 0.0) || cellsPerEntry >= 32768.0) return 0;
  // Rounded to the tenth decimal as the text would be, then cut at the point.
  constexpr int64_t kTenDecimals = 10000000000LL;
  const long double scaled = static_cast<long double>(cellsPerEntry) * kTenDecimals + 0.5L;
  const int64_t whole = static_cast<int64_t>(scaled) / kTenDecimals;
  return whole > 32767 ? 0 : static_cast<int16_t>(whole);
}

void ShowProgress(int32_t entryNumber) {
  PlaceCursor(SavedProgressPos.column, SavedProgressPos.row);
  SetColors(0, 4);
  const int16_t cells = CellsForEntry(CellsPerEntry());
  for (int k = 0; k < cells; ++k) {
    WriteChar(kShadeCharacter);
    if (CellsDrawn < INT32_MAX) ++CellsDrawn;
  }
  SaveCursorPos(SavedProgressPos.column, SavedProgressPos.row);
  MoveCursor(kPercentColumn, kProgressRow);
  SetColors(12, 0);
  int64_t percent = static_cast<int64_t>(cells) * entryNumber * 4;
  if (percent > INT32_MAX) percent = INT32_MAX;
  Text shown = NumberText(static_cast<int32_t>(percent));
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
  if (++NextLine == kWindowLines + 1) {
    ScrollWindow();
    NextLine = kWindowLines;
  }
  if (entry.Kind != kDirectoryEntry) {
    CopyFileEntry(entry);
  } else {
    EnterDirectoryEntry(destination, entry);
  }
  ShowProgress(entryNumber);
}

void FinishDisplay() {
  PlaceCursor(SavedProgressPos.column, SavedProgressPos.row);
  SetColors(0, 4);
  for (int32_t k = CellsDrawn; k < kProgressBarCells; ++k) WriteChar(kShadeCharacter);
  MoveCursor(kPercentColumn, kProgressRow);
  SetColors(12, 0);
  WriteText("100");
  ScrollWindow();
  Assign(MessageLines[kWindowLines - 1], "done!  press any key to exit! ");
  NextLine = kWindowLines;
  ClearWindow();
  RedrawWindow();
}

}  // namespace

void UnpackAll(Text destination) {
  ShowLamp(40, 11, 28, 0);
  ShowLamp(60, 11, 28, 0);

  MoveCursor(kProgressColumn, kProgressRow);
  SetColors(0, 4);
  for (int k = 0; k < kProgressBarCells; ++k) WriteChar(' ');
  SetColors(4, 0);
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
  ShowLamp(40, 12, 12, 0);
  CloseFile(TemporaryFile);
  ChangeDirectory(SavedDir);
  EraseFile(TemporaryFile);
  ShowLamp(40, 11, 12, 0);
  ShowLamp(60, 11, 12, 0);
  ShowLamp(60, 12, 28, 0);

  while (!KeyWaiting()) {
  }
  GetKey();
}
