#include "pack/archive_encoder.h"

#include <libdeflate.h>
#include <zlib.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "unpack/package_layout.h"

namespace {

// libdeflate's best level: smaller than zlib's -9 by 2 to 4%.
constexpr int kLibdeflateLevel = 12;
constexpr int kFullWindowBits = 15;

[[noreturn]] void Broken(const std::string& what) { throw std::logic_error("the deflate encoder failed: " + what); }

// Where, in bits, a whole raw deflate stream's final block begins and where the
// stream ends, as zlib's inflate tells them at block boundaries.
struct FinalBlock {
  uint64_t header = 0;
  uint64_t end = 0;
};

FinalBlock FindFinalBlock(const uint8_t* stream, size_t size) {
  z_stream z{};
  if (inflateInit2(&z, -kFullWindowBits) != Z_OK) Broken("no inflate state");
  z.next_in = const_cast<uint8_t*>(stream);
  z.avail_in = static_cast<uInt>(size);
  std::vector<uint8_t> scratch(1 << 16);
  FinalBlock found;
  for (;;) {
    z.next_out = scratch.data();
    z.avail_out = static_cast<uInt>(scratch.size());
    const int result = inflate(&z, Z_BLOCK);
    if (result == Z_STREAM_END) break;
    if (result != Z_OK) {
      inflateEnd(&z);
      Broken("its own stream does not decode");
    }
    // Bit 7: at a block's end, with fewer than 8 bits of the last byte unused;
    // bit 6: that block was the final one.
    if ((z.data_type & 128) == 0) continue;
    const uint64_t at = uint64_t{z.total_in} * 8 - static_cast<unsigned>(z.data_type & 7);
    if ((z.data_type & 64) != 0)
      found.end = at;
    else
      found.header = at;
  }
  inflateEnd(&z);
  if ((found.end + 7) / 8 != size || (stream[found.header / 8] >> (found.header % 8) & 1) != 1)
    Broken("its own stream's final block is not where it ends");
  return found;
}

}  // namespace

// libdeflate on chunks: it compresses whole buffers only. Each chunk's stream has
// its final bit cleared and an empty stored block behind it, which ends on a byte,
// so the next chunk's stream follows it as further blocks of one stream. A chunk
// cannot refer back into the one before, which costs next to nothing at 8 MiB.
class ArchiveEncoder::Deflater {
 public:
  Deflater(size_t chunkBytes, std::function<void(const uint8_t*, size_t)> emit)
      : chunkBytes_(chunkBytes), emit_(std::move(emit)), compressor_(libdeflate_alloc_compressor(kLibdeflateLevel)) {
    if (compressor_ == nullptr) throw std::bad_alloc();
    input_.reserve(chunkBytes_);
  }
  ~Deflater() { libdeflate_free_compressor(compressor_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void Add(const uint8_t* bytes, size_t count) {
    while (count > 0) {
      // A full chunk goes out only once more follows, so the last one is final.
      if (input_.size() == chunkBytes_) Compress(false);
      const size_t take = std::min(count, chunkBytes_ - input_.size());
      input_.insert(input_.end(), bytes, bytes + take);
      bytes += take;
      count -= take;
    }
  }

  void Finish() { Compress(true); }

 private:
  void Compress(bool final) {
    output_.resize(libdeflate_deflate_compress_bound(compressor_, input_.size()) + 5);
    size_t size = libdeflate_deflate_compress(compressor_, input_.data(), input_.size(), output_.data(), output_.size());
    if (size == 0) Broken("no room for its stream");
    input_.clear();
    if (!final) {
      const FinalBlock block = FindFinalBlock(output_.data(), size);
      output_[block.header / 8] &= static_cast<uint8_t>(~(1u << (block.header % 8)));
      const unsigned used = static_cast<unsigned>(block.end % 8);
      if (used != 0) output_[size - 1] &= static_cast<uint8_t>((1u << used) - 1);
      // The stored block's three header bits are zeros; when they do not fit the
      // last byte's free bits they begin a byte of their own.
      if (used == 0 || used > 5) output_[size++] = 0;
      for (uint8_t lengths : {0x00, 0x00, 0xFF, 0xFF}) output_[size++] = lengths;
    }
    emit_(output_.data(), size);
  }

  size_t chunkBytes_;
  std::function<void(const uint8_t*, size_t)> emit_;
  libdeflate_compressor* compressor_;
  std::vector<uint8_t> input_;
  std::vector<uint8_t> output_;
};

ArchiveEncoder::ArchiveEncoder(uint8_t codec, Sink sink, size_t chunkBytes) : sink_(std::move(sink)) {
  if (codec == kStoredCodec) return;
  if (codec != kDeflateCodec) Broken("no codec " + std::to_string(codec));
  deflater_ = std::make_unique<Deflater>(chunkBytes, [this](const uint8_t* bytes, size_t count) { Emit(bytes, count); });
}

ArchiveEncoder::~ArchiveEncoder() = default;

void ArchiveEncoder::Emit(const uint8_t* bytes, size_t count) {
  if (count == 0) return;
  sink_(bytes, count);
  stored_ += count;
}

void ArchiveEncoder::Add(const uint8_t* bytes, size_t count) {
  if (deflater_)
    deflater_->Add(bytes, count);
  else
    Emit(bytes, count);
}

void ArchiveEncoder::Finish() {
  if (deflater_) deflater_->Finish();
}
