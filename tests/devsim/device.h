// A simulated device: real kernel state in namespaces, booted from a
// directory on the host. See docs/simulated-device.md.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "device_image.h"
#include "device_options.h"
#include "support/run_program.h"

namespace quarry781::devsim {

// Whether a device ends with the process that booted it. A test's device
// does, even when the test crashes; one booted by `devsim boot` does not.
enum class Lifetime { WithCaller, Detached };

class Device {
 public:
  // Boots a device in dir (created; must not exist or be empty). Throws
  // std::runtime_error with the reason when the device cannot be made; what
  // was made is torn down again.
  static std::unique_ptr<Device> boot(const std::string& dir, const DeviceOptions& options = {},
                                      const DeviceInputs& inputs = default_inputs(),
                                      Lifetime lifetime = Lifetime::WithCaller);
  // A device booted earlier by `devsim boot` (from dir's state file).
  static std::unique_ptr<Device> attach(const std::string& dir);
  // The agent, watchdog and init programs of this build.
  static DeviceInputs default_inputs();

  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;
  ~Device();  // shuts the device down unless it was detached

  // Runs argv inside the device as device root: in its namespaces, its root,
  // its PID namespace. Standard input is /dev/null.
  test::ProgramResult exec(const std::vector<std::string>& argv) const;

  // Runs argv in the device's namespaces but outside its user namespace, as
  // the host's root with every capability: for tests that make what device
  // root cannot, such as mounts in the device's own mount namespace.
  test::ProgramResult exec_privileged(const std::vector<std::string>& argv) const;

  // The host's path to a device path, through the init's root.
  std::string host_path(const std::string& device_path) const;

  // Copies a host file into the device root's /devsim/bin and returns its
  // device path.
  std::string install(const std::string& host_file, const std::string& name) const;

  // The host and device process ids of init's children that run program.
  pid_t host_pid_of(const std::string& program) const;
  pid_t device_pid_of(const std::string& program) const;

  // Sends a command to the agent or watchdog (see the sleeper program) and
  // waits for its acknowledgement; throws when it reports an error.
  void command(const std::string& program, const std::string& command) const;

  pid_t init_pid() const { return init_pid_; }
  const std::vector<std::string>& loop_devices() const { return loops_; }
  const std::string& dir() const { return dir_; }

  // Leaves the device running when this object goes (with Lifetime::Detached).
  void detach();
  // Kills init (and with it every device process), waits for the loop
  // devices to be detached, and removes the files the device was made of.
  void shutdown();

 private:
  Device() = default;
  void write_state() const;
  test::ProgramResult run_inside(const std::vector<std::string>& argv, bool as_device_root) const;

  std::string dir_;
  pid_t keeper_pid_ = -1;  // our child that holds the PID namespace; -1 when attached
  pid_t init_pid_ = -1;
  unsigned long long init_start_ticks_ = 0;
  std::vector<std::string> loops_;
  bool owned_ = true;
  bool remove_dir_ = true;
};

}  // namespace quarry781::devsim
