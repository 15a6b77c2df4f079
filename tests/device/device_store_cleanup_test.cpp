// Changing the phase and removing a terminal transaction, on simulated
// devices. Each test that removes pinned objects has a device of its own.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "finish_device.h"
#include "fs/unique_fd.h"
#include "loop_device.h"
#include "store_device.h"
#include "support/text_file.h"

namespace quarry781::test {
namespace {

bool exists_on(const StoreDevice& store, const std::string& path) {
  struct stat st;
  return ::lstat(store.host(path).c_str(), &st) == 0;
}

// LeakSanitizer cannot work in a traced process; the sanitized probe runs
// without it under strace.
const char kNoLeakCheck[] = "ASAN_OPTIONS=detect_leaks=0";

const std::vector<std::string> kMarkCompleted = {"open", "arm-write", "set-phase:completed",
                                                 "disarm-write"};

std::vector<std::string> with(std::vector<std::string> steps,
                              const std::vector<std::string>& more) {
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
}

TEST(DeviceStoreCleanup, RefusalsRemoveNothing) {
  const StoreDevice store;
  const std::string record_before = read_text_file(store.host(kRecord));
  EXPECT_EQ(store.last({"open", "arm-removal", "cleanup"}),
            "cleanup fail errno=EBUSY error=OTA recovery input still required loaded=1");
  EXPECT_EQ(store.last({"open", "arm-write", "set-phase:Completed"}),
            "set-phase fail errno=EBUSY error=invalid OTA phase phase=handoff_requested");
  EXPECT_EQ(store.last({"open", "arm-write", "set-phase:completed "}),
            "set-phase fail errno=EBUSY error=invalid OTA phase phase=handoff_requested");
  EXPECT_EQ(store.last({"open", "set-phase:completed"}),
            "set-phase fail errno=EBUSY error=persist OTA backup phase phase=handoff_requested");
  EXPECT_EQ(read_text_file(store.host(kRecord)), record_before);

  // A leftover pending record blocks the change of phase; neither file changes.
  EXPECT_EQ(
      store.last({"make-file:" + kPending + ":600", "open", "arm-write", "set-phase:completed"}),
      "set-phase fail errno=EBUSY error=persist OTA backup phase phase=handoff_requested");
  EXPECT_EQ(read_text_file(store.host(kRecord)), record_before);
  EXPECT_EQ(read_text_file(store.host(kPending)), "x");
  ASSERT_EQ(::unlink(store.host(kPending).c_str()), 0);

  EXPECT_EQ(
      store.last(with({"open", "arm-write", "set-phase:rolled_back"}, {"arm-removal", "cleanup"})),
      "cleanup fail errno=EBUSY error=OTA terminal executable identity mismatch loaded=1");

  struct Leaf {
    std::string make;
    std::string path;
  };
  const std::vector<Leaf> leaves = {
      {"make-file:" + kPending + ":600", kPending},
      {"make-file:" + kActive + "/.shadow-backup.aB3dE9:600", kActive + "/.shadow-backup.aB3dE9"},
      {"make-file:" + kActive + "/.shadow-backup.aB3dE:600", kActive + "/.shadow-backup.aB3dE"},
      {"make-dir:" + kActive + "/sub", kActive + "/sub"},
  };
  for (const Leaf& leaf : leaves) {
    EXPECT_EQ(store.last(with(kMarkCompleted, {leaf.make, "arm-removal", "cleanup"})),
              "cleanup fail errno=EBUSY error=OTA transaction contains unknown files loaded=1")
        << leaf.path;
    EXPECT_TRUE(exists_on(store, kBackup) && exists_on(store, kRecord)) << leaf.path;
    ASSERT_EQ(::remove(store.host(leaf.path).c_str()), 0) << leaf.path;
  }

  const std::string mismatch =
      "cleanup fail errno=EBUSY error=OTA backup cleanup identity mismatch loaded=1";
  EXPECT_EQ(store.last(with(kMarkCompleted, {"cleanup"})), mismatch);  // removal not armed
  ASSERT_EQ(::chmod(store.host(kBackup).c_str(), 0644), 0);
  EXPECT_EQ(store.last(with(kMarkCompleted, {"arm-removal", "cleanup"})), mismatch);
  ASSERT_EQ(::chmod(store.host(kBackup).c_str(), 0600), 0);
  EXPECT_TRUE(exists_on(store, kBackup) && exists_on(store, kRecord));

  // The mark-completed change itself: only line 6 differs, 8 bytes shorter.
  const std::vector<std::string> marked =
      store.run(with(kMarkCompleted, {"record-is:completed", "flags"}));
  EXPECT_EQ(marked[2], "set-phase ok phase=completed");
  EXPECT_EQ(marked[4], "record-is yes");
  EXPECT_EQ(marked[5], "flags committed=1 backup=0 record=0 active=0");
  EXPECT_EQ(read_text_file(store.host(kRecord)).size() + 8, record_before.size());
}

TEST(DeviceStoreCleanup, TerminalTransactionIsRemovedOnceNothingHoldsTheBackup) {
  const StoreDevice store;
  // A descriptor in flight in a socket shows in no /proc entry: the scan
  // passes, but the write lease taken before the removal is refused.
  const std::vector<std::string> lines = store.run(
      with(kMarkCompleted, {"child:inflight:" + kBackup, "scan", "lease", "arm-removal", "cleanup",
                            "flags", "end-children", "cleanup", "flags", "lease", "scan"}));
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          "open ok loaded=1 phase=handoff_requested", "arm-write ok",
          "set-phase ok phase=completed", "disarm-write ok", "child ok", "scan ok", "lease ok",
          "arm-removal ok", "cleanup fail errno=EBUSY error=OTA backup open elsewhere loaded=1",
          "flags committed=1 backup=0 record=0 active=0", "end-children ok", "cleanup ok loaded=0",
          "flags committed=1 backup=1 record=1 active=1", "lease ok", "scan ok"}));
  EXPECT_FALSE(exists_on(store, kActive));
  EXPECT_TRUE(exists_on(store, kLock));
}

