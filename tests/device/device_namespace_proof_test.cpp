// The recovery namespace proof, linked with a surveyed device's pins and run
// inside that device, against processes and namespaces of every shape it
// must accept or refuse.
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "loop_device.h"

namespace quarry781::test {
namespace {

constexpr char kShapes[] = "/devsim/bin/ns-shapes";
constexpr char kShapeOut[] = "/data/local/tmp/shape.out";

// A device with the proof probe and the shapes program installed.
struct ProofDevice {
  std::unique_ptr<devsim::Device> device;
  std::string work;
  std::string probe;

  static std::unique_ptr<ProofDevice> make() {
    auto d = std::make_unique<ProofDevice>();
    d->device = devsim::Device::boot(fresh_device_dir());
    d->work = fresh_device_dir();
    if (::mkdir(d->work.c_str(), 0700) != 0) throw std::runtime_error("mkdir work");
    const ProgramResult survey = run_survey(*d->device, kSomeKey);
    if (survey.exit_status != 0) throw std::runtime_error("survey: " + survey.err);
    write_text_file(d->work + "/pins.json", survey.out);
    const ProgramResult build =
        run_program(OTA_FINISH_BUILD_PINNED,
                    {d->work + "/pins.json", d->work + "/probe", NAMESPACE_PROOF_PROBE_MAIN});
    if (build.exit_status != 0) throw std::runtime_error("build: " + build.err);
    d->probe = d->device->install(d->work + "/probe", "namespace-proof-probe");
    d->device->install(DEVSIM_NS_SHAPES, "ns-shapes");
    return d;
  }

  ~ProofDevice() {
    const std::string dir = device->dir();
    device.reset();
    ::rmdir(dir.substr(0, dir.rfind('/')).c_str());
    std::filesystem::remove_all(work.substr(0, work.rfind('/')));
  }

  std::string run(const std::vector<std::string>& args) const {
    std::vector<std::string> argv = {probe};
    argv.insert(argv.end(), args.begin(), args.end());
    const ProgramResult r = device->exec(argv);
    return r.out + r.err;
  }
};

class DeviceNamespaceProof : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { proof_ = ProofDevice::make(); }
  static void TearDownTestSuite() { proof_.reset(); }

  void TearDown() override {
    for (const std::string& pid : started_) {
      sh("kill -9 " + pid + "; while [ -e /proc/" + pid + " ]; do sleep 0.01; done");
    }
  }

  static devsim::Device& device() { return *proof_->device; }
  static ProgramResult sh(const std::string& command) {
    return device().exec({"/bin/sh", "-c", command});
  }
  static std::string proof(const std::vector<std::string>& args = {"once"}) {
    return proof_->run(args);
  }

