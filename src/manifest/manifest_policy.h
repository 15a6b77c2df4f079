// Whether a signed manifest is the one for this device, this transaction and
// this moment: fresh, with the allowed values, and byte for byte canonical.
#pragma once

#include <cstdint>
#include <string>

#include "build_pins/build_pins.h"
#include "manifest/manifest.h"

namespace quarry781 {

inline constexpr uint64_t kManifestMaxWindowSeconds = 900;

// Exactly 64 characters of "0123456789abcdef".
bool is_lower_hex64(const std::string& text);

// Parses the bytes, then refuses with "finish_manifest_not_exact_fresh_canonical"
// unless issued <= now < expires, the window is at most 900 seconds, the
// store-root inode is the pinned one, both evidence digests are lowercase
// hex, the record and stage digests are those of the expected texts, and the
// bytes are exactly the canonical rendering.
Manifest validate_manifest(const std::string& bytes, int64_t now, const BuildPins& pins);

}  // namespace quarry781
