/*
 * Narrows the calling process to the target's capability range: first the bounding set, one
 * capability at a time, then the ambient set, then the rest in one capset call. The first failure
 * ends the sequence and leaves errno for the caller. Reading the host's limit is separate because
 * it allocates, so it can be done before a fork.
 */
#include "capabilities.h"

#include <linux/capability.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <string>

namespace quarry781::devsim {

int host_last_capability() {
  // Stays at the target's value if the file cannot be opened, and then the bounding loop drops
  // nothing.
  int last = kTargetLastCapability;
  std::ifstream("/proc/sys/kernel/cap_last_cap") >> last;
  return last;
}

const char* drop_capabilities_above_target(int host_last) noexcept {
  for (int cap = kTargetLastCapability + 1; cap <= host_last; ++cap) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) return "PR_CAPBSET_DROP";
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
    return "clear ambient capabilities";
  }
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2];
  memset(data, 0, sizeof data);
  data[0].permitted = data[0].effective = 0xffffffffu;
  // The second word starts at capability 32: 1 << 5 is 32, less 1 gives 0x1f, five bits.
  data[1].permitted = data[1].effective = (1u << (kTargetLastCapability - 31)) - 1;  // 32..36
  if (::syscall(SYS_capset, &header, data) != 0) return "capset";
  return nullptr;
}

void drop_capabilities_above_target() {
  if (const char* failed = drop_capabilities_above_target(host_last_capability())) {
    throw std::runtime_error(std::string(failed) + ": " + strerror(errno));
  }
}

}  // namespace quarry781::devsim
