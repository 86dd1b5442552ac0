/*
 * Reads an installer from the outside in (program part, block header, entry table, archive) and
 * collects what breaks a rule as problems or warnings. A Checker serves one run: Installer or Logo
 * starts it, the Check methods report through Problem and Warning, and Finish adds a line for what
 * was left out and hands the report over. The order inside CheckFile matters, since each step
 * fills or vouches for header_ and data_, which later steps read. The functions at the end turn a
 * finished report into text or JSON.
 */
#include "pack/verify.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "pack/data_block.h"
#include "pack/dos_names.h"
#include "pack/archive_decoder.h"
#include "pack/installer_reader.h"
#include "pack/names.h"
#include "pack/refusal.h"
#include "pack/release.h"
#include "screen/layout.h"

namespace {

// Enough to show what is wrong; a hostile table repeats one fault 65535 times.
constexpr int kMostFindingsPerRule = 20;

// These texts are keys as well as labels: tallies_ counts findings per text, and CheckFile
// compares the rule of a BlockProblem fault with kBlockCrcRule. Rewording one here alone can break
// that match or split a rule's count.
const char kFileRule[] = "file";
const char kProgramRule[] = "program part";
const char kBlockRule[] = "data block";
const char kBlockCrcRule[] = "block CRC-32";
const char kOffsetRule[] = "rule 2, offsets";
const char kArchiveRule[] = "rule 3, archive length";
const char kCellsRule[] = "rule 5, progress cells";
const char kReleaseRule[] = "rule 6, release information";
const char kNameRule[] = "entry names";
const char kDosNameRule[] = "DOS names";
const char kOrderRule[] = "directory order";
const char kKindRule[] = "entry kinds";
const char kSizeRule[] = "entry sizes";
const char kLogoRule[] = "logo";

// What the installer does on a table whose file entries do not tile the archive.
const char kStopsAtTable[] = "; the installer stops with run-time error 100 before it writes anything";

std::string Number(int64_t n) { return std::to_string(n); }

// The integer part of a number of cells as the installer reads it back from its
// 10-decimal text; long double keeps every finite value in range.
long double IntegerPart(long double cells) {
  // Adding a half before floor rounds to the nearest ten-billionth. 4.99999999999 scales to
  // 49999999999.9, becomes 50000000000 and yields 5, while 4.9999999999 scales to 49999999999 and
  // yields 4.
  long double scaled = std::floor(cells * 1e10L + 0.5L);
  return std::floor(scaled / 1e10L);
}

// Columns and rows count from 1, with 80 cells to a row and two bytes to a cell, the character
// before its attribute. Column 60 of row 11 is cell 859, so its bytes are 1718 and 1719.
uint8_t CellChar(const uint8_t* logo, int column, int row) { return logo[((row - 1) * 80 + column - 1) * 2]; }
uint8_t CellAttr(const uint8_t* logo, int column, int row) { return logo[((row - 1) * 80 + column - 1) * 2 + 1]; }

// Space, 0 and 255 all show as empty cells. The mask keeps the background bits only, so the
// foreground colour does not matter: a space with attribute 0x0F is blank, one with 0x1F is not.
bool IsBlankCell(const uint8_t* logo, int column, int row) {
  uint8_t c = CellChar(logo, column, row);
  return (c == ' ' || c == 0 || c == 255) && (CellAttr(logo, column, row) & 0x70) == 0;
}

// The NUL between the parts keeps scope "AB" with name "C" apart from scope "A" with name "BC".
// Folding both parts gives names that differ only in case the same key.
std::string KeyOf(std::string_view scope, std::string_view name) {
  return FoldCase(scope) + '\0' + FoldCase(name);
}

// Good for a single run, since Finish moves report_ out and the tallies are not reset.
class Checker {
 public:
  explicit Checker(const FindingSink& sink) : sink_(sink) {}

  // A DamagedInstaller thrown while the file is opened or checked becomes a finding as well. Those
  // made before it stay in the report, because Finish runs either way; other exceptions pass on to
  // the caller.
  VerifyReport Installer(const std::filesystem::path& path, std::span<const StubTemplate> templates) {
    try {
      InstallerFile file(path);
      CheckFile(file, templates);
    } catch (const DamagedInstaller& e) {
      Problem(kFileRule, e.what());
    }
    return Finish();
  }

