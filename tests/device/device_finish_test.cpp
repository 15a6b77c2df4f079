// inspect and finish end to end: the real ota-backup-finish, built with a
// simulated device's pins and a freshly signed manifest, run on that device.
// Narrow windows are opened with strace (a delayed or failing system call),
// never with a hook in the program.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "file_holder.h"
#include "finish_device.h"

namespace quarry781::test {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kFlags[] = {"intent_durable",           "existing_store_lease_verified",
                              "mark_completed_attempted", "mark_completed_committed",
                              "cleanup_attempted",        "backup_removed",
                              "record_removed",           "active_directory_removed",
                              "stage_remove_attempted",   "stage_removed",
                              "postproof_complete"};

bool flag(const std::string& document, const std::string& key) {
  return document.find("\"" + key + "\":true") != std::string::npos;
}

std::string exit_code_of(const std::string& document) {
  const std::string key = "\"exit_code\":";
  const size_t at = document.find(key);
  return at == std::string::npos ? "" : document.substr(at + key.size(), 1);
}

// Starts a device process that holds the store's lease: a shell locks its
// descriptor, then becomes a sleeper that keeps it, a child of init. Returns
// the sleeper's host pid once the lease is taken.
pid_t hold_lease(FinishDevice& device) {
  device.device().exec(
      {"/bin/sh", "-c",
       "sh -c 'exec 9<>" + kLeaseFile + " && flock -x 9 && exec sleep 60' >/dev/null 2>&1 &"});
  const bool held = wait_for([&] {
    return device.device().exec({"flock", "-n", kLeaseFile, "true"}).exit_status != 0;
  });
  if (!held) ADD_FAILURE() << "the lease was not taken";
  // The lock is taken before the shell execs the sleeper and before the
  // sleeper is reparented to init: wait for both.
  pid_t sleeper = -1;
  const bool found = wait_for([&] {
    try {
      sleeper = device.device().host_pid_of("sleep");
      return true;
    } catch (const std::runtime_error&) {
      return false;
    }
  });
  if (!found) ADD_FAILURE() << "no sleeper holds the lease";
  return sleeper;
}

void release_lease(FinishDevice& device, pid_t holder) {
  if (holder <= 0) return;  // never kill(-1): no holder was found
  ::kill(holder, SIGTERM);
  if (!wait_for([&] {
        return device.device().exec({"flock", "-n", kLeaseFile, "true"}).exit_status == 0;
      })) {
    ADD_FAILURE() << "the lease was not released";
  }
}

class FinishOnDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { work_ = make_signing_work_dir(); }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(work_.substr(0, work_.rfind('/')));
  }

  std::unique_ptr<FinishDevice> boot(const devsim::DeviceOptions& options = {}) {
    return std::make_unique<FinishDevice>(work_, options);
  }

  static std::string work_;
};

std::string FinishOnDevice::work_;

TEST_F(FinishOnDevice, InspectProvesEligibilityAndChangesNothing) {
  const auto device = boot();
  const std::string before = device->data_snapshot();
  const auto started = Clock::now();
  const ProgramResult inspect = device->run("inspect");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  std::cout << "[ figures  ] inspect took " << took.count() << " ms\n";

  EXPECT_EQ(inspect.exit_status, 0) << inspect.out;
  EXPECT_EQ(inspect.err, "");
  EXPECT_EQ(member(inspect.out, "phase"), "ELIGIBLE_OTA_BACKUP_FINISH");
  EXPECT_EQ(member(inspect.out, "error"), "");
  EXPECT_EQ(exit_code_of(inspect.out), "0");
  for (const char* key : kFlags)
    EXPECT_FALSE(flag(inspect.out, key)) << key;
  EXPECT_EQ(device->data_snapshot(), before);
  // The probe released the lease: anyone may take it now.
  EXPECT_EQ(device->device().exec({"flock", "-n", "-x", kLeaseFile, "true"}).exit_status, 0);
}

