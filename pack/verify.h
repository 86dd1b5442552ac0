// Checks any file against the rules that tie an installer's build-time data to
// its archive, and its logo against the cells the installer draws on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct Finding {
  bool problem = true;  // false: a warning, which does not fail the check
  std::string rule;     // in words, such as "rule 3, archive length"
  int entry = 0;        // 1-based; 0 when no single entry is concerned
  std::string message;
};

struct VerifyReport {
  std::vector<Finding> findings;
  bool Passed() const;
};

VerifyReport VerifyInstaller(const std::filesystem::path& installer);

// One line per finding and a last line that sums them up.
std::string VerifyText(const std::string& installerName, const VerifyReport& report);
nlohmann::ordered_json VerifyJson(const VerifyReport& report);

// How many bytes the ELF headers at the start of a file account for. bytes
// reads count bytes at an offset and says whether they were all there.
struct ElfImage {
  bool isElf = false;            // 64-bit little-endian ELF, the stub's kind
  std::optional<uint64_t> size;  // none when the headers reach past the file
  std::string problem;           // why there is no size
};
using ReadBytesAt = std::function<bool(uint64_t offset, uint8_t* out, size_t count)>;
ElfImage MeasureElfImage(const ReadBytesAt& bytes, uint64_t fileSize);
