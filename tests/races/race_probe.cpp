// Linked with a device's pins: runs the system's proofs and removals inside
// that device, one run per command, for the race adversaries
// (tests/races/). It reads one command a line from the first FIFO and
// answers one line on the second, so one process serves many runs while
// the adversary, another process, changes the device between and during
// them.
//
//   inspect   the whole inspect command on the fixed manifest pair
//   lease     the store opened under its lease and the lease proven
//   cleanup   the record marked completed, the proofs before the store's
//             removal, then the removal
//   stage     the finish's last phase: the stage file's proofs and removal
//   quit
//
// Answers: "ok T" (T: the monotonic clock in nanoseconds when the run
// started, so that a change made before T was in place for the whole run)
// or "refused TOKEN".
//
// Two more modes are the adversaries' processes inside the device:
//
//   lock-taker        device root: "flock", "posix" or "ofd" takes that lock
//                     on the store's lock file without waiting ("held T",
//                     T the time it was granted, or "busy"); "drop" lets go
//   writable-system   started as the host's root: makes a mount namespace
//                     of its own with /system writable per mount (the
//                     super-block stays read-only), joins the device's user
//                     namespace like any device process, then answers "ok"
//                     until "quit"
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <time.h>
#include <unistd.h>

#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/device_paths.h"
#include "base/error.h"
#include "build_pins/build_pins.h"
#include "cli/command_driver.h"
#include "finish/armed_call.h"
#include "finish/finish_context.h"
#include "finish/finish_journal.h"
#include "finish/finish_phases.h"
#include "finish/read_bounds.h"
#include "fs/sha256.h"
#include "fs/unique_fd.h"
#include "manifest/canonical_manifest.h"
#include "manifest/manifest.h"
#include "manifest/signed_input.h"
#include "store/backup_store.h"
#include "store/consumer_scan.h"
#include "store/store_guard.h"
#include "store/store_lease.h"
#include "store/store_pins.h"

namespace {

using namespace quarry781;

std::string now_ns() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return std::to_string(static_cast<unsigned long long>(ts.tv_sec) * 1000000000ULL +
                        static_cast<unsigned long long>(ts.tv_nsec));
}

Manifest pinned_manifest() {
  Manifest manifest;
  manifest.root_inode = build_pins().store_root_inode;
  return manifest;
}

std::string inspect() {
  std::ostringstream out;
  const std::string started = now_ns();
  const int status = run_command(false, kSignedManifestPath, kSignedSignaturePath, out);
  if (status != 0) return "refused status_" + std::to_string(status);
  return "ok " + started;
}

// The store opened and its lease proven; the lease ends with the store.
std::string lease() {
  const std::string started = now_ns();
  BackupStore store;
  std::string error;
  if (!store.open(kStoreRootPath, build_pins(), &error)) return "refused " + error;
  prove_store_lease(pinned_manifest().root_inode, build_pins());
  return "ok " + started;
}

// What the finish proves before it removes a terminal transaction, then
// the removal, with the store's lease held throughout.
std::string cleanup() {
  const std::string started = now_ns();
  StoreGuard& guard = store_guard();
  guard.backup_removed = guard.record_removed = guard.active_directory_removed = false;
  BackupStore store;
  std::string error;
  const BuildPins& pins = build_pins();
  if (!store.open(kStoreRootPath, pins, &error)) return "refused " + error;
  const Manifest manifest = pinned_manifest();
  prove_store_lease(manifest.root_inode, pins);
  // The record is marked completed first, as the finish does: only the
  // record this process wrote may be removed.
  bool marked = false;
  {
    const ArmedCall armed(guard.record_write_armed);
    marked = store.set_phase("completed", &error);
  }
  if (!marked) return "refused " + error;
  verify_directory_pin(kStoreRootPath, manifest.root_inode, pins);
  verify_directory_pin(kActivePath, pins.active_inode, pins);
  verify_active_leaves();
  verify_file_pin(kBackupPath, pins.backup_inode, pins.backup_bytes, pins.backup_sha256, pins);
  scan_store_consumers(pins);
  const UniqueFd holding = open_device_finish_directory(pins);
  bool removed = false;
  {
    const LentDirectory lent(guard.holding_dir_fd, holding.get());
    const ArmedCall armed(guard.removal_armed);
    removed = store.remove_terminal_backup(&error);
  }
  if (!removed) return "refused " + error;
  require(guard.backup_removed && guard.record_removed && guard.active_directory_removed,
          "finish_store_cleanup_not_complete");
  return "ok " + started;
}

// The finish's last phase, the stage file's proofs and removal, with the
// store open under its lease as the phase requires. The phase journals
// into the finish directory; the adversary clears that after each run.
std::string stage() {
  const std::string started = now_ns();
  FinishResult result;
  Manifest manifest = pinned_manifest();
  manifest.stage_sha256 = sha256_hex(kStageContent);
  FinishContext context;
  context.result = &result;
  context.manifest = &manifest;
  context.pins = &build_pins();
  std::string error;
  if (!context.store.open(kStoreRootPath, *context.pins, &error)) return "refused " + error;
  phase_remove_stage(context);
  return "ok " + started;
}

std::string run(const std::string& command) {
  try {
    if (command == "inspect") return inspect();
    if (command == "lease") return lease();
    if (command == "cleanup") return cleanup();
    if (command == "stage") return stage();
    return "refused unknown_command";
  } catch (const std::exception& e) {
    return std::string("refused ") + e.what();
  }
}

UniqueFd held_lock;

std::string take_lock(const std::string& kind) {
  if (kind == "drop") {
    held_lock.reset();
    return "ok";
  }
  UniqueFd fd(open(kLockPath, O_RDWR | O_CLOEXEC));
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  const bool taken = fd.valid() && (kind == "flock"   ? flock(fd.get(), LOCK_EX | LOCK_NB) == 0
                                    : kind == "posix" ? fcntl(fd.get(), F_SETLK, &lock) == 0
                                                      : fcntl(fd.get(), F_OFD_SETLK, &lock) == 0);
  if (!taken) return "busy";
  held_lock = std::move(fd);
  return "held " + now_ns();
}

// A mount namespace of our own, /system writable in it, then the device's
// user namespace (init's), so that the device sees an ordinary process.
bool make_writable_system() {
  if (unshare(CLONE_NEWNS) != 0 || mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("none", "/system", nullptr,
            MS_REMOUNT | MS_BIND | MS_NOSUID | MS_NODEV | MS_NOATIME | MS_NODIRATIME,
            nullptr) != 0) {
    return false;
  }
  const UniqueFd user_ns(open("/proc/1/ns/user", O_RDONLY | O_CLOEXEC));
  return user_ns.valid() && setns(user_ns.get(), CLONE_NEWUSER) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: race-probe runs|lock-taker|writable-system COMMAND_FIFO ANSWER_FIFO\n";
    return 2;
  }
  const std::string mode = argv[1];
  quarry781::store_guard().store_root_inode = quarry781::build_pins().store_root_inode;
  if (mode == "writable-system" && !make_writable_system()) {
    std::cerr << "race-probe: writable /system: " << strerror(errno) << "\n";
    return 1;
  }
  std::ifstream commands(argv[2]);
  std::ofstream answers(argv[3]);
  for (std::string command; std::getline(commands, command) && command != "quit";) {
    answers << (mode == "runs"         ? run(command)
                : mode == "lock-taker" ? take_lock(command)
                                       : std::string("ok"))
            << std::endl;
  }
  return 0;
}
