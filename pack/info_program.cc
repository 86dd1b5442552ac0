/*
 * Joins the target's ready-made pager and the bytes of a text file into one program, and judges an
 * author's own program by its first bytes. A text for the target dos first goes through a
 * converter, which gives nothing for text that is no UTF-8; that text then goes in unchanged.
 * Whatever stops the joining is thrown as a Refusal, while the judging function only returns its
 * message and leaves the consequence to the caller.
 */
#include "pack/info_program.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

#include "pack/names.h"
#include "pack/refusal.h"
#include "pack/utf8.h"
#include "platform/cp437.h"

namespace {

// UTF-8 into code page 437, line ends and tabs kept; nothing when the text is
// no UTF-8.
std::optional<std::vector<uint8_t>> Cp437FromUtf8(const std::vector<uint8_t>& text, const std::string& what) {
  const std::string_view view(reinterpret_cast<const char*>(text.data()), text.size());
  std::vector<uint8_t> converted;
  int line = 1;
  for (size_t at = 0; at < view.size();) {
    uint32_t codePoint = 0;
    const size_t length = DecodeUtf8(view, at, codePoint);
    // One bad sequence anywhere drops what was converted so far, so a text is never half
    // converted. A character that the code page lacks throws first if it stands earlier.
    if (length == 0) return std::nullopt;
    uint8_t code = static_cast<uint8_t>(codePoint);
    // ASCII passes as it is. Anything else must also survive the way back, so a mere lookalike is
    // refused: U+00E9 becomes 0x82, and 0x82 is U+00E9 again.
    if (codePoint >= 0x80 && (!UnicodeToCp437(codePoint, code) || Cp437ToUnicode(code) != codePoint))
      throw Refusal(what + ": line " + std::to_string(line) + " holds \"" + std::string(view.substr(at, length)) +
                    "\", which code page 437, the DOS screen's character set, lacks; write it otherwise");
    if (codePoint == '\n') ++line;
    converted.push_back(code);
    at += length;
  }
  return converted;
}

}  // namespace

std::vector<uint8_t> InfoProgramWithText(const std::string& target, const std::filesystem::path& textPath,
                                         std::span<const StubTemplate> programs) {
  const std::string what = "--info-text " + Quoted(textPath.string());
  const auto program =
      std::find_if(programs.begin(), programs.end(), [&](const StubTemplate& p) { return p.target == target; });
  if (program == programs.end()) throw Refusal("zevpack holds no information program for the target " + Quoted(target));
  // With the error code given, a path that cannot be examined yields false and so this Refusal,
  // not a filesystem exception.
  std::error_code error;
  if (!std::filesystem::is_regular_file(textPath, error))
    throw Refusal(what + " is not a readable file; give the text to show after the installation");
  std::ifstream in(textPath, std::ios::binary);
  if (!in) throw Refusal(what + " cannot be read: " + std::strerror(errno));
  std::vector<uint8_t> text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw Refusal(what + " cannot be read");
  if (target == "dos")
    if (std::optional<std::vector<uint8_t>> converted = Cp437FromUtf8(text, what)) text = *converted;
  std::vector<uint8_t> bytes(program->image.begin(), program->image.end());
  // The image must come first, since the system looks for the program's header at the start of the
  // file.
  bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

std::optional<std::string> InfoProgramMismatch(const std::string& target, std::span<const uint8_t> firstBytes) {
  // The length is compared first, so an empty or very short file simply does not match and is not
  // read past its end.
  auto begins = [&](std::string_view magic) {
    return firstBytes.size() >= magic.size() && std::equal(magic.begin(), magic.end(), firstBytes.begin());
  };
  if (target == "dos") {
    // DOS takes either order of the two letters for an .EXE header.
    if (begins("MZ") || begins("ZM")) return std::nullopt;
    return std::string(
        "it is no DOS program (no \"MZ\" header): the DOS installer runs it once it has unpacked, and "
        "DOS would load it as raw machine code and jump into it, which leaves a black screen or "
        "hangs the machine; give a DOS .EXE, or --info-text FILE for a text to show");
  }
  // The literal is split because a hex escape takes every hex digit that follows: unsplit, the E
  // of ELF would become part of the number.
  if (begins("\x7F"
             "ELF") ||
      begins("#!"))
    return std::nullopt;
  return std::string(
      "it is neither an ELF program nor a \"#!\" script: the Linux installer runs it once it has "
      "unpacked, and Linux will refuse to start it, so nothing is shown; give a program, or "
      "--info-text FILE for a text to show");
}
