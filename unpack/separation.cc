// Run-time error places in this module read 0002:line.
#define ZEV_MODULE 0x0002
#include "unpack/separation.h"

#include "platform/crc32.h"
#include "platform/dos_errors.h"
#include "platform/files.h"
#include "platform/history.h"
#include "unpack/inflate.h"
#include "unpack/package_layout.h"

const char kTemporaryArchiveName[] = "TEMPINST.ZEV";

namespace {

constexpr int32_t kSeparationBlockSize = 2048;

uint8_t SeparationBuffer[kSeparationBlockSize];
// Decoded bytes go out in blocks as big as the stored ones.
uint8_t InflatedBlock[kSeparationBlockSize];
Inflater Decoder;
FileVar Source;
FileVar Target;
int32_t CopySize;

// The stream, no more than StoredArchiveSize bytes of it, decoded into the copy;
// any refusal of the inflater, or another length or CRC, is a damaged archive.
void InflateArchive() {
  uint32_t left = StoredArchiveSize();
  // The block's check at start-up held the window to what the inflater takes.
  StartInflate(Decoder, WindowBits(), ArchiveSize());
  if (!OpenHistory(WindowBits())) RunError(kNotEnoughMemory, CallPlace::Here());
  Decoder.next = Decoder.end = SeparationBuffer;
  Decoder.last = left == 0;
  Decoder.output = InflatedBlock;
  Decoder.outputSize = kSeparationBlockSize;
  uint32_t crc = 0;
  InflateStatus status;
  for (;;) {
    status = Inflate(Decoder);
    if (status == kInflateNeedInput) {
      // What the inflater has not read yet moves to the front.
      const uint16_t held = static_cast<uint16_t>(Decoder.end - Decoder.next);
      __builtin_memmove(SeparationBuffer, Decoder.next, held);
      uint32_t part = kSeparationBlockSize - held;
      if (part > left) part = left;
      ReadBlock(Source, SeparationBuffer + held, static_cast<uint16_t>(part));
      left -= part;
      Decoder.next = SeparationBuffer;
      Decoder.end = SeparationBuffer + held + part;
      Decoder.last = left == 0;
      continue;
    }
    // Also what came before a refusal, which stops the program next.
    WriteBlock(Target, InflatedBlock, Decoder.put);
    crc = UpdateCrc32(crc, InflatedBlock, Decoder.put);
    if (status != kInflateOutputFull) break;
  }
  if (status != kInflateDone || InflatedBytes(Decoder) != ArchiveSize() || crc != ArchiveCrc())
    RunError(kCrcError, CallPlace::Here());
}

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
  if (Codec() == kDeflateCodec) {
    InflateArchive();
    CloseFile(Source);
    CloseFile(Target);
    return;
  }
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
    const void* bytes = ReadBlockInPlace(Source, SeparationBuffer, static_cast<uint16_t>(block));
    WriteBlock(Target, bytes, static_cast<uint16_t>(block));
    uint32_t part = static_cast<uint32_t>(block);
    if (part > archiveSize - checked) part = archiveSize - checked;
    crc = UpdateCrc32(crc, bytes, part);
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
