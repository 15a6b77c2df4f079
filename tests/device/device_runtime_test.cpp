// The runtime and gate checks, linked with a surveyed device's pins and run
// inside that device: the pinned device in the expected situation passes,
// and each single change on it is refused with its token. Every change is
// undone and the device proven to pass again before the next one.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "device_fixture.h"

namespace quarry781::test {
namespace {

const std::string kAgent = "/system/bin/ruzezerodidavo";
const std::string kWatchdog = "/system/bin/rivozarizizu";
// Several different changes share this one refusal, so their cases also name an environment fact
// that tells them apart.
const std::string kBinding = "maintenance_original_boot_namespace_or_readonly_changed\n";
// Spelled out on each remount that makes the file system read-only again, so that the mount
// returns with the flags the check accepts.
const std::string kSystemOptions = "nosuid,nodev,noatime,nodiratime";

class DeviceRuntime : public SharedDevice {
 protected:
  // This hides the base class's function of the same name, so the base must be called explicitly,
  // and first: the probe's pins come from a survey of the device it boots.
  static void SetUpTestSuite() {
    SharedDevice::SetUpTestSuite();
    work_ = fresh_device_dir();
    ASSERT_EQ(::mkdir(work_.c_str(), 0700), 0);
    probe_ = install_pinned_probe(device(), work_, RUNTIME_PROBE_MAIN, "runtime-probe");
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(work_.substr(0, work_.rfind('/')));
    SharedDevice::TearDownTestSuite();
  }

  static std::string check() { return device().exec({probe_}).out; }
  static std::string environment() { return device().exec({probe_, "environment"}).out; }

  // Runs a shell command line in the device as the host's root.
  static void admin(const std::string& command) {
    // A failed assertion leaves only this helper, not the calling test. The test goes on, and its
    // next check shows whether the device is still as expected.
    const ProgramResult result = device().admin({"/bin/sh", "-c", command});
    ASSERT_EQ(result.exit_status, 0) << command << ": " << result.err;
  }
  // Makes /system writable for a moment to change it.
  static void on_writable_system(const std::string& command) {
    // The steps are joined with &&, so the status that admin asserts covers both remounts and the
    // command between them.
    admin("mount -o remount,rw," + kSystemOptions + " /system && " + command +
          " && mount -o remount,ro," + kSystemOptions + " /system");
  }

