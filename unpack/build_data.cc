// The build-time data block, read from the program's own file behind its image.
#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/own_image.h"
#include "unpack/package_layout.h"

namespace {

constexpr int32_t kRecordsPerRead = 23;  // 2047 bytes: the separation's buffer size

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
  return h.ArchiveSize <= static_cast<uint32_t>(INT32_MAX - h.StubImageSize);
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
  CloseFile(own, at);
  if (!Describes(Header, ImageSize, length)) RunError(kDiskReadError, at);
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
