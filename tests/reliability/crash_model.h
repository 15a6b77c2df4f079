// The crash states of a run under the persistence model of crash-consistency
// work: a crash after any prefix of the operations, and among the operations
// not yet made durable, one lost, torn writes, and directory operations lost
// when their directory was not synced after them.
#pragma once

#include <string>
#include <vector>

#include "strace_ops.h"

namespace quarry781::reliability {

// What became of one issued operation at the crash.
enum class Fate { Applied, Lost, FirstPart, GarbageAfterFirstPart };

struct CrashState {
  std::string name;         // "after 12 of 64; lost #9 (rename ...)"
  std::vector<Fate> fates;  // one per issued operation (a prefix of the run)
};

// Whether operation `op` is made durable by a barrier among ops[op+1, end):
// a write or a file's creation by a sync of that file (its data), a
// truncation by a sync of the file at its path, a name's
// creation, rename, link or removal by a sync of its directory.
bool made_durable(const std::vector<FsOp>& ops, size_t op, size_t end);

// Every distinct state of the model, in run order: for each prefix, the
// prefix itself; each operation not yet durable lost alone; every directory
// operation not yet durable lost; everything not yet durable lost; each
// write not yet durable torn (its first half, or its first half followed by
// garbage). States that build the same disk are listed once.
std::vector<CrashState> crash_states(const std::vector<FsOp>& ops);

// "rename /a -> /b", for reports.
std::string describe(const FsOp& op);

}  // namespace quarry781::reliability
