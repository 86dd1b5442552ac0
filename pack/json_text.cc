/*
 * Turns a JSON value into text in two passes: the library dumps it, then a scan over the bytes
 * rewrites DEL and the C1 codes as escapes.
 */
#include "pack/json_text.h"

#include <cstdio>

std::string JsonText(const nlohmann::ordered_json& value) {
  // The replace handler turns bytes that are not UTF-8 into U+FFFD, where the default one would
  // throw.
  const std::string dumped = value.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string out;
  out.reserve(dumped.size());
  for (size_t i = 0; i < dumped.size(); ++i) {
    auto byte = static_cast<unsigned char>(dumped[i]);
    // 0x100 is larger than any byte, so it can mark one that is copied as it is.
    unsigned code = 0x100;
    if (byte == 0x7F) {
      code = byte;
    } else if (byte == 0xC2 && i + 1 < dumped.size()) {
      // U+0080 to U+009F, the only characters whose UTF-8 form is C2 80 to C2 9F.
      auto next = static_cast<unsigned char>(dumped[i + 1]);
      if (next >= 0x80 && next <= 0x9F) {
        code = next;
        ++i;
      }
    }
    if (code == 0x100) {
      out.push_back(dumped[i]);
      continue;
    }
    char escape[8];
    std::snprintf(escape, sizeof escape, "\\u%04x", code);
    out += escape;
  }
  return out;
}
