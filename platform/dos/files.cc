// Files, directories and programs through DOS itself (int 21h). The error numbers
// are DOS's own; handles are DOS's, unbuffered, so nothing is ever held back.
#include "platform/dos_errors.h"
#include "platform/dos_names.h"
#include "platform/files.h"
#include "platform/dos/machine.h"
#include "platform/run_error_message.h"

int SystemError = 0;
bool IoChecking = true;

extern "C" char __stack_top[];

namespace {

// A name as DOS takes it: the characters, then a NUL.
struct DosName {
  char chars[256];
};

template <int N>
void MakeDosName(const ShortText<N>& text, DosName& name) {
  for (int i = 0; i < text.length; ++i) name.chars[i] = static_cast<char>(text.chars[i]);
  name.chars[text.length] = 0;
}

// The call on a name: AX holds the function, DX the name; the code or 0.
template <int N>
int CallOnName(uint16_t function, const ShortText<N>& text, uint16_t cx = 0) {
  DosName name;
  MakeDosName(text, name);
  PrepareRegisters(function);
  Regs.cx = cx;
  Regs.dx = Near(name.chars);
  return CallDos() ? Regs.ax : 0;
}

int lastIoError = 0;

void Fail(int code, CallPlace at) {
  lastIoError = code;
  if (IoChecking) RunError(code, at);
}

bool IsOwnFile(const FileVar& f) {
  Text own;
  OwnPath(own);
  return SameText(f.name, own);
}

// Length and position of each open file, kept as DOS moves them, so reading
// and writing never ask DOS where a file stands. DOS hands out handles 0 to 19
// from the program's prefix; one beyond (a table grown by int 21h 67h) is
// measured each time.
struct FileState {
  uint32_t position;
  uint32_t size;
};
constexpr int kTrackedHandles = 20;
FileState Tracked[kTrackedHandles];

FileState* TrackedState(const FileVar& f) {
  return f.handle >= 0 && f.handle < kTrackedHandles ? &Tracked[f.handle] : nullptr;
}

int Seek(const FileVar& f, uint8_t method, uint32_t offset, uint32_t& position) {
  PrepareRegisters(static_cast<uint16_t>(0x4200 | method));
  Regs.bx = static_cast<uint16_t>(f.handle);
  Regs.cx = static_cast<uint16_t>(offset >> 16);
  Regs.dx = static_cast<uint16_t>(offset);
  if (CallDos()) return Regs.ax;
  position = (static_cast<uint32_t>(Regs.dx) << 16) | Regs.ax;
  return 0;
}

// The position and the byte size, the position kept.
int MeasureFile(const FileVar& f, FileState& state) {
  if (const FileState* kept = TrackedState(f)) {
    state = *kept;
    return 0;
  }
  int code = Seek(f, 1, 0, state.position);
  if (code == 0) code = Seek(f, 2, 0, state.size);
  uint32_t back;
  if (code == 0) code = Seek(f, 0, state.position, back);
  return code;
}

// A file just opened stands at its start; its length is asked once.
int StartTracking(const FileVar& f) {
  FileState* state = TrackedState(f);
  if (state == nullptr) return 0;
  state->position = 0;
  uint32_t back;
  int code = Seek(f, 2, 0, state->size);
  if (code == 0) code = Seek(f, 0, 0, back);
  return code;
}

// Moves bytes in calls DOS can take; a zero-byte write would cut the file short
// at the position, so zero bytes never reach DOS.
int Transfer(FileVar& f, uint8_t* at, uint32_t bytes, bool writing, uint32_t& done) {
  done = 0;
  if (!f.open) return kInvalidHandle;
  int code = 0;
  while (done < bytes) {
    const uint32_t left = bytes - done;
    const uint16_t chunk = left > 0xFE00 ? 0xFE00 : static_cast<uint16_t>(left);
    PrepareRegisters(writing ? 0x4000 : 0x3F00);
    Regs.bx = static_cast<uint16_t>(f.handle);
    Regs.cx = chunk;
    Regs.dx = Near(at + done);
    if (CallDos()) {
      code = Regs.ax;
      break;
    }
    done += Regs.ax;
    if (Regs.ax < chunk) break;
  }
  if (FileState* state = TrackedState(f)) {
    state->position += done;
    if (state->position > state->size) state->size = state->position;
  }
  return code;
}

// The data transfer area of the directory search, in the program's own segment.
#pragma pack(push, 1)
struct FoundEntry {
  uint8_t reserved[21];
  uint8_t attribute;
  uint16_t time;
  uint16_t date;
  uint32_t size;
  char name[13];
};
#pragma pack(pop)
FoundEntry SearchArea;

// The command line and parameter block of int 21h 4Bh.
struct CommandTail {
  uint8_t length;
  uint8_t chars[127];
};

struct FarAddress {
  uint16_t offset;
  uint16_t segment;
};

struct ExecBlock {
  uint16_t environment;  // 0: a copy of the installer's
  FarAddress commandTail;
  FarAddress firstFcb;
  FarAddress secondFcb;
};

}  // namespace

