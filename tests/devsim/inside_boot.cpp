#include "inside_boot.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

#include "capabilities.h"
#include "support/run_program.h"

namespace quarry781::devsim {
namespace {

constexpr unsigned long kSystemFlags =
    MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOATIME | MS_NODIRATIME;

void check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what + ": " + strerror(errno));
}

void run(const std::string& program, const std::vector<std::string>& args) {
  const test::ProgramResult result = test::run_program(program, args);
  if (result.exit_status != 0) {
    throw std::runtime_error(program + " failed: " + result.err);
  }
}

void make_dir(const std::string& path, mode_t mode) {
  check(::mkdir(path.c_str(), mode) == 0 || errno == EEXIST, "mkdir " + path);
  check(::chmod(path.c_str(), mode) == 0, "chmod " + path);
}

constexpr unsigned kLoopNodesAtBoot = 64;

void make_node(const std::string& path, mode_t mode, dev_t dev) {
  check(::mknod(path.c_str(), mode, dev) == 0, "mknod " + path);
  check(::chmod(path.c_str(), mode & 07777) == 0, "chmod " + path);
}

void make_empty_file(const std::string& path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
  check(fd >= 0, "create " + path);
  ::close(fd);
}

void bind_mount(const std::string& source, const std::string& target) {
  check(::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0,
        "bind " + source + " on " + target);
}

