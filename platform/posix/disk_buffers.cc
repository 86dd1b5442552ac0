// Open files and the platform's own disk buffers. The program moves its data in
// blocks of 2 and 4 KiB and asks after every block how long a file is or whether
// it has reached its end; as system calls, those questions and blocks would hold
// the copy to a fraction of the disk's pace. So the platform keeps where each
// file it opened stands and how long it is (the one fstat at open, then its own
// reads and writes), and a file that goes on past its first 64 KiB moves through
// a buffer of 64 KiB, read ahead or written behind.
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/emulated/console.h"
#include "platform/posix/host_files.h"

namespace host_files {

namespace {

constexpr int kTrackedFiles = 8;  // beyond the installer's three at once; more go untracked
constexpr int kDiskBuffers = 4;   // the archive, an entry and a conversion's two files
constexpr long kDiskBufferSize = 64 * 1024;
// Most entries are small: they reach the disk block for block, as the program
// writes them, so a failure is met at the very block that failed, and they take
// no buffer.
constexpr int64_t kDirectBytes = kDiskBufferSize;

OpenFile openFiles[kTrackedFiles];
bool diskBufferTaken[kDiskBuffers];
alignas(4096) uint8_t diskBuffers[kDiskBuffers][kDiskBufferSize];

}  // namespace

OpenFile* TrackedFile(const FileVar& f) {
  if (!f.open) return nullptr;
  for (OpenFile& file : openFiles)
    if (file.used && file.fd == f.handle) return &file;
  return nullptr;
}

namespace {

void Untrack(OpenFile& file) {
  if (file.buffer >= 0) diskBufferTaken[file.buffer] = false;
  file = OpenFile{};
}

void Track(int fd, int64_t size, bool writable, uint32_t hold) {
  OpenFile* free = nullptr;
  for (OpenFile& file : openFiles) {
    // A number the kernel gave out again was closed behind our back.
    if (file.used && file.fd == fd) Untrack(file);
    if (!file.used && free == nullptr) free = &file;
  }
  if (free == nullptr) return;  // works unbuffered, asking the system
  *free = OpenFile{};
  free->used = true;
  free->writable = writable;
  free->fd = fd;
  free->hold = hold;
  free->size = size;
  free->buffer = -1;
}

void TakeBufferIfDue(OpenFile& file) {
  if (file.buffer >= 0 || file.direct < kDirectBytes) return;
  for (int i = 0; i < kDiskBuffers; ++i)
    if (!diskBufferTaken[i]) {
      diskBufferTaken[i] = true;
      file.buffer = i;
      return;
    }
}

uint8_t* BufferOf(const OpenFile& file) { return diskBuffers[file.buffer]; }

// Straight system calls: all the bytes unless the file ends or a call fails.
int MoveDirect(int fd, uint8_t* at, long bytes, Transfer transfer, long& done) {
  done = 0;
  while (done < bytes) {
    const ssize_t n = transfer == kReading ? read(fd, at + done, static_cast<size_t>(bytes - done))
                                           : write(fd, at + done, static_cast<size_t>(bytes - done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return DosCode(errno, transfer);
    if (n == 0) return transfer == kWriting ? kDiskWriteError : 0;
    done += n;
  }
  return 0;
}

}  // namespace

// Writes what waits. On failure, what did not reach the disk is dropped, so that
// no later flush writes it after the failure was reported, and the file is taken
// as the disk has it.
int Flush(OpenFile& file) {
  if (file.use != kWriteBehind) return 0;
  long written = 0;
  const int code = MoveDirect(file.fd, BufferOf(file), file.fill, kWriting, written);
  file.use = kNoBuffer;
  file.fill = 0;
  if (code != 0) {
    file.position = file.start + written;
    struct stat st;
    file.size = StatOf(file.fd, st) == 0 ? st.st_size : file.position;
  }
  return code;
}

namespace {

int ReadBytes(FileVar& f, uint8_t* out, long bytes, long& done) {
  OpenFile* file = TrackedFile(f);
  if (file == nullptr) return MoveDirect(f.handle, out, bytes, kReading, done);
  done = 0;
  const int code = Flush(*file);
  if (code != 0) return code;
  while (done < bytes) {
    if (file->use == kReadAhead) {
      const int64_t ready = file->start + file->fill - file->position;
      if (ready > 0) {
        const long n = ready < bytes - done ? static_cast<long>(ready) : bytes - done;
        memcpy(out + done, BufferOf(*file) + (file->position - file->start), static_cast<size_t>(n));
        file->position += n;
        done += n;
        continue;
      }
      file->use = kNoBuffer;  // all of it handed out: the descriptor stands at position
    }
    TakeBufferIfDue(*file);
    long n = 0;
    if (file->buffer < 0) {
      const int direct = MoveDirect(file->fd, out + done, bytes - done, kReading, n);
      file->direct += n;
      file->position += n;
      done += n;
      if (n > 0 && file->position > file->size) file->size = file->position;  // it grew since the open
      return direct;  // all of it, the end of the file, or a failure
    }
    const int filled = MoveDirect(file->fd, BufferOf(*file), kDiskBufferSize, kReading, n);
    file->start = file->position;
    file->fill = n;
    file->use = n > 0 ? kReadAhead : kNoBuffer;
    if (n > 0 && file->start + n > file->size) file->size = file->start + n;
    if (filled != 0) return filled;
    if (n == 0) break;  // the end of the file
  }
  return 0;
}

int WriteBytes(FileVar& f, const uint8_t* in, long bytes, long& done) {
  OpenFile* file = TrackedFile(f);
  uint8_t* from = const_cast<uint8_t*>(in);
  if (file == nullptr) return MoveDirect(f.handle, from, bytes, kWriting, done);
  done = 0;
  if (file->use == kReadAhead) {
    // The descriptor stands behind what was read ahead: back to where the program is.
    if (lseek(file->fd, file->position, SEEK_SET) < 0) return DosCode(errno, kWriting);
    file->use = kNoBuffer;
  }
  // A file opened for reading only gets the system's own answer at once.
  if (file->writable) TakeBufferIfDue(*file);
  if (file->buffer < 0 || !file->writable) {
    const int code = MoveDirect(file->fd, from, bytes, kWriting, done);
    file->direct += done;
    file->position += done;
    if (done > 0 && file->position > file->size) file->size = file->position;
    return code;
  }
  while (done < bytes) {
    if (file->use == kNoBuffer) {
      file->use = kWriteBehind;
      file->start = file->position;
      file->fill = 0;
    }
    const long room = kDiskBufferSize - file->fill;
    const long n = room < bytes - done ? room : bytes - done;
    memcpy(BufferOf(*file) + file->fill, from + done, static_cast<size_t>(n));
    file->fill += n;
    file->position += n;
    done += n;
    if (file->position > file->size) file->size = file->position;
    if (file->fill == kDiskBufferSize) {
      const int code = Flush(*file);
      if (code != 0) return code;
    }
  }
  return 0;
}

}  // namespace

int TransferRecords(FileVar& f, void* buffer, uint16_t count, Transfer transfer, int& moved) {
  ConsoleLetFrameOut();
  moved = 0;
  if (!f.open) return kInvalidHandle;
  if (count == 0) return 0;
  const long bytes = static_cast<long>(count) * f.recordSize;
  uint8_t* at = static_cast<uint8_t*>(buffer);
  long done = 0;
  const int code = transfer == kReading ? ReadBytes(f, at, bytes, done) : WriteBytes(f, at, bytes, done);
  moved = static_cast<int>(done / f.recordSize);
  return code;
}

const uint8_t* LendRecords(FileVar& f, uint16_t count) {
  OpenFile* file = TrackedFile(f);
  if (file == nullptr || file->use != kReadAhead) return nullptr;
  const int64_t offset = file->position - file->start;
  const int64_t bytes = static_cast<int64_t>(count) * f.recordSize;
  if (file->fill - offset < bytes) return nullptr;
  ConsoleLetFrameOut();
  file->position += bytes;
  return BufferOf(*file) + offset;
}

int ReleaseDescriptor(FileVar& f) {
  int code = 0;
  if (OpenFile* file = TrackedFile(f)) {
    code = Flush(*file);
    if (file->hold != 0) UnpinHeldLock(file->hold);
    Untrack(*file);
  }
  return code;
}

void CloseQuietly(FileVar& f) {
  if (f.open) {
    ReleaseDescriptor(f);
    close(f.handle);
  }
  f.open = false;
  f.handle = -1;
}

// Beyond the tracked files a pinned lock stays held to the end: never let go of
// while its file might be open.
void MarkOpen(FileVar& f, int fd, uint8_t recordSize, int64_t size, bool writable, uint32_t hold) {
  f.handle = fd;
  f.open = true;
  f.recordSize = recordSize == 0 ? 1 : recordSize;
  Track(fd, size, writable, hold);
}

}  // namespace host_files

using namespace host_files;

void FlushOpenFiles() {
  for (OpenFile& file : openFiles)
    if (file.used) Flush(file);
}

