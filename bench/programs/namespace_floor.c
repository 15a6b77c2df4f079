/* namespace-floor RUNS: the least work a walk of every task's mount
 * namespace view can do. Per task it makes the same system calls the
 * recovery namespace proof makes, and nothing else: no parsing beyond
 * finding the system partition's mount point, no allocation, no sets.
 * Then, as the proof does, it goes to the root of every namespace seen
 * (its own by the chroot climb, in the process, and back; others by setns
 * in a forked child that hands 16 bytes back over a pipe), reads the
 * mountinfo there, and opens and statfs's the system mount point and
 * every mount of a block device; in its own namespace it also asks every
 * loop device what backs it and lists the system device's holders. The
 * whole walk runs in a forked child that hands its answer back over a
 * pipe, as the proof's walk does (its deadline: a file system that never
 * answers cannot hold the caller up).
 * Prints "median_us MEDIAN min_us MIN tasks TASKS" over RUNS walks.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <linux/loop.h>
#include <poll.h>
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { kMaxNamespaces = 64, kMaxRuns = 1000 };

static char listing_buffer[32768];
static char task_buffer[32768];
static char fd_buffer[32768];
static char text[2097152];

static const int kDirectory = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

/* Opens, checks through the descriptor and by name, reads to the end. */
static ssize_t read_entry(int dir, const char* name) {
  const int fd = openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat opened, named;
  struct statfs fs;
  fstat(fd, &opened);
  fstatfs(fd, &fs);
  fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW);
  size_t total = 0;
  ssize_t n;
  while ((n = read(fd, text + total, 4096)) > 0)
    total += (size_t)n;
  close(fd);
  return (ssize_t)total;
}

static void check_directory(int fd) {
  struct stat st;
  struct statfs fs;
  fstat(fd, &st);
  fstatfs(fd, &fs);
}

/* Calls f(dir, name) for every decimal name of the directory. */
static void each_decimal(int dir, char* buffer, void (*f)(int, const char*, void*), void* arg) {
  const int list = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (list < 0) return;
  long n;
  while ((n = syscall(SYS_getdents64, list, buffer, 32768)) > 0) {
    for (long at = 0; at < n;) {
      struct dirent64* entry = (struct dirent64*)(buffer + at);
      at += entry->d_reclen;
      if (entry->d_name[0] >= '0' && entry->d_name[0] <= '9') f(dir, entry->d_name, arg);
    }
  }
  close(list);
}

struct Walk {
  dev_t ns_dev[kMaxNamespaces];
  ino_t ns_ino[kMaxNamespaces];
  int ns_fd[kMaxNamespaces];
  int namespaces;
  int tasks;
};

static void look_at_descriptor(int fds, const char* name, void* arg) {
  (void)arg;
  struct stat st;
  fstatat(fds, name, &st, 0);
}

static void keep_namespace(struct Walk* walk, int fd, const struct stat* st) {
  for (int i = 0; i < walk->namespaces; ++i) {
    if (walk->ns_dev[i] == st->st_dev && walk->ns_ino[i] == st->st_ino) {
      close(fd);
      return;
    }
  }
  if (walk->namespaces == kMaxNamespaces) {
    close(fd);
    return;
  }
  walk->ns_dev[walk->namespaces] = st->st_dev;
  walk->ns_ino[walk->namespaces] = st->st_ino;
  walk->ns_fd[walk->namespaces++] = fd;
}

