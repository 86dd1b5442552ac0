/* Samples a child's resident size while it runs, for the launchers of the tests
 * and the benchmark.
 *
 * Since Linux 6.2 ru_maxrss comes from per-CPU counters read without summing
 * them: up to 31 pages for each CPU the program ran on are missed or counted
 * twice, so it moves in 128 KiB steps from run to run. /proc/PID/status sums
 * them. */
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

/* The resident size in KiB as /proc/PID/status counts it; -1 once there is none. */
static long ResidentKiB(int statusFd) {
  char text[2048];
  ssize_t n = pread(statusFd, text, sizeof text - 1, 0);
  if (n <= 0) return -1;
  text[n] = '\0';
  const char* field = strstr(text, "\nVmRSS:");
  return field ? strtol(field + 7, NULL, 10) : -1;
}

/* Waits until the child pid has ended, without reaping it, reading its VmRSS
 * every millisecond meanwhile. Returns the largest in KiB (0 if none was read),
 * or -1 when the child cannot be watched. */
static long long WaitSamplingResident(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
  const int statusFd = open(path, O_RDONLY | O_CLOEXEC);
  const int pidFd = (int)syscall(SYS_pidfd_open, pid, 0);
  long long peak = -1;
  if (statusFd >= 0 && pidFd >= 0) {
    peak = 0;
    for (;;) {
      const long resident = ResidentKiB(statusFd);
      if (resident > peak) peak = resident;
      struct pollfd ended = {.fd = pidFd, .events = POLLIN};
      if (poll(&ended, 1, 1) > 0) break;
    }
  }
  if (statusFd >= 0) close(statusFd);
  if (pidFd >= 0) close(pidFd);
  return peak;
}
