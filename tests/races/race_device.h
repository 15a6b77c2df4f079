// One booted device for many race runs: ota-backup-finish and the race
// probe built with its pins, a signed manifest kept fresh, the probe
// serving runs over two FIFOs, and the helpers the adversaries use.
#pragma once

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "finish_device.h"

namespace quarry781::test {

// A long-lived probe process in the device, one run per ask().
class ProbeChannel {
 public:
  // Starts the probe in MODE (as device root, or as the host's root in the
  // device's namespaces when as_admin); names its FIFOs after tag.
  ProbeChannel(const devsim::Device& device, const std::string& probe, const std::string& mode,
               const std::string& tag, bool as_admin);
  ~ProbeChannel();  // quits the probe and waits for it

  void send(const std::string& command);
  std::string receive();
  std::string ask(const std::string& command) {
    send(command);
    return receive();
  }

 private:
  std::thread runner_;
  std::ofstream commands_;
  std::ifstream answers_;
  std::string command_fifo_, answer_fifo_;
};

class RaceDevice {
 public:
  explicit RaceDevice(const std::string& work);

  FinishDevice& finish() { return *finish_; }
  const devsim::Device& device() const { return finish_->device(); }
  std::string host(const std::string& device_path) const { return device().host_path(device_path); }
  const std::string& probe() const { return probe_; }
  const std::string& pins_json() const { return pins_json_; }

  // Signs a new manifest pair when the one in place is older than its
  // validity allows for another stretch of runs.
  void keep_manifest_fresh();

  // Everything under /data: path, type and mode, owner, size, inode, and
  // for regular files the modification time and (with_digests) the content
  // digest. Equal states mean no object was created, removed, replaced or
  // written. Directories' times are left out: the adversaries' renames
  // change them.
  std::string data_state(bool with_digests = true) const;

 private:
  std::string work_;
  std::unique_ptr<FinishDevice> finish_;
  std::string probe_;
  std::string pins_json_;
  std::chrono::steady_clock::time_point signed_at_;
};

// renameat2(RENAME_EXCHANGE) of two host paths; true when it happened.
bool exchange(const std::string& a, const std::string& b);

// The monotonic clock in nanoseconds (the probe's "ok T" uses the same).
unsigned long long monotonic_ns();

// A uniform draw in [0, bound) from the run's fixed-seed generator.
unsigned random_below(unsigned bound);

// Sleeps this many microseconds (0: only yields).
void pause_us(unsigned microseconds);

}  // namespace quarry781::test

namespace quarry781::test {

struct Tally;

// The median time in microseconds of a few runs of command without an
// adversary; each must complete (a violation otherwise).
unsigned calibrate_us(ProbeChannel& probe, const std::string& command, Tally& tally);

// A violation unless /data is in the state before (data_state(false)).
void check_unchanged(const RaceDevice& device, const std::string& before, const std::string& what,
                     Tally& tally);

}  // namespace quarry781::test
