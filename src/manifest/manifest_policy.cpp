#include "manifest/manifest_policy.h"

#include "base/device_paths.h"
#include "base/error.h"
#include "fs/sha256.h"
#include "kernel_text/hex.h"
#include "manifest/canonical_manifest.h"
#include "manifest/manifest_document.h"
#include "store/record_pins.h"
#include "store/transaction_record.h"

namespace quarry781 {

bool is_lower_hex64(const std::string& text) {
  return is_lower_hex(text, 64);
}

Manifest validate_manifest(const std::string& bytes, int64_t now, const BuildPins& pins) {
  const Manifest m = parse_manifest(bytes);
  // Sign extension: a time before 1970 becomes huge and fails check 1.
  const uint64_t t = static_cast<uint64_t>(now);
  const std::string expected_record =
      expected_record_text(ota_phase_name(OtaPhase::HandoffRequested), pins);

  // One token for every refusal: a caller learns only that this is not the
  // exact, fresh, canonical manifest, not which value made it so.
  const char* token = "finish_manifest_not_exact_fresh_canonical";
  require(m.issued_unix <= t, token);
  require(m.root_inode == pins.store_root_inode, token);
  require(t < m.expires_unix, token);
  require(m.expires_unix - m.issued_unix <= kManifestMaxWindowSeconds, token);
  require(is_lower_hex64(m.normal600_evidence_sha256), token);
  require(is_lower_hex64(m.export_receipt_sha256), token);
  require(m.record_sha256 == sha256_hex(expected_record), token);
  require(m.stage_sha256 == sha256_hex(kStageContent), token);
  require(render_canonical_manifest(m, pins) == bytes, token);
  return m;
}

}  // namespace quarry781
