// Conditions already present when a run starts that would stop a later
// phase: both commands find each before anything is written, and once the
// condition is gone the same device is eligible and finishes.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "file_holder.h"
#include "finish_device.h"
#include "loop_device.h"
#include "refused_before_the_intent.h"

namespace quarry781::test {
namespace {

const std::string kBackupFile = kActiveDir + "/agent.backup";
const std::string kRecordFile = kActiveDir + "/record";
const std::string kFiller = "/data/local/tmp/filler";
const std::string kWatchdog = "/system/bin/rivozarizizu";
const char kShapeOut[] = "/dev/devsim/shape.out";

// One device for the whole table: each condition is made, both commands
// run, and the condition is undone before the next.
class Eligibility {
 public:
  explicit Eligibility(const std::string& work) : device_(work) {}

  FinishDevice& device() { return device_; }
  std::string host(const std::string& device_path) const {
    return device_.device().host_path(device_path);
  }

  void hold(const std::string& mode, const std::string& path) { start_holder(device_, mode, path); }
  // The qualifier is needed: inside the class the plain name finds this member, which takes no
  // argument, and hides the free function.
  void end_holder() { test::end_holder(device_); }

  void chattr(const std::string& flag, const std::string& path) {
    // A failed ASSERT leaves only this helper, not the test. The loop over the table therefore
    // asks HasFatalFailure after each make and undo.
    ASSERT_EQ(run_program("/usr/bin/chattr", {flag, host(path)}).exit_status, 0) << flag << path;
  }

  void admin(const std::vector<std::string>& argv) {
    const ProgramResult r = device_.device().admin(argv);
    ASSERT_EQ(r.exit_status, 0) << r.err;
  }

  // A process of a devsim-ns-shapes shape ("stalled-fuse DIR": a FUSE
  // file system whose daemon never answers, a descriptor of its root held;
  // "map-shared PATH": PATH mapped shared and writable; "fanotify KIND
  // PATH", started as the host's root: a fanotify group marking PATH),
  // until end_shape.
  enum class StartedBy { DeviceRoot, HostRoot };
  void shape(const std::string& shape_and_argument, StartedBy by = StartedBy::DeviceRoot) {
    admin({"/bin/sh", "-c", "[ -e /dev/fuse ] || mknod -m 0600 /dev/fuse c 10 229"});
    device_.device().install(DEVSIM_NS_SHAPES, "ns-shapes");
    const std::string out = host(kShapeOut);
    std::filesystem::remove(out);
    const std::vector<std::string> line = {
        "/bin/sh", "-c",
        "mkdir -p /data/local/tmp/stalled && /devsim/bin/ns-shapes " + shape_and_argument + " > " +
            kShapeOut + " 2>&1 &"};
    const ProgramResult started =
        by == StartedBy::HostRoot ? device_.device().admin(line) : device_.device().exec(line);
    ASSERT_EQ(started.exit_status, 0) << started.err;
    ASSERT_TRUE(wait_for([&] { return read_text_file(out) == "ready\n"; })) << read_text_file(out);
  }
  void end_shape() {
    const pid_t shape = device_.device().host_pid_of("/devsim/bin/ns-shapes");
    ASSERT_EQ(::kill(shape, SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return ::kill(shape, 0) != 0; }));
  }

  void attach_loop(const std::string& path) {
    loop_.emplace(devsim::LoopDevice::attach(host(path)));
  }

  void detach_loop() {
    // The path is copied first because reset destroys the object that holds it. The wait matters
    // since a loop device may detach a little after its last close, and until then the next
    // inspect could still find the backup in use.
    const std::string path = loop_->path();
    loop_.reset();
    ASSERT_TRUE(wait_for([&] { return !devsim::loop_is_attached(path); }));
  }

  // Fills the data partition's free blocks (or inodes) as root, who may use
  // the reserved ones too.
  void fill_blocks() {
    std::ofstream filler(host(kFiller), std::ios::binary);
    const std::string chunk(65536, '\0');
    // The failing write is the wanted end, so the body is empty. The file stays in place and keeps
    // the space taken until the undo removes it.
    while (filler.write(chunk.data(), static_cast<std::streamsize>(chunk.size()))) {
    }
  }