TEST_F(FinishOnDevice, FinishCompletesAndEveryLaterRunRefuses) {
  const auto device = boot();
  const auto started = Clock::now();
  const ProgramResult finish = device->run("finish");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  std::cout << "[ figures  ] finish took " << took.count() << " ms\n";

  ASSERT_EQ(finish.exit_status, 0) << finish.out;
  EXPECT_EQ(finish.err, "");
  EXPECT_EQ(member(finish.out, "phase"), "OTA_BACKUP_FINISH_COMPLETED");
  EXPECT_EQ(member(finish.out, "error"), "");
  EXPECT_EQ(exit_code_of(finish.out), "0");
  for (const char* key : kFlags)
    EXPECT_TRUE(flag(finish.out, key)) << key;
  EXPECT_FALSE(device->exists(kActiveDir));
  EXPECT_FALSE(device->exists(kStageFile));
  EXPECT_TRUE(device->exists(kStoreRoot + "/.reclaim.lock"));

  const std::string intent = device->file(kIntentPath);
  EXPECT_EQ(member(intent, "phase"), "VALIDATED");
  EXPECT_EQ(exit_code_of(intent), "2");
  for (const char* key : kFlags)
    EXPECT_FALSE(flag(intent, key)) << key;
  EXPECT_EQ(device->file(kJournalPath), finish.out);

  const std::string after = device->data_snapshot();
  for (const char* command : {"inspect", "finish"}) {
    const ProgramResult again = device->run(command);
    EXPECT_EQ(again.exit_status, 3) << command;
    EXPECT_EQ(again.out, rejection("initial_install_state_present:" + kIntentPath)) << command;
  }
  EXPECT_EQ(device->data_snapshot(), after);
}

// The record is rewritten to "completed" before anything is removed: the
// committing rename comes before the first removal, whose first step is
// the rename of the object into its holding name (the intent's temporary
// name, removed before both, is no removal of the device's).
TEST_F(FinishOnDevice, RecordIsMarkedCompletedBeforeAnythingIsRemoved) {
  const auto device = boot();
  const ProgramResult traced =
      device->run("finish", {"-e", "trace=renameat,unlinkat", "-o", "/proc/self/fd/2"});
  ASSERT_EQ(traced.exit_status, 0) << traced.out << traced.err;
  const size_t commit = traced.err.find("\"record.pending\", ");
  const size_t first_removal = traced.err.find("\".held-for-removal.");
  ASSERT_NE(commit, std::string::npos) << traced.err;
  ASSERT_NE(first_removal, std::string::npos) << traced.err;
  EXPECT_LT(commit, first_removal) << traced.err;
}

TEST_F(FinishOnDevice, RefusalsBeforeThePhasesCreateNothing) {
  const auto device = boot();
  struct Case {
    const char* name;
    const char* command;
    std::function<void()> change;
    std::function<void()> undo;
    std::string error;
  };
  const std::string workspace = device->device().host_path(kWorkspace);
  const std::string finish_dir = device->device().host_path(kFinishDir);
  const std::string manifest = device->file(kManifestPath);
  const std::string signature = device->file(kSignaturePath);
  pid_t holder = -1;  // host pid of a process holding the lease
  // A file system mounted over a directory, holding a copy of the pair.
  const auto mount_over = [&](const std::string& dir, const std::string& pair_dir) {
    ASSERT_EQ(device->host_in_mounts("mount -t tmpfs -o mode=0700 tmpfs " + dir +
                                     " && mkdir -p -m 0700 " + pair_dir),
              0);
    device->place(pair_dir + "/manifest.json", manifest);
    device->place(pair_dir + "/manifest.sig", signature);
  };
  const std::vector<Case> cases = {
      {"signature of another manifest", "inspect",
       [&] {
         std::string forged = signature;
         forged[0] = static_cast<char>(forged[0] ^ 1);
         device->place(kSignaturePath, forged);
       },
       [&] { device->place(kSignaturePath, signature); }, "finish_quarry_signature_invalid"},
      {"workspace recreated under its name", "inspect",
       [&] {
         std::filesystem::rename(workspace, workspace + ".old");
         ASSERT_EQ(::mkdir(workspace.c_str(), 0700), 0);
         ASSERT_EQ(::mkdir(finish_dir.c_str(), 0700), 0);
         device->place(kManifestPath, manifest);
         device->place(kSignaturePath, signature);
       },
       [&] {
         std::filesystem::remove_all(workspace);
         std::filesystem::rename(workspace + ".old", workspace);
       },
       "finish_original_private_parent_changed"},
      {"tmpfs over the workspace", "finish", [&] { mount_over(kWorkspace, kFinishDir); },
       [&] { ASSERT_EQ(device->host_in_mounts("umount " + kWorkspace), 0); },
       "finish_private_parent_not_on_data_partition"},
      {"tmpfs over the finish directory", "finish", [&] { mount_over(kFinishDir, kFinishDir); },
       [&] { ASSERT_EQ(device->host_in_mounts("umount " + kFinishDir), 0); },
       "handoff root must be on the data partition"},
      {"finish directory 0750", "finish", [&] { ::chmod(finish_dir.c_str(), 0750); },
       [&] { ::chmod(finish_dir.c_str(), 0700); }, "handoff root must be root:0700"},
      {"intent of an earlier run", "finish", [&] { device->place(kIntentPath, "x"); },
       [&] { ::unlink(device->device().host_path(kIntentPath).c_str()); },
       "initial_install_state_present:" + kIntentPath},
      {"journal of an earlier run", "inspect", [&] { device->place(kJournalPath, "x"); },
       [&] { ::unlink(device->device().host_path(kJournalPath).c_str()); },
       "initial_install_state_present:" + kJournalPath},
      {"stage file without its line feed", "inspect",
       [&] { write_text_file(device->device().host_path(kStageFile), "new_agent_started"); },
       [&] { write_text_file(device->device().host_path(kStageFile), "new_agent_started\n"); },
       "finish_file_pin_changed:" + kStageFile},
      {"lease file not empty", "inspect",
       [&] { write_text_file(device->device().host_path(kLeaseFile), "x"); },
       [&] { write_text_file(device->device().host_path(kLeaseFile), ""); },
       "finish_file_pin_changed:" + kLeaseFile},
      {"stray file in active", "inspect", [&] { device->place(kActiveDir + "/stray", "x"); },
       [&] { ::unlink(device->device().host_path(kActiveDir + "/stray").c_str()); },
       "finish_unknown_active_leaf_preserved"},
      {"the agent holds the backup open", "inspect",
       [&] { device->device().command(kAgent, "open " + kActiveDir + "/agent.backup"); },
       [&] { device->device().command(kAgent, "release"); },
       "finish_active_input_consumer_preserve"},
      {"lease held by another process", "inspect", [&] { holder = hold_lease(*device); },
       [&] { release_lease(*device, holder); }, "finish_store_lease_busy"},
  };
  for (const Case& c : cases) {
    c.change();
    const std::string before = device->data_snapshot();
    const ProgramResult refused = device->run(c.command);
    EXPECT_EQ(refused.exit_status, 3) << c.name;
    EXPECT_EQ(refused.out, rejection(c.error)) << c.name;
    EXPECT_EQ(device->data_snapshot(), before) << c.name;
    c.undo();
  }
  // Nothing was left behind: the device is still eligible.
  EXPECT_EQ(device->run("inspect").exit_status, 0);
}

