// Files, directories and programs on a POSIX host. Drive C: is the host's root;
// names resolve case-insensitively, one component at a time, through directory
// descriptors, so that nothing swapped in on the way can redirect an operation.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/console.h"
#include "platform/cp437.h"
#include "platform/files.h"

int SystemError = 0;
bool IoChecking = true;

namespace {

// ---------------------------------------------------------------------------
// Error numbers

enum Transfer { kNoTransfer, kReading, kWriting };

constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kInvalidDrive = 15;
constexpr int kDiskReadError = 100;
constexpr int kDiskWriteError = 101;
constexpr int kWriteProtected = 150;
constexpr int kWriteFault = 160;
constexpr int kReadFault = 161;

int DosCode(int error, Transfer transfer) {
  switch (error) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return kPathNotFound;
    case EMFILE:
    case ENFILE: return kTooManyOpenFiles;
    case EBADF: return kInvalidHandle;
    case EROFS: return kWriteProtected;
    case ENOSPC:
    case EFBIG:
    case EDQUOT: return kDiskWriteError;
    case EIO:
      if (transfer == kReading) return kReadFault;
      if (transfer == kWriting) return kWriteFault;
      return kAccessDenied;
    default: return kAccessDenied;  // EACCES, EPERM, EEXIST, EISDIR, ENOTEMPTY, ELOOP and the rest
  }
}

// Directory operations report a missing name as a missing path.
int DirectoryCode(int error) { return error == ENOENT ? kPathNotFound : DosCode(error, kNoTransfer); }

int lastIoError = 0;

void Fail(int code, CallPlace at) {
  lastIoError = code;
  if (IoChecking) RunError(code, at);
}

// ---------------------------------------------------------------------------
// Small text helpers