TEST(DeviceStoreCleanup, LoopDeviceBackedByTheBackupBlocksItsRemoval) {
  const StoreDevice store;
  const std::vector<std::string> steps = with(kMarkCompleted, {"scan", "arm-removal", "cleanup"});
  std::vector<std::string> lines;
  std::string loop_path;
  {
    // The kernel holds the file open for the loop device; no /proc entry
    // of any process shows it.
    const devsim::LoopDevice loop = devsim::LoopDevice::attach(store.host(kBackup));
    loop_path = loop.path();
    lines = store.run(steps);
  }
  ASSERT_EQ(lines.size(), steps.size());
  EXPECT_EQ(lines[4], "scan ok");
  EXPECT_EQ(lines[6], "cleanup fail errno=EBUSY error=OTA backup open elsewhere loaded=1");
  EXPECT_TRUE(exists_on(store, kBackup));
  for (int i = 0; i < 500 && devsim::loop_is_attached(loop_path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(devsim::loop_is_attached(loop_path));
  EXPECT_EQ(store.run(steps).back(), "cleanup ok loaded=0");
  EXPECT_FALSE(exists_on(store, kActive));
}

TEST(DeviceStoreCleanup, FailedDirectorySyncAfterTheRenameIsAFailure) {
  const StoreDevice store;
  // The second fsync of the change is the directory's, after the rename.
  const std::vector<std::string> lines =
      store.run_under({"/usr/bin/strace", "-o", "/dev/null", "-E", kNoLeakCheck, "-e",
                       "trace=fsync", "-e", "inject=fsync:error=EIO:when=2"},
                      {"open", "arm-write", "set-phase:completed", "flags"});
  ASSERT_EQ(lines.size(), 4u) << lines.back();
  EXPECT_EQ(lines.at(2),
            "set-phase fail errno=EBUSY error=persist OTA backup phase phase=handoff_requested");
  EXPECT_EQ(lines.at(3), "flags committed=1 backup=0 record=0 active=0");
  const std::string record = read_text_file(store.host(kRecord));
  EXPECT_EQ(record.substr(record.size() - 11), "\ncompleted\n");

  // A missing backup is accepted; the record and the directory still go.
  ASSERT_EQ(::unlink(store.host(kBackup).c_str()), 0);
  EXPECT_EQ(store.run(with(kMarkCompleted, {"arm-removal", "cleanup", "flags"})).back(),
            "flags committed=1 backup=0 record=1 active=1");
  EXPECT_FALSE(exists_on(store, kActive));
  EXPECT_EQ(store.last({"open"}), "open ok loaded=0 phase=");
}

TEST(DeviceStoreCleanup, EmptyLeftoverIsRemovedOnlyWhileRemovalIsArmed) {
  const StoreDevice store;
  ASSERT_EQ(::unlink(store.host(kRecord).c_str()), 0);
  ASSERT_EQ(::unlink(store.host(kBackup).c_str()), 0);
  EXPECT_EQ(store.last({"open"}), "open fail errno=EPERM error=<untouched>");
  EXPECT_EQ(store.last({"make-file:" + kPending + ":600", "arm-removal", "open"}),
            "open fail errno=EBUSY error=OTA transaction record unavailable");
  ASSERT_EQ(::unlink(store.host(kPending).c_str()), 0);
  EXPECT_EQ(store.run({"arm-removal", "open", "flags", "lease"}),
            (std::vector<std::string>{"arm-removal ok", "open ok loaded=0 phase=",
                                      "flags committed=0 backup=0 record=0 active=1", "lease ok"}));
  EXPECT_FALSE(exists_on(store, kActive));
}

// The call that takes the write lease: glibc's fcntl is the fcntl64 call
// on 32-bit ARM, and the plain one where the kernel has no other.
#if defined(SYS_fcntl64)
constexpr long kLeaseCall = SYS_fcntl64;
constexpr char kLeaseCallName[] = "fcntl64";
#else
constexpr long kLeaseCall = SYS_fcntl;
constexpr char kLeaseCallName[] = "fcntl";
#endif

// Whether the probe is stopped entering the call; for the lease's call,
// only its F_SETLEASE (0x400).
bool probe_waits_in(long call) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string dir = entry.path().string();
    if (read_text_file(dir + "/comm") != "store-probe\n") continue;
    std::istringstream line(read_text_file(dir + "/syscall"));
    std::string number, fd, argument;
    line >> number >> fd >> argument;
    if (number == std::to_string(call) && (call != kLeaseCall || argument == "0x400")) return true;
  }
  return false;
}

