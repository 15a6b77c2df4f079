// The /proc/mounts reader: find_mount_entry_in over any table either
// refuses with "mount_target_not_found" or returns an entry for the target
// asked for (or, for /system only, a "/" line), whose read-only verdict is
// its "ro" option.
#include <cstdio>
#include <memory>

#include "base/error.h"
#include "fuzz_target.h"
#include "kernel_text/mount_table.h"

namespace {

using quarry781_fuzz::check;

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

void look_up(std::string& table, const std::string& target) {
  // fmemopen refuses an empty buffer on some C libraries; a lone line feed
  // is the same empty table.
  if (table.empty()) table = "\n";
  const std::unique_ptr<std::FILE, FileCloser> file(::fmemopen(&table[0], table.size(), "r"));
  check(file != nullptr, "fmemopen of the table");
  quarry781::MountTableEntry entry;
  try {
    entry = quarry781::find_mount_entry_in(file.get(), target);
  } catch (const quarry781::Error& e) {
    check(std::string(e.what()) == "mount_target_not_found",
          "a lookup without a line refuses with mount_target_not_found");
    return;
  }
  check(entry.target == target, "the entry names the target asked for");
  check(entry.mount_point == target || (target == "/system" && entry.mount_point == "/"),
        "the entry is the target's line or, for /system, a root line");
  // The kernel escapes every byte a field could not hold; a NUL byte (never
  // in kernel text) ends a field's C string early and may leave it empty.
  if (table.find('\0') == std::string::npos) {
    check(!entry.source.empty(), "the entry has a source");
  }
  check(entry.read_only == ((entry.flags & quarry781::kMountReadOnly) != 0),
        "read-only is the ro option");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  for (const char* target : {"/system", "/data"}) {
    std::string table = quarry781_fuzz::input_text(data, size);
    look_up(table, target);
  }
  return 0;
}