bool IsSeparator(uint8_t c) { return c == '\\' || c == '/'; }
bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
uint8_t Upper(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

int CStringLength(const char* s) {
  int n = 0;
  while (s[n] != 0) ++n;
  return n;
}

int CompareBytes(const char* a, const char* b) {
  int i = 0;
  while (a[i] != 0 && a[i] == b[i]) ++i;
  return static_cast<uint8_t>(a[i]) - static_cast<uint8_t>(b[i]);
}

// Names in code page 437 compared as DOS compares them.
bool SameFolded(const uint8_t* a, int aLength, const uint8_t* b, int bLength) {
  if (aLength != bLength) return false;
  for (int i = 0; i < aLength; ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// A host name's bytes for one component: code page 437 names are up to three
// bytes a character in UTF-8.
constexpr int kHostNameRoom = 3 * 255 + 1;

// The code page 437 form of a host name, or -1 when it has none.
int DosFormOf(const char* host, uint8_t* out) { return NameFromUtf8(host, CStringLength(host), out, 255); }

bool IsDotName(const uint8_t* name, int length) {
  return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// ---------------------------------------------------------------------------
// Directory identity and the memory of what a directory holds. Without it every
// new name in a directory of n entries costs a scan of n entries, and unpacking
// 10,000 files into one directory would take minutes.

struct DirTag {
  uint64_t device;
  uint64_t inode;
  int64_t modified;
  int64_t modifiedNanos;
  int64_t changed;
  int64_t changedNanos;
};

bool ReadDirTag(int dirFd, DirTag& tag) {
  struct stat st;
  if (fstatat(dirFd, "", &st, AT_EMPTY_PATH) != 0) return false;
  tag = DirTag{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_mtim.tv_sec,
               st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  return true;
}

bool SameTag(const DirTag& a, const DirTag& b) {
  return a.device == b.device && a.inode == b.inode && a.modified == b.modified &&
         a.modifiedNanos == b.modifiedNanos && a.changed == b.changed && a.changedNanos == b.changedNanos;
}

// A filter of the case-folded names of one directory as it stood at its tag: a
// name that the filter lacks has no case variant there. False hits only cost a scan.
constexpr int kFilterBits = 1 << 19;
constexpr int kFilterCount = 2;  // the destination and the directory being filled

struct NameFilter {
  bool valid;
  DirTag tag;
  uint32_t lastUse;
  uint64_t bits[kFilterBits / 64];
};

NameFilter filters[kFilterCount];
uint32_t filterClock = 0;

uint64_t FoldedHash(const uint8_t* name, int length) {
  uint64_t hash = 14695981039346656037ull;
  for (int i = 0; i < length; ++i) {
    hash ^= Upper(name[i]);
    hash *= 1099511628211ull;
  }
  return hash;
}

// Three probes from one hash (double hashing): with 10,000 names a false hit
// comes about once in five thousand.
constexpr int kFilterProbes = 3;

uint32_t FilterProbe(uint64_t hash, int probe) {
  const uint32_t first = static_cast<uint32_t>(hash);
  const uint32_t step = static_cast<uint32_t>(hash >> 32) | 1;
  return (first + static_cast<uint32_t>(probe) * step) % kFilterBits;
}

void FilterAdd(NameFilter& filter, const uint8_t* name, int length) {
  const uint64_t hash = FoldedHash(name, length);
  for (int probe = 0; probe < kFilterProbes; ++probe) {
    const uint32_t bit = FilterProbe(hash, probe);
    filter.bits[bit / 64] |= 1ull << (bit % 64);
  }
}

bool FilterMayHold(const NameFilter& filter, const uint8_t* name, int length) {
  const uint64_t hash = FoldedHash(name, length);
  for (int probe = 0; probe < kFilterProbes; ++probe) {
    const uint32_t bit = FilterProbe(hash, probe);
    if ((filter.bits[bit / 64] >> (bit % 64) & 1) == 0) return false;
  }
  return true;
}

NameFilter* FilterFor(const DirTag& tag) {
  for (NameFilter& filter : filters)
    if (filter.valid && SameTag(filter.tag, tag)) {
      filter.lastUse = ++filterClock;
      return &filter;
    }
  return nullptr;
}

// The slot to rebuild for a directory: its own earlier one, else a free or the
// least recently used one.
NameFilter& FilterSlotFor(const DirTag& tag) {
  for (NameFilter& filter : filters)
    if (filter.valid && filter.tag.device == tag.device && filter.tag.inode == tag.inode) return filter;
  NameFilter* oldest = &filters[0];
  for (NameFilter& filter : filters) {
    if (!filter.valid) return filter;
    if (filter.lastUse < oldest->lastUse) oldest = &filter;
  }
  return *oldest;
}

// Case variants found by scans, so that the upper-cased components of a typed
// destination do not rescan its parents at every directory entry.
constexpr int kVariantCount = 32;  // deeper than any destination a user types

struct KnownVariant {
  bool valid;
  DirTag tag;
  uint8_t asked[255];  // as written, compared case-insensitively
  int askedLength;
  char actual[256];  // the host's name, at most 255 bytes
};

KnownVariant variants[kVariantCount];
int nextVariant = 0;

void RememberVariant(const DirTag& tag, const uint8_t* asked, int length, const char* actual) {
  KnownVariant& v = variants[nextVariant];
  nextVariant = (nextVariant + 1) % kVariantCount;
  v.valid = true;
  v.tag = tag;
  for (int i = 0; i < length; ++i) v.asked[i] = asked[i];
  v.askedLength = length;
  int i = 0;
  for (; actual[i] != 0; ++i) v.actual[i] = actual[i];
  v.actual[i] = 0;
}

const char* KnownVariantFor(const DirTag& tag, const uint8_t* asked, int length) {
  for (const KnownVariant& v : variants)
    if (v.valid && SameTag(v.tag, tag) && SameFolded(v.asked, v.askedLength, asked, length)) return v.actual;
  return nullptr;
}

// Directory reading through getdents64: opendir and readdir allocate.
struct HostDirent {
  uint64_t inode;
  int64_t offset;
  uint16_t recordLength;
  uint8_t type;
  char name[1];
};

alignas(8) uint8_t direntBuffer[32768];

// Looks through the whole directory for the names that differ from the asked one
// only in case; the first in byte order wins. A host name without a code page 437
// form is never one of them. Rebuilds a name filter on the way. True when a
// variant was chosen.
bool ScanForVariant(int dirFd, const uint8_t* asked, int length, const DirTag* tag, char* chosen) {
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  NameFilter* filter = nullptr;
  if (tag != nullptr) {
    filter = &FilterSlotFor(*tag);
    filter->valid = false;
    for (uint64_t& word : filter->bits) word = 0;
  }
  bool found = false;
  char best[256];
  bool complete = true;
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, direntBuffer, sizeof direntBuffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) complete = false;
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const HostDirent* entry = reinterpret_cast<const HostDirent*>(direntBuffer + at);
      at += entry->recordLength;
      const int nameLength = CStringLength(entry->name);
      if (nameLength > 255 || IsDotName(reinterpret_cast<const uint8_t*>(entry->name), nameLength)) continue;
      uint8_t dosForm[255];
      const int dosLength = NameFromUtf8(entry->name, nameLength, dosForm, 255);
      if (dosLength < 0) continue;
      if (filter != nullptr) FilterAdd(*filter, dosForm, dosLength);
      if (SameFolded(dosForm, dosLength, asked, length) && (!found || CompareBytes(entry->name, best) < 0)) {
        for (int i = 0; i <= nameLength; ++i) best[i] = entry->name[i];
        found = true;
      }
    }
  }
  close(fd);
  if (filter != nullptr && complete) {
    filter->valid = true;
    filter->tag = *tag;
    filter->lastUse = ++filterClock;
  }
  if (!found) return false;
  for (int i = 0; i <= CStringLength(best); ++i) chosen[i] = best[i];
  if (tag != nullptr) RememberVariant(*tag, asked, length, best);
  return true;
}

// What the look at a chosen name found, without following a link: error 0 and
// st, or the errno.
struct NameLook {
  bool known;
  int error;
  struct stat st;
};

// The host name for one component in dirFd (chosen has kHostNameRoom bytes): the
// exact name if it exists, else the case variant, else the name as written, each
// in UTF-8. tag, when given, is dirFd's; look, when given, receives what stands at
// the chosen name if that was looked at.
void ChooseName(int dirFd, const uint8_t* asked, int length, const DirTag* tag, char* chosen,
                NameLook* look = nullptr) {
  chosen[NameToUtf8(asked, length, chosen)] = 0;
  if (look != nullptr) look->known = false;
  if (IsDotName(asked, length)) return;
  struct stat st;
  const int error = fstatat(dirFd, chosen, &st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
  if (look != nullptr) *look = NameLook{true, error, st};
  if (error != ENOENT) return;
  bool hasLetter = false;
  for (int i = 0; i < length; ++i) hasLetter = hasLetter || IsLetter(asked[i]);
  if (!hasLetter) return;
  DirTag ownTag;
  if (tag == nullptr && ReadDirTag(dirFd, ownTag)) tag = &ownTag;
  if (tag != nullptr) {
    if (const char* known = KnownVariantFor(*tag, asked, length)) {
      for (int i = 0; i <= CStringLength(known); ++i) chosen[i] = known[i];
      if (look != nullptr) look->known = false;
      return;
    }
    if (const NameFilter* filter = FilterFor(*tag))
      if (!FilterMayHold(*filter, asked, length)) return;
  }
  // A variant found is another name than the one looked at.
  if (ScanForVariant(dirFd, asked, length, tag, chosen) && look != nullptr) look->known = false;
}

// ---------------------------------------------------------------------------
// DOS paths to host places

constexpr int kDriveNotValid = -1;

// Where a path leads: the directory that holds its last component and the host
// name of that component. A path without components (the bare drive "C:", the
// root) has no name.
struct HostPlace {
  int dirFd;      // AT_FDCWD or an owned descriptor
  bool relative;  // taken from the current directory: never through links
  bool hasName;
  bool trailingSeparator;
  char name[kHostNameRoom];
  DirTag tag;  // of dirFd as resolution found it
  bool tagKnown;
  NameLook look;  // what resolution found at name, for the operation's own first look
  char hostPath[3 * 255 + 2];  // a 255-character DOS path never needs more
  int hostLength;
};

void ReleasePlace(HostPlace& place) {
  if (place.dirFd != AT_FDCWD) close(place.dirFd);
  place.dirFd = AT_FDCWD;
}

void AppendHostPath(HostPlace& place, const char* name) {
  const int room = static_cast<int>(sizeof place.hostPath) - 1;
  for (int i = 0; name[i] != 0 && place.hostLength < room; ++i) place.hostPath[place.hostLength++] = name[i];
  place.hostPath[place.hostLength] = 0;
}

bool IsSymlinkAt(int dirFd, const char* name) {
  struct stat st;
  return fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// Code for a directory on the way that could not be entered.
int WayCode(const HostPlace& place, const char* name, int error) {
  if (error == ENOENT || error == ENOTDIR)
    return place.relative && IsSymlinkAt(place.dirFd, name) ? kAccessDenied : kPathNotFound;
  return DosCode(error, kNoTransfer);
}

// 0 on success, kDriveNotValid for another drive than C:, else a DOS code. On
// success the caller owns place and must release it.
int ResolvePlace(const Text& path, HostPlace& place) {
  place.dirFd = AT_FDCWD;
  place.hasName = false;
  place.trailingSeparator = false;
  place.tagKnown = false;
  place.look.known = false;
  place.name[0] = 0;
  place.hostLength = 0;
  place.hostPath[0] = 0;
  if (path.length == 0 || IsCutExpansion(path)) return kPathNotFound;
  // A character 0 marks a path that was too long to keep whole: it names nothing.
  for (int i = 0; i < path.length; ++i)
    if (path.chars[i] == 0) return kPathNotFound;
  int i = 0;
  if (path.length >= 2 && IsLetter(path.chars[0]) && path.chars[1] == ':') {
    if (Upper(path.chars[0]) != 'C') return kDriveNotValid;
    i = 2;
  }
  place.relative = i >= path.length || !IsSeparator(path.chars[i]);
  if (!place.relative) {
    place.dirFd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (place.dirFd < 0) {
      const int error = errno;
      place.dirFd = AT_FDCWD;
      return DosCode(error, kNoTransfer);
    }
    AppendHostPath(place, "/");
  }
  place.trailingSeparator = IsSeparator(path.Last()) && i < path.length;
  for (;;) {
    while (i < path.length && IsSeparator(path.chars[i])) ++i;
    if (i >= path.length) break;
    const int start = i;
    while (i < path.length && !IsSeparator(path.chars[i])) ++i;
    int next = i;
    while (next < path.length && IsSeparator(path.chars[next])) ++next;
    const bool last = next >= path.length;
    if (last) {
      place.tagKnown = ReadDirTag(place.dirFd, place.tag);
      ChooseName(place.dirFd, path.chars + start, i - start, place.tagKnown ? &place.tag : nullptr, place.name,
                 &place.look);
      AppendHostPath(place, place.name);
      place.hasName = true;
      break;
    }
    char name[kHostNameRoom];
    ChooseName(place.dirFd, path.chars + start, i - start, nullptr, name);
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (place.relative ? O_NOFOLLOW : 0);
    const int fd = openat(place.dirFd, name, flags);
    if (fd < 0) {
      const int code = WayCode(place, name, errno);
      ReleasePlace(place);
      return code;
    }
    ReleasePlace(place);
    place.dirFd = fd;
    AppendHostPath(place, name);
    AppendHostPath(place, "/");
  }
  if (!place.hasName) place.tagKnown = ReadDirTag(place.dirFd, place.tag);
  return 0;
}

// Resolution for an operation on a file by name: 0 and a place with a name, or a code.
int ResolveFilePlace(const Text& path, HostPlace& place) {
  int code = ResolvePlace(path, place);
  if (code == kDriveNotValid) return kPathNotFound;
  if (code != 0) return code;
  if (!place.hasName) code = place.relative ? kPathNotFound : kAccessDenied;  // "C:" names nothing, "C:\" a directory
  else if (place.trailingSeparator) code = kPathNotFound;
  if (code != 0) ReleasePlace(place);
  return code;
}

// What stands at the place's name: 0 and st, or the errno. Following a link only
// when asked to. The look that resolution took a moment ago serves the first
// question that it answers; every later one looks again.
int LookAtName(HostPlace& place, struct stat& st, bool follow) {
  if (place.look.known) {
    place.look.known = false;
    // A name that is not there is not there followed either.
    if (place.look.error != 0 && (place.look.error == ENOENT || !follow)) return place.look.error;
    if (place.look.error == 0 && (!follow || !S_ISLNK(place.look.st.st_mode))) {
      st = place.look.st;
      return 0;
    }
  }
  return fstatat(place.dirFd, place.name, &st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

// After this program changed the directory that place names, its filter follows
// instead of being thrown away (known variants die with the old tag anyway).
// added is a name that now exists there.
void NoteOwnChange(const HostPlace& place, const char* added) {
  if (!place.tagKnown) return;
  DirTag now;
  const bool tagged = ReadDirTag(place.dirFd, now);
  for (NameFilter& filter : filters) {
    if (!filter.valid || !SameTag(filter.tag, place.tag)) continue;
    if (!tagged) {
      filter.valid = false;
      continue;
    }
    uint8_t dosForm[255];
    const int dosLength = added != nullptr ? DosFormOf(added, dosForm) : -1;
    if (dosLength >= 0) FilterAdd(filter, dosForm, dosLength);
    filter.tag = now;
  }
}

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
    available = stat(kOwnPath, &own) == 0;
    known = true;
  }
  return available && own.st_dev == st.st_dev && own.st_ino == st.st_ino;
}

// ---------------------------------------------------------------------------
// Creation modes

bool RunsByExtension(const char* name) {
  const int n = CStringLength(name);
  if (n < 4 || name[n - 4] != '.') return false;
  const uint8_t a = Upper(static_cast<uint8_t>(name[n - 3]));
  const uint8_t b = Upper(static_cast<uint8_t>(name[n - 2]));
  const uint8_t c = Upper(static_cast<uint8_t>(name[n - 1]));
  return (a == 'E' && b == 'X' && c == 'E') || (a == 'C' && b == 'O' && c == 'M') || (a == 'B' && b == 'A' && c == 'T');
}

// ---------------------------------------------------------------------------
// Open files and the platform's own disk buffers. The program moves its data in
// blocks of 2 and 4 KiB and asks after every block how long a file is or whether
// it has reached its end; as system calls, those questions and blocks would hold
// the copy to a fraction of the disk's pace. So the platform keeps where each
// file it opened stands and how long it is (the one fstat at open, then its own
// reads and writes), and a file that goes on past its first 64 KiB moves through
// a buffer of 64 KiB, read ahead or written behind.

constexpr int kTrackedFiles = 8;  // beyond the installer's three at once; more go untracked
constexpr int kDiskBuffers = 4;   // the archive, an entry and a conversion's two files
constexpr long kDiskBufferSize = 64 * 1024;
// Most entries are small: they reach the disk block for block, as the program
// writes them, so a failure is met at the very block that failed, and they take
// no buffer.
constexpr int64_t kDirectBytes = kDiskBufferSize;

enum BufferUse : uint8_t { kNoBuffer, kReadAhead, kWriteBehind };

// Where the descriptor's own offset stands follows from the buffer: with nothing
// in it, at position; reading ahead, behind what was read (start + fill); writing
// behind, at start, with position at the end of what waits (start + fill).
struct OpenFile {
  bool used;
  bool writable;
  int fd;
  uint64_t device;  // which file it is, for its lock
  uint64_t inode;
  bool pinned;  // keeps the lock this program holds on the file
  int64_t position;  // in bytes, where the program stands
  int64_t size;      // what waits in the buffer included
  int64_t direct;    // bytes moved straight through while without a buffer
  int buffer;        // into diskBuffers; -1 for none
  BufferUse use;
  int64_t start;  // file offset of the buffer's first byte
  long fill;      // bytes read ahead, or waiting to be written
};

OpenFile openFiles[kTrackedFiles];
bool diskBufferTaken[kDiskBuffers];
alignas(4096) uint8_t diskBuffers[kDiskBuffers][kDiskBufferSize];

OpenFile* TrackedFile(const FileVar& f) {
  if (!f.open) return nullptr;
  for (OpenFile& file : openFiles)
    if (file.used && file.fd == f.handle) return &file;
  return nullptr;
}

void Untrack(OpenFile& file) {
  if (file.buffer >= 0) diskBufferTaken[file.buffer] = false;
  file = OpenFile{};
}

void Track(int fd, const struct stat& st, bool writable, bool pinned) {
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
  free->device = st.st_dev;
  free->inode = st.st_ino;
  free->pinned = pinned;
  free->size = st.st_size;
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
    file.size = fstat(file.fd, &st) == 0 ? st.st_size : file.position;
  }
  return code;
}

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

// ---------------------------------------------------------------------------
// Exclusive locks: one installer per directory. Every file the program creates or
// opens for writing is locked (an open file description lock) before it is
// emptied, so a second installer that meets TEMPINST.ZEV or TEMPUNP.TMP of a first
// one stops with code 5 before writing to it. Those files are closed and opened
// again between the steps that use them; so each lock is held on a descriptor of
// its own until the name is erased or the program ends. Being a property of the
// operations, it needs nothing from the program and nothing on DOS, where one
// program runs at a time. Entries take a lock too, and let go of it a few files
// later.

constexpr int kHeldLocks = 8;  // beyond the three files the installer has open at once

struct HeldLock {
  bool used;
  uint64_t device;
  uint64_t inode;
  int fd;         // shares the locked open file description
  int openCount;  // file variables open on the file now: never let go of meanwhile
  uint32_t lastUse;
};

HeldLock heldLocks[kHeldLocks];
uint32_t lockClock = 0;

HeldLock* HeldLockOf(uint64_t device, uint64_t inode) {
  for (HeldLock& held : heldLocks)
    if (held.used && held.device == device && held.inode == inode) return &held;
  return nullptr;
}

void LetGo(HeldLock& held) {
  close(held.fd);
  held = HeldLock{};
}

// Locks the open file of fd, never waiting: false when another program holds it.
// A file system that keeps no locks cannot be found locked.
bool TakeLock(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
  return errno != EAGAIN && errno != EACCES;
}

// Locks a file just opened for writing and keeps the lock beyond its closing.
// False when it is locked, by another program or by a file variable of this one
// still open on it.
bool LockAndHold(int fd, const struct stat& st) {
  if (HeldLock* earlier = HeldLockOf(st.st_dev, st.st_ino)) {
    if (earlier->openCount > 0) return false;
    LetGo(*earlier);  // this program's own closed file, made anew
  }
  if (!TakeLock(fd)) return false;
  HeldLock* slot = nullptr;
  for (HeldLock& held : heldLocks) {
    if (!held.used) {
      slot = &held;
      break;
    }
    if (held.openCount == 0 && (slot == nullptr || held.lastUse < slot->lastUse)) slot = &held;
  }
  if (slot == nullptr) return true;  // all in use: the lock lasts while the file is open
  if (slot->used) LetGo(*slot);
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return true;
  *slot = HeldLock{true, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), copy, 0, ++lockClock};
  return true;
}

// The lock this program holds on the file, if any, stays while it is open: true
// when there is one.
bool PinHeldLock(const struct stat& st) {
  HeldLock* held = HeldLockOf(st.st_dev, st.st_ino);
  if (held == nullptr) return false;
  ++held->openCount;
  held->lastUse = ++lockClock;
  return true;
}

void UnpinHeldLock(uint64_t device, uint64_t inode) {
  if (HeldLock* held = HeldLockOf(device, inode)) {
    if (held->openCount > 0) --held->openCount;
    held->lastUse = ++lockClock;
  }
}

// A file still open for writing cannot be run (ETXTBSY): before another program
// starts, the locks of closed files go.
void LetGoOfClosedFiles() {
  for (HeldLock& held : heldLocks)
    if (held.used && held.openCount == 0) LetGo(held);
}

// Takes the descriptor away from the file variable; what the buffer still holds
// is written first, and its result returned.
int ReleaseDescriptor(FileVar& f) {
  int code = 0;
  if (OpenFile* file = TrackedFile(f)) {
    code = Flush(*file);
    if (file->pinned) UnpinHeldLock(file->device, file->inode);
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
void MarkOpen(FileVar& f, int fd, uint8_t recordSize, const struct stat& st, bool writable) {
  f.handle = fd;
  f.open = true;
  f.recordSize = recordSize == 0 ? 1 : recordSize;
  Track(fd, st, writable, PinHeldLock(st));
}

// The DOS read-only file: no write permission for anyone, whoever asks.
bool IsReadOnly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// A descriptor opened with O_NONBLOCK to be safe from FIFOs, made ordinary again.
void ClearNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

// ---------------------------------------------------------------------------
// The current directory, kept as text: asked once per entry while unpacking.

Text currentText;
bool currentKnown = false;
uint64_t currentDevice = 0;
uint64_t currentInode = 0;
char cwdBuffer[PATH_MAX + 1];

// Marks a text that cannot be kept whole: what is kept is its start, and the
// character 0 behind it makes every operation on it fail instead of taking it
// as another name.
void MarkUnnameable(Text& text) {
  if (text.length > 254) text.length = 254;
  text.chars[text.length++] = 0;
}

void RefreshCurrentDirectory() {
  struct stat st;
  const bool stated = stat(".", &st) == 0;
  currentKnown = stated;
  if (stated) {
    currentDevice = st.st_dev;
    currentInode = st.st_ino;
  }
  Assign(currentText, "C:\\");
  const long n = syscall(SYS_getcwd, cwdBuffer, sizeof cwdBuffer);
  // A directory removed or out of this process's root has no name on C:.
  if (n <= 0 || cwdBuffer[0] != '/') {
    MarkUnnameable(currentText);
    return;
  }
  // Component by component, each in code page 437; one without that form, or a
  // whole too long, leaves the directory without a DOS name.
  bool nameable = true;
  for (const char* at = cwdBuffer + 1; *at != 0 && nameable;) {
    const char* end = at;
    while (*end != 0 && *end != '/') ++end;
    uint8_t codes[255];
    const int count = NameFromUtf8(at, static_cast<int>(end - at), codes, 255);
    for (const char* c = at; c < end; ++c)
      if (*c == '\\') nameable = false;  // would read back as a separator
    if (count < 0) nameable = false;
    for (int k = 0; k < count && nameable; ++k) {
      nameable = currentText.length < 255;
      AppendChar(currentText, codes[k]);
    }
    if (*end != 0 && nameable) {
      nameable = currentText.length < 255;
      AppendChar(currentText, '\\');
    }
    at = *end != 0 ? end + 1 : end;
  }
  if (!nameable) MarkUnnameable(currentText);
}

// ---------------------------------------------------------------------------
// Record transfers

int TransferRecords(FileVar& f, void* buffer, uint16_t count, Transfer transfer, int& moved) {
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

void WriteAll(int fd, const char* bytes, int count) {
  while (count > 0) {
    const ssize_t n = write(fd, bytes, static_cast<size_t>(count));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    count -= static_cast<int>(n);
  }
}

// The module numbers of the run-time error place, by source file name.
struct ModuleNumber {
  const char* file;
  uint16_t number;
};

constexpr ModuleNumber kModules[] = {
    {"main_sequence.cc", 1},
    {"separation.cc", 2},
    {"unpacking.cc", 3},
    {"word_stream.cc", 4},
};
constexpr uint16_t kOtherModule = 0x00FF;

uint16_t ModuleOf(const char* file) {
  if (file == nullptr) return kOtherModule;
  const char* base = file;
  for (const char* p = file; *p != 0; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  for (const ModuleNumber& module : kModules)
    if (CompareBytes(base, module.file) == 0) return module.number;
  return kOtherModule;
}

void PutHex4(char* out, uint32_t value) {
  static const char digits[] = "0123456789ABCDEF";
  for (int i = 3; i >= 0; --i) {
    out[i] = digits[value & 15];
    value >>= 4;
  }
}

}  // namespace

void FlushOpenFiles() {
  for (OpenFile& file : openFiles)
    if (file.used) Flush(file);
}

// ---------------------------------------------------------------------------
// Operations

void StartFiles(CallPlace at) {
  Text current;
  CurrentDirectory(current);
  for (int i = 0; i < current.length; ++i)
    if (current.chars[i] == 0) return Fail(kPathNotFound, at);
}

void OwnPath(Text& path) { Assign(path, kOwnPath); }

void BindName(FileVar& f, const Text& name) {
  Assign(f.name, name);
  f.handle = -1;
  f.open = false;
  if (f.recordSize == 0) f.recordSize = 1;
}

void OpenExisting(FileVar& f, uint8_t recordSize, CallPlace at) {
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
    } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (access == O_RDWR && IsReadOnly(st)) ||
               (access == O_RDWR && HeldLockOf(st.st_dev, st.st_ino) == nullptr && !LockAndHold(fd, st))) {
      close(fd);
      fd = -1;
      code = kAccessDenied;
    }
  }
  ReleasePlace(place);
  if (code != 0) return Fail(code, at);
  ClearNonBlocking(fd);
  MarkOpen(f, fd, recordSize, st, access == O_RDWR);
}

void CreateFile(FileVar& f, uint8_t recordSize, CallPlace at) {
  CloseQuietly(f);
  HostPlace place;
  int code = ResolveFilePlace(f.name, place);
  if (code != 0) return Fail(code, at);
  const mode_t mode = RunsByExtension(place.name) ? 0777 : 0666;
  int fd = -1;
  struct stat st;
  bool changedDirectory = false;
  // Whatever stands at the name is looked at without following it. The loop
  // covers a name that changes between the look and the open.
  for (int attempt = 0; attempt < 8 && code == 0 && fd < 0; ++attempt) {
    if (const int error = LookAtName(place, st, false); error != 0) {
      if (error != ENOENT) {
        code = DosCode(error, kNoTransfer);
        break;
      }
      fd = openat(place.dirFd, place.name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0) {
        code = DirectoryCode(errno);
      } else {
        changedDirectory = true;
        if (fstat(fd, &st) != 0 || !LockAndHold(fd, st)) code = kAccessDenied;
      }
    } else if (S_ISREG(st.st_mode)) {
      // Opened as it is: nothing is emptied before it is known to be the
      // installer's to empty.
      fd = openat(place.dirFd, place.name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0 && (errno == ELOOP || errno == ENOENT)) continue;
      if (fd < 0) {
        code = DosCode(errno, kNoTransfer);
      } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || IsReadOnly(st)) {
        code = kAccessDenied;
      } else if (st.st_nlink > 1) {
        // Emptied in place, the file would be emptied under its other names
        // too: this name goes, and the next round creates a file of its own.
        // A name another installer holds is left alone.
        if (!TakeLock(fd)) code = kAccessDenied;
        close(fd);
        fd = -1;
        if (code == 0 && unlinkat(place.dirFd, place.name, 0) != 0 && errno != ENOENT)
          code = DosCode(errno, kNoTransfer);
        changedDirectory = true;
      } else if (!LockAndHold(fd, st)) {
        code = kAccessDenied;
      } else if (ftruncate(fd, 0) != 0) {
        code = DosCode(errno, kWriting);
      } else {
        st.st_size = 0;
        ClearNonBlocking(fd);
      }
    } else if (S_ISLNK(st.st_mode)) {
      // The link goes, its target stays untouched; the next round creates the file.
      if (unlinkat(place.dirFd, place.name, 0) != 0 && errno != ENOENT) code = DosCode(errno, kNoTransfer);
      changedDirectory = true;
    } else {
      code = kAccessDenied;  // a directory, FIFO, socket or device is never opened
    }
  }
  if (code != 0 && fd >= 0) {
    close(fd);
    fd = -1;
  }
  if (code == 0 && fd < 0) code = kAccessDenied;
  if (changedDirectory) NoteOwnChange(place, fd >= 0 ? place.name : nullptr);
  ReleasePlace(place);
  if (code != 0) return Fail(code, at);
  MarkOpen(f, fd, recordSize, st, true);
}

void ReadBlock(FileVar& f, void* buffer, uint16_t count, CallPlace at) {
  int moved = 0;
  int code = TransferRecords(f, buffer, count, kReading, moved);
  if (code == 0 && moved < count) code = kDiskReadError;
  if (code != 0) Fail(code, at);
}

void ReadBlock(FileVar& f, void* buffer, uint16_t count, uint16_t& done, CallPlace at) {
  int moved = 0;
  const int code = TransferRecords(f, buffer, count, kReading, moved);
  done = static_cast<uint16_t>(moved);
  if (code != 0) Fail(code, at);
}

void WriteBlock(FileVar& f, const void* buffer, uint16_t count, CallPlace at) {
  int moved = 0;
  int code = TransferRecords(f, const_cast<void*>(buffer), count, kWriting, moved);
  if (code == 0 && moved < count) code = kDiskWriteError;
  if (code != 0) Fail(code, at);
}

void SeekRecord(FileVar& f, int32_t record, CallPlace at) {
  if (!f.open) return Fail(kInvalidHandle, at);
  const off_t target = static_cast<off_t>(record) * f.recordSize;
  OpenFile* file = TrackedFile(f);
  if (file != nullptr) {
    const int code = Flush(*file);
    if (code != 0) return Fail(code, at);
    // Within what was read ahead, the descriptor is where it has to be already.
    if (file->use == kReadAhead && target >= file->start && target <= file->start + file->fill) {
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
  if (!f.open) {
    Fail(kInvalidHandle, at);
    return 0;
  }
  off_t size = 0;
  if (const OpenFile* file = TrackedFile(f)) {
    size = file->size;
  } else {
    struct stat st;
    if (fstat(f.handle, &st) != 0) {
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
  if (!f.open) {
    Fail(kInvalidHandle, at);
    return true;
  }
  if (const OpenFile* file = TrackedFile(f)) return file->position >= file->size;
  struct stat st;
  const off_t position = lseek(f.handle, 0, SEEK_CUR);
  if (position < 0 || fstat(f.handle, &st) != 0) {
    Fail(DosCode(errno, kNoTransfer), at);
    return true;
  }
  return position >= st.st_size;
}

void CloseFile(FileVar& f, CallPlace at) {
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
  HostPlace place;
  int code = ResolveFilePlace(f.name, place);
  if (code != 0) return Fail(code, at);
  struct stat st;
  const bool looked = LookAtName(place, st, false) == 0;
  if (looked && S_ISREG(st.st_mode) && IsReadOnly(st)) {
    code = kAccessDenied;
  } else if (unlinkat(place.dirFd, place.name, 0) != 0) {
    code = DosCode(errno, kNoTransfer);
  } else {
    NoteOwnChange(place, nullptr);
    // Held on, the erased file would keep its room on the disk.
    if (looked)
      if (HeldLock* held = HeldLockOf(st.st_dev, st.st_ino)) LetGo(*held);
  }
  ReleasePlace(place);
  if (code != 0) Fail(code, at);
}

void RenameFile(FileVar& f, const Text& newName, CallPlace at) {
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
  long result = syscall(SYS_renameat2, from.dirFd, from.name, to.dirFd, to.name, 1 /* RENAME_NOREPLACE */);
  if (result != 0 && errno == EINVAL) {
    struct stat st;
    if (fstatat(to.dirFd, to.name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
    } else {
      result = syscall(SYS_renameat2, from.dirFd, from.name, to.dirFd, to.name, 0);
    }
  }
  if (result != 0) {
    code = DosCode(errno, kNoTransfer);
  } else {
    // The new name first: within one directory the second note finds the
    // filter already retagged and leaves it alone.
    NoteOwnChange(to, to.name);
    NoteOwnChange(from, nullptr);
    Assign(f.name, newName);
  }
  ReleasePlace(from);
  ReleasePlace(to);
  if (code != 0) Fail(code, at);
}

void CurrentDirectory(Text& path) {
  struct stat st;
  // Someone may have changed the directory without ChangeDirectory (a test, a
  // library); one stat notices it.
  if (!currentKnown || stat(".", &st) != 0 || st.st_dev != currentDevice || st.st_ino != currentInode)
    RefreshCurrentDirectory();
  path = currentText;
}

void ChangeDirectory(const Text& path, CallPlace at) {
  HostPlace place;
  int code = ResolvePlace(path, place);
  if (code == kDriveNotValid) return Fail(kInvalidDrive, at);
  if (code != 0) return Fail(code, at);
  if (!place.hasName && place.relative) return ReleasePlace(place);  // "C:" only selects the drive
  int fd = place.dirFd;
  bool ownFd = false;
  if (place.hasName) {
    // A relative name never enters through a link; a typed absolute path may.
    const int flags = O_PATH | O_DIRECTORY | O_CLOEXEC | (place.relative ? O_NOFOLLOW : 0);
    fd = openat(place.dirFd, place.name, flags);
    if (fd < 0) code = WayCode(place, place.name, errno);
    ownFd = fd >= 0;
  }
  if (code == 0 && fchdir(fd) != 0) code = DirectoryCode(errno);
  if (ownFd) close(fd);
  ReleasePlace(place);
  if (code != 0) return Fail(code, at);
  RefreshCurrentDirectory();
}

void MakeDirectory(const Text& path, CallPlace at) {
  HostPlace place;
  int code = ResolvePlace(path, place);
  if (code == kDriveNotValid) return Fail(kPathNotFound, at);
  if (code != 0) return Fail(code, at);
  // A bare drive is no directory that could be made; the root exists already.
  if (!place.hasName) code = place.relative ? kPathNotFound : kAccessDenied;
  else if (mkdirat(place.dirFd, place.name, 0777) != 0) code = DirectoryCode(errno);
  else NoteOwnChange(place, place.name);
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

int LastIoResult() {
  const int code = lastIoError;
  lastIoError = 0;
  return code;
}

void RunProgram(const Text& path, const Text& commandLine) {
  HostPlace place;
  int code = ResolveFilePlace(path, place);
  if (code != 0) {
    SystemError = code;
    return;
  }
  struct stat st;
  if (fstatat(place.dirFd, place.name, &st, 0) != 0) code = DosCode(errno, kNoTransfer);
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
  pid_t child = 0;
  const int spawned = posix_spawn(&child, place.hostPath, nullptr, nullptr, argv, environ);
  if (spawned == 0) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  ConsoleAfterProgram();
  SystemError = spawned == 0 ? 0 : DosCode(spawned, kNoTransfer);
}

void EndProgram(int code) {
  FlushOpenFiles();
  ConsoleFlush();
  ConsoleRestore();
  _exit(code);
}

void RunError(int code, CallPlace at) {
  // What the program wrote before the failing operation stays on disk.
  FlushOpenFiles();
  ConsoleFlush();
  ConsoleRestore();
  // A standard output whose reader is gone loses the message; SIGPIPE must not
  // take the exit code with it.
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  char message[] = "Runtime error 000 at 0000:0000.\n";
  const int shown = code < 0 ? 0 : code % 1000;
  message[14] = static_cast<char>('0' + shown / 100);
  message[15] = static_cast<char>('0' + shown / 10 % 10);
  message[16] = static_cast<char>('0' + shown % 10);
  PutHex4(message + 21, ModuleOf(at.file));
  PutHex4(message + 26, at.line & 0xFFFF);
  WriteAll(1, message, sizeof message - 1);
  _exit(code);
}
