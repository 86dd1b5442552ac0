// The build-time data block as zevpack sees it: a signature-tagged header and the
// entry table, between the stub's image and the archive.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "unpack/package_layout.h"

static_assert(std::endian::native == std::endian::little, "the block's fields are little-endian");

constexpr uint64_t BlockBytesFor(uint64_t entries) { return sizeof(BuildDataHeader) + entries * sizeof(PackageEntry); }

// Whether a header found at offset at says that its block begins there, as the
// block of an installer does; the signature alone may also stand in the stub's code.
inline bool PlacesItself(const BuildDataHeader& header, uint64_t at) {
  return header.StubImageSize >= 0 && static_cast<uint64_t>(header.StubImageSize) >= header.blockBytes &&
         static_cast<uint64_t>(header.StubImageSize) - header.blockBytes == at;
}

// The CRC-32 of a whole block (header and entry table) with its BlockCrc taken as 0.
uint32_t BlockCrcOf(std::span<const uint8_t> block);

// Writes the block's BlockCrc for what it holds now.
void SealBlock(std::span<uint8_t> block);

// Offsets of every occurrence of the signature in bytes, overlapping ones included.
std::vector<size_t> FindSignatures(std::span<const uint8_t> bytes);

template <typename T>
T LoadRecord(std::span<const uint8_t> bytes, size_t at) {
  T record;
  std::memcpy(&record, bytes.data() + at, sizeof(T));
  return record;
}

template <typename T>
void StoreRecord(std::span<uint8_t> bytes, size_t at, const T& record) {
  std::memcpy(bytes.data() + at, &record, sizeof(T));
}

// A stored text's characters, its length held to the field's room.
template <int N>
std::string StoredText(const ShortText<N>& text) {
  int length = text.length > N ? N : text.length;
  return std::string(reinterpret_cast<const char*>(text.chars), static_cast<size_t>(length));
}
