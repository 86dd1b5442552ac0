// Run-time error places in this module read 0002:line.
#define ZEV_MODULE 0x0002
#include "unpack/separation.h"

#include "platform/crc32.h"
#include "platform/dos_errors.h"
#include "platform/files.h"
#include "unpack/package_layout.h"

const char kTemporaryArchiveName[] = "TEMPINST.ZEV";

namespace {

constexpr int32_t kSeparationBlockSize = 2048;

uint8_t SeparationBuffer[kSeparationBlockSize];
FileVar Source;
FileVar Target;
int32_t CopySize;

}  // namespace

void SeparateArchive(int32_t archiveStart) {
  Text name;
  OwnPath(name);
  BindName(Source, name);
  Assign(name, kTemporaryArchiveName);
  BindName(Target, name);

  OpenExisting(Source, 1);
  SeekRecord(Source, archiveStart);
  CopySize = FileLength(Source) - archiveStart;
  CreateFile(Target, 1);
  // Only the archive's own bytes count; what follows it is copied but never unpacked.
  const uint32_t archiveSize = ArchiveSize();
  uint32_t checked = 0;
  uint32_t crc = 0;
  // The size the copy has reached is the count of bytes done; the loop ends on the
  // end of the source, so an empty archive passes once with an empty block.
  do {
    const int32_t remaining = CopySize - FileLength(Target);
    int32_t block = remaining < kSeparationBlockSize ? remaining : kSeparationBlockSize;
    // A negative remainder means the file is shorter than the stub: a whole block
    // is asked for, which cannot arrive, so the read fails without overrunning.
    if (block < 0) block = kSeparationBlockSize;
    ReadBlock(Source, SeparationBuffer, static_cast<uint16_t>(block));
    WriteBlock(Target, SeparationBuffer, static_cast<uint16_t>(block));
    uint32_t part = static_cast<uint32_t>(block);
    if (part > archiveSize - checked) part = archiveSize - checked;
    crc = UpdateCrc32(crc, SeparationBuffer, part);
    checked += part;
  } while (!AtEndOfFile(Source));
  CloseFile(Source);
  CloseFile(Target);

  // An empty copy is left to CheckIndex, which ends the program in order.
  if (CopySize == 0) return;
  if (checked < archiveSize) RunError(kDiskReadError, CallPlace::Here());
  if (crc != ArchiveCrc()) RunError(kCrcError, CallPlace::Here());
}

void CheckIndex() {
  FileVar archive;
  Text name;
  Assign(name, kTemporaryArchiveName);
  BindName(archive, name);
  OpenExisting(archive, 1);
  if (FileLength(archive) == 0) EndProgram(0);
  CloseFile(archive);
}
