// Writes the fuzzer's first inputs: small installers in the form fuzz_one.h
// reads, sound ones and damaged or hostile ones, each made in memory with the
// builder's own block writer.
// Usage: zevpack-fuzz-seeds DIRECTORY
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pack/data_block.h"
#include "pack/fuzz/fuzz_one.h"
#include "pack/installer_writer.h"
#include "pack/release.h"
#include "platform/crc32.h"

namespace {

namespace fs = std::filesystem;

struct SeedEntry {
  std::string name;  // as stored
  uint8_t kind = kFileEntry;
  std::string contents;  // the file's bytes; a word stream's are stored as words
};

// A logo with every reserved cell: lamps, labels, marks and blank areas.
std::array<uint8_t, kLogoImageBytes> Logo() {
  std::array<uint8_t, kLogoImageBytes> logo{};
  auto put = [&](int column, int row, uint8_t c, uint8_t attribute) {
    logo[((row - 1) * 80 + column - 1) * 2] = c;
    logo[((row - 1) * 80 + column - 1) * 2 + 1] = attribute;
  };
  for (int row = 1; row <= 25; ++row)
    for (int column = 1; column <= 80; ++column) put(column, row, row < 7 ? 0xB1 : ' ', row < 7 ? 0x19 : 0x0F);
  const struct {
    int column, row;
    const char* label;
  } lamps[] = {{40, 10, "user input"},   {60, 10, "validation"},      {40, 11, "path creation"},
               {60, 11, "unpacking files"}, {40, 12, "erasing temp"}, {60, 12, "done!"}};
  for (const auto& lamp : lamps) {
    put(lamp.column, lamp.row, 254, 0x04);
    for (int k = 0; lamp.label[k] != 0; ++k) put(lamp.column + 2 + k, lamp.row, static_cast<uint8_t>(lamp.label[k]), 0x05);
  }
  for (int row = 14; row <= 18; ++row) put(45, row, '>', 0x04);
  return logo;
}

// The stand-in image of fuzz_one.h, or a small ELF whose one segment covers
// the whole image; the block follows either.
std::vector<uint8_t> Template(bool elf) {
  std::vector<uint8_t> image(elf ? 128 : zevfuzz::kStandInBytes, elf ? 0 : 0xCC);
  if (elf) {
    auto set = [&](size_t offset, uint64_t value, int count) {
      for (int i = 0; i < count; ++i) image[offset + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    };
    std::memcpy(image.data(), "\x7F" "ELF\x02\x01\x01", 7);
    set(0x10, 2, 2);   // an executable
    set(0x12, 62, 2);  // for x86-64
    set(0x20, 64, 8);
    set(0x34, 64, 2);
    set(0x36, 56, 2);
    set(0x38, 1, 2);
    set(64, 1, 4);  // PT_LOAD from the start over the whole image
    set(64 + 32, image.size(), 8);
    set(64 + 40, image.size(), 8);
  }
  return image;
}

std::vector<uint8_t> Installer(const std::vector<SeedEntry>& entries, bool elf = false) {
  std::vector<uint8_t> stub = Template(elf);
  PackagePlan plan;
  plan.stub = {"linux", stub};
  plan.cellsPerEntry = static_cast<int>(kProgressBarCells / (entries.empty() ? 1 : entries.size()));
  plan.storedReleaser = StoredReleaserName("Zev Works");
  plan.moment = {"17-05-98", "09:40"};
  plan.logo = Logo();
  std::string archive;
  for (const SeedEntry& seed : entries) {
    PlannedEntry entry;
    entry.name = seed.name;
    entry.kind = seed.kind;
    entry.offset = static_cast<int64_t>(archive.size());
    if (seed.kind == kFileEntry && !seed.name.empty() && seed.name.back() == '_') {
      for (char c : seed.contents) archive += std::string{c, '\0'};
    } else if (seed.kind == kFileEntry) {
      archive += seed.contents;
    }
    entry.size = seed.kind == kFileEntry ? static_cast<int64_t>(archive.size()) - entry.offset : 0;
    if (seed.kind != kFileEntry) entry.offset = 0;
    plan.entries.push_back(entry);
  }
  // Directory entries carry no offset; files keep theirs.
  plan.archiveSize = static_cast<int64_t>(archive.size());
  std::vector<uint8_t> bytes = stub;
  std::vector<uint8_t> block = DataBlock(plan, UpdateCrc32(0, archive.data(), static_cast<uint32_t>(archive.size())));
  bytes.insert(bytes.end(), block.begin(), block.end());
  bytes.insert(bytes.end(), archive.begin(), archive.end());
  return bytes;
}

// The fuzz input: the whole file when it is an ELF one, else what follows the signature.
std::vector<uint8_t> InputOf(const std::vector<uint8_t>& installer) {
  if (installer.size() >= 4 && std::memcmp(installer.data(), "\x7F" "ELF", 4) == 0) return installer;
  size_t skip = zevfuzz::kStandInBytes + sizeof kBuildDataSignature;
  return std::vector<uint8_t>(installer.begin() + static_cast<long>(skip), installer.end());
}

size_t EntryAt(const std::vector<uint8_t>& installer, int number) {
  return FindSignatures(installer)[0] + sizeof(BuildDataHeader) + static_cast<size_t>(number - 1) * sizeof(PackageEntry);
}

void Rename(std::vector<uint8_t>& installer, int number, const std::string& name, int kind = -1) {
  auto entry = LoadRecord<PackageEntry>(installer, EntryAt(installer, number));
  entry.Name.length = static_cast<uint8_t>(name.size());
  std::memset(entry.Name.chars, 0, sizeof entry.Name.chars);
  std::memcpy(entry.Name.chars, name.data(), std::min(name.size(), sizeof entry.Name.chars));
  if (kind >= 0) entry.Kind = static_cast<uint8_t>(kind);
  StoreRecord(std::span<uint8_t>(installer), EntryAt(installer, number), entry);
}

void ChangeEntry(std::vector<uint8_t>& installer, int number, const std::function<void(PackageEntry&)>& change) {
  auto entry = LoadRecord<PackageEntry>(installer, EntryAt(installer, number));
  change(entry);
  StoreRecord(std::span<uint8_t>(installer), EntryAt(installer, number), entry);
}

void ChangeHeader(std::vector<uint8_t>& installer, const std::function<void(BuildDataHeader&)>& change) {
  size_t at = FindSignatures(installer)[0];
  auto header = LoadRecord<BuildDataHeader>(installer, at);
  change(header);
  StoreRecord(std::span<uint8_t>(installer), at, header);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zevpack-fuzz-seeds DIRECTORY\n");
    return 2;
  }
  fs::path directory = argv[1];
  fs::create_directories(directory);

  const std::vector<SeedEntry> three = {
      {"README.TXT", kFileEntry, "hello, reader\n"}, {"EMPTY.TXT", kFileEntry, ""},
      {"PROGRAM.EXE", kFileEntry, std::string(300, '\x90')}};
  const std::vector<SeedEntry> tree = {{"TOP.TXT", kFileEntry, "top"},
                                       {"DOCS", kDirectoryEntry, ""},
                                       {"A.TXT", kFileEntry, "a"},
                                       {"SETUP._", kFileEntry, std::string("\x00\x01\x7F\x80\xFFsetup", 10)},
                                       {"DOCS\\SUB", kDirectoryEntry, ""},
                                       {"DEEP.TXT", kFileEntry, "deep"},
                                       {"LINK", kDirectoryEntry, ""},
                                       {"link.txt", kFileEntry, "over a link"}};
  std::vector<SeedEntry> thirty;
  for (int i = 0; i < 30; ++i) thirty.push_back({"F" + std::to_string(i), kFileEntry, std::string(1, 'a' + i % 26)});

  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds = {
      {"three", Installer(three)},
      {"tree", Installer(tree)},
      {"thirty", Installer(thirty)},
      {"elf-three", Installer(three, true)},
      {"elf-tree", Installer(tree, true)},
  };
  auto variant = [&](const std::string& name, const std::vector<SeedEntry>& base,
                     const std::function<void(std::vector<uint8_t>&)> change) {
    std::vector<uint8_t> bytes = Installer(base);
    change(bytes);
    seeds.emplace_back(name, bytes);
  };
  variant("dotdot-file", three, [](auto& b) { Rename(b, 1, ".."); });
  variant("slash-file", three, [](auto& b) { Rename(b, 1, "../outside/kept.txt"); });
  variant("backslash-file", three, [](auto& b) { Rename(b, 1, "..\\outside\\kept.txt"); });
  variant("absolute-file", three, [](auto& b) { Rename(b, 1, "/tmp/X"); });
  variant("drive-file", three, [](auto& b) { Rename(b, 2, "C:\\X"); });
  variant("climbing-directory", tree, [](auto& b) { Rename(b, 5, "DOCS\\..\\..\\outside"); });
  variant("directory-case", tree, [](auto& b) { Rename(b, 2, "docs"); Rename(b, 5, "docs\\SUB"); });
  variant("fifo-file", three, [](auto& b) { Rename(b, 1, "FIFO"); });
  variant("file-over-directory", tree, [](auto& b) { Rename(b, 3, "SUB"); });
  variant("orphan-directory", tree, [](auto& b) { Rename(b, 2, "OTHER"); });
  variant("kind-seven", three, [](auto& b) { ChangeEntry(b, 2, [](PackageEntry& e) { e.Kind = 7; }); });
  variant("negative-size", three, [](auto& b) { ChangeEntry(b, 1, [](PackageEntry& e) { e.Size = -3; }); });
  variant("huge-size", three, [](auto& b) { ChangeEntry(b, 3, [](PackageEntry& e) { e.Size = 0x7FFFFFFF; }); });
  variant("cut-short", tree, [](auto& b) { b.resize(b.size() - 3); });
  variant("extra-bytes", three, [](auto& b) { b.insert(b.end(), {'x', 'y', 'z'}); });
  variant("odd-word-stream", tree, [](auto& b) {
    ChangeEntry(b, 4, [](PackageEntry& e) { e.Size += 1; });
    ChangeEntry(b, 6, [](PackageEntry& e) { e.Offset += 1; });
    ChangeEntry(b, 8, [](PackageEntry& e) { e.Offset += 1; });
    size_t at = static_cast<size_t>(LoadRecord<BuildDataHeader>(b, FindSignatures(b)[0]).StubImageSize) + 3 + 1 + 20;
    b.insert(b.begin() + static_cast<long>(at), 0x7F);
  });
  variant("count-beyond", three, [](auto& b) { ChangeHeader(b, [](BuildDataHeader& h) { h.EntryCount = 5; }); });
  variant("count-short", three, [](auto& b) { ChangeHeader(b, [](BuildDataHeader& h) { h.EntryCount = 2; }); });
  variant("cells-nan", three, [](auto& b) { ChangeHeader(b, [](BuildDataHeader& h) { h.CellsPerEntry = std::numeric_limits<double>::quiet_NaN(); }); });
  variant("image-beyond", three, [](auto& b) { ChangeHeader(b, [](BuildDataHeader& h) { h.StubImageSize += 1000; }); });
  variant("second-signature", three, [](auto& b) {
    size_t at = static_cast<size_t>(LoadRecord<BuildDataHeader>(b, FindSignatures(b)[0]).StubImageSize);
    b.insert(b.begin() + static_cast<long>(at), kBuildDataSignature, kBuildDataSignature + sizeof kBuildDataSignature);
    ChangeHeader(b, [](BuildDataHeader& h) { h.StubImageSize += sizeof kBuildDataSignature; });
  });
  variant("case-clash", three, [](auto& b) { Rename(b, 2, "readme.txt"); });

  for (const auto& [name, installer] : seeds) {
    std::vector<uint8_t> input = InputOf(installer);
    std::ofstream out(directory / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(input.data()), static_cast<std::streamsize>(input.size()));
  }
  std::printf("%zu seeds in %s\n", seeds.size(), directory.c_str());
  return 0;
}
