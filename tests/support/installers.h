// Installers for tests: built in-process from sources with a fixed release, then
// damaged on purpose by patching their data block. A patch seals the block again
// with its CRC, as a hostile builder would, so that the installer's and the
// readers' other checks are reached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pack/data_block.h"
#include "pack/installer_writer.h"
#include "pack/package_model.h"
#include "pack/stub_template.h"
#include "tests/support/pack_fixture.h"

inline void BuildTestInstaller(const fs::path& output, const std::vector<std::string>& sources,
                               const std::vector<std::string>& wordStreams = {},
                               const std::string& compression = "deflate") {
  BuildRequest request;
  request.sources = sources;
  request.wordStreams = wordStreams;
  request.compression = compression;
  request.releaser = "Zev Works";
  request.date = "17-05-98";
  request.time = "09:40";
  WriteInstaller(PlanPackage(request, EmbeddedTemplates()), output);
}

inline size_t BlockOffsetOf(const std::vector<uint8_t>& installer) {
  size_t offset = 0;
  HeaderOf(installer, &offset);
  return offset;
}

// Writes the block's BlockCrc for what it holds now.
inline void Reseal(std::vector<uint8_t>& installer) {
  size_t offset = 0;
  const BuildDataHeader header = HeaderOf(installer, &offset);
  SealBlock(std::span<uint8_t>(installer).subspan(offset, BlockBytesFor(header.EntryCount)));
}

inline void PatchHeader(std::vector<uint8_t>& installer, const std::function<void(BuildDataHeader&)>& change) {
  size_t offset = 0;
  BuildDataHeader header = HeaderOf(installer, &offset);
  change(header);
  StoreRecord(std::span<uint8_t>(installer), offset, header);
  if (installer.size() >= offset + BlockBytesFor(header.EntryCount)) Reseal(installer);
}

inline size_t EntryOffsetOf(const std::vector<uint8_t>& installer, int number) {
  return BlockOffsetOf(installer) + sizeof(BuildDataHeader) + static_cast<size_t>(number - 1) * sizeof(PackageEntry);
}

inline void PatchEntry(std::vector<uint8_t>& installer, int number, const std::function<void(PackageEntry&)>& change) {
  PackageEntry entry = EntryOf(installer, number);
  change(entry);
  StoreRecord(std::span<uint8_t>(installer), EntryOffsetOf(installer, number), entry);
  Reseal(installer);
}

inline void SetName(PackageEntry& entry, const std::string& name) {
  entry.Name.length = static_cast<uint8_t>(name.size());
  std::memset(entry.Name.chars, 0, sizeof entry.Name.chars);
  std::memcpy(entry.Name.chars, name.data(), std::min(name.size(), sizeof entry.Name.chars));
}

inline void WriteBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}
