/*
 * Builds real installers, damages chosen bytes or fields and checks that the verifier names the
 * broken rule, the entry and the consequence. VerifyExample keeps one built package in memory for
 * its tests, and each works on a copy that VerifyBytes writes out and verifies. The later tests
 * build packages of their own, for targets, directories and long tables, or run zevpack itself to
 * compare its exit codes and output. Most expectations look for a fragment of a message, so
 * rewording a finding in the verifier can fail tests here.
 */
#include "pack/verify.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "pack/default_logo.h"
#include "tests/support/layout_model.h"
#include "pack/names.h"
#include "tests/support/installers.h"

namespace {

const std::string kExamples = ZEV_EXAMPLES_DIR;
// The order counts: the tests address entries by number, so ZEV-SYS.DOC must stay entry 1 and
// ZEV-SYS.EXE entry 3. The offsets expected below also follow from the sizes of these files.
const std::vector<std::string> kExampleFiles = {"ZEV-SYS.DOC", "ZEV-INFO.EXE", "ZEV-SYS.EXE",
                                                "FILE_ID.ANS", "FILE_ID.PCB",  "FILE_ID.DIZ"};

std::vector<std::string> ExampleSources() {
  std::vector<std::string> sources;
  for (const std::string& name : kExampleFiles) sources.push_back(kExamples + "/" + name);
  return sources;
}

// Counts what follows the program part and the data block. Taken from the installer's size it
// gives the index of the archive's first byte, and half of it leads to the middle of the stream.
size_t ArchiveBytes(const std::vector<uint8_t>& installer) {
  return installer.size() - static_cast<size_t>(HeaderOf(installer).StubImageSize);
}

// Serves as the message of a failed expectation. An empty report is spelt out, so that a failure
// without findings does not look like a missing message.
std::string Describe(const VerifyReport& report) {
  std::string text;
  for (const Finding& f : report.findings)
    text += std::string(f.problem ? "problem" : "warning") + " [" + f.rule + "] " + f.message + "\n";
  return text.empty() ? "no findings\n" : text;
}

// The level and rule must match exactly, the fragment may stand anywhere in the message, and an
// entry of 0 accepts any entry. Further findings do not disturb the match, which matters because
// one piece of damage often breaks several rules.
bool HasFinding(const VerifyReport& report, bool problem, const std::string& rule, const std::string& fragment,
                int entry = 0) {
  for (const Finding& f : report.findings)
    if (f.problem == problem && f.rule == rule && f.message.find(fragment) != std::string::npos &&
        (entry == 0 || f.entry == entry))
      return true;
  return false;
}

// The example package, built once; each test damages its own copy.
class VerifyExample : public ::testing::Test {
 protected:
  // The bytes are read into memory because build lasts only until this function returns. The tests
  // share them through example_ and must not change them in place.
  static void SetUpTestSuite() {
    TemporaryDirectory build;
    BuildTestInstaller(build / "example", ExampleSources());
    example_ = new std::vector<uint8_t>(ReadBytes(build / "example"));
  }
  static void TearDownTestSuite() {
    delete example_;
    example_ = nullptr;
  }

  // Writes to the same path each time, so a second call within a test replaces the installer of
  // the first. The one-argument VerifyInstaller checks against the embedded templates.
  VerifyReport VerifyBytes(const std::vector<uint8_t>& bytes) {
    fs::path path = dir / "installer";
    WriteBytes(path, bytes);
    return VerifyInstaller(path);
  }

