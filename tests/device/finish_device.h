// A simulated device with ota-backup-finish built for it and a fresh signed
// manifest in place: the real program, run on the real kernel.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device_fixture.h"
#include "store_device.h"  // kStoreRoot, kAgent

namespace quarry781::test {

inline const std::string kWorkspace = "/data/.morvane-quarry781-fullflow-20261016";
inline const std::string kFinishDir = kWorkspace + "/ota-backup-finish";
inline const std::string kManifestPath = kFinishDir + "/manifest.json";
inline const std::string kSignaturePath = kFinishDir + "/manifest.sig";
inline const std::string kIntentPath = kFinishDir + "/operation.intent.v1";
inline const std::string kJournalPath = kFinishDir + "/journal.v1";
inline const std::string kActiveDir = kStoreRoot + "/active";
inline const std::string kLeaseFile = kStoreRoot + "/.reclaim.lock";
inline const std::string kStageFile = "/data/.dozore-stage";

class FinishDevice {
 public:
  // Boots a device, surveys it, builds the program with its pins under
  // work (a directory that holds the suite's signing key), and places a
  // freshly signed manifest pair in the finish directory.
  FinishDevice(const std::string& work, const devsim::DeviceOptions& options = {});
  ~FinishDevice();

  devsim::Device& device() { return *device_; }
  const devsim::Device& device() const { return *device_; }

  // Runs "ota-backup-finish COMMAND MANIFEST SIGNATURE" inside the device,
  // under strace with these arguments when any are given.
  ProgramResult run(const std::string& command,
                    const std::vector<std::string>& strace_args = {}) const;

  // Runs the program as run() does, from a device shell that first runs
  // setup (a shell command line: limits, umask, descriptors) and then
  // execs it, through launcher (words put before the program) if given:
  // what the program inherits.
  ProgramResult run_after(const std::string& setup, const std::string& command,
                          const std::string& launcher = "") const;

  // A device file's content, "" when absent; whether anything is at a path.
  std::string file(const std::string& device_path) const;
  bool exists(const std::string& device_path) const;
  // Replaces a device file with root's 0600 file of this content.
  void place(const std::string& device_path, const std::string& content) const;
  // Everything under /data, as snapshot() lists it.
  std::string data_snapshot() const;
  // Runs a shell command line as host root inside the device's mount
  // namespace and root (for mounts, which device root may not make).
  int host_in_mounts(const std::string& command) const;

 private:
  std::string work_;
  std::unique_ptr<devsim::Device> device_;
  std::string program_;
};

// Makes the suite's signing key in work; returns work.
std::string make_signing_work_dir();

// The rejection line for a token.
std::string rejection(const std::string& error);

// The value of a string member of a one-line document, "" when absent.
std::string member(const std::string& document, const std::string& key);

// Waits until the predicate holds (bounded: 20 s), polling.
bool wait_for(const std::function<bool()>& ready);

// Whether the device's program (under strace, which delays the call) is
// held at the entry of this system call (the same call and arguments 50 ms apart).
// procfs shows a stopped task's call.
bool program_paused_in(const FinishDevice& device, long number);

}  // namespace quarry781::test
