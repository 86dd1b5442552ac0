// Reads the build-time data of an installer that may be damaged or hostile:
// every number is checked against the file before it is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "unpack/package_layout.h"

struct DamagedInstaller : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct InstallerData {
  uint64_t fileSize = 0;
  uint64_t blockOffset = 0;
  BuildDataHeader header{};
  std::vector<PackageEntry> entries;  // EntryCount records
  int64_t ArchiveSize() const { return static_cast<int64_t>(fileSize) - header.StubImageSize; }
};

// Throws DamagedInstaller, naming what is wrong, when the file holds no sound data block.
InstallerData ReadInstaller(const std::filesystem::path& path);
