// Writes the fuzzer's first inputs: small installers in the form fuzz_one.h
// reads, sound ones and damaged or hostile ones, each made in memory by the
// layout model, and a few larger than a first guess at an input's size.
// Usage: zevpack-fuzz-seeds DIRECTORY
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pack/fuzz/fuzz_one.h"
#include "tests/support/layout_model.h"
#include "screen/layout.h"

namespace {

namespace fs = std::filesystem;
namespace lm = layout_model;

// Kind 1 is a file and kind 0 a directory. PackageOf gives archive bytes to kind 1 alone, so
// contents set for any other kind are dropped.
struct SeedEntry {
  std::string name;  // as stored
  uint8_t kind = 1;
  std::string contents;  // the file's bytes; a word stream's are stored as words
};

// A logo with every reserved cell: lamps, labels, marks and blank areas.
std::vector<uint8_t> Logo() {
  std::vector<uint8_t> logo(kLogoImageBytes);
  // Rows and columns count from 1, and a cell takes two bytes, character then attribute: column 3
  // of row 2 is cell 82 and fills bytes 164 and 165.
  auto put = [&](int column, int row, uint8_t c, uint8_t attribute) {
    logo[((row - 1) * 80 + column - 1) * 2] = c;
    logo[((row - 1) * 80 + column - 1) * 2 + 1] = attribute;
  };
  // The whole screen is filled first because the lamps, labels and marks below overwrite cells of
  // it; in the other order this loop would wipe them out.
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) put(column, row, row < 7 ? 0xB1 : ' ', row < 7 ? 0x19 : 0x0F);
  for (const LampPlace& lamp : kLamps) {
    put(lamp.column, lamp.row, 254, 0x04);
    for (int k = 0; lamp.label[k] != 0; ++k)
      put(lamp.column + kLampLabelGap + k, lamp.row, static_cast<uint8_t>(lamp.label[k]), 0x05);
  }
  for (int row = kMessageWindow.row; row < kMessageWindow.row + kMessageWindow.height; ++row)
    put(kMessageMarkColumn, row, '>', 0x04);
  return logo;
}

// Offsets are taken from the archive's length as it grows, so the files lie end to end in entry
// order, which BlockProblem demands. A seed that breaks this does so afterwards, on the finished
// package.
lm::Package PackageOf(const std::vector<SeedEntry>& entries) {
  lm::Package p;
  p.image = zevfuzz::StandIn();
  // A whole-number division: three entries give 8, and more than 25 give 0. An empty list counts
  // as one entry, which keeps the divisor from being zero.
  p.cells = static_cast<double>(25 / (entries.empty() ? 1 : entries.size()));
  p.releaser = std::string("Zev Works") + '\0';
  p.logo = Logo();
  for (const SeedEntry& seed : entries) {
    lm::Entry entry{seed.name, seed.kind, 0, 0};
    if (seed.kind == 1) {
      entry.offset = static_cast<int32_t>(p.archive.size());
      // A name ending in "_" marks a word stream: each byte goes in as a two-byte word, low byte
      // first, so the ten bytes of "SETUP._" take twenty in the archive.
      if (!seed.name.empty() && seed.name.back() == '_') {
        for (char c : seed.contents) p.archive.insert(p.archive.end(), {static_cast<uint8_t>(c), 0});
      } else {
        p.archive.insert(p.archive.end(), seed.contents.begin(), seed.contents.end());
      }
      // Measured on the archive and not on contents, whose length is only half of what a word
      // stream takes up.
      entry.size = static_cast<int32_t>(p.archive.size()) - entry.offset;
    }
    p.entries.push_back(entry);
  }
  return p;
}

// The fuzz input: what follows the stand-in and the signature.
std::vector<uint8_t> InputOf(const std::vector<uint8_t>& installer) {
  // Anything a seed changes in these first bytes is lost here. The installer must be at least this
  // long, or the start would lie behind its end.
  size_t skip = zevfuzz::kStandInBytes + 16;
  return std::vector<uint8_t>(installer.begin() + static_cast<long>(skip), installer.end());
}

