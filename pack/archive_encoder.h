// The archive as the installer file holds it: as is, or as one raw deflate
// stream (RFC 1951) with a window of 32 KiB (kDeflateWindowBits), which both
// targets' inflaters hold. Memory stays bounded whatever the archive's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

// The window every deflate stream zevpack writes is made with.
constexpr uint8_t kDeflateWindowBits = 15;

class ArchiveEncoder {
 public:
  using Sink = std::function<void(const uint8_t* bytes, size_t count)>;

  // How much of the archive is compressed at a time.
  static constexpr size_t kChunkBytes = size_t{8} << 20;

  // codec is kStoredCodec or kDeflateCodec.
  ArchiveEncoder(uint8_t codec, Sink sink, size_t chunkBytes = kChunkBytes);
  ~ArchiveEncoder();
  ArchiveEncoder(const ArchiveEncoder&) = delete;
  ArchiveEncoder& operator=(const ArchiveEncoder&) = delete;

  void Add(const uint8_t* bytes, size_t count);
  // Ends the stream; call once, after the last Add.
  void Finish();
  // What the sink has been given so far.
  uint64_t StoredBytes() const { return stored_; }

 private:
  class Deflater;
  void Emit(const uint8_t* bytes, size_t count);

  Sink sink_;
  uint64_t stored_ = 0;
  std::unique_ptr<Deflater> deflater_;
};
