/* Holds a file in a way the finish must find before it writes anything,
 * for tests on the simulated device. Installed into a device and run there:
 *
 *   devsim-holder MODE PATH
 *
 * It writes "ready\n" to standard output once it holds the file, then
 * sleeps until killed.
 *
 *   posix     a POSIX write lock (fcntl F_SETLK) over the whole file
 *   ofd       an open-file-description write lock (F_OFD_SETLK)
 *   inflight  the file's descriptor sent over a unix socket that nobody
 *             reads, then closed: no /proc entry of any process shows it
 *   pathflight the same with an O_PATH descriptor, which no census of
 *             opens counts; on SIGUSR1 it takes the descriptor back and
 *             writes "size N links L" of the file it leads to
 *   nsflight  the file bound, in a child's new mount namespace, onto
 *             /dev/devsim/nsflight.bind; a descriptor of that namespace
 *             sent over a unix socket that nobody reads, and the child
 *             ended: the namespace's only reference is in flight, and no
 *             process is in it. On SIGUSR1 it takes the descriptor back,
 *             enters the namespace and writes "bound size N links L" when
 *             the mount point there still leads to the file it bound,
 *             "unbound size N links L" when it leads to another file (a
 *             child looks, and ends), then sends the descriptor in flight
 *             again
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

static int fail(const char* what) {
  perror(what);
  return 1;
}

static int lock_whole_file(const char* path, int command) {
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail("open");
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, command, &lock) != 0) return fail("lock");
  return 0;
}

static int in_flight[2];
static volatile sig_atomic_t take_back = 0;

static void on_usr1(int signal) {
  (void)signal;
  take_back = 1;
}

/* One byte and room for one descriptor. */
struct one_descriptor {
  char byte;
  struct iovec iov;
  char control[CMSG_SPACE(sizeof(int))];
  struct msghdr message;
};

static void prepare(struct one_descriptor* m) {
  memset(m, 0, sizeof *m);
  m->byte = 'x';
  m->iov.iov_base = &m->byte;
  m->iov.iov_len = 1;
  m->message.msg_iov = &m->iov;
  m->message.msg_iovlen = 1;
  m->message.msg_control = m->control;
  m->message.msg_controllen = sizeof m->control;
}

/* Receives the descriptor sent in flight; -1 on failure. */
static int receive_in_flight(void) {
  struct one_descriptor m;
  prepare(&m);
  if (recvmsg(in_flight[1], &m.message, 0) != 1) {
    perror("recvmsg");
    return -1;
  }
  struct cmsghdr* header = CMSG_FIRSTHDR(&m.message);
  if (header == NULL || header->cmsg_type != SCM_RIGHTS) {
    fprintf(stderr, "no descriptor\n");
    return -1;
  }
  int fd;
  memcpy(&fd, CMSG_DATA(header), sizeof(int));
  return fd;
}

/* Receives the descriptor sent in flight and reports the file it leads to. */
static int report_in_flight(void) {
  const int fd = receive_in_flight();
  if (fd < 0) return 1;
  struct stat st;
  if (fstat(fd, &st) != 0) return fail("fstat");
  printf("size %lld links %lu\n", (long long)st.st_size, (unsigned long)st.st_nlink);
  fflush(stdout);
  return 0;
}

/* Sends fd over the unix socket pair, made at the first call, that nobody
 * reads. */