  static std::vector<uint8_t>* example_;
  TemporaryDirectory dir;
};

std::vector<uint8_t>* VerifyExample::example_ = nullptr;

TEST_F(VerifyExample, FindsNothingWrongWithABuiltInstaller) {
  VerifyReport report = VerifyBytes(*example_);
  EXPECT_TRUE(report.Passed());
  EXPECT_TRUE(report.findings.empty()) << Describe(report);
}

// Each case must yield a problem with the given rule and fragment, but others may come with it.
// Damage that breaks two rules has two cases: a Size grown by one upsets both the archive's length
// and the next file's Offset.
TEST_F(VerifyExample, NamesEachBrokenRule) {
  struct Case {
    const char* what;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* rule;
    const char* fragment;
    int entry;  // 0: any
  };
  // Turns a change to the header into a change to the installer's bytes. change is captured by
  // value because the returned function runs long after this one has ended.
  auto header = [](std::function<void(BuildDataHeader&)> change) {
    return [change](std::vector<uint8_t>& b) { PatchHeader(b, change); };
  };
  // The same for one record of the entry table, with number counting from 1.
  auto entry = [](int number, std::function<void(PackageEntry&)> change) {
    return [number, change](std::vector<uint8_t>& b) { PatchEntry(b, number, change); };
  };
  // NaN is neither below 0 nor above it, so it needs a case of its own beside the negative number.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The offsets in the fragments come from the example files. The first takes 757 bytes and the
  // second 18040, so the third begins at 18797; with entry 2 moved to 700, 700 + 18040 = 18740 is
  // due there instead. Entry 4 begins at 29518, and one more byte in entry 3 makes 29519 due.
  // Other example files would need other numbers.
  const Case cases[] = {
      {"cut short", [](auto& b) { b.erase(b.end() - 100, b.end()); }, "archive length",
       "the file ends within the archive", 0},
      {"the stream's first byte flipped", [](auto& b) { b[b.size() - ArchiveBytes(b)] ^= 1; }, "archive stream",
       "the installer stops with run-time error 154", 0},
      {"the stream's middle byte flipped", [](auto& b) { b[b.size() - ArchiveBytes(b) / 2] ^= 1; },
       "archive stream", "the archive's deflate stream is damaged", 0},
      {"the stream's last byte flipped", [](auto& b) { b.back() ^= 1; }, "archive stream", "is damaged", 0},
      {"the archive's CRC-32 changed", header([](BuildDataHeader& h) { h.ArchiveCrc ^= 1; }), "archive CRC-32",
       "it is damaged, and the installer stops with run-time error 154", 0},
      {"a byte of a name flipped", [](auto& b) { b[EntryOffsetOf(b, 2) + 1] ^= 1; }, "block CRC-32",
       "BlockCrc says", 0},
      {"a byte of the logo flipped", [](auto& b) { b[BlockOffsetOf(b) + offsetof(BuildDataHeader, LogoImage)] ^= 1; },
       "block CRC-32", "the installer stops with run-time error 154", 0},
      {"format 2", header([](BuildDataHeader& h) { h.signature[15] = '2'; }), "data block",
       "was made by zevpack 0.1 (format 2 of the data block)", 0},
      {"a codec of 2", header([](BuildDataHeader& h) { h.Codec = 2; }), "data block", "its Codec is 2", 0},
      {"a window of 16 bits", header([](BuildDataHeader& h) { h.WindowBits = 16; }), "data block",
       "WindowBits 16, not one of 8 to 15", 0},
      {"stored, with a stored size that differs",
       header([](BuildDataHeader& h) {
         // A stored archive takes as many bytes as its contents. The example's archive is
         // compressed, so calling it stored makes its two sizes disagree.
         h.Codec = kStoredCodec;
         h.WindowBits = 0;
       }),
       "data block", "differs from ArchiveSize", 0},
      {"ArchiveSize changed", header([](BuildDataHeader& h) { h.ArchiveSize -= 1; }), "rule 3, archive length",
       "but the entries' files take", 0},
      {"a size grown", entry(3, [](PackageEntry& e) { e.Size += 1; }), "rule 3, archive length",
       "but the entries' files take", 0},
      {"a size grown moves the next offset", entry(3, [](PackageEntry& e) { e.Size += 1; }), "rule 2, offsets",
       "Offset is 29518, but 29519 is due", 4},
      {"a size shrunk", entry(6, [](PackageEntry& e) { e.Size -= 6; }), "rule 3, archive length",
       "but the entries' files take", 0},
      {"a negative size", entry(6, [](PackageEntry& e) { e.Size = -1; }), "entry sizes", "less than 0", 6},
      {"an offset moved", entry(2, [](PackageEntry& e) { e.Offset = 700; }), "rule 2, offsets", "but 757 is due", 2},
      {"an offset moved breaks the next one", entry(2, [](PackageEntry& e) { e.Offset = 700; }), "rule 2, offsets",
       "but 18740 is due", 3},
      {"the first offset not 0", entry(1, [](PackageEntry& e) { e.Offset = 5; }), "rule 2, offsets",
       "the first file's Offset is 0", 1},
      {"entry count lowered", header([](BuildDataHeader& h) { h.EntryCount = 5; }), "data block",
       "its data block claims", 0},
      {"entry count raised", header([](BuildDataHeader& h) { h.EntryCount = 7; }), "data block",
       "but a header and 7 entries take", 0},
      {"signature damaged", header([](BuildDataHeader& h) { h.signature[3] = 'X'; }), "data block",
       "no data block begins where its program part ends", 0},
      {"block size damaged", header([](BuildDataHeader& h) { h.blockBytes += 1; }), "data block",
       "its data block claims", 0},
      {"a byte of the program part changed", [](auto& b) { b[BlockOffsetOf(b) / 2] ^= 1; }, "program part",
       "unknown program part", 0},
      {"a header planted 98 bytes before the real one",
       [](auto& b) {
         // Copies the first 98 bytes of the real block over the last 98 of the program part. The
         // changed program part must be refused, and the earlier signature must not be taken for
         // the start of the block.
         const size_t at = BlockOffsetOf(b);
         std::copy(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + 98),
                   b.begin() + static_cast<long>(at - 98));
       },
       "program part", "unknown program part", 0},
      {"stub image size off by one", header([](BuildDataHeader& h) { h.StubImageSize += 1; }), "data block",
       "StubImageSize is", 0},
      {"stub image size inside the block", header([](BuildDataHeader& h) { h.StubImageSize = 4096; }),
       "data block", "StubImageSize is 4096", 0},
      {"stub image size negative", header([](BuildDataHeader& h) { h.StubImageSize = -5; }), "data block",
       "StubImageSize is -5", 0},
      {"a kind of 7", entry(4, [](PackageEntry& e) { e.Kind = 7; }), "entry kinds", "Kind is 7", 4},
      {"a name with ..", entry(2, [](PackageEntry& e) { SetName(e, ".."); }), "entry names",
       "leads out of the directory it stands in; the installer refuses it with run-time error 3", 2},
      {"a file name with a backslash", entry(2, [](PackageEntry& e) { SetName(e, "A\\B"); }), "entry names",
       "path separator", 2},
      {"a file name with a slash", entry(2, [](PackageEntry& e) { SetName(e, "A/B"); }), "entry names",
       "path separator", 2},
      {"an absolute file name", entry(2, [](PackageEntry& e) { SetName(e, "\\ETC"); }), "entry names",
       "absolute path", 2},
      {"a drive letter", entry(2, [](PackageEntry& e) { SetName(e, "C:X"); }), "entry names", "drive letter", 2},
      {"a control character", entry(2, [](PackageEntry& e) { SetName(e, "A\x1B[2J"); }), "entry names",
       "control character", 2},
      {"a name longer than its field", entry(2, [](PackageEntry& e) { SetName(e, std::string(80, 'N')); }),
       "entry names", "more than the 79 characters", 2},
      {"names that differ only in case", entry(2, [](PackageEntry& e) { SetName(e, "zev-sys.doc"); }), "entry names",
       "does not tell case apart", 2},
      {"names in code page 437 are quoted as the host shows them",
       [](auto& b) {
         // Byte 0x82 is an e with an acute accent in code page 437, and C3 A9 is the same letter
         // in UTF-8. The names differ only in the case of CAF, so they clash, and the message must
         // quote the converted form.
         PatchEntry(b, 1, [](PackageEntry& e) { SetName(e, "CAF\x82"); });
         PatchEntry(b, 2, [](PackageEntry& e) { SetName(e, "caf\x82"); });
       },
       "entry names", "and entry 1 \"CAF\xC3\xA9\"", 2},
      {"a word stream landing on a file",
       entry(2, [](PackageEntry& e) { SetName(e, "ZEV-SYS.DO_"); }), "entry names",
       "its word stream's file \"ZEV-SYS.DOC\" and entry 1", 2},
      {"a directory named like a file",
       entry(6, [](PackageEntry& e) {
         // Entry 3 is a file of this name. With Kind changed as well, the case covers a directory
         // meeting a file; two directories of one name would pass.
         SetName(e, "ZEV-SYS.EXE");
         e.Kind = kDirectoryEntry;
       }),
       "entry names", "and entry 3", 6},
      {"a directory before its parent",
       entry(6, [](PackageEntry& e) {
         // The example holds files only, so no entry before this one makes DOCS.
         SetName(e, "DOCS\\SUB");
         e.Kind = kDirectoryEntry;
       }),
       "directory order", "its parent \"DOCS\" is made by no directory entry before it", 6},
      {"too many cells", header([](BuildDataHeader& h) { h.CellsPerEntry = 5; }), "rule 5, progress cells",
       "EntryCount 6 times 5 cells per entry is 30", 0},
      {"cells that round up", header([](BuildDataHeader& h) { h.CellsPerEntry = 4.99999999999; }),
       "rule 5, progress cells", "times 5 cells", 0},
      {"cells not a number", header([nan](BuildDataHeader& h) { h.CellsPerEntry = nan; }), "rule 5, progress cells",
       "not a number of 0 or more", 0},
      {"cells negative", header([](BuildDataHeader& h) { h.CellsPerEntry = -1; }), "rule 5, progress cells",
       "not a number of 0 or more", 0},
      {"releaser stored short", header([](BuildDataHeader& h) { h.release.ReleaserName.length = 9; }),
       "rule 6, release information", "ReleaserName is stored with length 9", 0},
      {"releaser padded in the middle",
       header([](BuildDataHeader& h) { h.release.ReleaserName.chars[2] = kNameShift; }),
       "rule 6, release information", "holds a NUL before character 4", 0},
      {"time stored long", header([](BuildDataHeader& h) { h.release.ReleaseTime.length = 6; }),
       "rule 6, release information", "ReleaseTime is stored with length 6", 0},
      {"time not a time", header([](BuildDataHeader& h) { std::memcpy(h.release.ReleaseTime.chars, "25:99", 5); }),
       "rule 6, release information", "ReleaseTime \"25:99\" is not in the form HH:MM", 0},
      {"date not a date", header([](BuildDataHeader& h) { std::memcpy(h.release.ReleaseDate.chars, "17.05.98", 8); }),
       "rule 6, release information", "is not in the form DD-MM-YY", 0},
      {"not an installer at all", [](auto& b) { b.assign(5000, 0x5A); }, "program part", "unknown program part",
       0},
      {"an empty file", [](auto& b) { b.clear(); }, "file", "the file is empty", 0},
      {"cut inside the block",
       [](auto& b) { b.resize(BlockOffsetOf(b) + 100); }, "data block", "ends inside its data block's header", 0},
      {"cut inside the table",
       [](auto& b) { b.resize(BlockOffsetOf(b) + sizeof(BuildDataHeader) + 10); }, "data block",
       "ends inside its entry table", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, so that damage does not add up from one to the next.
    std::vector<uint8_t> bytes = *example_;
    c.damage(bytes);
    VerifyReport report = VerifyBytes(bytes);
    EXPECT_FALSE(report.Passed()) << Describe(report);
    EXPECT_TRUE(HasFinding(report, true, c.rule, c.fragment, c.entry))
        << "wanted [" << c.rule << "] " << c.fragment << "\n"
        << Describe(report);
  }
}

TEST_F(VerifyExample, BytesAfterTheArchiveAreWarnedOf) {
  std::vector<uint8_t> bytes = *example_;
  // The header stays as it was, so StoredArchiveSize still gives the old length and the ten added
  // bytes are left over behind the archive.
  bytes.insert(bytes.end(), 10, 0x41);
  VerifyReport report = VerifyBytes(bytes);
  EXPECT_TRUE(report.Passed()) << Describe(report);
  EXPECT_TRUE(HasFinding(report, false, "rule 3, archive length", "10 bytes follow the archive")) << Describe(report);
}

TEST_F(VerifyExample, AnEmptyArchiveKeepsTheRulesButIsWarnedOf) {
  std::vector<uint8_t> bytes = *example_;
  // Only a stored archive can be empty.
  PatchHeader(bytes, [](BuildDataHeader& h) {
    h.Codec = kStoredCodec;
    h.WindowBits = 0;
    h.StoredArchiveSize = 0;
  });
  // The archive begins at StubImageSize, so cutting the file there removes all of it and leaves
  // the program part and the block whole.
  const int32_t stub = HeaderOf(bytes).StubImageSize;
  bytes.resize(static_cast<size_t>(stub));
  // With Offset and Size at 0 throughout, the rule for offsets still holds: 0 + 0 = 0 is due at
  // each file. The sizes also add up to the ArchiveSize of 0 set next.
  for (int i = 1; i <= 6; ++i) PatchEntry(bytes, i, [](PackageEntry& e) { e.Size = e.Offset = 0; });
  // The CRC-32 of no bytes is 0, so this value is right for the empty archive.
  PatchHeader(bytes, [](BuildDataHeader& h) { h.ArchiveSize = h.ArchiveCrc = 0; });
  VerifyReport report = VerifyBytes(bytes);
  EXPECT_TRUE(report.Passed()) << Describe(report);
  // A deflate stream is never empty: the installer takes none for a damaged one.
  PatchHeader(bytes, [](BuildDataHeader& h) {
    h.Codec = kDeflateCodec;
    h.WindowBits = 15;
  });
  EXPECT_TRUE(HasFinding(VerifyBytes(bytes), true, "archive stream", "run-time error 154"));
  // report was made before the codec was changed back, so it still describes the stored form,
  // which passes with a warning.
  EXPECT_TRUE(HasFinding(report, false, "rule 3, archive length", "installer ends at once")) << Describe(report);
}

TEST_F(VerifyExample, WarnsOfALogoWithoutItsReservedCells) {
  struct Case {
    const char* what;
    std::function<void(uint8_t* logo)> paint;
    const char* fragment;
  };
  // Finds a cell as the verifier does: 1-based column and row, 80 cells to a row, two bytes each.
  // Index 0 of the result is the character and index 1 the attribute.
  auto cell = [](uint8_t* logo, int column, int row) { return logo + ((row - 1) * 80 + column - 1) * 2; };
  // Each case changes one byte of one cell, a character or an attribute, in a logo that is
  // otherwise in order. Both halves of a cell are covered, since the right character in the wrong
  // colour must be warned of too.
  const Case cases[] = {
      {"a lamp in another colour", [&](uint8_t* l) { cell(l, 60, 11)[1] = 0x0C; },
       "column 60, row 11 holds no lamp (character 254 in red on black) for \"unpacking files\""},
      {"a lamp missing", [&](uint8_t* l) { cell(l, 40, 10)[0] = ' '; }, "column 40, row 10 holds no lamp"},
      {"a label misspelt", [&](uint8_t* l) { cell(l, 64, 12)[0] = 'E'; }, "the label \"done!\""},
      {"a label in another colour", [&](uint8_t* l) { cell(l, 42, 10)[1] = 0x07; }, "the label \"user input\""},
      {"a mark missing", [&](uint8_t* l) { cell(l, 45, 16)[0] = ' '; }, "column 45, row 16 holds no \">\""},
      {"art in the prompt's row", [&](uint8_t* l) { cell(l, 50, 8)[0] = 'X'; },
       "row 8 is not blank from column 37 to 79 (column 50 is not)"},
      {"a coloured background in the window", [&](uint8_t* l) { cell(l, 78, 18)[1] = 0x1F; },
       "row 18 is not blank from column 47 to 78 (column 78 is not)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = *example_;
    PatchHeader(bytes, [&](BuildDataHeader& h) { c.paint(h.LogoImage); });
    VerifyReport report = VerifyBytes(bytes);
    EXPECT_TRUE(report.Passed()) << Describe(report);
    EXPECT_TRUE(HasFinding(report, false, "logo", c.fragment)) << "wanted " << c.fragment << "\n" << Describe(report);
    // One changed cell must give one warning and no more. A cell reported under two rules, or a
    // further finding from the patching itself, would show up here.
    ASSERT_EQ(report.findings.size(), 1u) << Describe(report);
    // A warning says what to change to leave it out.
    EXPECT_NE(report.findings[0].message.find(" in the logo"), std::string::npos) << Describe(report);
  }
}

TEST_F(VerifyExample, ChecksEveryRecordTheTableCounts) {
  // Damage far down a large table is found as well as in its first record.
  TemporaryDirectory src;
  std::vector<std::string> sources;
  // The names run from F100 to F139, all different, so the undamaged table has no clashes.
  for (int i = 0; i < 40; ++i) {
    std::string name = "F" + std::to_string(100 + i);
    WriteFile(src / name, name);
    sources.push_back((src / name).string());
  }
  BuildTestInstaller(dir / "many", sources);
  std::vector<uint8_t> bytes = ReadBytes(dir / "many");
  EXPECT_TRUE(VerifyBytes(bytes).Passed());
  // Entry 39 of 40 lies close to the table's end. A backslash is not allowed in a file's name, so
  // the message speaks of the path separator.
  PatchEntry(bytes, 39, [](PackageEntry& e) { SetName(e, "..\\F"); });
  VerifyReport report = VerifyBytes(bytes);
  EXPECT_TRUE(HasFinding(report, true, "entry names", "path separator", 39)) << Describe(report);
}

TEST(Verify, TakesKindTwoForAnExecutableFileOfALinuxInstallerOnly) {
  TemporaryDirectory dir;
  WriteFile(dir / "RUN.SH", "#!/bin/sh\n");
  struct Case {
    std::string target;
    uint8_t kind;
    std::string problem;  // empty: it passes
  };
  // Kind 2 is right for linux and wrong for dos, while 3 is wrong for both. The wording differs by
  // target, because the message lists the kinds which that target knows.
  const Case cases[] = {
      {"linux", kExecutableEntry, ""},
      {"linux", 3, "neither 0 (directory), 1 (file) nor 2 (executable file)"},
      {"dos", kExecutableEntry, "an executable file, which only Linux installers hold"},
      {"dos", 3, "neither 1 (file) nor 0 (directory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " installer, kind " + std::to_string(c.kind));
    BuildRequest request;
    request.sources = {(dir / "RUN.SH").string()};
    request.target = c.target;
    WriteInstaller(PlanPackage(request, EmbeddedTemplates()), dir / "installer");
    std::vector<uint8_t> bytes = ReadBytes(dir / "installer");
    // The Kind is set only after the build, so the values that no builder input asks for can be
    // tried on an otherwise ordinary installer.
    PatchEntry(bytes, 1, [&](PackageEntry& e) { e.Kind = c.kind; });
    WriteBytes(dir / "installer", bytes);
    VerifyReport report = VerifyInstaller(dir / "installer");
    // The good case is held to the strict result: a warning would fail it as well.
    if (c.problem.empty())
      EXPECT_TRUE(report.PassedStrictly()) << Describe(report);
    else
      EXPECT_TRUE(HasFinding(report, true, "entry kinds", c.problem, 1)) << Describe(report);
  }
}

TEST(Verify, PassesInstallersOfDirectoriesAndWordStreamsAndOfALongTable) {
  TemporaryDirectory dir;
  WriteFile(dir / "src/TOP.TXT", "top");
  WriteFile(dir / "src/DOCS/README.TXT", "read me");
  // The length of 9 is given because the text begins with a NUL; without it the string would end
  // at once and the file would be empty.
  WriteFile(dir / "src/DOCS/SETUP.C", std::string("\x00\x01\xFF setup", 9));
  WriteFile(dir / "src/DOCS/SUB/DEEP.TXT", "deep");
  BuildTestInstaller(dir / "tree", {(dir / "src/TOP.TXT").string(), (dir / "src/DOCS").string()}, {"DOCS\\SETUP.C"});
  // An entry for DOCS\SUB passes only if one for DOCS stands before it, so this also checks the
  // order in which the builder writes directories.
  VerifyReport tree = VerifyInstaller(dir / "tree");
  EXPECT_TRUE(tree.Passed()) << Describe(tree);
  EXPECT_TRUE(tree.findings.empty()) << Describe(tree);

  std::vector<std::string> sources;
  for (int i = 0; i < 30; ++i) {
    std::string name = "FILE" + std::to_string(i) + ".TXT";
    WriteFile(dir / "many" / name, name);
    sources.push_back((dir / "many" / name).string());
  }
  // The bar moves by a fraction of a cell per entry: nothing to warn of.
  BuildTestInstaller(dir / "long", sources);
  VerifyReport report = VerifyInstaller(dir / "long");
  // Strict, so that the warning about a bar that stands still would fail it: 30 times the cells
  // per entry must come to at least one whole cell.
  EXPECT_TRUE(report.PassedStrictly()) << Describe(report);
}

// Both a directory and a missing path must come back as findings under the rule "file", so that
// callers get a report and not an exception.
TEST(Verify, RefusesWhatIsNoRegularFile) {
  TemporaryDirectory dir;
  VerifyReport directory = VerifyInstaller(dir.path());
  EXPECT_TRUE(HasFinding(directory, true, "file", "not a regular file")) << Describe(directory);
  VerifyReport missing = VerifyInstaller(dir / "missing");
  EXPECT_TRUE(HasFinding(missing, true, "file", "cannot open")) << Describe(missing);
}

TEST(ZevpackVerify, ExitsWithOneWhenARuleFails) {
  TemporaryDirectory dir;
  BuildTestInstaller(dir / "good", ExampleSources());
  std::vector<uint8_t> bytes = ReadBytes(dir / "good");
  // Only the archive's last byte goes. The program part and the block stay whole, which is why
  // exactly one problem is expected below.
  bytes.resize(bytes.size() - 1);
  WriteBytes(dir / "cut", bytes);

  RunResult good = RunProgram({ZEVPACK_PATH, "verify", (dir / "good").string()});
  EXPECT_EQ(good.exitCode, 0) << good.out << good.err;
  EXPECT_NE(good.out.find(": every rule holds\n"), std::string::npos) << good.out;

  RunResult cut = RunProgram({ZEVPACK_PATH, "verify", (dir / "cut").string()});
  EXPECT_EQ(cut.exitCode, 1) << cut.out << cut.err;
  EXPECT_NE(cut.out.find("problem (archive length): the file ends within the archive, which the data block says has "),
            std::string::npos)
      << cut.out;
  // The line break right after "problem" matters: it shows that no warnings are added to the
  // count.
  EXPECT_NE(cut.out.find(": 1 problem\n"), std::string::npos) << cut.out;

  // The output format must not change the verdict, so the exit code is the same as for the text.
  RunResult json = RunProgram({ZEVPACK_PATH, "verify", "--json", (dir / "cut").string()});
  EXPECT_EQ(json.exitCode, 1);
  nlohmann::json parsed = nlohmann::json::parse(json.out);
  EXPECT_EQ(parsed["passed"], false);
  ASSERT_EQ(parsed["findings"].size(), 1u);
  EXPECT_EQ(parsed["findings"][0]["level"], "problem");
  EXPECT_EQ(parsed["findings"][0]["rule"], "archive length");
  EXPECT_EQ(parsed["problems"], 1);
}

TEST(ZevpackVerify, StrictFailsOnWarningsAndALogoIsCheckedAlone) {
  TemporaryDirectory dir;
  // Zero bytes make blank cells, so the prompt and the message window are in order, but the lamps,
  // labels and marks are missing. That gives warnings only, enough to fail in strict mode and not
  // otherwise.
  WriteFile(dir / "blank.bin", std::string(kLogoImageBytes, '\0'));
  WriteFile(dir / "default.bin", std::string(reinterpret_cast<const char*>(kDefaultLogoImage), kLogoImageBytes));
  BuildTestInstaller(dir / "good", ExampleSources());
  std::vector<uint8_t> bytes = ReadBytes(dir / "good");
  bytes.push_back('x');  // a warning only: the installer ignores it
  WriteBytes(dir / "extra", bytes);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    const char* fragment;
  };
  // The exit codes form three groups: 0 when the check passes, 1 when it fails or the logo cannot
  // be read, and 2 when the arguments are wrong. The same file appears with and without --strict
  // to show that only the verdict changes.
  const Case cases[] = {
      {{"verify", (dir / "extra").string()}, 0, "every rule holds, with 1 warning"},
      {{"verify", "--strict", (dir / "extra").string()}, 1, "1 byte follows the archive"},
      {{"verify", "--strict", (dir / "good").string()}, 0, "every rule holds\n"},
      {{"verify", "--logo", (dir / "default.bin").string()}, 0, "every rule holds\n"},
      {{"verify", "--strict", "--logo", kExamples + "/LOGO.ANS"}, 0, "every rule holds\n"},
      {{"verify", "--logo", (dir / "blank.bin").string()}, 0, "holds no lamp"},
      {{"verify", "--strict", "--logo", (dir / "blank.bin").string()}, 1, "holds no lamp"},
      {{"verify", "--strict", "--json", "--logo", (dir / "blank.bin").string()}, 1, "\"passed\": false"},
      {{"verify", "--logo", (dir / "missing.ans").string()}, 1, "missing.ans"},
      {{"verify"}, 2, "verify needs an INSTALLER, or --logo FILE"},
      {{"verify", "--logo", (dir / "blank.bin").string(), (dir / "good").string()}, 2, "excludes"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {ZEVPACK_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(argv[argv.size() - 1]);
    RunResult run = RunProgram(argv);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
    // The fragment may come on either stream, so the two are searched together.
    EXPECT_NE((run.out + run.err).find(c.fragment), std::string::npos) << run.out << run.err;
  }
}

TEST(Verify, CapsTheFindingsOfEachRuleShowsThemAsFoundAndCountsTheRest) {
  TemporaryDirectory dir;
  // A made-up image serves as the program part. It is also handed to VerifyInstaller as the
  // template, so the file is recognised without the embedded ones.
  std::vector<uint8_t> image(200, 0x90);
  StubTemplate stub{};
  stub.target = "linux";
  stub.image = image;
  layout_model::Package p;
  p.image = image;
  // With its numbers all 0, each of these is a directory entry whose name leads outside, which
  // gives one finding per entry under "entry names".
  for (int i = 0; i < 100; ++i) p.entries.push_back({"..", 0, 0, 0});
  layout_model::AddFiles(p, {{"A.TXT", "a"}});
  std::vector<uint8_t> bytes = layout_model::Bytes(p);
  WriteBytes(dir / "installer", bytes);
  std::vector<Finding> seen;
  VerifyReport report =
      VerifyInstaller(dir / "installer", std::vector<StubTemplate>{stub}, [&](const Finding& f) { seen.push_back(f); });
  int names = 0;
  for (const Finding& f : report.findings) names += f.rule == "entry names";
  // 20 findings are recorded and one line counts the rest: 100 - 20 = 80.
  EXPECT_EQ(names, 21) << Describe(report);
  EXPECT_TRUE(HasFinding(report, true, "entry names", "80 more findings of this kind left out")) << Describe(report);
  // Findings that are left out still count. The bound is open above, because other rules may add
  // problems of their own.
  EXPECT_GE(report.problems, 100);
  // The sink must get the same findings in the same order as the report, including the closing
  // line that is added only at the end.
  ASSERT_EQ(seen.size(), report.findings.size());
  for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i].message, report.findings[i].message);
}

}  // namespace
