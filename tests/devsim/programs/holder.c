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
 */
#define _GNU_SOURCE
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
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

static int send_in_flight(const char* path) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail("socketpair");
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open");
  char byte = 'x';
  struct iovec iov = {&byte, 1};
  char control[CMSG_SPACE(sizeof(int))];
  memset(control, 0, sizeof control);
  struct msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = &iov;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  struct cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  header->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(header), &fd, sizeof(int));
  if (sendmsg(pair[0], &message, 0) != 1) return fail("sendmsg");
  if (close(fd) != 0) return fail("close");
  return 0;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: devsim-holder posix|ofd|inflight PATH\n");
    return 2;
  }
  int failed = 2;
  if (strcmp(argv[1], "posix") == 0) failed = lock_whole_file(argv[2], F_SETLK);
  if (strcmp(argv[1], "ofd") == 0) failed = lock_whole_file(argv[2], F_OFD_SETLK);
  if (strcmp(argv[1], "inflight") == 0) failed = send_in_flight(argv[2]);
  if (failed != 0) return failed;
  printf("ready\n");
  fflush(stdout);
  for (;;)
    pause();
}
