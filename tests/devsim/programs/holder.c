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
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

/* Receives the descriptor sent in flight and reports the file it leads to. */
static int report_in_flight(void) {
  struct one_descriptor m;
  prepare(&m);
  if (recvmsg(in_flight[1], &m.message, 0) != 1) return fail("recvmsg");
  struct cmsghdr* header = CMSG_FIRSTHDR(&m.message);
  if (header == NULL || header->cmsg_type != SCM_RIGHTS) return fail("no descriptor");
  int fd;
  memcpy(&fd, CMSG_DATA(header), sizeof(int));
  struct stat st;
  if (fstat(fd, &st) != 0) return fail("fstat");
  printf("size %lld links %lu\n", (long long)st.st_size, (unsigned long)st.st_nlink);
  fflush(stdout);
  return 0;
}

static int send_in_flight(const char* path, int flags) {
  int* pair = in_flight;
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail("socketpair");
  const int fd = open(path, flags | O_CLOEXEC);
  if (fd < 0) return fail("open");
  struct one_descriptor m;
  prepare(&m);
  struct cmsghdr* header = CMSG_FIRSTHDR(&m.message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(header), &fd, sizeof(int));
  if (sendmsg(pair[0], &m.message, 0) != 1) return fail("sendmsg");
  if (close(fd) != 0) return fail("close");
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: devsim-holder posix|ofd|inflight|pathflight PATH\n");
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
  if (failed != 0) return failed;
  printf("ready\n");
  fflush(stdout);
  for (;;) {
    pause();
    if (take_back) {
      take_back = 0;
      if (report_in_flight() != 0) return 1;
    }
  }
}
