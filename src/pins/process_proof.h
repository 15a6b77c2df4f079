// The proof that a pinned process (the device agent or its watchdog) is
// still the very process started at the pinned time, runs exactly the
// pinned executable image, is a root child of init and is alive. Two
// readings of the start time bracket the proof, so a process that exits
// and whose pid is reused meanwhile is caught.
#pragma once

#include <cstdint>
#include <string>

#include "build_pins/build_pins.h"

namespace quarry781 {

// Field 22 of /proc/<pid>/stat from one read of at most 8192 bytes; 0 when
// the pid is below 1, the file cannot be read, the record fills the buffer
// or the field is not a canonical decimal.
uint64_t proc_start_ticks(int32_t pid);

// The start time from the bytes of that one read: the 20th token after the
// last ')', or 0. A read that filled all 8192 bytes gives 0, as the record
// may go on beyond it.
uint64_t stat_start_ticks(const std::string& stat);

// The state character of /proc/<pid>/stat (read as a kernel stream). Throws
// "recovery_proc_state_invalid", "recovery_proc_state_missing" or the
// reader's messages.
char proc_state(int32_t pid);

// The process's status text must name init as its parent
// ("maintenance_bound_process_not_init_child") and carry Uid and Gid lines
// ("maintenance_process_ids_missing") whose four ids are all 0
// ("maintenance_process_not_root"). Lines are matched at their start, so a
// command name cannot stand in for one.
void prove_process_status(const std::string& status);

// The whole proof; the first difference throws. pins gives the agent's
// executable inode, whose image alone may already be unlinked.
void prove_process_identity(const ProcessPin& pin, const BuildPins& pins);

}  // namespace quarry781
