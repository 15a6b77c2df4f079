// Readers of a task's "status" text: the id lines, the one part of it that
// both the process proofs and the bootstrap proof read.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace quarry781 {

// Reads the four ids of a "Uid:" or "Gid:" line (real, effective, saved,
// file-system) as stream extraction does, each starting from 1 so that a
// missing one cannot pass. True when all four were read and are 0.
bool read_four_root_ids(std::istream& in);

// What the first line beginning with label (after a line feed: never the
// first line, which is "Name:") says of its four ids.
enum class StatusIds { Missing, NotRoot, Root };
StatusIds status_root_ids(const std::string& status, const char* label);

// The process id of the task's tracer from its one "TracerPid:" line (a tab,
// a decimal, a line feed; 0 when none traces it). False when the line is
// missing, repeated or not in that form.
bool status_tracer_pid(const std::string& status, uint64_t& tracer);

}  // namespace quarry781
