// Renders BuildPins as the one translation unit that defines build_pins().
#include <cstdio>

#include "pins_file.h"

namespace quarry781 {
namespace {

// Every byte outside a plain set becomes a three-digit octal escape: octal
// escapes stop after three digits, so no following character can extend
// one, and no byte of a pin can end the literal or inject code.
std::string cpp_string(const std::string& bytes) {
  std::string text = "std::string(\"";
  for (const char c : bytes) {
    const unsigned char u = static_cast<unsigned char>(c);
    const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') ||
                       u == '-' || u == '_' || u == '.' || u == '/' || u == ':' || u == ' ';
    if (plain) {
      text += c;
    } else {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\%03o", u);
      text += escape;
    }
  }
  return text + "\", " + std::to_string(bytes.size()) + "u)";
}

std::string u64(uint64_t value) {
  return "UINT64_C(" + std::to_string(value) + ")";
}

std::string mode(uint64_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0%o", static_cast<unsigned>(value & 07777));
  return text;
}

class SourceWriter {
 public:
  void line(const std::string& text) { out_ += "    " + text + "\n"; }
  void set(const std::string& member, const std::string& value) {
    line("p." + member + " = " + value + ";");
  }
  void process(const std::string& name, const ProcessPin& pin) {
    set(name + ".pid", "INT32_C(" + std::to_string(pin.pid) + ")");
    set(name + ".start_ticks", u64(pin.start_ticks));
    set(name + ".exe_dev", u64(pin.exe_dev));
    set(name + ".exe_ino", u64(pin.exe_ino));
    set(name + ".exe_size", u64(pin.exe_size));
    set(name + ".exe_mode", "static_cast<uint16_t>(" + mode(pin.exe_mode) + ")");
    set(name + ".exe_sha256", cpp_string(pin.exe_sha256));
  }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

void write_files(SourceWriter& w, const BuildPins& pins) {
  for (size_t i = 0; i < kBaselineAnchorCount; ++i) {
    const std::string row = "baseline_anchors[" + std::to_string(i) + "]";
    w.set(row + ".path", cpp_string(pins.baseline_anchors[i].path));
    w.set(row + ".sha256", cpp_string(pins.baseline_anchors[i].sha256));
  }
  for (size_t i = 0; i < kProtectedFileCount; ++i) {
    const std::string row = "protected_files[" + std::to_string(i) + "]";
    const ProtectedForeignFile& f = pins.protected_files[i];
    w.set(row + ".path", cpp_string(f.path));
    w.set(row + ".size", u64(f.size));
    w.set(row + ".ino", u64(f.ino));
    w.set(row + ".mode", mode(f.mode));
    w.set(row + ".sha256", cpp_string(f.sha256));
  }
  for (size_t i = 0; i < kOwnerRecoveryFileCount; ++i) {
    const std::string row = "owner_recovery_files[" + std::to_string(i) + "]";
    const PinnedFile& f = pins.owner_recovery_files[i];
    w.set(row + ".path", cpp_string(f.path));
    w.set(row + ".size", u64(f.size));
    w.set(row + ".dev", u64(f.dev));
    w.set(row + ".ino", u64(f.ino));
    w.set(row + ".uid", u64(f.uid));
    w.set(row + ".gid", u64(f.gid));
    w.set(row + ".mode", mode(f.mode));
    w.set(row + ".sha256", cpp_string(f.sha256));
  }
  w.set("gate_dev", u64(pins.gate_dev));
  w.set("gate_ino", u64(pins.gate_ino));
  w.set("sync_id_sha256", cpp_string(pins.sync_id_sha256));
}

}  // namespace

std::string render_pins_source(const BuildPins& pins) {
  SourceWriter w;
  w.set("manifest_public_key", cpp_string(pins.manifest_public_key));
  w.set("release_context_sha256", cpp_string(pins.release_context_sha256));
  w.set("ota_command", cpp_string(pins.ota_command));
  w.set("ota_database_id", u64(pins.ota_database_id));
  w.set("device_sn", cpp_string(pins.device_sn));
  w.set("boot_id", cpp_string(pins.boot_id));
  w.set("eth0_mac", cpp_string(pins.eth0_mac));
  w.set("product_model", cpp_string(pins.product_model));
  w.set("system_block_rdev", u64(pins.system_block_rdev));
  w.set("boot_mnt_ns_dev", u64(pins.boot_mnt_ns_dev));
  w.set("boot_mnt_ns_ino", u64(pins.boot_mnt_ns_ino));
  w.set("system_fs_uuid", cpp_string(pins.system_fs_uuid));
  w.set("boot_time", u64(pins.boot_time));
  w.set("workspace_inode", u64(pins.workspace_inode));
  w.set("store_device", u64(pins.store_device));
  w.set("store_device_maps_text", cpp_string(pins.store_device_maps_text));
  w.set("store_root_inode", u64(pins.store_root_inode));
  w.set("active_inode", u64(pins.active_inode));
  w.set("lease_inode", u64(pins.lease_inode));
  w.set("record_inode", u64(pins.record_inode));
  w.set("record_bytes", u64(pins.record_bytes));
  w.set("backup_inode", u64(pins.backup_inode));
  w.set("backup_bytes", u64(pins.backup_bytes));
  w.set("backup_sha256", cpp_string(pins.backup_sha256));
  w.set("transaction", cpp_string(pins.transaction));
  w.set("stage_inode", u64(pins.stage_inode));
  w.process("agent", pins.agent);
  w.process("watchdog", pins.watchdog);
  write_files(w, pins);

  return "// Generated at build time from a pins file by ota-finish-pins-gen. Do not edit.\n"
         "#include <cstdint>\n"
         "#include <string>\n"
         "\n"
         "#include \"build_pins/build_pins.h\"\n"
         "\n"
         "namespace quarry781 {\n"
         "\n"
         "const BuildPins& build_pins() {\n"
         "  static const BuildPins pins = [] {\n"
         "    BuildPins p;\n" +
         w.text() +
         "    return p;\n"
         "  }();\n"
         "  return pins;\n"
         "}\n"
         "\n"
         "}  // namespace quarry781\n";
}

}  // namespace quarry781