// The status report on a completed device: as root it tells the finish
// completed; as the shell user, who can read neither the store nor the
// finish directory, it cannot tell and says so, never "no finish has run".
TEST_F(FinishOnDevice, StatusReportThatCannotReadDoesNotGuess) {
  const auto device = boot();
  ASSERT_EQ(device->run("finish").exit_status, 0);
  const std::string status = device->device().install(OTA_FINISH_STATUS, "ota-finish-status");
  const ProgramResult as_root = device->device().exec({status});
  EXPECT_EQ(as_root.exit_status, 0) << as_root.out;
  EXPECT_EQ(as_root.out.rfind("ota-finish-status: the finish completed (nothing to do)\n", 0), 0u)
      << as_root.out;
  const std::string before = device->data_snapshot();
  const ProgramResult as_shell = device->device().exec(
      {"/usr/bin/setpriv", "--reuid=2000", "--regid=2000", "--clear-groups", status});
  EXPECT_EQ(as_shell.exit_status, 3) << as_shell.out << as_shell.err;
  EXPECT_EQ(as_shell.out.rfind("ota-finish-status: cannot tell (run as root)\n", 0), 0u)
      << as_shell.out;
  EXPECT_EQ(as_shell.out.find("no finish has run"), std::string::npos) << as_shell.out;
  EXPECT_NE(as_shell.out.find("cannot read " + kFinishDir + ": permission denied"),
            std::string::npos)
      << as_shell.out;
  const ProgramResult json = device->device().exec(
      {"/usr/bin/setpriv", "--reuid=2000", "--regid=2000", "--clear-groups", status, "--json"});
  EXPECT_EQ(json.exit_status, 3);
  EXPECT_EQ(json.out.rfind("{\"schema\":\"quarry781-ota-finish-status-v1\",", 0), 0u) << json.out;
  EXPECT_EQ(member(json.out, "verdict"), "cannot_tell");
  EXPECT_EQ(device->data_snapshot(), before);
}

// References to the backup that no census of opens counts (an O_PATH
// descriptor in flight in a unix socket) let the run complete; the removal
// discarded the bytes before the last name, so the reference, taken back
// afterwards, leads to an empty file.
TEST_F(FinishOnDevice, RemovedBackupIsEmptyThroughADescriptorInFlight) {
  const auto device = boot();
  const std::string backup = kActiveDir + "/agent.backup";
  start_holder(*device, "pathflight", backup);
  const ProgramResult finish = device->run("finish");
  ASSERT_EQ(finish.exit_status, 0) << finish.out;
  EXPECT_EQ(member(finish.out, "phase"), "OTA_BACKUP_FINISH_COMPLETED");
  EXPECT_FALSE(device->exists(backup));
  const pid_t holder = device->device().host_pid_of("/devsim/bin/holder");
  ASSERT_EQ(::kill(holder, SIGUSR1), 0);
  const std::string out = device->device().host_path("/dev/devsim/holder.out");
  EXPECT_TRUE(wait_for([&] { return read_text_file(out) == "ready\nsize 0 links 0\n"; }))
      << read_text_file(out);
  end_holder(*device);
}