constexpr size_t kBlock = zevfuzz::kStandInBytes;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zevpack-fuzz-seeds DIRECTORY\n");
    return 2;
  }
  fs::path directory = argv[1];
  // Throws when the directory cannot be made; one that exists already is no error.
  fs::create_directories(directory);

  // The sizes are 14, 0 and 300, so the empty file and the program both have offset 14, and the
  // archive holds 314 bytes.
  const std::vector<SeedEntry> three = {
      {"README.TXT", 1, "hello, reader\n"}, {"EMPTY.TXT", 1, ""}, {"PROGRAM.EXE", 1, std::string(300, '\x90')}};
  // The length 10 is spelled out because the word stream's literal begins with a NUL, where a
  // plain conversion to std::string would stop.
  const std::vector<SeedEntry> tree = {{"TOP.TXT", 1, "top"},
                                       {"DOCS", 0, ""},
                                       {"A.TXT", 1, "a"},
                                       {"SETUP._", 1, std::string("\x00\x01\x7F\x80\xFFsetup", 10)},
                                       {"DOCS\\SUB", 0, ""},
                                       {"DEEP.TXT", 1, "deep"},
                                       {"LINK", 0, ""},
                                       {"link.txt", 1, "over a link"}};
  std::vector<SeedEntry> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back({"F" + std::to_string(i), 1, std::string(1, 'a' + i % 26)});
  // Larger than the 16 KB inputs once were: a wide table and a long archive.
  std::vector<SeedEntry> wide;
  // Sizes run from 0 to 6, so every seventh file is empty and 400 entries share an archive of only
  // 1197 bytes.
  for (int i = 0; i < 400; ++i) wide.push_back({"W" + std::to_string(i), 1, std::string(static_cast<size_t>(i % 7), 'w')});
  const std::vector<SeedEntry> long_ = {{"BIG.DAT", 1, std::string(40000, 'b')}, {"AFTER.TXT", 1, "after"}};

  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  // A change made in before still goes through the layout model. One made in after works on the
  // finished bytes, where nothing is computed again unless the change does it itself, as header
  // does with Seal.
  auto seed = [&](const std::string& name, const std::vector<SeedEntry>& base,
                  const std::function<void(lm::Package&)>& before = {},
                  const std::function<void(std::vector<uint8_t>&)>& after = {}) {
    lm::Package p = PackageOf(base);
    if (before) before(p);
    std::vector<uint8_t> bytes = lm::Bytes(p);
    if (after) after(bytes);
    seeds.emplace_back(name, bytes);
  };
  // Numbers count from 1, as in the reader's messages. Only the name changes: PackageOf has
  // already stored the contents by the old name's rule. The inner lambda captures by value because
  // it outlives this call.
  auto rename = [](int number, const std::string& name) {
    return [number, name](lm::Package& p) { p.entries[static_cast<size_t>(number - 1)].name = name; };
  };
  // A field changed with the block sealed again, as a hostile builder would.
  auto header = [](size_t field, uint64_t value, int width) {
    return [field, value, width](std::vector<uint8_t>& b) {
      lm::Put(b, kBlock + field, value, width);
      lm::Seal(b, kBlock);
    };
  };
  auto deflated = [](lm::Package& p) { p.deflated = true; };
  seed("three", three);
  seed("tree", tree);
  seed("thirty", thirty);
  seed("wide", wide);
  seed("long", long_);
  seed("dotdot-file", three, rename(1, ".."));
  seed("slash-file", three, rename(1, "../outside/kept.txt"));
  seed("backslash-file", three, rename(1, "..\\outside\\kept.txt"));
  seed("absolute-file", three, rename(1, "/tmp/X"));
  seed("drive-file", three, rename(2, "C:\\X"));
  // DOCS goes down one level and the two ".." go up two, so the path ends one level above the
  // destination.
  seed("climbing-directory", tree, rename(5, "DOCS\\..\\..\\outside"));
  // Both names change together, so that docs\SUB still has its parent in the table.
  seed("directory-case", tree, [](lm::Package& p) {
    p.entries[1].name = "docs";
    p.entries[4].name = "docs\\SUB";
  });
  seed("fifo-file", three, rename(1, "FIFO"));
  // Entry 3 is the file A.TXT, stored right after DOCS; it takes the name SUB before the directory
  // DOCS\SUB comes.
  seed("file-over-directory", tree, rename(3, "SUB"));
  // Entry 2 was DOCS, so DOCS\SUB is left without a parent in the table.
  seed("orphan-directory", tree, rename(2, "OTHER"));
  seed("case-clash", three, rename(2, "readme.txt"));
  seed("kind-seven", three, [](lm::Package& p) { p.entries[1].kind = 7; });
  seed("negative-size", three, [](lm::Package& p) { p.entries[0].size = -3; });
  // Added to the entry's offset of 14 this makes 2147483661, more than a signed 32-bit number
  // holds.
  seed("huge-size", three, [](lm::Package& p) { p.entries[2].size = 0x7FFFFFFF; });
  // SETUP._ starts at 4, behind "top" and "a", and its 20 bytes end at 24, where the extra byte
  // goes in. Its size becomes an odd 21, and the two files behind it move up by one, so the
  // entries still follow one another without a gap.
  seed("odd-word-stream", tree, [](lm::Package& p) {
    p.entries[3].size += 1;
    p.entries[5].offset += 1;
    p.entries[7].offset += 1;
    p.archive.insert(p.archive.begin() + 3 + 1 + 20, 0x7F);
  });
  seed("cut-short", tree, {}, [](auto& b) { b.resize(b.size() - 3); });
  seed("extra-bytes", three, {}, [](auto& b) { b.insert(b.end(), {'x', 'y', 'z'}); });
  seed("crc-flipped", three, {}, [](auto& b) { b.back() ^= 1; });
  // The table keeps its three entries, so the block's length no longer fits the count;
  // HeaderProblem compares the two.
  seed("count-beyond", three, {}, header(lm::kEntryCountAt, 5, 4));
  seed("count-short", three, {}, header(lm::kEntryCountAt, 2, 4));
  seed("block-bytes", three, {}, header(lm::kBlockBytesAt, 17, 4));
  seed("archive-size", three, {}, header(lm::kArchiveSizeAt, 0x7FFFFFFF, 4));
  seed("image-beyond", three, {}, header(lm::kStubImageSizeAt, 1000000, 4));
  // Comparisons such as < and > are false for a NaN, so a range check that only asks whether a
  // value is too small or too large lets it through.
  seed("cells-nan", three, [](lm::Package& p) { p.cells = std::numeric_limits<double>::quiet_NaN(); });
  seed("releaser-long", three, {}, header(lm::kReleaseAt, 255, 1));
  seed("tree-deflated", tree, deflated);
  seed("long-deflated", long_, deflated);
  seed("wide-deflated", wide, deflated);
  // There is no Seal after this change to the first entry, so the block's CRC-32 stays that of the
  // table before it.
  seed("block-crc-stale", three, {}, [](auto& b) { b[kBlock + lm::kHeaderBytes + 1] ^= 1; });
  seed("stream-flipped", long_, deflated, [](auto& b) { b[b.size() - 20] ^= 0x10; });
  seed("stream-cut", long_, deflated, [](auto& b) { b.resize(b.size() - 2); });
  seed("stored-size-short", long_, deflated, header(lm::kStoredArchiveSizeAt, 3, 4));
  seed("codec-seven", three, {}, header(lm::kCodecAt, 7, 1));
  // One more than 15, the largest WindowBits that HeaderProblem accepts.
  seed("window-sixteen", tree, deflated, header(lm::kWindowBitsAt, 16, 1));

  // The seed's name is its file name, so names must differ: a second one would overwrite the
  // first. Files from an earlier run under other names stay in the directory.
  for (const auto& [name, installer] : seeds) {
    std::vector<uint8_t> input = InputOf(installer);
    std::ofstream out(directory / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }
  std::printf("%zu seeds in %s\n", seeds.size(), directory.c_str());
  return 0;
}
