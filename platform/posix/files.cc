// Files, directories and programs on a POSIX host, with DOS names and DOS error
// numbers. Drive C: is the host's root; each operation resolves its path to a
// host place and works there through a directory descriptor.
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/emulated/console.h"
#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/posix/host_files.h"

using namespace host_files;

namespace {

// ---------------------------------------------------------------------------
// The running program's file

constexpr char kOwnPath[] = "/proc/self/exe";

// The magic link names the running image even when it was moved or deleted,
// and keeps long or oddly named paths out of the way.
bool IsOwnExecutable(const struct stat& st) {
  static bool known = false;
  static bool available = false;
  static struct stat own;
  if (!known) {
    available = StatAt(AT_FDCWD, kOwnPath, own, 0) == 0;
    known = true;
  }
  return available && own.st_dev == st.st_dev && own.st_ino == st.st_ino;
}

// ---------------------------------------------------------------------------
// Opening

// About a millisecond of removal, as the host frees the pages of a file in the cache.
constexpr off_t kSlowRemovalBytes = 8 << 20;

// The DOS read-only file: no write permission for anyone, whoever asks.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// The errno of a child's failed execve: after vfork the child writes our memory.
volatile int execError = 0;

// A descriptor opened with O_NONBLOCK to be safe from FIFOs, made ordinary again.
void ClearNonBlocking(int fd) {
  const int flags = HostFcntl(fd, F_GETFL);
  if (flags >= 0) HostFcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

// ---------------------------------------------------------------------------
// Operations

void OpenExisting(FileVar& f, uint8_t recordSize, CallPlace at) {
  NoteAttempt(kOpenAttempt, f.name);
  CloseQuietly(f);
  HostPlace place;
  int code = ResolveFilePlace(f.name, place);
  if (code != 0) return Fail(code, at);
  const int noFollow = place.relative ? O_NOFOLLOW : 0;
  struct stat st;
  int fd = -1;
  int access = O_RDWR;
  if (const int error = LookAtName(place, st, !place.relative); error != 0) {
    code = DosCode(error, kNoTransfer);
  } else if (!S_ISREG(st.st_mode)) {
    code = kAccessDenied;  // a link met by a relative name, a directory, a FIFO or a device
  } else {
    // Linux will not open a running program for writing, and nothing is ever
    // written to it: the installer's own file, known by device and inode under
    // whatever name it is given, is opened for reading only.
    if (IsOwnExecutable(st)) access = O_RDONLY;
    fd = openat(place.dirFd, place.name, access | O_NONBLOCK | O_CLOEXEC | noFollow);
    if (fd < 0) {
      code = DosCode(errno, kNoTransfer);
    } else if (StatOf(fd, st) != 0 || !S_ISREG(st.st_mode) || (access == O_RDWR && IsReadOnly(st)) ||
               (access == O_RDWR && !HoldsLock(st) && !LockAndHold(fd, st))) {
      close(fd);
      fd = -1;
      code = kAccessDenied;
    }
  }
  ReleasePlace(place);
  if (code != 0) return Fail(code, at);
  ClearNonBlocking(fd);
  // Only a file opened for writing can be one whose lock this program holds.
  MarkOpen(f, fd, recordSize, st.st_size, access == O_RDWR, access == O_RDWR ? PinHeldLock(st) : 0);
}

namespace {

void Create(FileVar& f, uint8_t recordSize, bool program, CallPlace at) {
  NoteAttempt(kCreateAttempt, f.name);
  CloseQuietly(f);
  HostPlace place;
  int code = ResolveFilePlace(f.name, place);
  if (code != 0) return Fail(code, at);
  const mode_t mode = program || RunsByExtension(place.name, CStringLength(place.name)) ? 0777 : 0666;
  constexpr int kNewFileFlags = O_RDWR | O_NOFOLLOW | O_CLOEXEC;
  int fd = -1;
  bool created = false;
  struct stat st;
  // Where nothing but the exact name can stand, the file is made at once: O_EXCL
  // refuses whatever is there, link or file, and that goes the long way below.
  if (place.onlyExact) {
    fd = CreateNameAt(place, kNewFileFlags, mode);
    created = fd >= 0;
    if (fd < 0 && errno != EEXIST) code = DirectoryCode(errno);
  }
  // Whatever stands at the name is looked at without following it. The loop
  // covers a name that changes between the look and the open.
  for (int attempt = 0; attempt < 8 && code == 0 && fd < 0; ++attempt) {
    if (const int error = LookAtName(place, st, false); error != 0) {
      if (error != ENOENT) {
        code = DosCode(error, kNoTransfer);
        break;
      }
      fd = CreateNameAt(place, kNewFileFlags, mode);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) code = DirectoryCode(errno);
      created = fd >= 0;
    } else if (S_ISREG(st.st_mode)) {
      // Opened as it is: nothing is emptied before it is known to be the
      // installer's to empty.
      fd = openat(place.dirFd, place.name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && (errno == ELOOP || errno == ENOENT)) continue;
      if (fd < 0) {
        code = DosCode(errno, kNoTransfer);
      } else if (StatOf(fd, st) != 0 || !S_ISREG(st.st_mode) || IsReadOnly(st)) {
        code = kAccessDenied;
      } else if (st.st_nlink > 1) {
        // Emptied in place, the file would be emptied under its other names
        // too: this name goes, and the next round creates a file of its own.
        // A name another installer holds is left alone.
        if (!TakeLock(fd)) code = kAccessDenied;
        close(fd);
        fd = -1;
        if (code == 0 && !RemoveNameAt(place) && errno != ENOENT) code = DosCode(errno, kNoTransfer);
      } else if (!LockAndHold(fd, st)) {
        code = kAccessDenied;
      } else if (ftruncate(fd, 0) != 0) {
        code = DosCode(errno, kWriting);
      } else {
        ClearNonBlocking(fd);
      }
    } else if (S_ISLNK(st.st_mode)) {
      // The link goes, its target stays untouched; the next round creates the file.
      if (!RemoveNameAt(place) && errno != ENOENT) code = DosCode(errno, kNoTransfer);
    } else {
      code = kAccessDenied;  // a directory, FIFO, socket or device is never opened
    }
  }
  uint32_t hold = 0;
  if (code == 0 && created) {
    const int held = LockAndHoldNew(fd);
    if (held < 0) code = kAccessDenied;
    hold = held < 0 ? 0 : static_cast<uint32_t>(held);
  } else if (code == 0 && fd >= 0) {
    hold = PinHeldLock(st);
  }
  if (code != 0 && fd >= 0) {
    close(fd);
    fd = -1;
  }
  if (code == 0 && fd < 0) code = kAccessDenied;
  ReleasePlace(place);
  if (code != 0) return Fail(code, at);
  MarkOpen(f, fd, recordSize, 0, true, hold);
}

}  // namespace

void CreateFile(FileVar& f, uint8_t recordSize, CallPlace at) { Create(f, recordSize, false, at); }
void CreateProgramFile(FileVar& f, uint8_t recordSize, CallPlace at) { Create(f, recordSize, true, at); }

void ReadBlock(FileVar& f, void* buffer, uint16_t count, CallPlace at) {
  NoteAttempt(kReadAttempt, f.name);
  int moved = 0;
  int code = TransferRecords(f, buffer, count, kReading, moved);
  if (code == 0 && moved < count) code = kDiskReadError;
  if (code != 0) Fail(code, at);
}

void ReadBlock(FileVar& f, void* buffer, uint16_t count, uint16_t& done, CallPlace at) {
  NoteAttempt(kReadAttempt, f.name);
  int moved = 0;
  const int code = TransferRecords(f, buffer, count, kReading, moved);
  done = static_cast<uint16_t>(moved);
  if (code != 0) Fail(code, at);
}

const void* ReadBlockInPlace(FileVar& f, void* buffer, uint16_t count, CallPlace at) {
  if (const uint8_t* held = LendRecords(f, count)) return held;
  ReadBlock(f, buffer, count, at);
  return buffer;
}

void WriteBlock(FileVar& f, const void* buffer, uint16_t count, CallPlace at) {
  NoteAttempt(kWriteAttempt, f.name);
  int moved = 0;
  int code = TransferRecords(f, const_cast<void*>(buffer), count, kWriting, moved);
  if (code == 0 && moved < count) code = kDiskWriteError;
  if (code != 0) Fail(code, at);
}

void SeekRecord(FileVar& f, int32_t record, CallPlace at) {
  NoteAttempt(kReadAttempt, f.name);
  if (!f.open) return Fail(kInvalidHandle, at);
  const off_t target = static_cast<off_t>(record) * f.recordSize;
  OpenFile* file = TrackedFile(f);
  if (file != nullptr) {
    const int code = Flush(*file);
    if (code != 0) return Fail(code, at);
    // Within what was read ahead, or where it stands unbuffered, the descriptor is
    // where it has to be already.
    if (file->use == kReadAhead ? target >= file->start && target <= file->start + file->fill
                                : target == file->position) {
      file->position = target;
      return;
    }
  }
  if (lseek(f.handle, target, SEEK_SET) < 0) return Fail(DosCode(errno, kNoTransfer), at);
  if (file != nullptr) {
    file->use = kNoBuffer;
    file->position = target;
  }
}

int32_t FileLength(FileVar& f, CallPlace at) {
  NoteAttempt(kReadAttempt, f.name);
  if (!f.open) {
    Fail(kInvalidHandle, at);
    return 0;
  }
  off_t size = 0;
  if (const OpenFile* file = TrackedFile(f)) {
    size = file->size;
  } else {
    struct stat st;
    if (StatOf(f.handle, st) != 0) {
      Fail(DosCode(errno, kNoTransfer), at);
      return 0;
    }
    size = st.st_size;
  }
  const off_t records = size / f.recordSize;
  // Sizes are 32-bit: a longer file would be measured wrong, so it fails instead.
  if (records > INT32_MAX) {
    Fail(kAccessDenied, at);
    return 0;
  }
  return static_cast<int32_t>(records);
}

bool AtEndOfFile(FileVar& f, CallPlace at) {
  NoteAttempt(kReadAttempt, f.name);
  if (!f.open) {
    Fail(kInvalidHandle, at);
    return true;
  }
  if (const OpenFile* file = TrackedFile(f)) return file->position >= file->size;
  struct stat st;
  const off_t position = lseek(f.handle, 0, SEEK_CUR);
  if (position < 0 || StatOf(f.handle, st) != 0) {
    Fail(DosCode(errno, kNoTransfer), at);
    return true;
  }
  return position >= st.st_size;
}

void CloseFile(FileVar& f, CallPlace at) {
  NoteAttempt(kWriteAttempt, f.name);  // closing writes what is held back
  if (!f.open) return Fail(kInvalidHandle, at);
  const int code = ReleaseDescriptor(f);
  const int result = close(f.handle);
  const int error = errno;
  f.open = false;
  f.handle = -1;
  if (code != 0) return Fail(code, at);
  // After close the descriptor is gone even when interrupted: no retry.
  if (result != 0 && error != EINTR) Fail(DosCode(error, kWriting), at);
}

void EraseFile(FileVar& f, CallPlace at) {
  NoteAttempt(kEraseAttempt, f.name);
  HostPlace place;
  int code = ResolveFilePlace(f.name, place);
  if (code != 0) return Fail(code, at);
  struct stat st;
  const bool looked = LookAtName(place, st, false) == 0;
  // Freeing a large file's pages takes a while: what the screen holds shows first,
  // as a display would show it meanwhile.
  if (looked && st.st_size >= kSlowRemovalBytes) ConsoleFlush();
  if (looked && S_ISREG(st.st_mode) && IsReadOnly(st)) {
    code = kAccessDenied;
  } else if (!RemoveNameAt(place)) {
    code = DosCode(errno, kNoTransfer);
  } else if (looked) {
    LetGoOfErased(st);
  }
  ReleasePlace(place);
  if (code != 0) Fail(code, at);
}

void RenameFile(FileVar& f, const Text& newName, CallPlace at) {
  NoteAttempt(kRenameAttempt, f.name);
  HostPlace from;
  int code = ResolveFilePlace(f.name, from);
  if (code != 0) return Fail(code, at);
  HostPlace to;
  code = ResolveFilePlace(newName, to);
  if (code != 0) {
    ReleasePlace(from);
    return Fail(code, at);
  }
  // As on DOS an existing name is never replaced, not even by a race.
  bool renamed = RenameNameAt(from, to, 1 /* RENAME_NOREPLACE */);
  if (!renamed && errno == EINVAL) {
    struct stat st;
    if (StatAt(to.dirFd, to.name, st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
    } else {
      renamed = RenameNameAt(from, to, 0);
    }
  }
  if (!renamed) {
    code = DosCode(errno, kNoTransfer);
  } else {
    Assign(f.name, newName);
  }
  ReleasePlace(from);
  ReleasePlace(to);
  if (code != 0) Fail(code, at);
}

void ChangeDirectory(const Text& path, CallPlace at) {
  NoteAttempt(kEnterAttempt, path);
  HostPlace place;
  // Every component is entered as a directory on the way: a relative one never
  // through a link, a typed absolute path maybe.
  int code = ResolvePlace(path, place, true);
  if (code == kDriveNotValid) return Fail(kInvalidDrive, at);
  if (code != 0) return Fail(code, at);
  if (place.dirFd == AT_FDCWD) return;  // "C:" only selects the drive
  if (syscall(SYS_fchdir, place.dirFd) != 0) code = DirectoryCode(errno);
  ReleasePlace(place);
  if (code != 0) return Fail(code, at);
  RefreshCurrentDirectory(place.tagKnown ? &place.tag : nullptr);
}

void MakeDirectory(const Text& path, CallPlace at) {
  NoteAttempt(kMakeDirectoryAttempt, path);
  HostPlace place;
  int code = ResolvePlace(path, place);
  if (code == kDriveNotValid) return Fail(kPathNotFound, at);
  if (code != 0) return Fail(code, at);
  // A bare drive is no directory that could be made; the root exists already.
  if (!place.hasName) code = place.relative ? kPathNotFound : kAccessDenied;
  else if (!MakeDirectoryAt(place, 0777)) code = DirectoryCode(errno);
  ReleasePlace(place);
  if (code != 0) Fail(code, at);
}

void FindEntry(const Text& path, uint8_t attribute, SearchRecord& found) {
  HostPlace place;
  int code = ResolvePlace(path, place);
  if (code == kDriveNotValid) code = kPathNotFound;
  if (code != 0) {
    SystemError = code;
    return;
  }
  struct stat st;
  if (!place.hasName) {
    code = kPathNotFound;  // a bare drive or the root is no entry of a directory
  } else if (const int error = LookAtName(place, st, !place.relative); error != 0) {
    code = DosCode(error, kNoTransfer);
  } else if (S_ISDIR(st.st_mode) && (attribute & kDirectoryAttribute) == 0) {
    code = kFileNotFound;
  } else {
    found.attribute = S_ISDIR(st.st_mode) ? kDirectoryAttribute : 0x20;
    if ((st.st_mode & 0222) == 0) found.attribute |= 0x01;
    found.size = st.st_size > INT32_MAX ? INT32_MAX : static_cast<int32_t>(st.st_size);
    uint8_t dosForm[255];
    Assign(found.name, dosForm, DosFormOf(place.name, dosForm));
  }
  ReleasePlace(place);
  SystemError = code;
}

void RunProgram(const Text& path, const Text& commandLine) {
  HostPlace place;
  int code = ResolveFilePlace(path, place);
  if (code != 0) {
    SystemError = code;
    return;
  }
  struct stat st;
  if (StatAt(place.dirFd, place.name, st, 0) != 0) code = DosCode(errno, kNoTransfer);
  ReleasePlace(place);
  if (code != 0) {
    SystemError = code;
    return;
  }
  char line[3 * 255 + 1];
  line[NameToUtf8(commandLine.chars, commandLine.length, line)] = 0;
  char* argv[3] = {place.hostPath, commandLine.length > 0 ? line : nullptr, nullptr};
  FlushOpenFiles();  // the program may read what was written
  LetGoOfClosedFiles();
  ConsoleFlush();
  ConsoleBeforeProgram();
  // vfork and execve rather than posix_spawn, whose general machinery would be
  // most of a kilobyte of the stub; the child only execs or reports why not.
  execError = 0;
  const pid_t child = vfork();
  if (child == 0) {
    execve(place.hostPath, argv, environ);
    execError = errno;
    _exit(127);
  }
  const int error = child < 0 ? errno : execError;
  if (child > 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ConsoleAfterProgram();
  SystemError = error == 0 ? 0 : DosCode(error, kNoTransfer);
}

