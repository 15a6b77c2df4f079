// The last change of a finish run: the agent's stage file is removed, bound
// by descriptor to the file just proven.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/device_paths.h"
#include "base/error.h"
#include "build_pins/build_pins.h"
#include "finish/finish_journal.h"
#include "finish/finish_phases.h"
#include "finish/read_bounds.h"
#include "finish/removal_failure.h"
#include "finish/runtime_checks.h"
#include "fs/file_expectation.h"
#include "fs/open_anchored.h"
#include "fs/remove_under_lease.h"
#include "manifest/canonical_manifest.h"
#include "store/consumer_scan.h"
#include "store/store_lease.h"
#include "store/store_pins.h"

namespace quarry781 {
namespace {

// O_NOFOLLOW: a link put in place of the name is refused, not followed.
// O_NONBLOCK: a FIFO put in place of the name cannot stall the open; the
// identity check below refuses it. O_NOCTTY: nor can a terminal become
// ours. O_RDWR: the removal discards the file's bytes before its last name.
constexpr int kStageOpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// The pinned stage file: root's private single-link regular file on the
// data partition holding exactly the signed content.
FileExpectation pinned_stage(const Manifest& manifest, const BuildPins& pins) {
  FileExpectation row;
  row.type = FileType::Regular;
  row.device = pins.store_device;
  row.inode = pins.stage_inode;
  row.links = 1;
  row.owner = FileOwner{0, 0};
  row.mode = 0600;
  row.size = kStageBytes;
  row.sha256 = manifest.stage_sha256;
  row.read_max = kStageReadMax;
  return row;
}

// The stage's words for what its removal did.
void require_stage_removed(const LeasedRemoval& removal) {
  switch (removal.outcome) {
    case LeasedOutcome::Removed:
      return;
    case LeasedOutcome::LeaseRefused:
      errno = removal.error;
      throw Error(syscall_message("take write lease", kStagePath));
    case LeasedOutcome::NameChanged:
      // The name about to be removed no longer leads to the file just
      // proven.
      throw Error("finish_stage_name_changed");
    case LeasedOutcome::LinkLeft:
      // A hard link made after the proofs keeps the stage file alive under
      // another name while the name we removed is gone.
      throw Error("finish_stage_link_left_pending");
    case LeasedOutcome::NotReleased:
      throw Error("finish_stage_lease_release_failed");
    case LeasedOutcome::OpenElsewhere:
    case LeasedOutcome::RemovalStopped:
    case LeasedOutcome::OpenedDuring:
      break;
  }
  throw Error(removal_failure_message(removal.failure(), kStagePath, removal.error));
}

}  // namespace

void phase_remove_stage(FinishContext& context) {
  FinishResult& result = *context.result;
  const Manifest& manifest = *context.manifest;
  const BuildPins& pins = *context.pins;
  prove_store_lease(manifest.root_inode, pins);
  check_runtime_and_gates(pins);
  verify_file_pin(kStagePath, pins.stage_inode, kStageBytes, manifest.stage_sha256, pins);
  scan_store_consumers(pins);
  result.stage_remove_attempted = true;
  journal_state(result, FinishState::ExactStageRemoveIntent, pins);

  const UniqueFd holding = open_device_finish_directory(pins);
  const UniqueFd data = open_anchored(kDataPath, true, 0);
  const UniqueFd stage(::openat(data.get(), kStageName, kStageOpenFlags));
  require(stage.valid(), "finish_stage_open_failed");
  const FileCheck opened = check_file(stage.get(), pinned_stage(manifest, pins));
  require(opened.failed != FileField::Stat, "fstat_failed");
  require(opened.matches(), "finish_stage_final_fd_changed");

  // The kernel removes by name: the stage file is taken into the finish
  // directory and removed there only if it is the file just proven; another
  // object put under the name in the meantime is put back (or left whole
  // there when it cannot be). The write lease, held over the removal, is
  // granted only while no other open of the stage file exists, in flight in
  // a socket included, and holds off new opens until the file is gone.
  const LeasedRemoval removal =
      remove_under_lease(data.get(), kStageName, stage.get(), holding.get());
  if (removal.entry_gone()) result.stage_removed = true;
  require_stage_removed(removal);
  require(::fsync(data.get()) == 0, "finish_stage_parent_fsync_pending");
  require_absent(kStagePath);
  journal_state(result, FinishState::ExactStageRemoved, pins);
}

}  // namespace quarry781