// Polls until the probe waits in the call, then acts once; whether it acted.
bool when_probe_waits_in(long call, const std::function<bool()>& act) {
  for (int i = 0; i < 2000; ++i) {
    if (probe_waits_in(call)) return act();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The entries the finish directory holds for removals: none once a removal
// has ended, whatever its outcome.
std::vector<std::string> held_entries(const StoreDevice& store) {
  std::vector<std::string> held;
  for (const auto& entry : std::filesystem::directory_iterator(store.host(kFinishDir))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".held-for-removal.", 0) == 0) held.push_back(name);
  }
  return held;
}

// Starts the backup's removal in the store probe with every call of each of
// `calls` held a second at its entry by strace; the probe's answer lands in
// lines.
std::thread remove_backup_delaying(const StoreDevice& store, const std::vector<std::string>& calls,
                                   std::vector<std::string>& lines) {
  std::vector<std::string> strace = {"/usr/bin/strace", "-o", "/dev/null", "-E", kNoLeakCheck};
  std::string traced;
  for (const std::string& call : calls) {
    traced += (traced.empty() ? "" : ",") + call;
    strace.insert(strace.end(), {"-e", "inject=" + call + ":delay_enter=1000000"});
  }
  strace.insert(strace.end(), {"-e", "trace=" + traced});
  return std::thread([&store, strace, &lines] {
    lines = store.run_under(strace, {"arm-removal", "unlinkat:active:agent.backup:0", "flags"});
  });
}