// DOS names its current directory itself, so it always has a DOS name.
void StartFiles(CallPlace) {}

void OpenExisting(FileVar& f, uint8_t recordSize, CallPlace at) {
  // Nothing is ever written to the installer's own file: it may be read-only.
  const uint16_t access = IsOwnFile(f) ? 0x3D00 : 0x3D02;
  DosName name;
  MakeDosName(f.name, name);
  PrepareRegisters(access);
  Regs.dx = Near(name.chars);
  if (CallDos()) return Fail(Regs.ax, at);
  f.handle = Regs.ax;
  f.open = true;
  f.recordSize = recordSize;
  if (const int code = StartTracking(f); code != 0) Fail(code, at);
}

void CreateFile(FileVar& f, uint8_t recordSize, CallPlace at) {
  DosName name;
  MakeDosName(f.name, name);
  // DOS refuses to create over a read-only file with 5, but some FAT drivers
  // (DOSBox's disk images among them) truncate it: asking for the attribute
  // first gives DOS's own answer everywhere and keeps the file as it was.
  PrepareRegisters(0x4300);
  Regs.dx = Near(name.chars);
  if (!CallDos() && (Regs.cx & 0x01) != 0) return Fail(kAccessDenied, at);
  PrepareRegisters(0x3C00);
  Regs.dx = Near(name.chars);
  if (CallDos()) return Fail(Regs.ax, at);
  f.handle = Regs.ax;
  f.open = true;
  f.recordSize = recordSize;
  if (FileState* state = TrackedState(f)) *state = FileState{0, 0};
}

// DOS knows programs by their extension alone.
void CreateProgramFile(FileVar& f, uint8_t recordSize, CallPlace at) { CreateFile(f, recordSize, at); }

void ReadBlock(FileVar& f, void* buffer, uint16_t count, CallPlace at) {
  uint32_t done = 0;
  const uint32_t bytes = static_cast<uint32_t>(count) * f.recordSize;
  int code = Transfer(f, static_cast<uint8_t*>(buffer), bytes, false, done);
  if (code == 0 && done < bytes) code = kDiskReadError;
  if (code != 0) Fail(code, at);
}

void ReadBlock(FileVar& f, void* buffer, uint16_t count, uint16_t& done, CallPlace at) {
  uint32_t bytes = 0;
  const uint32_t asked = static_cast<uint32_t>(count) * f.recordSize;
  const int code = Transfer(f, static_cast<uint8_t*>(buffer), asked, false, bytes);
  done = static_cast<uint16_t>(bytes / f.recordSize);
  if (code != 0) Fail(code, at);
}

// DOS reads into the caller's buffer at once: it holds nothing to lend.
const void* ReadBlockInPlace(FileVar& f, void* buffer, uint16_t count, CallPlace at) {
  ReadBlock(f, buffer, count, at);
  return buffer;
}

void WriteBlock(FileVar& f, const void* buffer, uint16_t count, CallPlace at) {
  uint32_t done = 0;
  const uint32_t bytes = static_cast<uint32_t>(count) * f.recordSize;
  int code = Transfer(f, static_cast<uint8_t*>(const_cast<void*>(buffer)), bytes, true, done);
  if (code == 0 && done < bytes) code = kDiskWriteError;
  if (code != 0) Fail(code, at);
}

void SeekRecord(FileVar& f, int32_t record, CallPlace at) {
  if (!f.open) return Fail(kInvalidHandle, at);
  uint32_t position;
  const int code = Seek(f, 0, static_cast<uint32_t>(record) * f.recordSize, position);
  if (code != 0) return Fail(code, at);
  if (FileState* state = TrackedState(f)) state->position = position;
}

int32_t FileLength(FileVar& f, CallPlace at) {
  if (!f.open) {
    Fail(kInvalidHandle, at);
    return 0;
  }
  FileState state;
  const int code = MeasureFile(f, state);
  if (code != 0) {
    Fail(code, at);
    return 0;
  }
  return static_cast<int32_t>(state.size / f.recordSize);
}

bool AtEndOfFile(FileVar& f, CallPlace at) {
  if (!f.open) {
    Fail(kInvalidHandle, at);
    return true;
  }
  FileState state;
  const int code = MeasureFile(f, state);
  if (code != 0) {
    Fail(code, at);
    return true;
  }
  return state.position >= state.size;
}

