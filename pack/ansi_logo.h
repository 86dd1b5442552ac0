// Logos for the installer's screen: a 4000-byte text screen (.BIN) as it is, or
// ANSI art (.ANS) as ANSI.SYS would have drawn it on an 80x25 screen.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "unpack/package_layout.h"

using ScreenImage = std::array<uint8_t, kLogoImageBytes>;

// The bytes before a SAUCE record at the end, its comment block and the SUB in
// front of them; all of bytes when there is no record.
std::span<const uint8_t> WithoutSauce(std::span<const uint8_t> bytes);

// The art drawn from the top-left corner onto a screen of spaces in 07h. Cursor
// moves stay on the screen; what text runs past row 25 is dropped; SUB ends it.
ScreenImage ScreenFromAnsi(std::span<const uint8_t> art);

// The logo in a file, by extension and then by content: .BIN is a screen image,
// .ANS is ANSI art; any other name is ANSI art when its SAUCE record says so or it
// holds an escape sequence, a screen image when it is 4000 bytes. Throws Refusal
// naming the file, its message starting with what (such as "--logo \"FILE\"").
ScreenImage LoadLogoFile(const std::filesystem::path& path, const std::string& what);
