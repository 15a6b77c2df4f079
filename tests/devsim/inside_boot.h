// What the device's first process does, as real root in its fresh PID,
// mount, network, UTS and IPC namespaces, before it becomes the device's
// init: builds the root file system, mounts the partitions as the target
// device has them, enters the device's user namespace and executes init.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace quarry781::devsim {

struct BootPlan {
  std::string host_root;  // empty host directory to mount the device root on
  std::string root_tree;  // staged files of the device root
  dev_t system_dev = 0;   // loop devices behind /dev/block/system and /dev/block/data
  dev_t data_dev = 0;
  std::string eth0_mac;
  std::vector<std::string> programs;  // started by init, in this order
  bool kernel_selinuxfs = false;      // selinuxfs at /sys/fs/selinux
};

// Never returns. Messages to the host go to report_fd: "U" once the user
// namespace exists (the host then writes its id maps and answers "M" on
// answer_fd), init's "R" when every program runs, or "E" and a reason.
[[noreturn]] void boot_inside(const BootPlan& plan, int report_fd, int answer_fd);

}  // namespace quarry781::devsim
