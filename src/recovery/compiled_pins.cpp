// The recovery proofs bound to the compiled-in pins, in a file of their own
// so that programs without a pins object can link the library.
#include "build_pins/build_pins.h"
#include "recovery/mount_exposure.h"
#include "recovery/namespace_proof.h"

namespace quarry781 {

std::vector<std::string> find_exposing_mounts(const std::string& text) {
  return find_exposing_mounts(text, build_pins());
}

NamespaceProofResult prove_recovery_namespaces(const std::vector<FileIdentity>& forbidden) {
  return prove_recovery_namespaces(forbidden, build_pins());
}

}  // namespace quarry781