  static std::string work_;
  static std::string probe_;
};

std::string DeviceRuntime::work_;
std::string DeviceRuntime::probe_;

// Runs a host tool on the host.
void host(const std::string& tool, const std::vector<std::string>& args) {
  const ProgramResult result = run_program("/usr/sbin/" + tool, args);
  ASSERT_EQ(result.exit_status, 0) << tool << ": " << result.err;
}

// Waits until the process's state in the kernel's account is or is not 'T'.
void await_stopped(pid_t host_pid, bool stopped) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::string stat = read_text_file("/proc/" + std::to_string(host_pid) + "/stat");
    // The process name stands in parentheses and may itself contain spaces or parentheses, so the
    // last one is sought. In "41 (a) b) T 1" it is at index 8, and the state letter is two further
    // on, at index 10.
    const size_t close = stat.rfind(')');
    // The comparison serves both directions: with stopped false, any letter other than 'T' ends
    // the wait.
    if (close != std::string::npos && close + 2 < stat.size() &&
        (stat[close + 2] == 'T') == stopped)
      return;
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "state of " << host_pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

TEST_F(DeviceRuntime, EachChangeIsRefusedWithItsToken) {
  struct Case {
    std::string name;
    std::function<void()> change;
    std::function<void()> undo;
    std::string refusal;
    // Left empty, the fact is not looked for.
    std::string fact;  // a line the environment probe must show while changed
    // Most cases use the plain check; a case whose change lies in how the probe is started
    // supplies its own.
    std::function<std::string()> run = check;
  };
  const std::string gate = device().host_path("/sys/class/remount/need_remount");
  const std::string selinux = device().host_path("/sys/fs/selinux");
  const std::string system_loop = device().loop_devices().at(0);
  // This is the host's number for the process, as the signals and the /proc reads below are made
  // from the host.
  const pid_t watchdog = device().host_pid_of(kWatchdog);
  const std::string anchor = device().host_path("/init.rc");
  const std::string png = device().host_path("/data/local/tmp/cleanup-after.png");
  const std::string sync_id = device().host_path("/data/.zsyncid");
  const auto write_selinux = [&](const std::string& text) {
    std::filesystem::create_directories(selinux);
    write_text_file(selinux + "/enforce", text);
    ::chmod((selinux + "/enforce").c_str(), 0644);
  };
  // The directory above selinux goes too, because write_selinux creates missing parents.
  const auto remove_selinux = [&] { std::filesystem::remove_all(device().host_path("/sys/fs")); };
  const auto marker = [&](const std::string& dir, const std::string& name) {
    // The inner lambdas capture by copy: dir and name are parameters, gone once marker returns,
    // while the lambdas run later from the table.
    return Case{"marker " + dir + "/" + name,
                [=] {
                  ::mkdir(device().host_path(dir).c_str(), 0700);
                  // The file is empty, so its presence alone has to cause the refusal.
                  write_text_file(device().host_path(dir + "/" + name), "");
                },
                [=] { std::filesystem::remove_all(device().host_path(dir)); },
                "initial_install_state_present:" + dir + "/" + name + "\n", ""};
  };
  const std::vector<Case> cases = {
      {"/system remounted writable", [] { admin("mount -o remount,rw /system"); },
       [] { admin("mount -o remount,ro," + kSystemOptions + " /system"); }, kBinding,
       "statvfs_read_only 0\n"},
      {"/system bound writable elsewhere",
       [] {
         // The mount at /system keeps its own read-only flag while /w becomes a writable view of
         // the same file system. A remount without the bind option also acts on the shared file
         // system, so the undo makes it read-only before unmounting /w; unmounting alone would
         // not.
         admin("mkdir /w && mount --bind /system /w && mount -o remount,rw," + kSystemOptions +
               " /w");
       },
       [] { admin("mount -o remount,ro," + kSystemOptions + " /w && umount /w && rmdir /w"); },
       kBinding, "self_read_only 0\n"},
      {"block device write-protected",
       [&] {
         // Even a change towards more protection is refused: the device has to match its pinned
         // state, not merely be read-only.
         host("blockdev", {"--setro", system_loop});
       },
       [&] {
         host("blockdev", {"--setrw", system_loop});
       },
       kBinding, "system_block_read_only 1\n"},
      {"selinux enforce 0", [&] { write_selinux("0\n"); }, remove_selinux, kBinding,
       "selinux_state permissive\n"},
      {"selinux enforce 1", [&] { write_selinux("1\n"); }, remove_selinux, kBinding,
       "selinux_state enforcing\n"},
      {"other MAC", [] { admin("ip link set eth0 address 02:5a:3c:11:7e:91"); },
       [] { admin("ip link set eth0 address 02:5a:3c:11:7e:90"); }, kBinding,
       "eth0_mac 02:5a:3c:11:7e:91\n"},
      {"private mount namespace", [] {}, [] {}, kBinding, "",
       [] {
         // Nothing on the device changes here. The probe alone starts in a new mount namespace
         // holding copies of the same mounts, so there is nothing to undo, and no fact either,
         // since environment() would run outside that namespace.
         return device().exec({"unshare", "-m", probe_}).out;
       }},
      {"pre-install script group-writable",
       [] { on_writable_system("chmod 0775 /system/bin/preinstall.sh"); },
       [] { on_writable_system("chmod 0755 /system/bin/preinstall.sh"); },
       "file_writable_by_non_owner\n", ""},
      {"gate set", [&] { write_text_file(gate, "1"); }, [&] { write_text_file(gate, "0"); },
       "finish_gate_not_zero\n", ""},
      marker("/data/.morvane/vendor-remount", "active"),
      marker("/data/.morvane/runtime-handoff", "state.v1"),
      {"marker /system/bin/.morvane-runtime-layout",
       [] { on_writable_system("touch /system/bin/.morvane-runtime-layout"); },
       [] { on_writable_system("rm /system/bin/.morvane-runtime-layout"); },
       "initial_install_state_present:/system/bin/.morvane-runtime-layout\n", ""},
      {"anchor replaced by an identical copy",
       [&] {
         ::rename(anchor.c_str(), (anchor + ".saved").c_str());
         // The rename keeps the original inode under the saved name, and cp -p makes a new inode
         // with the same content, mode, owner and modification time. This is accepted for the
         // anchor, so the copy stays and no undo is needed.
         admin("cp -p /init.rc.saved /init.rc && rm /init.rc.saved");
       },
       [] {}, "ok\n", ""},
      {"anchor made group-writable", [&] { ::chmod(anchor.c_str(), 0664); },
       [&] { ::chmod(anchor.c_str(), 0644); }, "file_writable_by_non_owner\n", ""},
      {"protected file replaced by an identical copy",
       [&] {
         ::rename(png.c_str(), (png + ".saved").c_str());
         // The same exchange as for the anchor, but here it is refused, so this file is held to
         // more than its content and mode. The undo moves the original inode back over the copy.
         admin("cp -p /data/local/tmp/cleanup-after.png.saved /data/local/tmp/cleanup-after.png");
       },
       [&] { ::rename((png + ".saved").c_str(), png.c_str()); },
       "protected_foreign_file_changed:/data/local/tmp/cleanup-after.png\n", ""},
      {"sync id file missing", [&] { ::rename(sync_id.c_str(), (sync_id + ".saved").c_str()); },
       [&] { ::rename((sync_id + ".saved").c_str(), sync_id.c_str()); },
       "open /data/.zsyncid (errno 2: No such file or directory)\n", ""},
      {"watchdog stopped",
       [&] {
         ::kill(watchdog, SIGSTOP);
         // A signal takes effect some time after kill returns, so without this wait the probe
         // could still see the watchdog running.
         await_stopped(watchdog, true);
       },
       [&] {
         ::kill(watchdog, SIGCONT);
         await_stopped(watchdog, false);
       },
       "finish_runtime_not_running\n", ""},
      {"agent executable replaced by an identical copy",
       [] {
         // The running agent keeps executing the moved file, while its path now names a different
         // inode with equal content. Moving the saved file back reunites the path and the process.
         on_writable_system("mv " + kAgent + " " + kAgent + ".saved && cp -p " + kAgent +
                            ".saved " + kAgent);
       },
       [] { on_writable_system("mv " + kAgent + ".saved " + kAgent); },
       "finish_runtime_disk_changed\n", ""},
  };

  // Without a passing device at the start, no later refusal could be put down to the change of its
  // case.
  ASSERT_EQ(check(), "ok\n") << environment();
  for (const Case& c : cases) {
    c.change();
    EXPECT_EQ(c.run(), c.refusal) << c.name;
    // The fact is read before the undo, while the change is still in place.
    if (!c.fact.empty()) {
      EXPECT_NE(environment().find(c.fact), std::string::npos) << c.name << ":\n" << environment();
    }
    c.undo();
    // An assertion, not an expectation: going on with a device that is not restored would let one
    // case's leftovers decide the next one's result.
    ASSERT_EQ(check(), "ok\n") << c.name << " was not undone:\n" << environment();
  }
}

// Destructive: the pinned agent cannot come back.
TEST_F(DeviceRuntime, TheAgentRestartedUnderANewPidIsRefused) {
  // After this test the suite's device no longer passes, so tests that need a passing one must run
  // earlier. GoogleTest keeps the order of definition unless shuffling is requested.
  ASSERT_EQ(check(), "ok\n");
  // The agent has one pid inside the device and another on the host: the first is compared later,
  // the second is what kill needs.
  const pid_t old_device_pid = device().device_pid_of(kAgent);
  ASSERT_EQ(::kill(device().host_pid_of(kAgent), SIGKILL), 0);
  // Started from a shell that ends at once, the new agent is a child of init.
  ASSERT_EQ(device().exec({"/bin/sh", "-c", kAgent + " </dev/null >/dev/null 2>&1 &"}).exit_status,
            0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  pid_t new_device_pid = -1;
  while (new_device_pid < 0) {
    // The lookup throws while no matching process is found, which here only means that the new
    // agent is not up yet, until the deadline passes.
    try {
      new_device_pid = device().device_pid_of(kAgent);
    } catch (const std::runtime_error&) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "no new agent under init";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  EXPECT_NE(new_device_pid, old_device_pid);
  // The new agent runs the same executable, so being alive at the right path is not enough: the
  // pins tie the check to the process that was surveyed.
  EXPECT_EQ(check(), "maintenance_process_start_changed\n");
}

}  // namespace
}  // namespace quarry781::test