  VerifyReport Logo(const uint8_t* logo) {
    CheckLogo(logo);
    return Finish();
  }

 private:
  // A return here ends the check at a point where the later steps would have nothing to read.
  // Faults that leave the rest readable are reported without a return, so one run can show several
  // of them.
  void CheckFile(const InstallerFile& file, std::span<const StubTemplate> templates) {
    if (file.Size() == 0) return Problem(kFileRule, "the file is empty, so not an installer");
    std::optional<ProgramPart> part = FindProgramPart(file, templates);
    if (!part) {
      if (std::optional<std::string> other = OtherFormat(file)) return Problem(kBlockRule, "the file " + *other);
      std::string targets;
      for (const StubTemplate& t : templates) targets += (targets.empty() ? "" : ", ") + TemplateTarget(t);
      return Problem(kProgramRule, "unknown program part: the file does not begin with zevpack's own program part (" +
                                       targets + "), so where its installer finds its data cannot be told; it was "
                                       "built by another zevpack, or changed since");
    }
    data_.target = part->target;
    data_.fileSize = file.Size();
    // The block's place comes from the matched program part and not from the header's
    // StubImageSize, which is itself among the values being checked.
    data_.blockOffset = part->size;
    if (!file.Read(data_.blockOffset, &header_, sizeof header_))
      return Problem(kBlockRule, "the file ends inside its data block's header, at byte " + Number(file.Size()));
    data_.header = header_;
    // Asked before HeaderProblem, so that a block of another format is named as such and not
    // judged field by field against this one's layout.
    if (std::optional<std::string> other = OtherFormatOf(header_.signature))
      return Problem(kBlockRule, "the file " + *other);
    if (std::optional<std::string> wrong = HeaderProblem(header_, data_.blockOffset, file.Size())) {
      Problem(kBlockRule, *wrong);
    } else {
      // EntryCount sets both the allocation and the length of the read, so the table may be loaded
      // only after HeaderProblem has accepted the header.
      data_.entries.resize(header_.EntryCount);
      if (!file.Read(data_.blockOffset + sizeof(BuildDataHeader), data_.entries.data(),
                     data_.entries.size() * sizeof(PackageEntry)))
        return Problem(kFileRule, "the file became shorter while it was read");
      // A wrong CRC does not end the check: the entries are still gone through, so the field that
      // changed may be named too. Faults of other rules that BlockProblem returns are not reported
      // from here.
      if (std::optional<BlockFault> fault = BlockProblem(data_); fault && fault->rule == kBlockCrcRule)
        Problem(kBlockCrcRule, fault->message);
      CheckEntries();
      CheckOffsets();
      CheckArchive(file);
    }
    // These three need nothing but header_, which has been read in full by now, so they run even
    // when HeaderProblem found a fault and the table was passed over.
    CheckCells();
    CheckRelease();
    CheckLogo(header_.LogoImage);
  }

  // Counts each finding in the report's totals but records only the first 20 of a rule. With 100
  // bad names, 20 are recorded and 80 are left for Finish to sum up, while report_.problems still
  // grows by 100.
  void Add(bool problem, const char* rule, int entry, const std::string& text) {
    (problem ? report_.problems : report_.warnings)++;
    // Problems and warnings of one rule share a tally and its limit. problemsLeftOut remembers
    // whether a problem was among those dropped, since the closing line must then count as a
    // problem and not as a warning.
    Tally& tally = tallies_[rule];
    if (++tally.found > kMostFindingsPerRule) {
      tally.problemsLeftOut = tally.problemsLeftOut || problem;
      return;
    }
    std::string message = text;
    if (entry > 0) message = EntryText(entry) + ": " + text;
    Record({problem, rule, entry, message});
  }
  void Problem(const char* rule, const std::string& text, int entry = 0) { Add(true, rule, entry, text); }
  void Warning(const char* rule, const std::string& text, int entry = 0) { Add(false, rule, entry, text); }

  // The sink has to be called first, because push_back moves the finding's texts away.
  void Record(Finding finding) {
    if (sink_) sink_(finding);
    report_.findings.push_back(std::move(finding));
  }

