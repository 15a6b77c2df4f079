// Linked with a device's pins: runs store operations inside that device, one
// step per argument, in one process, and prints one line per step. Steps
// that need another process of a given shape fork it; it lives until
// "end-children" or the probe's end.
//
//   open | open-again                 BackupStore::open of the store root
//   arm-write | disarm-write | arm-removal | disarm-removal (with the finish
//                                     directory lent as holding directory)
//   set-phase:NAME | cleanup | backup-matches | record-is:PHASE | flags
//   lease | scan | verify-dir:root|active | verify-file:lock|record|backup
//   verify-leaves
//   dup-lock | open-root | unlock     extra descriptors; release the flock
//   openat:DIR:NAME:FLAGS:MODE        FLAGS joined by '+': rdonly wronly rdwr
//   mkdirat:DIR:NAME:MODE             creat excl nofollow tmpfile; MODE octal
//   renameat:DIR:OLD:NEW | unlinkat:DIR:NAME:0|dir|NUMBER
//   make-file:PATH:MODE | make-dir:PATH | link:OLD:NEW
//   child:SHAPE:PATH                  flock flock-shared posix-lock ofd-lock inflight
//                                     thread-open thread-chdir thread-chroot
//                                     leader-exit-open
//   end-children
// DIR is "root", "active" or an absolute directory path.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "base/device_paths.h"
#include "build_pins/build_pins.h"
#include "finish/finish_journal.h"
#include "fs/open_anchored.h"
#include "fs/sha256.h"
#include "fs/stable_read.h"
#include "manifest/manifest.h"
#include "store/backup_store.h"
#include "store/consumer_scan.h"
#include "store/guarded_mutations.h"
#include "store/record_pins.h"
#include "store/store_guard.h"
#include "store/store_lease.h"
#include "store/store_pins.h"

namespace {

using namespace quarry781;

// One store serves the whole run, so a step acts on whatever earlier steps left in it: "open"
// followed by "set-phase:NAME" works on the same object and descriptors.
BackupStore store;
// Filled by dup-lock and open-root. No step empties it, so these descriptors stay open until the
// probe ends; only a forked child clears its own copy.
std::vector<UniqueFd> extra_fds;
UniqueFd holding;  // lent to the guard while removal is armed
std::vector<pid_t> children;

// Empty pieces in the middle are kept, but getline yields none after a final separator:
// "verify-dir:" gives one part, so a later a.at(1) throws and main prints it as an exception.
// "openat:active:record:rdonly+nofollow:0" gives five parts.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, separator))
    parts.push_back(part);
  return parts;
}

// Symbolic names such as EACCES do not depend on the locale; a number without a name is printed in
// decimal.
std::string errno_name(int error) {
  const char* name = strerrorname_np(error);
  return name != nullptr ? name : std::to_string(error);
}

// Reads errno, so the call under test must be the last one made before this. Callers pass the
// result directly, and their UniqueFd objects are destroyed only after the text is built, so
// closing them cannot replace the errno.
std::string call_result(int result) {
  return result >= 0 ? "ok" : "errno=" + errno_name(errno);
}

UniqueFd directory(const std::string& which) {
  if (which == "root") return open_anchored(kStoreRootPath, true, 0);
  if (which == "active") return open_anchored(kActivePath, true, 0);
  return open_anchored(which, true, 0);
}

// Words are combined by OR onto O_CLOEXEC: "wronly+creat+excl" gives O_CLOEXEC, O_WRONLY, O_CREAT
// and O_EXCL. O_RDONLY is zero on Linux, so "rdonly" only documents the intent.
int open_flags(const std::string& words) {
  int flags = O_CLOEXEC;
  for (const std::string& w : split(words, '+')) {
    if (w == "rdonly") flags |= O_RDONLY;
    if (w == "wronly") flags |= O_WRONLY;
    if (w == "rdwr") flags |= O_RDWR;
    if (w == "creat") flags |= O_CREAT;
    if (w == "excl") flags |= O_EXCL;
    if (w == "nofollow") flags |= O_NOFOLLOW;
    if (w == "tmpfile") flags |= O_TMPFILE;
  }
  return flags;
}

std::string flags_line() {
  const StoreGuard& g = store_guard();
  return "committed=" + std::to_string(g.mark_completed_committed) +
         " backup=" + std::to_string(g.backup_removed) +
         " record=" + std::to_string(g.record_removed) +
         " active=" + std::to_string(g.active_directory_removed);
}

// Turns a refusal into a "throw ..." line. Exceptions raised outside the proof, such as a missing
// step argument, reach main instead and print as "exception ...", so the two can be told apart.
std::string thrown(const std::function<void()>& proof) {
  try {
    proof();
    return "ok";
  } catch (const std::exception& e) {
    return std::string("throw ") + e.what();
  }
}

