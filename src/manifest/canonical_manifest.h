// The one accepted byte form of the manifest: a compact rendering of the
// fixed document in which only the seven Manifest values vary.
#pragma once

#include <string>

#include "base/device_paths.h"
#include "build_pins/build_pins.h"
#include "manifest/manifest.h"

namespace quarry781 {

inline constexpr const char kManifestSchema[] = "quarry781-ota-backup-finish-v1";

// With the given pins: the program's own, or a pins file's (the signing
// tool issues manifests for one).
std::string render_canonical_manifest(const Manifest& manifest, const BuildPins& pins);

}  // namespace quarry781
