/*
 * Builds a manifest whose root inode and record digest follow from the given pins, and edits
 * manifest text by way of a parsed RapidJSON document.
 */
#include "manifest_fixture.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "fs/sha256.h"
#include "manifest/canonical_manifest.h"
#include "store/record_pins.h"

namespace quarry781::test {

Manifest good_manifest(const BuildPins& pins) {
  Manifest m;
  m.issued_unix = kIssued;
  // 600 seconds of validity, below the 900 that validate_manifest still accepts.
  m.expires_unix = kIssued + 600;
  m.root_inode = pins.store_root_inode;
  m.record_sha256 = sha256_hex(expected_record_text("handoff_requested", pins));
  m.stage_sha256 = sha256_hex(kStageContent);
  // Runs of one digit have the form of a digest and are easy to find in the rendered text.
  m.export_receipt_sha256 = std::string(64, 'e');
  m.normal600_evidence_sha256 = std::string(64, '6');
  return m;
}

std::string edited_manifest(const std::string& canonical,
                            const std::function<void(rapidjson::Document&)>& edit) {
  rapidjson::Document document;
  document.Parse(canonical.data(), canonical.size());
  edit(document);
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace quarry781::test
