#include "pins_fields.h"

#include "kernel_text/hex.h"
#include "pins_file.h"

namespace quarry781 {
namespace {

bool is_uuid(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? text[i] != '-' : lower_hex_digit(text[i]) < 0) return false;
  }
  return true;
}

bool is_mac(const std::string& text) {
  if (text.size() != 17) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (i % 3 == 2 ? text[i] != ':' : lower_hex_digit(text[i]) < 0) return false;
  }
  return true;
}

bool is_sync_id(const std::string& text) {
  return text.size() == 29 && text.compare(0, 3, "id_") == 0 &&
         is_lower_hex(text.substr(3, 20), 20) && text.compare(23, 6, "_zsync") == 0;
}

// Android's property values hold at most 91 bytes; the model is one.
bool is_property_value(const std::string& text) {
  if (text.empty() || text.size() > 91) return false;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  return true;
}

bool is_digest(const std::string& text) {
  return is_lower_hex(text, 64);
}

bool is_transaction_id(const std::string& text) {
  return is_lower_hex(text, 32);
}

const PinTextForm kAnyText = {};
const PinTextForm kDigest = {is_digest, "64 lowercase hexadecimal characters"};
const PinTextForm kUuid = {is_uuid, "a lowercase UUID (8-4-4-4-12)"};
const PinTextForm kMac = {is_mac, "six lowercase hex pairs joined by ':'"};
const PinTextForm kSyncId = {is_sync_id, "\"id_\", 20 lowercase hex, \"_zsync\""};
const PinTextForm kPropertyValue = {is_property_value, "1 to 91 printable bytes"};
const PinTextForm kTransactionId = {is_transaction_id, "32 lowercase hexadecimal characters"};

template <typename Record>
PinField<Record> text(const char* key, const char* member, std::string Record::*slot,
                      const PinTextForm& form) {
  return {key, member, PinKind::Text, slot, form};
}

template <typename Record, typename Number>
PinField<Record> number(const char* key, const char* member, Number Record::*slot) {
  return {key, member, PinKind::Number, slot};
}

template <typename Record, typename Bits>
PinField<Record> mode(const char* key, const char* member, Bits Record::*slot) {
  return {key, member, PinKind::Mode, slot};
}

template <typename Record>
PinField<Record> row_path(std::string Record::*slot) {
  return {"path", "path", PinKind::RowPath, slot};
}

PinField<BuildPins> group(const char* key, const PinFieldTable<BuildPins>& fields) {
  return {key, "", PinKind::Group, PinGroup<BuildPins>{&fields}};
}

PinField<BuildPins> process(const char* key, const char* member, ProcessPin BuildPins::*slot) {
  return {key, member, PinKind::Process, slot};
}

template <typename Row, size_t N>
PinField<BuildPins> rows(const char* key, const char* member, std::array<Row, N> BuildPins::*slot,
                         const PinFieldTable<Row>& fields,
                         const std::array<const char*, N>& paths) {
  return {key, member, PinKind::Rows, PinRows<BuildPins, Row, N>{slot, &fields, &paths}};
}

std::string maps_text_of_store_device(const BuildPins& pins) {
  return maps_device_text(pins.store_device);
}

const PinFieldTable<BuildPins>& manifest_fields() {
  static const PinFieldTable<BuildPins> fields = {
      text("public_key", "manifest_public_key", &BuildPins::manifest_public_key, kDigest),
      text("release_context_sha256", "release_context_sha256", &BuildPins::release_context_sha256,
           kDigest),
      text("ota_command", "ota_command", &BuildPins::ota_command, kUuid),
      number("ota_database_id", "ota_database_id", &BuildPins::ota_database_id),
      text("sn", "device_sn", &BuildPins::device_sn, kSyncId),
  };
  return fields;
}

const PinFieldTable<BuildPins>& device_fields() {
  static const PinFieldTable<BuildPins> fields = {
      text("boot_id", "boot_id", &BuildPins::boot_id, kUuid),
      text("eth0_mac", "eth0_mac", &BuildPins::eth0_mac, kMac),
      text("product_model", "product_model", &BuildPins::product_model, kPropertyValue),
      number("system_block_rdev", "system_block_rdev", &BuildPins::system_block_rdev),
      number("boot_mnt_ns_dev", "boot_mnt_ns_dev", &BuildPins::boot_mnt_ns_dev),
      number("boot_mnt_ns_inode", "boot_mnt_ns_ino", &BuildPins::boot_mnt_ns_ino),
      text("system_fs_uuid", "system_fs_uuid", &BuildPins::system_fs_uuid, kUuid),
      number("boot_time", "boot_time", &BuildPins::boot_time),
  };
  return fields;
}

const PinFieldTable<BuildPins>& workspace_fields() {
  static const PinFieldTable<BuildPins> fields = {
      number("inode", "workspace_inode", &BuildPins::workspace_inode),
  };
  return fields;
}

