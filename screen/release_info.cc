#include "screen/release_info.h"

#include "platform/screen.h"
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

template <int N>
void WriteLabelled(uint8_t row, const char* label, const ShortText<N>& value) {
  Text line;
  Assign(line, label);
  AppendText(line, value);
  MoveCursor(47, row);
  WriteText(line);
}

}  // namespace

void ShowReleaseInfo() {
  const ReleaseInfo& release = BuildData()->release;

  ShowLamp(60, 10, 28, 0);
  SetForeground(7);
  SetBackground(0);
  WriteLabelled(14, "releaser: ", RestoredReleaserName(release));
  WriteLabelled(15, "date: ", release.ReleaseDate);
  WriteLabelled(16, "time: ", release.ReleaseTime);
  MoveCursor(47, 18);
  WriteText("hit a key to start unpacking...");

  // One code only: an extended key leaves its second code for the next wait.
  while (!KeyWaiting()) {
  }
  GetKey();

  SetColors(15, 0);
  // The six spaces blank the rest of the "destination" label under it.
  MoveCursor(38, 7);
  WriteText("progress      ");
  // Over the whole edit field of the destination prompt, columns 37 to 79.
  MoveCursor(37, 8);
  Text blank;
  blank.length = 0;
  WriteText(PadText(blank, ' ', 43));
  ShowLamp(60, 10, 12, 0);
}
