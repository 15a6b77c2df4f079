// Issuing a signed manifest for a pins file.
#pragma once

#include <cstdint>
#include <string>

#include "new_file.h"

namespace quarry781::sign {

struct IssueRequest {
  std::string pins_path;
  std::string key_path;
  std::string out_dir;
  uint64_t valid_for = 600;        // seconds, 1..900
  int64_t issued = -1;             // Unix seconds; -1 = now
  std::string normal600_evidence;  // 64 lowercase hex
  std::string export_receipt;      // 64 lowercase hex
};

// Publishes out_dir holding manifest.json and manifest.sig (both mode 0600):
// out_dir must be absent or an empty directory, and it changes in one step
// from that state to holding both complete files (a StagedDirectory). Every
// input is checked and the signature verified before anything is written;
// a failure, a failed announce included, leaves out_dir as it was or absent.
// Returns the manifest's SHA-256, which it announces on its own line,
// followed by the validity window in UTC ("valid from ... to ... (N s)")
// and, when the request placed it (issued), where the window lies from this
// machine's clock.
std::string issue_manifest(const IssueRequest& request, const Announce& announce);

}  // namespace quarry781::sign
