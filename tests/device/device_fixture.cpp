/*
 * Prepares simulated devices for tests and runs host tools against them. A probe is made in a
 * fixed order: the survey runs inside the device, its output becomes the pins file, the host build
 * combines the given source with those pins, and the result is installed in the same device. The
 * device shared by a suite sits in a static pointer, filled by the suite's set-up and emptied by
 * its tear-down, so its accessors may be used only in between.
 */
#include "device_fixture.h"

#include <stdlib.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "fs/sha256.h"

namespace quarry781::test {

std::unique_ptr<devsim::Device> SharedDevice::device_;

std::string fresh_device_dir() {
  char pattern[] = "/tmp/ota-finish-device.XXXXXX";
  // mkdtemp replaces the X characters in place, so the pattern must be a writable array.
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  // The child itself is not created here; clean-up finds the temporary parent by cutting the path
  // at its last slash.
  return std::string(pattern) + "/device";
}

std::string snapshot(const std::string& root) {
  std::string listing;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st;
    // lstat describes a symbolic link itself, not its target.
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    listing += entry.path().string() + " " + std::to_string(st.st_mode) + " " +
               std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid) + " " +
               std::to_string(st.st_size) + " " + std::to_string(st.st_ino) + " " +
               std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
               std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    if (S_ISREG(st.st_mode)) listing += " " + sha256_hex(read_text_file(entry.path()));
    listing += "\n";
  }
  return listing;
}

ProgramResult run_survey(const devsim::Device& device, const std::string& public_key) {
  const std::string survey = device.install(OTA_FINISH_SURVEY, "ota-finish-survey");
  return device.exec({survey, "--public-key", public_key, "--release-context", kReleaseContext,
                      "--ota-command", kOtaCommand, "--ota-database-id", "4187"});
}

std::string install_pinned_probe(const devsim::Device& device, const std::string& work_dir,
                                 const std::string& main_source, const std::string& name,
                                 const std::string& public_key) {
  const ProgramResult survey = run_survey(device, public_key);
  if (survey.exit_status != 0) throw std::runtime_error("survey failed: " + survey.err);
  write_text_file(work_dir + "/pins.json", survey.out);
  const ProgramResult build = run_program(
      OTA_FINISH_BUILD_PINNED, {work_dir + "/pins.json", work_dir + "/" + name, main_source});
  if (build.exit_status != 0) throw std::runtime_error("pinned build failed: " + build.err);
  return device.install(work_dir + "/" + name, name);
}

void SharedDevice::SetUpTestSuite() {
  device_ = devsim::Device::boot(fresh_device_dir());
}

void SharedDevice::TearDownTestSuite() {
  // Taken before the reset, as the parent can be removed only once the device directory is gone.
  const std::string dir = device_->dir();
  device_.reset();
  ::rmdir(dir.substr(0, dir.rfind('/')).c_str());
}

}  // namespace quarry781::test
