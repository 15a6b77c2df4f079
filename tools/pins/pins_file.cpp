#include "pins_file.h"

#include <sys/sysmacros.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>
#include <set>

#include <rapidjson/document.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "kernel_text/hex.h"
#include "store/record_pins.h"
#include "store/transaction_record.h"
#include "tool_io.h"

namespace quarry781 {
namespace {

using rapidjson::Value;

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

constexpr size_t kMaxPinsFileBytes = 1 << 20;

// No pins file nests deeper than four levels (files, protected, a row).
constexpr size_t kMaxNesting = 16;

// The deepest nesting of arrays and objects in a JSON text, strings skipped.
// Checked before parsing, so that no text can drive a parser deep.
size_t nesting_depth(const std::string& json) {
  size_t depth = 0;
  size_t deepest = 0;
  bool in_string = false;
  bool escaped = false;
  for (const char c : json) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// Walks one JSON object, naming every member by its dotted path in errors,
// and refuses members it was not asked for.
class ObjectReader {
 public:
  ObjectReader(const Value& object, std::string path) : object_(object), path_(std::move(path)) {}

  std::string string(const char* key, bool (*form)(const std::string&) = nullptr,
                     const char* form_text = nullptr) {
    const Value& value = member(key);
    if (!value.IsString()) fail(key, "must be a string");
    std::string text(value.GetString(), value.GetStringLength());
    if (form != nullptr && !form(text)) fail(key, std::string("must be ") + form_text);
    return text;
  }

  std::string digest(const char* key) {
    return string(
        key, [](const std::string& t) { return is_lower_hex(t, 64); },
        "64 lowercase hexadecimal characters");
  }

  uint64_t uint64(const char* key) {
    const Value& value = member(key);
    if (!value.IsUint64()) fail(key, "must be an unsigned 64-bit integer");
    return value.GetUint64();
  }

  uint64_t mode(const char* key) {
    const std::string text = string(key);
    uint64_t mode = 0;
    bool ok = text.size() == 4 && text[0] == '0';
    for (const char c : text) {
      ok = ok && c >= '0' && c <= '7';
      mode = mode * 8 + static_cast<uint64_t>(c - '0');
    }
    if (!ok) fail(key, "must be four octal digits with a leading 0, such as \"0600\"");
    return mode;
  }

  ObjectReader object(const char* key) {
    const Value& value = member(key);
    if (!value.IsObject()) fail(key, "must be an object");
    return ObjectReader(value, name(key));
  }

  const Value& array(const char* key, size_t size) {
    const Value& value = member(key);
    if (!value.IsArray() || value.Size() != size) {
      fail(key, "must be an array of " + std::to_string(size) + " rows");
    }
    return value;
  }

  void expect_path(const char* key, const char* expected) {
    if (string(key) != expected) fail(key, std::string("must be \"") + expected + "\"");
  }

  [[noreturn]] void fail(const char* key, const std::string& problem) const {
    throw PinsFileError("pins member " + name(key) + ": " + problem);
  }

  // Refuses members that were never read.
  void done() const {
    for (auto it = object_.MemberBegin(); it != object_.MemberEnd(); ++it) {
      const std::string key(it->name.GetString(), it->name.GetStringLength());
      if (read_.count(key) == 0) {
        throw PinsFileError("pins member " + name(key.c_str()) + ": unknown member");
      }
    }
  }

  std::string name(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

 private:
  const Value& member(const char* key) {
    if (read_.count(key) != 0) fail(key, "read twice");
    const auto it = object_.FindMember(key);
    if (it == object_.MemberEnd()) fail(key, "missing");
    read_.insert(key);
    // A repeated key would make the value depend on which copy wins.
    size_t copies = 0;
    for (auto m = object_.MemberBegin(); m != object_.MemberEnd(); ++m) {
      if (std::string(m->name.GetString(), m->name.GetStringLength()) == key) ++copies;
    }
    if (copies != 1) fail(key, "appears more than once");
    return it->value;
  }

  const Value& object_;
  std::string path_;
  std::set<std::string> read_;
};

ObjectReader row_reader(ObjectReader& table, const char* key, const Value& rows, size_t i) {
  const Value& row = rows[static_cast<rapidjson::SizeType>(i)];
  const std::string path = table.name(key) + "[" + std::to_string(i) + "]";
  if (!row.IsObject()) throw PinsFileError("pins member " + path + ": must be an object");
  return ObjectReader(row, path);
}

ProcessPin read_process(ObjectReader group) {
  ProcessPin pin;
  const uint64_t pid = group.uint64("pid");
  if (pid < 1 || pid > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) {
    group.fail("pid", "must be a process id from 1 to 2147483647");
  }
  pin.pid = static_cast<int32_t>(pid);
  pin.start_ticks = group.uint64("start_ticks");
  pin.exe_dev = group.uint64("exe_dev");
  pin.exe_ino = group.uint64("exe_inode");
  pin.exe_size = group.uint64("exe_bytes");
  pin.exe_mode = static_cast<uint16_t>(group.mode("exe_mode"));
  pin.exe_sha256 = group.digest("exe_sha256");
  group.done();
  return pin;
}

void read_manifest_group(ObjectReader group, BuildPins& pins) {
  pins.manifest_public_key = group.digest("public_key");
  pins.release_context_sha256 = group.digest("release_context_sha256");
  pins.ota_command = group.string("ota_command", is_uuid, "a lowercase UUID (8-4-4-4-12)");
  pins.ota_database_id = group.uint64("ota_database_id");
  pins.device_sn = group.string("sn", is_sync_id, "\"id_\", 20 lowercase hex, \"_zsync\"");
  group.done();
}

void read_device_group(ObjectReader group, BuildPins& pins) {
  pins.boot_id = group.string("boot_id", is_uuid, "a lowercase UUID (8-4-4-4-12)");
  pins.eth0_mac = group.string("eth0_mac", is_mac, "six lowercase hex pairs joined by ':'");
  pins.product_model = group.string("product_model", is_property_value, "1 to 91 printable bytes");
  pins.system_block_rdev = group.uint64("system_block_rdev");
  pins.boot_mnt_ns_dev = group.uint64("boot_mnt_ns_dev");
  pins.boot_mnt_ns_ino = group.uint64("boot_mnt_ns_inode");
  pins.system_fs_uuid = group.string("system_fs_uuid", is_uuid, "a lowercase UUID (8-4-4-4-12)");
  pins.boot_time = group.uint64("boot_time");
  group.done();
}

void read_store_group(ObjectReader group, BuildPins& pins) {
  pins.store_device = group.uint64("device");
  pins.store_device_maps_text = group.string("device_maps_text");
  if (pins.store_device_maps_text != maps_device_text(pins.store_device)) {
    group.fail("device_maps_text", "must be \"" + maps_device_text(pins.store_device) +
                                       "\", the maps form of store.device");
  }
  pins.store_root_inode = group.uint64("root_inode");
  pins.active_inode = group.uint64("active_inode");
  pins.lease_inode = group.uint64("lease_inode");
  pins.record_inode = group.uint64("record_inode");
  pins.record_bytes = group.uint64("record_bytes");
  pins.backup_inode = group.uint64("backup_inode");
  pins.backup_bytes = group.uint64("backup_bytes");
  pins.backup_sha256 = group.digest("backup_sha256");
  pins.transaction = group.string(
      "transaction", [](const std::string& t) { return is_lower_hex(t, 32); },
      "32 lowercase hexadecimal characters");
  group.done();
}

void read_files_group(ObjectReader group, BuildPins& pins) {
  const Value& anchors = group.array("baseline_anchors", kBaselineAnchorCount);
  for (size_t i = 0; i < kBaselineAnchorCount; ++i) {
    ObjectReader row = row_reader(group, "baseline_anchors", anchors, i);
    row.expect_path("path", kBaselineAnchorPaths[i]);
    pins.baseline_anchors[i] = {kBaselineAnchorPaths[i], row.digest("sha256")};
    row.done();
  }
  const Value& protected_rows = group.array("protected", kProtectedFileCount);
  for (size_t i = 0; i < kProtectedFileCount; ++i) {
    ObjectReader row = row_reader(group, "protected", protected_rows, i);
    row.expect_path("path", kProtectedFilePaths[i]);
    ProtectedForeignFile& file = pins.protected_files[i];
    file.path = kProtectedFilePaths[i];
    file.size = row.uint64("bytes");
    file.ino = row.uint64("inode");
    file.mode = row.mode("mode");
    file.sha256 = row.digest("sha256");
    row.done();
  }
  const Value& owner_rows = group.array("owner_recovery", kOwnerRecoveryFileCount);
  for (size_t i = 0; i < kOwnerRecoveryFileCount; ++i) {
    ObjectReader row = row_reader(group, "owner_recovery", owner_rows, i);
    row.expect_path("path", kOwnerRecoveryFilePaths[i]);
    PinnedFile& file = pins.owner_recovery_files[i];
    file.path = kOwnerRecoveryFilePaths[i];
    file.size = row.uint64("bytes");
    file.dev = row.uint64("dev");
    file.ino = row.uint64("inode");
    file.uid = row.uint64("uid");
    file.gid = row.uint64("gid");
    file.mode = row.mode("mode");
    file.sha256 = row.digest("sha256");
    row.done();
  }
  ObjectReader gate = group.object("gate");
  pins.gate_dev = gate.uint64("dev");
  pins.gate_ino = gate.uint64("inode");
  gate.done();
  pins.sync_id_sha256 = group.digest("sync_id_sha256");
  group.done();
}

// The record the device must hold is fixed by other pins; a size that is not
// its length could never match, so the program built from it could never run.
void require_record_bytes(const BuildPins& pins) {
  const uint64_t length = static_cast<uint64_t>(
      expected_record_text(ota_phase_name(OtaPhase::HandoffRequested), pins).size());
  if (pins.record_bytes != length) {
    throw PinsFileError("pins member store.record_bytes: must be " + std::to_string(length) +
                        ", the length of the pinned record in phase handoff_requested");
  }
}

}  // namespace

std::string maps_device_text(uint64_t dev) {
  char text[32];
  std::snprintf(text, sizeof text, "%02x:%02x", static_cast<unsigned>(major(dev)),
                static_cast<unsigned>(minor(dev)));
  return text;
}

BuildPins parse_pins_file(const std::string& json) {
  // The parser stops at a NUL byte as if the text ended there; no JSON text
  // holds one, so whatever follows it is refused, not ignored.
  if (json.find('\0') != std::string::npos) throw PinsFileError("pins file holds a NUL byte");
  if (nesting_depth(json) > kMaxNesting) {
    throw PinsFileError("pins file nests arrays and objects deeper than " +
                        std::to_string(kMaxNesting) + " levels");
  }
  rapidjson::Document document;
  // The iterative parser keeps its own stack on the heap, never the call stack.
  document.Parse<rapidjson::kParseIterativeFlag>(json.data(), json.size());
  if (document.HasParseError()) throw PinsFileError("pins file is not valid JSON");
  if (!document.IsObject()) throw PinsFileError("pins file must hold one JSON object");

  BuildPins pins;
  ObjectReader root(document, "");
  read_manifest_group(root.object("manifest"), pins);
  read_device_group(root.object("device"), pins);
  ObjectReader workspace = root.object("workspace");
  pins.workspace_inode = workspace.uint64("inode");
  workspace.done();
  read_store_group(root.object("store"), pins);
  ObjectReader stage = root.object("stage");
  pins.stage_inode = stage.uint64("inode");
  stage.done();
  ObjectReader runtime = root.object("runtime");
  pins.agent = read_process(runtime.object("agent"));
  pins.watchdog = read_process(runtime.object("watchdog"));
  runtime.done();
  read_files_group(root.object("files"), pins);
  root.done();
  require_record_bytes(pins);
  return pins;
}

BuildPins load_pins_file(const std::string& path) {
  const std::string text = read_input_file(path, kMaxPinsFileBytes + 1);
  if (text.size() > kMaxPinsFileBytes) throw PinsFileError("pins file is larger than 1 MiB");
  return parse_pins_file(text);
}

}  // namespace quarry781
