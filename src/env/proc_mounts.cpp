/*
 * Opens the mount table, passes the stream to the shared line parser and closes it on return or
 * when the parser throws.
 */
#include "env/proc_mounts.h"

#include <cstdio>
#include <memory>

#include "base/error.h"

namespace quarry781 {
namespace {

constexpr char kMountsPath[] = "/proc/mounts";

struct FileCloser {
  // Not called for a null stream.
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

MountTableEntry find_mount_entry(const std::string& target) {
  const std::unique_ptr<std::FILE, FileCloser> table(std::fopen(kMountsPath, "re"));
  require(table != nullptr, "mount_table_unavailable");
  return find_mount_entry_in(table.get(), target);
}

}  // namespace quarry781