static void examine_task(int tasks, const char* tid, void* arg) {
  struct Walk* walk = arg;
  const int task = openat(tasks, tid, kDirectory);
  if (task < 0) return;
  check_directory(task);
  read_entry(task, "stat");
  struct stat st;
  fstatat(task, "exe", &st, 0);
  const int ns = openat(task, "ns/mnt", O_RDONLY | O_CLOEXEC);
  struct stat ns_st;
  fstat(ns, &ns_st);
  const int root = openat(task, "root", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root >= 0) {
    fstat(root, &st);
    const ssize_t length = read_entry(task, "mountinfo");
    if (length > 0 && memmem(text, (size_t)length, " /system ", 9) != NULL) {
      const int mount_point =
          openat(root, "system", O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
      struct statfs fs;
      fstatfs(mount_point, &fs);
      close(mount_point);
    }
  }
  const int fds = openat(task, "fd", kDirectory);
  each_decimal(fds, fd_buffer, look_at_descriptor, NULL);
  close(fds);
  fstatat(task, "ns/mnt", &st, 0);
  read_entry(task, "stat");
  if (root >= 0) {
    fstatat(task, "root", &st, 0);
    close(root);
  }
  keep_namespace(walk, ns, &ns_st);
  close(task);
  ++walk->tasks;
}

static void examine_process(int proc, const char* pid, void* arg) {
  const int process = openat(proc, pid, kDirectory);
  if (process < 0) return;
  check_directory(process);
  const int tasks = openat(process, "task", kDirectory);
  check_directory(tasks);
  each_decimal(tasks, task_buffer, examine_task, arg);
  close(tasks);
  close(process);
}

/* The opening and statfs of one mount point below the root, as the proof
 * makes it for a block mount. */
static void look_at_mount(int root, const char* relative) {
  struct stat st;
  fstatat(root, relative, &st, AT_SYMLINK_NOFOLLOW);
  const int fd = openat(root, relative, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  struct statfs fs;
  fstat(fd, &st);
  fstatfs(fd, &fs);
  close(fd);
}

/* Every line of the text whose device's major number is not 0: its mount
 * point (field 5) below the root; the system mount point also by statvfs. */
static void look_at_block_mounts(int root, size_t length) {
  char* line = text;
  while (line < text + length) {
    char* end = memchr(line, '\n', (size_t)(text + length - line));
    if (end == NULL) end = text + length;
    *end = '\0';
    char* field[5];
    char* at = line;
    int n = 0;
    while (n < 5 && at < end) {
      field[n++] = at;
      char* space = strchr(at, ' ');
      if (space == NULL) break;
      *space = '\0';
      at = space + 1;
    }
    if (n == 5 && strncmp(field[2], "0:", 2) != 0) {
      const char* relative = strcmp(field[4], "/") == 0 ? "." : field[4] + 1;
      if (strcmp(field[4], "/system") == 0) {
        const int fd = openat(root, relative, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        struct statvfs vfs;
        fstatvfs(fd, &vfs);
        close(fd);
      }
      look_at_mount(root, relative);
    }
    line = end + 1;
  }
}

/* The view from the namespace's root: its mountinfo and mount points. */
static void view_at_root(int proc) {
  const int root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int self = openat(proc, "self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check_directory(self);
  const ssize_t length = read_entry(self, "mountinfo");
  if (length > 0) look_at_block_mounts(root, (size_t)length);
  close(self);
  close(root);
}

/* Lists a directory to its end. */
static void list_all(int dir) {
  while (syscall(SYS_getdents64, dir, listing_buffer, sizeof listing_buffer) > 0) {
  }
}

/* The kernel's loop devices and the system device's holders, once, as the
 * proof asks: /proc/partitions, each loop device's node in /dev/block under
 * the kernel's name for it and LOOP_GET_STATUS64 through it, the system
 * device's sysfs directory, its dev attribute and its holders. */
static void look_at_loops_and_holders(int proc) {
  const ssize_t length = read_entry(proc, "partitions");
  const int nodes = open("/dev/block", kDirectory);
  if (length <= 0 || nodes < 0) return;
  char* line = text;
  while (line < text + length) {
    char* end = memchr(line, '\n', (size_t)(text + length - line));
    if (end == NULL) break;
    *end = '\0';
    unsigned major_number, minor_number;
    char name[64];
    unsigned long long blocks;
    if (sscanf(line, "%u %u %llu %63s", &major_number, &minor_number, &blocks, name) == 4 &&
        major_number == 7) {
      struct stat st;
      fstatat(nodes, name, &st, AT_SYMLINK_NOFOLLOW);
      const int loop = openat(nodes, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
      struct loop_info64 info;
      fstat(loop, &st);
      ioctl(loop, LOOP_GET_STATUS64, &info);
      close(loop);
    }
    line = end + 1;
  }
  close(nodes);
  struct stat system;
  if (stat("/system", &system) != 0) return;
  char path[64];
  snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(system.st_dev), minor(system.st_dev));
  const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  check_directory(dir);
  read_entry(dir, "dev");
  const int holders = openat(dir, "holders", kDirectory);
  check_directory(holders);
  list_all(holders);
  close(holders);
  close(dir);
}

/* The own namespace, in the process: the chroot climb to its root, the
 * view, and the root and working directory put back. */
static void visit_own_root(int proc) {
  const int old_root = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const int old_cwd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fchdir(proc) == 0 && chroot(".") == 0 && fchdir(old_root) == 0) {
    struct stat here, up;
    stat(".", &here);
    for (int step = 0; step < 4096; ++step) {
      if (chdir("..") != 0 || stat(".", &up) != 0) break;
      if (up.st_dev == here.st_dev && up.st_ino == here.st_ino) {
        if (chroot(".") == 0) {
          view_at_root(proc);
          look_at_loops_and_holders(proc);
        }
        break;
      }
      here = up;
    }
  }
  if (fchdir(old_root) != 0 || chroot(".") != 0 || fchdir(old_cwd) != 0) abort();
  close(old_cwd);
  close(old_root);
}

/* Another namespace, in a forked child that enters it. */
static void enter_namespace(int proc, int ns) {
  struct stat target, own;
  fstat(ns, &target);
  fstatat(proc, "self/ns/mnt", &own, 0);
  if (target.st_dev == own.st_dev && target.st_ino == own.st_ino) {
    visit_own_root(proc);
    return;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return;
  const pid_t child = fork();
  if (child == 0) {
    if (syscall(SYS_setns, ns, CLONE_NEWNS) != 0) _exit(1);
    view_at_root(proc);
    char verdict[16] = {0};
    if (write(fds[1], verdict, sizeof verdict) != sizeof verdict) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  struct pollfd p = {fds[0], POLLIN, 0};
  char verdict[64];
  while (poll(&p, 1, 10000) > 0 && read(fds[0], verdict, sizeof verdict) > 0) {
  }
  close(fds[0]);
  if (child > 0) waitpid(child, NULL, 0);
}

static int walk_once(void) {
  struct Walk walk = {.namespaces = 0, .tasks = 0};
  const int proc = open("/proc", kDirectory);
  check_directory(proc);
  each_decimal(proc, listing_buffer, examine_process, &walk);
  for (int i = 0; i < walk.namespaces; ++i) {
    enter_namespace(proc, walk.ns_fd[i]);
    close(walk.ns_fd[i]);
  }
  close(proc);
  return walk.tasks;
}

/* The walk in a forked child; its answer, the task count, over a pipe. */
static int walk_in_child(void) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    const int tasks = walk_once();
    if (write(fds[1], &tasks, sizeof tasks) != sizeof tasks) _exit(1);
    _exit(0);
  }
  close(fds[1]);
  int tasks = -1;
  struct pollfd p = {fds[0], POLLIN, 0};
  if (poll(&p, 1, 20000) > 0 && read(fds[0], &tasks, sizeof tasks) != sizeof tasks) tasks = -1;
  close(fds[0]);
  if (child > 0) waitpid(child, NULL, 0);
  return tasks;
}

static int by_value(const void* a, const void* b) {
  const long long x = *(const long long*)a, y = *(const long long*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  const int runs = argc > 1 ? atoi(argv[1]) : 1;
  if (runs < 1 || runs > kMaxRuns) return 2;
  static long long micros[kMaxRuns];
  int tasks = 0;
  for (int i = 0; i < runs; ++i) {
    struct timespec start, end;
    clock_gettime(CLOCK_MONOTONIC, &start);
    tasks = walk_in_child();
    clock_gettime(CLOCK_MONOTONIC, &end);
    micros[i] = (end.tv_sec - start.tv_sec) * 1000000LL + (end.tv_nsec - start.tv_nsec) / 1000;
  }
  qsort(micros, (size_t)runs, sizeof micros[0], by_value);
  printf("median_us %lld min_us %lld tasks %d\n", micros[runs / 2], micros[0], tasks);
  return 0;
}
