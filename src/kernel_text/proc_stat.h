// Strict parsers of the kernel's per-process stat line.
//
// A stat line is "<pid> (<comm>) <state> ..." where comm may itself hold
// spaces and parentheses; fields are counted as the kernel numbers them:
// 3 state, 9 flags, 22 start time in clock ticks since boot.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace quarry781 {

// How reading the start time of a stat line ended.
enum class StatStartTime {
  Read,       // ticks holds field 22
  NoName,     // no ')' closes a command name
  Truncated,  // fewer than 22 fields
  Invalid,    // field 22 is not a canonical decimal
};

// Field 22 of a stat line, whatever pid it names; ticks is written only
// when it was read. The one reader of the start time: both the proof of a
// pinned process and the walk of every task use it.
StatStartTime read_proc_stat_start_time(std::string_view text, uint64_t& ticks);

// The start time (field 22) of a stat line that belongs to pid_text. Throws
// "recovery_proc_stat_pid_invalid", "recovery_proc_stat_truncated" or
// "recovery_proc_starttime_invalid".
uint64_t parse_proc_stat_starttime(const std::string& text, const std::string& pid_text);

// The state character (field 3). Throws "recovery_proc_state_invalid" or
// "recovery_proc_state_missing".
char proc_stat_state(const std::string& text);

// The boot's wall-clock start from the system-wide "/proc/stat": its one
// line "btime <seconds>" (a canonical decimal). False, with btime
// unchanged, when the line is missing, repeated or malformed.
bool parse_boot_time(const std::string& proc_stat, uint64_t& btime);

// Whether the task flags (field 9) carry the kernel-thread flag. Throws
// "recovery_proc_flags_invalid" or "recovery_proc_flags_missing".
bool proc_stat_is_kernel_thread(const std::string& text);

// Whether the task flags carry the exiting flag: the task has begun to exit
// and never returns to user space. Throws as proc_stat_is_kernel_thread.
bool proc_stat_is_exiting(const std::string& text);

}  // namespace quarry781
