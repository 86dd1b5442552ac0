// Run-time error places in this module read 0002:line.
#define ZEV_MODULE 0x0002
#include "unpack/separation.h"

#include "platform/files.h"

const char kTemporaryArchiveName[] = "TEMPINST.ZEV";

namespace {

constexpr int32_t kSeparationBlockSize = 2048;

uint8_t SeparationBuffer[kSeparationBlockSize];
FileVar Source;
FileVar Target;
int32_t ArchiveSize;

}  // namespace

void SeparateArchive(int32_t archiveStart) {
  Text name;
  OwnPath(name);
  BindName(Source, name);
  Assign(name, kTemporaryArchiveName);
  BindName(Target, name);

  OpenExisting(Source, 1);
  SeekRecord(Source, archiveStart);
  ArchiveSize = FileLength(Source) - archiveStart;
  CreateFile(Target, 1);
  // The size the copy has reached is the count of bytes done; the loop ends on the
  // end of the source, so an empty archive passes once with an empty block.
  do {
    const int32_t remaining = ArchiveSize - FileLength(Target);
    int32_t block = remaining < kSeparationBlockSize ? remaining : kSeparationBlockSize;
    // A negative remainder means the file is shorter than the stub: a whole block
    // is asked for, which cannot arrive, so the read fails without overrunning.
    if (block < 0) block = kSeparationBlockSize;
    ReadBlock(Source, SeparationBuffer, static_cast<uint16_t>(block));
    WriteBlock(Target, SeparationBuffer, static_cast<uint16_t>(block));
  } while (!AtEndOfFile(Source));
  CloseFile(Source);
  CloseFile(Target);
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
