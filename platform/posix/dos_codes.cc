// DOS error numbers for the host's errno values, and the record of the last
// failure that LastIoResult reports.
#include <errno.h>

#include "platform/posix/host_files.h"

int SystemError = 0;
bool IoChecking = true;

namespace host_files {

int DosCode(int error, Transfer transfer) {
  NoteHostError(error);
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

int DirectoryCode(int error) {
  NoteHostError(error);
  return error == ENOENT ? kPathNotFound : DosCode(error, kNoTransfer);
}

namespace {

int lastIoError = 0;

}  // namespace

void Fail(int code, CallPlace at) {
  lastIoError = code;
  if (IoChecking) StopForFailure(code, at);
}

}  // namespace host_files

int LastIoResult() {
  const int code = host_files::lastIoError;
  host_files::lastIoError = 0;
  return code;
}
