// The archive as the installer file holds it: as is, or as one raw deflate
// stream (RFC 1951) whose distances stay within the target's history window.
// Memory stays bounded whatever the archive's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

class ArchiveEncoder {
 public:
  using Sink = std::function<void(const uint8_t* bytes, size_t count)>;

  // How much of the archive is compressed at a time for a full window.
  static constexpr size_t kChunkBytes = size_t{8} << 20;

  // codec is kStoredCodec or kDeflateCodec; windowBits 9 to 15 for deflate.
  ArchiveEncoder(uint8_t codec, int windowBits, Sink sink, size_t chunkBytes = kChunkBytes);
  ~ArchiveEncoder();
  ArchiveEncoder(const ArchiveEncoder&) = delete;
  ArchiveEncoder& operator=(const ArchiveEncoder&) = delete;

  void Add(const uint8_t* bytes, size_t count);
  // Ends the stream; call once, after the last Add.
  void Finish();
  // What the sink has been given so far.
  uint64_t StoredBytes() const { return stored_; }

  // One of the two ways to deflate, chosen by the window.
  struct Deflater;

 private:
  void Emit(const uint8_t* bytes, size_t count);

  uint8_t codec_;
  Sink sink_;
  uint64_t stored_ = 0;
  std::unique_ptr<Deflater> deflater_;
};
