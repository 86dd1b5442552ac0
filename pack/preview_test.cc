/*
 * Builds small installers, takes their screens stage by stage and checks text, colours, decoded
 * pixels, error messages and leftover files. Some tests call PreviewScreen and WritePreviewPng in
 * process; others run the zevpack program and judge its exit code and error output. PreviewTest
 * gives each test one directory for its own files and a second one as TMPDIR, so whatever a
 * preview forgets to remove can be counted there. Screens are compared through ExpectShown,
 * pictures through DecodePng, and damaged inputs are made by altering a good installer's bytes.
 */
#include "pack/preview.h"

#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pack/default_logo.h"
#include "pack/installer_reader.h"
#include "pack/installer_writer.h"
#include "pack/package_model.h"
#include "pack/refusal.h"
#include "pack/stub_template.h"
#include "tests/support/pack_fixture.h"
#include "screen/layout.h"

namespace {

// The program and both data directories come from macros set at compile time, so the tests don't
// depend on the directory they are started from.
const std::string kZevpack = ZEVPACK_PATH;
const fs::path kExamples = ZEV_EXAMPLES_DIR;
const fs::path kTestData = ZEV_PACK_TESTDATA;

// The order matters: pictures are gathered by walking this array, so pictures[i] belongs to
// kStages[i], and the first one, the logo, is what a preview without --stage must match.
constexpr PreviewStage kStages[] = {PreviewStage::Logo, PreviewStage::Prompt, PreviewStage::Release,
                                    PreviewStage::Unpacking, PreviewStage::Done};

// Points TMPDIR at a fresh directory for the test, so leftovers can be seen.
class PreviewTest : public testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("TMPDIR");
    // Copied at once, because the pointer from getenv may no longer be good after the setenv
    // below. An unset variable leaves the optional empty, which differs from one set to an empty
    // string.
    if (old) oldTmpdir_ = old;
    ::setenv("TMPDIR", scratch_.path().c_str(), 1);
  }
  // Puts the environment back as SetUp found it, unsetting TMPDIR if it wasn't set before, so
  // later tests in the same process don't inherit a scratch directory that is gone.
  void TearDown() override {
    if (oldTmpdir_)
      ::setenv("TMPDIR", oldTmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // Counts the direct children only: a leftover directory counts as one, whatever it holds. That
  // is enough for the tests, which ask for zero.
  size_t LeftInScratch() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(scratch_.path()), {}));
  }

  // The releaser, date and time are fixed because the release stage prints them and the expected
  // screens spell them out. The installer goes to dir_, outside the scratch directory that is
  // checked for leftovers.
  fs::path Build(const std::string& name, std::vector<std::string> sources) {
    BuildRequest request;
    request.sources = std::move(sources);
    request.releaser = "Zev Works";
    request.date = "17-05-98";
    request.time = "09:40";
    fs::path output = dir_ / name;
    WriteInstaller(PlanPackage(request, EmbeddedTemplates()), output);
    return output;
  }

  // The order of the names is part of the expected screens: entries are unpacked in this order, so
  // with three done the fourth, FILE_ID.ANS, is the one being written in the unpacking picture.
  fs::path Example() {
    std::vector<std::string> sources;
    for (const char* name : {"ZEV-SYS.DOC", "ZEV-INFO.EXE", "ZEV-SYS.EXE", "FILE_ID.ANS", "FILE_ID.PCB", "FILE_ID.DIZ"})
      sources.push_back((kExamples / name).string());
    return Build("example", sources);
  }

  // Holds what a test makes itself: sources, installers and pictures. It is separate from
  // scratch_, so these never count as leftovers of a preview.
  TemporaryDirectory dir_;

 private:
  TemporaryDirectory scratch_;
  std::optional<std::string> oldTmpdir_;
};

// Columns and rows count from 1, and a cell is two bytes, character first. Column 38, row 7 is
// cell 6 * 80 + 37 = 517, so its character is byte 1034. A length that passes column 80 runs on
// into the next row, and nothing here checks the end of the screen.
std::string TextAt(const ScreenImage& screen, int column, int row, size_t length) {
  std::string text;
  for (size_t i = 0; i < length; ++i) text += static_cast<char>(screen[((row - 1) * 80 + column - 1 + i) * 2]);
  return text;
}

// The attribute is the odd byte of the cell: column 40, row 10 is cell 9 * 80 + 39 = 759, so its
// attribute is byte 1519.
uint8_t AttributeAt(const ScreenImage& screen, int column, int row) {
  return screen[((row - 1) * 80 + column - 1) * 2 + 1];
}

