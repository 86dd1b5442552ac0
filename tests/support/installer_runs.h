// Installers made by zevpack for end-to-end tests, and what their screens show.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/terminal_session.h"
#include "tests/support/unprivileged_user.h"

namespace e2e {

inline constexpr char kTempArchive[] = "TEMPINST.ZEV";
inline constexpr char kFirstMessage[] = "separated installation package archive from executable...";
inline constexpr char kSecondMessage[] = "file allocation index read...";

// Code page 437 glyphs as the terminal shows them.
inline constexpr char kLampGlyph[] = "\u25A0";   // 254
inline constexpr char kShadeGlyph[] = "\u2591";  // 176

// The release information every test package carries.
inline constexpr char kReleaser[] = "TESTER";
inline constexpr char kReleaseDate[] = "17-05-98";
inline constexpr char kReleaseTime[] = "09:40";

struct PackageFile {
  std::string name;
  std::string content;
};

struct Installer {
  fs::path path;
  int64_t stubImageSize = 0;
  int64_t archiveSize = 0;
  nlohmann::json listing;
};

// Runs zevpack build; the sources are named in the order given, after the options.
testing::AssertionResult BuildInstaller(const fs::path& output,
                                        const std::vector<fs::path>& sources,
                                        Installer* installer,
                                        const std::vector<std::string>& options = {});
// Reads `zevpack list --json` of an installer.
testing::AssertionResult ListInstaller(const fs::path& path, Installer* installer);
// The example package, as examples/make-example builds it.
testing::AssertionResult MakeExampleInstaller(const fs::path& output, Installer* installer);

// The destination prompt is up: the label and the field drawn on the logo.
bool PromptShown(const Screen& screen);
// The release information waits for its key.
bool ReleaseInfoShown(const Screen& screen);
// The finished progress display waits for its key.
bool DoneShown(const Screen& screen);

// The host path as the installer shows it once expanded: drive C:, backslashes,
// capitals.
std::string ExpandedPath(const fs::path& path);
// Exactly one line, ended by its line feed.
bool IsOneLine(const std::string& text);
// The edit field's text: row 8 from column 37 to 79, up to the fill characters.
std::string FieldText(const Screen& screen);
// Both status messages stand on the given rows from column 1.
ScreenCondition StatusMessagesOn(int firstRow, int secondRow);

// Starts the installer of options, enters destination at the prompt and starts
// the unpacking with a key at the release information.
testing::AssertionResult StartUnpacking(TerminalSession& session, const SessionOptions& options,
                                        std::string_view destination);

// Each test gets a directory with pkg/ (where installers are built) and work/
// (the current directory of the installer, distinct from its own).
class InstallerTest : public testing::Test {
 protected:
  InstallerTest();

  // Writes the files into src/ and packs them into pkg/install.exe, with these
  // options of zevpack build.
  testing::AssertionResult MakePackage(const std::vector<PackageFile>& files,
                                       Installer* installer, const std::vector<std::string>& options = {});
  SessionOptions InstallerOptions(const Installer& installer) const;
  // Waits for the prompt, then presses Esc and expects the orderly end.
  void EndAtPromptWithEsc(TerminalSession& session);
  void ExpectTerminalModesRestored(TerminalSession& session);
  fs::path TempArchive() const { return work_ / kTempArchive; }

  TemporaryDirectory dir_;
  fs::path src_;
  fs::path pkg_;
  fs::path work_;
};

}  // namespace e2e