  // The closing lines go through Record and not Add, so they are not counted themselves: the
  // totals already include what they speak of. They come in the alphabetical order of the rules,
  // as the map keeps them.
  VerifyReport Finish() {
    for (const auto& [rule, tally] : tallies_) {
      if (tally.found <= kMostFindingsPerRule) continue;
      const int64_t more = tally.found - kMostFindingsPerRule;
      Record({tally.problemsLeftOut, rule, 0,
              Number(more) + " more " + (more == 1 ? "finding" : "findings") + " of this kind left out"});
    }
    return std::move(report_);
  }

  std::string EntryText(int entry) const {
    std::string text = "entry " + Number(entry);
    if (entry <= static_cast<int>(data_.entries.size())) text += " " + Quoted(HostName(NameOf(entry)));
    return text;
  }
  std::string NameOf(int entry) const { return StoredText(EntryAt(entry).Name); }
  // Entries count from 1, as in the findings. An entry of 0 would turn into a huge index here, so
  // callers must stay within 1 and the table's size.
  const PackageEntry& EntryAt(int entry) const { return data_.entries[static_cast<size_t>(entry - 1)]; }

  // Goes through the table in order, because a file lands in the directory of the latest directory
  // entry before it. Kind, Size and Name are checked for each entry; clashes and DOS names only
  // where both the name and the scope it lands in are sound.
  void CheckEntries() {
    struct Holder {
      int entry;
      bool directory;
    };
    std::map<std::string, Holder> taken;
    std::set<std::string> directories;  // folded names of the directory entries so far
    std::string scope;  // the latest directory entry's name: where files land
    // Turns false at a directory entry with a bad name. The files after it still have their own
    // names checked, but where they would land is unknown, so they are not compared with others
    // until the next sound directory entry.
    bool scopeSound = true;
    const bool forLinux = data_.target == "linux";
    for (int i = 1; i <= static_cast<int>(data_.entries.size()); ++i) {
      const PackageEntry& e = EntryAt(i);
      const bool directory = e.Kind == kDirectoryEntry;
      if (!directory && e.Kind != kFileEntry && !(forLinux && e.Kind == kExecutableEntry)) {
        std::string known = "neither 1 (file) nor 0 (directory)";
        if (forLinux) known = "neither 0 (directory), 1 (file) nor 2 (executable file)";
        // With this Kind the branch is entered only when the target is not Linux, so the more
        // exact wording replaces the general one.
        if (e.Kind == kExecutableEntry) known = "an executable file, which only Linux installers hold";
        Problem(kKindRule, "Kind is " + Number(e.Kind) + ", " + known + "; the installer takes it for a file", i);
      }
      if (!directory && e.Size < 0)
        Problem(kSizeRule, "Size is " + Number(e.Size) + ", less than 0" + kStopsAtTable, i);
      if (e.Name.length > kMaxNameLength)
        Problem(kNameRule, "the name's length is " + Number(e.Name.length) + ", more than the " +
                               Number(kMaxNameLength) + " characters its field holds", i);
      const std::string name = NameOf(i);
      std::optional<std::string> wrong = EntryNameProblem(name, directory);
      if (wrong)
        Problem(kNameRule,
                *wrong + (LeadsOutside(name, directory) ? "; the installer refuses it with run-time error 3 before it "
                                                          "writes anything"
                                                        : ""),
                i);
      if (directory) {
        scope = name;
        scopeSound = !wrong;
        // The installer creates the last component only: the rest must be made by earlier entries.
        size_t cut = name.rfind('\\');
        // For DOCS\SUB the cut falls at 4, and DOCS must already be in directories. A name without
        // a backslash has no parent to wait for.
        if (!wrong && cut != std::string::npos && !directories.count(FoldCase(name.substr(0, cut))))
          Problem(kOrderRule, "its parent " + Quoted(HostName(name.substr(0, cut))) +
                                  " is made by no directory entry before it, so the installer cannot create it", i);
        if (!wrong) directories.insert(FoldCase(name));
      }
      if (wrong || !scopeSound) continue;
      // What DOS itself refuses or writes elsewhere, as its installer meets it.
      if (data_.target == "dos")
        if (auto problem = DosEntryProblem(name, directory, directory ? "" : scope)) Problem(kDosNameRule, *problem, i);

      // Names that the installer, blind to case, takes for one.
      auto take = [&](const std::string& key, const std::string& shown) {
        // Two directory entries of one name may stand together; two files, or a file and a
        // directory, may not. try_emplace leaves the first holder in place, so a third entry of
        // that name is reported against the first again.
        auto [at, fresh] = taken.try_emplace(key, Holder{i, directory});
        if (fresh || (directory && at->second.directory)) return;
        const int other = at->second.entry;
        Problem(kNameRule, shown + " and " + EntryText(other) +
                               " name the same file or directory for the installer, which does not tell case apart",
                i);
      };
      if (directory) {
        // A directory is keyed by its parent and last component, just as a file is by its scope
        // and name. DOCS\SUB therefore meets a file SUB inside DOCS under the same key.
        size_t cut = name.rfind('\\');
        std::string parent = cut == std::string::npos ? "" : name.substr(0, cut);
        take(KeyOf(parent, name.substr(cut == std::string::npos ? 0 : cut + 1)), "it");
      } else {
        take(KeyOf(scope, name), "it");
        // Such a file claims two names: ZEV-SYS.DO_ also takes ZEV-SYS.DOC, and so clashes with a
        // file already called that.
        if (name.back() == '_') {
          std::string converted = name.substr(0, name.size() - 1) + "C";
          take(KeyOf(scope, converted), "its word stream's file " + Quoted(HostName(converted)));
        }
      }
    }
  }

