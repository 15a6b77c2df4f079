// The running agent and watchdog: the one process executing each pinned
// executable, a child of init, and its start time.
#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <sstream>
#include <vector>

#include "fs/file_identity.h"
#include "fs/kernel_stream.h"
#include "store/record_pins.h"
#include "survey.h"

namespace quarry781::survey {
namespace {

constexpr char kWatchdogPath[] = "/system/bin/rivozarizizu";

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// Processes whose running image is the file (device and inode).
std::vector<int32_t> processes_running(const FileIdentity& exe) {
  std::unique_ptr<DIR, DirCloser> proc(::opendir("/proc"));
  require_fact(proc != nullptr, "/proc", "cannot be listed");
  std::vector<int32_t> pids;
  while (const dirent* entry = ::readdir(proc.get())) {
    const std::string name = entry->d_name;
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    struct stat st;
    if (::stat(("/proc/" + name + "/exe").c_str(), &st) != 0) continue;  // gone, or a kernel thread
    if (static_cast<uint64_t>(st.st_dev) == exe.dev &&
        static_cast<uint64_t>(st.st_ino) == exe.ino) {
      pids.push_back(static_cast<int32_t>(std::stoul(name)));
    }
  }
  return pids;
}

// Digits only, no sign, within 64 bits.
bool parse_decimal(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t result = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (result > (UINT64_MAX - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}

// Fields after the command name: state (3), ..., start time (22).
std::vector<std::string> stat_fields(int32_t pid) {
  const std::string stat = read_kernel_stream("/proc/" + std::to_string(pid) + "/stat", 8192);
  const size_t paren = stat.rfind(')');
  require_fact(paren != std::string::npos, "/proc/" + std::to_string(pid) + "/stat", "malformed");
  std::istringstream in(stat.substr(paren + 1));
  std::vector<std::string> fields;
  std::string field;
  while (in >> field)
    fields.push_back(field);
  require_fact(fields.size() >= 20, "/proc/" + std::to_string(pid) + "/stat", "too short");
  return fields;
}

ProcessPin pin_process(const char* path) {
  const FileIdentity exe = capture_file_identity(path, 8u << 20, FileOwnerRule::Root, true);
  const std::vector<int32_t> pids = processes_running(exe);
  require_fact(pids.size() == 1, path,
               "runs in " + std::to_string(pids.size()) + " processes, expected exactly one");
  const int32_t pid = pids.front();
  const std::vector<std::string> fields = stat_fields(pid);
  const std::string where = std::string(path) + " process " + std::to_string(pid);
  require_fact(fields[1] == "1", where, "is not a child of init");
  require_fact(fields[0] != "T" && fields[0] != "t" && fields[0] != "Z", where,
               "is in state " + fields[0]);

  ProcessPin pin;
  pin.pid = pid;
  require_fact(parse_decimal(fields[19], pin.start_ticks), where, "start time is not a number");
  pin.exe_dev = exe.dev;
  pin.exe_ino = exe.ino;
  pin.exe_size = exe.size;
  pin.exe_mode = static_cast<uint16_t>(exe.mode);
  pin.exe_sha256 = exe.sha256;
  return pin;
}

}  // namespace

void survey_runtime(BuildPins& pins) {
  const std::string record_digest = pins.agent.exe_sha256;
  pins.agent = pin_process(kAgentExecutablePath);
  require_fact(pins.agent.exe_sha256 == record_digest, kAgentExecutablePath,
               "digest differs from the record's executable digest");
  pins.watchdog = pin_process(kWatchdogPath);
}

}  // namespace quarry781::survey