  void fill_inodes() {
    std::filesystem::create_directory(host(kFiller));
    // There is no bound: the loop ends when a file cannot be created. Each stream closes at the
    // end of its pass; if they stayed open, the process could run out of descriptors before the
    // partition ran out of inodes.
    for (int i = 0;; ++i) {
      std::ofstream file(host(kFiller + "/" + std::to_string(i)));
      if (!file) break;
    }
  }

 private:
  // Declared before loop_, so it is destroyed after it: a loop device still attached lets go of
  // its backing file while the device exists.
  FinishDevice device_;
  std::optional<devsim::LoopDevice> loop_;
};

// One row of the table. The undo must take back the whole effect of make, because the next row
// runs on the same device, and token is the exact refusal both commands must give.
struct Condition {
  const char* name;
  std::function<void(Eligibility&)> make;
  std::function<void(Eligibility&)> undo;
  std::string token;
};

// The lambdas capture by copy since they run long after this call has returned. For "i" the make
// runs chattr with +i and the undo with -i, and the expected token ends in the same path.
Condition attribute(const char* flag, const std::string& path) {
  return {"chattr", [=](Eligibility& e) { e.chattr(std::string("+") + flag, path); },
          [=](Eligibility& e) { e.chattr(std::string("-") + flag, path); },
          "finish_object_attribute_blocks_change:" + path};
}

// A fanotify group of a device process (set up as the host's root, which
// alone may mark a mount or a file system, then in the device's user
// namespace, as device root's processes are) marking the data partition: it
// would be handed a descriptor of every marked file the run opens.
Condition fanotify_mark(const char* name, const std::string& kind_and_path) {
  return {name,
          [=](Eligibility& e) {
            e.shape("fanotify " + kind_and_path, Eligibility::StartedBy::HostRoot);
          },
          [](Eligibility& e) { e.end_shape(); }, "recovery_fanotify_marks_data"};
}

// A tracer of a pinned process, strace attached to it as the host's root:
// it could make the process proven on disk run other code.
Condition traced(const char* name, const std::string& program) {
  const auto status_of = [program](Eligibility& e) {
    return "/proc/" + std::to_string(e.device().device().device_pid_of(program)) + "/status";
  };
  const std::string traced_now = "grep -q '^TracerPid:[[:space:]]*[1-9]' ";
  return {name,
          [=](Eligibility& e) {
            const std::string pid = std::to_string(e.device().device().device_pid_of(program));
            e.admin({"/bin/sh", "-c",
                     std::string(OTA_FINISH_STRACE) + " -p " + pid +
                         " -o /dev/null >/dev/null 2>&1 & until " + traced_now + status_of(e) +
                         "; do sleep 0.01; done"});
          },
          [=](Eligibility& e) {
            // The tracer the kernel names, and no other process.
            const std::string status = status_of(e);
            e.admin({"/bin/sh", "-c",
                     "kill $(sed -n 's/^TracerPid:[[:space:]]*//p' " + status + "); while " +
                         traced_now + status + "; do sleep 0.01; done"});
          },
          "maintenance_process_traced"};
}

Condition in_flight(const std::string& path) {
  return {"descriptor in flight", [=](Eligibility& e) { e.hold("inflight", path); },
          [](Eligibility& e) { e.end_holder(); }, "finish_hidden_input_consumer_preserve:" + path};
}

std::vector<Condition> conditions() {
  return {
      {"POSIX lock on the lease file", [](Eligibility& e) { e.hold("posix", kLeaseFile); },
       [](Eligibility& e) { e.end_holder(); }, "finish_store_lease_busy"},
      {"open-file-description lock on the lease file",
       [](Eligibility& e) { e.hold("ofd", kLeaseFile); }, [](Eligibility& e) { e.end_holder(); },
       "finish_store_lease_busy"},
      in_flight(kBackupFile),
      in_flight(kRecordFile),
      in_flight(kStageFile),
      {"loop device over the backup", [](Eligibility& e) { e.attach_loop(kBackupFile); },
       [](Eligibility& e) { e.detach_loop(); },
       "finish_hidden_input_consumer_preserve:" + kBackupFile},
      traced("the agent traced", kAgent),
      traced("the watchdog traced", kWatchdog),
      attribute("i", kRecordFile),
      attribute("i", kBackupFile),
      attribute("i", kStageFile),
      attribute("i", kActiveDir),
      attribute("i", kStoreRoot),
      attribute("i", kFinishDir),
      attribute("i", "/data"),
      attribute("a", kBackupFile),
      attribute("a", kStageFile),
      attribute("a", kActiveDir),
      attribute("a", kFinishDir),
      {"another /data directory bound over the finish directory",
       [](Eligibility& e) {
         // A copy of the finish directory with the signed pair, so that
         // the run gets past reading its manifest.
         const std::string copy = "/data/local/tmp/finish-copy";
         std::filesystem::create_directory(e.host(copy));
         ASSERT_EQ(::chmod(e.host(copy).c_str(), 0700), 0);
         for (const char* name : {"/manifest.json", "/manifest.sig"}) {
           std::filesystem::copy_file(e.host(kFinishDir + name), e.host(copy + name));
         }
         e.admin({"mount", "--bind", copy, kFinishDir});
       },
       [](Eligibility& e) {
         e.admin({"umount", kFinishDir});
         std::filesystem::remove_all(e.host("/data/local/tmp/finish-copy"));
       },
       "recovery_store_object_mounted"},
      {"a mount on active through /data bound at a second path",
       [](Eligibility& e) {
         e.admin({"/bin/sh", "-c",
                  "mkdir -p /mnt/dview /mnt/empty && mount --bind /data /mnt/dview && mount "
                  "--bind /mnt/empty /mnt/dview/.morvane-ota-transactions/active"});
       },
       [](Eligibility& e) {
         e.admin({"/bin/sh", "-c",
                  "umount /mnt/dview/.morvane-ota-transactions/active && umount /mnt/dview && "
                  "rmdir /mnt/dview /mnt/empty"});
       },
       "recovery_store_object_mounted"},
      {"an overlay whose lower layer is active",
       [](Eligibility& e) {
         e.admin(
             {"/bin/sh", "-c",
              "mkdir -p /mnt/ou /mnt/ow /mnt/oo && mount -t overlay overlay -o "
              "lowerdir=/data/.morvane-ota-transactions/active,upperdir=/mnt/ou,workdir=/mnt/ow "
              "/mnt/oo"});
       },
       [](Eligibility& e) {
         e.admin({"/bin/sh", "-c", "umount /mnt/oo && rm -rf /mnt/ou /mnt/ow /mnt/oo"});
       },
       "recovery_overlay_mounted"},
      // Every descriptor of every process is looked at: one whose file
      // system never answers stops the proof at its deadline.
      {"a descriptor on a FUSE file system whose daemon never answers",
       [](Eligibility& e) { e.shape("stalled-fuse /data/local/tmp/stalled"); },
       [](Eligibility& e) { e.end_shape(); }, "finish_consumer_scan_timed_out"},
      // A byte-identical copy of a baseline file, bound read-only over it
      // from the data partition: the mount table names its device.
      {"a read-only copy from /data bound over a baseline file",
       [](Eligibility& e) {
         e.admin({"/bin/sh", "-c",
                  "cp -a /system/lib/libc.so /data/local/tmp/libc-copy && mount --bind -o ro "
                  "/data/local/tmp/libc-copy /system/lib/libc.so"});
       },
       [](Eligibility& e) {
         e.admin({"/bin/sh", "-c", "umount /system/lib/libc.so && rm /data/local/tmp/libc-copy"});
       },
       "baseline_anchor_not_on_system_device:/system/lib/libc.so"},
      fanotify_mark("a fanotify open mark on the backup", "inode " + kBackupFile),
      fanotify_mark("a fanotify mark on the data partition's mount", "mount /data"),
      fanotify_mark("a fanotify mark on the data partition's file system", "filesystem /data"),
      {"/data remounted without write barriers",
       [](Eligibility& e) {
         e.admin({"mount", "-o", "remount,nobarrier", "/data"});
       },
       [](Eligibility& e) {
         e.admin({"mount", "-o", "remount,barrier", "/data"});
       },
       "finish_data_mount_not_durable:no barriers"},
      {"no free blocks on /data", [](Eligibility& e) { e.fill_blocks(); },
       [](Eligibility& e) { std::filesystem::remove(e.host(kFiller)); },
       "finish_data_space_insufficient:blocks"},
      {"no free inodes on /data", [](Eligibility& e) { e.fill_inodes(); },
       [](Eligibility& e) { std::filesystem::remove_all(e.host(kFiller)); },
       "finish_data_space_insufficient:inodes"},
  };
}

// The signing directory is shared by the suite, while each test builds an Eligibility with a
// device of its own and may use that device up.
class EligibilityOnDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { work_ = make_signing_work_dir(); }
  static void TearDownTestSuite() {
    // Cuts the last component off and removes the parent: for "/tmp/x/work" the tree at "/tmp/x"
    // goes.
    std::filesystem::remove_all(work_.substr(0, work_.rfind('/')));
  }
  static std::string work_;
};

