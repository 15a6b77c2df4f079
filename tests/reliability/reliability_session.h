// A device with ota-backup-finish built for it, its data partition saved
// before any finish, and one successful finish traced: what the crash-state
// and fault-matrix commands start from.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "data_partition.h"
#include "finish_device.h"
#include "finish_invariants.h"
#include "strace_ops.h"

namespace quarry781::reliability {

class Session {
 public:
  Session();
  ~Session();

  test::FinishDevice& device() { return *device_; }
  const Baseline& baseline() const { return baseline_; }
  // Every call of the traced successful finish, and its operations on /data.
  const std::vector<TraceCall>& calls() const { return calls_; }
  const std::vector<FsOp>& operations() const { return ops_; }

  // Puts the data partition back as it was before the finish (with a
  // freshly signed manifest once the old one nears its expiry).
  void reset();
  // Runs finish under strace -f -y -xx with these further arguments; the
  // log is the result's standard error.
  test::ProgramResult traced_finish(const std::vector<std::string>& strace_args) const;

 private:
  void sign_manifest();

  std::string work_;
  std::unique_ptr<test::FinishDevice> device_;
  std::unique_ptr<DataPartition> data_;
  std::string pristine_;
  std::chrono::steady_clock::time_point signed_at_;
  int signings_ = 0;
  Baseline baseline_;
  std::vector<TraceCall> calls_;
  std::vector<FsOp> ops_;
};

}  // namespace quarry781::reliability
