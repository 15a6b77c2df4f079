/*
 * Pins taken from a survey of the booted device are compiled into the probe, so the probe matches
 * the device it is installed on. Every run starts a new probe process with the steps as its
 * arguments. run and last both go through run_under, so a probe failure reaches callers as an
 * extra final line, not as an exception.
 */
#include "store_device.h"

#include <stdlib.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "device_fixture.h"
#include "support/run_program.h"
#include "support/text_file.h"

namespace quarry781::test {

StoreDevice::StoreDevice() {
  device_ = devsim::Device::boot(fresh_device_dir());
  work_ = fresh_device_dir();
  std::filesystem::create_directory(work_);
  const ProgramResult survey = run_survey(*device_, kSomeKey);
  if (survey.exit_status != 0) throw std::runtime_error("survey: " + survey.err);
  write_text_file(work_ + "/pins.json", survey.out);
  const ProgramResult build = run_program(
      OTA_FINISH_BUILD_PINNED, {work_ + "/pins.json", work_ + "/probe", STORE_PROBE_MAIN});
  if (build.exit_status != 0) throw std::runtime_error("build: " + build.err);
  probe_ = device_->install(work_ + "/probe", "store-probe");
}

StoreDevice::~StoreDevice() {
  // Copied before the reset, which destroys the object that holds the name and shuts the device
  // down before its files go. Cutting at the last slash removes the parent directories too.
  const std::string dir = device_->dir();
  device_.reset();
  std::filesystem::remove_all(dir.substr(0, dir.rfind('/')));
  std::filesystem::remove_all(work_.substr(0, work_.rfind('/')));
}

std::vector<std::string> StoreDevice::run_under(const std::vector<std::string>& argv_prefix,
                                                const std::vector<std::string>& steps) const {
  std::vector<std::string> argv = argv_prefix;
  argv.push_back(probe_);
  argv.insert(argv.end(), steps.begin(), steps.end());
  const ProgramResult result = device_->exec(argv);
  std::vector<std::string> lines;
  std::istringstream out(result.out);
  for (std::string line; std::getline(out, line);)
    lines.push_back(line);
  // With three steps and a probe that exits nonzero after one line, the caller gets two lines, and
  // last returns the diagnostic.
  if (result.exit_status != 0 || lines.size() != steps.size()) {
    lines.push_back("probe exit " + std::to_string(result.exit_status) + ": " + result.err);
  }
  return lines;
}

std::vector<std::string> StoreDevice::run(const std::vector<std::string>& steps) const {
  return run_under({}, steps);
}

std::string StoreDevice::last(const std::vector<std::string>& steps) const {
  const std::vector<std::string> lines = run(steps);
  return lines.empty() ? "" : lines.back();
}

}  // namespace quarry781::test
