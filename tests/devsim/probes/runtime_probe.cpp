// Linked with a device's pins: runs the runtime and gate checks inside the
// device and prints "ok" or the refusal.
//
//   runtime-probe               check_runtime_and_gates
//   runtime-probe environment   the probe's facts that the binding judges
#include <iostream>
#include <string>

#include "build_pins/build_pins.h"
#include "env/environment_probe.h"
#include "finish/runtime_checks.h"

namespace {

void print_environment() {
  const quarry781::EnvironmentProbe p = quarry781::probe_environment();
  std::cout << "boot_id_set " << !p.boot_id.empty() << "\n"
            << "eth0_mac " << p.eth0_mac << "\n"
            << "selinux_state " << p.selinux_state << "\n"
            << "system_block_read_only " << p.system_block_read_only << "\n"
            << "mounts_system_flags " << p.mounts_system_flags << "\n"
            << "self_flags " << p.self_system_mount.flags << "\n"
            << "self_read_only " << p.self_system_mount.read_only << "\n"
            << "init_read_only " << p.init_system_mount.read_only << "\n"
            << "statvfs_read_only " << p.system_statvfs_read_only << "\n"
            << "same_namespace "
            << (p.self_mnt_ns_dev == p.init_mnt_ns_dev && p.self_mnt_ns_ino == p.init_mnt_ns_ino)
            << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  try {
    if (argc == 2 && mode == "environment") {
      print_environment();
      return 0;
    }
    if (argc != 1) return 2;
    quarry781::check_runtime_and_gates(quarry781::build_pins());
    std::cout << "ok\n";
    return 0;
  } catch (const std::exception& e) {
    std::cout << e.what() << "\n";
    return 1;
  }
}
