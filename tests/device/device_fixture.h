// Shared helpers of the tests that run on a simulated device.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "device.h"
#include "support/run_program.h"
#include "support/text_file.h"

namespace quarry781::test {

// A fresh directory path for a device (its parent is a new temporary dir).
std::string fresh_device_dir();

// The survey with fixed manifest inputs and this public key.
ProgramResult run_survey(const devsim::Device& device, const std::string& public_key);

// Every entry under a host directory: path, mode, owner, size, inode,
// modification and change times, and the content digest of regular files.
// Reading changes none of these, so two equal snapshots mean nothing changed.
std::string snapshot(const std::string& root);

// The manifest inputs the survey is given in these tests.
inline const std::string kReleaseContext(64, 'c');
inline const std::string kOtaCommand = "3f1c2a9e-7b4d-4e21-9a6f-0c5d8e2b1a47";
inline const std::string kSomeKey(64, 'a');

// Surveys the device into work_dir/pins.json, builds main_source with those
// pins (ota-finish-build-pinned) and installs the program in the device as
// name; returns its device path. Throws std::runtime_error naming the step
// that failed.
std::string install_pinned_probe(const devsim::Device& device, const std::string& work_dir,
                                 const std::string& main_source, const std::string& name,
                                 const std::string& public_key = kSomeKey);

// One device shared by the tests of a suite that only read it.
class SharedDevice : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  static devsim::Device& device() { return *device_; }
  // Runs a shell command line inside the device.
  static ProgramResult sh(const std::string& command) {
    return device_->exec({"/bin/sh", "-c", command});
  }

 private:
  static std::unique_ptr<devsim::Device> device_;
};

}  // namespace quarry781::test
