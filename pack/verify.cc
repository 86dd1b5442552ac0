#include "pack/verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

#include "pack/data_block.h"
#include "pack/names.h"
#include "pack/refusal.h"
#include "pack/release.h"

namespace {

constexpr int64_t kLargestInstaller = 2147483647;
constexpr size_t kChunk = 1 << 20;
constexpr size_t kOverlap = sizeof kBuildDataSignature - 1;

const char kFileRule[] = "file";
const char kBlockRule[] = "data block";
const char kImageRule[] = "rule 1, stub image size";
const char kOffsetRule[] = "rule 2, offsets";
const char kArchiveRule[] = "rule 3, archive length";
const char kCountRule[] = "rule 4, entry count";
const char kCellsRule[] = "rule 5, progress cells";
const char kReleaseRule[] = "rule 6, release information";
const char kNameRule[] = "entry names";
const char kOrderRule[] = "directory order";
const char kKindRule[] = "entry kinds";
const char kSizeRule[] = "entry sizes";
const char kLogoRule[] = "logo";

std::string Number(int64_t n) { return std::to_string(n); }

class InputFile {
 public:
  explicit InputFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) error_ = std::strerror(errno);
  }
  ~InputFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  int fd() const { return fd_; }
  const std::string& error() const { return error_; }

  bool Read(uint64_t at, uint8_t* out, size_t count) const {
    size_t done = 0;
    while (done < count) {
      ssize_t got = ::pread(fd_, out + done, count - done, static_cast<off_t>(at + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

  // Signatures that start in [from, to) and not inside [skipFrom, skipTo).
  std::vector<uint64_t> Signatures(uint64_t from, uint64_t to, uint64_t skipFrom, uint64_t skipTo,
                                   size_t most) const {
    std::vector<uint64_t> found;
    std::vector<uint8_t> bytes;
    for (uint64_t at = from; at < to && found.size() < most; at += kChunk) {
      size_t count = static_cast<size_t>(std::min<uint64_t>(kChunk + kOverlap, to + kOverlap - at));
      bytes.resize(count);
      size_t got = 0;
      while (got < count) {
        ssize_t n = ::pread(fd_, bytes.data() + got, count - got, static_cast<off_t>(at + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      bytes.resize(got);
      for (size_t offset : FindSignatures(bytes)) {
        uint64_t where = at + offset;
        if (offset >= kChunk || where >= to) continue;  // the next chunk's, or past the end
        if (where >= skipFrom && where < skipTo) continue;
        found.push_back(where);
        if (found.size() >= most) break;
      }
      if (got < count) break;
    }
    return found;
  }

 private:
  int fd_ = -1;
  std::string error_;
};

// The integer part of the step as the installer reads it back from its
// 10-decimal text; long double keeps every finite value in range.
long double IntegerPart(double cells) {
  long double scaled = std::floor(static_cast<long double>(cells) * 1e10L + 0.5L);
  return std::floor(scaled / 1e10L);
}

uint8_t CellChar(const uint8_t* logo, int column, int row) { return logo[((row - 1) * 80 + column - 1) * 2]; }
uint8_t CellAttr(const uint8_t* logo, int column, int row) { return logo[((row - 1) * 80 + column - 1) * 2 + 1]; }

bool IsBlankCell(const uint8_t* logo, int column, int row) {
  uint8_t c = CellChar(logo, column, row);
  return (c == ' ' || c == 0 || c == 255) && (CellAttr(logo, column, row) & 0x70) == 0;
}

std::string KeyOf(std::string_view scope, std::string_view name) {
  return FoldCase(scope) + '\0' + FoldCase(name);
}

class Checker {
 public:
  explicit Checker(const std::filesystem::path& path) : file_(path) {}

  VerifyReport Run() {
    if (file_.fd() < 0) {
      Problem(kFileRule, "cannot open the file: " + file_.error());
      return std::move(report_);
    }
    struct stat st {};
    if (::fstat(file_.fd(), &st) != 0 || !S_ISREG(st.st_mode)) {
      Problem(kFileRule, "it is not a regular file, so not an installer");
      return std::move(report_);
    }
    size_ = static_cast<uint64_t>(st.st_size);
    if (size_ == 0) {
      Problem(kFileRule, "the file is empty, so not an installer");
      return std::move(report_);
    }
    if (FindBlock()) {
      CheckStubImage();
      if (blockSound_) {
        if (ReadTable()) {
          CheckEntries();
          CheckOffsets();
          if (imageSound_) CheckArchive();
        }
      }
      CheckCells();
      CheckRelease();
      CheckLogo();
    }
    return std::move(report_);
  }

 private:
  void Add(bool problem, const char* rule, int entry, const std::string& text) {
    std::string message = text;
    if (entry > 0) message = EntryText(entry) + ": " + text;
    report_.findings.push_back({problem, rule, entry, message});
  }
  void Problem(const char* rule, const std::string& text, int entry = 0) { Add(true, rule, entry, text); }
  void Warning(const char* rule, const std::string& text, int entry = 0) { Add(false, rule, entry, text); }

  std::string EntryText(int entry) const {
    std::string text = "entry " + Number(entry);
    if (entry <= static_cast<int>(entries_.size())) text += " " + Quoted(NameOf(entry));
    return text;
  }
  std::string NameOf(int entry) const { return StoredText(entries_[static_cast<size_t>(entry - 1)].Name); }
  const PackageEntry& EntryAt(int entry) const { return entries_[static_cast<size_t>(entry - 1)]; }

  bool FindBlock() {
    // The block is the first signature whose header says it begins there; the
    // signature alone also stands in the stub's own code.
    std::vector<uint8_t> bytes(sizeof(BuildDataHeader));
    bool any = false;
    for (uint64_t from = 0;;) {
      std::vector<uint64_t> next = file_.Signatures(from, size_, 0, 0, 1);
      if (next.empty()) break;
      any = true;
      from = next[0] + 1;
      if (next[0] + sizeof(BuildDataHeader) > size_) continue;
      if (!file_.Read(next[0], bytes.data(), bytes.size())) {
        Problem(kFileRule, "cannot read the data block");
        return false;
      }
      BuildDataHeader header = LoadRecord<BuildDataHeader>(bytes, 0);
      if (!PlacesItself(header, next[0])) continue;
      blockOffset_ = next[0];
      header_ = header;
      break;
    }
    if (!any) {
      Problem(kBlockRule, "the file holds no build data block, so it is not an installer");
      return false;
    }
    if (header_.blockBytes == 0) {
      Problem(kBlockRule, "the file holds no data block whose StubImageSize places it where it stands");
      return false;
    }
    const uint32_t count = header_.EntryCount;
    const uint32_t claimed = header_.blockBytes;
    blockEnd_ = blockOffset_ + sizeof(BuildDataHeader);
    if (claimed != BlockBytesFor(count)) {
      Problem(kBlockRule, "the data block claims " + Number(claimed) + " bytes, but a block of " + Number(count) +
                              " entries has " + Number(static_cast<int64_t>(BlockBytesFor(count))));
    } else if (blockOffset_ + claimed > size_) {
      Problem(kBlockRule, "the file ends inside its entry table, which would reach to byte " +
                              Number(static_cast<int64_t>(blockOffset_ + claimed)));
    } else {
      blockSound_ = true;
      blockEnd_ = blockOffset_ + claimed;
    }
    return true;
  }

  void CheckStubImage() {
    const int64_t image = header_.StubImageSize;
    if (image < 0) {
      Problem(kImageRule, "StubImageSize is " + Number(image) + ", less than 0");
      return;
    }
    if (static_cast<uint64_t>(image) > size_) {
      Problem(kImageRule, "StubImageSize is " + Number(image) + ", beyond the end of the file (" + Number(size_) +
                              " bytes)");
      return;
    }
    if (static_cast<uint64_t>(image) < blockEnd_) {
      Problem(kImageRule, "StubImageSize is " + Number(image) + ", but the data block reaches to byte " +
                              Number(blockEnd_) + ": the stub image must hold it");
      return;
    }
    imageSound_ = true;
    std::vector<uint64_t> more = file_.Signatures(blockOffset_ + 1, static_cast<uint64_t>(image), blockOffset_,
                                                  blockEnd_, 2);
    if (!more.empty())
      Problem(kBlockRule, "the stub image holds another data block signature at byte " + Number(more[0]) +
                              " besides the one at byte " + Number(blockOffset_));

    ElfImage elf = MeasureElfImage(
        [this](uint64_t at, uint8_t* out, size_t count) { return file_.Read(at, out, count); }, size_);
    if (!elf.isElf) {
      Warning(kImageRule, "the stub image is no 64-bit little-endian ELF executable, so the size its header "
                          "declares cannot be checked");
    } else if (!elf.size) {
      Problem(kImageRule, "the stub's ELF headers are broken: " + elf.problem);
    } else if (*elf.size != blockOffset_) {
      Problem(kImageRule, "the stub's ELF headers declare an image of " + Number(static_cast<int64_t>(*elf.size)) +
                              " bytes, but the data block begins at byte " + Number(static_cast<int64_t>(blockOffset_)));
    }
  }

  bool ReadTable() {
    const uint64_t tableAt = blockOffset_ + sizeof(BuildDataHeader);
    const size_t count = static_cast<size_t>(header_.EntryCount);
    std::vector<uint8_t> table(count * sizeof(PackageEntry));
    if (!file_.Read(tableAt, table.data(), table.size())) {
      Problem(kFileRule, "cannot read the entry table");
      return false;
    }
    entries_.reserve(count);
    for (size_t i = 0; i < count; ++i) entries_.push_back(LoadRecord<PackageEntry>(table, i * sizeof(PackageEntry)));

    return true;
  }

  void CheckEntries() {
    struct Holder {
      int entry;
      bool directory;
    };
    std::map<std::string, Holder> taken;
    std::set<std::string> directories;  // folded names of the directory entries so far
    std::string scope;  // the latest directory entry's name: where files land
    bool scopeSound = true;
    for (int i = 1; i <= static_cast<int>(entries_.size()); ++i) {
      const PackageEntry& e = EntryAt(i);
      const bool directory = e.Kind == kDirectoryEntry;
      if (e.Kind != kFileEntry && !directory)
        Problem(kKindRule, "Kind is " + Number(e.Kind) + ", neither 1 (file) nor 0 (directory); the installer takes it for a file", i);
      if (!directory && e.Size < 0)
        Problem(kSizeRule, "Size is " + Number(e.Size) + ", less than 0", i);
      if (e.Name.length > kMaxNameLength)
        Problem(kNameRule, "the name's length is " + Number(e.Name.length) + ", more than the " +
                               Number(kMaxNameLength) + " characters its field holds", i);
      const std::string name = NameOf(i);
      std::optional<std::string> wrong = EntryNameProblem(name, directory);
      if (wrong) Problem(kNameRule, *wrong, i);
      if (directory) {
        scope = name;
        scopeSound = !wrong;
        // The installer creates the last component only: the rest must be made by earlier entries.
        size_t cut = name.rfind('\\');
        if (!wrong && cut != std::string::npos && !directories.count(FoldCase(name.substr(0, cut))))
          Problem(kOrderRule, "its parent " + Quoted(name.substr(0, cut)) +
                                  " is made by no directory entry before it, so the installer cannot create it", i);
        if (!wrong) directories.insert(FoldCase(name));
      }
      if (wrong || !scopeSound) continue;

      // Names that the installer, blind to case, takes for one.
      auto take = [&](const std::string& key, const std::string& shown) {
        auto [at, fresh] = taken.try_emplace(key, Holder{i, directory});
        if (fresh || (directory && at->second.directory)) return;
        const int other = at->second.entry;
        Problem(kNameRule, shown + " and " + EntryText(other) +
                               " name the same file or directory for the installer, which does not tell case apart",
                i);
      };
      if (directory) {
        size_t cut = name.rfind('\\');
        std::string parent = cut == std::string::npos ? "" : name.substr(0, cut);
        take(KeyOf(parent, name.substr(cut == std::string::npos ? 0 : cut + 1)), "it");
      } else {
        take(KeyOf(scope, name), "it");
        if (name.back() == '_') {
          std::string converted = name.substr(0, name.size() - 1) + "C";
          take(KeyOf(scope, converted), "its word stream's file " + Quoted(converted));
        }
      }
    }
  }

  void CheckOffsets() {
    const PackageEntry* previous = nullptr;
    for (int i = 1; i <= static_cast<int>(entries_.size()); ++i) {
      const PackageEntry& e = EntryAt(i);
      if (e.Kind == kDirectoryEntry) continue;
      int64_t expected = previous ? int64_t{previous->Offset} + previous->Size : 0;
      if (e.Offset != expected) {
        std::string why = previous ? "the previous file's Offset plus its Size" : "the first file's Offset is 0";
        Problem(kOffsetRule, "Offset is " + Number(e.Offset) + ", but " + Number(expected) + " is due (" + why + ")",
                i);
      }
      previous = &e;
    }
  }

  void CheckArchive() {
    const int64_t archive = static_cast<int64_t>(size_) - header_.StubImageSize;
    if (size_ > static_cast<uint64_t>(kLargestInstaller))
      Problem(kArchiveRule, "the file has " + Number(size_) + " bytes, more than " + Number(kLargestInstaller) +
                                ": the installer measures itself in signed 32 bits");
    int64_t needed = 0;
    int cut = 0;
    for (int i = 1; i <= static_cast<int>(entries_.size()); ++i) {
      const PackageEntry& e = EntryAt(i);
      if (e.Kind == kDirectoryEntry) continue;
      const int32_t size = e.Size;
      needed += size < 0 ? 0 : size;
      if (needed > archive && cut == 0) cut = i;
    }
    if (archive < needed) {
      Problem(kArchiveRule, "the archive has " + Number(archive) + " bytes, but its entries need " + Number(needed) +
                                ": it is cut short, and " + EntryText(cut) + " is not whole");
    } else if (archive > needed) {
      Problem(kArchiveRule, "the archive has " + Number(archive) + " bytes, but its entries take " + Number(needed) +
                                ": " + (archive - needed == 1 ? "1 byte after the last one belongs"
                                                              : Number(archive - needed) + " bytes after the last one belong") +
                                " to no entry (the installer ignores them)");
    }
    if (archive == 0)
      Warning(kArchiveRule, "the archive is empty: the installer ends at once, without installing anything");
  }

  void CheckCells() {
    const double cells = header_.CellsPerEntry;
    if (!std::isfinite(cells) || cells < 0) {
      std::ostringstream shown;
      shown << cells;
      Problem(kCellsRule, "CellsPerEntry is " + shown.str() + ", not a number of 0 or more");
      return;
    }
    const int32_t count = header_.EntryCount;
    const long double part = IntegerPart(cells);
    if (count > 0 && part * count > kProgressBarCells) {
      std::ostringstream text;
      text << "EntryCount " << count << " times " << part << " cells per entry is " << part * count
           << ", more than the progress bar's " << kProgressBarCells << " cells";
      Problem(kCellsRule, text.str());
    }
    if (count > kProgressBarCells)
      Warning(kCellsRule, Number(count) + " entries are more than the progress bar's " + Number(kProgressBarCells) +
                              " cells: the bar moves only when unpacking is complete");
  }

  void CheckRelease() {
    const ReleaseInfo& r = header_.release;
    if (r.ReleaserName.length != kReleaserLength) {
      Problem(kReleaseRule, "ReleaserName is stored with length " + Number(r.ReleaserName.length) + ", not " +
                                Number(kReleaserLength));
    } else {
      // Padded at its end only: once a NUL comes, nothing else may follow.
      bool padding = false;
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

  void CheckLogo() {
    const uint8_t* logo = header_.LogoImage;
    struct Lamp {
      int column;
      int row;
      const char* label;
    };
    static constexpr Lamp kLamps[] = {{40, 10, "user input"},   {60, 10, "validation"},
                                      {40, 11, "path creation"}, {60, 11, "unpacking files"},
                                      {40, 12, "erasing temp"},  {60, 12, "done!"}};
    for (const Lamp& lamp : kLamps) {
      const std::string place = "column " + Number(lamp.column) + ", row " + Number(lamp.row);
      if (CellChar(logo, lamp.column, lamp.row) != 254 || CellAttr(logo, lamp.column, lamp.row) != 0x04)
        Warning(kLogoRule, place + " holds no lamp (character 254 in red on black) for \"" + lamp.label + "\"");
      const int length = static_cast<int>(std::strlen(lamp.label));
      for (int k = 0; k < length; ++k) {
        const int column = lamp.column + 2 + k;
        if (CellChar(logo, column, lamp.row) != static_cast<uint8_t>(lamp.label[k]) ||
            CellAttr(logo, column, lamp.row) != 0x05) {
          Warning(kLogoRule, "the label \"" + std::string(lamp.label) + "\" (magenta on black) is missing from column " +
                                 Number(lamp.column + 2) + ", row " + Number(lamp.row));
          break;
        }
      }
    }
    for (int row = 14; row <= 18; ++row)
      if (CellChar(logo, 45, row) != '>' || CellAttr(logo, 45, row) != 0x04)
        Warning(kLogoRule, "column 45, row " + Number(row) + " holds no \">\" (red on black) in front of the message window");

    struct Area {
      int row;
      int first;
      int last;
    };
    static constexpr Area kAreas[] = {{7, 38, 51},  {8, 37, 79},  {14, 47, 78}, {15, 47, 78},
                                      {16, 47, 78}, {17, 47, 78}, {18, 47, 78}};
    for (const Area& area : kAreas)
      for (int column = area.first; column <= area.last; ++column)
        if (!IsBlankCell(logo, column, area.row)) {
          Warning(kLogoRule, "row " + Number(area.row) + " is not blank from column " + Number(area.first) + " to " +
                                 Number(area.last) + " (column " + Number(column) +
                                 " is not), where the installer writes over the artwork");
          break;
        }
  }

  InputFile file_;
  VerifyReport report_;
  uint64_t size_ = 0;
  uint64_t blockOffset_ = 0;
  uint64_t blockEnd_ = 0;
  BuildDataHeader header_{};
  bool blockSound_ = false;
  bool imageSound_ = false;
  std::vector<PackageEntry> entries_;
};

bool IsDriveLetter(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

std::optional<std::string> ComponentProblem(std::string_view component) {
  if (component == "." || component == "..")
    return "\"" + std::string(component) + "\" leads out of the directory it stands in";
  return NameProblem(component);
}

uint64_t Little(const uint8_t* bytes, int count) {
  uint64_t value = 0;
  for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
  return value;
}

}  // namespace

bool VerifyReport::Passed() const {
  return std::none_of(findings.begin(), findings.end(), [](const Finding& f) { return f.problem; });
}

VerifyReport VerifyInstaller(const std::filesystem::path& installer) { return Checker(installer).Run(); }

std::string VerifyText(const std::string& installerName, const VerifyReport& report) {
  std::ostringstream out;
  int problems = 0, warnings = 0;
  for (const Finding& f : report.findings) {
    (f.problem ? problems : warnings)++;
    out << (f.problem ? "problem" : "warning") << " (" << f.rule << "): " << f.message << "\n";
  }
  auto count = [](int n, const char* what) { return Number(n) + " " + what + (n == 1 ? "" : "s"); };
  out << Quoted(installerName) << ": ";
  if (problems == 0)
    out << "every rule holds" << (warnings > 0 ? ", with " + count(warnings, "warning") : "") << "\n";
  else
    out << count(problems, "problem") << (warnings > 0 ? " and " + count(warnings, "warning") : "") << "\n";
  return out.str();
}

nlohmann::ordered_json VerifyJson(const VerifyReport& report) {
  nlohmann::ordered_json findings = nlohmann::ordered_json::array();
  for (const Finding& f : report.findings) {
    nlohmann::ordered_json item = {{"level", f.problem ? "problem" : "warning"}, {"rule", f.rule}};
    if (f.entry > 0) item["entry"] = f.entry;
    item["message"] = f.message;
    findings.push_back(item);
  }
  return {{"passed", report.Passed()}, {"findings", findings}};
}

std::optional<std::string> EntryNameProblem(std::string_view name, bool directory) {
  if (name.empty()) return "the name is empty";
  if (name[0] == '\\' || name[0] == '/') return "the name is an absolute path";
  if (IsDriveLetter(name)) return "the name begins with a drive letter";
  if (!directory) {
    if (auto wrong = ComponentProblem(name)) return wrong;
    return std::nullopt;
  }
  size_t start = 0;
  while (true) {
    size_t cut = name.find('\\', start);
    std::string_view component = name.substr(start, cut == std::string_view::npos ? cut : cut - start);
    if (component.empty()) return "the path holds an empty component (two \"\\\" in a row, or one at its end)";
    if (auto wrong = ComponentProblem(component)) {
      if (component.size() == name.size()) return wrong;
      return "its component " + Quoted(component) + ": " + *wrong;
    }
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return std::nullopt;
}

ElfImage MeasureElfImage(const ReadBytesAt& bytes, uint64_t fileSize) {
  ElfImage result;
  uint8_t header[64];
  if (fileSize < sizeof header || !bytes(0, header, sizeof header)) return result;
  if (std::memcmp(header, "\x7F" "ELF", 4) != 0 || header[4] != 2 || header[5] != 1) return result;
  result.isElf = true;

  // Whatever the headers place in the file: the tables themselves, the
  // segments and the sections that take file space.
  uint64_t extent = std::max<uint64_t>(sizeof header, Little(header + 0x34, 2));
  auto fits = [&](uint64_t at, uint64_t length, const std::string& what) {
    if (at > fileSize || length > fileSize - at) {
      result.problem = what + " reaches past the end of the file";
      return false;
    }
    extent = std::max(extent, at + length);
    return true;
  };
  if (!fits(0, extent, "the ELF header")) return result;

  struct Table {
    const char* what;
    uint64_t offset;
    uint64_t entrySize;
    uint64_t count;
    uint64_t smallest;  // the fields read must lie inside each entry
    uint64_t typeAt, offsetAt, sizeAt;
  };
  const Table tables[] = {
      {"the program header table", Little(header + 0x20, 8), Little(header + 0x36, 2), Little(header + 0x38, 2), 56,
       0, 8, 32},
      {"the section header table", Little(header + 0x28, 8), Little(header + 0x3A, 2), Little(header + 0x3C, 2), 64,
       4, 24, 32},
  };
  for (const Table& table : tables) {
    if (table.count == 0) continue;
    if (table.entrySize < table.smallest) {
      result.problem = std::string(table.what) + " has entries of " + Number(static_cast<int64_t>(table.entrySize)) +
                       " bytes, too small to be read";
      return result;
    }
    if (!fits(table.offset, table.entrySize * table.count, table.what)) return result;
    for (uint64_t k = 0; k < table.count; ++k) {
      uint8_t entry[64];
      if (!bytes(table.offset + k * table.entrySize, entry, static_cast<size_t>(table.smallest))) {
        result.problem = std::string("cannot read ") + table.what;
        return result;
      }
      const bool sections = table.smallest == 64;
      const uint64_t type = Little(entry + table.typeAt, 4);
      // Sections without file space (SHT_NULL, SHT_NOBITS) take none.
      if (sections && (type == 0 || type == 8)) continue;
      std::string what = std::string(sections ? "section " : "segment ") + Number(static_cast<int64_t>(k));
      if (!fits(Little(entry + table.offsetAt, 8), Little(entry + table.sizeAt, 8), what)) return result;
    }
  }
  result.size = extent;
  return result;
}
