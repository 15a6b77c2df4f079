#include "device_fixture.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quarry781::test {

std::unique_ptr<devsim::Device> SharedDevice::device_;

std::string fresh_device_dir() {
  char pattern[] = "/tmp/ota-finish-device.XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
  return std::string(pattern) + "/device";
}

std::string read_host_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_host_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

ProgramResult run_survey(const devsim::Device& device, const std::string& public_key) {
  const std::string survey = device.install(OTA_FINISH_SURVEY, "ota-finish-survey");
  return device.exec({survey, "--public-key", public_key, "--release-context", kReleaseContext,
                      "--ota-command", kOtaCommand, "--ota-database-id", "4187"});
}

void SharedDevice::SetUpTestSuite() {
  device_ = devsim::Device::boot(fresh_device_dir());
}

void SharedDevice::TearDownTestSuite() {
  const std::string dir = device_->dir();
  device_.reset();
  ::rmdir(dir.substr(0, dir.rfind('/')).c_str());
}

}  // namespace quarry781::test