// A mount namespace whose only reference is a descriptor in flight in a
// unix socket (no process in it), with the backup bound in it: no walk can
// see it, and the census of opens does not count a bind. The run completes.
// The kernel leaves the bind in that namespace when the backup's last name
// goes, but the removal discarded the bytes first: entered through the
// descriptor taken back, the namespace leads to the backup before the run
// and to an empty file without links after it.
TEST_F(FinishOnDevice, BackupBoundInANamespaceHeldInFlightIsEmptyAfterTheRun) {
  const auto device = boot();
  const std::string backup = kActiveDir + "/agent.backup";
  struct stat st;
  ASSERT_EQ(::lstat(device->device().host_path(backup).c_str(), &st), 0);
  ASSERT_GT(st.st_size, 0);
  start_holder(*device, "nsflight", backup);
  const pid_t holder = device->device().host_pid_of("/devsim/bin/holder");
  const std::string out = device->device().host_path("/dev/devsim/holder.out");
  const std::string before =
      "ready\nbound size " + std::to_string(static_cast<long long>(st.st_size)) + " links 1\n";
  ASSERT_EQ(::kill(holder, SIGUSR1), 0);
  ASSERT_TRUE(wait_for([&] { return read_text_file(out) == before; })) << read_text_file(out);

  const ProgramResult finish = device->run("finish");
  ASSERT_EQ(finish.exit_status, 0) << finish.out;
  EXPECT_EQ(member(finish.out, "phase"), "OTA_BACKUP_FINISH_COMPLETED");
  EXPECT_FALSE(device->exists(backup));
  ASSERT_EQ(::kill(holder, SIGUSR1), 0);
  EXPECT_TRUE(wait_for([&] { return read_text_file(out) == before + "bound size 0 links 0\n"; }))
      << read_text_file(out);
  end_holder(*device);
}

// A step of a removal the kernel refuses for a reason of its own (EIO
// injected) stops the run with the path and the kernel's words; nothing
// moved, or the file could not be emptied and is back whole under its name
// (the errno is ftruncate's, not one of the put-back's calls).
TEST_F(FinishOnDevice, RemovalRefusedByTheKernelSaysWhatTheKernelSaid) {
  const std::string backup = kActiveDir + "/agent.backup";
  const struct {
    const char* inject;
    std::string path;
    const char* flag;
  } cases[] = {
      {"renameat2:error=EIO:when=1", backup, "backup_removed"},
      // With 64-bit offsets glibc makes ftruncate64 on 32-bit ARM; an
      // x86-64 kernel has no such call.
      {"ftruncate,?ftruncate64:error=EIO:when=1", backup, "backup_removed"},
      {"renameat2:error=EIO:when=3", kStageFile, "stage_removed"},
  };
  for (const auto& c : cases) {
    const auto device = boot();
    const std::string content = device->file(c.path);
    ASSERT_FALSE(content.empty()) << c.path;
    const ProgramResult stopped =
        device->run("finish", {"-o", "/dev/null", std::string("--inject=") + c.inject});
    EXPECT_EQ(stopped.exit_status, 2) << c.inject;
    EXPECT_EQ(member(stopped.out, "phase"), "OTA_BACKUP_FINISH_PENDING") << c.inject;
    EXPECT_EQ(member(stopped.out, "error"),
              "finish_removal_failed:" + c.path + " (errno 5: Input/output error)")
        << c.inject;
    EXPECT_FALSE(flag(stopped.out, c.flag)) << c.inject;
    EXPECT_EQ(device->file(kJournalPath), stopped.out) << c.inject;
    EXPECT_EQ(device->file(c.path), content) << c.inject;
    for (const auto& entry :
         std::filesystem::directory_iterator(device->device().host_path(kFinishDir))) {
      EXPECT_EQ(entry.path().filename().string().rfind(".held-for-removal.", 0), std::string::npos)
          << c.inject;
    }
  }
}

