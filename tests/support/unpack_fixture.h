// Helpers for tests of the installer's file work: a headless machine in a
// temporary working directory, a child process for runs that end the program, and
// installer files whose build data the installer reads.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "platform/headless/console.h"
#include "platform/crc32.h"
#include "platform/files.h"
#include "platform/headless/own_image.h"
#include "platform/screen.h"
#include "tests/support/common.h"
#include "platform/text.h"
#include "unpack/package_layout.h"

namespace unpack_test {

namespace fs = std::filesystem;

using test_support::DosPath;
using test_support::MakeText;
using test_support::Pattern;
using test_support::ReadHostFile;
using test_support::TextString;
using test_support::WriteHostFile;

// Everything below root by relative path: a file's size, -1 for a directory, -2
// for a link (listed, never followed).
inline std::map<std::string, long long> TreeListing(const fs::path& root) {
  std::map<std::string, long long> listing;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      listing[rel] = -2;
    } else if (it->is_directory()) {
      listing[rel] = -1;
    } else {
      listing[rel] = static_cast<long long>(it->file_size());
    }
  }
  return listing;
}

struct TestEntry {
  std::string name;
  uint8_t kind = kFileEntry;
  std::string content;           // what the archive holds for a file entry
  std::optional<int32_t> size;   // the table's Size, when it is to differ from the content
};

inline TestEntry FileEntry(const std::string& name, const std::string& content) {
  return TestEntry{name, kFileEntry, content, std::nullopt};
}

inline TestEntry DirectoryEntry(const std::string& name) { return TestEntry{name, kDirectoryEntry, "", std::nullopt}; }

// An installer file of an image of imageBytes filler bytes, the block of these
// entries and their stored archive, as zevpack lays it out; change edits the
// header before the block is sealed with its CRC and written.
inline std::string InstallerBytes(const std::vector<TestEntry>& entries, double cellsPerEntry, int32_t imageBytes = 0,
                                  const std::function<void(BuildDataHeader&)>& change = {}) {
  std::string archive;
  std::string table;
  int32_t offset = 0;
  for (const TestEntry& e : entries) {
    PackageEntry record{};
    Assign(record.Name, reinterpret_cast<const uint8_t*>(e.name.data()), static_cast<int>(e.name.size()));
    record.Kind = e.kind;
    record.Size = e.size ? *e.size : static_cast<int32_t>(e.content.size());
    record.Offset = e.kind == kDirectoryEntry ? 0 : offset;
    if (e.kind != kDirectoryEntry) {
      offset += record.Size;
      archive += e.content;
    }
    table.append(reinterpret_cast<const char*>(&record), sizeof record);
  }
  BuildDataHeader header{};
  std::memcpy(header.signature, kBuildDataSignature, sizeof header.signature);
  header.EntryCount = static_cast<uint32_t>(entries.size());
  header.blockBytes = BuildDataBytes(header.EntryCount);
  header.StubImageSize = imageBytes + static_cast<int32_t>(header.blockBytes);
  header.CellsPerEntry = cellsPerEntry;
  header.ArchiveSize = static_cast<uint32_t>(archive.size());
  header.ArchiveCrc = UpdateCrc32(0, archive.data(), static_cast<uint32_t>(archive.size()));
  header.StoredArchiveSize = header.ArchiveSize;
  header.Codec = kStoredCodec;
  if (change) change(header);
  header.BlockCrc = 0;
  header.BlockCrc = UpdateCrc32(UpdateCrc32(0, &header, sizeof header), table.data(), static_cast<uint32_t>(table.size()));
  return std::string(static_cast<size_t>(imageBytes), '\x90') +
         std::string(reinterpret_cast<const char*>(&header), sizeof header) + table + archive;
}

// The installer's bytes, patched after they were made, with the block's CRC made
// to fit again: what a hostile builder would write.
inline std::string Resealed(std::string bytes, int32_t imageBytes = 0) {
  BuildDataHeader header;
  std::memcpy(&header, bytes.data() + imageBytes, sizeof header);
  header.BlockCrc = 0;
  const uint32_t tableBytes = header.blockBytes - static_cast<uint32_t>(sizeof header);
  header.BlockCrc =
      UpdateCrc32(UpdateCrc32(0, &header, sizeof header), bytes.data() + imageBytes + sizeof header, tableBytes);
  std::memcpy(bytes.data() + imageBytes, &header, sizeof header);
  return bytes;
}

// A fresh headless machine in a temporary directory that is the current one for the
// test; the previous working directory comes back afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    HeadlessReset();
    HeadlessChangeHook = nullptr;
    IoChecking = true;
    SystemError = 0;
    previous_ = fs::current_path();
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    // Entered once more the installer's way: the platform keeps the current
    // directory's name, and a new temporary directory may reuse the inode of
    // one removed before.
    ChangeDirectory(MakeText(DosPath(dir_)));
  }

  // The build data of these entries, read the installer's way from a file that
  // holds the block alone.
  void FillBuildData(const std::vector<TestEntry>& entries, double cellsPerEntry) {
    const fs::path file = own_ / "INSTALL.EXE";
    WriteHostFile(file, InstallerBytes(entries, cellsPerEntry).substr(0, BuildDataBytes(static_cast<uint32_t>(entries.size()))));
    HeadlessSetOwnFile(file.c_str(), 0);
    ReadBuildData();
  }

  void TearDown() override {
    HeadlessChangeHook = nullptr;
    ASSERT_EQ(chdir(previous_.c_str()), 0);
    HeadlessSetOwnFile("/proc/self/exe", 0);
  }

 private:
  test_support::TemporaryDirectory current_;
  // The installer's own file lies outside the directory the test looks at.
  test_support::TemporaryDirectory ownPlace_;

 protected:
  const fs::path dir_ = current_.path();
  const fs::path own_ = ownPlace_.path();
  fs::path previous_;
};

using test_support::ChildResult;
using test_support::kChildReturned;
using test_support::RunInChild;

// The child ended by the run-time error stop with this code, and said so alone.
inline void ExpectRunErrorStop(const ChildResult& result, int code) {
  char expected[32];
  snprintf(expected, sizeof expected, "Runtime error %03d at ", code);
  EXPECT_TRUE(result.exited) << "signal " << result.signal;
  EXPECT_EQ(result.exitCode, code);
  EXPECT_TRUE(std::regex_match(result.output, std::regex(std::string(expected) + "[0-9A-F]{4}:[0-9A-F]{4}\\.\r?\n")))
      << "output: " << result.output;
}

// The archive as the separation leaves it: the file entries' bytes back to back.
inline std::string ArchiveOf(const std::vector<TestEntry>& entries) {
  std::string archive;
  for (const TestEntry& e : entries)
    if (e.kind != kDirectoryEntry) archive += e.content;
  return archive;
}

inline std::string RowText(int row, int firstColumn, int lastColumn) {
  char out[kScreenColumns + 1];
  HeadlessRowText(row, firstColumn, lastColumn, out);
  return out;
}

inline const ScreenCell& CellAt(int column, int row) { return Video.cells[(row - 1) * kScreenColumns + column - 1]; }

}  // namespace unpack_test