static int send_descriptor(int fd) {
  int* pair = in_flight;
  static int made = 0;
  if (!made && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return fail("socketpair");
  made = 1;
  struct one_descriptor m;
  prepare(&m);
  struct cmsghdr* header = CMSG_FIRSTHDR(&m.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(header), &fd, sizeof(int));
  if (sendmsg(pair[0], &m.message, 0) != 1) return fail("sendmsg");
  return 0;
}

static int send_in_flight(const char* path, int flags) {
  const int fd = open(path, flags | O_CLOEXEC);
  if (fd < 0) return fail("open");
  if (send_descriptor(fd) != 0) return 1;
  if (close(fd) != 0) return fail("close");
  return 0;
}

static const char kBindPoint[] = "/dev/devsim/nsflight.bind";
static struct stat bound_file; /* what the namespace binds on kBindPoint */

static int same_file(const struct stat* a, const struct stat* b) {
  return a->st_dev == b->st_dev && a->st_ino == b->st_ino;
}

/* A child binds path in a mount namespace of its own and waits; its
 * namespace is sent in flight and the child killed and reaped. */
static int send_namespace_in_flight(const char* path) {
  if (stat(path, &bound_file) != 0) return fail("stat");
  const int point = open(kBindPoint, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (point < 0 || close(point) != 0) return fail("bind point");
  int bound[2];
  if (pipe2(bound, O_CLOEXEC) != 0) return fail("pipe");
  const pid_t child = fork();
  if (child < 0) return fail("fork");
  if (child == 0) {
    struct stat seen;
    if (unshare(CLONE_NEWNS) != 0 || mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 ||
        mount(path, kBindPoint, NULL, MS_BIND, NULL) != 0 || stat(kBindPoint, &seen) != 0 ||
        !same_file(&seen, &bound_file))
      _exit(fail("bind in a new namespace"));
    if (write(bound[1], "b", 1) != 1) _exit(1);
    for (;;)
      pause();
  }
  char c;
  if (read(bound[0], &c, 1) != 1) return fail("the child did not bind");
  if (close(bound[0]) != 0 || close(bound[1]) != 0) return fail("close the pipe");
  char ns[64];
  snprintf(ns, sizeof ns, "/proc/%d/ns/mnt", (int)child);
  const int fd = open(ns, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open the namespace");
  if (kill(child, SIGKILL) != 0 || waitpid(child, NULL, 0) != child) return fail("end the child");
  if (send_descriptor(fd) != 0) return 1;
  if (close(fd) != 0) return fail("close");
  return 0;
}

/* Takes the namespace back; a child enters it and reports what its mount
 * point leads to (the device's own namespace cannot be entered again), and
 * once it has ended the namespace is sent in flight again. */
static int report_namespace_in_flight(void) {
  const int fd = receive_in_flight();
  if (fd < 0) return 1;
  const pid_t child = fork();
  if (child < 0) return fail("fork");
  if (child == 0) {
    struct stat st;
    if (setns(fd, CLONE_NEWNS) != 0) _exit(fail("setns"));
    if (stat(kBindPoint, &st) != 0) _exit(fail("stat the bind point"));
    printf("%s size %lld links %lu\n", same_file(&st, &bound_file) ? "bound" : "unbound",
           (long long)st.st_size, (unsigned long)st.st_nlink);
    _exit(fflush(stdout) == 0 ? 0 : 1);
  }
  int status;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return fail("the look into the namespace");
  if (send_descriptor(fd) != 0) return 1;
  if (close(fd) != 0) return fail("close");
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: devsim-holder posix|ofd|inflight|pathflight|nsflight PATH\n");
    return 2;
  }
  int failed = 2;
  if (strcmp(argv[1], "posix") == 0) failed = lock_whole_file(argv[2], F_SETLK);
  if (strcmp(argv[1], "ofd") == 0) failed = lock_whole_file(argv[2], F_OFD_SETLK);
  if (strcmp(argv[1], "inflight") == 0) failed = send_in_flight(argv[2], O_RDONLY);
  if (strcmp(argv[1], "pathflight") == 0) {
    signal(SIGUSR1, on_usr1);
    failed = send_in_flight(argv[2], O_PATH);
  }
  int (*report)(void) = report_in_flight;
  if (strcmp(argv[1], "nsflight") == 0) {
    signal(SIGUSR1, on_usr1);
    failed = send_namespace_in_flight(argv[2]);
    report = report_namespace_in_flight;
  }
  if (failed != 0) return failed;
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    pause();
    if (take_back) {
      take_back = 0;
      if (report() != 0) return 1;
    }
  }
}
