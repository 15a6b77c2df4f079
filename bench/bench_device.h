// A simulated device for the benchmark: booted with extra processes, with
// ota-backup-finish and the benchmark probe built with its pins and a fresh
// signed manifest in place.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "build_pins/build_pins.h"
#include "device.h"
#include "support/run_program.h"

namespace quarry781::bench {

inline const std::string kFinishDir =
    "/data/.morvane-quarry781-fullflow-20261016/ota-backup-finish";
inline const std::string kManifestPath = kFinishDir + "/manifest.json";
inline const std::string kSignaturePath = kFinishDir + "/manifest.sig";

struct BenchDeviceSetup {
  int extra_processes = 0;   // holders, each with 16 descriptors, maps and a working directory
  size_t agent_padding = 0;  // bytes appended to the agent executable (and so to the backup)
};

class BenchDevice {
 public:
  // Boots in a fresh directory under parent; work holds the signing key.
  BenchDevice(const std::string& parent, const std::string& work, const BenchDeviceSetup& setup);

  devsim::Device& device() { return *device_; }
  const BuildPins& pins() const { return pins_; }

  // The probe (see probes/bench_probe.cpp) with these arguments.
  test::ProgramResult probe(const std::vector<std::string>& args) const;
  // ota-backup-finish COMMAND MANIFEST SIGNATURE, under strace -c -f when
  // asked; through the probe when counted (hashed bytes, rchar, peak RSS).
  test::ProgramResult run(const std::string& command, bool counted, bool straced) const;
  // A program of the benchmark, installed into the device.
  std::string install(const std::string& host_file, const std::string& name) const;
  // Size of a device file (0 when absent).
  uint64_t file_size(const std::string& device_path) const;

 private:
  void start_holders(int count);

  std::string dir_;
  std::unique_ptr<devsim::Device> device_;
  BuildPins pins_;
  std::string program_;
  std::string probe_;
};

// Makes an Ed25519 signing key in work (key, key.pub).
void make_signing_key(const std::string& work);

}  // namespace quarry781::bench