  void CheckOffsets() {
    const PackageEntry* previous = nullptr;
    for (int i = 1; i <= static_cast<int>(data_.entries.size()); ++i) {
      const PackageEntry& e = EntryAt(i);
      if (e.Kind == kDirectoryEntry) continue;
      // What is due follows from the previous file's stored Offset, not from a corrected total, so
      // one moved Offset is usually reported twice: at its own entry and at the next file. The sum
      // is formed in 64 bits, so large values cannot wrap round.
      int64_t expected = previous ? int64_t{previous->Offset} + previous->Size : 0;
      if (e.Offset != expected) {
        std::string why = previous ? "the previous file's Offset plus its Size" : "the first file's Offset is 0";
        Problem(kOffsetRule,
                "Offset is " + Number(e.Offset) + ", but " + Number(expected) + " is due (" + why + ")" + kStopsAtTable,
                i);
      }
      previous = &e;
    }
  }

  void CheckArchive(const InstallerFile& file) {
    // This unsigned subtraction would wrap round on a StubImageSize below 0 or beyond the file's
    // end, so the method runs only after HeaderProblem has found nothing wrong.
    const uint64_t present = file.Size() - static_cast<uint64_t>(header_.StubImageSize);
    int64_t needed = 0;
    // Negative sizes stay out of the sum; CheckEntries has reported them already.
    for (const PackageEntry& e : data_.entries)
      if (e.Kind != kDirectoryEntry && e.Size > 0) needed += e.Size;
    if (needed != header_.ArchiveSize)
      Problem(kArchiveRule, "ArchiveSize is " + Number(header_.ArchiveSize) + ", but the entries' files take " +
                                Number(needed) + " bytes" + kStopsAtTable);
    // Bytes after the archive are mentioned only when the archive itself shows no fault. The
    // pointer from c_str() stays good because fault lives until the end of the whole if statement.
    if (std::optional<ArchiveFault> fault = ArchiveProblem(file, data_))
      Problem(fault->rule == "file size" ? kFileRule : fault->rule.c_str(), fault->message);
    else if (present > header_.StoredArchiveSize)
      Warning(kArchiveRule,
              Number(static_cast<int64_t>(present - header_.StoredArchiveSize)) +
                  (present - header_.StoredArchiveSize == 1 ? " byte follows" : " bytes follow") +
                  " the archive; the installer ignores them: build the installer again to leave them out");
    if (EndsAtItsArchive(file, data_))
      Warning(kArchiveRule,
              "the archive is empty: the installer ends at once, without installing anything; add a "
              "file that is not empty and build again");
  }

