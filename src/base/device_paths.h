// The device's fixed paths and the names within them, each spelled once.
// Every file this system reads or changes by name on the device is named
// here, and the kernel's /proc and /sys entries that both the program and
// the survey read; the kernel's other entries are named where they are
// read.
#pragma once

#include <cstdint>
#include <string_view>

namespace quarry781 {

// The data partition and the read-only system partition.
inline constexpr const char kDataPath[] = "/data";
inline constexpr const char kSystemPath[] = "/system";
inline constexpr const char kSystemBlockPath[] = "/dev/block/system";
// Where ueventd makes the device's block device nodes.
inline constexpr const char kBlockNodeDirectory[] = "/dev/block";
// /system looked up from process 1's root, in process 1's mount namespace.
inline constexpr const char kInitSystemPath[] = "/proc/1/root/system";

// The OTA transaction store: its root, the lease file the device agent
// shares, and the active transaction's directory, record and backup.
inline constexpr const char kStoreRootPath[] = "/data/.morvane-ota-transactions";
inline constexpr const char kStoreRootName[] = ".morvane-ota-transactions";
inline constexpr const char kLockPath[] = "/data/.morvane-ota-transactions/.reclaim.lock";
inline constexpr const char kLockName[] = ".reclaim.lock";
inline constexpr const char kActivePath[] = "/data/.morvane-ota-transactions/active";
inline constexpr const char kActiveName[] = "active";
inline constexpr const char kRecordPath[] = "/data/.morvane-ota-transactions/active/record";
inline constexpr const char kRecordName[] = "record";
inline constexpr const char kPendingName[] = "record.pending";
inline constexpr const char kBackupPath[] = "/data/.morvane-ota-transactions/active/agent.backup";
inline constexpr const char kBackupName[] = "agent.backup";

// The stage file the new agent leaves once it has started, its name in
// /data, and the exact content it holds.
inline constexpr const char kStagePath[] = "/data/.dozore-stage";
inline constexpr const char kStageName[] = ".dozore-stage";
inline constexpr const char kStageContent[] = "new_agent_started\n";
inline constexpr uint64_t kStageBytes = sizeof(kStageContent) - 1;

// The workspace, this system's finish directory in it, and what lies there.
inline constexpr const char kWorkspaceDirectory[] = "/data/.morvane-quarry781-fullflow-20261016";
inline constexpr const char kFinishDirectory[] =
    "/data/.morvane-quarry781-fullflow-20261016/ota-backup-finish";
inline constexpr const char kSignedManifestPath[] =
    "/data/.morvane-quarry781-fullflow-20261016/ota-backup-finish/manifest.json";
inline constexpr const char kSignedSignaturePath[] =
    "/data/.morvane-quarry781-fullflow-20261016/ota-backup-finish/manifest.sig";
inline constexpr const char kIntentName[] = "operation.intent.v1";
inline constexpr const char kJournalName[] = "journal.v1";

// The running agent's and watchdog's executables.
inline constexpr const char kAgentExecutablePath[] = "/system/bin/ruzezerodidavo";
inline constexpr const char kWatchdogExecutablePath[] = "/system/bin/rivozarizizu";

// Other files of the system partition read by name: the build properties
// (off the device, where no property service answers), the owner's
// recovery script, and the marker a runtime layout change leaves.
inline constexpr const char kBuildPropPath[] = "/system/build.prop";
inline constexpr const char kPreinstallPath[] = "/system/bin/preinstall.sh";
inline constexpr const char kRuntimeLayoutPath[] = "/system/bin/.morvane-runtime-layout";

// The vendor's remount gate (a sysfs attribute of the vendor's driver), the
// entries its remount and a runtime handoff leave on /data, and the device's
// sync id with its copies, the first the one the manifest is bound to.
inline constexpr const char kGatePath[] = "/sys/class/remount/need_remount";
inline constexpr const char kVendorRemountEntry[] = "/data/.morvane/vendor-remount/active";
inline constexpr const char kRuntimeHandoffState[] = "/data/.morvane/runtime-handoff/state.v1";
inline constexpr const char* kSyncIdPaths[] = {"/data/.morvane/.zsyncid",
                                               "/data/.morvane/.zsyncid.bak", "/data/.zsyncid"};

// The kernel's files read by name in more than one place: by the device
// binding and the survey, or by more than one proof.
inline constexpr const char kBootIdPath[] = "/proc/sys/kernel/random/boot_id";
inline constexpr const char kEth0AddressPath[] = "/sys/class/net/eth0/address";
inline constexpr const char kProcStatPath[] = "/proc/stat";
inline constexpr const char kOwnMountNamespacePath[] = "/proc/self/ns/mnt";
inline constexpr const char kInitMountNamespacePath[] = "/proc/1/ns/mnt";
inline constexpr const char kOwnMountinfoPath[] = "/proc/self/mountinfo";
inline constexpr const char kInitMountinfoPath[] = "/proc/1/mountinfo";
inline constexpr const char kProcLocksPath[] = "/proc/locks";
inline constexpr const char kOwnDescriptorsPath[] = "/proc/self/fd";

// A path beneath /data as the data partition's own tree names it (the
// root field of a bind mount of it): "/data/x" is "/x" there.
constexpr std::string_view path_in_data(std::string_view path) {
  return path.substr(sizeof kDataPath - 1);
}

// The transaction this system finishes, as the manifest and the result
// document name it.
inline constexpr const char kTransactionName[] = "quarry781-ota-backup-finish-20261017";

}  // namespace quarry781
