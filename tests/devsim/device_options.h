// What a simulated device holds, and how a test may change it before boot.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace quarry781::devsim {

struct DeviceOptions {
  std::string eth0_mac = "02:5a:3c:11:7e:90";
  std::string product_model = "MBX-S905-TV";
  std::string sdk = "19";
  std::string record_phase = "handoff_requested";
  std::string transaction = "5f0c2a9b8e7d4c3b2a1908f7e6d5c4b3";
  std::string sync_id = "id_7c41d2a09be35f6e1280_zsync";
  // Device paths ("/data/.dozore-stage") that are not created.
  std::vector<std::string> omit;
  // Device paths whose file content is replaced.
  std::map<std::string, std::string> contents;
  // Shell command lines that init starts after the agent and the watchdog.
  std::vector<std::string> extra_processes;
  // Bytes appended to the agent executable (and so to its backup, whose
  // digest the record names); the images grow to hold them.
  size_t agent_padding = 0;
  // The kernel's selinuxfs mounted at /sys/fs/selinux, as on a device with
  // SELinux on: the program reads the kernel's enforce file there. For a
  // kernel with SELinux on (the guest's SELinux boot); the boot fails on
  // a kernel without it.
  bool kernel_selinuxfs = false;
};

}  // namespace quarry781::devsim