std::string EligibilityOnDevice::work_;

TEST_F(EligibilityOnDevice, EveryPresentConditionIsFoundBeforeTheIntent) {
  Eligibility e(work_);
  for (const Condition& condition : conditions()) {
    SCOPED_TRACE(std::string(condition.name) + " -> " + condition.token);
    condition.make(e);
    if (HasFatalFailure()) return;
    expect_refused_before_the_intent(e.device(), condition.token);
    condition.undo(e);
    if (HasFatalFailure()) return;
    const ProgramResult again = e.device().run("inspect");
    ASSERT_EQ(again.exit_status, 0) << again.out;
  }
  const ProgramResult finish = e.device().run("finish");
  EXPECT_EQ(finish.exit_status, 0) << finish.out;
  EXPECT_EQ(member(finish.out, "phase"), "OTA_BACKUP_FINISH_COMPLETED");
}

// A read-only FUSE file system in the boot namespace whose daemon never
// answers, over a directory of /system the program reads by name, or over
// /system itself: every mount rule passes it, and any lookup through it
// waits for good, so it is refused from the mount table before the first
// read beneath /system. Both commands are bounded here so that a wait
// fails the test. A read-only tmpfs over /system in a private namespace
// shows in that namespace's table alone and is no reason to refuse.
TEST_F(EligibilityOnDevice, StalledFileSystemOverASystemPathIsRefusedWithoutWaiting) {
  Eligibility e(work_);
  FinishDevice& device = e.device();
  e.admin({"/bin/sh", "-c", "[ -e /dev/fuse ] || mknod -m 0600 /dev/fuse c 10 229"});
  device.device().install(DEVSIM_NS_SHAPES, "ns-shapes");
  const std::string out = e.host(kShapeOut);
  const struct {
    const char* dir;
    std::string token;
  } stalled[] = {
      {"/system/lib", "baseline_anchor_not_on_system_device:/system/lib/libc.so"},
      // The agent's and watchdog's executables and preinstall.sh.
      {"/system/bin", "system_path_not_on_system_device:/system/bin/preinstall.sh"},
      // Everything the program reads there, statvfs and build.prop first.
      {"/system", "system_path_not_on_system_device:/system"},
  };
  for (const auto& s : stalled) {
    SCOPED_TRACE(s.dir);
    std::filesystem::remove(out);
    e.admin({"/bin/sh", "-c",
             std::string("/devsim/bin/ns-shapes stalled-fuse-ro ") + s.dir + " > " + kShapeOut +
                 " 2>&1 &"});
    ASSERT_TRUE(wait_for([&] { return read_text_file(out) == "ready\n"; })) << read_text_file(out);
    for (const char* command : {"inspect", "finish"}) {
      const ProgramResult bounded = device.run_after("", command, "timeout -s KILL 60");
      ASSERT_NE(bounded.exit_status, 137) << command << " waited on the stalled file system";
      EXPECT_NE(bounded.out.find(s.token), std::string::npos) << command << ": " << bounded.out;
    }
    expect_refused_before_the_intent(e.device(), s.token);
    const pid_t daemon = device.device().host_pid_of("/devsim/bin/ns-shapes");
    ASSERT_EQ(::kill(daemon, SIGKILL), 0);
    ASSERT_TRUE(wait_for([&] { return ::kill(daemon, 0) != 0; }));
    e.admin({"umount", s.dir});
    const ProgramResult again = device.run("inspect");
    ASSERT_EQ(again.exit_status, 0) << again.out;
  }

  std::filesystem::remove(out);
  const ProgramResult started = device.device().exec(
      {"/bin/sh", "-c",
       std::string("unshare -m --propagation private sh -c 'mount -t tmpfs -o ro t /system && "
                   "echo ready && exec sleep 1000' > ") +
           kShapeOut + " 2>&1 & echo $!"});
  ASSERT_EQ(started.exit_status, 0) << started.err;
  ASSERT_TRUE(wait_for([&] { return read_text_file(out) == "ready\n"; })) << read_text_file(out);
  const ProgramResult inspect = device.run("inspect");
  EXPECT_EQ(inspect.exit_status, 0) << inspect.out;
  const ProgramResult finish = device.run("finish");
  EXPECT_EQ(finish.exit_status, 0) << finish.out;
  EXPECT_EQ(member(finish.out, "phase"), "OTA_BACKUP_FINISH_COMPLETED");
  e.admin({"kill", "-9", started.out.substr(0, started.out.find('\n'))});
}

