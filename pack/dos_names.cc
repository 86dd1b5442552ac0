/*
 * Decides whether names and paths can be written by DOS, words the complaint when they cannot, and
 * makes short names to stand in for long ones. Judge is the one place that classifies a component;
 * DosNameProblem turns its verdict into text, and NeedsShortName uses it to pick the names
 * ShortNames must replace. DosEntryProblem adds the path limit. PutLongForm and LongFormOf write
 * and read the long name kept behind a short one in an entry's name field.
 */
#include "pack/dos_names.h"

#include <algorithm>
#include <array>
#include <set>

#include "pack/names.h"

namespace {

// DOS opens these devices whatever the extension, in any case.
constexpr std::array<std::string_view, 12> kDevices = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                                       "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

// FAT marks a deleted entry by this first byte.
constexpr unsigned char kDeletedMark = 0xE5;

bool FatAsciiCharacter(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

// Above 127 only the characters of DosKeepsCharacter pass, and 0xE5 not in first place, where it
// would read as a deleted entry.
bool DosCharacter(unsigned char c, bool first) {
  if (c < 128) return FatAsciiCharacter(c);
  return DosKeepsCharacter(c) && !(first && c == kDeletedMark);
}

enum class Fault { None, Shape, Character, Device };

struct Verdict {
  Fault fault = Fault::None;
  unsigned char character = 0;
  std::string device;
};

// Shape is tested first, then characters, then devices, and the first fault found is the one
// reported: "CON.TEXT" is a Shape fault, not a Device. Splitting at the first dot leaves "B.C" as
// the extension of "A.B.C", where the second dot gives it away.
Verdict Judge(std::string_view component) {
  const size_t dot = component.find('.');
  const std::string_view base = component.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 ||
      (dot != std::string_view::npos && (extension.empty() || extension.find('.') != std::string_view::npos)))
    return {Fault::Shape, 0, ""};
  for (size_t i = 0; i < component.size(); ++i) {
    const auto c = static_cast<unsigned char>(component[i]);
    if (c != '.' && !DosCharacter(c, i == 0)) return {Fault::Character, c, ""};
  }
  // Only the base counts, since DOS ignores a device's extension: "con.txt" is compared as "CON".
  const std::string upper = FoldCase(base);
  if (std::find(kDevices.begin(), kDevices.end(), upper) != kDevices.end()) return {Fault::Device, 0, upper};
  return {};
}

// A part of a long name as a short one may hold it: no dot or space, capitals,
// and "_" for every character DOS would not write.
std::string ShortPart(std::string_view part) {
  std::string shown;
  for (const char ch : part) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '.') continue;
    // "First" means first in the result, not in the long name, as leading dots and spaces have
    // been dropped by then.
    const bool kept = DosCharacter(c, shown.empty());
    shown.push_back(kept ? FoldCase(std::string(1, ch))[0] : '_');
  }
  return shown;
}

// The last dot splits the name, unless it is also the first character: "a.b.c" with 1 gives
// "AB~1.C", and ".profile" gives "PROFIL~1" with no extension.
std::string ShortForm(std::string_view name, int number) {
  const size_t dot = name.rfind('.');
  const bool split = dot != std::string_view::npos && dot != 0;
  std::string base = ShortPart(split ? name.substr(0, dot) : name);
  // The cut to three comes before the "_" are stripped: "c++" becomes "C__" and then "C".
  std::string extension = ShortPart(split ? name.substr(dot + 1) : std::string_view()).substr(0, 3);
  // The installer converts every file whose name ends in "_".
  while (!extension.empty() && extension.back() == '_') extension.pop_back();
  // A name of nothing but dots and spaces still needs a base; "..." becomes "_~1".
  if (base.empty()) base = "_";
  const std::string tail = "~" + std::to_string(number);
  // The number takes room from the base, so the two never exceed 8 while the tail has at most 7
  // characters: "~1" leaves six characters, "~12" five. At least one character of the base stays.
  base = base.substr(0, 8 - std::min<size_t>(tail.size(), 7));
  return base + tail + (extension.empty() ? "" : "." + extension);
}

// What DOS makes of a name of one dot at most that is too long: it cuts both parts.
std::string CutForm(std::string_view component) {
  const size_t dot = component.find('.');
  // An empty base, a second dot or, below, an empty extension leaves no plain cut to show, so the
  // message goes without the hint. "LONGNAME1.TEXT" would show "LONGNAME.TEX".
  if (dot == 0 || (dot != std::string_view::npos && component.find('.', dot + 1) != std::string_view::npos)) return "";
  const std::string_view base = component.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? "" : component.substr(dot + 1);
  if (extension.empty() && dot != std::string_view::npos) return "";
  std::string cut = FoldCase(base.substr(0, 8));
  if (!extension.empty()) cut += "." + FoldCase(extension.substr(0, 3));
  return ", and DOS would write " + Quoted(HostName(cut)) + " instead";
}

}  // namespace

bool DosKeepsCharacter(unsigned char c) { return c == 0xBD || c == kDeletedMark || c == 0xF6 || c == 0xFF; }