  // Starts a command line in the background inside the device and waits
  // until it has written "ready"; it is killed after the test.
  std::string start(const std::string& command, bool privileged = false) {
    const std::string out = device().host_path(kShapeOut);
    ::unlink(out.c_str());
    const std::string line = command + " > " + kShapeOut + " 2>&1 & echo $!";
    const ProgramResult r = privileged ? device().admin({"/bin/sh", "-c", line}) : sh(line);
    const std::string pid = r.out.substr(0, r.out.find('\n'));
    started_.push_back(pid);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string text;
    while (std::chrono::steady_clock::now() < deadline) {
      if (::access(out.c_str(), F_OK) == 0) text = read_text_file(out);
      if (text.find("ready") != std::string::npos) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << command << " did not get ready: " << r.err << text;
    return pid;
  }

  static std::unique_ptr<ProofDevice> proof_;
  std::vector<std::string> started_;
};

std::unique_ptr<ProofDevice> DeviceNamespaceProof::proof_;

// init, the agent, the watchdog and the probe, all in the boot namespace,
// each seeing /system once.
TEST_F(DeviceNamespaceProof, PlainDeviceCounts) {
  EXPECT_EQ(proof(), "ok 4 1 4\n");
}

TEST_F(DeviceNamespaceProof, ForbiddenExecutables) {
  // The agent runs its executable: forbidding it refuses; forbidding a file
  // that no process runs does not.
  EXPECT_EQ(proof({"forbid", "/system/bin/ruzezerodidavo"}),
            "recovery_original_installer_or_bootstrap_still_alive\n");
  EXPECT_EQ(proof({"forbid", "/system/bin/preinstall.sh"}), "ok 4 1 4\n");
}

TEST_F(DeviceNamespaceProof, SecondNamespaceWithReadOnlyBindOfSystem) {
  start(
      "unshare -m --propagation private sh -c 'mkdir -p /data/local/tmp/sys2 && "
      "mount --bind /system /data/local/tmp/sys2 && echo ready && exec sleep 1000'");
  // One more process, in a second namespace, seeing /system twice.
  EXPECT_EQ(proof(), "ok 5 2 6\n");
}

TEST_F(DeviceNamespaceProof, WritableViewsOfTheSystemPartition) {
  // A bind of /system made writable per mount: only the host's root can.
  start(std::string(kShapes) + " rw-system-bind /data/local/tmp/sysrw", true);
  EXPECT_EQ(proof(), "recovery_exposing_mount_not_readonly\n");
  TearDown();
  started_.clear();
  // A writable tmpfs stacked on /system: read-only in mountinfo, not so
  // through the process's root.
  start(
      "unshare -m --propagation private sh -c 'mount -t tmpfs t /system && echo ready && exec "
      "sleep 1000'");
  EXPECT_EQ(proof(), "recovery_mountpoint_statvfs_not_readonly\n");
}

// Whatever is mounted at or beneath /system, in any namespace, and whatever
// device is behind it, is read-only; a read-only mount over /system is no
// exposure of the partition.
TEST_F(DeviceNamespaceProof, MountsBeneathSystem) {
  // A writable copy of /system/lib bound over it in the boot namespace:
  // the baseline library there has the pinned bytes.
  ASSERT_EQ(device()
                .admin({"/bin/sh", "-c",
                        "mkdir -p /data/local/tmp/libcopy && cp -a /system/lib/. "
                        "/data/local/tmp/libcopy/ && mount --bind /data/local/tmp/libcopy "
                        "/system/lib"})
                .exit_status,
            0);
  EXPECT_EQ(proof(), "recovery_system_tree_mount_not_readonly\n");
  ASSERT_EQ(device().admin({"/bin/umount", "/system/lib"}).exit_status, 0);
  EXPECT_EQ(proof(), "ok 4 1 4\n");
  // A tmpfs on /system/lib in a private namespace.
  start(
      "unshare -m --propagation private sh -c 'mount -t tmpfs t /system/lib && echo ready && "
      "exec sleep 1000'");
  EXPECT_EQ(proof(), "recovery_system_tree_mount_not_readonly\n");
  TearDown();
  started_.clear();
  // A read-only tmpfs over all of /system: the partition's mount beneath
  // it is judged by its line.
  start(
      "unshare -m --propagation private sh -c 'mount -t tmpfs -o ro t /system && echo ready && "
      "exec sleep 1000'");
  const std::string covered = proof();
  EXPECT_EQ(covered.rfind("ok 5 2 ", 0), 0u) << covered;
}

// In the boot namespace, a mount over what the program reads by name in
// /proc or /sys refuses, whatever else it leaves in view; a mount there
// over nothing it reads does not.
TEST_F(DeviceNamespaceProof, KernelViewsReadByNameAndMountsBesideThem) {
  const char* const covered = "recovery_kernel_view_covered\n";
  const char* const accepted = "ok 4 1 4\n";
  const struct {
    const char* mount;
    const char* mount_point;
    const char* expected;
  } cases[] = {
      {"mount -t tmpfs -o ro nfsd /proc/fs/nfsd", "/proc/fs/nfsd", accepted},
      {"mkdir -p /sys/kernel/debug && mount -t tmpfs debug /sys/kernel/debug", "/sys/kernel/debug",
       accepted},
      {"mount -t tmpfs t /proc/sys", "/proc/sys", covered},
      {"mount --bind /proc/version /proc/locks", "/proc/locks", covered},
      // A type list without selinuxfs would show SELinux off.
      {"mount --bind /proc/version /proc/filesystems", "/proc/filesystems", covered},
      // Hides the network class the device's address is read through.
      {"mount -t tmpfs t /sys/class/net", "/sys/class/net", covered},
  };
  for (const auto& c : cases) {
    const ProgramResult mounted = device().admin({"/bin/sh", "-c", c.mount});
    ASSERT_EQ(mounted.exit_status, 0) << c.mount << ": " << mounted.err;
    EXPECT_EQ(proof(), c.expected) << c.mount;
    const ProgramResult unmounted = device().admin({"/bin/umount", c.mount_point});
    ASSERT_EQ(unmounted.exit_status, 0) << c.mount_point << ": " << unmounted.err;
  }
  EXPECT_EQ(proof(), accepted);
}

// A descriptor of the system block device open for writing writes beneath
// every read-only mount; one open for reading does not.
TEST_F(DeviceNamespaceProof, SystemBlockDeviceOpenForWriting) {
  start("sh -c 'exec 5<>/dev/block/system; echo ready; exec sleep 1000'");
  EXPECT_EQ(proof(), "recovery_system_device_open_for_write\n");
  TearDown();
  started_.clear();
  start("sh -c 'exec 5</dev/block/system; echo ready; exec sleep 1000'");
  EXPECT_EQ(proof(), "ok 5 1 5\n");
}

// A descriptor whose file system never answers (a FUSE daemon that reads
// no request) makes a stat of it wait for good: the proof, run in a child,
// is stopped at its deadline and refuses instead of waiting.
TEST_F(DeviceNamespaceProof, StalledFileSystemRefusesAtTheDeadline) {
  ASSERT_EQ(device()
                .admin({"/bin/sh", "-c", "[ -e /dev/fuse ] || mknod -m 0600 /dev/fuse c 10 229"})
                .exit_status,
            0);
  ASSERT_EQ(sh("mkdir -p /data/local/tmp/stalled").exit_status, 0);
  start(std::string(kShapes) + " stalled-fuse /data/local/tmp/stalled");
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(proof(), "recovery_proof_timed_out\n");
  const auto took = std::chrono::steady_clock::now() - begin;
  EXPECT_GE(took, std::chrono::seconds(19));
  EXPECT_LT(took, std::chrono::seconds(40));
  TearDown();
  started_.clear();
  EXPECT_EQ(proof(), "ok 4 1 4\n");
}

TEST_F(DeviceNamespaceProof, ZombieChildIsSkipped) {
  const std::string pid = start(std::string(kShapes) + " zombie");
  EXPECT_EQ(sh("for c in $(cat /proc/" + pid + "/task/" + pid +
               "/children); do cut -d' ' -f3 /proc/$c/stat; done")
                .out,
            "Z\n");
  EXPECT_EQ(proof(), "ok 5 1 5\n");
}

TEST_F(DeviceNamespaceProof, ProcessesEndingDuringTheWalkAreSkipped) {
  const std::string out = proof({"exits", "100", "10"});
  EXPECT_EQ(out.rfind("tries 10 ok 10 mid-walk ", 0), 0u) << out;
  EXPECT_NE(out, "tries 10 ok 10 mid-walk 0\n");
  std::cout << "[ figures  ] exits during the walk: " << out;
}

TEST_F(DeviceNamespaceProof, EveryTaskIsProven) {
  // A second thread with its own namespace and a writable /system view.
  start(std::string(kShapes) + " thread-overmount");
  EXPECT_EQ(proof(), "recovery_mountpoint_statvfs_not_readonly\n");
  TearDown();
  started_.clear();
  // The same after the first thread has exited: /proc/PID is a zombie.
  const std::string pid = start(std::string(kShapes) + " leader-exits");
  EXPECT_EQ(sh("cut -d' ' -f3 /proc/" + pid + "/stat").out, "Z\n");
  EXPECT_EQ(proof(), "recovery_mountpoint_statvfs_not_readonly\n");
}

TEST_F(DeviceNamespaceProof, NamespacesWithoutAMemberAreRefused) {
  start(std::string(kShapes) + " hold-namespace");
  EXPECT_EQ(proof(), "recovery_namespace_descriptor_without_proven_member\n");
  TearDown();
  started_.clear();
  start(std::string(kShapes) + " bind-namespace /data/local/tmp/nsbind");
  EXPECT_EQ(proof(), "recovery_namespace_mount_without_proven_member\n");
}

// A member's view is not its namespace: every namespace is entered and
// proven from its own root, whatever root its members have.
TEST_F(DeviceNamespaceProof, NamespacesAreProvenFromTheirOwnRoot) {
  ASSERT_EQ(sh("mkdir -p /data/local/tmp/jail").exit_status, 0);
  const struct {
    const char* shape;
    const char* refusal;
  } cases[] = {
      // The only member is chrooted into a directory below the overmount.
      {" chroot-overmount /data/local/tmp/jail", "recovery_system_tree_mount_not_readonly\n"},
      // The member's root is init's root directory (a recursive bind of
      // "/" made before the overmount): its mountinfo shows the bind's
      // copies, the read-only /system among them.
      {" root-bind /data/local/tmp/rootbind rec system",
       "recovery_system_tree_mount_not_readonly\n"},
      // The same holding a bind of the backup, which would outlive its
      // removal.
      {" root-bind /data/local/tmp/rootbind rec backup", "recovery_store_object_mounted\n"},
  };
  for (const auto& c : cases) {
    start(std::string(kShapes) + c.shape);
    EXPECT_EQ(proof(), c.refusal) << c.shape;
    TearDown();
    started_.clear();
  }
  // A chrooted member of a namespace that is sound is no reason to refuse.
  start(std::string(kShapes) + " root-bind /data/local/tmp/rootbind rec nothing");
  EXPECT_EQ(proof(), "ok 5 2 5\n");
}

// The proof visits its own namespace's root in the process: the process
// keeps its root and working directory, also when its root is a chroot
// below the namespace's root.
TEST_F(DeviceNamespaceProof, OwnRootAndWorkingDirectoryAreKept) {
  EXPECT_EQ(proof({"kept", "/devsim"}), "ok kept\n");
  // Chrooted into a directory of the data partition that holds only what
  // the probe needs, in the boot namespace (binds there need the host's
  // root): the probe's root is not its namespace's root.
  const std::string croot = "/data/local/tmp/croot";
  const ProgramResult made = device().admin(
      {"/bin/sh", "-c",
       "mkdir -p " + croot + " && cd " + croot +
           // The host's top-level links or directories, those it has:
           // a 32-bit ARM machine has no /lib64.
           " && mkdir -p usr proc devsim && for d in /lib /lib64 /bin /sbin; do"
           " if [ -e $d ] || [ -L $d ]; then cp -a $d . || exit 1; fi; done && for d in usr proc "
           "devsim; do mount --rbind /$d " +
           croot + "/$d || exit 1; done"});
  ASSERT_EQ(made.exit_status, 0) << made.err;
  const ProgramResult chrooted = device().exec({"chroot", croot, proof_->probe, "kept", "/devsim"});
  EXPECT_EQ(chrooted.out, "ok kept\n") << chrooted.err;
  const ProgramResult undone = device().admin(
      {"/bin/sh", "-c", "for d in usr proc devsim; do umount -R " + croot + "/$d; done"});
  EXPECT_EQ(undone.exit_status, 0) << undone.err;
}

// A namespace the proof cannot enter is refused, however sound it is: one
// made by the host's root belongs to the host's user namespace, over which
// device root holds no capability.
TEST_F(DeviceNamespaceProof, NamespaceThatCannotBeEnteredIsRefused) {
  start(std::string(kShapes) + " foreign-namespace", true);
  EXPECT_EQ(proof(), "recovery_namespace_not_enterable\n");
}

// A bind of "/" alone: the kernel refuses it to device root, as "/" has
// locked mounts below it (a bind would reveal what they cover), so the
// shape cannot stand on the simulated device; where it can, it is refused.
TEST_F(DeviceNamespaceProof, PlainBindOfRootAsAMembersRoot) {
  for (const char* what : {"system", "backup"}) {
    const ProgramResult r = sh(std::string("timeout 5 ") + kShapes +
                               " root-bind /data/local/tmp/rootbind plain " + what);
    EXPECT_NE(r.exit_status, 0) << what;
    EXPECT_NE(r.err.find("bind /: Invalid argument"), std::string::npos) << r.err;
  }
}

TEST_F(DeviceNamespaceProof, MountsOfTheStoreObjectsAreRefused) {
  ASSERT_EQ(sh("touch /data/local/tmp/plain").exit_status, 0);
  const char* const binds[][2] = {
      {"/data/.morvane-ota-transactions/active/agent.backup", "/data/local/tmp/plain"},
      {"/data/.morvane-ota-transactions/active", "/data/local/tmp/sys2"},
      {"/data/local/tmp/plain", "/data/.dozore-stage"},
      {"/data/local/tmp/plain", "/data/.morvane-ota-transactions/active/record"},
  };
  ASSERT_EQ(sh("mkdir -p /data/local/tmp/sys2").exit_status, 0);
  for (const auto& bind : binds) {
    start(std::string("unshare -m --propagation private sh -c 'mount --bind ") + bind[0] + " " +
          bind[1] + " && echo ready && exec sleep 1000'");
    EXPECT_EQ(proof(), "recovery_store_object_mounted\n") << bind[0] << " on " << bind[1];
    TearDown();
    started_.clear();
  }
}

TEST_F(DeviceNamespaceProof, ProcessesAndNamespacesComingAndGoing) {
  const std::string churn = sh(std::string(kShapes) + " churn > /dev/null 2>&1 & echo $!").out;
  started_.push_back(churn.substr(0, churn.find('\n')));
  const std::string out = proof({"repeat", "300"});
  EXPECT_EQ(out, "runs 300 ok 300\n");
  std::cout << "[ figures  ] under churn: " << out;
}

TEST_F(DeviceNamespaceProof, TimeOfOneProof) {
  const std::string plain = proof({"time", "20"});
  EXPECT_EQ(plain.rfind("ok 4 1 4 ", 0), 0u) << plain;
  start(std::string(kShapes) + " spawn 500");
  const std::string crowded = proof({"time", "10"});
  EXPECT_EQ(crowded.rfind("ok 505 1 505 ", 0), 0u) << crowded;
  std::cout << "[ figures  ] plain device: " << plain
            << "[ figures  ] 500 more processes: " << crowded;
}

// Separate device: a second device of the system file system mounted
// read-write through the host lever (a loop device over the system image:
// any root with CAP_SYS_ADMIN on a device can make one), beside a loop
// device over an unrelated image.
TEST(DeviceNamespaceProofSecondDevice, LoopAliasOfTheSystemImageIsRefused) {
  const std::unique_ptr<ProofDevice> proof = ProofDevice::make();
  const auto mount_loop = [&](const devsim::LoopDevice& loop) {
    const std::string node =
        "b " + std::to_string(major(loop.rdev())) + " " + std::to_string(minor(loop.rdev()));
    const ProgramResult r = proof->device->admin(
        {"/bin/sh", "-c",
         "mknod /dev/block/alias " + node +
             " && mkdir -p /data/local/tmp/alias && mount -t ext4 -o rw /dev/block/alias "
             "/data/local/tmp/alias"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
  };
  const auto unmount_loop = [&] {
    const ProgramResult r = proof->device->admin(
        {"/bin/sh", "-c", "umount /data/local/tmp/alias && rm /dev/block/alias"});
    ASSERT_EQ(r.exit_status, 0) << r.err;
  };
  {
    const devsim::LoopDevice alias =
        devsim::LoopDevice::attach(proof->device->dir() + "/system.img");
    mount_loop(alias);
    EXPECT_EQ(proof->run({"once"}), "recovery_system_fs_second_device\n");
    unmount_loop();
  }
  const std::string unrelated = proof->work + "/unrelated.img";
  const ProgramResult mkfs = run_program("/sbin/mkfs.ext4", {"-q", "-F", unrelated, "4M"});
  ASSERT_EQ(mkfs.exit_status, 0) << mkfs.err;
  const devsim::LoopDevice other = devsim::LoopDevice::attach(unrelated);
  mount_loop(other);
  EXPECT_EQ(proof->run({"once"}), "ok 4 1 4\n");
  unmount_loop();
}

// Separate device: loop devices that no mount shows, attached through the
// host lever one at a time (a root process on a device could make each),
// seen by the proof through their nodes in /dev/block.
TEST(DeviceNamespaceProofLoops, LoopsOverTheSystemPartitionAreRefused) {
  const std::unique_ptr<ProofDevice> proof = ProofDevice::make();
  const devsim::Device& device = *proof->device;
  const std::string unrelated = proof->work + "/unrelated.img";
  write_text_file(unrelated, std::string(1 << 20, 'u'));
  using Access = devsim::LoopDevice::Access;
  const struct {
    const char* name;
    std::string backing;
    Access access;
    const char* expected;
  } cases[] = {
      {"the system block device", device.host_path("/dev/block/system"), Access::ReadWrite,
       "recovery_system_device_looped\n"},
      {"the system block device, read-only", device.host_path("/dev/block/system"),
       Access::ReadOnly, "recovery_system_device_looped\n"},
      {"a file on the system file system", device.host_path("/system/lib/libc.so"),
       Access::ReadOnly, "recovery_system_fs_loop_backed\n"},
      // Any block device may lead to the system blocks (the whole disk at an
      // offset, a loop device the kernel no longer lists).
      {"another block device", device.host_path("/dev/block/data"), Access::ReadOnly,
       "recovery_loop_over_block_device\n"},
      // The system block device is itself a loop device here: a second
      // one over its image writes the same blocks, mounted or not.
      {"the system's image", device.dir() + "/system.img", Access::ReadWrite,
       "recovery_system_backing_looped\n"},
      {"the system's image, read-only", device.dir() + "/system.img", Access::ReadOnly,
       "recovery_system_backing_looped\n"},
      {"an unrelated image", unrelated, Access::ReadWrite, "ok 4 1 4\n"},
  };
  for (const auto& c : cases) {
    const devsim::LoopDevice loop = devsim::LoopDevice::attach(c.backing, c.access);
    EXPECT_EQ(proof->run({"once"}), c.expected) << c.name;
  }
  // What the proof reads by path, covered by a bind in the device's
  // namespace: another procfs file over /proc/partitions (it would list no
  // loop device), an empty holders directory over the system device's.
  const auto number_of = [&](const std::string& node) {
    struct stat st;
    EXPECT_EQ(::stat(device.host_path(node).c_str(), &st), 0) << node;
    return std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev));
  };
  const std::string system_number = number_of("/dev/block/system");
  const std::string data_number = number_of("/dev/block/data");
  for (const auto& [source, target] : std::vector<std::pair<std::string, std::string>>{
           {"/proc/version", "/proc/partitions"},
           {"/sys/dev/block/" + data_number + "/holders",
            "/sys/dev/block/" + system_number + "/holders"}}) {
    const ProgramResult bound = device.admin({"/bin/mount", "--bind", source, target});
    ASSERT_EQ(bound.exit_status, 0) << bound.err;
    EXPECT_EQ(proof->run({"once"}), "recovery_kernel_view_covered\n") << target;
    const ProgramResult unbound = device.admin({"/bin/umount", target});
    ASSERT_EQ(unbound.exit_status, 0) << unbound.err;
  }
  EXPECT_EQ(proof->run({"once"}), "ok 4 1 4\n");
  // binfmt_misc in procfs's sysctl tree covers nothing the proof reads.
  ASSERT_EQ(
      device.admin({"/bin/mount", "-t", "binfmt_misc", "binfmt_misc", "/proc/sys/fs/binfmt_misc"})
          .exit_status,
      0);
  EXPECT_EQ(proof->run({"once"}), "ok 4 1 4\n");
  ASSERT_EQ(device.admin({"/bin/umount", "/proc/sys/fs/binfmt_misc"}).exit_status, 0);
  // A block device mounted at a path with a space: the kernel's escape is
  // decoded, and the mount is identified there.
  {
    const std::string image = proof->work + "/spaced.img";
    const ProgramResult mkfs = run_program("/sbin/mkfs.ext4", {"-q", "-F", image, "4M"});
    ASSERT_EQ(mkfs.exit_status, 0) << mkfs.err;
    devsim::LoopDevice spaced = devsim::LoopDevice::attach(image);
    const ProgramResult mounted = device.admin(
        {"/bin/sh", "-c",
         "mkdir -p '/data/local/tmp/a b' && mount -t ext4 /dev/block" +
             spaced.path().substr(spaced.path().rfind('/')) + " '/data/local/tmp/a b'"});
    ASSERT_EQ(mounted.exit_status, 0) << mounted.err;
    spaced.release();
    EXPECT_EQ(proof->run({"once"}), "ok 4 1 4\n");
    ASSERT_EQ(device.admin({"/bin/umount", "/data/local/tmp/a b"}).exit_status, 0);
  }
  // A loop device whose node is gone cannot be asked what backs it.
  const devsim::LoopDevice loop = devsim::LoopDevice::attach(unrelated);
  const std::string node = "/dev/block" + loop.path().substr(loop.path().rfind('/'));
  const ProgramResult r =
      device.exec({"/bin/sh", "-c", "rm " + node + " && exec " + proof->probe + " once"});
  EXPECT_EQ(r.out + r.err, "recovery_loop_device_unidentified\n");
}

// Separate device: the system partition is unmounted from the device's
// only namespace, so no process sees it.
TEST(DeviceNamespaceProofUnmounted, NoProcessSeesTheSystemPartition) {
  const std::unique_ptr<ProofDevice> proof = ProofDevice::make();
  const ProgramResult umount = proof->device->admin({"umount", "-l", "/system"});
  ASSERT_EQ(umount.exit_status, 0) << umount.err;
  EXPECT_EQ(proof->run({"once"}), "recovery_namespace_proof_incomplete\n");
}

}  // namespace
}  // namespace quarry781::test
