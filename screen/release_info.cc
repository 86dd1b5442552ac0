#include "screen/release_info.h"

#include "platform/screen.h"
#include "screen/layout.h"
#include "screen/screen_helpers.h"

ShortText<10> RestoredReleaserName(const ReleaseInfo& release) {
  ShortText<10> name = release.ReleaserName;
  // A length byte beyond the field is the field's 10, never a longer copy.
  if (name.length > 10) name.length = 10;
  // Eight-bit arithmetic: a stored code below the shift wraps to the top of the range.
  for (int i = 1; i <= name.length; ++i) name.At(i) = static_cast<uint8_t>(name.At(i) - kNameShift);
  // Only the padding goes; a NUL inside the name stays.
  while (!name.Empty() && name.Last() == 0) --name.length;
  return name;
}

namespace {

// The information stands where the message window will be, line by line.
void MoveToWindowLine(uint8_t line) {
  MoveCursor(kMessageWindow.column, static_cast<uint8_t>(kMessageWindow.row + line - 1));
}

template <int N>
void WriteLabelled(uint8_t line, const char* label, const ShortText<N>& value) {
  Text text;
  Assign(text, label);
  AppendText(text, value);
  MoveToWindowLine(line);
  WriteText(text);
}

}  // namespace

void ShowReleaseInfo() {
  const ReleaseInfo& release = BuildData()->release;

  ShowLamp(kValidationLamp.column, kValidationLamp.row, 28, 0);
  SetForeground(7);
  SetBackground(0);
  WriteLabelled(1, "releaser: ", RestoredReleaserName(release));
  WriteLabelled(2, "date: ", release.ReleaseDate);
  WriteLabelled(3, "time: ", release.ReleaseTime);
  MoveToWindowLine(5);
  WriteText("hit a key to start unpacking...");

  // One code only: an extended key leaves its second code for the next wait.
  while (!KeyWaiting()) {
  }
  GetKey();

  SetColors(15, 0);
  // The six spaces blank the rest of the "destination" label under it.
  MoveCursor(kPromptLabel.column, kPromptLabel.row);
  WriteText("progress      ");
  // Over the whole edit field of the destination prompt.
  MoveCursor(kPromptField.column, kPromptField.row);
  Text blank;
  blank.length = 0;
  WriteText(PadText(blank, ' ', kPromptField.width));
  ShowLamp(kValidationLamp.column, kValidationLamp.row, 12, 0);
}
