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

// One DOS call: registers in and out, carry set on failure with the code in AX.
struct Registers {
  uint16_t ax;
  uint16_t bx;
  uint16_t cx;
  uint16_t dx;
  uint16_t si;
  uint16_t di;
};

bool CallDos(Registers& r) {
  bool failed;
  asm volatile("int $0x21"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di), "=@ccc"(failed)
               :
               : "memory");
  return failed;
}

uint16_t Near(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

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
  Registers r{function, 0, cx, Near(name.chars), 0, 0};
  return CallDos(r) ? r.ax : 0;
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

int Seek(FileVar& f, uint8_t method, uint32_t offset, uint32_t& position) {
  Registers r{static_cast<uint16_t>(0x4200 | method), static_cast<uint16_t>(f.handle),
              static_cast<uint16_t>(offset >> 16), static_cast<uint16_t>(offset & 0xFFFF), 0, 0};
  if (CallDos(r)) return r.ax;
  position = (static_cast<uint32_t>(r.dx) << 16) | r.ax;
  return 0;
}

// The byte size, the position kept.
int MeasureFile(FileVar& f, uint32_t& position, uint32_t& size) {
  int code = Seek(f, 1, 0, position);
  if (code == 0) code = Seek(f, 2, 0, size);
  uint32_t back;
  if (code == 0) code = Seek(f, 0, position, back);
  return code;
}

// Moves bytes in calls DOS can take; a zero-byte write would cut the file short
// at the position, so zero bytes never reach DOS.
int Transfer(FileVar& f, uint8_t* at, uint32_t bytes, bool writing, uint32_t& done) {
  done = 0;
  if (!f.open) return kInvalidHandle;
  while (done < bytes) {
    const uint32_t left = bytes - done;
    const uint16_t chunk = left > 0xFE00 ? 0xFE00 : static_cast<uint16_t>(left);
    Registers r{static_cast<uint16_t>(writing ? 0x4000 : 0x3F00), static_cast<uint16_t>(f.handle), chunk,
                Near(at + done), 0, 0};
    if (CallDos(r)) return r.ax;
    done += r.ax;
    if (r.ax < chunk) break;
  }
  return 0;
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

uint16_t DataSegment() {
  uint16_t segment;
  asm("movw %%ds, %w0" : "=r"(segment));
  return segment;
}

}  // namespace

// DOS names its current directory itself, so it always has a DOS name.
void StartFiles(CallPlace) {}

void OpenExisting(FileVar& f, uint8_t recordSize, CallPlace at) {
  // Nothing is ever written to the installer's own file: it may be read-only.
  const uint16_t access = IsOwnFile(f) ? 0x3D00 : 0x3D02;
  DosName name;
  MakeDosName(f.name, name);
  Registers r{access, 0, 0, Near(name.chars), 0, 0};
  if (CallDos(r)) return Fail(r.ax, at);
  f.handle = r.ax;
  f.open = true;
  f.recordSize = recordSize;
}

void CreateFile(FileVar& f, uint8_t recordSize, CallPlace at) {
  DosName name;
  MakeDosName(f.name, name);
  // DOS refuses to create over a read-only file with 5, but some FAT drivers
  // (DOSBox's disk images among them) truncate it: asking for the attribute
  // first gives DOS's own answer everywhere and keeps the file as it was.
  Registers attributes{0x4300, 0, 0, Near(name.chars), 0, 0};
  if (!CallDos(attributes) && (attributes.cx & 0x01) != 0) return Fail(kAccessDenied, at);
  Registers r{0x3C00, 0, 0, Near(name.chars), 0, 0};
  if (CallDos(r)) return Fail(r.ax, at);
  f.handle = r.ax;
  f.open = true;
  f.recordSize = recordSize;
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
  if (code != 0) Fail(code, at);
}

int32_t FileLength(FileVar& f, CallPlace at) {
  if (!f.open) {
    Fail(kInvalidHandle, at);
    return 0;
  }
  uint32_t position, size;
  const int code = MeasureFile(f, position, size);
  if (code != 0) {
    Fail(code, at);
    return 0;
  }
  return static_cast<int32_t>(size / f.recordSize);
}

bool AtEndOfFile(FileVar& f, CallPlace at) {
  if (!f.open) {
    Fail(kInvalidHandle, at);
    return true;
  }
  uint32_t position, size;
  const int code = MeasureFile(f, position, size);
  if (code != 0) {
    Fail(code, at);
    return true;
  }
  return position >= size;
}

void CloseFile(FileVar& f, CallPlace at) {
  if (!f.open) return Fail(kInvalidHandle, at);
  Registers r{0x3E00, static_cast<uint16_t>(f.handle), 0, 0, 0, 0};
  const bool failed = CallDos(r);
  f.open = false;
  f.handle = -1;
  if (failed) Fail(r.ax, at);
}

void EraseFile(FileVar& f, CallPlace at) {
  if (const int code = CallOnName(0x4100, f.name); code != 0) Fail(code, at);
}

void RenameFile(FileVar& f, const Text& newName, CallPlace at) {
  DosName from;
  DosName to;
  MakeDosName(f.name, from);
  MakeDosName(newName, to);
  // ES:DI is the new name; ES is the data segment already.
  Registers r{0x5600, 0, 0, Near(from.chars), 0, Near(to.chars)};
  if (CallDos(r)) return Fail(r.ax, at);
  Assign(f.name, newName);
}

void CurrentDirectory(Text& path) {
  Registers drive{0x1900, 0, 0, 0, 0, 0};
  CallDos(drive);
  char below[64];
  Registers r{0x4700, 0, 0, 0, Near(below), 0};
  if (CallDos(r)) below[0] = 0;
  path.length = 0;
  AppendChar(path, static_cast<uint8_t>('A' + (drive.ax & 0xFF)));
  AppendText(path, ":\\");
  AppendText(path, below);
}

void ChangeDirectory(const Text& path, CallPlace at) {
  if (path.length >= 2 && path.chars[1] == ':') {
    const uint8_t letter = Upper(path.chars[0]);
    const uint16_t wanted = static_cast<uint16_t>(letter - 'A');
    Registers select{0x0E00, 0, 0, wanted, 0, 0};
    CallDos(select);
    Registers check{0x1900, 0, 0, 0, 0, 0};
    CallDos(check);
    if (letter < 'A' || letter > 'Z' || (check.ax & 0xFF) != wanted) return Fail(kInvalidDrive, at);
    if (path.length == 2) return;
  }
  if (const int code = CallOnName(0x3B00, path); code != 0) Fail(code, at);
}

void MakeDirectory(const Text& path, CallPlace at) {
  if (const int code = CallOnName(0x3900, path); code != 0) Fail(code, at);
}

void FindEntry(const Text& path, uint8_t attribute, SearchRecord& found) {
  Registers area{0x1A00, 0, 0, Near(&SearchArea), 0, 0};
  CallDos(area);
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
  bool failed;
  uint16_t ax = 0x4A00;
  asm volatile("pushw %%es\n\tmovw %w2, %%es\n\tint $0x21\n\tpopw %%es"
               : "+a"(ax), "=@ccc"(failed)
               : "r"(DosPspSegment), "b"(keep)
               : "memory");
  if (failed) {
    SystemError = ax;
    return;
  }
  DosName name;
  MakeDosName(path, name);
  CommandTail tail;
  tail.length = 0;
  for (int i = 0; i < commandLine.length && tail.length < 126; ++i) tail.chars[tail.length++] = commandLine.chars[i];
  tail.chars[tail.length] = '\r';
  const ExecBlock block{0, {Near(&tail), DataSegment()}, {0x5C, DosPspSegment}, {0x6C, DosPspSegment}};
  // The program runs with DOS's own Ctrl-Break handling, as if started from the prompt.
  UnhookBreakVectors();
  SystemError = DosExec(name.chars, &block);
  HookBreakVectors();
}

void EndProgram(int code) { ExitToDos(static_cast<uint8_t>(code)); }

void RunError(int code, CallPlace at) {
  char message[kRunErrorMessageRoom];
  const int length = FormatRunError(code, at, "\r\n", message);
  WriteStandardOutput(message, length);
  ExitToDos(static_cast<uint8_t>(code));
}
