// The signed pair: the two fixed files, their identity, the Ed25519
// signature over the manifest's exact bytes, then the manifest policy.
#pragma once

#include <cstdint>
#include <string>

#include "build_pins/build_pins.h"
#include "manifest/manifest.h"

namespace quarry781 {

// The sizes the device reads: a manifest of at most this many bytes, a
// signature file of exactly this many raw bytes.
inline constexpr uint32_t kManifestMaxBytes = 8192;
inline constexpr uint32_t kSignatureBytes = 64;

// Refuses any other path byte for byte ("finish_fixed_signed_paths_required")
// before opening anything; both files must be root:root 0600 single-link
// regular files ("finish_signed_input_mode_invalid" for other permission
// bits); the signature must verify under the pins' public key
// ("finish_quarry_signature_invalid"); the manifest must pass
// validate_manifest for these pins at the current time.
Manifest verify_signed_input(const std::string& manifest_path, const std::string& signature_path,
                             const BuildPins& pins);

// True when the signature is exactly 64 bytes and verifies over the whole
// message under the public key given as 64 lowercase hex characters; false
// for a key that does not decode.
bool verify_manifest_signature(const std::string& message, const std::string& signature,
                               const std::string& public_key_hex);

}  // namespace quarry781
