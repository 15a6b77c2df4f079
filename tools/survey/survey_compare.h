// Which pinned facts a device no longer has: the pins file the operator
// holds against a fresh survey of the device, member by member.
#pragma once

#include <string>
#include <vector>

#include "build_pins/build_pins.h"

namespace quarry781::survey {

// One line for each member whose value differs, in pins-file order:
// "device.eth0_mac: pinned 02:5a:3c:11:7e:90, found 02:5a:3c:11:7e:91".
// Members are named as in the pins file; rows of a table by their index
// ("files.protected[1].mode").
std::vector<std::string> differing_facts(const BuildPins& pinned, const BuildPins& found);

}  // namespace quarry781::survey