// The boot's start on the wall clock moves when the clock is set; a time
// namespace moves it the same way for the program alone. Within 2 s the
// device binding holds (the next check, the agent's start time, which the
// namespace also moves, refuses); beyond it the device is another boot.
TEST_F(FinishOnDevice, BootStartMovedOnTheWallClockIsRefused) {
  const auto device = boot();
  const struct {
    const char* offset;
    const char* error;
  } cases[] = {
      {"2", "maintenance_process_start_changed"},
      {"-2", "maintenance_process_start_changed"},
      {"3", "maintenance_original_boot_namespace_or_readonly_changed"},
      {"-3", "maintenance_original_boot_namespace_or_readonly_changed"},
      {"3600", "maintenance_original_boot_namespace_or_readonly_changed"},
  };
  for (const auto& c : cases) {
    const std::string before = device->data_snapshot();
    const ProgramResult refused = device->run_after(
        "", "inspect", std::string("/usr/bin/unshare -T --boottime ") + c.offset + " --fork");
    EXPECT_EQ(refused.exit_status, 3) << c.offset << refused.err;
    EXPECT_EQ(refused.out, rejection(c.error)) << c.offset;
    EXPECT_EQ(device->data_snapshot(), before) << c.offset;
  }
  EXPECT_EQ(device->run("inspect").exit_status, 0);
}

// A failure in the first verification is reported as a finish that stopped,
// and creates no file: a later run may try again.
TEST_F(FinishOnDevice, FirstVerificationFailureCreatesNoFile) {
  const auto device = boot();
  const std::string backup = kActiveDir + "/agent.backup";
  device->device().command(kAgent, "open " + backup);
  const std::string before = device->data_snapshot();
  const ProgramResult stopped = device->run("finish");
  EXPECT_EQ(stopped.exit_status, 2);
  EXPECT_EQ(member(stopped.out, "phase"), "OTA_BACKUP_FINISH_PENDING");
  EXPECT_EQ(member(stopped.out, "error"), "finish_active_input_consumer_preserve");
  EXPECT_EQ(exit_code_of(stopped.out), "2");
  for (const char* key : kFlags)
    EXPECT_FALSE(flag(stopped.out, key)) << key;
  EXPECT_EQ(device->data_snapshot(), before);

  device->device().command(kAgent, "release");
  const ProgramResult retried = device->run("finish");
  EXPECT_EQ(retried.exit_status, 0) << retried.out;
}

// The store's lease is held by another process when finish starts: it
// stops before the intent, so a later run may try again.
TEST_F(FinishOnDevice, HeldLeaseStopsFinishBeforeTheIntent) {
  const auto device = boot();
  const pid_t holder = hold_lease(*device);
  const std::string before = device->data_snapshot();
  const ProgramResult stopped = device->run("finish");
  EXPECT_EQ(stopped.exit_status, 2);
  EXPECT_EQ(member(stopped.out, "error"), "finish_store_lease_busy");
  EXPECT_EQ(device->data_snapshot(), before);
  release_lease(*device, holder);
  EXPECT_EQ(device->run("finish").exit_status, 0);
}

// The number of the last open (openat, counted as strace counts them) of a
// path component with this name in one inspect run.
int last_open_of(FinishDevice& device, const std::string& name) {
  const ProgramResult traced =
      device.run("inspect", {"-e", "trace=openat", "-o", "/proc/self/fd/2"});
  int nth = 0, last = 0;
  std::istringstream lines(traced.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("openat(", 0) != 0) continue;
    ++nth;
    if (line.find(", \"" + name + "\",") != std::string::npos) last = nth;
  }
  return traced.exit_status == 0 ? last : 0;
}

// A pinned object, or the workspace, replaced by an identical copy (another
// inode, the same names, modes, owners and bytes) just before inspect's last
// open of it: whatever inspect concludes must be about the pinned object.
TEST_F(FinishOnDevice, CopyPutInPlaceBeforeTheLastOpenIsRefused) {
  struct Case {
    std::string path;
    std::string error;
  };
  const std::vector<Case> cases = {
      // The lease probe must not speak for a lock file nobody uses.
      {kLeaseFile, "finish_file_pin_changed:" + kLeaseFile},
      // The record's and the stage file's bytes are those of the pinned file.
      {kActiveDir + "/record", "finish_file_pin_changed:" + kActiveDir + "/record"},
      {kStageFile, "finish_file_pin_changed:" + kStageFile},
      // The earlier run's files are looked for in the pinned workspace.
      {kWorkspace, "finish_original_private_parent_changed"},
  };
  for (const Case& c : cases) {
    const auto device = boot();
    const std::string name = c.path.substr(c.path.rfind('/') + 1);
    const int last = last_open_of(*device, name);
    ASSERT_NE(last, 0) << c.path;
    const std::string original = device->device().host_path(c.path);
    const std::string copy = device->device().host_path("/data/.copy");
    ASSERT_EQ(run_program("/bin/cp", {"-a", original, copy}).exit_status, 0);
    auto run = std::async(std::launch::async, [&] {
      return device->run(
          "inspect",
          {"-o", "/dev/null", "--inject=openat:delay_enter=3000000:when=" + std::to_string(last)});
    });
    ASSERT_TRUE(wait_for([&] { return program_paused_in(*device, SYS_openat); })) << c.path;
    ASSERT_EQ(::renameat2(AT_FDCWD, original.c_str(), AT_FDCWD, copy.c_str(), RENAME_EXCHANGE), 0);
    const ProgramResult refused = run.get();
    EXPECT_EQ(refused.exit_status, 3) << c.path;
    EXPECT_EQ(refused.out, rejection(c.error)) << c.path;
  }
}

