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
// Open while the table is read, so that reading it in order costs little more than
// the reads; opened again after 64 KiB, the most a host moves block for block
// before it gives a file one of the disk buffers that the archive's copies need.
// The check at start-up, with nothing else open, reads through one open and lets
// the host read ahead.
FileVar OwnFile;
constexpr int32_t kBytesPerOpen = 64 * 1024;
int32_t BytesThisOpen;
bool ReadingAlone;

void OpenOwnFile(CallPlace at) {
  if (OwnFile.open) CloseFile(OwnFile, at);
  OpenExisting(OwnFile, 1, at);
  BytesThisOpen = 0;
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
  // The decoded archive's end must stay within the signed 32 bits every position is
  // kept in; a stream that reaches past the file's end is cut short, as the
  // separation finds.
  if (h.ArchiveSize > static_cast<uint32_t>(INT32_MAX - h.StubImageSize)) return false;
  if (h.Codec == kStoredCodec) return h.StoredArchiveSize == h.ArchiveSize;
  return h.Codec == kDeflateCodec && static_cast<uint8_t>(h.WindowBits - 8) <= 7;
}

// Each part of a name (the whole name of a file, each "\\"-separated one of a
// directory's path) must be one place inside where it is taken: not empty, not
// "." or "..", without another separator or a drive.
bool StaysInside(const PackageEntry& entry) {
  // Entry() has held the length to the field.
  const uint8_t* chars = entry.Name.chars;
  const int length = entry.Name.length;
  int start = 0;
  for (int i = 0; i <= length; ++i) {
    const uint8_t c = i < length ? chars[i] : '\\';
    if (c == '\\' && (i == length || entry.Kind == kDirectoryEntry)) {
      const int part = i - start;
      // Empty, ".", or "..": the first and the last of at most two characters are dots.
      if (part == 0 || (part <= 2 && chars[start] == '.' && chars[i - 1] == '.')) return false;
      start = i + 1;
    } else if (c == '\\' || c == '/' || c == ':') {
      return false;
    }
  }
  return true;
}

}  // namespace

void ReadBuildData(CallPlace at) {
  ImageSize = OwnImageSize();
  FirstRecord = 0;
  RecordsHeld = 0;
  // Read again, the block may come from another file: the earlier one is let go.
  if (OwnFile.open) CloseFile(OwnFile, at);
  Text name;
  OwnPath(name);
  BindName(OwnFile, name);
  OpenOwnFile(at);
  const int32_t length = FileLength(OwnFile, at);
  // A file that ends before the header does stops the read with 100 too.
  if (ImageSize < 0) RunError(kDiskReadError, at);
  SeekRecord(OwnFile, ImageSize, at);
  ReadBlock(OwnFile, &Header, sizeof Header, at);
  BytesThisOpen = sizeof Header;
  if (!Describes(Header, ImageSize, length)) RunError(kDiskReadError, at);

  // The whole table once, as the unpacking reads it, stopping on the first fault by
  // rank: a block that is not as built (154), file entries that do not tile the
  // archive (100), a name that would leave the destination (3).
  // The field is taken as 0, as when the block was sealed, and is not used again.
  const uint32_t sealed = Header.BlockCrc;
  Header.BlockCrc = 0;
  uint32_t crc = UpdateCrc32(0, &Header, sizeof Header);
  uint32_t filled = 0;  // archive bytes the file entries so far take
  bool tiled = true;
  bool inside = true;
  ReadingAlone = true;
  for (int32_t number = 1; number <= EntryCount(); ++number) {
    const PackageEntry entry = Entry(number, at);
    if (number == FirstRecord) crc = UpdateCrc32(crc, Records, static_cast<uint32_t>(RecordsHeld) * sizeof(PackageEntry));
    if (!StaysInside(entry)) inside = false;
    if (entry.Kind == kDirectoryEntry) continue;
    // Neither negative, so the sum stays below 2^31 at every file and cannot wrap.
    if ((entry.Offset | entry.Size) < 0 || static_cast<uint32_t>(entry.Offset) != filled) tiled = false;
    filled += static_cast<uint32_t>(entry.Size);
  }
  ReadingAlone = false;
  CloseFile(OwnFile, at);
  if (crc != sealed) RunError(kCrcError, at);
  if (!tiled || filled != Header.ArchiveSize) RunError(kDiskReadError, at);
  if (!inside) RunError(kNameLeavesDestination, at);
  HoldToField(Header.release.ReleaserName);
  HoldToField(Header.release.ReleaseTime);
  HoldToField(Header.release.ReleaseDate);
}

BuildDataHeader* BuildData() { return &Header; }

PackageEntry Entry(int32_t number, CallPlace at) {
  if (number < FirstRecord || number >= FirstRecord + RecordsHeld) {
    int32_t count = Header.EntryCount - number + 1;
    if (count > kRecordsPerRead) count = kRecordsPerRead;
    const int32_t bytes = count * static_cast<int32_t>(sizeof(PackageEntry));
    if (!OwnFile.open || (!ReadingAlone && BytesThisOpen + bytes > kBytesPerOpen)) OpenOwnFile(at);
    SeekRecord(OwnFile, ImageSize + static_cast<int32_t>(sizeof(BuildDataHeader)) +
                            (number - 1) * static_cast<int32_t>(sizeof(PackageEntry)), at);
    ReadBlock(OwnFile, Records, static_cast<uint16_t>(bytes), at);
    BytesThisOpen += bytes;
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
