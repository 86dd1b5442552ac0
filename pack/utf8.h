// UTF-8 as the host's names and command-line texts arrive in it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// Decodes the sequence at text[at]: its length, or 0 when it is not valid UTF-8
// (overlong forms and surrogates included).
size_t DecodeUtf8(std::string_view text, size_t at, uint32_t& codePoint);
