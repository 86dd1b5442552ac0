/* The least a program can do to unpack small files: for each one only
 * openat(O_CREAT|O_EXCL), write and close, with nothing read and nothing looked at.
 *
 *   zev_bench_floor DIR FILES BYTES [PER_DIRECTORY]
 *
 * Makes FILES files of BYTES bytes in DIR (PER_DIRECTORY of them in each of
 * numbered sub-directories when given), named as the installer names them. It
 * is what the installer's unpacking and tar -xf are measured against: the
 * system calls a file cannot do without.
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: zev_bench_floor DIR FILES BYTES [PER_DIRECTORY]\n");
    return 2;
  }
  const long files = atol(argv[2]);
  const long bytes = atol(argv[3]);
  const long perDirectory = argc > 4 ? atol(argv[4]) : 0;
  static char block[1 << 16];
  if (bytes < 0 || bytes > (long)sizeof block) return 2;
  memset(block, 'z', sizeof block);
  int dir = open(argv[1], O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return perror(argv[1]), 1;
  unsigned width = 1;
  for (long n = perDirectory > 0 ? perDirectory - 1 : files - 1; n >= 10 && width < 9; n /= 10) ++width;
  int at = dir;
  for (long i = 0; i < files; ++i) {
    char name[32];
    if (perDirectory > 0 && i % perDirectory == 0) {
      snprintf(name, sizeof name, "D%03ld", i / perDirectory);
      if (mkdirat(dir, name, 0777) != 0) return perror(name), 1;
      if (at != dir) close(at);
      at = openat(dir, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (at < 0) return perror(name), 1;
    }
    snprintf(name, sizeof name, "F%0*ld.BIN", (int)(width % 10), perDirectory > 0 ? i % perDirectory : i);
    const int fd = openat(at, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return perror(name), 1;
    if (bytes > 0 && write(fd, block, (size_t)bytes) != bytes) return perror(name), 1;
    if (close(fd) != 0) return perror(name), 1;
  }
  return 0;
}