// The binding also looks /system up through process 1's root. A program
// run in a namespace of its own, made before the system partition was
// detached in the boot namespace and a read-only FUSE file system whose
// daemon never answers mounted at /system in its place (init's table then
// has the one /system line its reading asks for), sees none of it in its
// own table, and is refused from init's before that lookup.
TEST_F(EligibilityOnDevice, StalledFileSystemOverInitsSystemIsRefusedWithoutWaiting) {
  Eligibility e(work_);
  FinishDevice& device = e.device();
  e.admin({"/bin/sh", "-c", "[ -e /dev/fuse ] || mknod -m 0600 /dev/fuse c 10 229"});
  device.device().install(DEVSIM_NS_SHAPES, "ns-shapes");
  const std::string out = e.host(kShapeOut);
  std::filesystem::remove(out);
  const ProgramResult own = device.device().exec(
      {"/bin/sh", "-c",
       std::string("unshare -m --propagation private sh -c 'echo ready && exec sleep 1000' > ") +
           kShapeOut + " 2>&1 & echo $!"});
  ASSERT_EQ(own.exit_status, 0) << own.err;
  ASSERT_TRUE(wait_for([&] { return read_text_file(out) == "ready\n"; })) << read_text_file(out);
  const std::string own_pid = own.out.substr(0, own.out.find('\n'));
  std::filesystem::remove(out);
  e.admin({"/bin/sh", "-c",
           std::string("umount -l /system && /devsim/bin/ns-shapes stalled-fuse-ro /system > ") +
               kShapeOut + " 2>&1 &"});
  ASSERT_TRUE(wait_for([&] { return read_text_file(out) == "ready\n"; })) << read_text_file(out);

  const std::string token = "system_path_not_on_system_device:/proc/1/root/system";
  const std::string in_own = "nsenter --mount=/proc/" + own_pid + "/ns/mnt timeout -s KILL 60";
  const ProgramResult inspect = device.run_after("", "inspect", in_own);
  ASSERT_NE(inspect.exit_status, 137) << "inspect waited on the stalled file system";
  EXPECT_EQ(inspect.exit_status, 3);
  EXPECT_EQ(inspect.out, rejection(token));
  const ProgramResult finish = device.run_after("", "finish", in_own);
  ASSERT_NE(finish.exit_status, 137) << "finish waited on the stalled file system";
  EXPECT_EQ(finish.exit_status, 2) << finish.out;
  EXPECT_EQ(member(finish.out, "error"), token);
  EXPECT_FALSE(device.exists(kIntentPath));
  EXPECT_FALSE(device.exists(kJournalPath));

  const pid_t daemon = device.device().host_pid_of("/devsim/bin/ns-shapes");
  ASSERT_EQ(::kill(daemon, SIGKILL), 0);
  ASSERT_TRUE(wait_for([&] { return ::kill(daemon, 0) != 0; }));
  e.admin({"umount", "/system"});
  e.admin({"mount", "-o", "ro,nosuid,nodev,noatime,nodiratime", "/dev/block/system", "/system"});
  e.admin({"kill", "-9", own_pid});
  const ProgramResult again = device.run("inspect");
  EXPECT_EQ(again.exit_status, 0) << again.out;
}