struct Shown {
  int column;
  int row;
  std::string text;
  int attribute;  // -1: any
};

// Uses EXPECT rather than ASSERT, so one run reports every mismatch on the screen, and the trace
// tells which expected text each belongs to. The one attribute given for a text must hold for each
// of its cells.
void ExpectShown(const ScreenImage& screen, const std::vector<Shown>& expected) {
  for (const Shown& s : expected) {
    SCOPED_TRACE("at column " + std::to_string(s.column) + ", row " + std::to_string(s.row) + ": " +
                 testing::PrintToString(s.text));
    EXPECT_EQ(TextAt(screen, s.column, s.row, s.text.size()), s.text);
    if (s.attribute < 0) continue;
    for (size_t i = 0; i < s.text.size(); ++i)
      EXPECT_EQ(AttributeAt(screen, s.column + static_cast<int>(i), s.row), s.attribute) << "cell " << i;
  }
}

// Characters of code page 437, the font the picture is drawn in: 0xFE is the small square of a
// lamp and 0xB0 the light shade of the bars.
const std::string kLamp = "\xFE";
const std::string kShade = "\xB0";
std::string Repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

TEST_F(PreviewTest, EachStageOfTheExampleHoldsWhatTheInstallerShowsThen) {
  fs::path installer = Example();
  struct Case {
    PreviewStage stage;
    std::vector<Shown> shown;
  };
  // An attribute's low four bits are the foreground, the next three the background and the top bit
  // blinking. The validation lamp shows a lamp's course: 0x04 while waiting, 0x8C while its step
  // runs, 0x0C once done. The progress bar has 25 cells from column 43, so 12 shaded and 13 blank
  // ones agree with the .48 beside it. Trailing blanks in the texts prove that longer, older text
  // was wiped, as where "progress" replaces "destination".
  const Case cases[] = {
      {PreviewStage::Prompt,
       {{38, 7, "destination", 0x0F},
        {37, 8, Repeat(kShade, 43), 0x47},
        {kUserInputLamp.column, kUserInputLamp.row, kLamp, 0x8C},
        {kValidationLamp.column, kValidationLamp.row, kLamp, 0x04},
        {47, 14, Repeat(" ", 32), 0x0F}}},
      {PreviewStage::Release,
       {{38, 7, "destination", 0x0F},
        {kUserInputLamp.column, kUserInputLamp.row, kLamp, 0x0C},
        {kValidationLamp.column, kValidationLamp.row, kLamp, 0x8C},
        {47, 14, "releaser: Zev Works", 0x07},
        {47, 15, "date: 17-05-98", 0x07},
        {47, 16, "time: 09:40", 0x07},
        {47, 18, "hit a key to start unpacking...", 0x07}}},
      {PreviewStage::Unpacking,
       {{38, 7, "progress      ", 0x0F},
        {43, 8, Repeat(kShade, 12), 0x40},
        {55, 8, Repeat(" ", 13), 0x40},
        {68, 8, "[", 0x04},
        {69, 8, ".48", 0x0C},
        {72, 8, "%]", 0x04},
        {kValidationLamp.column, kValidationLamp.row, kLamp, 0x0C},
        {kPathCreationLamp.column, kPathCreationLamp.row, kLamp, 0x8C},
        {kUnpackingFilesLamp.column, kUnpackingFilesLamp.row, kLamp, 0x8C},
        {kErasingTempLamp.column, kErasingTempLamp.row, kLamp, 0x04},
        {47, 14, "ZEV-SYS.DOC" + Repeat(" ", 21), 0x0F},
        {47, 15, "ZEV-INFO.EXE", 0x0F},
        {47, 16, "ZEV-SYS.EXE", 0x0F},
        // Three entries done, the fourth being written.
        {47, 17, "FILE_ID.ANS" + Repeat(" ", 21), 0x0F},
        {47, 18, Repeat(" ", 32), 0x0F}}},
      {PreviewStage::Done,
       {{43, 8, Repeat(kShade, 25), 0x40},
        {69, 8, "100", 0x0C},
        {kPathCreationLamp.column, kPathCreationLamp.row, kLamp, 0x0C},
        {kUnpackingFilesLamp.column, kUnpackingFilesLamp.row, kLamp, 0x0C},
        {kErasingTempLamp.column, kErasingTempLamp.row, kLamp, 0x0C},
        {kDoneLamp.column, kDoneLamp.row, kLamp, 0x8C},
        {47, 14, "FILE_ID.ANS", 0x0F},
        {47, 15, "FILE_ID.PCB", 0x0F},
        {47, 16, "FILE_ID.DIZ", 0x0F},
        {47, 17, Repeat(" ", 32), 0x0F},
        {47, 18, "done!  press any key to exit!   ", 0x0F}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(PreviewStageName(c.stage));
    ExpectShown(PreviewScreen(installer, c.stage), c.shown);
  }
  // The example is built without a logo of its own, so its first screen must equal the default
  // logo byte for byte, attributes included.
  ScreenImage logo = PreviewScreen(installer, PreviewStage::Logo);
  EXPECT_TRUE(std::equal(logo.begin(), logo.end(), kDefaultLogoImage));
  EXPECT_EQ(LeftInScratch(), 0u);
}

TEST_F(PreviewTest, DirectoriesAndWordStreamsAreUnpackedOnTheWayToDone) {
  WriteFile(dir_ / "src/A.TXT", "a");
  WriteFile(dir_ / "src/DOCS/NOTES.C", "notes");
  WriteFile(dir_ / "src/DOCS/X.TXT", "x");
  BuildRequest request;
  request.sources = {(dir_ / "src/A.TXT").string(), (dir_ / "src/DOCS").string()};
  // Names the file by its path inside the package, with a backslash, not by its path on disk.
  request.wordStreams = {"DOCS\\NOTES.C"};
  request.releaser = "ann";
  request.date = "01-01-99";
  request.time = "00:00";
  fs::path installer = dir_ / "words";
  WriteInstaller(PlanPackage(request, EmbeddedTemplates()), installer);

  // A.TXT, DOCS, DOCS\NOTES._ (the word stream of NOTES.C), DOCS\X.TXT: the window
  // keeps the last three lines and "done!".
  ExpectShown(PreviewScreen(installer, PreviewStage::Done), {{47, 14, "DOCS\\ ", 0x0F},
                                                              {47, 15, "DOCS\\NOTES._ ", 0x0F},
                                                              {47, 16, "DOCS\\X.TXT ", 0x0F},
                                                              {47, 17, Repeat(" ", 32), 0x0F},
                                                              {47, 18, "done!", 0x0F}});
  EXPECT_EQ(LeftInScratch(), 0u);
}

// The pixels are meaningful only when ok is true; otherwise error holds libpng's message. rgb has
// three bytes a pixel, rows from the top with no padding.
struct DecodedPng {
  bool ok = false;
  unsigned width = 0;
  unsigned height = 0;
  std::vector<uint8_t> rgb;
  std::string error;
};

// Reads through libpng's simplified interface in two steps: the first reads the header and fills
// in the size, the second decodes the pixels. ok is set only after both succeed, so a truncated
// picture isn't taken for a whole one.
DecodedPng DecodePng(const fs::path& path) {
  DecodedPng decoded;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    decoded.error = image.message;
    return decoded;
  }
  // The format has to be chosen between the two steps, since PNG_IMAGE_SIZE depends on it: 720 x
  // 400 pixels in RGB need 864000 bytes.
  image.format = PNG_FORMAT_RGB;
  decoded.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, decoded.rgb.data(), 0, nullptr)) {
    decoded.error = image.message;
    return decoded;
  }
  decoded.ok = true;
  decoded.width = image.width;
  decoded.height = image.height;
  return decoded;
}

