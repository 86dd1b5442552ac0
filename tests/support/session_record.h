/* What the session launcher writes on descriptor 3 when the program has ended,
 * read back by the harness: one layout for both sides (see session_launcher.c). */
#pragma once

struct EndRecord {
  int waitStatus;
  int padding;
  long long maxResidentKiB;  /* ru_maxrss */
  long long userMicroseconds;
  long long systemMicroseconds;
  long long sampledPeakKiB;  /* the largest VmRSS seen; 0 if none was */
  char modes[512];           /* `stty -g` form, NUL-padded */
};
