// Writes an installer: the chosen template with its data block filled in, then
// the archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "pack/package_model.h"

// The template's image with the plan's build-time data in its block.
std::vector<uint8_t> FilledImage(const PackagePlan& plan);

// Writes beside output and renames, so a failure leaves no output file and an
// existing one untouched. Mode 0755.
void WriteInstaller(const PackagePlan& plan, const std::filesystem::path& output);
