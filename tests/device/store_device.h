// A simulated device with the store probe built for its pins: runs store
// operations inside the device, step by step (tests/devsim/probes/store_probe.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device.h"

namespace quarry781::test {

inline const std::string kStoreRoot = "/data/.morvane-ota-transactions";
inline const std::string kActive = kStoreRoot + "/active";
inline const std::string kLock = kStoreRoot + "/.reclaim.lock";
inline const std::string kBackup = kActive + "/agent.backup";
inline const std::string kRecord = kActive + "/record";
inline const std::string kPending = kActive + "/record.pending";
inline const std::string kStage = "/data/.dozore-stage";
inline const std::string kAgent = "/system/bin/ruzezerodidavo";

class StoreDevice {
 public:
  // Boots a device, surveys it and builds and installs the probe; throws
  // std::runtime_error when any of that fails.
  StoreDevice();
  ~StoreDevice();

  // The probe's output lines, one per step.
  std::vector<std::string> run(const std::vector<std::string>& steps) const;
  // The same, with argv_prefix (a tracer and its options) before the probe.
  std::vector<std::string> run_under(const std::vector<std::string>& argv_prefix,
                                     const std::vector<std::string>& steps) const;
  // The last line of run(steps).
  std::string last(const std::vector<std::string>& steps) const;

  std::string host(const std::string& device_path) const { return device_->host_path(device_path); }
  devsim::Device& device() const { return *device_; }
  const std::string& probe() const { return probe_; }

 private:
  std::string work_;
  std::unique_ptr<devsim::Device> device_;
  std::string probe_;
};

}  // namespace quarry781::test
