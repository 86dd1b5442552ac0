/* Starts a program as the leader of a new session whose controlling terminal is
 * standard input, and reports its process id on descriptor 3.
 *
 *   session_launcher PROGRAM [ARG...]
 *
 * The harness forks from a large test process, and Linux counts a process's
 * resident size before exec into its peak (ru_maxrss). Forking the program from
 * this small static image keeps that figure the program's own. The launcher exits
 * at once; the harness, registered as child subreaper, inherits the program and
 * reaps it.
 *
 * Report on descriptor 3: two ints, the program's pid and the errno of a failed
 * start (0 when exec succeeded).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/types.h>
#include <unistd.h>

enum { kReportFd = 3 };

static int WriteAll(int fd, const void* data, size_t size) {
  const char* p = (const char*)data;
  while (size > 0) {
    ssize_t n = write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    size -= (size_t)n;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  int failure[2];
  if (pipe2(failure, O_CLOEXEC) != 0) return 3;

  pid_t pid = fork();
  if (pid < 0) return 4;
  if (pid == 0) {
    close(failure[0]);
    close(kReportFd);
    int error = 0;
    if (setsid() < 0 || ioctl(0, TIOCSCTTY, 0) < 0) {
      error = errno;
    } else {
      execv(argv[1], argv + 1);
      error = errno;
    }
    WriteAll(failure[1], &error, sizeof error);
    _exit(127);
  }

  close(failure[1]);
  int report[2] = {(int)pid, 0};
  ssize_t n;
  do {
    n = read(failure[0], &report[1], sizeof report[1]);
  } while (n < 0 && errno == EINTR);
  if (n != (ssize_t)sizeof report[1]) report[1] = 0;
  return WriteAll(kReportFd, report, sizeof report) == 0 ? 0 : 5;
}