// A change made while the finish is paused inside one system call: strace
// delays the call; the test makes the change once the device shows that the
// run has reached it.
struct Race {
  const char* name;
  const char* delayed;                         // strace's SYSCALL:delay_enter=...:when=N
  long syscall;                                // that SYSCALL's number
  std::function<bool(FinishDevice&)> reached;  // the device shows the run is that far
  std::function<void(FinishDevice&)> change;   // made while the call is paused
  std::string error;
  std::function<void(FinishDevice&, const std::string& journal)> check;
};

class FinishRaces : public FinishOnDevice, public ::testing::WithParamInterface<Race> {};

TEST_P(FinishRaces, ChangeInsideTheWindowStopsTheRun) {
  const Race& race = GetParam();
  const auto device = boot();
  auto run = std::async(std::launch::async, [&] {
    return device->run("finish", {"-o", "/dev/null", std::string("--inject=") + race.delayed});
  });
  ASSERT_TRUE(wait_for([&] {
    return race.reached(*device) && program_paused_in(*device, race.syscall);
  })) << race.name;
  race.change(*device);
  const ProgramResult stopped = run.get();
  EXPECT_EQ(stopped.exit_status, 2) << stopped.out;
  EXPECT_EQ(member(stopped.out, "phase"), "OTA_BACKUP_FINISH_PENDING");
  EXPECT_EQ(member(stopped.out, "error"), race.error);
  const std::string journal = device->file(kJournalPath);
  EXPECT_EQ(journal, stopped.out);
  race.check(*device, journal);
}

// renameat calls of a finish run: 1-2 the probes (before the intent) that
// the active directory and /data share the finish directory's mount,
// 3 INTENT_DURABLE, 4 EXACT_EXISTING_STORE_LEASED, 5 MARK_COMPLETED_INTENT,
// 6 the completed record, 7 COMPLETED_RECORD_DURABLE, 8 STORE_CLEANUP_INTENT,
// 9 STORE_BACKUP_CLEANED, 10 EXACT_STAGE_REMOVE_INTENT, 11 EXACT_STAGE_REMOVED,
// 12 the terminal journal. The removals take what they remove into the
// holding directory with renameat2: 1-2 the backup and the record, 3 the
// stage file.
// The record is opened only once the journal shows the run past its checks
// before the intent: an open of the record while those checks take their
// write lease on it would read to them as a hidden consumer.
bool record_completed(FinishDevice& device) {
  return device.file(kJournalPath).find("\"phase\":\"MARK_COMPLETED_INTENT\"") !=
             std::string::npos &&
         device.file(kActiveDir + "/record").find("\ncompleted\n") != std::string::npos;
}

// The journal names this state.
std::function<bool(FinishDevice&)> journal_says(const std::string& state) {
  return [state](FinishDevice& device) {
    return device.file(kJournalPath).find("\"phase\":\"" + state + "\"") != std::string::npos;
  };
}

bool store_cleaned(FinishDevice& device) {
  return journal_says("STORE_BACKUP_CLEANED")(device);
}

// A leftover pending record, as an interrupted record write of the agent
// would leave it.
void place_pending_record(FinishDevice& device) {
  device.place(kActiveDir + "/record.pending", "x");
}

void cleanup_not_attempted(FinishDevice& device, const std::string& journal) {
  EXPECT_TRUE(flag(journal, "mark_completed_committed"));
  EXPECT_FALSE(flag(journal, "cleanup_attempted"));
  EXPECT_TRUE(device.exists(kActiveDir + "/agent.backup"));
  EXPECT_TRUE(device.exists(kStageFile));
}

