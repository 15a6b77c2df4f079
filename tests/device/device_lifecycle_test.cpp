// Booting and shutting down leave nothing behind on the host.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "loop_device.h"

namespace quarry781::test {
namespace {

// The attached loop devices whose backing files lie in dir: the devices of
// one test, whatever other devices the machine runs meanwhile.
std::set<std::string> loops_backed_by(const std::string& dir) {
  std::set<std::string> loops;
  for (const auto& entry : std::filesystem::directory_iterator("/sys/block")) {
    const std::string name = entry.path().filename();
    // Finding "loop" with a start limit of 0 is a prefix test. Unattached loop devices are passed
    // over, since they have no backing file to compare.
    if (name.rfind("loop", 0) != 0 || !devsim::loop_is_attached("/dev/" + name)) continue;
    std::string backing;
    try {
      backing = read_text_file(entry.path().string() + "/loop/backing_file");
    } catch (const std::exception&) {
      continue;  // detached meanwhile
    }
    // The added slash keeps a sibling such as "/tmp/x/device2" from matching "/tmp/x/device". The
    // newline that ends the sysfs text does not disturb a prefix comparison.
    if (backing.rfind(dir + "/", 0) == 0) loops.insert(name);
  }
  return loops;
}

TEST(DeviceLifecycle, BootAndShutdownLeaveNoMountLoopOrProcess) {
  const std::string mounts_before = read_text_file("/proc/self/mounts");
  const std::string dir = fresh_device_dir();
  ASSERT_TRUE(loops_backed_by(dir).empty());

  const auto started = std::chrono::steady_clock::now();
  auto device = devsim::Device::boot(dir);
  const auto booted = std::chrono::steady_clock::now();
  const pid_t init = device->init_pid();
  // The pids are collected while the device is up, because the lookup needs running processes; the
  // numbers are checked again after shutdown.
  const std::vector<pid_t> device_processes = {init,
                                               device->host_pid_of("/system/bin/ruzezerodidavo"),
                                               device->host_pid_of("/system/bin/rivozarizizu")};
  EXPECT_EQ(loops_backed_by(dir).size(), 2u);
  EXPECT_EQ(::access(("/proc/" + std::to_string(init)).c_str(), F_OK), 0);
  // The device's mounts live in its own namespace only.
  EXPECT_EQ(read_text_file("/proc/self/mounts"), mounts_before);
  const std::string images = dir;
  device->shutdown();
  std::cout << "[ figures  ] device boot took "
            << std::chrono::duration_cast<std::chrono::milliseconds>(booted - started).count()
            << " ms\n";

  EXPECT_TRUE(loops_backed_by(images).empty());
  EXPECT_EQ(read_text_file("/proc/self/mounts"), mounts_before);
  EXPECT_NE(::access(dir.c_str(), F_OK), 0);
  // A zombie still has its /proc entry, so this demands that init has been reaped as well as
  // killed.
  EXPECT_NE(::access(("/proc/" + std::to_string(init)).c_str(), F_OK), 0);
  for (const pid_t pid : device_processes) {
    EXPECT_NE(::access(("/proc/" + std::to_string(pid)).c_str(), F_OK), 0)
        << "left behind: " << pid;
  }
  ::rmdir(dir.substr(0, dir.rfind('/')).c_str());
}

// A test that dies without shutting its device down takes the device with
// it: the keeper and the device's init have parent-death signals.
TEST(DeviceLifecycle, CrashedCallerLeavesNoDeviceRunning) {
  const std::string dir = fresh_device_dir();
  int fds[2];
  // The pipe carries init's pid out of the child, which is killed before it could report in any
  // other way.
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    // The boot happens in the child, so that killing the child is the death of the device's
    // caller.
    auto device = devsim::Device::boot(dir);
    const pid_t init = device->init_pid();
    // Leaving through _exit keeps the child from returning into the test runner, where it would go
    // on as a second copy of it.
    if (::write(fds[1], &init, sizeof init) != sizeof init) ::_exit(1);
    ::kill(::getpid(), SIGKILL);  // no destructor runs
  }
  ::close(fds[1]);
  pid_t init = -1;
  // This read blocks until the child has booted its device. Fewer bytes than a whole pid fail the
  // test, so init is never used at its placeholder value of -1.
  ASSERT_EQ(::read(fds[0], &init, sizeof init), static_cast<ssize_t>(sizeof init));
  ::close(fds[0]);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The child's death does not wait for the device to end, so both conditions are polled every 10
  // ms for at most 20 seconds. Running out of time is not reported here: the expectations below
  // then fail.
  while ((::access(("/proc/" + std::to_string(init)).c_str(), F_OK) == 0 ||
          !loops_backed_by(dir).empty()) &&
         std::chrono::steady_clock::now() < deadline) {
    ::usleep(10000);
  }
  EXPECT_NE(::access(("/proc/" + std::to_string(init)).c_str(), F_OK), 0);
  EXPECT_TRUE(loops_backed_by(dir).empty());
  // No shutdown ran to delete the device directory, so the whole tree is removed, not just an
  // empty parent.
  std::filesystem::remove_all(dir.substr(0, dir.rfind('/')));
}

TEST(DeviceLifecycle, FailedBootTearsDownWhatItMade) {
  devsim::DeviceOptions options;
  options.eth0_mac = "not-a-mac";
  const std::string dir = fresh_device_dir();
  try {
    devsim::Device::boot(dir, options);
    ADD_FAILURE() << "boot with a malformed MAC succeeded";
  } catch (const std::runtime_error& e) {
    // The message must name the ip command, which proves that boot got as far as setting the
    // address and did not fail earlier for another reason.
    EXPECT_NE(std::string(e.what()).find("device boot failed: /sbin/ip failed"), std::string::npos)
        << e.what();
  }
  // The exception left the caller no device object to shut down, so whatever was attached must
  // have been released by boot itself.
  EXPECT_TRUE(loops_backed_by(dir).empty());
  EXPECT_NE(::access(dir.c_str(), F_OK), 0);
  ::rmdir(dir.substr(0, dir.rfind('/')).c_str());
}

TEST(DeviceLifecycle, CommandLineBootsExecsAndShutsDown) {
  const std::string dir = fresh_device_dir();
  // Each command is a separate host process, so the device has to outlive the one that booted it
  // and be found again from its directory alone.
  ASSERT_EQ(run_program(DEVSIM_CLI, {"boot", dir}).exit_status, 0);
  const ProgramResult inside =
      run_program(DEVSIM_CLI, {"exec", dir, "--", "cat", "/system/build.prop"});
  EXPECT_EQ(inside.exit_status, 0) << inside.err;
  EXPECT_NE(inside.out.find("ro.build.version.sdk=19"), std::string::npos);
  // A status of 7 shows that exec passes on the status of the inner command and not just success
  // or failure.
  EXPECT_EQ(run_program(DEVSIM_CLI, {"exec", dir, "--", "sh", "-c", "exit 7"}).exit_status, 7);
  EXPECT_EQ(run_program(DEVSIM_CLI, {"shutdown", dir}).exit_status, 0);
  // On a running device "true" would give 0, so the 1 comes from the tool itself; an unknown
  // command gives 2.
  EXPECT_EQ(run_program(DEVSIM_CLI, {"exec", dir, "--", "true"}).exit_status, 1);
  EXPECT_EQ(run_program(DEVSIM_CLI, {"frob"}).exit_status, 2);
  std::filesystem::remove_all(dir.substr(0, dir.rfind('/')));
}

}  // namespace
}  // namespace quarry781::test