std::optional<std::string> DosNameProblem(std::string_view component) {
  const Verdict verdict = Judge(component);
  switch (verdict.fault) {
    case Fault::None:
      return std::nullopt;
    case Fault::Shape:
      return "DOS names are up to 8 characters, then a dot and up to 3 (8.3)" + CutForm(component) +
             "; shorten it, or build with --short-names";
    case Fault::Character:
      if (verdict.character >= 128)
        return "DOS does not write " + Quoted(HostName(std::string(1, static_cast<char>(verdict.character)))) +
               " as it is: DOSBox refuses it (error 3) and DOS's upper-casing changes it; of the characters "
               "above 127 only \xE2\x95\x9C \xCF\x83 (not first) \xC3\xB7 and no-break space install; rename it, "
               "or build with --short-names";
      return "DOS names hold letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~, not " +
             Quoted(std::string(1, static_cast<char>(verdict.character))) + "; rename it, or build with --short-names";
    // Short names are not offered here, because NeedsShortName leaves device names as they are.
    case Fault::Device:
      return "DOS takes " + verdict.device + " for a device, with any extension; rename it";
  }
  return std::nullopt;
}

bool NeedsShortName(std::string_view component) {
  const Fault fault = Judge(component).fault;
  return fault == Fault::Shape || fault == Fault::Character;
}

std::optional<std::string> DosEntryProblem(std::string_view name, bool directory, std::string_view directoryOfFile) {
  size_t start = 0;
  // A directory's name is a whole path, judged component by component up to the last; a file's
  // name is a single component, judged below. An empty component, as between two backslashes, is a
  // Shape fault.
  while (directory) {
    const size_t cut = name.find('\\', start);
    const std::string_view component = name.substr(start, cut == std::string_view::npos ? cut : cut - start);
    if (auto problem = DosNameProblem(component))
      return component.size() == name.size()
                 ? *problem
                 : "its component " + Quoted(HostName(std::string(component))) + ": " + *problem;
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  if (!directory)
    if (auto problem = DosNameProblem(name)) return problem;
  // A file's path is its directory, a backslash and its name: 40 + 1 + 7 = 48 is the longest that
  // passes.
  return DosPathProblem(directory || directoryOfFile.empty() ? name.size() : directoryOfFile.size() + 1 + name.size());
}

std::optional<std::string> DosPathProblem(size_t length) {
  if (length <= static_cast<size_t>(kDosPackagePathLength)) return std::nullopt;
  return "its path in the package has " + std::to_string(length) + " characters; DOS keeps a path of at most " +
         std::to_string(kDosPathLength) +
         " with its drive, and \"C:\\\", an 8.3 destination and \"\\\" take 16 of "
         "them, so at most " +
         std::to_string(kDosPackagePathLength) + " fit: make the tree shallower or its names shorter";
}

std::map<std::string, std::string> ShortNames(const std::vector<std::string>& names) {
  // Names that stay as they are must all be in taken before the first number is given out, or a
  // short form could clash with one that comes later in the list. Device names land here too.
  std::set<std::string> taken;
  std::vector<std::string> longNames;
  for (const std::string& name : names) {
    if (NeedsShortName(name))
      longNames.push_back(name);
    else
      taken.insert(FoldCase(name));
  }
  // Sorting makes the numbers independent of the order of names, and dropping duplicates gives a
  // repeated name one short form.
  std::sort(longNames.begin(), longNames.end());
  longNames.erase(std::unique(longNames.begin(), longNames.end()), longNames.end());
  std::map<std::string, std::string> shortNames;
  for (const std::string& name : longNames) {
    std::string made;
    // Numbering restarts at 1 for each name and stops at the first form not taken, so names with
    // different bases can both have "~1".
    for (int number = 1;; ++number) {
      made = ShortForm(name, number);
      if (taken.insert(made).second) break;
    }
    shortNames[name] = made;
  }
  return shortNames;
}

// Without room for the NUL and at least one character the entry is left as it was. No NUL is
// written behind the long name, so the rest of the field should be zero beforehand, or LongFormOf
// reads on into it.
void PutLongForm(PackageEntry& entry, std::string_view longComponent) {
  const int at = entry.Name.length;
  if (at + 1 >= entry.Name.capacity) return;
  entry.Name.chars[at] = 0;
  const size_t room = static_cast<size_t>(entry.Name.capacity - at - 1);
  const std::string_view kept = longComponent.substr(0, std::min(room, longComponent.size()));
  std::copy(kept.begin(), kept.end(), entry.Name.chars + at + 1);
}

std::optional<std::string> LongFormOf(const PackageEntry& entry) {
  const int at = entry.Name.length;
  if (at + 1 >= entry.Name.capacity || entry.Name.chars[at] != 0) return std::nullopt;
  const auto* begin = entry.Name.chars + at + 1;
  // A long form that fills the field has no NUL behind it, so the search ends at the field's end.
  const auto* end = std::find(begin, entry.Name.chars + entry.Name.capacity, uint8_t{0});
  if (begin == end) return std::nullopt;
  return std::string(begin, end);
}
