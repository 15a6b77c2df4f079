// The mountinfo parser and the option readers: parse_system_mountinfo
// either refuses with one of its tokens or returns the one /system line,
// whose flags and read-only verdict follow from its option texts. The same
// table twice over has two /system lines and must be refused. The one line
// walk (MountinfoLines) refuses with its caller's tokens what the table
// reader refuses for its lines. A device number's text is read back
// exactly when it is the text device_number_text gives for what it reads.
#include <cstdint>
#include <cstring>

#include "base/error.h"
#include "fuzz_target.h"
#include "kernel_text/mount_table.h"

namespace {

using quarry781_fuzz::check;

struct NamedOption {
  const char* name;
  quarry781::MountOptions bit;
};

constexpr NamedOption kNamedOptions[] = {
    {"ro", quarry781::kMountReadOnly},       {"nosuid", quarry781::kMountNoSuid},
    {"nodev", quarry781::kMountNoDev},       {"noexec", quarry781::kMountNoExec},
    {"sync", quarry781::kMountSynchronous},  {"dirsync", quarry781::kMountDirSync},
    {"noatime", quarry781::kMountNoAtime},   {"nodiratime", quarry781::kMountNoDirAtime},
    {"relatime", quarry781::kMountRelAtime}, {"strictatime", quarry781::kMountStrictAtime},
    {"lazytime", quarry781::kMountLazyTime},
};

// Each bit of parse_mount_options is set exactly when its name is one of
// the comma-separated tokens.
void check_options(const std::string& options) {
  const quarry781::MountOptions flags = quarry781::parse_mount_options(options);
  quarry781::MountOptions named = 0;
  for (const NamedOption& option : kNamedOptions) {
    const bool has = quarry781::has_mount_option(options, option.name);
    check(((flags & option.bit) != 0) == has, "an option bit is set exactly for its name");
    if (has) named |= option.bit;
  }
  check(flags == named, "no option bit without its name");
}

bool text_read_only(const std::string& options) {
  return quarry781::has_mount_option(options, "ro") && !quarry781::has_mount_option(options, "rw");
}

std::string parse_error(const std::string& text) {
  try {
    quarry781::parse_system_mountinfo(text);
    return "";
  } catch (const quarry781::Error& e) {
    return e.what();
  }
}

// What the one line walk says of the text with a caller's own tokens.
std::string walk_error(const std::string& text) {
  try {
    quarry781::MountinfoLines lines(text, {"walk_no_separator", "walk_missing_fields"});
    for (quarry781::MountinfoFields fields; lines.next(fields);) {
    }
    return "";
  } catch (const quarry781::Error& e) {
    return e.what();
  }
}

// The walk refuses a table exactly when the /system reader refuses it for
// its lines, and for the same reason, in the caller's words.
void check_walk(const std::string& text) {
  const std::string table = parse_error(text);
  const std::string walk = walk_error(text);
  if (table == "mountinfo_format_invalid")
    check(walk == "walk_no_separator", "a line without the separator is the walk's first token");
  else if (table == "mountinfo_fields_invalid")
    check(walk == "walk_missing_fields", "a short line is the walk's second token");
  else
    check(walk.empty(), "the walk takes what the table reader takes");
}

// The kernel's escaping of a path: space, tab, line feed and backslash as
// three octal digits.
std::string escaped(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == ' ')
      out += "\\040";
    else if (c == '\t')
      out += "\\011";
    else if (c == '\n')
      out += "\\012";
    else if (c == '\\')
      out += "\\134";
    else
      out += c;
  }
  return out;
}

// An accepted path is the one the kernel would have escaped to the text;
// a refused one leaves the output untouched.
void check_decoding(const std::string& text) {
  std::string path = "untouched";
  if (!quarry781::decode_mount_path(text, path)) {
    check(path == "untouched", "a refused path leaves the output untouched");
    return;
  }
  check(escaped(path) == text, "a decoded path escapes back to its text");
}

}  // namespace

// parse_device_number accepts exactly device_number_text's texts.
void check_device_number(const std::string& text) {
  uint64_t dev = 0x5eed;
  if (quarry781::parse_device_number(text, dev)) {
    check(quarry781::device_number_text(dev) == text, "an accepted device number is its text");
  } else {
    check(dev == 0x5eed, "a refused device number leaves the output untouched");
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = quarry781_fuzz::input_text(data, size);
  check_device_number(text);
  check_options(text);
  check_decoding(text);
  check_walk(text);
  quarry781::MountRecord record;
  try {
    record = quarry781::parse_system_mountinfo(text);
  } catch (const quarry781::Error& e) {
    check(quarry781_fuzz::is_one_of(e.what(),
                                    {"mountinfo_format_invalid", "mountinfo_fields_invalid",
                                     "system_mount_not_unique_or_rooted", "system_mount_missing"}),
          "a refused mountinfo table gives one of the parser's tokens");
    return 0;
  }
  check_options(record.mount_options);
  check(record.flags == quarry781::parse_mount_options(record.mount_options),
        "the flags are those of the per-mount options");
  check(record.read_only ==
            (text_read_only(record.mount_options) && text_read_only(record.super_options)),
        "read-only means ro and not rw in both option texts");
  check(!record.device.empty() && !record.fs_type.empty() && !record.source.empty(),
        "the /system line's fields are present");

  const bool ends_line = !text.empty() && text.back() == '\n';
  const std::string twice = text + (ends_line ? "" : "\n") + text;
  check(parse_error(twice) == "system_mount_not_unique_or_rooted",
        "a table with the /system line twice is refused as not unique");
  return 0;
}
