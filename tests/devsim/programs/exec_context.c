/* Runs a program in another SELinux domain, for the tests on the guest's
 * SELinux boot. Installed into a device and run there:
 *
 *   devsim-exec-context CONTEXT PROGRAM [ARGUMENT...]
 *
 * It writes CONTEXT ("u:r:ota_finish_t") to /proc/self/attr/exec, which
 * the kernel applies to this thread's next exec only, and executes PROGRAM:
 * the policy decides whether the domain may be entered by PROGRAM's file
 * (the exec fails otherwise, and this program exits 126). What libselinux's
 * setexeccon does, without libselinux. Exits 125 when the context is not
 * accepted (SELinux off, or a context the policy does not know).
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fputs("usage: devsim-exec-context CONTEXT PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  const int fd = open("/proc/self/attr/exec", O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    perror("open /proc/self/attr/exec");
    return 125;
  }
  const size_t length = strlen(argv[1]);
  /* One write: the kernel takes the context from a single write at the
   * start of the file, and a short one would name another context. */
  const ssize_t written = write(fd, argv[1], length);
  if (written < 0 || (size_t)written != length) {
    fprintf(stderr, "write %s to /proc/self/attr/exec: %s\n", argv[1],
            written < 0 ? strerror(errno) : "short write");
    close(fd);
    return 125;
  }
  if (close(fd) != 0) {
    perror("close /proc/self/attr/exec");
    return 125;
  }
  execv(argv[2], argv + 2);
  fprintf(stderr, "exec %s in %s: %s\n", argv[2], argv[1], strerror(errno));
  return 126;
}