TEST_F(PreviewTest, ZevpackDrawsAValidPictureOfEveryStageAndEachDiffers) {
  fs::path installer = Example();
  std::vector<std::string> pictures;
  for (PreviewStage stage : kStages) {
    SCOPED_TRACE(PreviewStageName(stage));
    fs::path png = dir_ / (std::string(PreviewStageName(stage)) + ".png");
    RunResult r = RunProgram({kZevpack, "preview", installer.string(), "-o", png.string(), "--stage",
                              PreviewStageName(stage)});
    // ASSERT, not EXPECT: a stage without a picture would shift the later ones, and pictures[i]
    // would no longer belong to kStages[i].
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
    DecodedPng decoded = DecodePng(png);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, 720u);
    EXPECT_EQ(decoded.height, 400u);
    pictures.push_back(ReadFile(png));
  }
  // Compares each pair once, ten for the five stages, by the files' bytes.
  for (size_t a = 0; a < pictures.size(); ++a)
    for (size_t b = a + 1; b < pictures.size(); ++b)
      EXPECT_NE(pictures[a], pictures[b]) << PreviewStageName(kStages[a]) << " and " << PreviewStageName(kStages[b]);

  RunResult byDefault = RunProgram({kZevpack, "preview", installer.string(), "-o", (dir_ / "default.png").string()});
  ASSERT_EQ(byDefault.exitCode, 0) << byDefault.err;
  EXPECT_EQ(ReadFile(dir_ / "default.png"), pictures[0]);
}

