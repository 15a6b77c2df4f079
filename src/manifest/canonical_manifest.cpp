/*
 * Writes the manifest from constants, build pins and the values of m in one fixed member order.
 * The helpers append to one shared writer, so the order of calls is the order of the bytes.
 * validate_manifest compares the result with the bytes it was given, so changing a key, a constant
 * or the order here makes manifests rendered earlier fail.
 */
#include "manifest/canonical_manifest.h"

#include "base/device_paths.h"
#include "base/json_output.h"

namespace quarry781 {
namespace {

void put_target(JsonWriter& w, const BuildPins& pins) {
  w.Key("target");
  w.StartObject();
  put_uint64_member(w, "sdk", 19);
  put_string_member(w, "boot_id", pins.boot_id);
  put_string_member(w, "mac", pins.eth0_mac);
  put_string_member(w, "sn", pins.device_sn);
  w.EndObject();
}

// Adds its members to the object the caller has open and starts none of its own: prefix "agent"
// gives "agent_pid", "agent_start_ticks" and so on. The two processes share the runtime object, so
// their prefixes must differ to keep its keys distinct.
void put_process(JsonWriter& w, const char* prefix, const ProcessPin& pin) {
  const std::string p = prefix;
  put_uint64_member(w, (p + "_pid").c_str(), static_cast<uint64_t>(pin.pid));
  put_uint64_member(w, (p + "_start_ticks").c_str(), pin.start_ticks);
  put_uint64_member(w, (p + "_inode").c_str(), pin.exe_ino);
  put_uint64_member(w, (p + "_bytes").c_str(), pin.exe_size);
  put_string_member(w, (p + "_sha256").c_str(), pin.exe_sha256);
}

// The root inode and the record hash come from m, so rendering only echoes what was parsed and the
// byte comparison cannot prove them right; validate_manifest checks both separately. The other
// values are pins or constants, which the comparison itself enforces.
void put_backup(JsonWriter& w, const Manifest& m, const BuildPins& pins) {
  w.Key("backup");
  w.StartObject();
  put_string_member(w, "root", kStoreRootPath);
  put_uint64_member(w, "root_inode", m.root_inode);
  put_uint64_member(w, "active_inode", pins.active_inode);
  put_uint64_member(w, "lease_inode", pins.lease_inode);
  put_string_member(w, "transaction", pins.transaction);
  put_uint64_member(w, "record_inode", pins.record_inode);
  put_uint64_member(w, "record_bytes", pins.record_bytes);
  put_string_member(w, "record_sha256", m.record_sha256);
  put_uint64_member(w, "backup_inode", pins.backup_inode);
  put_uint64_member(w, "backup_bytes", pins.backup_bytes);
  put_string_member(w, "backup_sha256", pins.backup_sha256);
  w.EndObject();
}

void put_stage(JsonWriter& w, const Manifest& m, const BuildPins& pins) {
  w.Key("stage");
  w.StartObject();
  put_string_member(w, "path", kStagePath);
  put_uint64_member(w, "inode", pins.stage_inode);
  // This is 18: the 17 visible characters of kStageContent and its line feed, without the
  // terminating NUL.
  put_uint64_member(w, "bytes", kStageBytes);
  put_string_member(w, "sha256", m.stage_sha256);
  w.EndObject();
}

// The first six side-effect counters of the result document, all zero.
void put_policy(JsonWriter& w) {
  w.Key("policy");
  w.StartObject();
  put_bool_member(w, "store_completed", true);
  put_bool_member(w, "cleanup_exact_backup", true);
  put_bool_member(w, "cleanup_exact_stage", true);
  // The order of this list is part of the accepted bytes.
  for (const char* counter :
       {"system_writes", "signals", "mount_calls", "gate_writes", "normal_launches", "reboots"}) {
    put_uint64_member(w, counter, 0);
  }
  w.EndObject();
}

}  // namespace

std::string render_canonical_manifest(const Manifest& m, const BuildPins& pins) {
  JsonBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  put_string_member(w, "schema", kManifestSchema);
  put_string_member(w, "transaction", kTransactionName);
  put_uint64_member(w, "issued_unix", m.issued_unix);
  put_uint64_member(w, "expires_unix", m.expires_unix);
  put_string_member(w, "release_context_sha256", pins.release_context_sha256);
  put_string_member(w, "ota_command", pins.ota_command);
  put_uint64_member(w, "ota_database_id", pins.ota_database_id);
  put_string_member(w, "ota_result", "update_complete");
  put_string_member(w, "normal600_evidence_sha256", m.normal600_evidence_sha256);
  put_string_member(w, "export_receipt_sha256", m.export_receipt_sha256);
  put_target(w, pins);
  w.Key("runtime");
  w.StartObject();
  put_process(w, "agent", pins.agent);
  put_process(w, "watchdog", pins.watchdog);
  w.EndObject();
  put_backup(w, m, pins);
  put_stage(w, m, pins);
  put_policy(w);
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace quarry781
