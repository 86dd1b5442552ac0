/* Starts one program for the benchmark and reports what it cost.
 *
 *   zev_bench_launch [--terminal] PROGRAM [ARG...]
 *
 * With --terminal, standard input is a terminal: the launcher becomes leader of a
 * new session with it as controlling terminal and puts the program's group in the
 * foreground, as a login shell would.
 *
 * Linux counts a process's resident size before exec into its peak (ru_maxrss), so
 * a program forked from the benchmark's interpreter would report the interpreter's
 * size. Forking from this small static image keeps the figure the program's own.
 *
 * ru_maxrss is also off by pages held in per-CPU counts, so the launcher reads the
 * program's VmRSS every millisecond and reports the largest it saw as well
 * (tests/resident_sampler.h).
 *
 * Two lines are written on descriptor 3, times on CLOCK_MONOTONIC in nanoseconds:
 *   start PID NANOSECONDS
 *   end WAIT_STATUS NANOSECONDS MAXRSS_KIB USER_MICROSECONDS SYSTEM_MICROSECONDS
 *       SAMPLED_PEAK_KIB
 */
#define _GNU_SOURCE
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include "tests/support/resident_sampler.h"

enum { kReportFd = 3 };

static long long Now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static void Report(const char* line) {
  size_t left = strlen(line);
  while (left > 0) {
    ssize_t n = write(kReportFd, line, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line += n;
    left -= (size_t)n;
  }
}

int main(int argc, char** argv) {
  int first = 1;
  int terminal = 0;
  if (first < argc && strcmp(argv[first], "--terminal") == 0) {
    terminal = 1;
    ++first;
  }
  if (first >= argc) return 2;
  if (terminal && (setsid() < 0 || ioctl(0, TIOCSCTTY, 0) < 0)) return 3;

  char line[160];
  const long long started = Now();
  pid_t pid = fork();
  if (pid < 0) return 4;
  if (pid == 0) {
    close(kReportFd);
    if (terminal) {
      setpgid(0, 0);
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(0, getpid());
      signal(SIGTTOU, SIG_DFL);
    }
    execvp(argv[first], argv + first);
    _exit(127);
  }
  if (terminal) {
    // The benchmark closes the terminal once the program has ended, which hangs up
    // on us as the session's leader, before the report is written.
    signal(SIGHUP, SIG_IGN);
    // Both sides set the group, whichever runs first, as shells do.
    setpgid(pid, pid);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(0, pid);
    // Holding no descriptor of the terminal lets it close when the program ends.
    close(0);
    close(1);
    close(2);
  }
  snprintf(line, sizeof line, "start %d %lld\n", (int)pid, started);
  Report(line);

  const long long sampled_peak = WaitSamplingResident(pid);
  if (sampled_peak < 0) return 6;

  int status = 0;
  struct rusage usage;
  pid_t done;
  do {
    done = wait4(pid, &status, 0, &usage);
  } while (done < 0 && errno == EINTR);
  const long long ended = Now();
  if (done != pid) return 5;
  snprintf(line, sizeof line, "end %d %lld %ld %lld %lld %lld\n", status, ended, usage.ru_maxrss,
           (long long)usage.ru_utime.tv_sec * 1000000 + usage.ru_utime.tv_usec,
           (long long)usage.ru_stime.tv_sec * 1000000 + usage.ru_stime.tv_usec, sampled_peak);
  Report(line);
  return 0;
}
