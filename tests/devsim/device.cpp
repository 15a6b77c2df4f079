#include "device.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "capabilities.h"
#include "fs/unique_fd.h"
#include "inside_boot.h"
#include "loop_device.h"
#include "support/text_file.h"

namespace quarry781::devsim {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBootTimeout = std::chrono::seconds(60);
constexpr auto kTeardownTimeout = std::chrono::seconds(20);
constexpr char kStateFile[] = "/devsim.state";

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + strerror(errno));
}

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) fail("pipe2");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Field 22 of /proc/<pid>/stat: what tells a process from a later one that
// got the same pid. 0 when the process is gone.
unsigned long long start_ticks(pid_t pid) {
  const std::string stat = test::read_text_file("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return 0;
  std::istringstream fields(stat.substr(paren + 1));
  std::string field;
  for (int i = 3; i <= 22 && (fields >> field); ++i) {
  }
  return std::strtoull(field.c_str(), nullptr, 10);
}

// Waits until the descriptor is readable or the deadline passes.
bool wait_readable(int fd, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p = {fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) fail("poll");
  }
}

std::string read_rest(int fd) {
  std::string text;
  char buffer[512];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(n));
  return text;
}

// The keeper holds the device's PID namespace: it makes it, forks the
// device's first process into it, reports that process's pid and waits for
// it. It is in its own session with /dev/null as standard streams. With
// Lifetime::WithCaller the kernel kills it when the caller dies, and the
// device's first process dies with the keeper (its own parent-death
// signal), which takes every device process with it: a crashed test leaves
// no device running.
[[noreturn]] void run_keeper(const BootPlan& plan, Pipe& report, Pipe& answer, Pipe& keeper,
                             Lifetime lifetime, pid_t caller) {
  if (lifetime == Lifetime::WithCaller) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != caller) ::_exit(1);  // the caller died before the line above
  }
  ::setsid();
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  report.read.reset();
  answer.write.reset();
  keeper.read.reset();
  if (::unshare(CLONE_NEWPID) != 0) {
    const std::string message = std::string("Eunshare PID namespace: ") + strerror(errno);
    (void)!::write(report.write.get(), message.data(), message.size());
    ::_exit(1);
  }
  const pid_t init = ::fork();
  if (init == 0) {
    // The keeper is outside this PID namespace, so getppid() reads 0 here
    // and cannot tell whether the keeper already died; it does not die
    // before it has reported this process, unless its caller died first.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    keeper.write.reset();
    boot_inside(plan, report.write.get(), answer.read.get());
  }
  (void)!::write(keeper.write.get(), &init, sizeof init);
  report.write.reset();
  answer.read.reset();
  keeper.write.reset();
  if (init > 0) {
    while (::waitpid(init, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  ::_exit(0);
}

void write_id_maps(pid_t init) {
  const std::string base = "/proc/" + std::to_string(init);
  test::write_text_file(base + "/uid_map", "0 0 65536\n");
  test::write_text_file(base + "/gid_map", "0 0 65536\n");
}

// Follows the first process through user namespace and init start-up.
void await_boot(pid_t init, int report_fd, int answer_fd) {
  const auto deadline = Clock::now() + kBootTimeout;
  for (;;) {
    if (!wait_readable(report_fd, deadline)) throw std::runtime_error("device boot timed out");
    char message = 0;
    const ssize_t n = ::read(report_fd, &message, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("device init ended during boot");
    if (message == 'U') {
      write_id_maps(init);
      if (::write(answer_fd, "M", 1) != 1) fail("answer id maps");
    } else if (message == 'R') {
      return;
    } else {
      throw std::runtime_error("device boot failed: " + read_rest(report_fd));
    }
  }
}

// The namespaces a process inside the device enters: mount, network, UTS,
// IPC and PID, then the user namespace last (after it the process has no
// privilege left over the others). Without the user namespace the process
// stays the host's root (Device::admin).
struct DeviceNamespaces {
  std::vector<UniqueFd> fds;
  std::vector<int> types;
  std::vector<const char*> names;
};

DeviceNamespaces open_device_namespaces(pid_t init, bool as_device_root) {
  static const std::pair<const char*, int> kNamespaces[] = {
      {"mnt", CLONE_NEWNS},  {"net", CLONE_NEWNET}, {"uts", CLONE_NEWUTS},
      {"ipc", CLONE_NEWIPC}, {"pid", CLONE_NEWPID}, {"user", CLONE_NEWUSER}};
  const size_t count = as_device_root ? std::size(kNamespaces) : std::size(kNamespaces) - 1;
  DeviceNamespaces namespaces;
  for (size_t i = 0; i < count; ++i) {
    const std::string path = "/proc/" + std::to_string(init) + "/ns/" + kNamespaces[i].first;
    namespaces.fds.emplace_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!namespaces.fds.back().valid()) fail("open " + path);
    namespaces.types.push_back(kNamespaces[i].second);
    namespaces.names.push_back(kNamespaces[i].first);
  }
  return namespaces;
}

// A forked child's report of a failed step, made without allocating.
void report_child_failure(const char* what, const char* name) {
  char digits[16];
  size_t used = sizeof digits;
  unsigned value = static_cast<unsigned>(errno);
  do {
    digits[--used] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0 && used > 0);
  for (const char* part : {"devsim: ", what, " ", name, ": errno "}) {
    (void)!::write(2, part, strlen(part));
  }
  (void)!::write(2, digits + used, sizeof digits - used);
  (void)!::write(2, "\n", 1);
}

// What the target's ueventd does for every block device the kernel adds:
// a node in /dev/block. Here for every attached loop device (the host's
// /proc/partitions lists those that have a size), named as the kernel
// names it, before anything runs inside: a loop device attached by a test
// or by another device is seen on this one as on a target.
void make_loop_nodes(const std::string& dev_block) {
  std::istringstream lines(test::read_text_file("/proc/partitions"));
  std::string line;
  while (std::getline(lines, line)) {
    unsigned major_number = 0;
    unsigned minor_number = 0;
    unsigned long long blocks = 0;
    char name[64];
    if (std::sscanf(line.c_str(), "%u %u %llu %63s", &major_number, &minor_number, &blocks, name) !=
            4 ||
        major_number != 7) {
      continue;
    }
    const std::string node = dev_block + "/" + name;
    const dev_t number = makedev(major_number, minor_number);
    struct stat st;
    if (::lstat(node.c_str(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == number) continue;
    ::unlink(node.c_str());
    if (::mknod(node.c_str(), S_IFBLK | 0600, number) != 0 && errno != EEXIST) {
      fail("mknod " + node);
    }
  }
}

}  // namespace

DeviceInputs Device::default_inputs() {
  return {DEVSIM_AGENT_BINARY, DEVSIM_WATCHDOG_BINARY, DEVSIM_INIT_BINARY};
}

std::unique_ptr<Device> Device::boot(const std::string& dir, const DeviceOptions& options,
                                     const DeviceInputs& inputs, Lifetime lifetime) {
  std::unique_ptr<Device> device(new Device);
  device->dir_ = dir;
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST || !std::filesystem::is_empty(dir)) {
      throw std::runtime_error("devsim directory " + dir + " must not exist or be empty");
    }
    device->remove_dir_ = false;
  }
  try {
    const StagedDevice staged = stage_device(dir, options, inputs);
    LoopDevice system = LoopDevice::attach(staged.system_image);
    device->loops_.push_back(system.path());
    LoopDevice data = LoopDevice::attach(staged.data_image);
    device->loops_.push_back(data.path());

    BootPlan plan;
    plan.host_root = dir + "/root";
    if (::mkdir(plan.host_root.c_str(), 0755) != 0) fail("mkdir " + plan.host_root);
    plan.root_tree = staged.root_tree;
    plan.system_dev = system.rdev();
    plan.data_dev = data.rdev();
    plan.eth0_mac = options.eth0_mac;
    plan.kernel_selinuxfs = options.kernel_selinuxfs;
    plan.programs = {"/system/bin/ruzezerodidavo", "/system/bin/rivozarizizu"};
    for (const std::string& command : options.extra_processes)
      plan.programs.push_back("sh:" + command);

    Pipe report = make_pipe();
    Pipe answer = make_pipe();
    Pipe keeper = make_pipe();
    const pid_t caller = ::getpid();
    device->keeper_pid_ = ::fork();
    if (device->keeper_pid_ < 0) fail("fork");
    if (device->keeper_pid_ == 0) run_keeper(plan, report, answer, keeper, lifetime, caller);
    report.write.reset();
    answer.read.reset();
    keeper.write.reset();

    pid_t init = -1;
    if (!wait_readable(keeper.read.get(), Clock::now() + kBootTimeout) ||
        ::read(keeper.read.get(), &init, sizeof init) != sizeof init || init <= 0) {
      throw std::runtime_error("device boot failed: " + read_rest(report.read.get()));
    }
    device->init_pid_ = init;
    await_boot(init, report.read.get(), answer.write.get());
    device->init_start_ticks_ = start_ticks(init);
    // The mounts hold the loop devices now; autoclear detaches them when
    // the device's mount namespace goes.
    system.release();
    data.release();
    device->write_state();
  } catch (...) {
    try {
      device->shutdown();
    } catch (const std::exception& e) {
      std::cerr << "devsim: teardown after a failed boot: " << e.what() << "\n";
    }
    throw;
  }
  return device;
}

std::unique_ptr<Device> Device::attach(const std::string& dir) {
  rapidjson::Document state;
  const std::string text = test::read_text_file(dir + kStateFile);
  state.Parse(text.c_str());
  if (state.HasParseError() || !state.IsObject() || !state.HasMember("init_pid") ||
      !state.HasMember("loops")) {
    throw std::runtime_error("no booted device in " + dir);
  }
  std::unique_ptr<Device> device(new Device);
  device->dir_ = dir;
  device->init_pid_ = state["init_pid"].GetInt();
  device->init_start_ticks_ = state["init_start_ticks"].GetUint64();
  for (const auto& loop : state["loops"].GetArray())
    device->loops_.push_back(loop.GetString());
  device->owned_ = false;
  device->remove_dir_ = false;
  if (start_ticks(device->init_pid_) != device->init_start_ticks_) {
    throw std::runtime_error("the device in " + dir + " is no longer running");
  }
  return device;
}

void Device::write_state() const {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  w.StartObject();
  w.Key("init_pid");
  w.Int(init_pid_);
  w.Key("init_start_ticks");
  w.Uint64(init_start_ticks_);
  w.Key("loops");
  w.StartArray();
  for (const std::string& loop : loops_)
    w.String(loop.c_str());
  w.EndArray();
  w.EndObject();
  test::write_text_file(dir_ + kStateFile, std::string(buffer.GetString()) + "\n");
}

Device::~Device() {
  if (!owned_) return;
  try {
    shutdown();
  } catch (const std::exception& e) {
    std::cerr << "devsim: shutdown of " << dir_ << " failed: " << e.what() << "\n";
  }
}

void Device::detach() {
  owned_ = false;
}

void Device::shutdown() {
  if (init_pid_ > 0 && start_ticks(init_pid_) == init_start_ticks_ && init_start_ticks_ != 0) {
    ::kill(init_pid_, SIGKILL);
  } else if (init_pid_ > 0 && keeper_pid_ > 0) {
    ::kill(init_pid_, SIGKILL);  // boot failed before its start time was read
  }
  if (keeper_pid_ > 0) {
    while (::waitpid(keeper_pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    keeper_pid_ = -1;
  }
  const auto deadline = Clock::now() + kTeardownTimeout;
  while (init_pid_ > 0 && start_ticks(init_pid_) == init_start_ticks_ && init_start_ticks_ != 0) {
    if (Clock::now() > deadline) throw std::runtime_error("device init did not end");
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  init_pid_ = -1;
  // The kernel releases the mounts, and with them the loop devices, once the
  // last process of the mount namespace is gone; that can lag a little.
  for (const std::string& loop : loops_) {
    while (loop_is_attached(loop)) {
      if (Clock::now() > deadline) throw std::runtime_error(loop + " is still attached");
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  loops_.clear();
  owned_ = false;
  if (dir_.empty()) return;
  std::error_code ignored;
  if (remove_dir_) {
    std::filesystem::remove_all(dir_, ignored);
  } else {
    for (const char* name : {"/stage", "/root", "/system.img", "/data.img", kStateFile}) {
      std::filesystem::remove_all(dir_ + name, ignored);
    }
  }
}

test::ProgramResult Device::exec(const std::vector<std::string>& argv) const {
  return run_inside(argv, true);
}

test::ProgramResult Device::admin(const std::vector<std::string>& argv) const {
  return run_inside(argv, false);
}

test::ProgramResult Device::run_inside(const std::vector<std::string>& argv,
                                       bool as_device_root) const {
  if (argv.empty()) throw std::runtime_error("exec needs a command");
  // The forked children allocate nothing: the caller may have other
  // threads, one of which may hold an allocator lock at the fork, and a
  // child that then allocates waits for it forever (AddressSanitizer's
  // allocator is not made safe across fork). Everything is prepared here.
  make_loop_nodes(host_path("/dev/block"));
  const DeviceNamespaces namespaces = open_device_namespaces(init_pid_, as_device_root);
  const int host_last = as_device_root ? host_last_capability() : kTargetLastCapability;
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char path_env[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* env[] = {path_env, nullptr};
  return test::run_child([&]() -> int {
    for (size_t i = 0; i < namespaces.fds.size(); ++i) {
      if (::setns(namespaces.fds[i].get(), namespaces.types[i]) != 0) {
        report_child_failure("setns", namespaces.names[i]);
        return 125;
      }
    }
    const pid_t child = ::fork();  // the child is inside the device's PID namespace
    if (child < 0) return 125;
    if (child == 0) {
      if (as_device_root) {
        if (const char* failed = drop_capabilities_above_target(host_last)) {
          report_child_failure("drop capabilities:", failed);
          ::_exit(125);
        }
      }
      ::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC);
      ::execvpe(args[0], args.data(), env);
      report_child_failure("exec", args[0]);
      ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
      if (errno != EINTR) return 125;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  });
}

std::string Device::host_path(const std::string& device_path) const {
  return "/proc/" + std::to_string(init_pid_) + "/root" + device_path;
}

std::string Device::install(const std::string& host_file, const std::string& name) const {
  const std::string device_path = "/devsim/bin/" + name;
  const std::string target = host_path(device_path);
  test::write_text_file(target, test::read_text_file(host_file));
  if (::chmod(target.c_str(), 0755) != 0) fail("chmod " + target);
  return device_path;
}

pid_t Device::host_pid_of(const std::string& program) const {
  const std::string base = "/proc/" + std::to_string(init_pid_);
  std::istringstream children(
      test::read_text_file(base + "/task/" + std::to_string(init_pid_) + "/children"));
  pid_t pid;
  while (children >> pid) {
    const std::string cmdline = test::read_text_file("/proc/" + std::to_string(pid) + "/cmdline");
    if (cmdline.c_str() == program) return pid;
  }
  throw std::runtime_error("no device process runs " + program);
}

pid_t Device::device_pid_of(const std::string& program) const {
  const std::string status =
      test::read_text_file("/proc/" + std::to_string(host_pid_of(program)) + "/status");
  const size_t at = status.find("\nNSpid:");
  if (at == std::string::npos) throw std::runtime_error("no NSpid line");
  std::istringstream fields(status.substr(at + 7, status.find('\n', at + 1) - at - 7));
  pid_t pid = -1;
  pid_t last = -1;
  while (fields >> pid)
    last = pid;
  return last;
}

void Device::command(const std::string& program, const std::string& command) const {
  static unsigned long sequence = 0;
  const std::string seq = std::to_string(++sequence);
  const std::string name = program.substr(program.rfind('/') + 1);
  const std::string ack = host_path("/dev/devsim/" + name + ".ack");
  ::unlink(ack.c_str());
  test::write_text_file(host_path("/dev/devsim/" + name + ".cmd"), seq + " " + command + "\n");
  if (::kill(host_pid_of(program), SIGUSR1) != 0) fail("signal " + program);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    const std::string answer = test::read_text_file(ack);
    if (answer.rfind(seq + " ", 0) == 0 && answer.back() == '\n') {
      if (answer == seq + " ok\n") return;
      throw std::runtime_error(program + ": " + answer);
    }
    if (Clock::now() > deadline) throw std::runtime_error(program + " did not answer " + command);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace quarry781::devsim
