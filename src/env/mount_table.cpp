#include "env/mount_table.h"

#include <cstring>
#include <memory>
#include <vector>

#include "cli/error.h"
#include "fs/text_tokens.h"

namespace quarry781 {
namespace {

constexpr char kSystemMountPoint[] = "/system";
constexpr char kRootMountPoint[] = "/";
constexpr char kMountsPath[] = "/proc/mounts";

struct OptionName {
  const char* name;
  MountOptions bit;
};

constexpr OptionName kOptionNames[] = {
    {"ro", kMountReadOnly},       {"nosuid", kMountNoSuid},
    {"nodev", kMountNoDev},       {"noexec", kMountNoExec},
    {"sync", kMountSynchronous},  {"dirsync", kMountDirSync},
    {"noatime", kMountNoAtime},   {"nodiratime", kMountNoDirAtime},
    {"relatime", kMountRelAtime}, {"strictatime", kMountStrictAtime},
    {"lazytime", kMountLazyTime},
};

bool option_text_read_only(const std::string& options) {
  return has_mount_option(options, "ro") && !has_mount_option(options, "rw");
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

std::vector<MountRecord> mountinfo_records_at(const std::string& text,
                                              const std::string& mount_point) {
  std::vector<MountRecord> records;
  for (const std::string& line : split_pieces(text, '\n')) {
    const size_t separator = line.find(" - ");
    require(separator != std::string::npos, "mountinfo_format_invalid");
    // mount ID, parent ID, major:minor, root, mount point, options; the
    // optional peer-group fields that follow are ignored.
    const std::vector<std::string> prefix = leading_tokens(line.substr(0, separator), 6);
    // file-system type, source, super-block options.
    const std::vector<std::string> suffix = leading_tokens(line.substr(separator + 3), 3);
    require(prefix.size() == 6 && suffix.size() == 3, "mountinfo_fields_invalid");
    if (prefix[4] != mount_point) continue;
    MountRecord record;
    record.device = prefix[2];
    record.root = prefix[3];
    record.mount_options = prefix[5];
    record.fs_type = suffix[0];
    record.source = suffix[1];
    record.super_options = suffix[2];
    record.flags = parse_mount_options(record.mount_options);
    record.read_only =
        option_text_read_only(record.mount_options) && option_text_read_only(record.super_options);
    records.push_back(record);
  }
  return records;
}

MountRecord parse_system_mountinfo(const std::string& text) {
  const std::vector<MountRecord> records = mountinfo_records_at(text, kSystemMountPoint);
  // A second /system line (a stacked or duplicated mount) or a bind of a
  // subdirectory leaves it open which tree /system really shows.
  require(records.size() <= 1 && (records.empty() || records[0].root == kRootMountPoint),
          "system_mount_not_unique_or_rooted");
  require(records.size() == 1, "system_mount_missing");
  return records[0];
}

MountTableEntry find_mount_entry(const std::string& target) {
  const std::unique_ptr<std::FILE, FileCloser> table(std::fopen(kMountsPath, "re"));
  require(table != nullptr, "mount_table_unavailable");
  return find_mount_entry_in(table.get(), target);
}

MountTableEntry find_mount_entry_in(std::FILE* table, const std::string& target) {
  MountTableEntry root_entry;
  for (;;) {
    char source[4096];
    char mount_point[4096];
    char fs_type[128];
    char options[1024];
    // Dump and pass are consumed and discarded; a line without them still
    // yields its four fields and the next read starts where this one
    // stopped, as the C library leaves it.
    const int assigned = std::fscanf(table, "%4095s %4095s %127s %1023s %*d %*d\n", source,
                                     mount_point, fs_type, options);
    if (assigned < 4) break;

    MountTableEntry entry;
    entry.target = target;
    entry.mount_point = mount_point;
    entry.source = source;
    entry.flags = parse_mount_options(options);
    entry.read_only = (entry.flags & kMountReadOnly) != 0;
    if (entry.mount_point == target) return entry;
    if (entry.mount_point == kRootMountPoint) root_entry = std::move(entry);
  }
  require(target == kSystemMountPoint && !root_entry.source.empty(), "mount_target_not_found");
  return root_entry;
}

MountOptions parse_mount_options(const std::string& text) {
  MountOptions flags = 0;
  for (const std::string& token : split_pieces(text, ',')) {
    for (const OptionName& option : kOptionNames) {
      if (token == option.name) flags |= option.bit;
    }
  }
  return flags;
}

bool has_mount_option(const std::string& text, const char* name) {
  for (const std::string& token : split_pieces(text, ',')) {
    if (token == name) return true;
  }
  return false;
}

std::string device_number_text(uint64_t dev) {
  // The C library's 64-bit encoding of the kernel's 12-bit major and
  // 20-bit minor numbers.
  const uint64_t major = ((dev >> 8) & 0xfff) | ((dev >> 32) & 0xfffff000);
  const uint64_t minor = (dev & 0xff) | ((dev >> 12) & 0xffffff00);
  return std::to_string(major) + ":" + std::to_string(minor);
}

}  // namespace quarry781
