// The installer's inflater against zlib's raw inflate. The first three bytes
// choose the window (8 to 15 bits) and how input and output are lent; the rest
// is the stream. Every stream zlib takes must come out the same, every stream it
// refuses must be refused, and the sanitizers watch every byte read or written.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/history.h"
#include "unpack/inflate.h"

namespace {

constexpr uint32_t kLimit = 1 << 20;

using Bytes = std::vector<uint8_t>;

[[noreturn]] void Mismatch(const char* what) {
  std::fprintf(stderr, "inflater and zlib disagree: %s\n", what);
  std::abort();
}

// Input lent in exactly sized pieces, so that a read past the end is caught.
InflateStatus RunInflater(const uint8_t* stream, size_t size, uint8_t windowBits, size_t piece, uint16_t outputSize,
                          Bytes& out) {
  static Inflater z;
  OpenHistory(windowBits);
  StartInflate(z, windowBits, kLimit);
  Bytes input;
  Bytes output(outputSize);
  size_t given = 0;
  z.next = z.end = nullptr;
  z.last = size == 0;
  z.output = output.data();
  z.outputSize = outputSize;
  InflateStatus status;
  for (;;) {
    status = Inflate(z);
    if (status == kInflateNeedInput) {
      Bytes next(z.next, z.end);
      const size_t more = std::min(piece, size - given);
      next.insert(next.end(), stream + given, stream + given + more);
      given += more;
      input = std::move(next);
      z.next = input.data();
      z.end = input.data() + input.size();
      z.last = given == size;
      continue;
    }
    if (status == kInflateOutputFull || status == kInflateDone) out.insert(out.end(), output.begin(), output.begin() + z.put);
    if (status != kInflateOutputFull) break;
  }
  return status;
}

// zlib takes a stream when it ends the stream with every byte used.
bool ZlibTakes(const uint8_t* stream, size_t size, Bytes& out) {
  z_stream s{};
  if (inflateInit2(&s, -15) != Z_OK) std::abort();
  out.assign(kLimit + 1, 0);
  s.next_in = const_cast<uint8_t*>(stream);
  s.avail_in = static_cast<uInt>(size);
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int code = inflate(&s, Z_FINISH);
  out.resize(s.total_out);
  inflateEnd(&s);
  return code == Z_STREAM_END && s.avail_in == 0 && out.size() <= kLimit;
}

// zlib with a smaller window reaches back only that far when it is given one
// byte of room at a time: then its window is all it has.
bool ZlibTakesWithWindow(const uint8_t* stream, size_t size, int windowBits) {
  z_stream s{};
  if (inflateInit2(&s, -windowBits) != Z_OK) std::abort();
  s.next_in = const_cast<uint8_t*>(stream);
  s.avail_in = static_cast<uInt>(size);
  uint8_t byte;
  int code = Z_OK;
  while (code == Z_OK && s.total_out <= kLimit) {
    s.next_out = &byte;
    s.avail_out = 1;
    code = inflate(&s, Z_NO_FLUSH);
  }
  const bool taken = code == Z_STREAM_END && s.avail_in == 0 && s.total_out <= kLimit;
  inflateEnd(&s);
  return taken;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const uint8_t windowBits = static_cast<uint8_t>(8 + (data[0] & 7));
  const size_t piece = kInflateInputReserve + data[1] * 8u;
  const uint16_t outputSize = static_cast<uint16_t>(kInflateSmallestOutput + data[2] * 160u);
  const uint8_t* stream = data + 3;
  size -= 3;

  Bytes ours;
  const InflateStatus status = RunInflater(stream, size, windowBits, piece, outputSize, ours);
  Bytes theirs;
  const bool zlibTakes = ZlibTakes(stream, size, theirs);
  const bool weTake = status == kInflateDone;
  if (weTake && !zlibTakes) Mismatch("we take a stream zlib refuses");
  if (weTake && ours != theirs) Mismatch("the bytes differ");
  if (!weTake && zlibTakes) {
    // Only a window smaller than the stream needs may refuse what zlib takes.
    if (windowBits == 15 || status != kInflateDistanceBeyondWindow) Mismatch("we refuse a stream zlib takes");
    if (ZlibTakesWithWindow(stream, size, windowBits)) Mismatch("zlib takes it with our window too");
  }
  if (weTake && windowBits < 15 && theirs.size() <= (64u << 10) && !ZlibTakesWithWindow(stream, size, windowBits))
    Mismatch("zlib refuses it with our window");
  return 0;
}
