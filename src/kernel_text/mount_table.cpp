#include "kernel_text/mount_table.h"

#include <cstring>
#include <utility>
#include <vector>

#include "base/device_paths.h"
#include "base/error.h"
#include "kernel_text/decimal.h"
#include "kernel_text/text_tokens.h"

namespace quarry781 {
namespace {

constexpr char kRootMountPoint[] = "/";

struct OptionName {
  const char* name;
  MountOptions bit;
};

// A name missing here, such as "rw", sets no bit and is passed over without an error.
constexpr OptionName kOptionNames[] = {
    {"ro", kMountReadOnly},       {"nosuid", kMountNoSuid},
    {"nodev", kMountNoDev},       {"noexec", kMountNoExec},
    {"sync", kMountSynchronous},  {"dirsync", kMountDirSync},
    {"noatime", kMountNoAtime},   {"nodiratime", kMountNoDirAtime},
    {"relatime", kMountRelAtime}, {"strictatime", kMountStrictAtime},
    {"lazytime", kMountLazyTime},
};

}  // namespace

MountinfoLine parse_mountinfo_line(std::string_view line, MountinfoFields& fields) {
  const size_t separator = line.find(" - ");
  if (separator == std::string_view::npos) return MountinfoLine::NoSeparator;
  std::string_view prefix[6];
  std::string_view suffix[3];
  if (leading_token_views(line.substr(0, separator), prefix, 6) != 6 ||
      leading_token_views(line.substr(separator + 3), suffix, 3) != 3) {
    return MountinfoLine::MissingFields;
  }
  fields = {prefix[2], prefix[3], prefix[4], prefix[5], suffix[0],
            suffix[1], suffix[2], prefix[0], prefix[1]};
  return MountinfoLine::Parsed;
}

bool MountinfoLines::next(MountinfoFields& fields) {
  std::string_view line;
  if (!next_line(text_, start_, line)) return false;
  const MountinfoLine parsed = parse_mountinfo_line(line, fields);
  require(parsed != MountinfoLine::NoSeparator, tokens_.no_separator);
  require(parsed == MountinfoLine::Parsed, tokens_.missing_fields);
  return true;
}

bool decode_mount_path(std::string_view escaped, std::string& path) {
  std::string decoded;
  decoded.reserve(escaped.size());
  for (size_t at = 0; at < escaped.size(); ++at) {
    const char c = escaped[at];
    // The kernel never writes these bytes of a path raw.
    if (c == ' ' || c == '\t' || c == '\n') return false;
    if (c != '\\') {
      decoded += c;
      continue;
    }
    const std::string_view code = escaped.substr(at + 1, 3);
    if (code != "040" && code != "011" && code != "012" && code != "134") return false;
    decoded += static_cast<char>((code[0] - '0') * 64 + (code[1] - '0') * 8 + (code[2] - '0'));
    at += 3;
  }
  path = std::move(decoded);
  return true;
}

// A list with both words, or with neither, does not count as read-only.
bool options_read_only(std::string_view options) {
  const std::string text(options);
  return has_mount_option(text, "ro") && !has_mount_option(text, "rw");
}

std::vector<MountRecord> mountinfo_records_at(const std::string& text,
                                              const std::string& mount_point) {
  std::vector<MountRecord> records;
  MountinfoLines lines(text, kMountinfoTokens);
  for (MountinfoFields fields; lines.next(fields);) {
    if (fields.mount_point != mount_point) continue;
    MountRecord record;
    record.device = fields.device;
    record.root = fields.root;
    record.mount_options = fields.mount_options;
    record.fs_type = fields.fs_type;
    record.source = fields.source;
    record.super_options = fields.super_options;
    record.flags = parse_mount_options(record.mount_options);
    record.read_only =
        options_read_only(record.mount_options) && options_read_only(record.super_options);
    records.push_back(record);
  }
  return records;
}

MountRecord parse_system_mountinfo(const std::string& text) {
  const std::vector<MountRecord> records = mountinfo_records_at(text, kSystemPath);
  // A second /system line (a stacked or duplicated mount) or a bind of a
  // subdirectory leaves it open which tree /system really shows.
  require(records.size() <= 1 && (records.empty() || records[0].root == kRootMountPoint),
          "system_mount_not_unique_or_rooted");
  // No record at all passes the check above, so that absence is reported under its own token.
  require(records.size() == 1, "system_mount_missing");
  return records[0];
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
    // Fewer than four converted fields, end of file included, ends the scan.
    if (assigned < 4) break;

    MountTableEntry entry;
    entry.target = target;
    entry.mount_point = mount_point;
    entry.source = source;
    entry.flags = parse_mount_options(options);
    entry.read_only = (entry.flags & kMountReadOnly) != 0;
    if (entry.mount_point == target) return entry;
    // Kept in case the system path has no line of its own; a later "/" line replaces an earlier
    // one.
    if (entry.mount_point == kRootMountPoint) root_entry = std::move(entry);
  }
  // An empty source means no "/" line was seen. The entry returned here still has the requested
  // path as target, but "/" as mount_point.
  require(target == kSystemPath && !root_entry.source.empty(), "mount_target_not_found");
  return root_entry;
}

MountOptions parse_mount_options(const std::string& text) {
  MountOptions flags = 0;
  for (const std::string& token : split_pieces(text, ',')) {
    for (const OptionName& option : kOptionNames) {
      // Whole pieces are compared, so "dirsync" does not also set the bit of "sync".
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
  // The minor's low 8 bits sit at the bottom and the rest start at bit 20, hence the shift by 12.
  // A dev of 0x10305 gives major 0x103 and minor 5, printed as "259:5".
  const uint64_t minor = (dev & 0xff) | ((dev >> 12) & 0xffffff00);
  return std::to_string(major) + ":" + std::to_string(minor);
}

bool parse_device_number(const std::string& text, uint64_t& dev) {
  const size_t colon = text.find(':');
  uint64_t major = 0;
  uint64_t minor = 0;
  // No line feed: parse_decimal_u64 would take one after either number.
  if (colon == std::string::npos || text.find('\n') != std::string::npos ||
      !parse_decimal_u64(text.substr(0, colon), major) ||
      !parse_decimal_u64(text.substr(colon + 1), minor) || major > 0xfff || minor > 0xfffff)
    return false;
  // The same encoding device_number_text reads.
  dev = (minor & 0xff) | (major << 8) | ((minor & 0xfff00) << 12);
  return true;
}

}  // namespace quarry781
