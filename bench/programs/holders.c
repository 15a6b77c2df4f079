/* holders COUNT DIR: starts COUNT sleeping processes shaped like an
 * ordinary device's: each works in DIR, holds 16 descriptors (files of DIR,
 * of /system and /dev/null) and maps two files and one anonymous region.
 * Writes "ready" once every process holds its files, then sleeps until
 * killed; the processes end with it (parent-death signal).
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

enum { kDescriptors = 16 };

static const char* const kOpened[] = {
    "cleanup-after.png",
    "restore-apps.sh",
    "/system/build.prop",
    "/dev/null",
};
static const char* const kMapped[] = {
    "cleanup-20261015-app-data.tar.gz",
    "/system/lib/libc.so",
};

static int hold(const char* dir) {
  if (chdir(dir) != 0) return 1;
  for (int i = 0; i < kDescriptors; ++i) {
    if (open(kOpened[i % 4], O_RDONLY | O_CLOEXEC) < 0) return 1;
  }
  for (size_t i = 0; i < sizeof kMapped / sizeof kMapped[0]; ++i) {
    const int fd = open(kMapped[i], O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0) return 1;
    if (mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED) return 1;
    close(fd);
  }
  void* anonymous = mmap(NULL, 65536, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return anonymous == MAP_FAILED;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: holders COUNT DIR\n");
    return 2;
  }
  const int count = atoi(argv[1]);
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return 1;
  for (int i = 0; i < count; ++i) {
    const pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      close(ready[0]);
      const char status = hold(argv[2]) == 0 ? '+' : '-';
      if (write(ready[1], &status, 1) != 1) _exit(1);
      close(ready[1]);
      for (;;)
        pause();
    }
  }
  close(ready[1]);
  int held = 0;
  char status;
  while (held < count && read(ready[0], &status, 1) == 1) {
    if (status != '+') {
      fprintf(stderr, "holders: a process could not hold its files\n");
      return 1;
    }
    ++held;
  }
  if (held != count) return 1;
  printf("ready\n");
  fflush(stdout);
  for (;;)
    pause();
}
