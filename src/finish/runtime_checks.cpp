#include "finish/runtime_checks.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "base/device_paths.h"
#include "base/error.h"
#include "env/data_mount.h"
#include "env/device_binding.h"
#include "fs/file_expectation.h"
#include "fs/file_identity.h"
#include "fs/fs_type.h"
#include "fs/read_fd_bounded.h"
#include "fs/unique_fd.h"
#include "kernel_text/text_tokens.h"
#include "pins/baseline_files.h"
#include "pins/process_proof.h"
#include "pins/system_path_mounts.h"

namespace quarry781 {
namespace {

constexpr BoundedReadTokens kGateReadTokens = {"vendor_gate_read_failed", "vendor_gate_read_limit"};
constexpr unsigned kGateMaxBytes = 32;
constexpr uint32_t kSyncIdMaxBytes = 65536;
constexpr size_t kDigestLength = 64;
constexpr uint32_t kExecutableMaxBytes = 8388608;
constexpr uint32_t kOwnerRecoveryMaxBytes = 4194304;
constexpr uint64_t kShellGid = 2000;

// The descriptor's file is the pinned attribute, and the name denotes it.
bool gate_identity_holds(int fd, uint64_t gate_dev, uint64_t gate_ino) {
  FileExpectation row;
  row.type = FileType::Regular;
  row.device = gate_dev;
  row.inode = gate_ino;
  row.owner = FileOwner{0, 0};
  row.mode = 0666;
  row.links = 1;
  struct stat named;
  if (!check_file(fd, row).matches() || ::lstat(kGatePath, &named) != 0) return false;
  if (static_cast<uint64_t>(named.st_dev) != gate_dev ||
      static_cast<uint64_t>(named.st_ino) != gate_ino) {
    return false;
  }
  return fd_is_fs_type(fd, kSysfsMagic) == FsTypeAnswer::Yes;
}

void check_sync_id_files(const BuildPins& pins) {
  for (const char* path : kSyncIdPaths) {
    const FileIdentity id =
        capture_file_identity(path, kSyncIdMaxBytes, FileOwnerRule::Root, false);
    // The length test keeps an empty digest from matching a pin that is empty too.
    require(id.sha256.size() == kDigestLength && id.sha256 == pins.sync_id_sha256,
            "finish_sn_binding_changed");
  }
}

void check_process(const ProcessPin& pin, const BuildPins& pins) {
  prove_process_identity(pin, pins);
  const char state = proc_state(pin.pid);
  // T is a stopped process and t one halted by a tracer; a sleeping process passes.
  require(state != 'T' && state != 't', "finish_runtime_not_running");
  // Any pid other than the agent's is taken for the watchdog, so pass only those two pins.
  const char* path = pin.pid == pins.agent.pid ? kAgentExecutablePath : kWatchdogExecutablePath;
  const FileIdentity id =
      capture_file_identity(path, kExecutableMaxBytes, FileOwnerRule::Root, true);
  // A process keeps running from its old inode after the file at its path is replaced; comparing
  // the path's file with the pin catches that.
  require(id.dev == pin.exe_dev && id.ino == pin.exe_ino && id.size == pin.exe_size &&
              id.sha256 == pin.exe_sha256 && id.mode == pin.exe_mode,
          "finish_runtime_disk_changed");
}

}  // namespace

bool owner_recovery_gate_value(const std::string& text) {
  // "1\n" becomes "1" and gives true; "" and "01" throw instead of counting as clear.
  const std::string value = without_line_ends(text);
  require(value == "0" || value == "1", "owner_recovery_gate_value_invalid");
  return value == "1";
}

bool read_owner_recovery_gate(uint64_t gate_dev, uint64_t gate_ino) {
  const UniqueFd fd(::open(kGatePath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  require(fd.valid(), "owner_recovery_gate_open_failed");
  // Proven before the read and on the same descriptor, so the value comes from the checked file.
  require(gate_identity_holds(fd.get(), gate_dev, gate_ino),
          "owner_recovery_gate_identity_changed");
  return owner_recovery_gate_value(read_fd_bounded(fd.get(), kGateMaxBytes, kGateReadTokens));
}

void check_owner_recovery_file(const PinnedFile& row) {
  // The wider rule only lets a group 2000 row through the capture; the comparison below still
  // demands the exact pinned owner and group.
  const FileOwnerRule owner =
      row.gid == kShellGid ? FileOwnerRule::RootShellOrSystem : FileOwnerRule::Root;
  const FileIdentity id = capture_file_identity(row.path, kOwnerRecoveryMaxBytes, owner, false);
  require(id.size == row.size && id.dev == row.dev && id.ino == row.ino && id.uid == row.uid &&
              id.gid == row.gid && id.mode == row.mode && id.sha256 == row.sha256,
          join_detail("owner_recovery_original_file_changed:", row.path));
}

void check_runtime_and_gates(const BuildPins& pins) {
  // Before anything beneath /system is read by name: a read-only mount of
  // another device there passes every mount rule, and a lookup through a
  // FUSE file system whose daemon has stopped waits for good.
  check_system_paths_on_system_device(pins);
  check_device_binding(pins);
  check_data_mount_durable(pins.store_device);
  require(!read_owner_recovery_gate(pins.gate_dev, pins.gate_ino), "finish_gate_not_zero");
  require_absent(kVendorRemountEntry);
  check_baseline_anchors(pins);
  check_protected_foreign_files(pins);
  for (const PinnedFile& row : pins.owner_recovery_files)
    check_owner_recovery_file(row);
  check_sync_id_files(pins);
  check_process(pins.agent, pins);
  check_process(pins.watchdog, pins);
  require_absent(kRuntimeHandoffState);
  require_absent(kRuntimeLayoutPath);
}

}  // namespace quarry781
