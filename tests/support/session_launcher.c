/* Plays the login shell of a terminal session for one program.
 *
 *   session_launcher [--keep-hangup] PROGRAM [ARG...]
 *
 * Standard input is the terminal. The launcher makes itself leader of a new
 * session with that terminal as controlling terminal, starts the program in a
 * process group of its own in the foreground, as a shell starts a job, and waits
 * for it. So the program's group is not orphaned and job-control stops work as
 * they do under a shell.
 *
 * The harness forks from a large test process, and Linux counts a process's
 * resident size before exec into its peak (ru_maxrss). Forking the program from
 * this small static image keeps that figure the program's own. ru_maxrss is also
 * off by pages held in per-CPU counts, so the launcher reads the program's VmRSS
 * every millisecond and keeps the largest (resident_sampler.h).
 *
 * A hangup of the terminal reaches the launcher as the session's leader; like a
 * shell it passes SIGHUP (and SIGCONT, for a stopped job) on to the program's
 * group and stays to report how the program ended. With --keep-hangup it ignores
 * the hangup and passes nothing on, as some session leaders do.
 *
 * Records written on descriptor 3:
 *   start: int pid, int errno of a failed start (0 when exec succeeded);
 *   end:   struct EndRecord (session_record.h): the wait status, ru_maxrss, user
 *          and system CPU time, the largest VmRSS seen, and the terminal's modes
 *          right after the program ended, in the form of `stty -g` (empty when
 *          they could not be read).
 *
 * The modes are read before the launcher lets go of the terminal: a
 * pseudo-terminal that nobody holds any more takes its default modes back, so a
 * reading taken later would always look restored.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include "tests/support/resident_sampler.h"
#include "tests/support/session_record.h"

enum { kReportFd = 3 };

/* The modes as `stty -g` writes them. */
static void FormatModes(const struct termios* t, char* out, size_t size) {
  int n = snprintf(out, size, "%lx:%lx:%lx:%lx", (unsigned long)t->c_iflag, (unsigned long)t->c_oflag,
                   (unsigned long)t->c_cflag, (unsigned long)t->c_lflag);
  for (int i = 0; i < NCCS && n > 0 && (size_t)n < size; ++i)
    n += snprintf(out + n, size - (size_t)n, ":%lx", (unsigned long)t->c_cc[i]);
}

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

static pid_t job = 0;

static void OnHangup(int signal) {
  (void)signal;
  if (job > 0) {
    kill(-job, SIGHUP);
    kill(-job, SIGCONT);
  }
}

static int ReportStart(int pid, int error) {
  int record[2] = {pid, error};
  return WriteAll(kReportFd, record, sizeof record);
}

int main(int argc, char** argv) {
  int keepHangup = 0;
  if (argc >= 2 && strcmp(argv[1], "--keep-hangup") == 0) {
    keepHangup = 1;
    --argc;
    ++argv;
  }
  if (argc < 2) return 2;
  if (setsid() < 0 || ioctl(0, TIOCSCTTY, 0) < 0) {
    ReportStart(-1, errno);
    return 3;
  }
  int failure[2];
  if (pipe2(failure, O_CLOEXEC) != 0) {
    ReportStart(-1, errno);
    return 3;
  }

  pid_t pid = fork();
  if (pid < 0) {
    ReportStart(-1, errno);
    return 4;
  }
  if (pid == 0) {
    close(failure[0]);
    close(kReportFd);
    setpgid(0, 0);
    // Taking the foreground from the background would stop us otherwise.
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(0, getpid());
    signal(SIGTTOU, SIG_DFL);
    execv(argv[1], argv + 1);
    int error = errno;
    WriteAll(failure[1], &error, sizeof error);
    _exit(127);
  }

  // Both sides set the group, whichever runs first, as shells do.
  setpgid(pid, pid);
  job = pid;
  struct sigaction hangup;
  hangup.sa_handler = keepHangup ? SIG_IGN : OnHangup;
  hangup.sa_flags = SA_RESTART;
  sigemptyset(&hangup.sa_mask);
  sigaction(SIGHUP, &hangup, NULL);
  signal(SIGTTOU, SIG_IGN);
  tcsetpgrp(0, pid);
  // The launcher keeps one descriptor of the terminal only until it has read the
  // modes the program left; then the terminal closes.
  const int terminal = fcntl(0, F_DUPFD_CLOEXEC, 10);
  close(0);
  close(1);
  close(2);

  close(failure[1]);
  int error = 0;
  ssize_t n;
  do {
    n = read(failure[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  if (n != (ssize_t)sizeof error) error = 0;
  if (ReportStart((int)pid, error) != 0) return 5;

  struct EndRecord end;
  memset(&end, 0, sizeof end);
  const long long sampled = WaitSamplingResident(pid);
  end.sampledPeakKiB = sampled > 0 ? sampled : 0;
  struct rusage usage;
  pid_t done;
  do {
    done = wait4(pid, &end.waitStatus, 0, &usage);
  } while (done < 0 && errno == EINTR);
  if (done != pid) return 6;
  struct termios modes;
  if (terminal >= 0 && tcgetattr(terminal, &modes) == 0) FormatModes(&modes, end.modes, sizeof end.modes);
  if (terminal >= 0) close(terminal);
  end.maxResidentKiB = usage.ru_maxrss;
  end.userMicroseconds = (long long)usage.ru_utime.tv_sec * 1000000 + usage.ru_utime.tv_usec;
  end.systemMicroseconds = (long long)usage.ru_stime.tv_sec * 1000000 + usage.ru_stime.tv_usec;
  return WriteAll(kReportFd, &end, sizeof end) == 0 ? 0 : 7;
}
