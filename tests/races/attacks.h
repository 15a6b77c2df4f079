// The race adversaries. Each races the system's code, run inside a booted
// device by the race probe (or the real program under strace), with one
// adversary action per run, and returns its figures.
#pragma once

#include <cstdint>

#include "race_device.h"
#include "race_tally.h"

namespace quarry781::test {

// A symbolic link or another directory or file (an identical copy) put in
// place of a component of a walked path, at a random moment of a run.
Tally race_walk_swaps(RaceDevice& device, uint64_t iterations);
// The same swaps made while the real program is held by strace at the
// open of that component, once per component open of an inspect run and
// kind of swap.
Tally race_walk_swaps_paused(RaceDevice& device);
// /system made writable per mount in another mount namespace.
Tally race_writable_system(RaceDevice& device, uint64_t iterations);
// Another process takes the store's lock (flock, POSIX or OFD lock).
Tally race_second_lease_taker(RaceDevice& device, uint64_t iterations);
// Another process opens or maps agent.backup during the proofs before its
// removal, or the removal itself; then the same swaps and links of the
// backup. These remove the store; it is laid again with the pinned inodes
// after each run.
Tally race_backup_consumers(RaceDevice& device, uint64_t iterations);
Tally race_backup_replacements(RaceDevice& device, uint64_t iterations);
// The stage file replaced by an identical copy or linked during the
// finish's last phase, its proofs and its removal.
Tally race_stage_replacements(RaceDevice& device, uint64_t iterations);

}  // namespace quarry781::test
