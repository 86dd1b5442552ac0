#include "screen/release_info.h"

#include "platform/screen.h"
#include "platform/text_helpers.h"
#include "screen/layout.h"
#include "screen/screen_helpers.h"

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

void ShowReleaseInfo(const ShownRelease& release) {
  ShowLamp(kValidationLamp.column, kValidationLamp.row, kBlink + kLightRed, kBlack);
  SetForeground(kLightGrey);
  SetBackground(kBlack);
  WriteLabelled(1, "releaser: ", release.releaser);
  WriteLabelled(2, "date: ", release.date);
  WriteLabelled(3, "time: ", release.time);
  MoveToWindowLine(5);
  WriteText("hit a key to start unpacking...");

  // One code only: an extended key leaves its second code for the next wait.
  while (!KeyWaiting()) {
  }
  GetKey();

  SetColors(kWhite, kBlack);
  // The six spaces blank the rest of the "destination" label under it.
  MoveCursor(kPromptLabel.column, kPromptLabel.row);
  WriteText("progress      ");
  // Over the whole edit field of the destination prompt.
  MoveCursor(kPromptField.column, kPromptField.row);
  Text blank;
  blank.length = 0;
  WriteText(PadText(blank, ' ', kPromptField.width));
  ShowLamp(kValidationLamp.column, kValidationLamp.row, kLightRed, kBlack);
}
