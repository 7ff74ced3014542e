/* SPDX-License-Identifier: MIT */
/* icv_maxrss: runs a command and writes "SECONDS MAXRSS_KIB" (wall time and
 * peak resident set size of the child) to a file, for bench/run.sh where
 * /usr/bin/time is missing or cannot print the peak RSS.
 *
 *   icv_maxrss OUTFILE COMMAND [ARG]...
 *
 * The exit status is the command's (127 when it cannot be run). */
#define _DEFAULT_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int main(int argc, char **argv) {
  struct timespec t0, t1;
  struct rusage ru;
  int status = 0;
  pid_t pid;
  FILE *out;
  double seconds;

  if (argc < 3) {
    fprintf(stderr, "usage: %s OUTFILE COMMAND [ARG]...\n", argv[0]);
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &t0);
  pid = fork();
  if (pid < 0) {
    perror("icv_maxrss: fork");
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    perror("icv_maxrss: exec");
    _exit(127);
  }
  if (wait4(pid, &status, 0, &ru) < 0) {
    perror("icv_maxrss: wait4");
    return 2;
  }
  clock_gettime(CLOCK_MONOTONIC, &t1);
  seconds = (double)(t1.tv_sec - t0.tv_sec) + (double)(t1.tv_nsec - t0.tv_nsec) / 1e9;
  out = fopen(argv[1], "w");
  if (out == NULL) {
    perror("icv_maxrss: output file");
    return 2;
  }
  fprintf(out, "%.6f %ld\n", seconds, ru.ru_maxrss);
  fclose(out);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
}
