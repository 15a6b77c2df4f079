// The three kernel views of the mount state: mountinfo tables (the
// process's own and process 1's), /proc/mounts, and the option texts of
// both. Parsing only; what the records must say is decided by the callers.
//
// Texts are compared byte for byte. The kernel's octal escapes in paths
// ("\040" for a space) are not decoded: a mount point matches only if its
// escaped text equals the text asked for.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace quarry781 {

// Bits of the kernel's mount flags (MS_*), one per recognised option name.
using MountOptions = uint32_t;

inline constexpr MountOptions kMountReadOnly = 0x1;           // "ro"
inline constexpr MountOptions kMountNoSuid = 0x2;             // "nosuid"
inline constexpr MountOptions kMountNoDev = 0x4;              // "nodev"
inline constexpr MountOptions kMountNoExec = 0x8;             // "noexec"
inline constexpr MountOptions kMountSynchronous = 0x10;       // "sync"
inline constexpr MountOptions kMountDirSync = 0x80;           // "dirsync"
inline constexpr MountOptions kMountNoAtime = 0x400;          // "noatime"
inline constexpr MountOptions kMountNoDirAtime = 0x800;       // "nodiratime"
inline constexpr MountOptions kMountRelAtime = 0x200000;      // "relatime"
inline constexpr MountOptions kMountStrictAtime = 0x1000000;  // "strictatime"
inline constexpr MountOptions kMountLazyTime = 0x2000000;     // "lazytime"

// The fields of one mountinfo line, as views into its text (a walk reads a
// table per task: copies of every field would be most of its work).
struct MountinfoFields {
  std::string_view device;         // "major:minor", field 3
  std::string_view root;           // field 4
  std::string_view mount_point;    // field 5
  std::string_view mount_options;  // field 6
  std::string_view fs_type;        // first field after " - "
  std::string_view source;         // second field after " - "
  std::string_view super_options;  // third field after " - "
  std::string_view mount_id;       // field 1
  std::string_view parent_id;      // field 2
};

// How reading one mountinfo line ended.
enum class MountinfoLine {
  Parsed,
  NoSeparator,    // no " - " before the file-system fields
  MissingFields,  // fewer than six fields before it or three after it
};

// The one reader of a mountinfo line: mount ID, parent ID, major:minor,
// root, mount point, options; optional peer-group fields follow and are
// ignored; then " - ", file-system type, source, super-block options, and
// any further tokens are ignored.
MountinfoLine parse_mountinfo_line(std::string_view line, MountinfoFields& fields);

// The refusals of one reader of mountinfo tables: a line without " - ",
// and a line with too few fields.
struct MountinfoTokens {
  const char* no_separator;
  const char* missing_fields;
};

inline constexpr MountinfoTokens kMountinfoTokens = {"mountinfo_format_invalid",
                                                     "mountinfo_fields_invalid"};

// The one walk over the lines of a mountinfo table: each line is read by
// parse_mountinfo_line as it is reached, and the first that is not a
// whole line throws the reader's token. The text must outlive the walk:
// the fields are views into it.
class MountinfoLines {
 public:
  MountinfoLines(std::string_view text, const MountinfoTokens& tokens)
      : text_(text), tokens_(tokens) {}

  // The next line's fields; false after the last line.
  bool next(MountinfoFields& fields);

 private:
  std::string_view text_;
  MountinfoTokens tokens_;
  size_t start_ = 0;
};

// A path field of a mountinfo line with the kernel's escapes decoded: it
// writes space, tab, line feed and backslash as a backslash and three
// octal digits. False, with path unchanged, for any other backslash and
// for those four bytes raw (the kernel never writes them so).
bool decode_mount_path(std::string_view escaped, std::string& path);

// Whether an option text says read-only: "ro" and not "rw".
bool options_read_only(std::string_view options);

// One line of a mountinfo table.
struct MountRecord {
  std::string device;         // "major:minor", field 3
  std::string source;         // second field after " - "
  std::string fs_type;        // first field after " - "
  std::string mount_options;  // field 6, per-mount options
  std::string super_options;  // third field after " - "
  MountOptions flags = 0;     // of mount_options only
  bool read_only = false;     // "ro" and not "rw" in both option texts
  std::string root;           // field 4: the mount's root within its file system
};

// The chosen line of /proc/mounts.
struct MountTableEntry {
  std::string target;       // the mount point asked for
  std::string mount_point;  // target, or "/" for the /system fallback
  std::string source;
  MountOptions flags = 0;
  bool read_only = false;  // flags & kMountReadOnly
};

// Checks every line of a mountinfo text (kMountinfoTokens) and returns the
// lines whose mount point is mount_point, in table order (stacked mounts follow the one they
// cover). Throws "mountinfo_format_invalid" or "mountinfo_fields_invalid".
std::vector<MountRecord> mountinfo_records_at(const std::string& text,
                                              const std::string& mount_point);

// Checks every line of a mountinfo text and returns the one line whose
// mount point is "/system". Throws "mountinfo_format_invalid",
// "mountinfo_fields_invalid", "system_mount_not_unique_or_rooted" or
// "system_mount_missing".
MountRecord parse_system_mountinfo(const std::string& text);

// Reads a /proc/mounts-format stream and returns the first line of the
// mount point target. For "/system" only, a device whose system partition
// is the root file system answers with the last "/" line. Throws
// "mount_target_not_found".
MountTableEntry find_mount_entry_in(std::FILE* table, const std::string& target);

// The bits of the recognised names in a comma-separated option text.
MountOptions parse_mount_options(const std::string& text);

// Whether one comma-separated token equals name exactly.
bool has_mount_option(const std::string& text, const char* name);

// A device number as mountinfo writes it: "major:minor" in decimal.
std::string device_number_text(uint64_t dev);

// The device number of such a text, as sysfs's "dev" attribute and
// mountinfo write it (without the attribute's line feed): two canonical
// decimals joined by ':', the major within the kernel's 12 bits and the
// minor within its 20; exactly the texts device_number_text gives. False,
// with dev unchanged, for anything else.
bool parse_device_number(const std::string& text, uint64_t& dev);

}  // namespace quarry781