  void CheckCells() {
    // NaN fails every ordered comparison, so cells < 0 alone would let it through; isfinite
    // catches it along with the infinities.
    const double cells = header_.CellsPerEntry;
    if (!std::isfinite(cells) || cells < 0) {
      std::ostringstream shown;
      shown << cells;
      Problem(kCellsRule, "CellsPerEntry is " + shown.str() + ", not a number of 0 or more");
      return;
    }
    const int count = header_.EntryCount;
    const long double part = IntegerPart(cells);
    // Only whole cells count towards the limit: 6 entries at 4.99999999999 cells are taken as 5
    // each, 30 in all, while 4.5 would count as 4 each.
    if (count > 0 && part * count > kProgressBarCells) {
      std::ostringstream text;
      text << "EntryCount " << count << " times " << part << " cells per entry is " << part * count
           << ", more than the progress bar's " << kProgressBarCells << " cells";
      Problem(kCellsRule, text.str());
    }
    // Here the product is cut to whole cells, not the factor, so fractions add up: 30 entries at
    // 0.5 cells reach 15 and pass, while 6 entries at 0.1 reach 0.6, which is no whole cell, and
    // are warned of.
    if (count > 0 && IntegerPart(static_cast<long double>(count) * cells) < 1) {
      std::ostringstream text;
      text << "EntryCount " << count << " times " << cells
           << " cells per entry draws no progress cell before the last entry, so the bar stands still while the "
              "installer unpacks; build again without --cells-per-entry for a bar that moves";
      Warning(kCellsRule, text.str());
    }
  }

  void CheckRelease() {
    const ReleaseInfo& r = header_.release;
    if (r.ReleaserName.length != kReleaserLength) {
      Problem(kReleaseRule, "ReleaserName is stored with length " + Number(r.ReleaserName.length) + ", not " +
                                Number(kReleaserLength));
    } else {
      // Padded at its end only: once a NUL comes, nothing else may follow.
      bool padding = false;
      // Stored characters are shifted by kNameShift, so a NUL is found by subtracting the shift
      // within 8 bits. If the third character is a NUL and the fourth is not, i is 3 and the
      // message names character 4.
      for (int i = 0; i < kReleaserLength; ++i) {
        bool nul = static_cast<uint8_t>(r.ReleaserName.chars[i] - kNameShift) == 0;
        if (padding && !nul) {
          Problem(kReleaseRule, "ReleaserName holds a NUL before character " + Number(i + 1) +
                                    ": it is padded at its end only");
          break;
        }
        padding = padding || nul;
      }
    }
    CheckMoment("ReleaseTime", r.ReleaseTime, 5, "HH:MM", CheckedTime);
    CheckMoment("ReleaseDate", r.ReleaseDate, 8, "DD-MM-YY", CheckedDate);
  }

  template <int N>
  void CheckMoment(const char* field, const ShortText<N>& text, int length, const char* form,
                   std::string (*check)(std::string_view)) {
    // The length is settled first, so check sees only texts of the due length. Its result is not
    // used: a Refusal thrown by it is what marks the text as wrong.
    if (text.length != length) {
      Problem(kReleaseRule, std::string(field) + " is stored with length " + Number(text.length) + ", not " +
                                Number(length));
      return;
    }
    std::string stored = StoredText(text);
    try {
      check(stored);
    } catch (const Refusal&) {
      Problem(kReleaseRule, std::string(field) + " " + Quoted(stored) + " is not in the form " + form);
    }
  }

