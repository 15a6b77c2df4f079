#include "finish_device.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <thread>

namespace quarry781::test {
namespace {

void require_ok(const ProgramResult& result, const std::string& what) {
  if (result.exit_status != 0) throw std::runtime_error(what + " failed: " + result.err);
}

}  // namespace

// The work directory is a sibling of an unused device path: "/t/x/device" gives "/t/x/work".
std::string make_signing_work_dir() {
  const std::string device_dir = fresh_device_dir();
  const std::string work = device_dir.substr(0, device_dir.rfind('/')) + "/work";
  if (::mkdir(work.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + work);
  require_ok(run_program(OTA_FINISH_SIGN,
                         {"keygen", "--private", work + "/key", "--public", work + "/key.pub"}),
             "keygen");
  return work;
}

FinishDevice::FinishDevice(const std::string& work, const devsim::DeviceOptions& options)
    : work_(work) {
  device_ = devsim::Device::boot(fresh_device_dir(), options);
  // Only the first 64 characters are the key; whatever follows in the file, such as a line end,
  // must not reach the survey.
  const std::string public_key = read_text_file(work_ + "/key.pub").substr(0, 64);
  const ProgramResult survey = run_survey(*device_, public_key);
  require_ok(survey, "survey");
  write_text_file(work_ + "/pins.json", survey.out);
  require_ok(
      run_program(OTA_FINISH_BUILD_PINNED, {work_ + "/pins.json", work_ + "/ota-backup-finish"}),
      "build");
  program_ = device_->install(work_ + "/ota-backup-finish", "ota-backup-finish");

  const std::string out = work_ + "/signed";
  // An earlier device with the same work directory leaves this directory behind, and mkdir would
  // fail on it.
  std::filesystem::remove_all(out);
  if (::mkdir(out.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + out);
  require_ok(run_program(OTA_FINISH_SIGN, {"issue", "--pins", work_ + "/pins.json", "--key",
                                           work_ + "/key", "--out", out}),
             "issue");
  place(kManifestPath, read_text_file(out + "/manifest.json"));
  place(kSignaturePath, read_text_file(out + "/manifest.sig"));
}

FinishDevice::~FinishDevice() {
  // The path is copied first because the device is gone after the reset. rmdir then removes the
  // parent only if it is empty.
  const std::string dir = device_->dir();
  device_.reset();
  ::rmdir(dir.substr(0, dir.rfind('/')).c_str());
}

ProgramResult FinishDevice::run(const std::string& command,
                                const std::vector<std::string>& strace_args) const {
  std::vector<std::string> argv;
  // With strace arguments the command becomes strace, its options, then the program; without them
  // the program runs directly.
  if (!strace_args.empty()) {
    argv.push_back(OTA_FINISH_STRACE);
    // LeakSanitizer cannot run under ptrace (sanitized builds).
    argv.insert(argv.end(), {"-E", "ASAN_OPTIONS=detect_leaks=0"});
    argv.insert(argv.end(), strace_args.begin(), strace_args.end());
  }
  argv.insert(argv.end(), {program_, command, kManifestPath, kSignaturePath});
  return device_->exec(argv);
}

ProgramResult FinishDevice::run_after(const std::string& setup, const std::string& command,
                                      const std::string& launcher) const {
  return device_->exec({"/bin/sh", "-c",
                        setup + "\nexec " + launcher + " " + program_ + " " + command + " " +
                            kManifestPath + " " + kSignaturePath});
}

std::string FinishDevice::file(const std::string& device_path) const {
  return read_text_file(device_->host_path(device_path));
}

// lstat does not follow links, so a symbolic link with no target counts as existing.
bool FinishDevice::exists(const std::string& device_path) const {
  struct stat st;
  return ::lstat(device_->host_path(device_path).c_str(), &st) == 0;
}

// The old entry is unlinked first, so the content goes into a new file and not through a link to
// another one. The chmod sets 0600 whatever the umask was.
void FinishDevice::place(const std::string& device_path, const std::string& content) const {
  const std::string path = device_->host_path(device_path);
  ::unlink(path.c_str());
  write_text_file(path, content);
  if (::chmod(path.c_str(), 0600) != 0) throw std::runtime_error("chmod " + path);
}

std::string FinishDevice::data_snapshot() const {
  return snapshot(device_->host_path("/data"));
}

// Joins only the mount namespace, root and working directory of the device's init. The command
// sees the device's files but stays a host process in the other namespaces.
int FinishDevice::host_in_mounts(const std::string& command) const {
  return run_program("/usr/bin/nsenter", {"--target", std::to_string(device_->init_pid()),
                                          "--mount", "--root", "--wd", "/bin/sh", "-c", command})
      .exit_status;
}

std::string rejection(const std::string& error) {
  return "{\"status\":\"rejected_preserve_pending\",\"error\":\"" + error + "\"}\n";
}

// A plain text search for string values: "status" in {"status":"done"} gives done. A missing key
// and an empty value both give "". The value ends at the next quote, escaped or not.
std::string member(const std::string& document, const std::string& key) {
  const std::string start = "\"" + key + "\":\"";
  const size_t at = document.find(start);
  if (at == std::string::npos) return "";
  const size_t begin = at + start.size();
  return document.substr(begin, document.find('"', begin) - begin);
}

// The condition is tried at least once, then about every 2 ms until 20 seconds have passed. The
// deadline is checked only between tries, so a slow condition can overrun it.
bool wait_for(const std::function<bool()>& ready) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

namespace {

std::string link_text(const std::string& path) {
  // readlink adds no terminating zero, so the string is built from the returned length. A failure
  // gives "".
  char target[256];
  const ssize_t length = ::readlink(path.c_str(), target, sizeof target);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : "";
}

// The /proc/PID/syscall lines of the program's tasks in this PID namespace
// (another device's runs are not this one's).
std::string program_calls(const std::string& pid_namespace) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return "";
  std::string calls;
  while (const dirent* entry = ::readdir(proc)) {
    const std::string base = std::string("/proc/") + entry->d_name;
    // The kernel keeps 15 characters of a process name, so "ota-backup-finish" reads as
    // "ota-backup-fini" plus a line end.
    if (read_text_file(base + "/comm") != "ota-backup-fini\n") continue;
    if (link_text(base + "/ns/pid") != pid_namespace) continue;
    calls += read_text_file(base + "/syscall");
  }
  ::closedir(proc);
  return calls;
}

}  // namespace

bool program_paused_in(const FinishDevice& device, long number) {
  const std::string pid_namespace =
      link_text("/proc/" + std::to_string(device.device().init_pid()) + "/ns/pid");
  // Under strace every call stops briefly at its entry: the delayed one is
  // the call the program still sits in, with the same arguments, a while
  // later.
  const std::string calls = program_calls(pid_namespace);
  // The space after the number keeps 7 from matching a line that starts with 74. An empty
  // namespace is refused because it would equal the "" of any process whose link cannot be read.
  if (pid_namespace.empty() || calls.rfind(std::to_string(number) + " ", 0) != 0) return false;
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The whole text must be unchanged, arguments included, so a second call with the same number
  // but other arguments does not count as paused.
  return program_calls(pid_namespace) == calls;
}

}  // namespace quarry781::test
