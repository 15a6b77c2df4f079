// The seven variable values of the signed manifest. Everything else in the
// document is fixed or pinned and is enforced by the canonical comparison.
#pragma once

#include <cstdint>
#include <string>

namespace quarry781 {

struct Manifest {
  uint64_t issued_unix = 0;
  uint64_t expires_unix = 0;
  uint64_t root_inode = 0;
  std::string record_sha256;
  std::string stage_sha256;
  std::string export_receipt_sha256;
  std::string normal600_evidence_sha256;
};

}  // namespace quarry781
