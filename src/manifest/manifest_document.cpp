#include "manifest/manifest_document.h"

#include "base/error.h"

namespace quarry781 {

const rapidjson::Value& require_member(const rapidjson::Value& value, const char* key) {
  if (value.IsObject()) {
    const auto it = value.FindMember(key);
    if (it != value.MemberEnd()) return it->value;
  }
  throw Error(join_detail("manifest_missing:", key));
}

std::string require_string(const rapidjson::Value& value, const char* key) {
  const rapidjson::Value& member = require_member(value, key);
  require(member.IsString() && member.GetStringLength() < 512,
          join_detail("manifest_string:", key));
  return std::string(member.GetString(), member.GetStringLength());
}

uint64_t require_uint64(const rapidjson::Value& value, const char* key) {
  const rapidjson::Value& member = require_member(value, key);
  require(member.IsUint64(), join_detail("manifest_integer:", key));
  return member.GetUint64();
}

Manifest parse_manifest(const std::string& bytes) {
  // RapidJSON treats a NUL byte as the end of the text, so "{...}\0junk"
  // would parse. No JSON text holds a NUL byte (not even inside a string),
  // so such bytes are refused here as trailing content.
  require(bytes.find('\0') == std::string::npos, "finish_manifest_invalid");
  rapidjson::Document document;
  document.Parse(bytes.data(), bytes.size());
  require(!document.HasParseError() && document.IsObject(), "finish_manifest_invalid");

  Manifest manifest;
  manifest.issued_unix = require_uint64(document, "issued_unix");
  manifest.expires_unix = require_uint64(document, "expires_unix");
  manifest.normal600_evidence_sha256 = require_string(document, "normal600_evidence_sha256");
  manifest.export_receipt_sha256 = require_string(document, "export_receipt_sha256");
  const rapidjson::Value& backup = require_member(document, "backup");
  manifest.root_inode = require_uint64(backup, "root_inode");
  manifest.record_sha256 = require_string(backup, "record_sha256");
  const rapidjson::Value& stage = require_member(document, "stage");
  manifest.stage_sha256 = require_string(stage, "sha256");
  return manifest;
}

}  // namespace quarry781
