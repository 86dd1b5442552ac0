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

// How the archive is held in the installer file.
constexpr uint8_t kStoredCodec = 0;
constexpr uint8_t kDeflateCodec = 1;  // one raw deflate stream (RFC 1951)

// Each stored character of ReleaserName is the shown one plus this, modulo 256.
constexpr uint8_t kNameShift = 0x5A;

constexpr int kLogoImageBytes = 4000;
// The progress bar's cells, which CellsPerEntry shares out among the entries.
constexpr int kProgressBarCells = 25;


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
  uint32_t BlockCrc;      // CRC-32 of the whole block, this field taken as 0
  int32_t StubImageSize;  // image plus block: where the archive begins
  uint32_t EntryCount;
  double CellsPerEntry;
  uint32_t ArchiveSize;        // decoded archive bytes, the sum of the File entries' sizes
  uint32_t ArchiveCrc;         // CRC-32 of those bytes (the polynomial of zlib and PNG)
  uint32_t StoredArchiveSize;  // bytes of archive in the installer file
  uint8_t Codec;
  uint8_t WindowBits;  // deflate's history window is 2^WindowBits bytes; 0 when stored
  ReleaseInfo release;
  uint8_t LogoImage[kLogoImageBytes];
};
#pragma pack(pop)

static_assert(sizeof(PackageEntry) == 89, "the record is 89 bytes with no gaps");
static_assert(sizeof(ReleaseInfo) == 26, "three texts of 10, 5 and 8 characters");
static_assert(sizeof(BuildDataHeader) == 4080, "the header's fields with no gaps");

// "ZEVPACK BUILDDA" and the format's version.
constexpr char kBuildDataSignature[16] = {'Z', 'E', 'V', 'P', 'A', 'C', 'K', ' ',
                                          'B', 'U', 'I', 'L', 'D', 'D', 'A', '3'};

constexpr uint32_t BuildDataBytes(uint32_t entryCount) {
  return static_cast<uint32_t>(sizeof(BuildDataHeader)) + entryCount * static_cast<uint32_t>(sizeof(PackageEntry));
}

// The most entries whose table still fits an installer's 2 GiB (every position is signed 32-bit).
constexpr uint32_t kMaxEntryCount =
    static_cast<uint32_t>((INT32_MAX - sizeof(BuildDataHeader)) / sizeof(PackageEntry));

// Reads the header from the program's own file, where the platform says the image
// ends, checks it against the file's length, then reads the whole table once, as
// Entry() reads it, and checks it, all before anything is written. It stops the program with run-time
// error 100 for a block that does not fit or does not describe itself (the header's
// fields, or file entries that do not follow one another from 0 up to ArchiveSize),
// 154 for one whose BlockCrc differs, and 3 for a name that would lead out of the
// destination. Text lengths are held to their fields. Like a file operation, a
// failure is placed at the caller.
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
inline uint32_t StoredArchiveSize() { return BuildData()->StoredArchiveSize; }
inline uint8_t Codec() { return BuildData()->Codec; }
inline uint8_t WindowBits() { return BuildData()->WindowBits; }