INSTANTIATE_TEST_SUITE_P(
    Windows, FinishRaces,
    ::testing::Values(
        Race{"pending record appears before the rewrite", "renameat:delay_enter=3000000:when=5",
             SYS_renameat, journal_says("EXACT_EXISTING_STORE_LEASED"), place_pending_record,
             "finish_mark_completed_pending:persist OTA backup phase",
             [](FinishDevice& d, const std::string& journal) {
               EXPECT_TRUE(flag(journal, "mark_completed_attempted"));
               EXPECT_FALSE(flag(journal, "mark_completed_committed"));
               EXPECT_NE(d.file(kActiveDir + "/record").find("\nhandoff_requested\n"),
                         std::string::npos);
             }},
        Race{"pending record appears inside the cleanup", "renameat:delay_enter=3000000:when=8",
             SYS_renameat, journal_says("COMPLETED_RECORD_DURABLE"), place_pending_record,
             "finish_partial_cleanup_pending:OTA transaction contains unknown files",
             [](FinishDevice& d, const std::string& journal) {
               EXPECT_TRUE(flag(journal, "cleanup_attempted"));
               EXPECT_FALSE(flag(journal, "backup_removed"));
               EXPECT_TRUE(d.exists(kActiveDir + "/agent.backup"));
               EXPECT_TRUE(d.exists(kActiveDir + "/record"));
             }},
        Race{"consumer appears before the cleanup", "renameat:delay_enter=3000000:when=7",
             SYS_renameat, record_completed,
             [](FinishDevice& d) {
               d.device().command(kAgent, "open " + kActiveDir + "/agent.backup");
             },
             "finish_active_input_consumer_preserve", cleanup_not_attempted},
        Race{"stray file in active before the cleanup", "renameat:delay_enter=3000000:when=7",
             SYS_renameat, record_completed,
             [](FinishDevice& d) { d.place(kActiveDir + "/stray", "x"); },
             "finish_unknown_active_leaf_preserved", cleanup_not_attempted},
        Race{"stage replaced between its proof and its removal",
             "renameat:delay_enter=3000000:when=10", SYS_renameat, store_cleaned,
             [](FinishDevice& d) {
               // The same content under a new inode.
               const std::string stage = d.device().host_path(kStageFile);
               const std::string copy = d.file(kStageFile);
               d.place(kStageFile + ".new", copy);
               std::filesystem::rename(stage + ".new", stage);
             },
             "finish_stage_final_fd_changed",
             [](FinishDevice& d, const std::string& journal) {
               EXPECT_TRUE(flag(journal, "stage_remove_attempted"));
               EXPECT_FALSE(flag(journal, "stage_removed"));
               EXPECT_TRUE(d.exists(kStageFile));
               EXPECT_FALSE(d.exists(kActiveDir));
             }},
        // After every check, as the removal takes what the name leads to:
        // an identical copy exchanged in is taken, found not to be the
        // proven file, and put back.
        Race{"stage exchanged with a copy as its removal begins",
             "renameat2:delay_enter=3000000:when=3", SYS_renameat2,
             journal_says("EXACT_STAGE_REMOVE_INTENT"),
             [](FinishDevice& d) {
               // Made without opening the stage file: its removal holds a
               // write lease, so an open of it would wait until it is gone.
               const std::string stage = d.device().host_path(kStageFile);
               d.place(kStageFile + ".copy", "new_agent_started\n");
               ASSERT_EQ(::renameat2(AT_FDCWD, stage.c_str(), AT_FDCWD, (stage + ".copy").c_str(),
                                     RENAME_EXCHANGE),
                         0);
             },
             "finish_removal_put_back:" + kStageFile,
             [](FinishDevice& d, const std::string& journal) {
               EXPECT_TRUE(flag(journal, "stage_remove_attempted"));
               EXPECT_FALSE(flag(journal, "stage_removed"));
               EXPECT_TRUE(d.exists(kStageFile)) << "the copy was removed";
               EXPECT_TRUE(d.exists(kStageFile + ".copy"));
               for (const auto& entry :
                    std::filesystem::directory_iterator(d.device().host_path(kFinishDir))) {
                 EXPECT_EQ(entry.path().filename().string().rfind(".held-for-removal.", 0),
                           std::string::npos);
               }
             }},
        // Opens no /proc entry shows, made after the checks before the
        // intent: the removal's own write lease is refused and nothing moves.
        Race{"backup sent in flight before the cleanup", "renameat:delay_enter=3000000:when=8",
             SYS_renameat, journal_says("COMPLETED_RECORD_DURABLE"),
             [](FinishDevice& d) { start_holder(d, "inflight", kActiveDir + "/agent.backup"); },
             "finish_removal_open_elsewhere:" + kActiveDir + "/agent.backup",
             [](FinishDevice& d, const std::string& journal) {
               EXPECT_TRUE(flag(journal, "cleanup_attempted"));
               EXPECT_FALSE(flag(journal, "backup_removed"));
               EXPECT_TRUE(d.exists(kActiveDir + "/agent.backup"));
             }},
        Race{"stage sent in flight before its removal", "renameat:delay_enter=3000000:when=10",
             SYS_renameat, store_cleaned,
             [](FinishDevice& d) { start_holder(d, "inflight", kStageFile); },
             "finish_removal_open_elsewhere:" + kStageFile,
             [](FinishDevice& d, const std::string& journal) {
               EXPECT_TRUE(flag(journal, "stage_remove_attempted"));
               EXPECT_FALSE(flag(journal, "stage_removed"));
               EXPECT_TRUE(d.exists(kStageFile));
             }},
        // A blocking open while the removal holds the lease waits for its
        // release and then gets the removed file: the run says so.
        Race{"stage opened while its removal runs", "renameat2:delay_enter=3000000:when=3",
             SYS_renameat2, journal_says("EXACT_STAGE_REMOVE_INTENT"),
             [](FinishDevice& d) {
               const std::string stage = d.device().host_path(kStageFile);
               std::thread([stage] {
                 const int fd = ::open(stage.c_str(), O_RDONLY | O_CLOEXEC);
                 if (fd >= 0) ::close(fd);
               }).detach();
               ASSERT_TRUE(wait_for([] {
                 std::ifstream locks("/proc/locks");
                 const std::string text((std::istreambuf_iterator<char>(locks)),
                                        std::istreambuf_iterator<char>());
                 return text.find("BREAKING") != std::string::npos;
               }));
             },
             "finish_removal_opened_during:" + kStageFile,
             [](FinishDevice& d, const std::string& journal) {
               EXPECT_TRUE(flag(journal, "stage_removed"));
               EXPECT_FALSE(d.exists(kStageFile));
             }}),
    [](const ::testing::TestParamInfo<Race>& param_info) {
      std::string name;
      for (const char* c = param_info.param.name; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
      }
      return name;
    });

