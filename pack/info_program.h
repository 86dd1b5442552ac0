// ZEV-INFO.EXE, the program the installer runs once it has unpacked: zevpack's
// own one that pages a text, and what an author's one must be for the target.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pack/stub_template.h"

constexpr char kInfoProgramName[] = "ZEV-INFO.EXE";

// zevpack's pager for the target with the text of textPath behind its image. A
// DOS text goes in code page 437: UTF-8 is turned into it, any other text is
// taken as written in it already. Throws Refusal when the text cannot be read,
// or holds a character that code page 437 lacks.
std::vector<uint8_t> InfoProgramWithText(const std::string& target, const std::filesystem::path& textPath,
                                         std::span<const StubTemplate> programs);

// What the target's installer would do with a ZEV-INFO.EXE that begins with these
// bytes, when it cannot run it: nothing when it is a program of the target.
std::optional<std::string> InfoProgramMismatch(const std::string& target, std::span<const uint8_t> firstBytes);
