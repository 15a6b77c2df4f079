// What the program inherits from whoever started it, made its own before
// anything else runs: the standard descriptors, every other descriptor, the
// file-mode creation mask, the signal dispositions and mask, and the
// resource limits the run depends on.
#pragma once

#include <sys/resource.h>

#include <cstdint>

namespace quarry781 {

// One resource limit the run depends on and the least soft limit it needs.
struct LimitNeed {
  int resource;      // RLIMIT_*
  const char* name;  // as a refusal names it
  uint64_t least;
};

// Every limit the run depends on: the namespace proof holds a descriptor of
// every mount namespace at once, the finish writes files of a few KiB, and
// a limit reached after the intent would stop the run half done.
extern const LimitNeed kLimitNeeds[6];

// Makes the inherited state the program's own, or throws Error before
// anything has been read or written:
// - 0, 1 and 2 are open (an unset one is set to /dev/null, so that no file
//   the run opens later takes its number; standard output unset refuses:
//   the outcome would go nowhere);
// - every other descriptor is closed (one the caller left open on a store
//   file would be an open of it that the run itself holds);
// - the umask is 0, so every file and directory gets exactly its mode;
// - no interval timer and no parent-death signal is armed;
// - every signal has its default disposition and none is blocked, but
//   SIGHUP, SIGPIPE and SIGXFSZ are ignored: a closed terminal or pipe
//   must not stop a run half done, and a file-size overrun fails a write
//   (EFBIG) instead of killing the process;
// - each soft limit of kLimitNeeds is raised to its hard limit, and one
//   still below what the run needs refuses.
void normalize_inherited_state();

}  // namespace quarry781
