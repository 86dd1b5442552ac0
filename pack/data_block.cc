#include "pack/data_block.h"

#include <algorithm>
#include <functional>

std::vector<size_t> FindSignatures(std::span<const uint8_t> bytes) {
  std::vector<size_t> found;
  const auto* signature = reinterpret_cast<const uint8_t*>(kBuildDataSignature);
  std::boyer_moore_horspool_searcher searcher(signature, signature + sizeof kBuildDataSignature);
  auto from = bytes.begin();
  while (true) {
    auto [at, end] = searcher(from, bytes.end());
    if (at == bytes.end()) break;
    found.push_back(static_cast<size_t>(at - bytes.begin()));
    from = at + 1;
  }
  return found;
}
