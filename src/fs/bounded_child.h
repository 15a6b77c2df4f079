// Work done in a forked child within a deadline: a proof that may wait on
// the kernel for good (a stat of a file whose FUSE daemon is stopped, a
// loop device's backing file there) cannot hold up the program. Only
// SIGKILL ends such a wait, and only a child can be killed without
// killing the program.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace quarry781 {

// The bound of a proof run so, and of its answer. A proof takes
// milliseconds (a second on a device with a thousand processes).
inline constexpr long kProofDeadlineMs = 20000;
inline constexpr size_t kProofAnswerMaxBytes = 4096;

struct ChildResult {
  enum class Kind {
    Done,     // text: what the work returned
    Refused,  // text: the message of what the work threw
    Overran,  // the child did not end within the deadline, or said more than the bound: killed
    Broken,   // no whole answer (the fork, the pipe or the child failed)
  };
  Kind kind = Kind::Broken;
  std::string text;
};

// Runs work in a child forked from this single-threaded process and
// returns what it came to. The child's one output is work's result or the
// message of the exception it throws, at most max_bytes; it ends with
// _exit, so nothing of this process's state (buffers, destructors) runs
// twice. A child that has not ended within timeout_ms is killed.
ChildResult run_bounded_child(const std::function<std::string()>& work, long timeout_ms,
                              size_t max_bytes);

}  // namespace quarry781
