// Issuing a signed manifest for a pins file.
#pragma once

#include <cstdint>
#include <string>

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

// Writes out_dir/manifest.json and out_dir/manifest.sig (exclusively, mode
// 0600) and returns the manifest's SHA-256. Every input is checked and the
// signature verified before anything is written; a failure leaves no files.
std::string issue_manifest(const IssueRequest& request);

}  // namespace quarry781::sign
