// TEMPORARY, NOT FOR MAIN: the recovery namespace proof that the finish
// code calls is being built on another branch. Nothing here is defined; the
// finish code compiles against this declaration so that it is ready when
// the proof lands, and this header is deleted then.
#pragma once

#include <cstdint>
#include <vector>

#include "fs/file_identity.h"

namespace quarry781 {

struct NamespaceProofResult {
  uint32_t process_count = 0;
  uint32_t namespace_count = 0;
  uint32_t exposing_mount_count = 0;
};
NamespaceProofResult prove_recovery_namespaces(const std::vector<FileIdentity>& forbidden);

}  // namespace quarry781
