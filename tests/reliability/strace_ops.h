// A finish run's changes to the data partition, read from its strace log
// (strace -f -y -xx): the system calls, and the file-system operations they
// made, in order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarry781::reliability {

// One completed system call of the log, with every byte decoded.
struct TraceCall {
  std::string name;               // "openat"
  std::vector<std::string> args;  // decoded: a string's bytes, a descriptor's path
  std::vector<int> fds;           // the descriptor number of each argument, -1 if none
  long result = -1;               // the return value (-1 on failure)
  std::string result_path;        // the path of a returned descriptor
  bool injected = false;          // strace changed this call ("(INJECTED)")
};

// Parses a log of strace -f -y -xx. Only the calls of the traced program
// (the pid of the first line) count: its short-lived children are skipped.
// Lines that are not completed calls of the program ("+++ exited",
// "--- SIG...", a call a kill ended) are skipped; a call of the program
// split at "<unfinished ...>" while a child ran is joined with its
// "resumed" line; a resumed line without its start is refused.
std::vector<TraceCall> parse_trace(const std::string& log);

enum class OpKind { Create, Write, Truncate, Sync, Rename, Link, Unlink, RemoveDir };

// A change to the partition, or a barrier (Sync). Paths are the program's.
struct FsOp {
  OpKind kind;
  std::string path;     // the created, written, emptied, synced or removed path; a rename's source
  std::string target;   // Rename, Link: the new name
  int node = -1;        // Create, Write, Sync of a created file: the file (its index)
  uint64_t offset = 0;  // Write
  std::string data;     // Write
  size_t call = 0;      // index of the call in the trace
};

// The operations on paths under `root` (for example "/data"), in order.
// Throws std::runtime_error for a call under root that the model does not
// describe (a write to a file the run did not create, a truncation to
// another length than 0, a new directory, ...), so that no change can pass
// unseen. A truncation to 0 (a removal discarding a file's bytes) is
// modelled.
std::vector<FsOp> file_operations(const std::vector<TraceCall>& calls, const std::string& root);

// The path a call works on (a descriptor's path, or a directory's path and
// the name in it), "" when it has none.
std::string subject_path(const TraceCall& call);

// The directory of a path ("/a/b" -> "/a").
std::string parent_of(const std::string& path);

// Whether the call changes or syncs the file system: an openat that creates,
// a write, ftruncate, fsync, fdatasync, renameat, linkat, unlinkat.
bool is_mutating_or_syncing(const TraceCall& call, const std::string& root);

}  // namespace quarry781::reliability
