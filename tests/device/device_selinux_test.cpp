// The program on a kernel with SELinux on, enforcing a policy: the guest's
// SELinux boot (scripts/guest.sh selinux) loads tests/guest/selinux's policy
// and sets it enforcing before these tests. Every process there runs
// unconfined but the program when started in its own domain, ota_finish_t,
// whose boolean ota_finish_reads_processes lets it read other processes'
// /proc files. The SELinux state is part of the device binding: a device
// whose kernel has SELinux on is refused before anything is written,
// whether its selinuxfs shows that or a /sys built of pieces hides it.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "finish_device.h"
#include "fs/unique_fd.h"
#include "refused_before_the_intent.h"

namespace quarry781::test {
namespace {

const std::string kSelinuxfs = "/sys/fs/selinux";
const std::string kDomain = "u:r:ota_finish_t";
const std::string kUnconfined = "u:r:unconfined_t";
const std::string kReadsProcesses = "ota_finish_reads_processes";
const std::string kBinding = "maintenance_original_boot_namespace_or_readonly_changed";

// Writes a selinuxfs file of the kernel's in one write: the kernel reads a
// value from one write at offset 0.
void write_selinuxfs(const std::string& name, const std::string& text) {
  const std::string path = kSelinuxfs + "/" + name;
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) throw std::runtime_error("open " + path + ": " + std::strerror(errno));
  const ssize_t n = ::write(fd.get(), text.data(), text.size());
  if (n != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("write " + path + ": " + std::strerror(errno));
}

// A process's context as /proc/PID/attr/current gives it, without the
// terminating NUL the kernel may add.
std::string context_of(const std::string& text) {
  std::string context = text;
  while (!context.empty() && (context.back() == '\0' || context.back() == '\n'))
    context.pop_back();
  return context;
}

// The kernel permissive while it lives, enforcing again after: a failing
// test must not leave the rest of the boot permissive.
class Permissive {
 public:
  Permissive() { write_selinuxfs("enforce", "0"); }
  ~Permissive() { write_selinuxfs("enforce", "1"); }
  Permissive(const Permissive&) = delete;
  Permissive& operator=(const Permissive&) = delete;
};

// The policy's boolean off while it lives: ota_finish_t may not read other
// processes' /proc files. On again after.
class ProcessesUnreadable {
 public:
  ProcessesUnreadable() { set("0"); }
  ~ProcessesUnreadable() { set("1"); }
  ProcessesUnreadable(const ProcessesUnreadable&) = delete;
  ProcessesUnreadable& operator=(const ProcessesUnreadable&) = delete;

 private:
  static void set(const std::string& value) {
    write_selinuxfs("booleans/" + kReadsProcesses, value);
    write_selinuxfs("commit_pending_bools", "1");
  }
};

class DeviceSelinux : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { work_ = make_signing_work_dir(); }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(work_.substr(0, work_.rfind('/')));
  }

  // What every test stands on: SELinux enforcing the policy, this process
  // unconfined, the boolean on.
  void SetUp() override {
    ASSERT_EQ(read_text_file(kSelinuxfs + "/enforce"), "1");
    ASSERT_EQ(context_of(read_text_file("/proc/self/attr/current")), kUnconfined);
    ASSERT_EQ(read_text_file(kSelinuxfs + "/booleans/" + kReadsProcesses), "1 1");
  }

  static devsim::DeviceOptions with_selinuxfs() {
    devsim::DeviceOptions options;
    options.kernel_selinuxfs = true;
    return options;
  }

  // The device path of the program that starts another in a domain.
  static std::string install_exec_context(const FinishDevice& device) {
    return device.device().install(DEVSIM_EXEC_CONTEXT, "exec-context");
  }

  static std::string work_;
};

std::string DeviceSelinux::work_;

