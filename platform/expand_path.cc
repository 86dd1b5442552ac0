// ExpandPath: a full path in capitals, worked out on the text alone but for the
// current directory of the drive it names, which the host gives, as DOS reads
// "D:SUB" as SUB in drive D's current directory.
#include "platform/dos_names.h"
#include "platform/files.h"

namespace {

// Room for the current directory, the path behind it and the separators between.
constexpr int kWorkRoom = 2 * 255 + 8;

// The latest expansion when it did not fit, as it was handed back.
Text cutExpansion;
bool cutPending = false;

}  // namespace

bool IsCutExpansion(const Text& path) {
  if (!cutPending) return false;
  if (SameText(path, cutExpansion)) return true;
  return cutExpansion.Last() == '\\' && path.length == cutExpansion.length - 1 &&
         FindText(path, cutExpansion) == 1;
}

void ExpandPath(const Text& path, Text& expanded) {
  Text current;
  CurrentDirectory(current);
  const uint8_t currentDrive = current.length >= 2 && current.chars[1] == ':' ? Upper(current.chars[0]) : 'C';

  int i = 0;
  uint8_t drive = currentDrive;
  if (path.length >= 2 && IsLetter(path.chars[0]) && path.chars[1] == ':') {
    drive = Upper(path.chars[0]);
    i = 2;
  }
  if (drive != currentDrive) DriveDirectory(drive, current);

  // The path from the drive's root, always beginning with a separator.
  uint8_t full[kWorkRoom];
  int n = 0;
  bool unnameable = false;
  if (i >= path.length || !IsSeparator(path.chars[i])) {
    full[n++] = '\\';
    if (current.length > 3) {
      for (int k = 3; k < current.length && !unnameable; ++k) {
        // A current directory too long to name poisons whatever is built on it.
        if (current.chars[k] == 0) unnameable = true;
        else full[n++] = current.chars[k];
      }
      full[n++] = '\\';
    }
  }
  for (; i < path.length; ++i) full[n++] = path.chars[i];

  // Components one by one: "." goes, ".." takes the one before it along, never
  // the drive. An empty last component is a trailing separator and stays.
  uint8_t out[kWorkRoom];
  int m = 0;
  out[m++] = drive;
  out[m++] = ':';
  int p = 0;
  while (p < n) {
    const int start = p + 1;
    int end = start;
    while (end < n && !IsSeparator(full[end])) ++end;
    const int length = end - start;
    if (length == 1 && full[start] == '.') {
      // dropped
    } else if (length == 2 && full[start] == '.' && full[start + 1] == '.') {
      while (m > 2 && out[m - 1] != '\\') --m;
      if (m > 2) --m;
    } else {
      out[m++] = '\\';
      for (int k = start; k < end; ++k) out[m++] = Upper(full[k]);
    }
    p = end;
  }
  if (m == 2) out[m++] = '\\';

  // Nothing is cut silently: a result that does not fit shows what fits, and names
  // nothing until the next expansion. So the text the user sees cannot take the
  // installation elsewhere unseen, and confirmed again it is a path like any other.
  Assign(expanded, out, m);
  cutPending = m > 255 || unnameable;
  if (cutPending) cutExpansion = expanded;
}