TEST_F(PreviewTest, ABlinkingCellIsDrawnInTheColoursItBlinksIn) {
  fs::path installer = Example();
  fs::path png = dir_ / "prompt.png";
  WritePreviewPng(PreviewScreen(installer, PreviewStage::Prompt), png);
  DecodedPng decoded = DecodePng(png);
  ASSERT_TRUE(decoded.ok) << decoded.error;
  // Gives red, green and blue at a pixel counted from 0 at the top left. The cell at column 40,
  // row 10 starts at x = 39 * 9 = 351, y = 9 * 16 = 144, so its first byte is (144 * 720 + 351) *
  // 3 = 312093.
  auto pixel = [&](int x, int y) {
    size_t at = (static_cast<size_t>(y) * decoded.width + static_cast<size_t>(x)) * 3;
    return std::vector<int>{decoded.rgb[at], decoded.rgb[at + 1], decoded.rgb[at + 2]};
  };
  // The "user input" lamp at 40,10 blinks light red on black: its cell's top line
  // is background, its middle is the square.
  const int x = 39 * 9, y = 9 * 16;
  // The lamp's attribute is 0x8C. If the blink bit reached the renderer, this background would
  // come out dark grey instead of black.
  EXPECT_EQ(pixel(x, y), (std::vector<int>{0, 0, 0}));
  EXPECT_EQ(pixel(x + 4, y + 8), (std::vector<int>{0xFF, 0x55, 0x55}));
  // The steady lamp beside it is red.
  EXPECT_EQ(pixel(59 * 9 + 4, y + 8), (std::vector<int>{0xAA, 0, 0}));
}

TEST_F(PreviewTest, ALogoFileShowsAsTheLogoAndThePromptOnIt) {
  ScreenImage art = PreviewScreen(kTestData / "logo.ans", PreviewStage::Logo);
  // The same art is kept in both forms, so the .ans file, once interpreted, must give exactly the
  // cells of the .bin file.
  EXPECT_EQ(std::vector<uint8_t>(art.begin(), art.end()), ReadBytes(kTestData / "logo.bin"));

  ScreenImage prompt = PreviewScreen(kTestData / "logo.bin", PreviewStage::Prompt);
  // The last expectation, the "H" in the top left corner, shows that the prompt is drawn over the
  // given art and not over the default logo.
  ExpectShown(prompt, {{38, 7, "destination", 0x0F}, {37, 8, Repeat(kShade, 43), 0x47}, {kUserInputLamp.column, kUserInputLamp.row, kLamp, 0x8C},
                       {1, 1, "H", 0x1E}});

  for (PreviewStage stage : {PreviewStage::Release, PreviewStage::Unpacking, PreviewStage::Done}) {
    SCOPED_TRACE(PreviewStageName(stage));
    try {
      PreviewScreen(kTestData / "logo.ans", stage);
      // Reached only if nothing was thrown. An exception of another type isn't caught here and
      // fails the test too.
      ADD_FAILURE() << "accepted";
    } catch (const Refusal& refusal) {
      EXPECT_NE(std::string(refusal.what()).find("is a logo"), std::string::npos) << refusal.what();
    }
  }
}

TEST_F(PreviewTest, ALogoBuiltFromAnsiArtIsTheOneTheInstallerShows) {
  fs::path installer = dir_ / "art";
  WriteFile(dir_ / "README.TXT", "read me");
  RunResult built = RunProgram({kZevpack, "build", "-o", installer.string(), "--logo",
                                (kTestData / "logo.ans").string(), (dir_ / "README.TXT").string()});
  ASSERT_EQ(built.exitCode, 0) << built.err;
  ScreenImage logo = PreviewScreen(installer, PreviewStage::Logo);
  EXPECT_EQ(std::vector<uint8_t>(logo.begin(), logo.end()), ReadBytes(kTestData / "logo.bin"));
  // The art has none of the lamps: the build says so, and where to look.
  EXPECT_NE(built.err.find("zevpack: hint: the logo \"" + (kTestData / "logo.ans").string() + "\" differs"),
            std::string::npos)
      << built.err;
  EXPECT_NE(built.err.find("zevpack verify " + installer.string()), std::string::npos) << built.err;

  // Built from a pointer range, so zero bytes in the image are kept. Passing the default logo
  // explicitly must bring no hint, which the empty error output below confirms.
  WriteFile(dir_ / "default.bin", std::string(kDefaultLogoImage, kDefaultLogoImage + kLogoImageBytes));
  RunResult plain = RunProgram({kZevpack, "build", "-o", (dir_ / "plain").string(), "--logo",
                                (dir_ / "default.bin").string(), (dir_ / "README.TXT").string()});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  EXPECT_EQ(plain.err, "");
}

