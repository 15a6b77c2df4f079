// The manifest operations bound to the compiled-in pins. Kept in
// a file of its own so that the companion tools, which work for a pins file
// given to them, link the library without a pins object.
#include "build_pins/build_pins.h"
#include "manifest/canonical_manifest.h"
#include "manifest/manifest_policy.h"
#include "manifest/signed_input.h"

namespace quarry781 {

std::string render_canonical_manifest(const Manifest& manifest) {
  return render_canonical_manifest(manifest, build_pins());
}

Manifest validate_manifest(const std::string& bytes, int64_t now) {
  return validate_manifest(bytes, now, build_pins());
}

bool verify_manifest_signature(const std::string& message, const std::string& signature) {
  return verify_manifest_signature(message, signature, build_pins().manifest_public_key);
}

}  // namespace quarry781
