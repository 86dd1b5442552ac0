// Writes an installer: the chosen template with its data block filled in, then
// the archive.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "pack/package_model.h"

// The template's image with the plan's build-time data in its block.
std::vector<uint8_t> FilledImage(const PackagePlan& plan);

// Told the bytes written so far and the installer's whole size, after each block.
using WriteProgress = std::function<void(int64_t written, int64_t total)>;

// Writes beside output and renames, so a failure leaves no output file and an
// existing one untouched. Mode 0755.
void WriteInstaller(const PackagePlan& plan, const std::filesystem::path& output,
                    const WriteProgress& progress = {});