// Overwrites entry 1's name in an installer's table.
void RenameFirstEntry(const fs::path& installer, const std::string& name) {
  std::vector<uint8_t> bytes = ReadBytes(installer);
  size_t offset = 0;
  HeaderOf(bytes, &offset);
  // The entry table starts right after the header, so entry 1 is at this offset.
  size_t at = offset + sizeof(BuildDataHeader);
  PackageEntry entry = LoadRecord<PackageEntry>(bytes, at);
  // The name is stored with its length, so characters of a longer old name may stay behind the new
  // one without belonging to it. The new name must fit in chars; its length isn't checked here.
  entry.Name.length = static_cast<uint8_t>(name.size());
  std::memcpy(entry.Name.chars, name.data(), name.size());
  StoreRecord(std::span<uint8_t>(bytes), at, entry);
  // Seals the header and the whole table again after the change. Otherwise the preview would stop
  // at the BlockCrc mismatch, and the checks on names would never be reached.
  SealBlock(std::span<uint8_t>(bytes).subspan(offset, at - offset + HeaderOf(bytes).EntryCount * sizeof(PackageEntry)));
  WriteFile(installer, std::string(bytes.begin(), bytes.end()));
}

// Inverting all eight bits changes the byte whatever it held. The offset must lie inside the file.
void FlipByte(const fs::path& installer, uintmax_t at) {
  std::vector<uint8_t> bytes = ReadBytes(installer);
  bytes[at] ^= 0xFF;
  WriteFile(installer, std::string(bytes.begin(), bytes.end()));
}

TEST_F(PreviewTest, ADamagedOrHostileInstallerIsReportedAndLeavesNothingBehind) {
  struct Case {
    std::string what;
    PreviewStage stage;
    std::function<void(const fs::path&)> damage;
    std::string message;
  };
  // The archive's stream starts at StubImageSize: cutting the file there leaves no stream, the
  // byte there is the stream's first, and three bytes before it is still in the table. The stage
  // matters as well as the damage, since a shortened stream is reported as run-time error 100 at
  // the logo but by the archive's size at the last stage.
  const Case cases[] = {
      {"stream cut short", PreviewStage::Done,
       [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 100); },
       "the file ends within the archive, which the data block says has"},
      {"stream cut short, logo", PreviewStage::Logo,
       [](const fs::path& p) { fs::resize_file(p, fs::file_size(p) - 1000); }, "run-time error 100"},
      {"the stream's last byte changed", PreviewStage::Prompt,
       [](const fs::path& p) { FlipByte(p, fs::file_size(p) - 1); },
       "the archive's deflate stream is damaged"},
      {"the stream's first byte changed, unpacking", PreviewStage::Unpacking,
       [](const fs::path& p) { FlipByte(p, static_cast<uintmax_t>(HeaderOf(ReadBytes(p)).StubImageSize)); },
       "run-time error 154"},
      {"no stream at all", PreviewStage::Logo,
       [](const fs::path& p) { fs::resize_file(p, static_cast<uintmax_t>(HeaderOf(ReadBytes(p)).StubImageSize)); },
       "run-time error 100"},
      {"a byte of the table changed", PreviewStage::Logo,
       [](const fs::path& p) { FlipByte(p, static_cast<uintmax_t>(HeaderOf(ReadBytes(p)).StubImageSize) - 3); },
       "BlockCrc says"},
      {"not an installer", PreviewStage::Logo, [](const fs::path& p) { WriteFile(p, "just text"); },
       "is not an installer"},
      {"a path out of the destination", PreviewStage::Done,
       [](const fs::path& p) { RenameFirstEntry(p, "..\\OUTSIDE"); },
       "entry 1: its name would lead out of the destination: the installer stops with run-time error 3"},
      {"a drive in a name", PreviewStage::Logo, [](const fs::path& p) { RenameFirstEntry(p, "C:OUTSIDE"); },
       "run-time error 3, so it has no logo stage"},
      {"the archive's own name", PreviewStage::Done, [](const fs::path& p) { RenameFirstEntry(p, "tempinst.zev"); },
       "TEMPINST.ZEV"},
  };
  fs::path good = Example();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path installer = dir_ / "damaged";
    // Each case starts from an undamaged copy under the same name, so damage doesn't add up from
    // case to case.
    fs::copy_file(good, installer, fs::copy_options::overwrite_existing);
    c.damage(installer);
    RunResult r = RunProgram({kZevpack, "preview", installer.string(), "-o", (dir_ / "out.png").string(),
                              "--stage", PreviewStageName(c.stage)});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(installer.string()), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    EXPECT_EQ(LeftInScratch(), 0u);
  }
}

