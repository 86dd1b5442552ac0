// An installer's layout written out field by field, for tests and the fuzz
// target: it builds installer bytes and reads them back by its own offsets and
// its own CRC, sharing no code with zevpack's reader or writer, so each can
// judge the other.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace layout_model {

constexpr size_t kSignatureAt = 0;
constexpr size_t kBlockBytesAt = 16;
constexpr size_t kBlockCrcAt = 20;
constexpr size_t kStubImageSizeAt = 24;
constexpr size_t kEntryCountAt = 28;
constexpr size_t kCellsAt = 32;
constexpr size_t kArchiveSizeAt = 40;
constexpr size_t kArchiveCrcAt = 44;
constexpr size_t kStoredArchiveSizeAt = 48;
constexpr size_t kCodecAt = 52;
constexpr size_t kWindowBitsAt = 53;
constexpr size_t kReleaseAt = 54;  // releaser (1 + 10), time (1 + 5), date (1 + 8)
constexpr size_t kLogoAt = 80;
constexpr size_t kHeaderBytes = 4080;
constexpr size_t kEntryBytes = 89;  // name (1 + 79), offset, size, kind
constexpr char kSignature[] = "ZEVPACK BUILDDA3";

inline void Put(std::vector<uint8_t>& bytes, size_t at, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint64_t Get(const std::vector<uint8_t>& bytes, size_t at, int width) {
  uint64_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[at + static_cast<size_t>(i)];
  return value;
}

// The reflected 0xEDB88320 polynomial, a byte at a time.
inline uint32_t Crc32(const uint8_t* bytes, size_t count) {
  static const std::vector<uint32_t> table = [] {
    std::vector<uint32_t> t(256);
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
      t[n] = c;
    }
    return t;
  }();
  uint32_t crc = 0xFFFFFFFF;
  for (size_t i = 0; i < count; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFF;
}

// Writes the BlockCrc of the block at at for what it holds now.
// The block is as long as its entry count says, as far as the file holds it.
inline void Seal(std::vector<uint8_t>& bytes, size_t at) {
  const size_t blockBytes = std::min<size_t>(kHeaderBytes + Get(bytes, at + kEntryCountAt, 4) * kEntryBytes, bytes.size() - at);
  std::vector<uint8_t> block(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + blockBytes));
  Put(block, kBlockCrcAt, 0, 4);
  Put(bytes, at + kBlockCrcAt, Crc32(block.data(), block.size()), 4);
}

struct Entry {
  std::string name;  // as stored, code page 437
  uint8_t kind = 1;
  int32_t offset = 0;
  int32_t size = 0;
};

struct Package {
  std::vector<uint8_t> image;
  std::vector<Entry> entries;
  std::vector<uint8_t> archive;
  double cells = 1;
  std::string releaser = std::string("ann") + std::string(7, '\0');  // as shown, padded to 10
  std::string time = "09:40";
  std::string date = "17-05-98";
  std::vector<uint8_t> logo = std::vector<uint8_t>(4000, 0);
  bool deflated = false;  // the archive stored as one raw deflate stream, by zlib
};

// zlib's raw deflate stream of bytes, with a window of 15 bits.
inline std::vector<uint8_t> Deflated(const std::vector<uint8_t>& bytes) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, bytes.size()));
  z.next_in = const_cast<uint8_t*>(bytes.data());
  z.avail_in = static_cast<uInt>(bytes.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// What zlib decodes a raw deflate stream to, or nothing when it refuses it or
// the stream does not end with its last byte.
inline std::optional<std::vector<uint8_t>> Inflated(const uint8_t* stream, size_t size, size_t most) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out(most + 1);
  z.next_in = const_cast<uint8_t*>(stream);
  z.avail_in = static_cast<uInt>(size);
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = inflate(&z, Z_FINISH);
  const bool whole = result == Z_STREAM_END && z.avail_in == 0 && z.total_out <= most;
  out.resize(z.total_out);
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// Files with these contents, in order, with offsets and sizes filled in.
inline void AddFiles(Package& package, const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [name, contents] : files) {
    Entry e{name, 1, static_cast<int32_t>(package.archive.size()), static_cast<int32_t>(contents.size())};
    package.entries.push_back(e);
    package.archive.insert(package.archive.end(), contents.begin(), contents.end());
  }
}

