/*
 * Builds test installers by running zevpack, reads their sizes back from its JSON listing, and
 * recognises the installer's waiting screens by text at fixed places of the layout. Both ways of
 * building end in ListInstaller, so an Installer is filled from the finished file and not from
 * what was asked for. The screen predicates are the conditions of a session's waits: a key is
 * typed once the matching screen has been seen. Building and starting hand the first failure back
 * as an AssertionResult, which leaves it to the caller whether to assert.
 */
#include "tests/support/installer_runs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

#include "screen/layout.h"

namespace e2e {
namespace {

// The tool's path is fixed at compile time. In a build without it, path stays untouched and each
// helper that builds or lists fails with this message before it runs anything.
testing::AssertionResult ZevpackPath(std::string* path) {
#ifdef ZEV_E2E_ZEVPACK
  *path = ZEV_E2E_ZEVPACK;
  return testing::AssertionSuccess();
#else
  (void)path;
  return testing::AssertionFailure() << "zevpack is not part of this build";
#endif
}

}  // namespace

std::string ExpandedPath(const fs::path& path) {
  std::string text = DosPath(path);
  // The parameter is unsigned char because std::toupper is undefined for negative values other
  // than EOF, which a byte above 127 can be as a plain char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return text;
}

bool IsOneLine(const std::string& text) {
  // The first line feed must also be the last character: "a\n" passes, while "a\nb\n" has its
  // first at 1 and not at 3. The size test rejects a lone line feed and keeps back() off an empty
  // string.
  return text.size() > 1 && text.back() == '\n' && text.find('\n') == text.size() - 1;
}

testing::AssertionResult ListInstaller(const fs::path& path, Installer* installer) {
  std::string zevpack;
  if (auto found = ZevpackPath(&zevpack); !found) return found;
  CommandResult result;
  if (auto ran = RunCommand({{zevpack, "list", "--json", path}, "", std::nullopt, false, ""},
                            &result);
      !ran)
    return ran;
  if (!result.status.exited || result.status.code != 0)
    return testing::AssertionFailure() << "zevpack list failed: " << result.Describe();
  // With false as the last argument malformed text gives a discarded value instead of an
  // exception, so bad output ends in a test failure that shows it.
  nlohmann::json listing = nlohmann::json::parse(result.out, nullptr, false);
  if (listing.is_discarded() || !listing.contains("stub_image_size") ||
      !listing.contains("archive_size"))
    return testing::AssertionFailure() << "zevpack list gave no usable JSON:\n" << result.out;
  // The caller's Installer is written only from here on, so the failures returned above leave it
  // as it was. The listing is moved last because both sizes are read from it first.
  installer->path = path;
  installer->stubImageSize = listing["stub_image_size"].get<int64_t>();
  installer->archiveSize = listing["archive_size"].get<int64_t>();
  installer->listing = std::move(listing);
  return testing::AssertionSuccess();
}

testing::AssertionResult BuildInstaller(const fs::path& output,
                                        const std::vector<fs::path>& sources,
                                        Installer* installer,
                                        const std::vector<std::string>& options) {
  std::string zevpack;
  if (auto found = ZevpackPath(&zevpack); !found) return found;
  std::vector<std::string> argv = {zevpack,       "build",      "-o",         output,
                                   "--releaser",  kReleaser,    "--date",     kReleaseDate,
                                   "--time",      kReleaseTime};
  argv.insert(argv.end(), options.begin(), options.end());
  for (const fs::path& source : sources) argv.push_back(source);
  CommandResult result;
  // Large packages take a while on a loaded machine.
  if (auto ran = RunCommand({argv, "", std::nullopt, false, ""}, &result, Duration{300000});
      !ran)
    return ran;
  if (!result.status.exited || result.status.code != 0)
    return testing::AssertionFailure() << "zevpack build failed: " << result.Describe();
  return ListInstaller(output, installer);
}

testing::AssertionResult MakeExampleInstaller(const fs::path& output, Installer* installer) {
  std::string zevpack;
  if (auto found = ZevpackPath(&zevpack); !found) return found;
  CommandResult result;
  // The script is given to bash as an argument, so it needs no execute permission of its own.
  std::string script = std::string(ZEV_E2E_EXAMPLES) + "/make-example";
  if (auto ran = RunCommand({{"bash", script, zevpack, output}, "", std::nullopt, false, ""},
                            &result, Duration{120000});
      !ran)
    return ran;
  if (!result.status.exited || result.status.code != 0)
    return testing::AssertionFailure() << "make-example failed: " << result.Describe();
  return ListInstaller(output, installer);
}

// The window's last line, where both waits below say what they wait for.
constexpr int kWindowLastRow = kMessageWindow.row + kMessageWindow.height - 1;

// The field's last cell must still be fill, so a half-drawn field does not count, nor does one
// with text up to its end. For a field on columns 37 to 79 that cell is column 79.
bool PromptShown(const Screen& screen) {
  return TextAt(kPromptLabel.column, kPromptLabel.row, "destination")(screen) &&
         screen.At(kPromptField.column + kPromptField.width - 1, kPromptField.row).text == kShadeGlyph &&
         screen.cursorVisible();
}

bool ReleaseInfoShown(const Screen& screen) {
  return TextAt(kMessageWindow.column, kWindowLastRow, "hit a key to start unpacking...")(screen);
}

// The closing line alone is not enough: the percentage must have reached 100 as well.
bool DoneShown(const Screen& screen) {
  return TextAt(kMessageWindow.column, kWindowLastRow, "done!  press any key to exit!")(screen) &&
         TextAt(kPercentDigits.column, kPercentDigits.row, "100")(screen);
}

// Cells are joined up to the first fill glyph; a field without any gives all its columns.
std::string FieldText(const Screen& screen) {
  std::string text;
  for (int column = kPromptField.column; column < kPromptField.column + kPromptField.width; ++column) {
    std::string cell = screen.At(column, kPromptField.row).text;
    if (cell == kShadeGlyph) break;
    text += cell;
  }
  return text;
}

// The rows are captured by value because the condition is called after this function has returned.
ScreenCondition StatusMessagesOn(int firstRow, int secondRow) {
  return [=](const Screen& screen) {
    return TextAt(1, firstRow, kFirstMessage)(screen) &&
           TextAt(1, secondRow, kSecondMessage)(screen);
  };
}

InstallerTest::InstallerTest() {
  src_ = dir_.Make("src");
  pkg_ = dir_.Make("pkg");
  work_ = dir_.Make("work");
  GiveToUnprivilegedUser(work_);
}

// Returns right after the last key without waiting for any sign of unpacking, so the caller must
// wait for whatever it needs next.
testing::AssertionResult StartUnpacking(TerminalSession& session, const SessionOptions& options,
                                        std::string_view destination) {
  if (testing::AssertionResult started = session.Start(options); !started) return started;
  if (testing::AssertionResult prompt = session.WaitFor("the destination prompt", PromptShown); !prompt)
    return prompt;
  session.Type(destination);
  session.Type(keys::kEnter);
  if (testing::AssertionResult release = session.WaitFor("the release information", ReleaseInfoShown);
      !release)
    return release;
  session.Type(" ");
  return testing::AssertionSuccess();
}

testing::AssertionResult InstallerTest::MakePackage(const std::vector<PackageFile>& files,
                                                    Installer* installer, const std::vector<std::string>& options) {
  std::vector<fs::path> sources;
  for (const PackageFile& file : files) {
    WriteFile(src_ / file.name, file.content);
    sources.push_back(src_ / file.name);
  }
  fs::path output = pkg_ / "install.exe";
  if (auto built = BuildInstaller(output, sources, installer, options); !built) return built;
  // The session starts this file directly as argv[0], so it must be executable; 0755 lets users
  // other than the owner run it too.
  chmod(output.c_str(), 0755);
  return testing::AssertionSuccess();
}

// A relative destination typed at the prompt resolves against work_, which is also where
// TempArchive looks.
SessionOptions InstallerTest::InstallerOptions(const Installer& installer) const {
  SessionOptions options;
  options.argv = {installer.path.string()};
  options.workingDirectory = work_;
  return options;
}

// A failed ASSERT leaves only this function, so a caller that must not go on has to check for a
// fatal failure itself.
void InstallerTest::EndAtPromptWithEsc(TerminalSession& session) {
  ASSERT_TRUE(session.WaitFor("the destination prompt", PromptShown));
  session.Type(keys::kEsc);
  ExitStatus status;
  ASSERT_TRUE(session.WaitForExit(&status));
  EXPECT_TRUE(status.exited && status.code == 0) << status.Describe();
  // The link itself is examined, so even a dangling symbolic link under the archive's name counts
  // as left behind.
  EXPECT_FALSE(fs::exists(fs::symlink_status(TempArchive())));
}

void InstallerTest::ExpectTerminalModesRestored(TerminalSession& session) {
  EXPECT_EQ(session.TerminalModes(), session.TerminalModesAtStart())
      << "the terminal's modes after the installer differ from those before it";
}

}  // namespace e2e