  // Reports warnings only, so a logo fails the check in strict mode alone. The layout constants
  // give the cells, and character and attribute must both match exactly.
  void CheckLogo(const uint8_t* logo) {
    for (const LampPlace& lamp : kLamps) {
      const std::string place = "column " + Number(lamp.column) + ", row " + Number(lamp.row);
      if (CellChar(logo, lamp.column, lamp.row) != 254 || CellAttr(logo, lamp.column, lamp.row) != 0x04)
        Warning(kLogoRule, place + " holds no lamp (character 254 in red on black) for \"" + lamp.label +
                               "\"; put one there in the logo");
      // One warning per label is enough, so the loop stops at the first cell that differs in
      // character or colour.
      const int length = static_cast<int>(std::strlen(lamp.label));
      for (int k = 0; k < length; ++k) {
        const int column = lamp.column + kLampLabelGap + k;
        if (CellChar(logo, column, lamp.row) != static_cast<uint8_t>(lamp.label[k]) ||
            CellAttr(logo, column, lamp.row) != 0x05) {
          Warning(kLogoRule, "the label \"" + std::string(lamp.label) +
                                 "\" (magenta on black) is missing from column " + Number(lamp.column + kLampLabelGap) +
                                 ", row " + Number(lamp.row) + "; write it there in the logo");
          break;
        }
      }
    }
    for (int row = kMessageWindow.row; row < kMessageWindow.row + kMessageWindow.height; ++row)
      if (CellChar(logo, kMessageMarkColumn, row) != '>' || CellAttr(logo, kMessageMarkColumn, row) != 0x04)
        Warning(kLogoRule, "column " + Number(kMessageMarkColumn) + ", row " + Number(row) +
                               " holds no \">\" (red on black) in front of the message window; put one there in "
                               "the logo");

    // The break leaves the column loop only, which gives at most one warning per row of an area: a
    // row with art at columns 50 and 60 is reported once, naming column 50.
    for (const ScreenArea& area : {kPromptLabel, kPromptField, kMessageWindow})
      for (int row = area.row; row < area.row + area.height; ++row)
        for (int column = area.column; column < area.column + area.width; ++column)
          if (!IsBlankCell(logo, column, row)) {
            Warning(kLogoRule, "row " + Number(row) + " is not blank from column " + Number(area.column) + " to " +
                                   Number(area.column + area.width - 1) + " (column " + Number(column) +
                                   " is not), where the installer writes over the artwork; blank those cells in "
                                   "the logo");
            break;
          }
  }

  struct Tally {
    int64_t found = 0;
    bool problemsLeftOut = false;
  };

  // A reference, so the caller's sink must outlive the Checker. The functions below keep to this
  // by using a temporary Checker that is gone before they return.
  const FindingSink& sink_;
  VerifyReport report_;
  std::map<std::string, Tally> tallies_;
  BuildDataHeader header_{};
  InstallerData data_;
};

}  // namespace

VerifyReport VerifyInstaller(const std::filesystem::path& installer, std::span<const StubTemplate> templates,
                             const FindingSink& sink) {
  return Checker(sink).Installer(installer, templates);
}

VerifyReport VerifyLogo(const ScreenImage& logo, const FindingSink& sink) { return Checker(sink).Logo(logo.data()); }

std::string FindingText(const Finding& f) {
  return std::string(f.problem ? "problem" : "warning") + " (" + f.rule + "): " + f.message + "\n";
}

// Works from the report's totals and not from its list, so findings beyond the limit per rule are
// counted here too.
std::string VerifySummary(const std::string& installerName, const VerifyReport& report) {
  const int64_t problems = report.problems, warnings = report.warnings;
  auto count = [](int64_t n, const char* what) { return Number(n) + " " + what + (n == 1 ? "" : "s"); };
  std::string out = Quoted(installerName) + ": ";
  if (problems == 0)
    out += "every rule holds" + (warnings > 0 ? ", with " + count(warnings, "warning") : std::string()) + "\n";
  else
    out += count(problems, "problem") + (warnings > 0 ? " and " + count(warnings, "warning") : std::string()) + "\n";
  return out;
}

// strict changes only "passed"; the level of each finding stays as it was. "entry" is left out
// when a finding concerns no single entry, so readers must not expect the key in each item.
nlohmann::ordered_json VerifyJson(const VerifyReport& report, bool strict) {
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const Finding& f : report.findings) {
    nlohmann::ordered_json item = {{"level", f.problem ? "problem" : "warning"}, {"rule", f.rule}};
    if (f.entry > 0) item["entry"] = f.entry;
    item["message"] = f.message;
    findings.push_back(item);
  }
  return {{"passed", strict ? report.PassedStrictly() : report.Passed()},
          {"problems", report.problems},
          {"warnings", report.warnings},
          {"findings", findings}};
}

