// Safe reads of one process directory under /proc while tasks come and go.
#pragma once

#include <errno.h>

#include <cstdint>
#include <string>

namespace quarry781 {

// Whether a /proc lookup's errno says the task no longer exists.
inline bool proc_task_gone(int error) {
  return error == ENOENT || error == ESRCH;
}

// Returns if ok. Otherwise judges errno, which must still be that of the
// failed call: ENOENT or ESRCH mean the task is gone (ProcGone); any other
// errno throws Error(token).
void require_proc(bool ok, const char* token);

// The entries read_proc_entry reads: a task's "stat" and "mountinfo", and
// "partitions" of the /proc root (the attached loop devices).
inline constexpr const char* kProcEntryNames[] = {"stat", "mountinfo", "partitions"};

// The whole content of one entry of kProcEntryNames in the directory dir_fd,
// proven to be a genuine procfs file of the procfs instance proc_device (a regular, single-link,
// unwritable file, and the very file the name denotes), read within max bytes.
//
// Throws "recovery_proc_entry_not_allowed", "recovery_proc_stream_metadata_invalid",
// "recovery_proc_stream_size_exceeded"; ProcGone or
// "open_recovery_proc_stream_failed", "recovery_proc_metadata_stat_failed",
// "recovery_proc_read_failed" through require_proc.
std::string read_proc_entry(int dir_fd, const char* name, uint32_t proc_device, uint32_t max);

// The "fdinfo" entry of descriptor number name (decimal) in the task's
// fdinfo directory fdinfo_fd, under the same proofs and bound.
std::string read_proc_fdinfo(int fdinfo_fd, const std::string& name, uint32_t proc_device,
                             uint32_t max);

}  // namespace quarry781
