/*
 * Drives the race runs: a device is prepared once, a probe program inside it takes one command a
 * line through a FIFO and answers through another, and the caller acts on the device's files
 * between send and receive. The median time of undisturbed runs bounds the random pause before
 * that act. Listings of /data taken before and after show whether a run changed anything it should
 * not have.
 */
#include "race_device.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <stdexcept>

#include "fs/sha256.h"
#include "race_tally.h"
#include "support/text_file.h"

namespace quarry781::test {
namespace {

// The pair is valid for at most 900 s: a new one is signed after 600 s.
constexpr auto kManifestRefresh = std::chrono::seconds(600);

void require_ok(const ProgramResult& result, const std::string& what) {
  if (result.exit_status != 0) throw std::runtime_error(what + " failed: " + result.err);
}

}  // namespace

// The tag names the FIFOs, so two channels alive on one device need different tags: the second
// would unlink the first one's. The device is captured by reference and must outlive the channel.
ProbeChannel::ProbeChannel(const devsim::Device& device, const std::string& probe,
                           const std::string& mode, const std::string& tag, bool as_admin) {
  const std::string command_dev = "/dev/race-" + tag + ".commands";
  const std::string answer_dev = "/dev/race-" + tag + ".answers";
  command_fifo_ = device.host_path(command_dev);
  answer_fifo_ = device.host_path(answer_dev);
  for (const std::string& fifo : {command_fifo_, answer_fifo_}) {
    ::unlink(fifo.c_str());
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("mkfifo " + fifo);
  }
  const std::vector<std::string> argv = {probe, mode, command_dev, answer_dev};
  // The probe has to be running before the opens below, since opening one end of a FIFO blocks
  // until the other end is opened. The commands FIFO comes first on this side, so a probe opening
  // the answers first would leave both waiting.
  runner_ = std::thread([&device, argv, as_admin] {
    const ProgramResult result = as_admin ? device.admin(argv) : device.exec(argv);
    if (result.exit_status != 0) std::fprintf(stderr, "race probe: %s\n", result.err.c_str());
  });
  commands_.open(command_fifo_);
  answers_.open(answer_fifo_);
  if (!commands_ || !answers_) throw std::runtime_error("race probe FIFOs");
}

ProbeChannel::~ProbeChannel() {
  // The join returns only when the probe has exited, so the quit line and the close, which gives
  // it end of file, must come before it.
  commands_ << "quit" << std::endl;
  commands_.close();
  runner_.join();
  ::unlink(command_fifo_.c_str());
  ::unlink(answer_fifo_.c_str());
}

void ProbeChannel::send(const std::string& command) {
  // The flush of std::endl matters: a line left in the buffer would never reach the probe, and
  // receive() would wait for its answer.
  commands_ << command << std::endl;
}

std::string ProbeChannel::receive() {
  std::string answer;
  // End of file becomes an answer without the "ok " prefix, so calibrate_us counts it as a run
  // that did not complete.
  if (!std::getline(answers_, answer)) return "<the probe ended>";
  return answer;
}

RaceDevice::RaceDevice(const std::string& work) : work_(work) {
  finish_ = std::make_unique<FinishDevice>(work_);
  signed_at_ = std::chrono::steady_clock::now();
  pins_json_ = read_text_file(work_ + "/pins.json");
  require_ok(run_program(OTA_FINISH_BUILD_PINNED,
                         {work_ + "/pins.json", work_ + "/race-probe", RACE_PROBE_MAIN}),
             "race probe build");
  probe_ = device().install(work_ + "/race-probe", "race-probe");
}

// Call it between runs: the two files are rewritten one after the other, and a run in progress
// could read a new manifest with the old signature.
void RaceDevice::keep_manifest_fresh() {
  if (std::chrono::steady_clock::now() - signed_at_ < kManifestRefresh) return;
  const std::string out = work_ + "/resigned";
  std::filesystem::remove_all(out);
  require_ok(run_program(OTA_FINISH_SIGN, {"issue", "--pins", work_ + "/pins.json", "--key",
                                           work_ + "/key", "--out", out}),
             "issue");
  // The same names and inodes: the content is rewritten in place.
  for (const auto& [from, to] : {std::pair{out + "/manifest.json", kManifestPath},
                                 std::pair{out + "/manifest.sig", kSignaturePath}}) {
    write_text_file(host(to), read_text_file(from));
  }
  // Reached only when signing and both writes succeeded; after a throw the old time stays and the
  // next call tries again.
  signed_at_ = std::chrono::steady_clock::now();
}

// One line an entry, such as "/data/a 33152 0:0 12 4711 1700.5" for a regular file of mode 0600:
// mode, owner, size, inode, modification time. The inode reveals an identical copy put in place.
std::string RaceDevice::data_state(bool with_digests) const {
  const std::string root = host("/data");
  std::string listing;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    struct stat st;
    if (::lstat(entry.path().c_str(), &st) != 0) continue;
    listing += "/data" + entry.path().string().substr(root.size()) + " " +
               std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
               std::to_string(st.st_gid) + " " + std::to_string(st.st_size) + " " +
               std::to_string(st.st_ino);
    // Only regular files get a time; a directory's changes whenever an entry is made or removed in
    // it, even if the result is the same.
    if (S_ISREG(st.st_mode)) {
      listing += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
      if (with_digests) listing += " " + sha256_hex(read_text_file(entry.path()));
    }
    if (S_ISLNK(st.st_mode))
      listing += " -> " + std::filesystem::read_symlink(entry.path()).string();
    listing += "\n";
  }
  return listing;
}

bool exchange(const std::string& a, const std::string& b) {
  // The swap is atomic, so neither name is ever absent; both must exist on one filesystem,
  // otherwise nothing changes and the result is false.
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

unsigned long long monotonic_ns() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ULL +
         static_cast<unsigned long long>(ts.tv_nsec);
}

unsigned random_below(unsigned bound) {
  // The fixed seed repeats the same draws in each process, as long as the calls come in the same
  // order.
  static std::mt19937 generator(20261216);
  // For a bound of 0, bound - 1 would wrap to the largest unsigned value.
  return bound == 0 ? 0 : std::uniform_int_distribution<unsigned>(0, bound - 1)(generator);
}

void pause_us(unsigned microseconds) {
  if (microseconds == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::microseconds(microseconds));
}

unsigned calibrate_us(ProbeChannel& probe, const std::string& command, Tally& tally) {
  std::vector<unsigned long long> took;
  for (int i = 0; i < 9; ++i) {
    const unsigned long long start = monotonic_ns();
    const std::string answer = probe.ask(command);
    if (answer.rfind("ok ", 0) != 0) {
      tally.violation("no completion without an adversary: " + answer);
      return 1000;
    }
    took.push_back((monotonic_ns() - start) / 1000);
  }
  // The fifth of nine sorted times: eight runs near 90 and one of 5000 still give about 90, so one
  // stall does not stretch the window.
  std::sort(took.begin(), took.end());
  return static_cast<unsigned>(took[took.size() / 2]);
}

void check_unchanged(const RaceDevice& device, const std::string& before, const std::string& what,
                     Tally& tally) {
  if (device.data_state(false) != before) tally.violation("/data changed: " + what);
}

}  // namespace quarry781::test