inline std::vector<uint8_t> Bytes(const Package& p) {
  std::vector<uint8_t> bytes = p.image;
  const size_t at = bytes.size();
  const size_t blockBytes = kHeaderBytes + p.entries.size() * kEntryBytes;
  bytes.resize(at + blockBytes, 0);
  std::memcpy(&bytes[at + kSignatureAt], kSignature, 16);
  Put(bytes, at + kBlockBytesAt, blockBytes, 4);
  Put(bytes, at + kStubImageSizeAt, at + blockBytes, 4);
  Put(bytes, at + kEntryCountAt, p.entries.size(), 4);
  uint64_t cells = 0;
  std::memcpy(&cells, &p.cells, 8);
  Put(bytes, at + kCellsAt, cells, 8);
  Put(bytes, at + kArchiveSizeAt, p.archive.size(), 4);
  Put(bytes, at + kArchiveCrcAt, Crc32(p.archive.data(), p.archive.size()), 4);
  const std::vector<uint8_t> stored = p.deflated ? Deflated(p.archive) : p.archive;
  Put(bytes, at + kStoredArchiveSizeAt, stored.size(), 4);
  bytes[at + kCodecAt] = p.deflated ? 1 : 0;
  bytes[at + kWindowBitsAt] = p.deflated ? 15 : 0;
  size_t field = at + kReleaseAt;
  for (auto [text, room] : {std::pair{p.releaser, 10}, {p.time, 5}, {p.date, 8}}) {
    bytes[field] = static_cast<uint8_t>(text.size());
    for (size_t i = 0; i < text.size(); ++i)
      // The releaser is stored raised by 0x5A, each of its characters.
      bytes[field + 1 + i] = static_cast<uint8_t>(room == 10 ? text[i] + 0x5A : text[i]);
    field += 1 + static_cast<size_t>(room);
  }
  std::memcpy(&bytes[at + kLogoAt], p.logo.data(), 4000);
  for (size_t i = 0; i < p.entries.size(); ++i) {
    const Entry& e = p.entries[i];
    const size_t record = at + kHeaderBytes + i * kEntryBytes;
    bytes[record] = static_cast<uint8_t>(e.name.size());
    std::memcpy(&bytes[record + 1], e.name.data(), std::min<size_t>(e.name.size(), 79));
    Put(bytes, record + 80, static_cast<uint32_t>(e.offset), 4);
    Put(bytes, record + 84, static_cast<uint32_t>(e.size), 4);
    bytes[record + 88] = e.kind;
  }
  Seal(bytes, at);
  bytes.insert(bytes.end(), stored.begin(), stored.end());
  return bytes;
}

// What a file holds by this model's reading, behind a program part of imageSize
// bytes: nothing when the block is not there whole and consistent.
struct Reading {
  std::vector<Entry> entries;
  uint64_t archiveAt = 0;
  uint32_t archiveSize = 0;
  uint32_t archiveCrc = 0;
  uint32_t storedArchiveSize = 0;
  uint8_t codec = 0;
};

// The archive as the separation leaves it, decoded by zlib when deflated; nothing
// when the file does not hold it whole.
inline std::optional<std::vector<uint8_t>> ArchiveOf(const Reading& r, const std::vector<uint8_t>& bytes) {
  if (bytes.size() < r.archiveAt + r.storedArchiveSize) return std::nullopt;
  const uint8_t* stored = bytes.data() + r.archiveAt;
  if (r.codec == 0) return std::vector<uint8_t>(stored, stored + r.archiveSize);
  return Inflated(stored, r.storedArchiveSize, r.archiveSize);
}
inline std::optional<Reading> Read(const std::vector<uint8_t>& bytes, size_t imageSize) {
  if (bytes.size() < imageSize + kHeaderBytes) return std::nullopt;
  if (std::memcmp(&bytes[imageSize], kSignature, 16) != 0) return std::nullopt;
  const uint64_t count = Get(bytes, imageSize + kEntryCountAt, 4);
  const uint64_t blockBytes = kHeaderBytes + count * kEntryBytes;
  if (Get(bytes, imageSize + kBlockBytesAt, 4) != blockBytes) return std::nullopt;
  if (Get(bytes, imageSize + kStubImageSizeAt, 4) != imageSize + blockBytes) return std::nullopt;
  if (bytes.size() < imageSize + blockBytes) return std::nullopt;
  Reading r;
  r.archiveAt = imageSize + blockBytes;
  r.archiveSize = static_cast<uint32_t>(Get(bytes, imageSize + kArchiveSizeAt, 4));
  r.archiveCrc = static_cast<uint32_t>(Get(bytes, imageSize + kArchiveCrcAt, 4));
  r.storedArchiveSize = static_cast<uint32_t>(Get(bytes, imageSize + kStoredArchiveSizeAt, 4));
  r.codec = bytes[imageSize + kCodecAt];
  for (uint64_t i = 0; i < count; ++i) {
    const size_t record = imageSize + kHeaderBytes + static_cast<size_t>(i) * kEntryBytes;
    Entry e;
    e.name.assign(reinterpret_cast<const char*>(&bytes[record + 1]), std::min<size_t>(bytes[record], 79));
    e.offset = static_cast<int32_t>(Get(bytes, record + 80, 4));
    e.size = static_cast<int32_t>(Get(bytes, record + 84, 4));
    e.kind = bytes[record + 88];
    r.entries.push_back(e);
  }
  return r;
}

}  // namespace layout_model
