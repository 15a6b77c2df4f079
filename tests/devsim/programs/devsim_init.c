/* PID 1 of the simulated device.
 *
 *   /devsim/init READY_FD PROGRAM...
 *
 * Starts each PROGRAM (a path, or "sh:COMMAND" for a shell command line) as
 * its own child, so that the device's agent and watchdog have parent 1,
 * writes "R" to READY_FD once every program has been executed (or "E" and
 * the reason when one could not be), then reaps children forever. It never
 * exits on its own; the host ends the device by killing it.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static void report(int fd, const char* text) {
  size_t done = 0;
  const size_t length = strlen(text);
  while (done < length) {
    ssize_t n = write(fd, text + done, length - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += (size_t)n;
  }
}

/* Runs one program; returns 0 once it has executed, else the exec errno.
 * A close-on-exec pipe tells the two apart: it closes on a successful exec
 * and carries the errno otherwise. */
static int start(const char* program) {
  int status_pipe[2];
  if (pipe2(status_pipe, O_CLOEXEC) != 0) return errno;
  pid_t pid = fork();
  if (pid < 0) return errno;
  if (pid == 0) {
    close(status_pipe[0]);
    char* const env[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", NULL};
    if (strncmp(program, "sh:", 3) == 0) {
      char* const argv[] = {"/bin/sh", "-c", (char*)program + 3, NULL};
      execve(argv[0], argv, env);
    } else {
      char* const argv[] = {(char*)program, NULL};
      execve(program, argv, env);
    }
    int error = errno;
    (void)!write(status_pipe[1], &error, sizeof error);
    _exit(127);
  }
  close(status_pipe[1]);
  int error = 0;
  ssize_t n;
  do {
    n = read(status_pipe[0], &error, sizeof error);
  } while (n < 0 && errno == EINTR);
  close(status_pipe[0]);
  return n == (ssize_t)sizeof error ? error : 0;
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int ready_fd = atoi(argv[1]);
  for (int i = 2; i < argc; ++i) {
    int error = start(argv[i]);
    if (error != 0) {
      char message[512];
      snprintf(message, sizeof message, "Einit could not start %s: %s", argv[i], strerror(error));
      report(ready_fd, message);
      close(ready_fd);
      return 1;
    }
  }
  report(ready_fd, "R");
  close(ready_fd);
  for (;;) {
    if (waitpid(-1, NULL, 0) < 0 && errno == ECHILD) pause();
  }
}
