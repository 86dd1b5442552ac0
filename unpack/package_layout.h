// The build-time data block. It follows the stub's image in the installer file
// (header, then EntryCount records) and the archive follows it; it is never part
// of the loaded program. Every field is little-endian and packed, the same for
// every target and for zevpack.
#pragma once

#include <stdint.h>

#include "platform/files.h"
#include "platform/text.h"

constexpr uint8_t kFileEntry = 1;
// A file that the Linux installer makes runnable; DOS installers never hold one.
constexpr uint8_t kExecutableEntry = 2;
constexpr uint8_t kDirectoryEntry = 0;

// Each stored character of ReleaserName is the shown one plus this, modulo 256.
constexpr uint8_t kNameShift = 0x5A;

constexpr int kLogoImageBytes = 4000;
// The progress bar's cells, which CellsPerEntry shares out among the entries.
constexpr int kProgressBarCells = 25;

// The range of the header's EntryCount field.
constexpr uint32_t kMaxEntryCount = 65535;

#pragma pack(push, 1)
struct PackageEntry {
  ShortText<79> Name;
  int32_t Offset;
  int32_t Size;
  uint8_t Kind;
};

struct ReleaseInfo {
  ShortText<10> ReleaserName;
  ShortText<5> ReleaseTime;
  ShortText<8> ReleaseDate;
};

struct BuildDataHeader {
  char signature[16];
  uint32_t blockBytes;    // this header and the EntryCount records, exactly
  int32_t StubImageSize;  // image plus block: where the archive begins
  uint16_t EntryCount;
  double CellsPerEntry;
  uint32_t ArchiveSize;  // bytes of archive, the sum of the File entries' sizes
  uint32_t ArchiveCrc;   // CRC-32 of those bytes (the polynomial of zlib and PNG)
  ReleaseInfo release;
  uint8_t LogoImage[kLogoImageBytes];
};
#pragma pack(pop)

static_assert(sizeof(PackageEntry) == 89, "the record is 89 bytes with no gaps");
static_assert(sizeof(ReleaseInfo) == 26, "three texts of 10, 5 and 8 characters");
static_assert(sizeof(BuildDataHeader) == 4068, "the header's fields with no gaps");

// "ZEVPACK BUILDDA" and the format's version.
constexpr char kBuildDataSignature[16] = {'Z', 'E', 'V', 'P', 'A', 'C', 'K', ' ',
                                          'B', 'U', 'I', 'L', 'D', 'D', 'A', '2'};

constexpr uint32_t BuildDataBytes(uint32_t entryCount) {
  return static_cast<uint32_t>(sizeof(BuildDataHeader)) + entryCount * static_cast<uint32_t>(sizeof(PackageEntry));
}

// Reads the header from the program's own file, where the platform says the image
// ends, and checks it against the file's length: a block that does not fit or
// does not describe itself stops the program with run-time error 100 before
// anything is written. Text lengths are held to their fields. Like a file
// operation, a failure is placed at the caller.
void ReadBuildData(ZEV_HERE);

// The header as ReadBuildData left it.
BuildDataHeader* BuildData();

// The releaser's name as shown: NameShift taken off, trailing NULs dropped.
ShortText<10> RestoredReleaserName(const ReleaseInfo& release);

// Entry number (1 to EntryCount) of the table, read from the file when the
// unpacking reaches it; the table is never held whole.
PackageEntry Entry(int32_t number, ZEV_HERE);

inline int32_t StubImageSize() { return BuildData()->StubImageSize; }
inline int32_t EntryCount() { return BuildData()->EntryCount; }
// The step's bits, never the double itself: the DOS program holds no
// floating-point instruction.
inline uint64_t CellsPerEntryBits() {
  uint64_t bits;
  __builtin_memcpy(&bits, &BuildData()->CellsPerEntry, sizeof bits);
  return bits;
}
inline uint32_t ArchiveSize() { return BuildData()->ArchiveSize; }
inline uint32_t ArchiveCrc() { return BuildData()->ArchiveCrc; }
