// The build-time data block, read from the program's own file behind its image.
#include "platform/crc32.h"
#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/own_image.h"
#include "unpack/package_layout.h"

namespace {

constexpr uint16_t kRecordsPerRead = 23;  // 2047 bytes: the separation's buffer size
constexpr int kNameLeavesDestination = kPathNotFound;

BuildDataHeader Header;
int32_t ImageSize;
PackageEntry Records[kRecordsPerRead];
int32_t FirstRecord;  // number of Records[0]; 0 while none is held
int32_t RecordsHeld;

void BindOwnFile(FileVar& own) {
  Text name;
  OwnPath(name);
  BindName(own, name);
}

template <int N>
void HoldToField(ShortText<N>& text) {
  if (text.length > N) text.length = N;
}

bool Describes(const BuildDataHeader& h, int32_t imageSize, int32_t fileLength) {
  for (int i = 0; i < 16; ++i)
    if (h.signature[i] != kBuildDataSignature[i]) return false;
  if (h.blockBytes != BuildDataBytes(h.EntryCount)) return false;
  if (h.StubImageSize < imageSize || static_cast<uint32_t>(h.StubImageSize - imageSize) != h.blockBytes) return false;
  if (fileLength < h.StubImageSize) return false;
  // The archive's end must stay within the signed 32 bits every position is kept in.
  const uint32_t room = static_cast<uint32_t>(INT32_MAX - h.StubImageSize);
  if (h.ArchiveSize > room || h.StoredArchiveSize > room) return false;
  if (h.Codec == kStoredCodec) return h.StoredArchiveSize == h.ArchiveSize && h.WindowBits == 0;
  return h.Codec == kDeflateCodec && h.WindowBits >= 8 && h.WindowBits <= 15;
}

// Each part of a name (the whole name of a file, each "\\"-separated one of a
// directory's path) must be one place inside where it is taken: not empty, not
// "." or "..", without another separator or a drive.
bool StaysInside(const PackageEntry& entry) {
  const uint8_t* chars = entry.Name.chars;
  const int length = entry.Name.length > 79 ? 79 : entry.Name.length;
  int start = 0;
  for (int i = 0; i <= length; ++i) {
    const uint8_t c = i < length ? chars[i] : '\\';
    if (c == '\\' && (i == length || entry.Kind == kDirectoryEntry)) {
      const int part = i - start;
      if (part == 0 || (chars[start] == '.' && (part == 1 || (part == 2 && chars[start + 1] == '.')))) return false;
      start = i + 1;
    } else if (c == '\\' || c == '/' || c == ':') {
      return false;
    }
  }
  return true;
}

// Reads the whole table once, behind the header, and stops on the first fault by
// rank: a block that is not as built (154), entries that do not tile the
// archive (100), a name that would leave the destination (3).
void CheckTable(FileVar& own, CallPlace at) {
  const uint32_t sealed = Header.BlockCrc;
  Header.BlockCrc = 0;
  uint32_t crc = UpdateCrc32(0, &Header, sizeof Header);
  Header.BlockCrc = sealed;
  uint32_t filled = 0;  // archive bytes the file entries so far take, at most ArchiveSize
  bool tiled = true;
  bool inside = true;
  for (uint32_t left = Header.EntryCount; left > 0;) {
    const uint16_t count = left < kRecordsPerRead ? static_cast<uint16_t>(left) : kRecordsPerRead;
    const uint16_t bytes = static_cast<uint16_t>(count * sizeof(PackageEntry));
    ReadBlock(own, Records, bytes, at);
    crc = UpdateCrc32(crc, Records, bytes);
    for (uint16_t k = 0; k < count; ++k) {
      const PackageEntry& entry = Records[k];
      if (!StaysInside(entry)) inside = false;
      if (entry.Kind == kDirectoryEntry) continue;
      if (entry.Offset != static_cast<int32_t>(filled) || entry.Size < 0 ||
          static_cast<uint32_t>(entry.Size) > Header.ArchiveSize - filled)
        tiled = false;
      else
        filled += static_cast<uint32_t>(entry.Size);
    }
    left -= count;
  }
  const int fault = crc != sealed                                ? kCrcError
                    : !tiled || filled != Header.ArchiveSize ? kDiskReadError
                    : !inside                                ? kNameLeavesDestination
                                                             : 0;
  if (fault != 0) RunError(fault, at);
}

}  // namespace

void ReadBuildData(CallPlace at) {
  ImageSize = OwnImageSize();
  FirstRecord = 0;
  RecordsHeld = 0;
  FileVar own;
  BindOwnFile(own);
  OpenExisting(own, 1, at);
  const int32_t length = FileLength(own, at);
  // Every comparison subtracts from non-negative sizes, so none can overflow.
  if (ImageSize < 0 || length - ImageSize < static_cast<int32_t>(sizeof(BuildDataHeader))) RunError(kDiskReadError, at);
  SeekRecord(own, ImageSize, at);
  ReadBlock(own, &Header, sizeof Header, at);
  if (!Describes(Header, ImageSize, length)) RunError(kDiskReadError, at);
  CheckTable(own, at);
  CloseFile(own, at);
  HoldToField(Header.release.ReleaserName);
  HoldToField(Header.release.ReleaseTime);
  HoldToField(Header.release.ReleaseDate);
}

BuildDataHeader* BuildData() { return &Header; }

PackageEntry Entry(int32_t number, CallPlace at) {
  if (number < FirstRecord || number >= FirstRecord + RecordsHeld) {
    int32_t count = Header.EntryCount - number + 1;
    if (count > kRecordsPerRead) count = kRecordsPerRead;
    FileVar own;
    BindOwnFile(own);
    OpenExisting(own, 1, at);
    SeekRecord(own, ImageSize + static_cast<int32_t>(sizeof(BuildDataHeader)) +
                        (number - 1) * static_cast<int32_t>(sizeof(PackageEntry)), at);
    ReadBlock(own, Records, static_cast<uint16_t>(count * sizeof(PackageEntry)), at);
    CloseFile(own, at);
    FirstRecord = number;
    RecordsHeld = count;
  }
  PackageEntry entry = Records[number - FirstRecord];
  HoldToField(entry.Name);
  return entry;
}

ShortText<10> RestoredReleaserName(const ReleaseInfo& release) {
  ShortText<10> name = release.ReleaserName;
  // A length byte beyond the field is the field's 10, never a longer copy.
  if (name.length > 10) name.length = 10;
  // Eight-bit arithmetic: a stored code below the shift wraps to the top of the range.
  for (int i = 1; i <= name.length; ++i) name.At(i) = static_cast<uint8_t>(name.At(i) - kNameShift);
  // Only the padding goes; a NUL inside the name stays.
  while (!name.Empty() && name.Last() == 0) --name.length;
  return name;
}
