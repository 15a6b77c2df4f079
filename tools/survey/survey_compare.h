// Which pinned facts a device no longer has: the pins file the operator
// holds against a fresh survey of the device, member by member.
#pragma once

#include <string>
#include <vector>

#include "build_pins/build_pins.h"

namespace quarry781::survey {

// One line for each member whose value differs, in pins-file order, named
// as in the pins file with the device path the value is read from, so the
// operator need not look it up: a member by itself
// ("device.eth0_mac /sys/class/net/eth0/address: pinned 02:5a:3c:11:7e:90,
// found 02:5a:3c:11:7e:91"), a row of a table by its index and path and
// then the field ("files.protected[1] /data/local/tmp/cleanup-after.png:
// inode pinned 28, found 31"), a process by its executable and pinned pid
// ("runtime.watchdog /system/bin/rivozarizizu process 3: start_ticks
// pinned 120, found 4711").
std::vector<std::string> differing_facts(const BuildPins& pinned, const BuildPins& found);

}  // namespace quarry781::survey
