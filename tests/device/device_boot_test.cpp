// A booted device has the facts the finish program relies on, seen from
// inside with ordinary tools and the project's own probe.
#include <gtest/gtest.h>

#include "device_fixture.h"

namespace quarry781::test {
namespace {

// The tests work on the device the base class shares, so one that changes it puts it back: the
// gate test ends by writing 0, the agent test by telling the agent to release.
class DeviceBoot : public SharedDevice {
 protected:
  static std::string probe(const std::string& what, const std::string& path) {
    const std::string probe = device().install(DEVSIM_PROBE, "devsim-probe");
    const ProgramResult result = device().exec({probe, what, path});
    // A failed probe is recorded but does not stop the test; the caller still compares the output
    // it gets.
    EXPECT_EQ(result.exit_status, 0) << result.err;
    return result.out;
  }
};

TEST_F(DeviceBoot, ProcessStatusIsThatOfTheTargetsRootContext) {
  const ProgramResult status = sh("cat /proc/self/status");
  ASSERT_EQ(status.exit_status, 0) << status.err;
  // The line feeds on both sides make each entry match a whole line, not part of a longer value.
  // 1fffffffff has 37 bits set, capabilities 0 to 36.
  for (const char* line :
       {"\nUid:\t0\t0\t0\t0\n", "\nGid:\t0\t0\t0\t0\n", "\nCapPrm:\t0000001fffffffff\n",
        "\nCapEff:\t0000001fffffffff\n", "\nCapBnd:\t0000001fffffffff\n", "\nSeccomp:\t0\n"}) {
    EXPECT_NE(status.out.find(line), std::string::npos) << line << status.out;
  }
}

TEST_F(DeviceBoot, SystemIsMountedAsOnTheTarget) {
  const ProgramResult mounts = sh("cat /proc/mounts");
  EXPECT_NE(
      mounts.out.find("\n/dev/block/system /system ext4 ro,nosuid,nodev,noatime,nodiratime 0 0\n"),
      std::string::npos)
      << mounts.out;
  // mountinfo lists the options of the mount before the dash and those of the filesystem after it,
  // so this shows that both are read-only.
  const ProgramResult mountinfo = sh("grep ' /system ' /proc/self/mountinfo");
  EXPECT_NE(mountinfo.out.find(" / /system ro,nosuid,nodev,noatime,nodiratime - ext4 "
                               "/dev/block/system ro\n"),
            std::string::npos)
      << mountinfo.out;
  // Exactly one line means nothing is stacked on /system in init's view. The spaces in the pattern
  // keep mounts below /system out of the count.
  EXPECT_EQ(sh("grep -c ' /system ' /proc/1/mountinfo").out, "1\n");
  EXPECT_EQ(probe("statvfs", "/system"), "ro\n");
  EXPECT_EQ(probe("statvfs", "/proc/1/root/system"), "ro\n");
  EXPECT_EQ(probe("statvfs", "/data"), "rw\n");
  // Protected by the read-only mount alone: the block layer allows writes.
  EXPECT_EQ(probe("blkroget", "/dev/block/system"), "0\n");
  EXPECT_EQ(sh("blockdev --getro /dev/block/system").out, "0\n");
  // Twelve characters cover the file type and leave the device numbers out of the comparison.
  EXPECT_EQ(sh("stat -c '%F %t:%T' /dev/block/system").out.substr(0, 12), "block specia");
}

TEST_F(DeviceBoot, GateIsARootSysfsFileThatReadsZeroAndCanBeSet) {
  const std::string gate = "/sys/class/remount/need_remount";
  EXPECT_EQ(sh("cat " + gate).out, "0\n");
  EXPECT_EQ(sh("stat -c '%u %g %a %h %F' " + gate).out, "0 0 666 1 regular file\n");
  // With -f, stat describes the filesystem holding the file, and %t prints its type in hex.
  EXPECT_EQ(sh("stat -f -c %t " + gate).out, "62656572\n");
  // Written from the test process and read back inside the device, so both sides must see the same
  // file.
  write_text_file(device().host_path(gate), "1");
  EXPECT_EQ(sh("cat " + gate).out, "1\n");
  write_text_file(device().host_path(gate), "0");
  EXPECT_EQ(sh("cat " + gate).out, "0\n");
}

TEST_F(DeviceBoot, NetworkAndSelinuxAreAsTheSystemExpects) {
  EXPECT_EQ(sh("cat /sys/class/net/eth0/address").out, "02:5a:3c:11:7e:90\n");
  // The echo turns the status into text: "1" appears only if neither path exists, as finding
  // either one gives 0.
  EXPECT_EQ(sh("test -e /sys/fs/selinux/enforce || test -e /selinux/enforce; echo $?").out, "1\n");
  EXPECT_EQ(sh("cat /system/build.prop").out,
            "ro.product.model=MBX-S905-TV\nro.build.version.sdk=19\n");
}

TEST_F(DeviceBoot, AgentAndWatchdogAreChildrenOfInitInTheOneMountNamespace) {
  EXPECT_EQ(sh("readlink /proc/1/exe").out, "/devsim/init\n");
  // The link text identifies the namespace, so equal text means the same one.
  const std::string init_ns = sh("readlink /proc/1/ns/mnt").out;
  EXPECT_EQ(sh("readlink /proc/self/ns/mnt").out, init_ns);
  for (const char* program : {"/system/bin/ruzezerodidavo", "/system/bin/rivozarizizu"}) {
    const std::string pid = std::to_string(device().device_pid_of(program));
    EXPECT_EQ(sh("grep PPid /proc/" + pid + "/status").out, "PPid:\t1\n") << program;
    EXPECT_EQ(sh("readlink /proc/" + pid + "/exe").out, std::string(program) + "\n");
    EXPECT_EQ(sh("readlink /proc/" + pid + "/ns/mnt").out, init_ns) << program;
    EXPECT_EQ(sh("grep CapBnd /proc/" + pid + "/status").out, "CapBnd:\t0000001fffffffff\n");
  }
}

TEST_F(DeviceBoot, StoreLockShowsInProcLocksWithTheDataDevice) {
  const std::string lock = "/data/.morvane-ota-transactions/.reclaim.lock";
  // cat runs while flock holds the lock; a separate command afterwards would find it released.
  const ProgramResult locks = sh("flock " + lock + " cat /proc/locks");
  const std::string inode = sh("stat -c %i " + lock).out;
  // An empty result would make size() - 1 below wrap around.
  ASSERT_FALSE(inode.empty());
  EXPECT_NE(locks.out.find("FLOCK  ADVISORY  WRITE "), std::string::npos) << locks.out;
  // stat's output ends in a line feed, which is cut: "1234\n" is searched as ":1234 0 EOF", a lock
  // from byte 0 to the end. The colon stops 1234 from matching the tail of 51234.
  EXPECT_NE(locks.out.find(":" + inode.substr(0, inode.size() - 1) + " 0 EOF"), std::string::npos)
      << locks.out;
}

TEST_F(DeviceBoot, AgentHoldsMapsAndReleasesStoreFilesOnCommand) {
  const std::string agent = "/system/bin/ruzezerodidavo";
  const std::string pid = std::to_string(device().device_pid_of(agent));
  const std::string backup = "/data/.morvane-ota-transactions/active/agent.backup";
  // Three separate ways of using a file, each looked up in its own /proc entry. There is no
  // waiting in between, so the command must not return before the agent has acted.
  device().command(agent, "open " + backup);
  device().command(agent, "map /data/.dozore-stage");
  device().command(agent, "chdir /data/.morvane-ota-transactions/active");
  EXPECT_NE(sh("ls -l /proc/" + pid + "/fd").out.find(backup), std::string::npos);
  EXPECT_NE(sh("cat /proc/" + pid + "/maps").out.find("/data/.dozore-stage"), std::string::npos);
  EXPECT_EQ(sh("readlink /proc/" + pid + "/cwd").out, "/data/.morvane-ota-transactions/active\n");
  device().command(agent, "release");
  EXPECT_EQ(sh("ls -l /proc/" + pid + "/fd").out.find(backup), std::string::npos);
  EXPECT_EQ(sh("readlink /proc/" + pid + "/cwd").out, "/\n");
  // A command the agent cannot carry out has to throw, or a test relying on it would go on without
  // its setup.
  EXPECT_THROW(device().command(agent, "open /data/missing"), std::runtime_error);
}

}  // namespace
}  // namespace quarry781::test