// /usr read-only, and /bin, /lib, /lib64, /sbin as the host has them, so
// that ordinary tools run inside. None of this is the system partition.
void bind_host_tools(const std::string& root) {
  make_dir(root + "/usr", 0755);
  bind_mount("/usr", root + "/usr");
  check(::mount(nullptr, (root + "/usr").c_str(), nullptr,
                MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0,
        "remount /usr read-only");
  for (const char* name : {"bin", "lib", "lib64", "sbin"}) {
    const std::string host = std::string("/") + name;
    char target[4096];
    const ssize_t n = ::readlink(host.c_str(), target, sizeof target - 1);
    if (n > 0) {
      target[n] = '\0';
      check(::symlink(target, (root + host).c_str()) == 0, "symlink " + root + host);
    } else if (::access(host.c_str(), F_OK) == 0) {
      make_dir(root + host, 0755);
      bind_mount(host, root + host);
      check(::mount(nullptr, (root + host).c_str(), nullptr,
                    MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0,
            "remount " + host + " read-only");
    }
  }
}

void make_dev(const std::string& root, const BootPlan& plan) {
  const std::string dev = root + "/dev";
  make_dir(dev, 0755);
  check(::mount("tmpfs", dev.c_str(), "tmpfs", MS_NOSUID, "mode=0755") == 0, "mount /dev");
  make_node(dev + "/null", S_IFCHR | 0666, makedev(1, 3));
  make_node(dev + "/zero", S_IFCHR | 0666, makedev(1, 5));
  make_node(dev + "/urandom", S_IFCHR | 0666, makedev(1, 9));
  make_dir(dev + "/block", 0755);
  make_node(dev + "/block/system", S_IFBLK | 0600, plan.system_dev);
  make_node(dev + "/block/data", S_IFBLK | 0600, plan.data_dev);
  // The target's kernel makes its first loop devices at boot and ueventd
  // their nodes; here the first 64 numbers get a node at once, so a loop
  // device that another device or test attaches while a program runs
  // here has one (Device makes the nodes of any further ones before each
  // command).
  for (unsigned loop = 0; loop < kLoopNodesAtBoot; ++loop) {
    make_node(dev + "/block/loop" + std::to_string(loop), S_IFBLK | 0600, makedev(7, loop));
  }
  make_dir(dev + "/devsim", 0755);  // control files of the agent and watchdog
}

// The device's network: a veth pair whose eth0 carries the device's MAC, and
// whose peer's netdev_group attribute stands in for the vendor remount gate
// (a root-owned sysfs file reading "0\n" that can be set to "1").
void make_network_and_sys(const std::string& root, const BootPlan& plan) {
  run("/sbin/ip", {"link", "add", "eth0", "type", "veth", "peer", "name", "gate0"});
  run("/sbin/ip", {"link", "set", "eth0", "address", plan.eth0_mac});
  run("/sbin/ip", {"link", "set", "lo", "up"});

  // A sysfs of this network namespace, mounted aside: its network class,
  // the gate file and its block devices are bound into the device's /sys.
  const std::string sysfs = root + "/.devsim-sysfs";
  make_dir(sysfs, 0700);
  check(::mount("sysfs", sysfs.c_str(), "sysfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0,
        "mount sysfs");
  const std::string gate = sysfs + "/class/net/gate0/netdev_group";
  check(::chmod(gate.c_str(), 0666) == 0, "chmod " + gate);

  const std::string sys = root + "/sys";
  make_dir(sys, 0755);
  check(::mount("tmpfs", sys.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "mode=0755") == 0,
        "mount /sys");
  for (const char* d : {"/class", "/class/net", "/class/remount"}) {
    make_dir(sys + d, 0755);
  }
  make_empty_file(sys + "/class/remount/need_remount", 0644);
  // The class directory under its own name, as on the target: eth0 there
  // is the kernel's link into /sys/devices, where its address is read.
  bind_mount(sysfs + "/class/net", sys + "/class/net");
  bind_mount(gate, sys + "/class/remount/need_remount");
  // The kernel's block devices, as on the target: /sys/dev/block's links
  // lead into /sys/devices, where each device has its holders. Read-only:
  // the host's devices are not the device's to tune.
  for (const char* d : {"/dev", "/devices", "/block"}) {
    make_dir(sys + d, 0755);
    bind_mount(sysfs + d, sys + d);
    check(
        ::mount(nullptr, (sys + d).c_str(), nullptr,
                MS_BIND | MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0,
        "remount " + sys + d + " read-only");
  }
  // The kernel's one selinuxfs (every mount of it shows the same files),
  // at its top, where the target's init mounts it: its enforce file is the
  // kernel's SELinux state, which device root reads and the host changes.
  if (plan.kernel_selinuxfs) {
    make_dir(sys + "/fs", 0755);
    make_dir(sys + "/fs/selinux", 0755);
    check(::mount("selinuxfs", (sys + "/fs/selinux").c_str(), "selinuxfs", MS_NOSUID | MS_NOEXEC,
                  nullptr) == 0,
          "mount selinuxfs");
  }
  check(::umount2(sysfs.c_str(), MNT_DETACH) == 0, "umount sysfs");
  check(::rmdir(sysfs.c_str()) == 0, "rmdir " + sysfs);
}

void enter_root(const std::string& root) {
  const std::string old_root = root + "/.devsim-old-root";
  make_dir(old_root, 0700);
  check(::syscall(SYS_pivot_root, root.c_str(), old_root.c_str()) == 0, "pivot_root");
  check(::chdir("/") == 0, "chdir /");
  check(::umount2("/.devsim-old-root", MNT_DETACH) == 0, "umount old root");
  check(::rmdir("/.devsim-old-root") == 0, "rmdir old root");
}

// Mounted from inside the root so that the source reads as on the target.
void mount_partitions() {
  check(::mount("/dev/block/system", "/system", "ext4", kSystemFlags, "") == 0, "mount /system");
  check(::mount("/dev/block/data", "/data", "ext4", MS_NOSUID | MS_NODEV | MS_NOATIME, "") == 0,
        "mount /data");
  check(::chmod("/data", 0771) == 0, "chmod /data");  // as Android has it
  check(::mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) == 0,
        "mount /proc");
}

void send(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void enter_user_namespace(int report_fd, int answer_fd) {
  check(::unshare(CLONE_NEWUSER) == 0, "unshare user namespace");
  send(report_fd, "U");
  char answer = 0;
  ssize_t n;
  do {
    n = ::read(answer_fd, &answer, 1);
  } while (n < 0 && errno == EINTR);
  if (n != 1 || answer != 'M') throw std::runtime_error("no id maps from the host");
  check(::setresgid(0, 0, 0) == 0 && ::setresuid(0, 0, 0) == 0, "set ids 0");
}

void exec_init(const BootPlan& plan, int report_fd) {
  // The ready descriptor outlives the exec; everything else is closed.
  const int ready = ::fcntl(report_fd, F_DUPFD, 10);
  check(ready >= 0, "dup ready descriptor");
  std::vector<std::string> args = {"/devsim/init", std::to_string(ready)};
  args.insert(args.end(), plan.programs.begin(), plan.programs.end());
  std::vector<char*> argv;
  for (std::string& a : args)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  char path_env[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* env[] = {path_env, nullptr};
  ::execve("/devsim/init", argv.data(), env);
  check(false, "exec /devsim/init");
}

}  // namespace

void boot_inside(const BootPlan& plan, int report_fd, int answer_fd) {
  try {
    check(::unshare(CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWIPC) == 0, "unshare");
    check(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, "make / private");
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    check(null >= 0 && ::dup2(null, 0) == 0 && ::dup2(null, 1) == 1 && ::dup2(null, 2) == 2,
          "stdio to /dev/null");

    const std::string& root = plan.host_root;
    check(::mount("tmpfs", root.c_str(), "tmpfs", MS_NOSUID, "mode=0755") == 0, "mount root tmpfs");
    run("/bin/cp", {"-a", plan.root_tree + "/.", root + "/"});
    for (const char* d : {"/proc", "/system", "/data"})
      make_dir(root + d, 0755);
    bind_host_tools(root);
    make_dev(root, plan);
    make_network_and_sys(root, plan);
    enter_root(root);
    mount_partitions();

    enter_user_namespace(report_fd, answer_fd);
    drop_capabilities_above_target();
    // Nothing of the host reaches init but the ready descriptor.
    check(::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0, "close_range");
    exec_init(plan, report_fd);
  } catch (const std::exception& e) {
    send(report_fd, std::string("E") + e.what());
  }
  ::_exit(1);
}

}  // namespace quarry781::devsim