// A copy of the backup beside the store, as an adversary would prepare it;
// its inode.
ino_t make_copy(const StoreDevice& store, const std::string& copy) {
  {
    std::ifstream in(store.host(kBackup), std::ios::binary);
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
  }
  struct stat st;
  if (::chmod(copy.c_str(), 0600) != 0 || ::stat(copy.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

TEST(DeviceStoreCleanup, LinkMadeJustBeforeTheRemovalIsNoRemoval) {
  const StoreDevice store;
  std::vector<std::string> lines;
  std::thread probe = remove_backup_delaying(store, {"renameat2"}, lines);
  const bool linked = when_probe_waits_in(SYS_renameat2, [&] {
    return ::link(store.host(kBackup).c_str(), store.host(kStoreRoot + "/kept").c_str()) == 0;
  });
  probe.join();
  ASSERT_TRUE(linked);
  EXPECT_EQ(lines, (std::vector<std::string>{"arm-removal ok", "unlinkat errno=EBUSY",
                                             "flags committed=0 backup=0 record=0 active=0"}));
  EXPECT_FALSE(exists_on(store, kBackup));
  EXPECT_TRUE(exists_on(store, kStoreRoot + "/kept"));
  EXPECT_TRUE(held_entries(store).empty());
}

// An opener arriving after the check that nobody holds the backup, while
// its removal is under way, does not take the file: the write lease is held
// over the unlink, so an open that will not wait fails. The removal goes
// ahead, but the open began to break the lease, and the kernel cannot tell
// a failed open from one that waits for the release and gets the removed
// file: the call says so (EBUSY) with the removal's effect set.
TEST(DeviceStoreCleanup, OpenerDuringTheRemovalDoesNotTakeTheBackup) {
  const StoreDevice store;
  std::vector<std::string> lines;
  std::thread probe = remove_backup_delaying(store, {"renameat2"}, lines);
  int opened = -1;
  int open_errno = 0;
  const bool paused = when_probe_waits_in(SYS_renameat2, [&] {
    opened = ::open(store.host(kBackup).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    open_errno = errno;
    if (opened >= 0) ::close(opened);
    return true;
  });
  probe.join();
  ASSERT_TRUE(paused);
  EXPECT_EQ(opened, -1);
  EXPECT_EQ(open_errno, EWOULDBLOCK);
  EXPECT_EQ(lines, (std::vector<std::string>{"arm-removal ok", "unlinkat errno=EBUSY",
                                             "flags committed=0 backup=1 record=0 active=0"}));
  EXPECT_FALSE(exists_on(store, kBackup));
}

// An identical copy exchanged in under the backup's name after the guard
// proved the object it opened is not removed, whether it arrives before the
// guard's last look at the name (here while it takes the write lease: it is
// refused without moving anything) or after it (here while the removal's
// first step, the rename into the holding directory, is held: the copy is
// taken, found not to be the held object, and put back).
TEST(DeviceStoreCleanup, CopyExchangedInAfterTheProofIsNotRemoved) {
  for (const auto& [call, number] : std::vector<std::pair<std::string, long>>{
           {kLeaseCallName, kLeaseCall}, {"renameat2", SYS_renameat2}}) {
    const StoreDevice store;
    const std::string spare = store.host(kStoreRoot + "/spare");
    const ino_t copy = make_copy(store, spare);
    ASSERT_NE(copy, 0u);
    std::vector<std::string> lines;
    std::thread probe = remove_backup_delaying(store, {call}, lines);
    const bool exchanged = when_probe_waits_in(number, [&] {
      return ::renameat2(AT_FDCWD, store.host(kBackup).c_str(), AT_FDCWD, spare.c_str(),
                         RENAME_EXCHANGE) == 0;
    });
    probe.join();
    ASSERT_TRUE(exchanged) << call;
    EXPECT_EQ(lines, (std::vector<std::string>{"arm-removal ok", "unlinkat errno=EBUSY",
                                               "flags committed=0 backup=0 record=0 active=0"}))
        << call;
    struct stat named;
    ASSERT_EQ(::stat(store.host(kBackup).c_str(), &named), 0) << call << ": the copy was removed";
    EXPECT_EQ(named.st_ino, copy) << call;
    EXPECT_TRUE(exists_on(store, kStoreRoot + "/spare")) << call;
    EXPECT_TRUE(held_entries(store).empty()) << call;
  }
}

// The name taken again while the copy taken by the removal's rename is being
// put back (here while the put-back's link is held): nothing is put over
// the new entry; the copy stays whole under its holding name in the finish
// directory, and the call says so.
TEST(DeviceStoreCleanup, CopyIsNeverPutBackOverANewEntry) {
  const StoreDevice store;
  const std::string spare = store.host(kStoreRoot + "/spare");
  const ino_t copy = make_copy(store, spare);
  ASSERT_NE(copy, 0u);
  std::vector<std::string> lines;
  std::thread probe = remove_backup_delaying(store, {"renameat2", "linkat"}, lines);
  const bool exchanged = when_probe_waits_in(SYS_renameat2, [&] {
    return ::renameat2(AT_FDCWD, store.host(kBackup).c_str(), AT_FDCWD, spare.c_str(),
                       RENAME_EXCHANGE) == 0;
  });
  const bool recreated = when_probe_waits_in(SYS_linkat, [&] {
    std::ofstream(store.host(kBackup)) << "new";
    return true;
  });
  probe.join();
  ASSERT_TRUE(exchanged && recreated);
  EXPECT_EQ(lines, (std::vector<std::string>{"arm-removal ok", "unlinkat errno=ENOTRECOVERABLE",
                                             "flags committed=0 backup=0 record=0 active=0"}));
  EXPECT_EQ(read_text_file(store.host(kBackup)), "new");
  const std::vector<std::string> held = held_entries(store);
  ASSERT_EQ(held.size(), 1u);
  struct stat st;
  ASSERT_EQ(::stat(store.host(kFinishDir + "/" + held[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, copy);
  EXPECT_TRUE(exists_on(store, kStoreRoot + "/spare"));
}

// The holding directory's sync after the removal fails: the backup is gone,
// but that is not known to be durable, so the removal is not claimed.
// The removal's syncs, in order: the holding directory and active after
// the move (the move on the disk before anything is discarded), the held
// file after its bytes are discarded, the holding directory after the last
// name goes. After a failed sync nothing more is changed: a failure before
// the discard leaves the backup whole under its holding name; one after it
// is a removal not known durable.
TEST(DeviceStoreCleanup, FailedSyncsOfTheRemoval) {
  const struct {
    const char* which;
    const char* when;
    bool held_whole;
  } cases[] = {
      {"the holding directory after the move", "1", true},
      {"active after the move", "2", true},
      {"the emptied file", "3", false},
      {"the holding directory after the removal", "4", false},
  };
  for (const auto& c : cases) {
    const StoreDevice store;
    const std::string backup = read_text_file(store.host(kBackup));
    const std::vector<std::string> lines =
        store.run_under({"/usr/bin/strace", "-o", "/dev/null", "-E", kNoLeakCheck, "-e",
                         "trace=fsync", "-e", std::string("inject=fsync:error=EIO:when=") + c.when},
                        {"arm-removal", "unlinkat:active:agent.backup:0", "flags"});
    EXPECT_EQ(lines, (std::vector<std::string>{"arm-removal ok", "unlinkat errno=EIO",
                                               "flags committed=0 backup=0 record=0 active=0"}))
        << c.which;
    EXPECT_FALSE(exists_on(store, kBackup)) << c.which;
    const std::vector<std::string> held = held_entries(store);
    ASSERT_EQ(held.size(), c.held_whole ? 1u : 0u) << c.which;
    if (c.held_whole) {
      EXPECT_TRUE(read_text_file(store.host(kFinishDir + "/" + held[0])) == backup) << c.which;
    }
  }
}

// The backup's bytes are gone with its last name: a descriptor opened
// before the removal reads nothing after it.
TEST(DeviceStoreCleanup, RemovedBackupReadsEmptyThroughAnEarlierDescriptor) {
  const StoreDevice store;
  const UniqueFd earlier(::open(store.host(kBackup).c_str(), O_PATH | O_CLOEXEC));
  ASSERT_TRUE(earlier.valid());
  EXPECT_EQ(store.last({"arm-removal", "unlinkat:active:agent.backup:0"}), "unlinkat ok");
  EXPECT_FALSE(exists_on(store, kBackup));
  struct stat st;
  ASSERT_EQ(::fstat(earlier.get(), &st), 0);
  EXPECT_EQ(st.st_nlink, 0u);
  EXPECT_EQ(st.st_size, 0);
}

}  // namespace
}  // namespace quarry781::test
