#include "pack/dos_names.h"

#include <algorithm>
#include <array>

#include "pack/names.h"

namespace {

// DOS opens these devices whatever the extension, in any case.
constexpr std::array<std::string_view, 12> kDevices = {"CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2",
                                                      "COM3", "COM4", "LPT1", "LPT2", "LPT3", "CLOCK$"};

// FAT's short names hold letters, digits, the code page's upper half and these.
bool FatCharacter(unsigned char c) {
  if (c >= 128) return true;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'()-@^_`{}~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::optional<std::string> DosNameProblem(std::string_view component) {
  const size_t dot = component.find('.');
  const std::string_view base = component.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : component.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 ||
      (dot != std::string_view::npos && (extension.empty() || extension.find('.') != std::string_view::npos)))
    return "DOS names are up to 8 characters, then a dot and up to 3 (8.3); shorten it";
  for (const unsigned char c : component)
    if (c != '.' && !FatCharacter(c))
      return "DOS names hold letters, digits and ! # $ % & ' ( ) - @ ^ _ ` { } ~, not " +
             Quoted(std::string(1, static_cast<char>(c)));
  const std::string upper = FoldCase(base);
  if (std::find(kDevices.begin(), kDevices.end(), upper) != kDevices.end())
    return "DOS takes " + upper + " for a device, with any extension; rename it";
  return std::nullopt;
}