// ---- Other processes of a given shape -------------------------------------

int ready_pipe[2] = {-1, -1};

// Sends the text without a terminator; the parent uses the byte count. If the write falls short,
// the child leaves through _exit, so the exit handlers and static destructors copied from the
// probe do not run.
void report_ready(const char* status) {
  const size_t length = strlen(status);
  if (write(ready_pipe[1], status, length) != static_cast<ssize_t>(length)) _exit(3);
}

// pause returns after a handled signal, hence the loop. The children are ended by SIGKILL, from
// end_children or through the parent-death signal.
[[noreturn]] void wait_forever() {
  for (;;)
    pause();
}

struct ThreadJob {
  std::string shape;
  std::string path;
  pid_t leader = 0;
};

// The command name in the stat line is in parentheses and may itself contain spaces or
// parentheses, so the last ')' is the anchor and the state letter is two characters on. In "41
// (probe) Z 1" the ')' is at index 9 and 'Z' at 11. An unreadable file gives empty text and counts
// as not a zombie.
bool leader_is_zombie(pid_t leader) {
  std::ifstream stat("/proc/" + std::to_string(leader) + "/task/" + std::to_string(leader) +
                     "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t paren = text.rfind(')');
  return paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z';
}

// Entries of /proc/PID/fd (not of a task): none once the leader has exited.
int process_fd_count(pid_t pid) {
  DIR* dir = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return 0;
  int count = 0;
  // Descriptor entries are numbers, so skipping names with a leading dot drops just "." and "..".
  while (const dirent* entry = readdir(dir))
    count += entry->d_name[0] != '.';
  closedir(dir);
  return count;
}

void* thread_body(void* argument) {
  const ThreadJob& job = *static_cast<ThreadJob*>(argument);
  // The setting belongs to the calling thread, so the one made in become does not cover this
  // thread, which in leader-exit-open outlives the first.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  bool ok = false;
  if (job.shape == "thread-open") {
    // Threads normally share one descriptor table. After unshare the file is open in this thread's
    // table alone, so it shows under this task and not under the leader.
    ok = unshare(CLONE_FILES) == 0 && open(job.path.c_str(), O_RDONLY) >= 0;
  } else if (job.shape == "thread-chdir") {
    // Working directory and root are shared between threads too; without CLONE_FS the change would
    // move the leader as well.
    ok = unshare(CLONE_FS) == 0 && chdir(job.path.c_str()) == 0;
  } else if (job.shape == "thread-chroot") {
    ok = unshare(CLONE_FS) == 0 && chroot(job.path.c_str()) == 0;
  } else if (job.shape == "leader-exit-open") {
    // No unshare here: the descriptor goes into the shared table, which survives the leader's exit
    // because this thread still uses it.
    ok = open(job.path.c_str(), O_RDONLY) >= 0;
    // Readiness must wait for the leader's exit, or the next step could run while the process
    // still looks ordinary. The check is repeated about every millisecond.
    while (ok && !leader_is_zombie(job.leader))
      usleep(1000);
    // The shape is real only if the process's own entry hides the file.
    if (ok && process_fd_count(job.leader) != 0) {
      report_ready("the process fd directory shows the file");
      wait_forever();
    }
  }
  report_ready(ok ? "ok" : strerror(errno));
  wait_forever();
}

// With l_start and l_len zero the lock covers the whole file, including later growth. The zeroed
// l_pid is required for F_OFD_SETLK. Both commands used here return at once on a conflict, and a
// write lock needs a descriptor open for writing.
bool take_lock(int fd, int command) {
  struct flock lock;
  memset(&lock, 0, sizeof lock);
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  return fcntl(fd, command, &lock) == 0;
}

// A descriptor sent over a socket and closed: it exists only in flight.
bool send_in_flight(const std::string& path) {
  // Both ends stay open for the life of the process: closing the receiving end would discard the
  // queued message and the file reference in it.
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return false;
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  char byte = 'x';
  // A stream socket carries a descriptor only along with at least one byte of ordinary data.
  iovec io = {&byte, 1};
  char control[CMSG_SPACE(sizeof(int))];
  memset(control, 0, sizeof control);
  msghdr message;
  memset(&message, 0, sizeof message);
  message.msg_iov = &io;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  header->cmsg_level = SOL_SOCKET;
  header->cmsg_type = SCM_RIGHTS;
  // CMSG_LEN excludes the trailing padding that CMSG_SPACE includes: on a 64-bit system 20 bytes
  // here against a 24-byte buffer.
  header->cmsg_len = CMSG_LEN(sizeof(int));
  memcpy(CMSG_DATA(header), &fd, sizeof fd);
  const bool sent = sendmsg(pair[0], &message, 0) == 1;
  // The queued message holds its own reference to the open file, so this removes only the
  // descriptor entry.
  close(fd);
  return sent;
}

// Runs in the forked child and must not return, or the child would carry on with the probe's
// remaining steps.
[[noreturn]] void become(const std::string& shape, const std::string& path) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Only what the shape makes may show in this process, not the probe's
  // store descriptors inherited through fork.
  extra_fds.clear();
  // These close the child's copies only. A flock belongs to the open file description shared with
  // the parent, so the parent's lock stays held.
  store.active_fd.reset();
  store.lock_fd.reset();
  store.root_fd.reset();
  bool ok = false;
  if (shape == "flock" || shape == "flock-shared" || shape == "posix-lock" || shape == "ofd-lock") {
    const int fd = open(path.c_str(), O_RDWR);
    // LOCK_NB makes a conflict a reported failure; a blocking request would leave the parent
    // waiting on the pipe. The descriptor is left open because closing it would release the lock.
    ok = fd >= 0 && (shape == "flock"          ? flock(fd, LOCK_EX | LOCK_NB) == 0
                     : shape == "flock-shared" ? flock(fd, LOCK_SH | LOCK_NB) == 0
                     : shape == "posix-lock"   ? take_lock(fd, F_SETLK)
                                               : take_lock(fd, F_OFD_SETLK));
  } else if (shape == "inflight") {
    ok = send_in_flight(path);
  } else {
    // Static because the thread keeps a reference to it, and the first thread's stack frame may be
    // gone after pthread_exit.
    static ThreadJob job;
    job = {shape, path, getpid()};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, thread_body, &job) != 0) _exit(4);
    // Ends the first thread only; the process lives on in the second, which is also the one that
    // reports readiness.
    if (shape == "leader-exit-open") pthread_exit(nullptr);
    wait_forever();
  }
  report_ready(ok ? "ok" : strerror(errno));
  wait_forever();
}

