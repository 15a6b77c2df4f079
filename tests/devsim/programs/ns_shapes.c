/* Processes of the shapes the recovery namespace proof must tell apart,
 * for tests on the simulated device. Installed into a device and run there:
 *
 *   devsim-ns-shapes MODE [ARG]
 *
 * Every long-lived mode writes "ready\n" to standard output once its shape
 * stands, then sleeps until killed.
 *
 *   spawn N              N sleeping children
 *   zombie               one child that has exited and is never reaped
 *   thread-overmount     a second thread in its own mount namespace with a
 *                        writable tmpfs over /system
 *   leader-exits         the same, then the first thread exits: /proc/PID
 *                        reads as a zombie while the second thread lives
 *   chroot-overmount DIR a new mount namespace with a writable tmpfs over
 *                        /system, chrooted into DIR
 *   hold-namespace       holds a descriptor of a mount namespace whose last
 *                        member has exited
 *   bind-namespace DIR   in a new mount namespace, binds the namespace of an
 *                        exited child onto a file in a tmpfs mounted on DIR
 *   rw-system-bind DIR   (as the host's root in the device's mount
 *                        namespace) a new mount namespace with /system bound
 *                        writable on DIR, then joins the device's user
 *                        namespace
 *   foreign-namespace    (as the host's root in the device's mount
 *                        namespace) a new mount namespace, sound, then joins
 *                        the device's user namespace: a namespace device
 *                        root cannot enter
 *   root-bind DIR REC WHAT
 *                        a new mount namespace; "/" bound on DIR (REC
 *                        "rec": recursively, "plain": alone); then in the
 *                        namespace WHAT: "system" a writable tmpfs over
 *                        /system, "backup" the store's backup bound on a
 *                        file, "nothing" nothing; chrooted into DIR: its
 *                        root is init's root
 *                        directory, its mountinfo shows only the bind
 *   stalled-fuse DIR     in a new mount namespace, a FUSE file system on DIR
 *                        whose daemon (this process) never answers, and a
 *                        descriptor of its root held: any stat of it waits
 *                        until this process ends (/dev/fuse must exist)
 *   stalled-fuse-ro DIR  (as the host's root in the device's mount
 *                        namespace) the same, read-only, in this mount
 *                        namespace and with no descriptor of it held, then
 *                        joins the device's user namespace: only a lookup
 *                        through DIR waits
 *   map-shared PATH      PATH opened for writing, mapped shared and
 *                        writable, and the descriptor closed: only the
 *                        mapping holds it
 *   fanotify KIND PATH   (as the host's root in the device's mount
 *                        namespace) a fanotify group with an open mark
 *                        (notification only: nothing ever waits for it) of
 *                        KIND "inode" on PATH, "mount" on PATH's mount or
 *                        "filesystem" on PATH's file system, then joins the
 *                        device's user namespace; the group is never read
 *   churn                forever: short-lived children, some in new mount
 *                        namespaces, some with a second thread, some exiting
 *                        at once, some a moment later; never writes "ready"
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/fanotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

static void die(const char* what) {
  fprintf(stderr, "devsim-ns-shapes: %s: %s\n", what, strerror(errno));
  exit(1);
}

static void ready(void) {
  if (write(1, "ready\n", 6) != 6) die("write ready");
}

static void sleep_forever(void) {
  for (;;)
    pause();
}

/* A mount namespace of its own whose mounts propagate nowhere. */
static void private_namespace(void) {
  if (unshare(CLONE_NEWNS) != 0) die("unshare");
  if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) die("make private");
}

static void make_dir(const char* dir) {
  if (mkdir(dir, 0700) != 0 && errno != EEXIST) die("mkdir");
}

/* A mount namespace of its own with a writable tmpfs on top of /system. */
static void private_overmount(void) {
  private_namespace();
  if (mount("tmpfs", "/system", "tmpfs", 0, "size=64k") != 0) die("mount tmpfs on /system");
}

static int thread_ready[2];

static void* overmount_thread(void* unused) {
  (void)unused;
  private_overmount();
  char c = 'r';
  if (write(thread_ready[1], &c, 1) != 1) die("thread ready");
  sleep_forever();
  return NULL;
}

static void thread_overmount(int leader_exits) {
  if (pipe(thread_ready) != 0) die("pipe");
  pthread_t thread;
  if (pthread_create(&thread, NULL, overmount_thread, NULL) != 0) die("pthread_create");
  char c;
  if (read(thread_ready[0], &c, 1) != 1) die("wait thread");
  ready();
  /* The first thread alone ends; the process lives on in the second. */
  if (leader_exits) syscall(SYS_exit, 0);
  sleep_forever();
}

