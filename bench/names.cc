// How much a file costs as its directory fills, through the platform's own file
// operations and through the floor's three system calls, with no installer around
// them.
//
//   zev_bench_names DIR FILES
//
// Makes FILES files of 1 KiB in DIR/platform with CreateFile, WriteBlock and
// CloseFile, and as many in DIR/floor with openat(O_CREAT|O_EXCL), write and
// close, and prints the time per file over each stretch: the first 1,000, up to
// 10,000, up to 64,000, and up to FILES.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/files.h"

namespace {

double Now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

char block[1024];

void ThroughThePlatform(long i) {
  char name[16];
  snprintf(name, sizeof name, "F%06ld.BIN", i % 1000000);
  Text text;
  Assign(text, name);
  FileVar f{};
  BindName(f, text);
  CreateFile(f, 1);
  WriteBlock(f, block, sizeof block);
  CloseFile(f);
}

void ThroughTheFloor(long i) {
  char name[16];
  snprintf(name, sizeof name, "F%06ld.BIN", i % 1000000);
  const int fd = openat(AT_FDCWD, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0 || write(fd, block, sizeof block) != sizeof block || close(fd) != 0) {
    perror(name);
    exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: zev_bench_names DIR FILES\n");
    return 2;
  }
  const long files = atol(argv[2]);
  const long marks[] = {1000, 10000, 64000, files};
  struct Way {
    const char* name;
    void (*make)(long);
  };
  const Way ways[] = {{"platform", ThroughThePlatform}, {"floor", ThroughTheFloor}};
  for (const Way& way : ways) {
    char place[4096];
    snprintf(place, sizeof place, "%s/%s", argv[1], way.name);
    if (mkdir(place, 0777) != 0 || chdir(place) != 0) {
      perror(place);
      return 1;
    }
    printf("%-8s", way.name);
    long made = 0;
    for (const long mark : marks) {
      if (mark <= made || mark > files) continue;
      const long from = made;
      const double start = Now();
      for (; made < mark; ++made) way.make(made);
      printf("  %ld-%ld: %.1f us", from, mark, (Now() - start) * 1e6 / static_cast<double>(mark - from));
      fflush(stdout);
    }
    printf("\n");
  }
  return LastIoResult();
}
