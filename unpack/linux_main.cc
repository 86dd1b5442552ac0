// The Linux installer's entry point. With no argument it is main.cc's installer,
// which reads no arguments; with arguments it installs, lists or checks with no
// terminal, through the same separation and unpacking on a screen no one sees.
// Run-time error places in this module read 0006:line.
#define ZEV_MODULE 0x0006
#include "platform/cp437.h"
#include "platform/files.h"
#include "platform/screen.h"
#include "screen/line_editor.h"
#include "unpack/main_sequence.h"
#include "unpack/package_layout.h"
#include "unpack/separation.h"
#include "unpack/stages.h"
#include "unpack/unpacking.h"

namespace {

constexpr int kUsageError = 2;

constexpr char kUsage[] = " [--target DIR [--quiet] [--no-info] | --list | --check | --help | --version]\n";
constexpr char kHelpText[] =
    "Without an option: the screens. --target DIR: install into DIR without them, a line\n"
    "for each entry (none with --quiet), then DIR/ZEV-INFO.EXE (not with --no-info).\n"
    "--list: the package as zevpack list shows it. --check: exit 0, or 154 when damaged.\n";

enum Action : uint8_t { kNoAction, kInstall, kList, kCheck, kHelp, kVersion };

char Output[4096];
int OutputLength;
Text TemporaryName;
ShortText<79> EntryDirectory;  // of the last directory entry: where files land

int Length(const char* text) {
  int length = 0;
  while (text[length] != 0) ++length;
  return length;
}

void Widen(int& width, int length) {
  if (length > width) width = length;
}

void FlushOutput() {
  WriteToStream(1, Output, OutputLength);
  OutputLength = 0;
}

void PutByte(char c) {
  if (OutputLength == static_cast<int>(sizeof Output)) FlushOutput();
  Output[OutputLength++] = c;
}

void Put(const char* text) {
  while (*text != 0) PutByte(*text++);
}

// Decimal digits of value into text, most significant first; returns their count.
int DigitsOf(int64_t value, char* text) {
  char reversed[24];
  int count = 0;
  const bool negative = value < 0;
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    reversed[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  int length = 0;
  if (negative) text[length++] = '-';
  while (count > 0) text[length++] = reversed[--count];
  text[length] = 0;
  return length;
}

void PutNumber(int64_t value) {
  char text[24];
  DigitsOf(value, text);
  Put(text);
}

// A text in a column of width, on its right or left.
void PutColumn(const char* text, int width, bool right) {
  int length = Length(text);
  if (!right) Put(text);
  for (; length < width; ++length) PutByte(' ');
  if (right) Put(text);
}

// A stored name for the host, as zevpack shows it: control codes as \xNN.
template <int N>
void PutName(const ShortText<N>& name, bool separatorsAsSlashes) {
  for (int i = 0; i < name.length; ++i) {
    const uint8_t c = name.chars[i];
    if (c < 0x20 || c == 0x7F) {
      static const char kHex[] = "0123456789ABCDEF";
      Put("\\x");
      PutByte(kHex[c >> 4]);
      PutByte(kHex[c & 15]);
    } else if (c == '\\' && separatorsAsSlashes) {
      PutByte('/');
    } else {
      char utf8[4] = {};
      NameToUtf8(&c, 1, utf8);
      Put(utf8);
    }
  }
}

// A release text as the screen shows it.
void PutShown(const uint8_t* chars, int length) {
  for (int i = 0; i < length; ++i) {
    uint8_t utf8[5] = {};
    EncodeUtf8(Cp437ToUnicode(chars[i]), utf8);
    Put(reinterpret_cast<const char*>(utf8));
  }
}

// The step as printf's %g writes it: six significant digits, trailing zeros gone.
void PutCells(double cells) {
  const bool finite = cells - cells == 0;
  if (finite && cells == static_cast<double>(static_cast<int64_t>(cells)) && (cells < 0 ? -cells : cells) < 1e15)
    return PutNumber(static_cast<int64_t>(cells));
  if (cells < 0) {
    PutByte('-');
    cells = -cells;
  }
  if (!finite) return Put(cells != cells ? "nan" : "inf");
  double value = cells;
  int exponent = 0;
  for (; value >= 10; ++exponent) value /= 10;
  for (; value < 1; --exponent) value *= 10;
  int64_t digits = static_cast<int64_t>(value * 100000 + 0.5);
  if (digits >= 1000000) {
    digits /= 10;
    ++exponent;
  }
  const bool scientific = exponent < -4 || exponent >= 6;
  // Digits before the point; at 0 or below, "0." and zeros come first.
  const int point = scientific ? 1 : exponent + 1;
  char six[24];
  DigitsOf(digits, six);
  char text[24];
  int length = 0;
  for (int k = point < 1 ? point - 1 : 0; k < 6; ++k) {
    if (k == point) text[length++] = '.';
    text[length++] = k < 0 ? '0' : six[k];
  }
  if (point < 6) {
    while (text[length - 1] == '0') --length;
    if (text[length - 1] == '.') --length;
  }
  text[length] = 0;
  Put(text);
  if (scientific) {
    Put(exponent < 0 ? "e-" : "e+");
    if (exponent < 0) exponent = -exponent;
    if (exponent < 10) PutByte('0');
    PutNumber(exponent);
  }
}

using Column = char[24];

// The table's columns of entry number (0: the headings), as zevpack list writes them.
void EntryColumns(int32_t number, Column (&columns)[4]) {
  if (number == 0) {
    const char* const kHeadings[4] = {"#", "kind", "offset", "size"};
    for (int c = 0; c < 4; ++c)
      for (int i = 0; (columns[c][i] = kHeadings[c][i]) != 0; ++i) {
      }
    return;
  }
  const PackageEntry entry = Entry(number);
  DigitsOf(number, columns[0]);
  const char* kind = entry.Kind == kFileEntry        ? "file"
                     : entry.Kind == kExecutableEntry ? "executable"
                     : entry.Kind == kDirectoryEntry  ? "dir"
                                                      : "kind ";
  int length = 0;
  for (; kind[length] != 0; ++length) columns[1][length] = kind[length];
  columns[1][length] = 0;
  if (length == 5) DigitsOf(entry.Kind, columns[1] + 5);
  DigitsOf(entry.Offset, columns[2]);
  DigitsOf(entry.Size, columns[3]);
}

[[noreturn]] void ListPackage() {
  ReadBuildData();
  const BuildDataHeader& h = *BuildData();
  char crc[9];
  for (int i = 0; i < 8; ++i) crc[i] = "0123456789ABCDEF"[(h.ArchiveCrc >> (28 - 4 * i)) & 15];
  crc[8] = 0;
  Put("target      linux\nstub image  ");
  PutNumber(h.StubImageSize);
  Put(" bytes\narchive     ");
  PutNumber(h.ArchiveSize);
  Put(" bytes, CRC-32 ");
  Put(crc);
  Put("\nstored      ");
  PutNumber(h.StoredArchiveSize);
  if (h.Codec == kDeflateCodec) {
    Put(" bytes, deflate with a window of ");
    PutNumber(h.WindowBits);
    Put(" bits");
  } else {
    Put(" bytes, stored");
  }
  Put("\nentries     ");
  PutNumber(h.EntryCount);
  Put(", ");
  PutCells(h.CellsPerEntry);
  Put(" progress cells each\nreleaser    ");
  const ShortText<10>& releaser = h.release.ReleaserName;
  uint8_t shown[10];
  int shownLength = releaser.length;
  for (int i = 0; i < shownLength; ++i) shown[i] = static_cast<uint8_t>(releaser.chars[i] - kNameShift);
  while (shownLength > 0 && shown[shownLength - 1] == 0) --shownLength;
  PutShown(shown, shownLength);
  Put("\ndate        ");
  PutShown(h.release.ReleaseDate.chars, h.release.ReleaseDate.length);
  Put("\ntime        ");
  PutShown(h.release.ReleaseTime.chars, h.release.ReleaseTime.length);
  Put(EntryCount() > 0 ? "\n\n" : "\n");
  int widths[4] = {};
  Column columns[4];
  for (int pass = 0; pass < 2; ++pass) {
    for (int32_t number = 0; number <= EntryCount() && EntryCount() > 0; ++number) {
      EntryColumns(number, columns);
      for (int c = 0; c < 4; ++c) {
        if (pass == 0) {
          Widen(widths[c], Length(columns[c]));
        } else {
          PutColumn(columns[c], widths[c], c != 1);
          Put("  ");
        }
      }
      if (pass == 1) {
        if (number == 0) {
          Put("name");
        } else {
          PutName(Entry(number).Name, false);
        }
        PutByte('\n');
      }
    }
  }
  FlushOutput();
  EndProgram(0);
}

// One line for each entry as its work starts: its path below the destination.
void ReportEntry(InstallStage stage, int32_t number) {
  if (stage != InstallStage::EntryBegins) return;
  const PackageEntry entry = Entry(number);
  if (entry.Kind == kDirectoryEntry) {
    Assign(EntryDirectory, entry.Name);
    PutName(EntryDirectory, true);
  } else {
    if (!EntryDirectory.Empty()) {
      PutName(EntryDirectory, true);
      PutByte('/');
    }
    PutName(entry.Name, false);
  }
  Put(entry.Kind == kDirectoryEntry ? "/\n" : "\n");
  FlushOutput();
}

bool Same(const char* a, const char* b) {
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

void PutUsage(const char* program) {
  Put("usage: ");
  Put(program);
  Put(kUsage);
}

[[noreturn]] void RefuseArguments(const char* program) {
  PutUsage(program);
  WriteToStream(2, Output, OutputLength);
  EndProgram(kUsageError);
}

// The host path as a DOS path: code page 437, "/" as "\"; false when it has no such
// form (a "\" of its own would read as a separator).
bool TakeDestination(const char* path) {
  uint8_t codes[Text::capacity];
  const int count = NameFromUtf8(path, Length(path), codes, Text::capacity);
  if (count < 0) return false;
  Destination.length = 0;
  for (int i = 0; i < count; ++i) {
    if (codes[i] == '\\') return false;
    AppendChar(Destination, codes[i] == '/' ? '\\' : codes[i]);
  }
  return true;
}

[[noreturn]] void CheckPackage() {
  StartFiles();
  Assign(TemporaryName, kTemporaryArchiveName);
  EraseAtRunError(TemporaryName);
  SeparateAndCheckArchive();
  FileVar archive;
  BindName(archive, TemporaryName);
  EraseFile(archive);
  EndProgram(0);
}

[[noreturn]] void InstallUnattended(bool quiet, bool runInformation) {
  StartFiles();
  if (!quiet) StageObserver = ReportEntry;
  SeparateAndCheckArchive();
  PrepareDestination();
  UnpackAll(Destination);
  ClearScreen();
  EndAfterInformation(runInformation);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc <= 1) {
    StartFiles();
    InitScreen();
    InitLineEditor();
    RunMainSequence();
  }
  Action action = kNoAction;
  bool quiet = false;
  bool runInformation = true;
  bool usable = true;
  for (int i = 1; i < argc && usable; ++i) {
    // The actions in the order of Action from kInstall on, then the two options of --target.
    const char* const kWords[] = {"--target", "--list", "--check", "--help", "--version", "--quiet", "--no-info"};
    constexpr int kQuietWord = 5;
    constexpr int kNoInfoWord = 6;
    constexpr int kWordCount = 7;
    int word = 0;
    while (word < kWordCount && !Same(argv[i], kWords[word])) ++word;
    if (word == kQuietWord) {
      quiet = true;
    } else if (word == kNoInfoWord) {
      runInformation = false;
    } else {
      // One action only; --target takes the next word as its directory.
      usable = word < kQuietWord && action == kNoAction &&
               (word > 0 || (i + 1 < argc && TakeDestination(argv[++i])));
      action = static_cast<Action>(kInstall + word);
    }
  }
  if (!usable || action == kNoAction || ((quiet || !runInformation) && action != kInstall)) RefuseArguments(argv[0]);
  switch (action) {
    case kHelp:
      PutUsage(argv[0]);
      Put(kHelpText);
      FlushOutput();
      EndProgram(0);
    case kVersion:
      Put("zevpack installer " ZEV_VERSION "\n");
      FlushOutput();
      EndProgram(0);
    default:
      break;
  }
  InitUnseenScreen();
  if (action == kList) ListPackage();
  if (action == kCheck) CheckPackage();
  InstallUnattended(quiet, runInformation);
}
