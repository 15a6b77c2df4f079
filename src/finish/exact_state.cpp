#include "finish/exact_state.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/device_paths.h"
#include "base/error.h"
#include "build_pins/build_pins.h"
#include "finish/read_bounds.h"
#include "finish/runtime_checks.h"
#include "fs/file_expectation.h"
#include "fs/kernel_stream.h"
#include "fs/open_anchored.h"
#include "fs/sha256.h"
#include "kernel_text/proc_text.h"
#include "manifest/canonical_manifest.h"
#include "recovery/namespace_proof.h"
#include "store/consumer_scan.h"
#include "store/record_pins.h"
#include "store/store_pins.h"

namespace quarry781 {
namespace {

void verify_store_files(const Manifest& manifest, const BuildPins& pins) {
  verify_directory_pin(kStoreRootPath, manifest.root_inode, pins);
  verify_directory_pin(kActivePath, pins.active_inode, pins);
  // The lease file is the agent's empty lock file, nothing else.
  verify_file_pin(kLockPath, pins.lease_inode, 0, sha256_hex(""), pins);
  verify_active_leaves();
  // The pin proves identity and the signed digest; this proves the bytes are
  // the record the system itself expects, whatever the manifest says.
  require(
      read_pinned_file(kRecordPath, pins.record_inode, pins.record_bytes, manifest.record_sha256,
                       pins) == expected_record_text("handoff_requested", pins),
      "finish_exact_original_record_changed");
  verify_file_pin(kBackupPath, pins.backup_inode, pins.backup_bytes, pins.backup_sha256, pins);
}

void verify_stage_file(const Manifest& manifest, const BuildPins& pins) {
  require(read_pinned_file(kStagePath, pins.stage_inode, kStageBytes, manifest.stage_sha256,
                           pins) == kStageContent,
          "finish_exact_stage_changed");
}

}  // namespace

void verify_exact_state(FinishContext& context) {
  const Manifest& manifest = *context.manifest;
  const BuildPins& pins = *context.pins;
  check_runtime_and_gates(pins);
  verify_store_files(manifest, pins);
  verify_stage_file(manifest, pins);
  scan_store_consumers(pins);
  prove_namespaces_into(*context.result, pins);
}

void prove_namespaces_into(FinishResult& result, const BuildPins& pins) {
  const NamespaceProofResult namespaces = prove_recovery_namespaces({}, pins);
  result.process_count = namespaces.process_count;
  result.namespace_count = namespaces.namespace_count;
  result.exposing_mount_count = namespaces.exposing_mount_count;
}

void probe_store_lease(const BuildPins& pins) {
  // A lease on the lock file would be broken by the open below (its holder
  // signalled): any lock or lease shown on the pinned file refuses first.
  require(no_lock_on(read_kernel_stream(kProcLocksPath, kLocksMaxBytes),
                     lock_key(pins.store_device, pins.lease_inode)),
          "finish_store_lease_busy");
  const UniqueFd lock = open_anchored(kLockPath, false, O_RDWR);
  // The probe speaks for the pinned lock file only: another file put in its
  // place since its proof would answer for a lock nobody else uses.
  FileExpectation pinned_lock;
  pinned_lock.type = FileType::Regular;
  pinned_lock.device = pins.store_device;
  pinned_lock.inode = pins.lease_inode;
  const FileCheck check = check_file(lock.get(), pinned_lock);
  require(check.failed != FileField::Stat, "fstat_failed");
  require(check.matches(), join_detail("finish_file_pin_changed:", kLockPath));
  const struct stat& st = check.seen;
  // A new open file description: it conflicts with any flock held on the
  // file, by the agent or anyone else, and the lock ends with it.
  require(::flock(lock.get(), LOCK_EX | LOCK_NB) == 0, "finish_store_lease_busy");
  // A POSIX or open-file-description lock, or a lease, conflicts with no
  // flock, yet the store's lease proof after the intent refuses it: while
  // the probe holds the flock, "/proc/locks" must show it as the only lock
  // on the file.
  const bool only_lock = own_flock_is_the_only_lock(
      read_kernel_stream(kProcLocksPath, kLocksMaxBytes),
      lock_key(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)),
      std::to_string(::getpid()));
  require(::flock(lock.get(), LOCK_UN) == 0, "finish_store_lease_probe_release_failed");
  require(only_lock, "finish_store_lease_busy");
}

}  // namespace quarry781
