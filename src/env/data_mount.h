// The data partition's mount, as every durability claim of a finish run
// needs it: each fsync the run makes is a promise of order on power loss
// only while the file system issues write barriers.
#pragma once

#include <cstdint>
#include <string>

namespace quarry781 {

// The one mountinfo line of "/data" must be the data partition (device)
// from its root, read-write in both option texts, without "nobarrier" or
// "barrier=0". Throws "finish_data_mount_not_durable:" and what differs
// ("not one mount", "device", "not the partition's root", "type",
// "read-only", "no barriers"), or the
// table's format tokens.
void check_data_mount_durable(const std::string& mountinfo, uint64_t data_device);

// The same on this process's own mount table.
void check_data_mount_durable(uint64_t data_device);

}  // namespace quarry781
