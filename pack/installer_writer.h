// Writes an installer: the template's image unchanged, the data block sized for
// the package, then the archive, stored or deflated as the plan says.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <vector>

#include "pack/package_model.h"

// The plan's build-time data block, header and entry table, with that archive CRC
// and stored size, sealed by its own CRC.
std::vector<uint8_t> DataBlock(const PackagePlan& plan, uint32_t archiveCrc, uint64_t storedArchiveSize);

// Writes count bytes to fd, which is the file at path (named in the message).
void WriteAll(int fd, const uint8_t* data, size_t count, const std::string& path);

// Writes output through a temporary file beside it that fill writes and that is
// given mode and renamed into place once whole, so a failure leaves no output file
// and an existing one untouched.
void WriteBeside(const std::filesystem::path& output, unsigned mode,
                 const std::function<void(int fd, const std::string& outPath)>& fill);

// Told the archive's bytes taken so far and all of them, after each block; the
// first call comes before any.
using WriteProgress = std::function<void(int64_t written, int64_t total)>;

// Writes beside output and renames, so a failure leaves no output file and an
// existing one untouched. Mode 0755.
void WriteInstaller(const PackagePlan& plan, const std::filesystem::path& output,
                    const WriteProgress& progress = {});
