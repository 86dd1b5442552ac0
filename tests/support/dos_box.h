// DOS installers run in DOSBox with no window: drive C: (and D: when asked) are
// directories of the test, keys are played by KEYS.COM, and each time the
// installer waits for a key with none left, KEYS.COM saves the screen.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/common.h"

namespace dos_test {

namespace fs = std::filesystem;

// A screen as KEYS.COM saves it: text memory, the BIOS's cursor, the DAC, and
// how many seeks DOS was asked for until then.
struct DosScreen {
  std::array<uint8_t, 4000> cells;
  uint8_t cursorColumn;  // 1-based
  uint8_t cursorRow;
  uint8_t cursorStartLine;  // bit 5: no cursor
  uint8_t cursorEndLine;
  std::array<uint8_t, 768> dac;
  int seeks;  // int 21h 42h calls since KEYS.COM started

  uint8_t Character(int column, int row) const { return cells[((row - 1) * 80 + column - 1) * 2]; }
  uint8_t Attribute(int column, int row) const { return cells[((row - 1) * 80 + column - 1) * 2 + 1]; }
  std::string Text(int column, int row, int length) const;
  bool CursorHidden() const { return (cursorStartLine & 0x20) != 0; }
  // Every row, for failure messages.
  std::string Dump() const;
};

struct DosRun {
  std::optional<int> exitCode;  // as the batch file's errorlevel saw it
  std::string output;           // the installer's standard output
  std::vector<DosScreen> screens;
  std::string log;              // what DOSBox itself printed
  // Where int 1Bh and int 23h pointed before the installer ran and after it.
  std::string vectorsBefore;
  std::string vectorsAfter;
};

// The machine DOSBox stands in for: its own defaults (at full speed), or a slow
// 386 with 1 MiB and a plain VGA, about a 386SX.
enum class DosMachine { Default, Slow386 };

// Where the installer is run from and what it is given.
struct DosRunOptions {
  std::string keys;                   // KEYS.COM's script; empty: no keys at all
  std::string directory = "\\";       // the current directory on C: when it starts
  std::string program = "C:\\SETUP.EXE";
  bool secondDrive = false;           // mount D: too
  fs::path floppyImage;               // when set, D: is this disk image instead
  bool unprivileged = false;          // DOSBox runs as a user without rights (when root)
  std::vector<std::string> commands;  // DOS commands run before the installer, after the cd
  DosMachine machine = DosMachine::Default;
};

// The path of dosbox, when it is installed.
std::optional<std::string> DosBoxPath();

class DosBox {
 public:
  DosBox();
  DosBox(const DosBox&) = delete;
  DosBox& operator=(const DosBox&) = delete;

  fs::path C() const { return root_ / "C"; }
  fs::path D() const { return root_ / "D"; }
  fs::path Root() const { return root_; }

  // Runs DOSBox to its end, at most timeoutSeconds; fails the test on a timeout.
  DosRun Run(const DosRunOptions& options, int timeoutSeconds = 60);

 private:
  test_support::TemporaryDirectory directory_;
  fs::path root_ = directory_.path();
};

// zevpack build with the tests' release information; empty when it succeeded,
// else what it said.
std::string BuildInstaller(const fs::path& output, const std::vector<fs::path>& sources,
                           const std::string& target, const std::vector<std::string>& options = {});

// The cells of two screens alike, or the first ones that differ.
testing::AssertionResult SameCells(const DosScreen& actual, const std::array<uint8_t, 4000>& expected,
                                   const std::vector<int>& skippedRows = {});

}  // namespace dos_test
