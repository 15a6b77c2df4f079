#include "pair_check.h"

#include <rapidjson/document.h>

#include <exception>

#include "base/device_paths.h"
#include "fs/sha256.h"
#include "manifest/canonical_manifest.h"
#include "manifest/manifest_document.h"
#include "manifest/manifest_policy.h"
#include "manifest/signed_input.h"
#include "store/record_pins.h"
#include "store/transaction_record.h"

namespace quarry781::sign {
namespace {

std::string value_text(const rapidjson::Value& value) {
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  if (value.IsUint64()) return std::to_string(value.GetUint64());
  return "(not a string or number)";
}

// Each member (objects followed, named with dots) of the canonical manifest
// for these pins that the given one lacks or holds otherwise; true when
// any was named.
bool name_differences(const rapidjson::Value& given, const rapidjson::Value& expected,
                      const std::string& prefix, std::vector<std::string>& findings) {
  bool named = false;
  for (const auto& member : expected.GetObject()) {
    const std::string key =
        prefix + std::string(member.name.GetString(), member.name.GetStringLength());
    const auto found = given.FindMember(member.name);
    if (found == given.MemberEnd()) {
      findings.push_back("member " + key + " is missing");
      named = true;
    } else if (member.value.IsObject() && found->value.IsObject()) {
      named = name_differences(found->value, member.value, key + ".", findings) || named;
    } else if (value_text(found->value) != value_text(member.value)) {
      findings.push_back("member " + key + " is " + value_text(found->value) +
                         ", these pins give " + value_text(member.value));
      named = true;
    }
  }
  return named;
}

// Another device's, another transaction's or another build's pair: the
// members that differ from the canonical manifest for these pins.
void compare_members(const std::string& given, const std::string& expected,
                     std::vector<std::string>& findings) {
  rapidjson::Document a;
  rapidjson::Document b;
  a.Parse(given.data(), given.size());
  b.Parse(expected.data(), expected.size());
  const bool parsed = !a.HasParseError() && a.IsObject() && !b.HasParseError() && b.IsObject();
  if (!parsed || !name_differences(a, b, "", findings))
    findings.push_back("the bytes are not the canonical rendering for these pins");
}

}  // namespace

std::vector<std::string> check_pair(const SignedPairFiles& pair, const BuildPins& pins,
                                    const JudgingClock& clock) {
  const std::string& manifest = pair.manifest;
  std::vector<std::string> findings = size_findings(pair);
  if (pair.signature_size == kSignatureBytes &&
      !verify_manifest_signature(manifest, pair.signature, pins.manifest_public_key))
    findings.push_back("the signature does not verify under manifest.public_key of these pins");
  Manifest m;
  try {
    m = parse_manifest(manifest);
  } catch (const std::exception& e) {
    findings.push_back(std::string("not a manifest the device reads: ") + e.what());
    return findings;
  }
  const uint64_t t = static_cast<uint64_t>(clock.now);
  if (t < m.issued_unix)
    findings.push_back("not yet valid: its window opens " + std::to_string(m.issued_unix - t) +
                       " s after " + clock.name);
  if (t >= m.expires_unix)
    findings.push_back("expired: its window closed " + std::to_string(t - m.expires_unix + 1) +
                       " s before " + clock.name);
  if (m.expires_unix < m.issued_unix || m.expires_unix - m.issued_unix > kManifestMaxWindowSeconds)
    findings.push_back("its window is not 1 to 900 s");
  if (m.root_inode != pins.store_root_inode)
    findings.push_back("its store root inode is " + std::to_string(m.root_inode) +
                       ", these pins give " + std::to_string(pins.store_root_inode));
  if (!is_lower_hex64(m.normal600_evidence_sha256) || !is_lower_hex64(m.export_receipt_sha256))
    findings.push_back("an evidence digest is not 64 lowercase hex digits");
  if (m.record_sha256 !=
      sha256_hex(expected_record_text(ota_phase_name(OtaPhase::HandoffRequested), pins)))
    findings.push_back("its record digest is not that of the pinned record in handoff_requested");
  if (m.stage_sha256 != sha256_hex(kStageContent))
    findings.push_back("its stage digest is not that of new_agent_started");
  const std::string canonical = render_canonical_manifest(m, pins);
  if (canonical != manifest) compare_members(manifest, canonical, findings);
  return findings;
}

}  // namespace quarry781::sign
