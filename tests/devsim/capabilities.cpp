#include "capabilities.h"

#include <linux/capability.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace quarry781::devsim {

void drop_capabilities_above_target() {
  int last = kTargetLastCapability;
  std::ifstream("/proc/sys/kernel/cap_last_cap") >> last;
  for (int cap = kTargetLastCapability + 1; cap <= last; ++cap) {
    if (::prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
      throw std::runtime_error("PR_CAPBSET_DROP " + std::to_string(cap) + ": " + strerror(errno));
    }
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) {
    throw std::runtime_error(std::string("clear ambient capabilities: ") + strerror(errno));
  }
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2];
  memset(data, 0, sizeof data);
  data[0].permitted = data[0].effective = 0xffffffffu;
  data[1].permitted = data[1].effective = (1u << (kTargetLastCapability - 31)) - 1;  // 32..36
  if (::syscall(SYS_capset, &header, data) != 0) {
    throw std::runtime_error(std::string("capset: ") + strerror(errno));
  }
}

}  // namespace quarry781::devsim