// What the program inherits: limits it cannot raise refuse both commands
// at entry, naming the limit; everything else is made its own, and a run
// that inherits all of it at once completes with every file of its exact
// mode.
TEST_F(EligibilityOnDevice, InheritedStateIsNormalizedOrRefusedAtEntry) {
  Eligibility e(work_);
  FinishDevice& device = e.device();
  const struct {
    const char* setup;
    std::string token;
  } refusals[] = {
      // Device root has no CAP_SYS_RESOURCE over the first user namespace:
      // a hard limit below the need stays so.
      {"ulimit -n 16", "bootstrap_resource_limit_too_low:RLIMIT_NOFILE 16 below 1024"},
      {"ulimit -f 1", "bootstrap_resource_limit_too_low:RLIMIT_FSIZE 512 below 1048576"},
      {"ulimit -t 5", "bootstrap_resource_limit_too_low:RLIMIT_CPU 5 below 3600"},
      // No standard output: nothing could report the outcome.
      {"exec 1>&-", ""},
  };
  const std::string before = device.data_snapshot();
  for (const auto& r : refusals) {
    for (const char* command : {"inspect", "finish"}) {
      const ProgramResult result = device.run_after(r.setup, command);
      EXPECT_EQ(result.exit_status, 3) << r.setup << " " << command;
      EXPECT_EQ(result.out, r.token.empty() ? "" : rejection(r.token)) << r.setup;
    }
  }
  EXPECT_EQ(device.data_snapshot(), before);

  // Soft limits below the need, a umask that would make the intent 0400,
  // SIGPIPE, SIGHUP and SIGXFSZ ignored, standard input closed, and
  // descriptors of the active directory, the store root and the lease file
  // left open.
  const std::string inherited =
      "umask 0277; ulimit -S -n 16; ulimit -S -f 1; trap '' PIPE HUP XFSZ; "
      "exec 0<&- 7<" +
      kActiveDir + " 8<" + kStoreRoot + " 9<" + kLeaseFile;
  const ProgramResult inspect = device.run_after(inherited, "inspect");
  EXPECT_EQ(inspect.exit_status, 0) << inspect.out;
  const ProgramResult finish = device.run_after(inherited, "finish");
  EXPECT_EQ(finish.exit_status, 0) << finish.out;
  EXPECT_EQ(member(finish.out, "phase"), "OTA_BACKUP_FINISH_COMPLETED");
  for (const std::string& path : {kIntentPath, kJournalPath}) {
    struct stat st;
    ASSERT_EQ(::lstat(e.host(path).c_str(), &st), 0) << path;
    EXPECT_EQ(st.st_mode & 07777, 0600u) << path;
  }
}

// An object an earlier removal took under a holding name and did not
// finish with: named by both commands, even where that run's intent
// exists, and nothing is written.
TEST_F(EligibilityOnDevice, HoldingLeftoverIsNamedBeforeAnythingElse) {
  Eligibility e(work_);
  const std::string leftover = kFinishDir + "/.held-for-removal.4242.1";
  e.device().place(leftover, "new_agent_started\n");
  struct stat st;
  ASSERT_EQ(::lstat(e.host(leftover).c_str(), &st), 0);
  const std::string token = "finish_holding_leftover_present:" + leftover +
                            " (regular file, 18 bytes, inode " + std::to_string(st.st_ino) + ")";
  expect_refused_before_the_intent(e.device(), token, FinishStops::AtEntry);
  e.device().place(kIntentPath, "{}");
  const ProgramResult inspect = e.device().run("inspect");
  EXPECT_EQ(inspect.out, rejection(token));
  std::filesystem::remove(e.host(kIntentPath));
  std::filesystem::remove(e.host(leftover));
  const ProgramResult finish = e.device().run("finish");
  EXPECT_EQ(finish.exit_status, 0) << finish.out;
}

}  // namespace
}  // namespace quarry781::test