// The kernel's SELinux state, seen in the device or hidden from it: both
// commands refuse before the intent (finish in its phases) and write
// nothing. What the device's /sys shows
// is what the program's probe reads (the runtime probe, linked with the
// same device's pins, says so).
TEST_F(DeviceSelinux, KernelWithSelinuxOnIsRefusedBeforeTheIntent) {
  const struct {
    const char* name;
    bool selinuxfs;  // the kernel's selinuxfs at the device's /sys/fs/selinux
    bool permissive;
    std::string token;
    std::string fact;  // what the runtime probe's environment shows, when it shows one
  } cases[] = {
      {"selinuxfs in the device, enforcing", true, false, kBinding, "selinux_state enforcing\n"},
      {"selinuxfs in the device, permissive", true, true, kBinding, "selinux_state permissive\n"},
      // A /sys built of pieces that leaves selinuxfs out, on a kernel that
      // registers it: no enforce file is no proof that SELinux is off.
      {"no selinuxfs in the device, enforcing", false, false, "selinux_state_unavailable", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    devsim::DeviceOptions options;
    options.kernel_selinuxfs = c.selinuxfs;
    FinishDevice device(work_, options);
    const std::string probe_work = device.device().dir() + "/probe";
    ASSERT_EQ(::mkdir(probe_work.c_str(), 0700), 0);
    const std::string probe =
        install_pinned_probe(device.device(), probe_work, RUNTIME_PROBE_MAIN, "runtime-probe");
    std::unique_ptr<Permissive> permissive;
    if (c.permissive) permissive = std::make_unique<Permissive>();
    const ProgramResult shown =
        device.device().exec({"/bin/sh", "-c", "cat " + kSelinuxfs + "/enforce || echo absent"});
    EXPECT_EQ(shown.out, !c.selinuxfs ? "absent\n" : c.permissive ? "0" : "1");
    if (!c.fact.empty()) {
      const std::string environment = device.device().exec({probe, "environment"}).out;
      EXPECT_NE(environment.find(c.fact), std::string::npos) << environment;
    }
    expect_refused_before_the_intent(device, c.token);
  }
}

// The program in its own domain, which the policy's boolean keeps from
// reading other processes' /proc files (their directories and files carry
// the processes' domains): it cannot examine the device's processes, and
// refuses before the intent.
TEST_F(DeviceSelinux, DomainThatCannotReadOtherProcessesIsRefusedBeforeTheIntent) {
  FinishDevice device(work_, with_selinuxfs());
  const std::string exec_context = install_exec_context(device);
  const StartCommand in_domain = [&](const std::string& command) {
    return device.run_after("", command, exec_context + " " + kDomain);
  };
  // The program's own domain is entered (the boolean on: it may read).
  const ProgramResult current =
      device.device().exec({exec_context, kDomain, "/bin/cat", "/proc/self/attr/current"});
  ASSERT_EQ(current.exit_status, 0) << current.err;
  ASSERT_EQ(context_of(current.out), kDomain);
  expect_refused_before_the_intent(device, kBinding, FinishStops::InItsPhases, in_domain);

  // The first file of another process the run opens is init's mount
  // table (the boot namespace's): the kernel's denial, named with the file.
  const ProcessesUnreadable unreadable;
  expect_refused_before_the_intent(
      device, "open kernel stream /proc/1/mountinfo (errno 13: Permission denied)",
      FinishStops::InItsPhases, in_domain);
}

// The bed's own proof that the kernel enforces the policy: the unconfined
// test reads other processes' /proc files, and so does the program's
// domain while the boolean allows it; with the boolean off the kernel
// denies the domain exactly those reads, and its own /proc files stay
// readable. A permissive kernel would only log the denials.
TEST_F(DeviceSelinux, DomainIsDeniedOtherProcessesProcFilesWhileTheBooleanIsOff) {
  FinishDevice device(work_, with_selinuxfs());
  const std::string exec_context = install_exec_context(device);
  const struct {
    const char* name;
    std::vector<std::string> argv;
    bool denied;  // in the domain, the boolean off
  } reads[] = {
      // file read on init's domain (and dir search on its directory)
      {"another process's status", {"/bin/cat", "/proc/1/status"}, true},
      // dir search alone: the file's attributes, not its content
      {"a look into another process's directory", {"/usr/bin/stat", "/proc/1/status"}, true},
      // the ptrace-read check on another process: file read on its domain
      {"another process's executable", {"/usr/bin/readlink", "-v", "/proc/1/exe"}, true},
      {"its own status", {"/bin/cat", "/proc/self/status"}, false},
      {"its own executable", {"/usr/bin/readlink", "-v", "/proc/self/exe"}, false},
  };
  const auto in_domain = [&](const std::vector<std::string>& argv) {
    std::vector<std::string> line = {exec_context, kDomain};
    line.insert(line.end(), argv.begin(), argv.end());
    return device.device().exec(line);
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    const ProgramResult unconfined = device.device().exec(r.argv);
    EXPECT_EQ(unconfined.exit_status, 0) << unconfined.err;
    const ProgramResult allowed = in_domain(r.argv);
    EXPECT_EQ(allowed.exit_status, 0) << allowed.err;
    EXPECT_EQ(allowed.out.empty(), unconfined.out.empty());
  }
  const ProcessesUnreadable unreadable;
  for (const auto& r : reads) {
    SCOPED_TRACE(r.name);
    const ProgramResult result = in_domain(r.argv);
    if (r.denied) {
      EXPECT_NE(result.exit_status, 0) << result.out;
      EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << result.err;
      EXPECT_EQ(result.out, "");
    } else {
      EXPECT_EQ(result.exit_status, 0) << result.err;
    }
    const ProgramResult unconfined = device.device().exec(r.argv);
    EXPECT_EQ(unconfined.exit_status, 0) << unconfined.err;
  }
}

}  // namespace
}  // namespace quarry781::test