const PinFieldTable<BuildPins>& store_fields() {
  static const PinFieldTable<BuildPins> fields = {
      number("device", "store_device", &BuildPins::store_device),
      {"device_maps_text", "store_device_maps_text", PinKind::Derived,
       &BuildPins::store_device_maps_text, kAnyText, maps_text_of_store_device,
       "the maps form of store.device"},
      number("root_inode", "store_root_inode", &BuildPins::store_root_inode),
      number("active_inode", "active_inode", &BuildPins::active_inode),
      number("lease_inode", "lease_inode", &BuildPins::lease_inode),
      number("record_inode", "record_inode", &BuildPins::record_inode),
      number("record_bytes", "record_bytes", &BuildPins::record_bytes),
      number("backup_inode", "backup_inode", &BuildPins::backup_inode),
      number("backup_bytes", "backup_bytes", &BuildPins::backup_bytes),
      text("backup_sha256", "backup_sha256", &BuildPins::backup_sha256, kDigest),
      text("transaction", "transaction", &BuildPins::transaction, kTransactionId),
  };
  return fields;
}

const PinFieldTable<BuildPins>& stage_fields() {
  static const PinFieldTable<BuildPins> fields = {
      number("inode", "stage_inode", &BuildPins::stage_inode),
  };
  return fields;
}

const PinFieldTable<BuildPins>& runtime_fields() {
  static const PinFieldTable<BuildPins> fields = {
      process("agent", "agent", &BuildPins::agent),
      process("watchdog", "watchdog", &BuildPins::watchdog),
  };
  return fields;
}

const PinFieldTable<BaselineAnchor>& baseline_anchor_fields() {
  static const PinFieldTable<BaselineAnchor> fields = {
      row_path(&BaselineAnchor::path),
      text("sha256", "sha256", &BaselineAnchor::sha256, kDigest),
  };
  return fields;
}

const PinFieldTable<ProtectedForeignFile>& protected_file_fields() {
  static const PinFieldTable<ProtectedForeignFile> fields = {
      row_path(&ProtectedForeignFile::path),
      number("bytes", "size", &ProtectedForeignFile::size),
      number("inode", "ino", &ProtectedForeignFile::ino),
      mode("mode", "mode", &ProtectedForeignFile::mode),
      text("sha256", "sha256", &ProtectedForeignFile::sha256, kDigest),
  };
  return fields;
}

const PinFieldTable<PinnedFile>& owner_recovery_fields() {
  static const PinFieldTable<PinnedFile> fields = {
      row_path(&PinnedFile::path),
      number("bytes", "size", &PinnedFile::size),
      number("dev", "dev", &PinnedFile::dev),
      number("inode", "ino", &PinnedFile::ino),
      number("uid", "uid", &PinnedFile::uid),
      number("gid", "gid", &PinnedFile::gid),
      mode("mode", "mode", &PinnedFile::mode),
      text("sha256", "sha256", &PinnedFile::sha256, kDigest),
  };
  return fields;
}

const PinFieldTable<BuildPins>& gate_fields() {
  static const PinFieldTable<BuildPins> fields = {
      number("dev", "gate_dev", &BuildPins::gate_dev),
      number("inode", "gate_ino", &BuildPins::gate_ino),
  };
  return fields;
}

const PinFieldTable<BuildPins>& files_fields() {
  static const PinFieldTable<BuildPins> fields = {
      rows("baseline_anchors", "baseline_anchors", &BuildPins::baseline_anchors,
           baseline_anchor_fields(), kBaselineAnchorPaths),
      rows("protected", "protected_files", &BuildPins::protected_files, protected_file_fields(),
           kProtectedFilePaths),
      rows("owner_recovery", "owner_recovery_files", &BuildPins::owner_recovery_files,
           owner_recovery_fields(), kOwnerRecoveryFilePaths),
      group("gate", gate_fields()),
      text("sync_id_sha256", "sync_id_sha256", &BuildPins::sync_id_sha256, kDigest),
  };
  return fields;
}

}  // namespace

const PinFieldTable<ProcessPin>& process_pin_fields() {
  static const PinFieldTable<ProcessPin> fields = {
      {"pid", "pid", PinKind::ProcessId, &ProcessPin::pid},
      number("start_ticks", "start_ticks", &ProcessPin::start_ticks),
      number("exe_dev", "exe_dev", &ProcessPin::exe_dev),
      number("exe_inode", "exe_ino", &ProcessPin::exe_ino),
      number("exe_bytes", "exe_size", &ProcessPin::exe_size),
      mode("exe_mode", "exe_mode", &ProcessPin::exe_mode),
      text("exe_sha256", "exe_sha256", &ProcessPin::exe_sha256, kDigest),
  };
  return fields;
}

const PinFieldTable<BuildPins>& pins_file_fields() {
  static const PinFieldTable<BuildPins> fields = {
      group("manifest", manifest_fields()),   group("device", device_fields()),
      group("workspace", workspace_fields()), group("store", store_fields()),
      group("stage", stage_fields()),         group("runtime", runtime_fields()),
      group("files", files_fields()),
  };
  return fields;
}

}  // namespace quarry781
