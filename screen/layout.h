// Where the installer's screens stand on the 80x25 logo: the six lamps with the
// labels the artwork draws beside them, the prompt, the progress display and the
// message window. The artwork leaves these cells to the program, so the screens,
// the logo checks and the tests all take their places from here.
#pragma once

#include <stdint.h>

// Columns and rows are 1-based; an area covers width columns of height rows.
struct ScreenArea {
  uint8_t column;
  uint8_t row;
  uint8_t width;
  uint8_t height;
};

struct LampPlace {
  uint8_t column;
  uint8_t row;
  const char* label;  // drawn by the logo from two columns to the lamp's right
};

inline constexpr LampPlace kUserInputLamp{40, 10, "user input"};
inline constexpr LampPlace kValidationLamp{60, 10, "validation"};
inline constexpr LampPlace kPathCreationLamp{40, 11, "path creation"};
inline constexpr LampPlace kUnpackingFilesLamp{60, 11, "unpacking files"};
inline constexpr LampPlace kErasingTempLamp{40, 12, "erasing temp"};
inline constexpr LampPlace kDoneLamp{60, 12, "done!"};
inline constexpr LampPlace kLamps[] = {kUserInputLamp,      kValidationLamp,  kPathCreationLamp,
                                       kUnpackingFilesLamp, kErasingTempLamp, kDoneLamp};
inline constexpr int kLampLabelGap = 2;

// The prompt's label, and later "progress", with the blank cells behind it.
inline constexpr ScreenArea kPromptLabel{38, 7, 14, 1};
inline constexpr ScreenArea kPromptField{37, 8, 43, 1};

inline constexpr ScreenArea kProgressBar{43, 8, 25, 1};
// "[...%]" follows the bar at once; the percentage takes the three dots' cells.
inline constexpr ScreenArea kPercentFrame{kProgressBar.column + kProgressBar.width, kProgressBar.row, 6, 1};
inline constexpr ScreenArea kPercentDigits{kPercentFrame.column + 1, kPercentFrame.row, 3, 1};

inline constexpr ScreenArea kMessageWindow{47, 14, 32, 5};
// The logo's ">" in front of each window line.
inline constexpr uint8_t kMessageMarkColumn = kMessageWindow.column - 2;
