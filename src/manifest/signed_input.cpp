#include "manifest/signed_input.h"

#include <ctime>

#include "base/device_paths.h"
#include "base/error.h"
#include "fs/file_identity.h"
#include "fs/stable_read.h"
#include "manifest/manifest_policy.h"

namespace quarry781 {
namespace {

// Root-owned, private, single-link regular file; the owner, link and write
// rules are the capture's, the exact 0600 is this pair's own.
void require_private_signed_file(const char* path) {
  const FileIdentity identity =
      capture_file_identity(path, kManifestMaxBytes, FileOwnerRule::Root, false);
  require(identity.mode == 0600, "finish_signed_input_mode_invalid");
}

}  // namespace

Manifest verify_signed_input(const std::string& manifest_path, const std::string& signature_path,
                             const BuildPins& pins) {
  // Only the exact bytes: no alias through "//", a relative path or a link
  // can reach another pair.
  require(manifest_path == kSignedManifestPath && signature_path == kSignedSignaturePath,
          "finish_fixed_signed_paths_required");
  require_private_signed_file(kSignedManifestPath);
  require_private_signed_file(kSignedSignaturePath);

  // One buffer is both verified and validated, so the signed bytes are the
  // bytes that are judged.
  const std::string manifest = read_file_bounded(kSignedManifestPath, kManifestMaxBytes);
  const std::string signature = read_file_bounded(kSignedSignaturePath, kSignatureBytes);
  require(verify_manifest_signature(manifest, signature, pins.manifest_public_key),
          "finish_quarry_signature_invalid");

  const int64_t now = static_cast<int64_t>(::time(nullptr));
  return validate_manifest(manifest, now, pins);
}

}  // namespace quarry781
