/*
 * Turns a freshly booted simulated device into one that can be measured. The survey runs inside it
 * and its output becomes the pins file; the finish program and the probe are then built from that
 * file and installed, and a manifest is issued against the same pins, so these steps depend on
 * their order. The work directory must already hold the key pair from make_signing_key. A failed
 * step throws, so a constructed object has a complete set-up behind it. After that, the methods
 * run or install programs in the device and look up file sizes through host paths.
 */
#include "bench_device.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "pins_file.h"
#include "support/text_file.h"

namespace quarry781::bench {
namespace {

using test::ProgramResult;
using test::run_program;

// The manifest inputs the survey is given; any fixed values do.
const std::string kReleaseContext(64, 'c');
const std::string kOtaCommand = "3f1c2a9e-7b4d-4e21-9a6f-0c5d8e2b1a47";

void require_ok(const ProgramResult& result, const std::string& what) {
  if (result.exit_status != 0) throw std::runtime_error(what + " failed: " + result.err);
}

// The extra processes are no boot option; start_holders launches them once the device is up.
devsim::DeviceOptions device_options(const BenchDeviceSetup& setup) {
  devsim::DeviceOptions options;
  options.agent_padding = setup.agent_padding;
  return options;
}

}  // namespace

void make_signing_key(const std::string& work) {
  require_ok(run_program(OTA_FINISH_SIGN,
                         {"keygen", "--private", work + "/key", "--public", work + "/key.pub"}),
             "keygen");
}

BenchDevice::BenchDevice(const std::string& parent, const std::string& work,
                         const BenchDeviceSetup& setup)
    : dir_(parent + "/device") {
  device_ = devsim::Device::boot(dir_, device_options(setup));
  // Returns only after the holders report ready, so the survey and later timings see the full
  // process load.
  start_holders(setup.extra_processes);

  const std::string survey = device_->install(OTA_FINISH_SURVEY, "ota-finish-survey");
  // An Ed25519 public key is 32 bytes, or 64 hex digits; the cut drops anything after them, such
  // as a line end.
  const std::string public_key = test::read_text_file(work + "/key.pub").substr(0, 64);
  const ProgramResult pins =
      device_->exec({survey, "--public-key", public_key, "--release-context", kReleaseContext,
                     "--ota-command", kOtaCommand, "--ota-database-id", "4187"});
  require_ok(pins, "survey");
  const std::string pins_path = work + "/pins.json";
  test::write_text_file(pins_path, pins.out);
  pins_ = load_pins_file(pins_path);

  // Both builds write to fixed names in work, so two devices must not be set up on one work
  // directory at the same time.
  require_ok(run_program(OTA_FINISH_BUILD_PINNED, {pins_path, work + "/ota-backup-finish"}),
             "pinned build");
  require_ok(
      run_program(OTA_FINISH_BUILD_PINNED, {pins_path, work + "/bench-probe", BENCH_PROBE_MAIN}),
      "pinned probe build");
  program_ = device_->install(work + "/ota-backup-finish", "ota-backup-finish");
  probe_ = device_->install(work + "/bench-probe", "bench-probe");

  const std::string signed_dir = work + "/signed";
  // An earlier device on the same work directory leaves its manifest here, issued for other pins.
  std::filesystem::remove_all(signed_dir);
  require_ok(run_program(OTA_FINISH_SIGN, {"issue", "--pins", pins_path, "--key", work + "/key",
                                           "--out", signed_dir}),
             "issue");
  for (const auto& [from, to] : {std::pair{signed_dir + "/manifest.json", kManifestPath},
                                 std::pair{signed_dir + "/manifest.sig", kSignaturePath}}) {
    const std::string target = device_->host_path(to);
    test::write_text_file(target, test::read_text_file(from));
    if (::chmod(target.c_str(), 0600) != 0) throw std::runtime_error("chmod " + target);
  }
}

void BenchDevice::start_holders(int count) {
  if (count == 0) return;
  const std::string holders = device_->install(BENCH_HOLDERS, "bench-holders");
  const std::string out = "/dev/devsim/holders.out";
  // The shell puts the holders in the background, and the file receives both output streams, so a
  // start-up error reaches the loop below.
  device_->exec({"/bin/sh", "-c",
                 holders + " " + std::to_string(count) + " /data/local/tmp > " + out + " 2>&1 &"});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::string path = device_->host_path(out);
    if (::access(path.c_str(), F_OK) == 0) {
      const std::string text = test::read_text_file(path);
      if (text.find("ready") != std::string::npos) return;
      // A missing or empty file means keep waiting, but other text without "ready" counts as
      // failure at once.
      if (!text.empty()) throw std::runtime_error("holders: " + text);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  throw std::runtime_error("holders did not get ready");
}

ProgramResult BenchDevice::probe(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{probe_};
  argv.insert(argv.end(), args.begin(), args.end());
  return device_->exec(argv);
}

ProgramResult BenchDevice::run(const std::string& command, bool counted, bool straced) const {
  std::vector<std::string> argv;
  // LeakSanitizer does not work under ptrace, so strace's -E turns leak detection off in the
  // traced program.
  if (straced) argv = {OTA_FINISH_STRACE, "-c", "-f", "-E", "ASAN_OPTIONS=detect_leaks=0"};
  argv.insert(argv.end(), {counted ? probe_ : program_, command, kManifestPath, kSignaturePath});
  return device_->exec(argv);
}

std::string BenchDevice::install(const std::string& host_file, const std::string& name) const {
  return device_->install(host_file, name);
}

uint64_t BenchDevice::file_size(const std::string& device_path) const {
  struct stat st;
  // A failed stat gives 0, so an absent file adds nothing to the hash schedule.
  if (::stat(device_->host_path(device_path).c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace quarry781::bench
