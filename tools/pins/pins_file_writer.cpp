// Writes BuildPins back as a pins file, in the member order the reader takes.
#include <cstdio>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "pins_file.h"

namespace quarry781 {
namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

void put(Writer& w, const char* key, const std::string& value) {
  w.Key(key);
  w.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
}

void put(Writer& w, const char* key, uint64_t value) {
  w.Key(key);
  w.Uint64(value);
}

void put_mode(Writer& w, const char* key, uint64_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  put(w, key, std::string(text));
}

void put_process(Writer& w, const char* key, const ProcessPin& pin) {
  w.Key(key);
  w.StartObject();
  put(w, "pid", static_cast<uint64_t>(pin.pid));
  put(w, "start_ticks", pin.start_ticks);
  put(w, "exe_dev", pin.exe_dev);
  put(w, "exe_inode", pin.exe_ino);
  put(w, "exe_bytes", pin.exe_size);
  put_mode(w, "exe_mode", pin.exe_mode);
  put(w, "exe_sha256", pin.exe_sha256);
  w.EndObject();
}

void put_files(Writer& w, const BuildPins& pins) {
  w.Key("files");
  w.StartObject();
  w.Key("baseline_anchors");
  w.StartArray();
  for (const BaselineAnchor& anchor : pins.baseline_anchors) {
    w.StartObject();
    put(w, "path", anchor.path);
    put(w, "sha256", anchor.sha256);
    w.EndObject();
  }
  w.EndArray();
  w.Key("protected");
  w.StartArray();
  for (const ProtectedForeignFile& file : pins.protected_files) {
    w.StartObject();
    put(w, "path", file.path);
    put(w, "bytes", file.size);
    put(w, "inode", file.ino);
    put_mode(w, "mode", file.mode);
    put(w, "sha256", file.sha256);
    w.EndObject();
  }
  w.EndArray();
  w.Key("owner_recovery");
  w.StartArray();
  for (const PinnedFile& file : pins.owner_recovery_files) {
    w.StartObject();
    put(w, "path", file.path);
    put(w, "bytes", file.size);
    put(w, "dev", file.dev);
    put(w, "inode", file.ino);
    put(w, "uid", file.uid);
    put(w, "gid", file.gid);
    put_mode(w, "mode", file.mode);
    put(w, "sha256", file.sha256);
    w.EndObject();
  }
  w.EndArray();
  w.Key("gate");
  w.StartObject();
  put(w, "dev", pins.gate_dev);
  put(w, "inode", pins.gate_ino);
  w.EndObject();
  put(w, "sync_id_sha256", pins.sync_id_sha256);
  w.EndObject();
}

}  // namespace

std::string render_pins_file(const BuildPins& pins) {
  rapidjson::StringBuffer buffer;
  Writer w(buffer);
  w.SetIndent(' ', 2);
  w.StartObject();
  w.Key("manifest");
  w.StartObject();
  put(w, "public_key", pins.manifest_public_key);
  put(w, "release_context_sha256", pins.release_context_sha256);
  put(w, "ota_command", pins.ota_command);
  put(w, "ota_database_id", pins.ota_database_id);
  put(w, "sn", pins.device_sn);
  w.EndObject();
  w.Key("device");
  w.StartObject();
  put(w, "boot_id", pins.boot_id);
  put(w, "eth0_mac", pins.eth0_mac);
  put(w, "product_model", pins.product_model);
  put(w, "system_block_rdev", pins.system_block_rdev);
  put(w, "boot_mnt_ns_dev", pins.boot_mnt_ns_dev);
  put(w, "boot_mnt_ns_inode", pins.boot_mnt_ns_ino);
  put(w, "system_fs_uuid", pins.system_fs_uuid);
  put(w, "boot_time", pins.boot_time);
  w.EndObject();
  w.Key("workspace");
  w.StartObject();
  put(w, "inode", pins.workspace_inode);
  w.EndObject();
  w.Key("store");
  w.StartObject();
  put(w, "device", pins.store_device);
  put(w, "device_maps_text", pins.store_device_maps_text);
  put(w, "root_inode", pins.store_root_inode);
  put(w, "active_inode", pins.active_inode);
  put(w, "lease_inode", pins.lease_inode);
  put(w, "record_inode", pins.record_inode);
  put(w, "record_bytes", pins.record_bytes);
  put(w, "backup_inode", pins.backup_inode);
  put(w, "backup_bytes", pins.backup_bytes);
  put(w, "backup_sha256", pins.backup_sha256);
  put(w, "transaction", pins.transaction);
  w.EndObject();
  w.Key("stage");
  w.StartObject();
  put(w, "inode", pins.stage_inode);
  w.EndObject();
  w.Key("runtime");
  w.StartObject();
  put_process(w, "agent", pins.agent);
  put_process(w, "watchdog", pins.watchdog);
  w.EndObject();
  put_files(w, pins);
  w.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace quarry781
