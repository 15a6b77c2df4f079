#include "cli/command_driver.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/device_paths.h"
#include "base/error.h"
#include "build_pins/build_pins.h"
#include "finish/exact_state.h"
#include "finish/finish_context.h"
#include "finish/finish_journal.h"
#include "finish/finish_phases.h"
#include "finish/finish_result.h"
#include "finish/finish_state.h"
#include "finish/run_prerequisites.h"
#include "fs/file_expectation.h"
#include "fs/open_anchored.h"
#include "fs/sha256.h"
#include "manifest/canonical_manifest.h"
#include "manifest/signed_input.h"
#include "store/store_guard.h"

namespace quarry781 {
namespace {

// The workspace is the one the pins name, on the data partition: a
// directory recreated under the same name, or a file system mounted over
// it, is another workspace.
UniqueFd open_workspace(const BuildPins& pins) {
  UniqueFd workspace = open_anchored(kWorkspaceDirectory, true, 0);
  FileExpectation row;
  row.device = pins.store_device;
  row.inode = pins.workspace_inode;
  const FileCheck check = check_file(workspace.get(), row);
  require(check.failed != FileField::Stat, "fstat_failed");
  require(check.failed != FileField::Device, "finish_private_parent_not_on_data_partition");
  require(check.matches(), "finish_original_private_parent_changed");
  return workspace;
}

UniqueFd open_finish_directory_or_refuse(const BuildPins& pins) {
  std::string failure;
  UniqueFd dir = open_finish_directory(device_finish_journal(pins), failure);
  require(dir.valid(), failure);
  return dir;
}

// A finish run never resumes: once its intent or journal exists, even from
// a run that completed, both commands refuse until someone removes them.
// Looked up in the finish directory proven above, not by path.
void require_no_earlier_run(int finish_directory) {
  for (const char* name : {kIntentName, kJournalName}) {
    struct stat st;
    const bool absent =
        ::fstatat(finish_directory, name, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
    require(absent, join_detail("initial_install_state_present:",
                                std::string(kFinishDirectory) + "/" + name));
  }
}

// The document written and flushed; a stream that failed reports it.
bool write_document(std::ostream& out, const FinishResult& result, int status) {
  out << render_result(result, status) << std::flush;
  return static_cast<bool>(out);
}

}  // namespace

int run_command(bool is_finish, const std::string& manifest_path, const std::string& signature_path,
                std::ostream& out) {
  // The one place the compiled-in pins are taken: every proof and phase
  // below is handed them.
  const BuildPins& pins = build_pins();
  const Manifest manifest = verify_signed_input(manifest_path, signature_path, pins);
  const UniqueFd workspace = open_workspace(pins);
  const UniqueFd finish_directory = open_finish_directory_or_refuse(pins);
  require_no_holding_leftover(finish_directory.get());
  require_no_earlier_run(finish_directory.get());

  FinishResult result;
  result.manifest_sha256 = sha256_hex(render_canonical_manifest(manifest, pins));
  FinishContext context{&result, &manifest, &pins, {}};
  store_guard().store_root_inode = manifest.root_inode;

  if (is_finish) {
    const PhaseOutcome outcome = run_finish_phases(context);
    // The run is over and journalled: its status stands even if standard
    // output cannot take the document.
    write_document(out, result, outcome.exit_code);
    return outcome.exit_code;
  }
  verify_exact_state(context);
  probe_store_lease(pins);
  prove_run_prerequisites(manifest, pins);
  result.phase = finish_state_name(FinishState::EligibleOtaBackupFinish);
  // Eligibility that could not be reported is not reported as eligibility.
  require(write_document(out, result, 0), "result_output_failed");
  return 0;
}

}  // namespace quarry781