// A signal while the installer's separation copies a large archive ends zevpack
// by that signal, with nothing of the preview left in TMPDIR.
TEST_F(PreviewTest, ASignalDuringThePreviewLeavesNothingBehind) {
  {
    // The inner block closes the file, and so flushes it, before Build reads it. Its 64 chunks of
    // 1 MiB make the copying last long enough to be caught in the act.
    std::ofstream big(dir_ / "BIG.DAT", std::ios::binary);
    std::vector<char> chunk(1 << 20, 'b');
    for (int i = 0; i < 64; ++i) big.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  fs::path installer = Build("big", {(dir_ / "BIG.DAT").string()});
  const fs::path scratch = std::getenv("TMPDIR");
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    pid_t child = ::fork();
    if (child == 0) {
      ::execl(kZevpack.c_str(), kZevpack.c_str(), "preview", installer.c_str(), "-o", (dir_ / "out.png").c_str(),
              "--stage", "done", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Interrupt it once the copy of the archive has begun.
    bool copying = false;
    // Polls the scratch directory until the archive's copy appears. Errors are ignored because the
    // child creates and removes entries while they are being walked. The non-blocking waitpid ends
    // the test if the child finishes first, which would otherwise leave this loop waiting for
    // ever.
    while (!copying) {
      std::error_code ignored;
      for (auto it = fs::recursive_directory_iterator(scratch, ignored); it != fs::recursive_directory_iterator();
           it.increment(ignored))
        copying = copying || it->path().filename() == "TEMPINST.ZEV";
      int status = 0;
      if (!copying && ::waitpid(child, &status, WNOHANG) == child) FAIL() << "the preview ended before it was interrupted";
      if (!copying) ::usleep(200);
    }
    ::kill(child, signal);
    // The child must be gone before leftovers are counted, since it may still be cleaning up when
    // the signal has just been sent.
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(LeftInScratch(), 0u);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      // The preview won the race: then its picture is whole.
      EXPECT_TRUE(DecodePng(dir_ / "out.png").ok);
      // Removed so that the next signal's check for a missing picture doesn't find this one.
      fs::remove(dir_ / "out.png");
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_FALSE(fs::exists(dir_ / "out.png"));
  }
  // A picture is first written beside its final name, in this directory and not in TMPDIR, so an
  // unfinished one would escape LeftInScratch. Here it would show as a name that begins with a
  // dot.
  for (const auto& item : fs::directory_iterator(dir_.path()))
    EXPECT_NE(item.path().filename().string()[0], '.') << "a part of the picture is left: " << item.path();
}

TEST_F(PreviewTest, ACommandLineThatIsWrongIsAUsageError) {
  fs::path installer = Example();
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string message;
  };
  // Exit code 2 is for a command line that can't be understood, such as an unknown stage or no
  // output; 1 is for a well-formed command that fails on its files.
  const Case cases[] = {
      {{"preview", installer.string(), "-o", (dir_ / "x.png").string(), "--stage", "middle"}, 2, "middle"},
      {{"preview", installer.string()}, 2, "--output"},
      {{"preview", (dir_ / "missing").string(), "-o", (dir_ / "x.png").string()}, 1, "cannot open"},
      {{"preview", installer.string(), "-o", (dir_ / "no/such/dir/x.png").string()}, 1, "cannot create a file beside"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // The cases are const, so the program's path is put in front of a copy.
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), kZevpack);
    RunResult r = RunProgram(args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.png"));
  }
}

}  // namespace