void CloseFile(FileVar& f, CallPlace at) {
  if (!f.open) return Fail(kInvalidHandle, at);
  PrepareRegisters(0x3E00);
  Regs.bx = static_cast<uint16_t>(f.handle);
  const bool failed = CallDos();
  f.open = false;
  f.handle = -1;
  if (failed) Fail(Regs.ax, at);
}

void EraseFile(FileVar& f, CallPlace at) {
  if (const int code = CallOnName(0x4100, f.name); code != 0) Fail(code, at);
}

void RenameFile(FileVar& f, const Text& newName, CallPlace at) {
  DosName from;
  DosName to;
  MakeDosName(f.name, from);
  MakeDosName(newName, to);
  // ES:DI is the new name.
  PrepareRegisters(0x5600);
  Regs.dx = Near(from.chars);
  Regs.di = Near(to.chars);
  if (CallDos()) return Fail(Regs.ax, at);
  Assign(f.name, newName);
}

void DriveDirectory(uint8_t drive, Text& path) {
  char below[64];
  PrepareRegisters(0x4700);
  Regs.dx = static_cast<uint16_t>(drive - 'A' + 1);
  Regs.si = Near(below);
  // A drive DOS does not know stands at its root; using it fails later with 15.
  if (CallDos()) below[0] = 0;
  path.length = 0;
  AppendChar(path, drive);
  AppendText(path, ":\\");
  AppendText(path, below);
}

void CurrentDirectory(Text& path) {
  PrepareRegisters(0x1900);
  CallDos();
  DriveDirectory(static_cast<uint8_t>('A' + (Regs.ax & 0xFF)), path);
}

void ChangeDirectory(const Text& path, CallPlace at) {
  if (path.length >= 2 && path.chars[1] == ':') {
    const uint8_t letter = Upper(path.chars[0]);
    const uint16_t wanted = static_cast<uint16_t>(letter - 'A');
    PrepareRegisters(0x0E00);
    Regs.dx = wanted;
    CallDos();
    PrepareRegisters(0x1900);
    CallDos();
    if (letter < 'A' || letter > 'Z' || (Regs.ax & 0xFF) != wanted) return Fail(kInvalidDrive, at);
    if (path.length == 2) return;
  }
  if (const int code = CallOnName(0x3B00, path); code != 0) Fail(code, at);
}

void MakeDirectory(const Text& path, CallPlace at) {
  if (const int code = CallOnName(0x3900, path); code != 0) Fail(code, at);
}

void FindEntry(const Text& path, uint8_t attribute, SearchRecord& found) {
  PrepareRegisters(0x1A00);
  Regs.dx = Near(&SearchArea);
  CallDos();
  SystemError = CallOnName(0x4E00, path, attribute);
  if (SystemError != 0) return;
  found.attribute = SearchArea.attribute;
  found.size = static_cast<int32_t>(SearchArea.size);
  Assign(found.name, SearchArea.name);
}

int LastIoResult() {
  const int code = lastIoError;
  lastIoError = 0;
  return code;
}

void RunProgram(const Text& path, const Text& commandLine) {
  // The program keeps its prefix, its image, its zeroed data and its stack; the
  // rest of its block goes back to DOS for the program it starts.
  const uint16_t keep = static_cast<uint16_t>((0x100 + reinterpret_cast<uintptr_t>(__stack_top) + 15) >> 4);
  PrepareRegisters(0x4A00);
  Regs.bx = keep;
  Regs.es = DosPspSegment;
  if (CallDos()) {
    SystemError = Regs.ax;
    return;
  }
  DosName name;
  MakeDosName(path, name);
  CommandTail tail;
  tail.length = 0;
  for (int i = 0; i < commandLine.length && tail.length < 126; ++i) tail.chars[tail.length++] = commandLine.chars[i];
  tail.chars[tail.length] = '\r';
  const ExecBlock block{0, {Near(&tail), CodeSegment()}, {0x5C, DosPspSegment}, {0x6C, DosPspSegment}};
  // The program runs with DOS's own Ctrl-Break handling, as if started from the prompt.
  UnhookBreakVectors();
  PrepareRegisters(0x4B00);
  Regs.dx = Near(name.chars);
  Regs.bx = Near(&block);
  SystemError = CallDos() ? Regs.ax : 0;
  HookBreakVectors();
}

void EndProgram(int code) { ExitToDos(static_cast<uint8_t>(code)); }

void RunError(int code, CallPlace at) {
  char message[kRunErrorMessageRoom];
  const int length = FormatRunError(code, at, "\r\n", message);
  WriteStandardOutput(message, length);
  ExitToDos(static_cast<uint8_t>(code));
}