std::string start_child(const std::string& shape, const std::string& path) {
  if (pipe2(ready_pipe, O_CLOEXEC) != 0) return "fail pipe";
  const pid_t pid = fork();
  if (pid == 0) become(shape, path);
  // The child must hold the only write end before the read below. If it dies without reporting,
  // the read then returns 0 and the step prints "fail " instead of hanging; a failed fork ends the
  // same way.
  close(ready_pipe[1]);
  char status[128] = {0};
  const ssize_t n = read(ready_pipe[0], status, sizeof status - 1);
  close(ready_pipe[0]);
  // Recorded even when the shape failed, since such a child may still be sleeping and must be
  // killed and reaped.
  if (pid > 0) children.push_back(pid);
  return n > 0 && std::string(status, static_cast<size_t>(n)) == "ok"
             ? "ok"
             : "fail " + std::string(status, n > 0 ? static_cast<size_t>(n) : 0);
}

// All are killed before the first wait. Reaping them means later steps meet neither their locks
// and descriptors nor zombies, and clearing the list makes a second call harmless.
void end_children() {
  for (const pid_t pid : children)
    kill(pid, SIGKILL);
  for (const pid_t pid : children)
    waitpid(pid, nullptr, 0);
  children.clear();
}

// ---- Steps ---------------------------------------------------------------

std::string run_store_step(const std::string& step, const std::vector<std::string>& a) {
  std::string error = "<untouched>";
  if (step == "open" || step == "open-again") {
    const bool ok = store.open(kStoreRootPath, build_pins(), &error);
    if (ok) return "ok loaded=" + std::to_string(store.loaded) + " phase=" + store.phase;
    return "fail errno=" + errno_name(errno) + " error=" + error;
  }
  if (step == "set-phase") {
    const bool ok = store.set_phase(a.at(1), &error);
    return std::string(ok ? "ok" : "fail errno=" + errno_name(errno) + " error=" + error) +
           " phase=" + store.phase;
  }
  if (step == "cleanup") {
    const bool ok = store.remove_terminal_backup(&error);
    return std::string(ok ? "ok" : "fail errno=" + errno_name(errno) + " error=" + error) +
           " loaded=" + std::to_string(store.loaded);
  }
  if (step == "backup-matches") return std::to_string(store.backup_matches());
  return "";
}

std::string run_guard_step(const std::string& step, const std::vector<std::string>& a) {
  const UniqueFd dir = directory(a.at(1));
  if (step == "openat") {
    const UniqueFd fd(guarded_openat(dir.get(), a.at(2).c_str(), open_flags(a.at(3)),
                                     static_cast<mode_t>(std::stoul(a.at(4), nullptr, 8)),
                                     build_pins()));
    return call_result(fd.get());
  }
  if (step == "mkdirat") {
    return call_result(guarded_mkdirat(dir.get(), a.at(2).c_str(),
                                       static_cast<mode_t>(std::stoul(a.at(3), nullptr, 8)),
                                       build_pins()));
  }
  if (step == "renameat") {
    return call_result(
        guarded_renameat(dir.get(), a.at(2).c_str(), dir.get(), a.at(3).c_str(), build_pins()));
  }
  const int flags = a.at(3) == "dir" ? AT_REMOVEDIR : std::stoi(a.at(3));
  return call_result(guarded_unlinkat(dir.get(), a.at(2).c_str(), flags, build_pins()));
}