/* A child in a new mount namespace, stopped until killed. */
static pid_t child_in_new_namespace(void) {
  int fds[2];
  if (pipe(fds) != 0) die("pipe");
  const pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) {
    private_overmount();
    if (write(fds[1], "r", 1) != 1) die("child ready");
    sleep_forever();
  }
  char c;
  if (read(fds[0], &c, 1) != 1) die("wait child");
  close(fds[0]);
  close(fds[1]);
  return child;
}

static void end_child(pid_t child) {
  kill(child, SIGKILL);
  while (waitpid(child, NULL, 0) < 0 && errno == EINTR) {
  }
}

static void hold_namespace(void) {
  const pid_t child = child_in_new_namespace();
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/ns/mnt", (int)child);
  if (open(path, O_RDONLY) < 0) die("open namespace"); /* held until killed */
  end_child(child);
  ready();
  sleep_forever();
}

/* The kernel binds a mount namespace only into an older one (by namespace
 * id), so the holder makes its own namespace first and the child's is the
 * newer. Ids may come from per-CPU batches, so both stay on one CPU; should
 * the kernel still order them the other way, another child is tried. */
static void bind_namespace(const char* dir) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  if (sched_setaffinity(0, sizeof one, &one) != 0) die("sched_setaffinity");
  private_namespace();
  struct stat own;
  if (stat("/proc/self/ns/mnt", &own) != 0) die("stat own namespace");
  make_dir(dir);
  if (mount("tmpfs", dir, "tmpfs", 0, "size=64k") != 0) die("mount tmpfs");
  char file[4096];
  snprintf(file, sizeof file, "%s/ns", dir);
  const int fd = open(file, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) die("create mount point");
  close(fd);
  for (int attempt = 0;; ++attempt) {
    const pid_t child = child_in_new_namespace();
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/ns/mnt", (int)child);
    const int bound = mount(path, file, NULL, MS_BIND, NULL);
    const int error = errno;
    end_child(child);
    if (bound == 0) break;
    errno = error;
    if (error != EINVAL || attempt == 20) die("bind namespace");
  }
  ready();
  sleep_forever();
}

static void chroot_overmount(const char* dir) {
  private_overmount();
  if (chroot(dir) != 0) die("chroot");
  if (chdir("/") != 0) die("chdir");
  ready();
  sleep_forever();
}

static void join_device_user_namespace(void) {
  const int user = open("/proc/1/ns/user", O_RDONLY | O_CLOEXEC);
  if (user < 0 || setns(user, CLONE_NEWUSER) != 0) die("join the device's user namespace");
  close(user);
}

static void foreign_namespace(void) {
  private_namespace();
  join_device_user_namespace();
  ready();
  sleep_forever();
}

static void rw_system_bind(const char* dir) {
  private_namespace();
  make_dir(dir);
  if (mount("/system", dir, NULL, MS_BIND, NULL) != 0) die("bind /system");
  if (mount(NULL, dir, NULL, MS_REMOUNT | MS_BIND, NULL) != 0) die("remount writable");
  join_device_user_namespace();
  ready();
  sleep_forever();
}

static void root_bind(const char* dir, const char* rec, const char* what) {
  private_namespace();
  make_dir(dir);
  const unsigned long flags = MS_BIND | (strcmp(rec, "rec") == 0 ? MS_REC : 0);
  if (mount("/", dir, NULL, flags, NULL) != 0) die("bind /");
  if (strcmp(what, "system") == 0) {
    if (mount("tmpfs", "/system", "tmpfs", 0, "size=64k") != 0) die("mount tmpfs on /system");
  } else if (strcmp(what, "backup") == 0) {
    const char* plain = "/data/local/tmp/root-bind-plain";
    const int fd = open(plain, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) die("create bind target");
    close(fd);
    if (mount("/data/.morvane-ota-transactions/active/agent.backup", plain, NULL, MS_BIND, NULL) !=
        0)
      die("bind the backup");
  }
  if (chroot(dir) != 0) die("chroot");
  if (chdir("/") != 0) die("chdir");
  ready();
  sleep_forever();
}

static void spawn(int count) {
  for (int i = 0; i < count; ++i) {
    const pid_t child = fork();
    if (child < 0) die("fork");
    if (child == 0) sleep_forever();
  }
  ready();
  sleep_forever();
}

static void zombie(void) {
  const pid_t child = fork();
  if (child < 0) die("fork");
  if (child == 0) _exit(0);
  siginfo_t info;
  /* Waits for the exit but leaves the child unreaped. */
  if (waitid(P_PID, (id_t)child, &info, WEXITED | WNOWAIT) != 0) die("waitid");
  ready();
  sleep_forever();
}

static void* short_thread(void* unused) {
  (void)unused;
  return NULL;
}

