// The line a run-time error stop adds on standard error, in host terms: what
// failed, the host path, the system's reason and the remedy where there is one.
#include <errno.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/cp437.h"
#include "platform/posix/host_files.h"

namespace host_files {

namespace {

// The reasons the installer's operations meet, as the system's C library words
// them; the stub carries these few instead of the whole table.
constexpr int kHeldElsewhere = 0xFF;  // not the system's: a lock of another installer
constexpr char kReasons[] =
    "\x01Operation not permitted\0"
    "\x02No such file or directory\0"
    "\x05Input/output error\0"
    "\x0DPermission denied\0"
    "\x11" "File exists\0"
    "\x14Not a directory\0"
    "\x15Is a directory\0"
    "\x18Too many open files\0"
    "\x1B" "File too large\0"
    "\x1CNo space left on device\0"
    "\x1ERead-only file system\0"
    "\x24" "File name too long\0"
    "\x28Too many levels of symbolic links\0"
    "\x7A" "Disk quota exceeded\0"
    "\xFF" "another installer holds it\0";
static_assert(EPERM == 1 && ENOENT == 2 && EIO == 5 && EACCES == 13 && EEXIST == 17 && ENOTDIR == 20 && EISDIR == 21 &&
                  EMFILE == 24 && EFBIG == 27 && ENOSPC == 28 && EROFS == 30 && ENAMETOOLONG == 36 && ELOOP == 40 &&
                  EDQUOT == 122,
              "the numbers of the table are Linux's");

constexpr char kWriteHere[] = "; start the installer from a directory you may write to";
constexpr char kWritableDestination[] = "; choose a destination you may write to";
constexpr char kMakeRoom[] = "; make room on that file system";
constexpr char kRaiseLimit[] = "; raise the file size limit (ulimit -f)";
constexpr char kOutOfTheWay[] = "; move it out of the way";

constexpr const char* kVerbs[] = {"cannot open ",  "cannot create ", "cannot read ",  "cannot write ",
                                  "cannot erase ", "cannot rename ", "cannot enter ", "cannot make directory ",
                                  "cannot use the current directory "};

constexpr int kPathRoom = PATH_MAX + 3 * 255 + 2;
constexpr int kLineRoom = kPathRoom + 256;

Attempt attempt = kNoAttempt;
const Text* attemptName = nullptr;
int hostError = 0;
char path[kPathRoom];
int pathLength = 0;
char line[kLineRoom];
int lineLength = 0;

void PutPath(const char* text) {
  while (*text != 0 && pathLength < kPathRoom - 1) path[pathLength++] = *text++;
  path[pathLength] = 0;
}

void Put(const char* text) {
  while (*text != 0 && lineLength < kLineRoom - 1) line[lineLength++] = *text++;
}

void PutCurrentDirectory() {
  char cwd[PATH_MAX + 1];
  const long n = syscall(SYS_getcwd, cwd, sizeof cwd);
  if (n > 2) PutPath(cwd);  // n counts the NUL; the root adds nothing before its "/"
}

// The host path of a DOS name: the longest start of it that resolution finds in
// the host's own spelling, the rest as written, each separator a "/".
void FindHostPath(const Text& name) {
  Text start = name;
  for (; start.length > 0; --start.length) {
    if (start.chars[start.length - 1] == '\\' && start.length < name.length) continue;  // kept with its component
    if (start.length < name.length && name.chars[start.length] != '\\') continue;
    HostPlace place;
    if (ResolvePlace(start, place) == 0) {
      if (place.relative) {
        PutCurrentDirectory();
        PutPath("/");
      }
      PutPath(place.hostPath);
      ReleasePlace(place);
      break;
    }
  }
  int i = start.length;
  if (i == 0) {
    if (name.length >= 2 && name.chars[1] == ':') i = 2;
    if (i >= name.length || name.chars[i] != '\\') {
      PutCurrentDirectory();
      PutPath("/");
    }
  }
  for (; i < name.length; ++i) {
    char utf8[4] = {};
    if (name.chars[i] == '\\') {
      utf8[0] = '/';
    } else {
      NameToUtf8(&name.chars[i], 1, utf8);
    }
    PutPath(utf8);
  }
}

const char* ReasonFor(int error) {
  for (const char* at = kReasons; *at != 0;) {
    if (static_cast<uint8_t>(*at) == error) return at + 1;
    while (*at != 0) ++at;
    ++at;
  }
  return nullptr;
}

// A failure the system gave no error for is told from the DOS code and from
// what stands at the path.
int ErrorFor(int code) {
  if (code == kFileNotFound || code == kPathNotFound) return ENOENT;
  if (code == kDiskWriteError) return ENOSPC;  // a write that fell short
  struct stat st;
  if (code != kAccessDenied || StatAt(AT_FDCWD, path, st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return EPERM;  // a link, a device, a FIFO
  return (st.st_mode & 0222) == 0 ? EACCES : kHeldElsewhere;
}

bool NamesTemporaryArchive(const Text& name) {
  const char kName[] = "TEMPINST.ZEV";
  constexpr int kLength = sizeof kName - 1;
  if (name.length < kLength) return false;
  for (int i = 0; i < kLength; ++i)
    if (name.chars[name.length - kLength + i] != kName[i]) return false;
  return name.length == kLength || name.chars[name.length - kLength - 1] == '\\';
}

const char* RemedyFor(int error, const Text& name) {
  if (error == EACCES || error == EPERM || error == EROFS)
    return NamesTemporaryArchive(name) ? kWriteHere : kWritableDestination;
  if (error == ENOSPC || error == EDQUOT) return kMakeRoom;
  if (error == EFBIG) return kRaiseLimit;
  if (error == EISDIR || error == ENOTDIR || error == EEXIST) return kOutOfTheWay;
  return "";
}

}  // namespace

void NoteAttempt(Attempt what, const Text& name) {
  attempt = what;
  attemptName = &name;
  hostError = 0;
}

void NoteHostError(int error) { hostError = error; }

int DescribeStop(int code, bool byFailure, const char*& text) {
  const int noted = hostError;  // finding the path may note errors of its own
  lineLength = 0;
  text = line;
  if (!byFailure) {
    if (code != kDiskReadError && code != 154) return 0;
    char own[PATH_MAX + 1];
    const ssize_t n = readlink("/proc/self/exe", own, sizeof own - 1);
    own[n > 0 ? n : 0] = 0;
    Put(own);
    Put(": the installer is incomplete or damaged; download it again\n");
    return lineLength;
  }
  if (attempt == kNoAttempt) return 0;
  pathLength = 0;
  path[0] = 0;
  if (attempt == kStartAttempt) {
    PutCurrentDirectory();
  } else {
    FindHostPath(*attemptName);
  }
  Put(kVerbs[attempt]);
  Put(path);
  const int error = noted != 0 ? noted : ErrorFor(code);
  const char* reason = ReasonFor(error);
  if (attempt == kStartAttempt) {
    Put(": it has no DOS name; start the installer from another directory");
  } else if (reason != nullptr) {
    Put(": ");
    Put(reason);
    Put(RemedyFor(error, *attemptName));
  } else if (code == kDiskReadError) {
    Put(": the file ends too soon");
  }
  Put("\n");
  return lineLength;
}

}  // namespace host_files