std::string verify_file(const std::string& which) {
  const BuildPins& pins = build_pins();
  if (which == "lock")
    return thrown([&] { verify_file_pin(kLockPath, pins.lease_inode, 0, sha256_hex(""), pins); });
  const std::string record = std::string(kActivePath) + "/record";
  if (which == "record") {
    return thrown([&] {
      verify_file_pin(record, pins.record_inode, pins.record_bytes,
                      sha256_hex(expected_record_text("handoff_requested", pins)), pins);
    });
  }
  return thrown([&] {
    verify_file_pin(std::string(kActivePath) + "/agent.backup", pins.backup_inode,
                    pins.backup_bytes, pins.backup_sha256, pins);
  });
}

std::string run_step(const std::string& text) {
  const std::vector<std::string> a = split(text, ':');
  const std::string& step = a.at(0);
  const BuildPins& pins = build_pins();
  StoreGuard& guard = store_guard();
  Manifest manifest;
  manifest.root_inode = pins.store_root_inode;

  const std::string store_result = run_store_step(step, a);
  if (!store_result.empty()) return store_result;
  if (step == "arm-write" || step == "disarm-write")
    guard.record_write_armed = step == "arm-write";
  else if (step == "arm-removal" || step == "disarm-removal") {
    // Removal is armed as the finish arms it: with its finish directory
    // lent as the holding directory.
    guard.removal_armed = step == "arm-removal";
    holding = guard.removal_armed ? open_device_finish_directory(pins) : UniqueFd();
    guard.holding_dir_fd = holding.get();
  } else if (step == "flags")
    return flags_line();
  else if (step == "lease")
    return thrown([&] { prove_store_lease(manifest.root_inode, pins); });
  else if (step == "scan")
    return thrown([&] { scan_store_consumers(pins); });
  else if (step == "verify-dir") {
    const bool root = a.at(1) == "root";
    return thrown([&] {
      verify_directory_pin(root ? kStoreRootPath : kActivePath,
                           root ? pins.store_root_inode : pins.active_inode, pins);
    });
  } else if (step == "verify-file")
    return verify_file(a.at(1));
  else if (step == "verify-leaves")
    return thrown([] { verify_active_leaves(); });
  else if (step == "record-is") {
    const std::string text_now = read_file_bounded(std::string(kActivePath) + "/record", 4096);
    return text_now == expected_record_text(a.at(1), pins) ? "yes" : "no";
  } else if (step == "dup-lock")
    extra_fds.emplace_back(dup(store.lock_fd.get()));
  else if (step == "open-root")
    extra_fds.push_back(open_anchored(kStoreRootPath, true, 0));
  else if (step == "unlock")
    return call_result(flock(store.lock_fd.get(), LOCK_UN));
  else if (step == "openat" || step == "mkdirat" || step == "renameat" || step == "unlinkat")
    return run_guard_step(step, a);
  else if (step == "make-file") {
    const UniqueFd fd(open(a.at(1).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    return call_result(fd.valid() && write(fd.get(), "x", 1) == 1
                           ? fchmod(fd.get(), static_cast<mode_t>(std::stoul(a.at(2), nullptr, 8)))
                           : -1);
  } else if (step == "make-dir")
    return call_result(mkdir(a.at(1).c_str(), 0700));
  else if (step == "link")
    return call_result(link(a.at(1).c_str(), a.at(2).c_str()));
  else if (step == "child")
    return start_child(a.at(1), a.at(2));
  else if (step == "end-children")
    end_children();
  else
    return "unknown step";
  return "ok";
}

}  // namespace

int main(int argc, char** argv) {
  // The guard needs the pinned root inode before the first step runs.
  quarry781::store_guard().store_root_inode = quarry781::build_pins().store_root_inode;
  for (int i = 1; i < argc; ++i) {
    std::string line;
    // A step that throws yields its own line, and the following steps still run. The exit status
    // is 0 even then, so callers must read the lines.
    try {
      line = run_step(argv[i]);
    } catch (const std::exception& e) {
      line = std::string("exception ") + e.what();
    }
    // endl flushes each line, so finished steps stay visible if a later one hangs, and no buffered
    // output is copied into a forked child.
    std::cout << split(argv[i], ':').at(0) << " " << line << std::endl;
  }
  end_children();
  return 0;
}
