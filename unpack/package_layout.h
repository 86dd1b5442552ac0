// The build-time data block inside the stub's image. zevpack finds it by its
// signature in the template and fills it in place; the stub reads it as ordinary
// data. Every field is little-endian and packed, shared by both sides.
#pragma once

#include <stdint.h>

#include "platform/text.h"
#include "screen/layout.h"

constexpr uint8_t kFileEntry = 1;
constexpr uint8_t kDirectoryEntry = 0;

// Each stored character of ReleaserName is the shown one plus this, modulo 256.
constexpr uint8_t kNameShift = 0x5A;

constexpr int kLogoImageBytes = 4000;
constexpr int kProgressBarCells = kProgressBar.width;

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
  uint32_t blockBytes;     // header plus the whole entry table
  uint32_t entryCapacity;  // records the table has room for
  int32_t StubImageSize;
  int32_t EntryCount;
  double CellsPerEntry;
  ReleaseInfo release;
  uint8_t LogoImage[kLogoImageBytes];
};
#pragma pack(pop)

static_assert(sizeof(PackageEntry) == 89, "the record is 89 bytes with no gaps");

// "ZEVPACK BUILDDAT" followed by a version; only the data block holds it.
constexpr char kBuildDataSignature[16] = {'Z', 'E', 'V', 'P', 'A', 'C', 'K', ' ',
                                          'B', 'U', 'I', 'L', 'D', 'D', 'A', '1'};

// The block as the stub holds it. Reads go through these, never through the
// placeholder values the template was compiled with.
BuildDataHeader* BuildData();
PackageEntry* EntryTable();

// The table is read once, front to back; the pages of entries before number are
// handed back, so a package of many entries needs no more memory than a small one.
void ReleaseEntriesBefore(int32_t number);

inline int32_t StubImageSize() { return BuildData()->StubImageSize; }
inline int32_t EntryCount() { return BuildData()->EntryCount; }
inline double CellsPerEntry() { return BuildData()->CellsPerEntry; }
inline const PackageEntry& Entry(int number) { return EntryTable()[number - 1]; }
