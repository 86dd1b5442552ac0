/*
 * Converts names between the host's UTF-8 and code page 437, and judges whether a stored name can
 * be written where it says. A host name goes through StoreName first; NameProblem and
 * EntryNameProblem then read its result, where one byte is one character. The checks that return
 * an optional hold a message on refusal and nothing on acceptance, so a filled result means
 * trouble. The functions keep no state between calls.
 */
#include "pack/names.h"

#include <cstdint>
#include <cstdio>

#include "pack/utf8.h"
#include "platform/cp437.h"

std::optional<std::string> StoreName(std::string_view hostName, std::string& stored) {
  // On refusal stored keeps what was converted before the bad character, so it counts only when
  // nothing is returned. An empty host name passes here and is left to NameProblem.
  stored.clear();
  size_t at = 0;
  while (at < hostName.size()) {
    uint32_t codePoint = 0;
    size_t length = DecodeUtf8(hostName, at, codePoint);
    // A length of 0 marks undecodable bytes. Going on would leave at where it is and loop forever.
    if (length == 0) return "the name is not valid UTF-8; rename it";
    uint8_t code = 0;
    std::string character(hostName.substr(at, length));
    // Only the character the page draws for a code: one that merely types as it
    // (Greek beta for sharp s) would come back as another name.
    if (!UnicodeToCp437(codePoint, code) || (codePoint >= 0x80 && Cp437ToUnicode(code) != codePoint))
      return "the character \"" + character +
             "\" is not in code page 437, the installer's character set; rename it";
    // The smiley U+263A maps to code 1 and is refused here. A raw byte 1 has a code point below
    // 0x80, passes, and is refused by NameProblem instead.
    if (codePoint >= 0x80 && (code < 0x20 || code == 0x7F))
      return "the character \"" + character +
             "\" stands for a control code in code page 437, the installer's character set; rename it";
    stored.push_back(static_cast<char>(code));
    at += length;
  }
  return std::nullopt;
}

std::string HostName(std::string_view storedName) {
  // The platform's own translation, so extract writes the names the installer writes.
  std::string host(storedName.size() * 3, '\0');
  // Three bytes for each code are enough, since the page's characters need at most three in UTF-8.
  // The call gets no buffer size, so that room must be there beforehand.
  const int length = NameToUtf8(reinterpret_cast<const uint8_t*>(storedName.data()),
                                static_cast<int>(storedName.size()), host.data());
  // Cuts off the unused room: "caf\x82" reserves 12 bytes and keeps 5.
  host.resize(static_cast<size_t>(length));
  return host;
}

std::string FoldCase(std::string_view name) {
  std::string folded(name);
  // Codes from 128 up stay as they are, so two names that differ only in the case of an accented
  // letter count as different.
  for (char& c : folded)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return folded;
}

std::optional<std::string> NameProblem(std::string_view name) {
  if (name.empty()) return "the name is empty";
  if (name == "." || name == "..")
    return "\"" + std::string(name) + "\" is not a name of its own; give the directory by its real name";
  if (name.size() > static_cast<size_t>(kMaxNameLength))
    return "the name has " + std::to_string(name.size()) + " characters, at most " +
           std::to_string(kMaxNameLength) + " fit; give it a shorter name";
  for (char c : name) {
    // Where char is signed, code 0x82 would be negative and pass for a control character below
    // 0x20.
    auto u = static_cast<unsigned char>(c);
    if (c == '\\' || c == '/')
      return std::string("the name holds \"") + c + "\", which the installer takes as a path separator; rename it";
    if (u < 0x20 || u == 0x7F) return "the name holds a control character; rename it";
  }
  // A letter and a colon in front name a drive to the installer, not a file.
  if (name.size() >= 2 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return "the name starts with \"" + std::string(name.substr(0, 2)) +
           "\", which the installer takes as a drive; rename it";
  // Catches the colons the drive check lets by, as in "AB:C" and "1:2".
  if (name.find(':') != std::string_view::npos)
    return "the name holds \":\", which the installer refuses as the mark of a drive; rename it";
  // The installer's own work files: a package file of that name would overwrite
  // the archive copy or the conversion file while it is in use.
  std::string folded = FoldCase(name);
  // The whole name must match, so "TEMPINST.ZE" passes.
  if (folded == "TEMPINST.ZEV" || folded == "TEMPUNP.TMP")
    return "the installer uses " + folded + " for its own work and would overwrite it; rename it";
  return std::nullopt;
}

namespace {

bool IsDriveLetter(std::string_view name) {
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

std::optional<std::string> ComponentProblem(std::string_view component) {
  if (component == "." || component == "..")
    return "\"" + std::string(component) + "\" leads out of the directory it stands in";
  return NameProblem(component);
}

}  // namespace

std::optional<std::string> EntryNameProblem(std::string_view name, bool directory) {
  if (name.empty()) return "the name is empty";
  // The loop below would refuse a leading separator too, but with a less direct message.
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
    // For "DOCS\" the last round starts at 5, the size of the name, where substr still yields an
    // empty view.
    if (component.empty()) return "the path holds an empty component (two \"\\\" in a row, or one at its end)";
    if (auto wrong = ComponentProblem(component)) {
      // Equal sizes mean the path is this one component, so naming it again would add nothing.
      if (component.size() == name.size()) return wrong;
      return "its component " + Quoted(component) + ": " + *wrong;
    }
    if (cut == std::string_view::npos) break;
    start = cut + 1;
  }
  return std::nullopt;
}

bool LeadsOutside(std::string_view name, bool directory) {
  size_t start = 0;
  for (;;) {
    // A file's name is never split, so a "\" stays in its part and is refused by the set below.
    const size_t cut = directory ? name.find('\\', start) : std::string_view::npos;
    const std::string_view part = name.substr(start, cut == std::string_view::npos ? cut : cut - start);
    if (part.empty() || part == "." || part == ".." || part.find_first_of(directory ? "/:" : "\\/:") != std::string_view::npos)
      return true;
    if (cut == std::string_view::npos) return false;
    start = cut + 1;
  }
}

std::string PrintableName(std::string_view name) {
  std::string out;
  size_t i = 0;
  while (i < name.size()) {
    uint32_t cp = 0;
    size_t length = DecodeUtf8(name, i, cp);
    bool control = cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp < 0xA0);
    // Only one byte is escaped before decoding resumes. For U+009B, stored as C2 9B, the first
    // round writes \xC2; the 9B left alone no longer decodes and becomes \x9B.
    if (length == 0 || control) {
      // Room for the backslash, the x, two digits and the closing null.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(name[i]));
      out += hex;
      ++i;
    } else {
      out.append(name.substr(i, length));
      i += length;
    }
  }
  return out;
}

std::string Quoted(std::string_view name) { return "\"" + PrintableName(name) + "\""; }