// Kernels before 3.15 have no renameat2: the removals look at the holding
// name first and rename with renameat, and the run completes the same.
TEST_F(FinishOnDevice, FinishCompletesWithoutRenameat2) {
  const auto device = boot();
  const ProgramResult finish =
      device->run("finish", {"-o", "/dev/null", "--inject=renameat2:error=ENOSYS"});
  EXPECT_EQ(finish.exit_status, 0) << finish.out;
  EXPECT_EQ(member(finish.out, "phase"), "OTA_BACKUP_FINISH_COMPLETED");
  for (const char* key : kFlags)
    EXPECT_TRUE(flag(finish.out, key)) << key;
  EXPECT_FALSE(device->exists(kActiveDir));
  EXPECT_FALSE(device->exists(kStageFile));
  for (const auto& entry :
       std::filesystem::directory_iterator(device->device().host_path(kFinishDir))) {
    EXPECT_EQ(entry.path().filename().string().rfind(".held-for-removal.", 0), std::string::npos);
  }
}

// Every phase succeeded, but the terminal journal write fails: the output
// says so, and the journal keeps the last state it recorded.
TEST_F(FinishOnDevice, TerminalJournalWriteFailure) {
  const auto device = boot();
  const ProgramResult finish =
      device->run("finish", {"-o", "/dev/null", "--inject=renameat:error=EIO:when=12"});
  EXPECT_EQ(finish.exit_status, 2);
  EXPECT_EQ(member(finish.out, "phase"), "OTA_BACKUP_FINISH_COMPLETED");
  EXPECT_EQ(exit_code_of(finish.out), "2");
  EXPECT_EQ(member(finish.out, "error"),
            "; terminal:finish_journal_not_durable:persist handoff replacement failed");
  for (const char* key : kFlags)
    EXPECT_TRUE(flag(finish.out, key)) << key;
  EXPECT_EQ(member(device->file(kJournalPath), "phase"), "EXACT_STAGE_REMOVED");
  EXPECT_FALSE(device->exists(kStageFile));
}

// The stage file gains a hard link while its removal is paused (at the
// third renameat2 of a run, which takes it into the holding directory): the
// name is gone, but the file lives on, and the run says so.
TEST_F(FinishOnDevice, StageLinkMadeBeforeTheUnlinkIsReported) {
  const auto device = boot();
  auto run = std::async(std::launch::async, [&] {
    return device->run("finish",
                       {"-o", "/dev/null", "--inject=renameat2:delay_enter=3000000:when=3"});
  });
  ASSERT_TRUE(wait_for([&] {
    return device->file(kJournalPath).find("\"EXACT_STAGE_REMOVE_INTENT\"") != std::string::npos &&
           program_paused_in(*device, SYS_renameat2);
  }));
  const std::string stage = device->device().host_path(kStageFile);
  ASSERT_EQ(::link(stage.c_str(), (stage + ".kept").c_str()), 0);
  const ProgramResult stopped = run.get();
  EXPECT_EQ(stopped.exit_status, 2);
  EXPECT_EQ(member(stopped.out, "error"), "finish_stage_link_left_pending");
  EXPECT_TRUE(flag(stopped.out, "stage_removed"));
  EXPECT_FALSE(device->exists(kStageFile));
  EXPECT_TRUE(device->exists(kStageFile + ".kept"));
}

}  // namespace
}  // namespace quarry781::test
