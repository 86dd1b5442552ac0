// The one reader of installers in zevpack: list, verify, extract and preview
// all see a file through it. An installer may be damaged or hostile, so every
// number is checked against the file before it is used, nothing is searched
// for, and nothing is read that the file's own size does not bound.
//
// The data block is where the installer's own program finds it: right behind
// the program part, which must be one of zevpack's templates byte for byte.
// A file whose program part is another one may read its data from anywhere,
// so what it would install cannot be told; such a file is refused.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "pack/file_io.h"
#include "pack/stub_template.h"
#include "unpack/package_layout.h"

struct DamagedInstaller : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The installer measures itself in signed 32 bits, and stops with run-time
// error 5 when its own file is longer.
constexpr uint64_t kLargestInstallerFile = 2147483647;

// An open file, read by offset.
class InstallerFile {
 public:
  // Throws DamagedInstaller when it cannot be opened or is no regular file.
  explicit InstallerFile(const std::filesystem::path& path);

  uint64_t Size() const { return size_; }
  int Get() const { return fd_.Get(); }
  // The path quoted and made printable, for messages.
  const std::string& Name() const { return name_; }

  // Exactly count bytes at offset; false when the file ends first. Throws
  // DamagedInstaller when reading fails.
  bool Read(uint64_t offset, void* out, size_t count) const;

 private:
  Descriptor fd_;
  uint64_t size_ = 0;
  std::string name_;
};

// The target a template is for.
std::string TemplateTarget(const StubTemplate& stub);

struct ProgramPart {
  std::string target;  // "linux", "dos"
  uint64_t size = 0;   // where the data block begins
};

// The template that the file begins with, or nothing.
std::optional<ProgramPart> FindProgramPart(const InstallerFile& file, std::span<const StubTemplate> templates);

// What an installer of another format of the data block is, named by the
// zevpack that reads it, for a file whose program part is none of this
// zevpack's: read where that program says its image ends (an ELF program's loaded
// segments, an MZ program's declared size), never searched for. Nothing when no
// block's signature stands there.
std::optional<std::string> OtherFormat(const InstallerFile& file);

// The same for a signature found where the block begins.
std::optional<std::string> OtherFormatOf(const char (&signature)[16]);

// Why a header cannot be used as the installer would use it (the installer
// stops with run-time error 100 on each of these), or nothing.
std::optional<std::string> HeaderProblem(const BuildDataHeader& header, uint64_t blockOffset, uint64_t fileSize);

struct InstallerData {
  std::string target;
  uint64_t fileSize = 0;
  uint64_t blockOffset = 0;  // the program part's size
  BuildDataHeader header{};
  std::vector<PackageEntry> entries;  // EntryCount records
};

// Reads the block of a file whose program part and header are sound. Throws
// DamagedInstaller, naming what is wrong, otherwise.
InstallerData ReadInstaller(const InstallerFile& file, std::span<const StubTemplate> templates);
InstallerData ReadInstaller(const std::filesystem::path& path, std::span<const StubTemplate> templates);
inline InstallerData ReadInstaller(const std::filesystem::path& path) {
  return ReadInstaller(path, EmbeddedTemplates());
}

// Whether the file ends where its stored archive begins: the empty package, which
// the installer ends at once with exit code 0, having written only its empty copy.
bool EndsAtItsArchive(const InstallerFile& file, const InstallerData& data);

struct BlockFault {
  std::string rule;  // "block CRC-32", "archive tiling" or "entry names"
  int entry = 0;     // the first entry at fault, for the last two
  std::string message;
};

// What the installer refuses once it has read its whole table, before it writes
// anything: a block whose CRC-32 differs from BlockCrc (154), file entries that
// do not follow one another from 0 up to ArchiveSize (100), a name that would
// lead out of the destination (3). In that order, as it stops on the first.
std::optional<BlockFault> BlockProblem(const InstallerData& data);

