// The signed manifest: parse_manifest on any bytes either refuses with the
// system's Error or yields values whose canonical rendering parses back to
// the same values and renders to the same bytes. Bytes the policy accepts
// are exactly that rendering.
#include <cstdint>
#include <limits>

#include "base/error.h"
#include "build_pins/build_pins.h"
#include "fuzz_target.h"
#include "manifest/canonical_manifest.h"
#include "manifest/manifest_document.h"
#include "manifest/manifest_policy.h"

namespace {

using quarry781::Manifest;
using quarry781_fuzz::check;

bool same(const Manifest& a, const Manifest& b) {
  return a.issued_unix == b.issued_unix && a.expires_unix == b.expires_unix &&
         a.root_inode == b.root_inode && a.record_sha256 == b.record_sha256 &&
         a.stage_sha256 == b.stage_sha256 && a.export_receipt_sha256 == b.export_receipt_sha256 &&
         a.normal600_evidence_sha256 == b.normal600_evidence_sha256;
}

bool parses(const std::string& bytes, Manifest& out) {
  try {
    out = quarry781::parse_manifest(bytes);
    return true;
  } catch (const quarry781::Error&) {
    return false;
  }
}

// validate_manifest at the manifest's own issue time, the one moment at
// which its window can hold.
void check_policy(const std::string& bytes, const Manifest& parsed) {
  if (parsed.issued_unix > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return;
  try {
    const Manifest valid = quarry781::validate_manifest(
        bytes, static_cast<int64_t>(parsed.issued_unix), quarry781::build_pins());
    check(same(valid, parsed), "an accepted manifest has the values parse_manifest reads");
    check(bytes == quarry781::render_canonical_manifest(valid, quarry781::build_pins()),
          "an accepted manifest is byte for byte its canonical rendering");
  } catch (const quarry781::Error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = quarry781_fuzz::input_text(data, size);
  Manifest parsed;
  if (!parses(bytes, parsed)) return 0;

  const std::string rendered =
      quarry781::render_canonical_manifest(parsed, quarry781::build_pins());
  Manifest reparsed;
  check(parses(rendered, reparsed), "the canonical rendering parses");
  check(same(parsed, reparsed), "the canonical rendering parses to the same values");
  check(quarry781::render_canonical_manifest(reparsed, quarry781::build_pins()) == rendered,
        "the canonical rendering is stable");
  check_policy(bytes, parsed);
  return 0;
}
