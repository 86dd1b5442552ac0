/*
 * Computes and writes the checksum of a data block, and finds places where a block may begin by
 * its signature. SealBlock must come after the last change to the header or entry table, since
 * BlockCrcOf covers both.
 */
#include "pack/data_block.h"

#include <algorithm>
#include <cstddef>
#include <functional>

#include "platform/crc32.h"

uint32_t BlockCrcOf(std::span<const uint8_t> block) {
  constexpr size_t at = offsetof(BuildDataHeader, BlockCrc);
  constexpr uint32_t zero = 0;
  // The block must reach past its BlockCrc field; the length is not checked here.
  uint32_t crc = UpdateCrc32(0, block.data(), at);
  crc = UpdateCrc32(crc, &zero, sizeof zero);
  // A block may be longer than 4 GiB only in a hostile file: the installer's count is 32 bits.
  const std::span<const uint8_t> rest = block.subspan(at + sizeof zero);
  for (size_t done = 0; done < rest.size();) {
    // At most 1 GiB a round, so that each length fits the 32-bit parameter.
    const size_t part = std::min<size_t>(rest.size() - done, size_t{1} << 30);
    crc = UpdateCrc32(crc, rest.data() + done, static_cast<uint32_t>(part));
    done += part;
  }
  return crc;
}

void SealBlock(std::span<uint8_t> block) {
  const uint32_t crc = BlockCrcOf(block);
  std::memcpy(block.data() + offsetof(BuildDataHeader, BlockCrc), &crc, sizeof crc);
}

std::vector<size_t> FindSignatures(std::span<const uint8_t> bytes) {
  std::vector<size_t> found;
  const auto* signature = reinterpret_cast<const uint8_t*>(kBuildDataSignature);
  std::boyer_moore_horspool_searcher searcher(signature, signature + sizeof kBuildDataSignature);
  auto from = bytes.begin();
  while (true) {
    auto [at, end] = searcher(from, bytes.end());
    if (at == bytes.end()) break;
    found.push_back(static_cast<size_t>(at - bytes.begin()));
    // Going on one byte later, not behind the match, is what finds overlapping occurrences.
    from = at + 1;
  }
  return found;
}
