// Files, directories and programs with DOS names and DOS error numbers, and the
// run-time error stop. Every operation that can fail records its code; unless
// checking is suspended, a failure stops the program at the caller's place.
#pragma once

#include <stdint.h>

#include "platform/text.h"

// A module names itself in the run-time error place with `#define ZEV_MODULE n`
// ahead of its includes; its calls then carry n, whatever its file is called.
// Code that gives no number is module 00FF.
#ifndef ZEV_MODULE
#define ZEV_MODULE 0x00FF
#endif

// Where an operation was called from: the run-time error message names it. The
// line comes from the compiler's own built-in, so the stub needs no C++ library header.
struct CallPlace {
  uint16_t module;
  uint32_t line;
  static constexpr CallPlace Here(uint16_t module = ZEV_MODULE, uint32_t line = __builtin_LINE()) {
    return CallPlace{module, line};
  }
};
#define ZEV_HERE CallPlace at = CallPlace::Here(ZEV_MODULE)

struct FileVar {
  Text name;
  int handle;  // -1 when closed
  bool open;
  uint8_t recordSize;
};

constexpr uint8_t kDirectoryAttribute = 16;

struct SearchRecord {
  uint8_t attribute;
  int32_t size;
  ShortText<12> name;
};

// Code of the last failed directory search or program run, 0 on success.
extern int SystemError;

// When false (the {$I-} of the destination prompt), failures are only recorded for
// LastIoResult instead of stopping the program.
extern bool IoChecking;

// Platform start-up, before anything else: the program comes back to the
// directory it starts in and writes its temporary file there, so that directory
// must have a DOS name (code page 437, at most 255 characters); without one the
// program stops with code 3 before anything is written.
void StartFiles(ZEV_HERE);

void OwnPath(Text& path);
void BindName(FileVar& f, const Text& name);
void OpenExisting(FileVar& f, uint8_t recordSize, ZEV_HERE);
void CreateFile(FileVar& f, uint8_t recordSize, ZEV_HERE);
// As CreateFile, for a program: where the host marks programs, a new file is
// made runnable (on Linux mode 0777 less the umask).
void CreateProgramFile(FileVar& f, uint8_t recordSize, ZEV_HERE);
// Without done, fewer records than asked is a failure (100 reading, 101 writing).
void ReadBlock(FileVar& f, void* buffer, uint16_t count, ZEV_HERE);
void ReadBlock(FileVar& f, void* buffer, uint16_t count, uint16_t& done, ZEV_HERE);
// As the first ReadBlock, but where the host holds the records already it hands
// them out where they are instead of copying them into buffer: the result points
// at them, until the next operation on f.
const void* ReadBlockInPlace(FileVar& f, void* buffer, uint16_t count, ZEV_HERE);
void WriteBlock(FileVar& f, const void* buffer, uint16_t count, ZEV_HERE);
void SeekRecord(FileVar& f, int32_t record, ZEV_HERE);
int32_t FileLength(FileVar& f, ZEV_HERE);
bool AtEndOfFile(FileVar& f, ZEV_HERE);
void CloseFile(FileVar& f, ZEV_HERE);
void EraseFile(FileVar& f, ZEV_HERE);
void RenameFile(FileVar& f, const Text& newName, ZEV_HERE);

void CurrentDirectory(Text& path);
// The current directory of drive (a capital letter), as CurrentDirectory names
// it; a drive the host does not have stands at its root.
void DriveDirectory(uint8_t drive, Text& path);
void ChangeDirectory(const Text& path, ZEV_HERE);
void MakeDirectory(const Text& path, ZEV_HERE);
void FindEntry(const Text& path, uint8_t attribute, SearchRecord& found);
int LastIoResult();

// A result longer than 255 characters comes back cut to 255; that text (with or
// without one trailing "\") names nothing until the next expansion.
void ExpandPath(const Text& path, Text& expanded);
bool IsCutExpansion(const Text& path);

void RunProgram(const Text& path, const Text& commandLine);

// Writes what open files still hold back, best effort: before the program ends or
// another one runs, so what it wrote is on disk.
void FlushOpenFiles();

[[noreturn]] void EndProgram(int code);
[[noreturn]] void RunError(int code, CallPlace at);

// For the Linux installer's command line (the DOS one reads none): bytes to
// standard output (1) or standard error (2), and a file that a run-time error
// stop erases, so that a check leaves nothing behind; the name must stay.
void WriteToStream(int stream, const char* bytes, int count);
void EraseAtRunError(const Text& name);