/* One short-lived child of the given kind: 0 and 3 are born in a mount
 * namespace of their own (cloned with it: a process that changes namespace
 * while the proof looks at it is refused by design), 1 runs a second thread
 * for a moment, 2 and 3 live a little longer. */
static pid_t churn_child(unsigned kind) {
  pid_t child;
  if (kind == 0 || kind == 3) {
    child = (pid_t)syscall(SYS_clone, CLONE_NEWNS | SIGCHLD, 0, 0, 0, 0);
  } else {
    child = fork();
  }
  if (child != 0) return child;
  if (kind == 1) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, short_thread, NULL) == 0) pthread_join(thread, NULL);
  }
  if (kind >= 2) usleep(300);
  _exit(0);
}

static void churn(void) {
  for (unsigned round = 0;; ++round) {
    pid_t children[8];
    for (unsigned i = 0; i < 8; ++i)
      children[i] = churn_child((round + i) % 4);
    for (unsigned i = 0; i < 8; ++i) {
      if (children[i] > 0) waitpid(children[i], NULL, 0);
    }
  }
}

static void map_shared(const char* path) {
  const int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) die("open");
  if (mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) == MAP_FAILED) die("mmap");
  if (close(fd) != 0) die("close");
  ready();
  sleep_forever();
}

static void fanotify_group(const char* kind, const char* path) {
  unsigned int where;
  if (strcmp(kind, "inode") == 0) {
    where = 0;
  } else if (strcmp(kind, "mount") == 0) {
    where = FAN_MARK_MOUNT;
  } else if (strcmp(kind, "filesystem") == 0) {
    where = FAN_MARK_FILESYSTEM;
  } else {
    fprintf(stderr, "devsim-ns-shapes: unknown fanotify mark\n");
    exit(2);
  }
  const int group = fanotify_init(FAN_CLASS_NOTIF | FAN_CLOEXEC, O_RDONLY);
  if (group < 0) die("fanotify_init");
  if (fanotify_mark(group, FAN_MARK_ADD | where, FAN_OPEN, AT_FDCWD, path) != 0)
    die("fanotify_mark");
  join_device_user_namespace();
  ready();
  sleep_forever();
}

/* A FUSE file system on dir whose daemon is this process, which never reads
 * a request from the connection: the first one that needs an answer (the
 * root's attributes) waits for good. */
static void mount_stalled_fuse(const char* dir, unsigned long flags) {
  const int fuse = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fuse < 0) die("open /dev/fuse");
  char options[128];
  snprintf(options, sizeof options, "fd=%d,rootmode=40000,user_id=0,group_id=0", fuse);
  if (mount("stalled", dir, "fuse", MS_NOSUID | MS_NODEV | flags, options) != 0) die("mount fuse");
}

static void stalled_fuse(const char* dir) {
  if (unshare(CLONE_NEWNS) != 0) die("unshare");
  if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0) die("make private");
  mount_stalled_fuse(dir, 0);
  if (open(dir, O_PATH | O_CLOEXEC) < 0) die("open root");
  ready();
  sleep_forever();
}

static void stalled_fuse_read_only(const char* dir) {
  mount_stalled_fuse(dir, MS_RDONLY);
  join_device_user_namespace();
  ready();
  sleep_forever();
}

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const char* mode = argv[1];
  const char* arg = argc > 2 ? argv[2] : NULL;
  if (strcmp(mode, "spawn") == 0 && arg) spawn(atoi(arg));
  if (strcmp(mode, "zombie") == 0) zombie();
  if (strcmp(mode, "thread-overmount") == 0) thread_overmount(0);
  if (strcmp(mode, "leader-exits") == 0) thread_overmount(1);
  if (strcmp(mode, "chroot-overmount") == 0 && arg) chroot_overmount(arg);
  if (strcmp(mode, "hold-namespace") == 0) hold_namespace();
  if (strcmp(mode, "bind-namespace") == 0 && arg) bind_namespace(arg);
  if (strcmp(mode, "rw-system-bind") == 0 && arg) rw_system_bind(arg);
  if (strcmp(mode, "foreign-namespace") == 0) foreign_namespace();
  if (strcmp(mode, "root-bind") == 0 && argc == 5) root_bind(arg, argv[3], argv[4]);
  if (strcmp(mode, "stalled-fuse") == 0 && arg) stalled_fuse(arg);
  if (strcmp(mode, "stalled-fuse-ro") == 0 && arg) stalled_fuse_read_only(arg);
  if (strcmp(mode, "map-shared") == 0 && arg) map_shared(arg);
  if (strcmp(mode, "fanotify") == 0 && argc == 4) fanotify_group(arg, argv[3]);
  if (strcmp(mode, "churn") == 0) churn();
  fprintf(stderr, "devsim-ns-shapes: unknown mode\n");
  return 2;
}
