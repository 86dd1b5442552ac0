// The current directory, kept as text: asked once per entry while unpacking.
#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/cp437.h"
#include "platform/posix/host_files.h"

namespace host_files {

namespace {

Text currentText;
bool currentKnown = false;
uint64_t currentDevice = 0;
uint64_t currentInode = 0;
char cwdBuffer[PATH_MAX + 1];
bool lookToHandOn = false;
DirTag lastLook;

// One call tells which directory is current and how it stands.
bool LookAtCurrent() {
  lookToHandOn = ReadDirTag(AT_FDCWD, lastLook);
  return lookToHandOn;
}

// Marks a text that cannot be kept whole: what is kept is its start, and the
// character 0 behind it makes every operation on it fail instead of taking it
// as another name.
void MarkUnnameable(Text& text) {
  if (text.length > 254) text.length = 254;
  text.chars[text.length++] = 0;
}

}  // namespace

void RefreshCurrentDirectory(const DirTag* entered) {
  if (entered != nullptr) {
    lastLook = *entered;
    lookToHandOn = true;
  }
  currentKnown = entered != nullptr || LookAtCurrent();
  if (currentKnown) {
    currentDevice = lastLook.device;
    currentInode = lastLook.inode;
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

bool TakeCurrentDirectoryLook(DirTag& tag) {
  const bool available = lookToHandOn;
  lookToHandOn = false;
  if (available) tag = lastLook;
  return available;
}

}  // namespace host_files

using namespace host_files;

void StartFiles(CallPlace at) {
  Text current;
  CurrentDirectory(current);
  NoteAttempt(kStartAttempt, current);
  for (int i = 0; i < current.length; ++i)
    if (current.chars[i] == 0) return Fail(kPathNotFound, at);
}

// Only C: exists here, and its current directory is the host's.
void DriveDirectory(uint8_t drive, Text& path) {
  if (drive == 'C') return CurrentDirectory(path);
  path.length = 0;
  AppendChar(path, drive);
  AppendText(path, ":\\");
}

void CurrentDirectory(Text& path) {
  // Someone may have changed the directory without ChangeDirectory (a test, a
  // library); one stat notices it.
  if (!currentKnown || !LookAtCurrent() || lastLook.device != currentDevice || lastLook.inode != currentInode)
    RefreshCurrentDirectory();
  path = currentText;
}

