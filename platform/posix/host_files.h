// The parts of the files platform on a POSIX host, shared among its files: DOS
// error codes, DOS paths resolved to host places, open files and their buffers,
// locks and the current directory. Only platform/posix/ includes it.
#pragma once

#include <fcntl.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include "platform/dos_errors.h"
#include "platform/files.h"

namespace host_files {

inline int CStringLength(const char* s) {
  int n = 0;
  while (s[n] != 0) ++n;
  return n;
}

inline int CompareBytes(const char* a, const char* b) {
  int i = 0;
  while (a[i] != 0 && a[i] == b[i]) ++i;
  return static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
}

// The plain system calls, whose struct stat is the C library's on this host: the
// library's wrappers bring in their fallbacks for older kernels, a kilobyte of
// the program.
static_assert(sizeof(void*) == 8 && sizeof(struct stat) == 144, "the kernel's struct stat of x86-64");
inline int StatAt(int dirFd, const char* name, struct stat& st, int flags) {
  return static_cast<int>(syscall(SYS_newfstatat, dirFd, name, &st, flags));
}
inline int StatOf(int fd, struct stat& st) { return static_cast<int>(syscall(SYS_fstat, fd, &st)); }
inline int HostFcntl(int fd, int command, long argument = 0) {
  return static_cast<int>(syscall(SYS_fcntl, fd, command, argument));
}

// ---------------------------------------------------------------------------
// DOS error codes for errno values (dos_codes.cc)

enum Transfer { kNoTransfer, kReading, kWriting };

int DosCode(int error, Transfer transfer);
// Directory operations report a missing name as a missing path.
int DirectoryCode(int error);
// Records the code for LastIoResult and, unless checking is suspended, stops.
void Fail(int code, CallPlace at);

// ---------------------------------------------------------------------------
// The run-time error's line in host terms (failure_report.cc, run_error.cc)

enum Attempt : uint8_t {
  kOpenAttempt, kCreateAttempt, kReadAttempt, kWriteAttempt, kEraseAttempt, kRenameAttempt,
  kEnterAttempt, kMakeDirectoryAttempt, kStartAttempt, kNoAttempt
};
// Each operation that can stop the program says first what it attempts on which
// name; the name must live until the operation returns.
void NoteAttempt(Attempt what, const Text& name);
// The system's error behind the failure about to be reported (DosCode notes it).
void NoteHostError(int error);
// The line for a stop with this code, by a failed operation or by RunError
// itself; 0 when there is nothing to add.
int DescribeStop(int code, bool byFailure, const char*& text);
// The run-time error stop of a failed operation, with the line of what it attempted.
[[noreturn]] void StopForFailure(int code, CallPlace at);

// ---------------------------------------------------------------------------
// DOS paths to host places, resolved case-insensitively (name_resolution.cc)

// A host name's bytes for one component: code page 437 names are up to three
// bytes a character in UTF-8.
constexpr int kHostNameRoom = 3 * 255 + 1;
constexpr int kDriveNotValid = -1;

struct DirTag {
  uint64_t device;
  uint64_t inode;
  int64_t modified;
  int64_t modifiedNanos;
  int64_t changed;
  int64_t changedNanos;
};

// The directory's identity and times: false when it cannot be looked at.
bool ReadDirTag(int dirFd, DirTag& tag);

// What the look at a chosen name found, without following a link: error 0 and
// st, or the errno.
struct NameLook {
  bool known;
  int error;
  struct stat st;
};

struct KnownWay;

// Where a path leads: the directory that holds its last component and the host
// name of that component. A path without components (the bare drive "C:", the
// root) has no name.
struct HostPlace {
  int dirFd;      // AT_FDCWD, an owned descriptor or one of way's
  KnownWay* way;  // lends dirFd until the place is released
  bool relative;  // taken from the current directory: never through links
  bool hasName;
  bool trailingSeparator;
  char name[kHostNameRoom];
  DirTag tag;  // of dirFd as resolution found it
  bool tagKnown;
  NameLook look;  // what resolution found at name, for the operation's own first look
  // Resolution knows that no name there differs from name only in case: what
  // stands at it, if anything, has exactly this name. It did not look.
  bool onlyExact;
  char hostPath[3 * 255 + 2];  // a 255-character DOS path never needs more
  int hostLength;
};

void ReleasePlace(HostPlace& place);
// 0 on success, kDriveNotValid for another drive than C:, else a DOS code. On
// success the caller owns place and must release it. A whole path is all
// directories: its place is the last of them, without a name.
int ResolvePlace(const Text& path, HostPlace& place, bool whole = false);
// Resolution for an operation on a file by name: 0 and a place with a name, or a code.
int ResolveFilePlace(const Text& path, HostPlace& place);
// What stands at the place's name: 0 and st, or the errno. Following a link only
// when asked to. The look that resolution took a moment ago serves the first
// question that it answers; every later one looks again.
int LookAtName(HostPlace& place, struct stat& st, bool follow);
// Code for a directory on the way that could not be entered.
int WayCode(const HostPlace& place, const char* name, int error);
// The code page 437 form of a host name, or -1 when it has none.
int DosFormOf(const char* host, uint8_t* out);

// The only ways to add or remove a name at a place: each keeps the memory of
// what that directory holds in step, so that no operation can forget it. They
// fail as the system calls do, with errno.
int CreateNameAt(HostPlace& place, int flags, mode_t mode);  // a new file: its descriptor or -1
bool RemoveNameAt(HostPlace& place);
bool MakeDirectoryAt(HostPlace& place, mode_t mode);
bool RenameNameAt(HostPlace& from, HostPlace& to, unsigned flags);  // flags of renameat2

// ---------------------------------------------------------------------------
// Open files and their disk buffers (disk_buffers.cc)

enum BufferUse : uint8_t { kNoBuffer, kReadAhead, kWriteBehind };

// Where the descriptor's own offset stands follows from the buffer: with nothing
// in it, at position; reading ahead, behind what was read (start + fill); writing
// behind, at start, with position at the end of what waits (start + fill).
struct OpenFile {
  bool used;
  bool writable;
  int fd;
  uint32_t hold;  // the held lock it keeps pinned, 0 for none
  int64_t position;  // in bytes, where the program stands
  int64_t size;      // what waits in the buffer included
  int64_t direct;    // bytes moved straight through while without a buffer
  int buffer;        // into diskBuffers; -1 for none
  BufferUse use;
  int64_t start;  // file offset of the buffer's first byte
  long fill;      // bytes read ahead, or waiting to be written
};

OpenFile* TrackedFile(const FileVar& f);
// Writes what waits in the file's buffer; on failure what did not reach the disk is dropped.
int Flush(OpenFile& file);
int TransferRecords(FileVar& f, void* buffer, uint16_t count, Transfer transfer, int& moved);
// Where count records lie whole in what f has read ahead, the place they stand,
// handed out as read; nullptr, and nothing read, otherwise.
const uint8_t* LendRecords(FileVar& f, uint16_t count);
// Takes the descriptor away from the file variable; what the buffer still holds
// is written first, and its result returned.
int ReleaseDescriptor(FileVar& f);
void CloseQuietly(FileVar& f);
// hold is a held lock pinned for the file (PinHeldLock, LockAndHoldNew), or 0.
void MarkOpen(FileVar& f, int fd, uint8_t recordSize, int64_t size, bool writable, uint32_t hold);

// ---------------------------------------------------------------------------
// Exclusive locks, one installer per directory (file_locks.cc)

// Locks the open file of fd, never waiting: false when another program holds it.
bool TakeLock(int fd);
// Locks a file just opened for writing and keeps the lock beyond its closing.
// False when it is locked, by another program or by a file variable of this one
// still open on it.
bool LockAndHold(int fd, const struct stat& st);
// The same for a file this program has just created: -1 when another program
// locked it first, else the pinned hold (0 when none could be kept).
int LockAndHoldNew(int fd);
// Whether this program holds a lock on the file.
bool HoldsLock(const struct stat& st);
// The lock this program holds on the file, if any, stays while it is open: the
// hold's number, 0 when there is none.
uint32_t PinHeldLock(const struct stat& st);
void UnpinHeldLock(uint32_t hold);
// An erased file's lock goes: held on, the file would keep its room on the disk.
void LetGoOfErased(const struct stat& st);
// A file still open for writing cannot be run (ETXTBSY): before another program
// starts, the locks of closed files go.
void LetGoOfClosedFiles();

// ---------------------------------------------------------------------------
// The current directory (current_directory.cc)

// After this program changed directory; entered, when given, is the tag of the
// directory it entered, read a moment before, which serves as a new look.
void RefreshCurrentDirectory(const DirTag* entered = nullptr);
// The look that CurrentDirectory took at the current directory serves the
// resolution that comes next, and only that one: true and the directory's tag
// when it is still to be had.
bool TakeCurrentDirectoryLook(DirTag& tag);

}  // namespace host_files
