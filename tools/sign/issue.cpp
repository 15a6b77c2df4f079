#include "issue.h"

#include <ctime>
#include <stdexcept>

#include "base/device_paths.h"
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
  if (text.size() > kManifestMaxBytes) {
    throw std::runtime_error("the manifest would be larger than 8192 bytes");
  }
  validate_manifest(text, static_cast<int64_t>(m.issued_unix), pins);
  if (!verify_manifest_signature(text, signature, pins.manifest_public_key)) {
    throw std::runtime_error("the signature does not verify under manifest.public_key");
  }
}

std::string utc_text(uint64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  struct tm utc;
  char text[32];
  if (::gmtime_r(&t, &utc) == nullptr ||
      ::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc) == 0)
    return std::to_string(unix_seconds);
  return text;
}

// The window in UTC, and, for a window placed by --issued, where it lies
// from this machine's clock (a device whose clock differs needs one placed
// so; the device judges it by its own clock).
std::string window_text(const Manifest& m, const IssueRequest& request, int64_t now) {
  std::string text = "valid from " + utc_text(m.issued_unix) + " to " + utc_text(m.expires_unix) +
                     " (" + std::to_string(m.expires_unix - m.issued_unix) + " s)\n";
  if (request.issued < 0) return text;
  const int64_t issued = static_cast<int64_t>(m.issued_unix);
  const int64_t expires = static_cast<int64_t>(m.expires_unix);
  if (now < issued) {
    text += "the window opens " + std::to_string(issued - now) + " s after this machine's clock\n";
  } else if (now >= expires) {
    text += "the window closed " + std::to_string(now - expires + 1) +
            " s before this machine's clock\n";
  } else {
    text += "the window holds this machine's clock\n";
  }
  return text;
}

}  // namespace

std::string issue_manifest(const IssueRequest& request, const Announce& announce) {
  const BuildPins pins = read_pins(request.pins_path);
  const PrivateKey key = load_private_key(request.key_path);
  if (key.public_key_hex() != pins.manifest_public_key) {
    throw std::runtime_error("the key " + request.key_path +
                             " does not belong to manifest.public_key of " + request.pins_path);
  }
  const Manifest m = manifest_for(request, pins);
  const std::string text = render_canonical_manifest(m, pins);
  const std::string signature = key.sign(text);
  check_as_the_device_would(text, signature, m, pins);

  const std::string digest = sha256_hex(text);
  StagedDirectory out(request.out_dir);
  out.add_file("manifest.json", text, 0600);
  out.add_file("manifest.sig", signature, 0600);
  out.publish();
  try {
    announce(digest + "\n" + window_text(m, request, static_cast<int64_t>(::time(nullptr))));
  } catch (const std::exception& e) {
    out.withdraw(e.what());
  }
  return digest;
}

}  // namespace quarry781::sign
