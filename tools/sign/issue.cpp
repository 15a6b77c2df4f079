/*
 * Issues a signed manifest: it loads the pins and the private key, fills the manifest from the
 * request and the pins, signs its text and checks the result before anything is written. The two
 * files are then added to a staged directory and published together, and only after that is the
 * digest announced. An announcement that throws leads to the output being withdrawn.
 */
#include "issue.h"

#include <ctime>
#include <stdexcept>

#include "fs/sha256.h"
#include "keys.h"
#include "manifest/canonical_manifest.h"
#include "manifest/manifest_policy.h"
#include "manifest/signed_input.h"
#include "pins_file.h"
#include "staged_dir.h"
#include "store/record_pins.h"
#include "store/transaction_record.h"

namespace quarry781::sign {
namespace {

constexpr size_t kMaxManifestBytes = 8192;

BuildPins read_pins(const std::string& path) {
  try {
    // Only refusals of the content get the path put in front; a ToolIoError passes through
    // unchanged.
    return load_pins_file(path);
  } catch (const PinsFileError& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

Manifest manifest_for(const IssueRequest& request, const BuildPins& pins) {
  if (request.valid_for < 1 || request.valid_for > kManifestMaxWindowSeconds) {
    throw std::runtime_error("--valid-for must be 1 to 900 seconds");
  }
  if (!is_lower_hex64(request.normal600_evidence)) {
    throw std::runtime_error("--normal600-evidence must be 64 lowercase hexadecimal characters");
  }
  if (!is_lower_hex64(request.export_receipt)) {
    throw std::runtime_error("--export-receipt must be 64 lowercase hexadecimal characters");
  }
  // A negative time stands for "now". Zero is taken as a real time, the start of the Unix epoch.
  const int64_t issued =
      request.issued >= 0 ? request.issued : static_cast<int64_t>(::time(nullptr));
  Manifest m;
  m.issued_unix = static_cast<uint64_t>(issued);
  // The window test above bounds this sum: issued at 1000 with 600 seconds, the manifest expires
  // at 1600.
  m.expires_unix = m.issued_unix + request.valid_for;
  m.root_inode = pins.store_root_inode;
  // The digest is of the record text derived from the pins in phase HandoffRequested; no record is
  // read from a device here.
  m.record_sha256 =
      sha256_hex(expected_record_text(ota_phase_name(OtaPhase::HandoffRequested), pins));
  m.stage_sha256 = sha256_hex(kStageContent);
  m.export_receipt_sha256 = request.export_receipt;
  m.normal600_evidence_sha256 = request.normal600_evidence;
  return m;
}

// The device accepts the pair only if these hold; refuse to write one that
// it would refuse.
void check_as_the_device_would(const std::string& text, const std::string& signature,
                               const Manifest& m, const BuildPins& pins) {
  if (text.size() > kMaxManifestBytes) {
    throw std::runtime_error("the manifest would be larger than 8192 bytes");
  }
  // Validated as of its own issue time, not the current clock, so a request with an explicit issue
  // time is judged at that moment.
  validate_manifest(text, static_cast<int64_t>(m.issued_unix), pins);
  if (!verify_manifest_signature(text, signature, pins.manifest_public_key)) {
    throw std::runtime_error("the signature does not verify under manifest.public_key");
  }
}

}  // namespace

std::string issue_manifest(const IssueRequest& request, const Announce& announce) {
  const BuildPins pins = read_pins(request.pins_path);
  const PrivateKey key = load_private_key(request.key_path);
  // Compared before signing, so a wrong key is reported by name instead of as a signature that
  // does not verify.
  if (key.public_key_hex() != pins.manifest_public_key) {
    throw std::runtime_error("the key " + request.key_path +
                             " does not belong to manifest.public_key of " + request.pins_path);
  }
  const Manifest m = manifest_for(request, pins);
  const std::string text = render_canonical_manifest(m, pins);
  const std::string signature = key.sign(text);
  check_as_the_device_would(text, signature, m, pins);

  // Taken over the same text that was signed and is written to manifest.json.
  const std::string digest = sha256_hex(text);
  StagedDirectory out(request.out_dir);
  out.add_file("manifest.json", text, 0600);
  out.add_file("manifest.sig", signature, 0600);
  out.publish();
  try {
    announce(digest);
  } catch (const std::exception& e) {
    // By now the pair is already published, so a failed announcement has to be handled by
    // withdrawing it, with the reason passed along.
    out.withdraw(e.what());
  }
  return digest;
}

}  // namespace quarry781::sign
