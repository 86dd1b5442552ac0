// The build-time data block as zevpack sees it from outside the stub: a
// signature-tagged header followed by the entry table, somewhere in the image.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "unpack/package_layout.h"

static_assert(std::endian::native == std::endian::little, "the block's fields are little-endian");

constexpr uint64_t BlockBytesFor(uint64_t capacity) {
  return sizeof(BuildDataHeader) + capacity * sizeof(PackageEntry);
}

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
