// DOS paths to host places. Each component resolves case-insensitively against
// the host, through directory descriptors, so that nothing swapped in on the way
// can redirect an operation; names cross in UTF-8. The memory of what a directory
// holds and the directories held on the way to a name keep that fast, and the
// operations that add or remove names keep both right.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/cp437.h"
#include "platform/dos_names.h"
#include "platform/posix/host_files.h"

namespace host_files {

int DosFormOf(const char* host, uint8_t* out) { return NameFromUtf8(host, CStringLength(host), out, 255); }

namespace {

DirTag TagOf(const struct stat& st) {
  return DirTag{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), st.st_mtim.tv_sec,
                st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
}

}  // namespace

bool ReadDirTag(int dirFd, DirTag& tag) {
  struct stat st;
  if (StatAt(dirFd, "", st, AT_EMPTY_PATH) != 0) return false;
  tag = TagOf(st);
  return true;
}

namespace {

// Names in code page 437 compared as DOS compares them.
bool SameFolded(const uint8_t* a, int aLength, const uint8_t* b, int bLength) {
  if (aLength != bLength) return false;
  for (int i = 0; i < aLength; ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

bool IsDotName(const uint8_t* name, int length) {
  return (length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.');
}

// ---------------------------------------------------------------------------
// Directory identity and the memory of what a directory holds. Without it every
// new name in a directory of n entries costs a scan of n entries, and unpacking
// 10,000 files into one directory would take minutes.

bool SameTag(const DirTag& a, const DirTag& b) {
  return a.device == b.device && a.inode == b.inode && a.modified == b.modified &&
         a.modifiedNanos == b.modifiedNanos && a.changed == b.changed && a.changedNanos == b.changedNanos;
}

// A name in one case, all capitals or all small letters, has one variant in the
// other case that the host's index finds by name; only names in mixed case need
// remembering.
enum CaseForm : uint8_t { kNoLetters, kCapitals, kSmall, kMixed };

CaseForm FormOf(const uint8_t* name, int length) {
  bool capitals = false;
  bool small = false;
  for (int i = 0; i < length; ++i) {
    capitals = capitals || (name[i] >= 'A' && name[i] <= 'Z');
    small = small || (name[i] >= 'a' && name[i] <= 'z');
  }
  return capitals ? (small ? kMixed : kCapitals) : (small ? kSmall : kNoLetters);
}

// A name outside ASCII is taken as in mixed case: only ASCII is sure to read back
// from UTF-8 as the same bytes.
CaseForm HostFormOf(const char* host, int hostLength, const uint8_t* dosForm, int dosLength) {
  if (hostLength != dosLength) return kMixed;
  for (int i = 0; i < hostLength; ++i)
    if (static_cast<uint8_t>(host[i]) != dosForm[i] || dosForm[i] >= 0x80) return kMixed;
  return FormOf(dosForm, dosLength);
}

// What one directory held as it stood at its tag: whether it has names in
// capitals and in small letters, and a filter of the case-folded names in mixed
// case (a name the filter lacks has no such variant there; a false hit only
// costs a scan). A directory of names in one case, as packages give them, asks
// the filter nothing.
constexpr int kFilterBits = 1 << 19;
constexpr int kMemoryCount = 2;  // the destination and the directory being filled

struct DirectoryMemory {
  bool valid;
  DirTag tag;
  uint32_t lastUse;
  bool hasForm[kMixed];  // names without letters, in capitals, in small letters
  int32_t mixedNames;    // put into the filter since it was cleared
  uint64_t bits[kFilterBits / 64];
};

DirectoryMemory memories[kMemoryCount];
uint32_t memoryClock = 0;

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

// The filter is cleared when its first name goes in, so that a directory of
// names in one case never touches its memory.
void ForgetNames(DirectoryMemory& memory) {
  memory.mixedNames = 0;
  for (bool& has : memory.hasForm) has = false;
}

// A name of the directory, as the host has it.
void RememberName(DirectoryMemory& memory, const char* host, int hostLength, const uint8_t* dosForm,
                  int dosLength) {
  const CaseForm form = HostFormOf(host, hostLength, dosForm, dosLength);
  if (form != kMixed) {
    memory.hasForm[form] = true;
    return;
  }
  if (memory.mixedNames == 0)
    for (uint64_t& word : memory.bits) word = 0;
  const uint64_t hash = FoldedHash(dosForm, dosLength);
  for (int probe = 0; probe < kFilterProbes; ++probe) {
    const uint32_t bit = FilterProbe(hash, probe);
    memory.bits[bit / 64] |= 1ull << (bit % 64);
  }
  ++memory.mixedNames;
}

// Whether a name in mixed case may fold as name does.
bool MayHoldMixed(const DirectoryMemory& memory, const uint8_t* name, int length) {
  if (memory.mixedNames == 0) return false;
  const uint64_t hash = FoldedHash(name, length);
  for (int probe = 0; probe < kFilterProbes; ++probe) {
    const uint32_t bit = FilterProbe(hash, probe);
    if ((memory.bits[bit / 64] >> (bit % 64) & 1) == 0) return false;
  }
  return true;
}

DirectoryMemory* MemoryFor(const DirTag& tag) {
  for (DirectoryMemory& memory : memories)
    if (memory.valid && SameTag(memory.tag, tag)) {
      memory.lastUse = ++memoryClock;
      return &memory;
    }
  return nullptr;
}

// The slot to rebuild for a directory: its own earlier one, else a free or the
// least recently used one.
DirectoryMemory& MemorySlotFor(const DirTag& tag) {
  for (DirectoryMemory& memory : memories)
    if (memory.valid && memory.tag.device == tag.device && memory.tag.inode == tag.inode) return memory;
  DirectoryMemory* oldest = &memories[0];
  for (DirectoryMemory& memory : memories) {
    if (!memory.valid) return memory;
    if (memory.lastUse < oldest->lastUse) oldest = &memory;
  }
  return *oldest;
}

void KnowMemory(DirectoryMemory& memory, const DirTag& tag) {
  memory.valid = true;
  memory.tag = tag;
  memory.lastUse = ++memoryClock;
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
// form is never one of them. Rebuilds the directory's memory on the way. True
// when a variant was chosen.
bool ScanForVariant(int dirFd, const uint8_t* asked, int length, const DirTag* tag, char* chosen) {
  const int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DirectoryMemory* memory = nullptr;
  if (tag != nullptr) {
    memory = &MemorySlotFor(*tag);
    memory->valid = false;
    ForgetNames(*memory);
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
      if (memory != nullptr) RememberName(*memory, entry->name, nameLength, dosForm, dosLength);
      if (SameFolded(dosForm, dosLength, asked, length) && (!found || CompareBytes(entry->name, best) < 0)) {
        for (int i = 0; i <= nameLength; ++i) best[i] = entry->name[i];
        found = true;
      }
    }
  }
  close(fd);
  if (memory != nullptr && complete) KnowMemory(*memory, *tag);
  if (!found) return false;
  for (int i = 0; i <= CStringLength(best); ++i) chosen[i] = best[i];
  if (tag != nullptr) RememberVariant(*tag, asked, length, best);
  return true;
}

// The memory leaves as variants only the name in capitals and the one in small
// letters, where the directory holds names like them: those are looked at by
// name, capitals first, as they come first in byte order. Where one is there and
// so may the asked name be, or a look fails, the long way decides: false.
bool ChooseFromMemory(const DirectoryMemory& memory, int dirFd, const uint8_t* asked, int length, char* chosen,
                      bool* onlyExact) {
  const CaseForm askedForm = FormOf(asked, length);
  constexpr CaseForm kOneCase[] = {kCapitals, kSmall};
  for (const CaseForm form : kOneCase) {
    if (!memory.hasForm[form] || form == askedForm || askedForm == kNoLetters) continue;
    uint8_t variant[255];
    // A letter's two cases differ in one bit.
    for (int i = 0; i < length; ++i)
      variant[i] = IsLetter(asked[i]) ? static_cast<uint8_t>(form == kCapitals ? asked[i] & ~0x20 : asked[i] | 0x20)
                                      : asked[i];
    char host[kHostNameRoom];
    host[NameToUtf8(variant, length, host)] = 0;
    struct stat st;
    if (StatAt(dirFd, host, st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return false;
      continue;
    }
    if (askedForm != kMixed && memory.hasForm[askedForm]) return false;
    for (int i = 0; i <= CStringLength(host); ++i) chosen[i] = host[i];
    return true;
  }
  if (onlyExact != nullptr) *onlyExact = true;
  return true;
}

// The host name for one component in dirFd (chosen has kHostNameRoom bytes): the
// exact name if it exists, else the case variant, else the name as written, each
// in UTF-8. tag, when given, is dirFd's; look, when given, receives what stands at
// the chosen name if that was looked at, and onlyExact whether nothing but the
// exact name can stand there although nothing was looked at.
void ChooseName(int dirFd, const uint8_t* asked, int length, const DirTag* tag, char* chosen,
                NameLook* look = nullptr, bool* onlyExact = nullptr) {
  chosen[NameToUtf8(asked, length, chosen)] = 0;
  if (look != nullptr) look->known = false;
  if (onlyExact != nullptr) *onlyExact = false;
  if (IsDotName(asked, length)) return;
  struct stat st;
  const DirectoryMemory* memory = tag != nullptr ? MemoryFor(*tag) : nullptr;
  if (memory != nullptr && !MayHoldMixed(*memory, asked, length)) {
    if (ChooseFromMemory(*memory, dirFd, asked, length, chosen, onlyExact)) return;
    chosen[NameToUtf8(asked, length, chosen)] = 0;
  }
  const int error = StatAt(dirFd, chosen, st, AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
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
  }
  // A variant found is another name than the one looked at.
  if (ScanForVariant(dirFd, asked, length, tag, chosen) && look != nullptr) look->known = false;
}

void AppendHostPath(HostPlace& place, const char* name) {
  const int room = static_cast<int>(sizeof place.hostPath) - 1;
  for (int i = 0; name[i] != 0 && place.hostLength < room; ++i) place.hostPath[place.hostLength++] = name[i];
  place.hostPath[place.hostLength] = 0;
}

bool IsSymlinkAt(int dirFd, const char* name) {
  struct stat st;
  return StatAt(dirFd, name, st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

// The directories on the way to a path's last component, held open as the last
// resolution found them. Unpacking asks for the same ways again and again: the
// destination at every directory entry, and each entry's parents three times.
// While the directories that hold the way's names keep their tags, a new walk
// would find the same directories; so a held way costs a look at each instead
// of a choice, an open and a close, and a way that shares its start with a held
// one walks only the rest.
constexpr int kWayDepth = 16;  // deeper ways are walked every time
constexpr int kWayCount = 3;   // a rename's two places and the one being resolved

struct KnownWay {
  bool valid;
  int lentTo;  // places resolved through it and not yet released
  uint32_t lastUse;
  bool relative;
  uint8_t text[255];  // the path it was walked for, exactly as written
  int count;                    // directories held from the start of the path
  int fds[kWayDepth];           // the first is the root's, or AT_FDCWD for the current directory
  DirTag tags[kWayDepth];       // as each stood before a name was chosen in it
  uint8_t textEnds[kWayDepth];  // where each one's component ends in text
  int16_t hostEnds[kWayDepth];  // and in hostPath
  char hostPath[3 * 255 + 2];
};

namespace {

KnownWay ways[kWayCount];
uint32_t wayClock = 0;

// The current directory's look, when CurrentDirectory has just taken one, is as
// good as a new one.
bool LookAtDirectory(int dirFd, const DirTag* currentLook, DirTag& tag) {
  if (dirFd == AT_FDCWD && currentLook != nullptr) {
    tag = *currentLook;
    return true;
  }
  return ReadDirTag(dirFd, tag);
}

// The next directory of way, as it stood before a name was chosen in it.
void HoldInWay(KnownWay& way, int fd, const DirTag& tag, int textEnd, int hostEnd) {
  way.fds[way.count] = fd;
  way.tags[way.count] = tag;
  way.textEnds[way.count] = static_cast<uint8_t>(textEnd);
  way.hostEnds[way.count++] = static_cast<int16_t>(hostEnd);
}

void CutWay(KnownWay& way, int count) {
  for (int k = count; k < way.count; ++k)
    if (way.fds[k] != AT_FDCWD) close(way.fds[k]);
  way.count = count;
}

// A way lent to a place keeps its descriptors until the place is released.
void DropWay(KnownWay& way) {
  way.valid = false;
  if (way.lentTo == 0) CutWay(way, 0);
}

// The held way that shares the most directories with the way of path, [start,
// end), cut to those of them whose names still lead where they did, the last
// one's tag read anew; else a free way, empty; null when none is free.
KnownWay* WayFor(const Text& path, int start, int end, bool relative, const DirTag* currentLook) {
  KnownWay* best = nullptr;
  int shared = 0;
  for (KnownWay& way : ways) {
    if (!way.valid || way.lentTo > 0 || way.relative != relative) continue;
    int depth = 0;
    for (; depth < way.count; ++depth) {
      const int at = way.textEnds[depth];
      bool same = at <= end && (at == start || at == end || IsSeparator(path.chars[at]));
      for (int c = 0; c < at && same; ++c) same = way.text[c] == path.chars[c];
      if (!same) break;
    }
    if (depth > shared) best = &way, shared = depth;
  }
  if (best == nullptr) {
    for (KnownWay& way : ways)
      if (way.lentTo == 0 && (best == nullptr || !way.valid || (best->valid && way.lastUse < best->lastUse)))
        best = &way;
    if (best != nullptr) DropWay(*best);
    return best;
  }
  for (int k = 0; k < shared; ++k) {
    DirTag now;
    if (!LookAtDirectory(best->fds[k], currentLook, now)) {
      DropWay(*best);
      break;
    }
    if (k == shared - 1 || !SameTag(now, best->tags[k])) {
      best->tags[k] = now;
      CutWay(*best, k + 1);
      break;
    }
  }
  return best;
}

// After this program changed the directory that place names, its memory follows
// instead of being thrown away (known variants die with the old tag anyway).
// added is a name that now exists there.
void NoteOwnChange(HostPlace& place, const char* added) {
  // A name added or gone where a way passes may change where it leads, and a
  // directory's times need not move within one tick of the clock.
  for (KnownWay& way : ways)
    for (int k = 0; k < way.count - 1 && way.valid; ++k)
      if (!place.tagKnown || SameTag(way.tags[k], place.tag)) DropWay(way);
  if (!place.tagKnown) return;
  DirTag now;
  const bool tagged = ReadDirTag(place.dirFd, now);
  for (DirectoryMemory& memory : memories) {
    if (!memory.valid || !SameTag(memory.tag, place.tag)) continue;
    if (!tagged) {
      memory.valid = false;
      continue;
    }
    uint8_t dosForm[255];
    const int dosLength = added != nullptr ? DosFormOf(added, dosForm) : -1;
    if (dosLength >= 0) RememberName(memory, added, CStringLength(added), dosForm, dosLength);
    memory.tag = now;
  }
  // A second change through the same place finds the memory again.
  if (tagged) place.tag = now;
}

}  // namespace

void ReleasePlace(HostPlace& place) {
  if (place.way != nullptr) {
    if (--place.way->lentTo == 0 && !place.way->valid) DropWay(*place.way);
  } else if (place.dirFd != AT_FDCWD) {
    close(place.dirFd);
  }
  place.way = nullptr;
  place.dirFd = AT_FDCWD;
}

int WayCode(const HostPlace& place, const char* name, int error) {
  NoteHostError(error);
  if (error == ENOENT || error == ENOTDIR)
    return place.relative && IsSymlinkAt(place.dirFd, name) ? kAccessDenied : kPathNotFound;
  return DosCode(error, kNoTransfer);
}

namespace {

// Walks the components of path in [from, to) from place's directory, holding
// each directory in way when one is given: 0 or a DOS code, with place released.
int WalkWay(const Text& path, int from, int to, HostPlace& place, KnownWay* way, const DirTag* currentLook) {
  if (way != nullptr) {
    for (int k = 0; k < to; ++k) way->text[k] = path.chars[k];
    DirTag tag;
    if (way->count == 0 && LookAtDirectory(place.dirFd, currentLook, tag))
      HoldInWay(*way, place.dirFd, tag, from, place.hostLength);
    // Without its start held the way is the place's alone.
    if (way->count == 0) way = nullptr;
  }
  int code = 0;
  for (int i = from;;) {
    while (i < to && IsSeparator(path.chars[i])) ++i;
    if (i >= to) break;
    const int start = i;
    while (i < to && !IsSeparator(path.chars[i])) ++i;
    char name[kHostNameRoom];
    ChooseName(place.dirFd, path.chars + start, i - start, way != nullptr ? &way->tags[way->count - 1] : nullptr,
               name);
    int fd = openat(place.dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == ENOTDIR && !place.relative) {
      // A link's target can change while the directory that holds it stands
      // still: the place takes its directory over, and the way goes.
      if (way != nullptr) {
        --way->count;
        DropWay(*way);
        way = nullptr;
      }
      fd = openat(place.dirFd, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) {
      code = WayCode(place, name, errno);
      break;
    }
    if (way == nullptr) ReleasePlace(place);
    place.dirFd = fd;
    AppendHostPath(place, name);
    AppendHostPath(place, "/");
    DirTag tag;
    if (way != nullptr && way->count < kWayDepth && ReadDirTag(fd, tag)) {
      HoldInWay(*way, fd, tag, i, place.hostLength);
    } else if (way != nullptr) {
      DropWay(*way);
      way = nullptr;
    }
  }
  if (way == nullptr) {
    if (code != 0) ReleasePlace(place);
    return code;
  }
  for (int k = 0; k <= place.hostLength; ++k) way->hostPath[k] = place.hostPath[k];
  way->valid = true;
  way->relative = place.relative;
  way->lastUse = ++wayClock;
  if (code != 0) {
    place.dirFd = AT_FDCWD;
    return code;
  }
  ++way->lentTo;
  place.way = way;
  place.tag = way->tags[way->count - 1];
  place.tagKnown = true;
  return 0;
}

}  // namespace

// 0 on success, kDriveNotValid for another drive than C:, else a DOS code. On
// success the caller owns place and must release it.
int ResolvePlace(const Text& path, HostPlace& place, bool whole) {
  place.dirFd = AT_FDCWD;
  place.way = nullptr;
  place.hasName = false;
  place.trailingSeparator = false;
  place.tagKnown = false;
  place.look.known = false;
  place.onlyExact = false;
  DirTag currentTag;
  const bool currentLooked = TakeCurrentDirectoryLook(currentTag);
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
  place.trailingSeparator = IsSeparator(path.Last()) && i < path.length;
  // The last component is [lastStart, end); the way, [i, wayEnd), is what comes
  // before it, or all of a whole path.
  int end = path.length;
  while (end > i && IsSeparator(path.chars[end - 1])) --end;
  int lastStart = end;
  while (!whole && lastStart > i && !IsSeparator(path.chars[lastStart - 1])) --lastStart;
  int wayEnd = lastStart;
  while (wayEnd > i && IsSeparator(path.chars[wayEnd - 1])) --wayEnd;
  const DirTag* currentLook = currentLooked ? &currentTag : nullptr;
  int components = 0;
  for (int k = i; k < wayEnd; ++k)
    components += !IsSeparator(path.chars[k]) && (k == i || IsSeparator(path.chars[k - 1]));
  KnownWay* way =
      components > 0 && components < kWayDepth ? WayFor(path, i, wayEnd, place.relative, currentLook) : nullptr;
  int from = i;
  if (way != nullptr && way->count > 0) {
    const int last = way->count - 1;
    place.dirFd = way->fds[last];
    from = way->textEnds[last];
    place.hostLength = way->hostEnds[last];
    for (int k = 0; k < place.hostLength; ++k) place.hostPath[k] = way->hostPath[k];
    place.hostPath[place.hostLength] = 0;
  } else if (!place.relative) {
    // openat: the C library's open sets close-on-exec a second time.
    place.dirFd = openat(AT_FDCWD, "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (place.dirFd < 0) {
      const int error = errno;
      place.dirFd = AT_FDCWD;
      return DosCode(error, kNoTransfer);
    }
    AppendHostPath(place, "/");
  }
  const int code = WalkWay(path, from, wayEnd, place, way, currentLook);
  if (code != 0) return code;
  if (!place.tagKnown) place.tagKnown = LookAtDirectory(place.dirFd, currentLook, place.tag);
  if (end > lastStart) {
    ChooseName(place.dirFd, path.chars + lastStart, end - lastStart, place.tagKnown ? &place.tag : nullptr,
               place.name, &place.look, &place.onlyExact);
    AppendHostPath(place, place.name);
    place.hasName = true;
  }
  return 0;
}

int ResolveFilePlace(const Text& path, HostPlace& place) {
  int code = ResolvePlace(path, place);
  if (code == kDriveNotValid) return kPathNotFound;
  if (code != 0) return code;
  if (!place.hasName) code = place.relative ? kPathNotFound : kAccessDenied;  // "C:" names nothing, "C:\" a directory
  else if (place.trailingSeparator) code = kPathNotFound;
  if (code != 0) ReleasePlace(place);
  return code;
}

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
  return StatAt(place.dirFd, place.name, st, follow ? 0 : AT_SYMLINK_NOFOLLOW) == 0 ? 0 : errno;
}

int CreateNameAt(HostPlace& place, int flags, mode_t mode) {
  const int fd = openat(place.dirFd, place.name, flags | O_CREAT | O_EXCL, mode);
  if (fd >= 0) NoteOwnChange(place, place.name);
  return fd;
}

bool RemoveNameAt(HostPlace& place) {
  if (unlinkat(place.dirFd, place.name, 0) != 0) return false;
  NoteOwnChange(place, nullptr);
  return true;
}

bool MakeDirectoryAt(HostPlace& place, mode_t mode) {
  if (mkdirat(place.dirFd, place.name, mode) != 0) return false;
  NoteOwnChange(place, place.name);
  // A directory just made holds nothing: its first file needs no scan.
  struct stat st;
  if (StatAt(place.dirFd, place.name, st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)) {
    const DirTag tag = TagOf(st);
    DirectoryMemory& memory = MemorySlotFor(tag);
    ForgetNames(memory);
    KnowMemory(memory, tag);
  }
  return true;
}

bool RenameNameAt(HostPlace& from, HostPlace& to, unsigned flags) {
  if (syscall(SYS_renameat2, from.dirFd, from.name, to.dirFd, to.name, flags) != 0) return false;
  // The new name first: within one directory the second note finds the memory
  // already retagged and leaves it alone.
  NoteOwnChange(to, to.name);
  NoteOwnChange(from, nullptr);
  return true;
}

}  // namespace host_files
