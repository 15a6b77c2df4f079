// Device identity: boot id, MAC, model, the /system block device, the boot
// mount namespace.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "base/device_paths.h"
#include "env/ext4_super.h"
#include "env/system_property.h"
#include "fs/kernel_stream.h"
#include "fs/open_anchored.h"
#include "kernel_text/proc_stat.h"
#include "kernel_text/text_tokens.h"
#include "survey.h"

namespace quarry781::survey {
namespace {

// Follows symbolic links, which the namespace entries under /proc need: stat then reports the
// namespace's own device and inode rather than those of the link.
struct stat stat_or_refuse(const char* path) {
  struct stat st;
  require_fact(::stat(path, &st) == 0, path, "cannot be examined");
  return st;
}

}  // namespace

void survey_device(BuildPins& pins) {
  pins.boot_id = without_line_ends(read_kernel_stream(kBootIdPath, 128));
  pins.eth0_mac = without_line_ends(read_kernel_stream(kEth0AddressPath, 64));
  require_fact(parse_boot_time(read_kernel_stream(kProcStatPath, 1048576), pins.boot_time),
               kProcStatPath, "has no btime line");
  pins.product_model = read_system_property("ro.product.model");
  require_fact(!pins.product_model.empty(), "ro.product.model", "is not set");
  const std::string sdk = read_system_property("ro.build.version.sdk");
  require_fact(sdk == "19", "ro.build.version.sdk", "is \"" + sdk + "\", expected \"19\"");

  const UniqueFd block = open_anchored(kSystemBlockPath, false, O_RDONLY);
  struct stat st;
  require_fact(::fstat(block.get(), &st) == 0 && S_ISBLK(st.st_mode), kSystemBlockPath,
               "is not a block device");
  pins.system_block_rdev = static_cast<uint64_t>(st.st_rdev);
  // The file system by its content: a second device carrying it (a loop
  // over the partition or its image) is known by this UUID.
  unsigned char super[kExt4SuperBytes];
  require_fact(::pread(block.get(), super, sizeof super, static_cast<off_t>(kExt4SuperOffset)) ==
                       static_cast<ssize_t>(sizeof super) &&
                   ext4_super_uuid(super, pins.system_fs_uuid),
               kSystemBlockPath, "holds no ext4 super-block");
  struct statvfs vfs;
  require_fact(::statvfs(kSystemPath, &vfs) == 0 && (vfs.f_flag & ST_RDONLY) != 0, kSystemPath,
               "is not mounted read-only");

  const struct stat init_ns = stat_or_refuse(kInitMountNamespacePath);
  const struct stat own_ns = stat_or_refuse(kOwnMountNamespacePath);
  require_fact(init_ns.st_dev == own_ns.st_dev && init_ns.st_ino == own_ns.st_ino,
               "mount namespace", "the survey does not run in init's mount namespace");
  pins.boot_mnt_ns_dev = static_cast<uint64_t>(init_ns.st_dev);
  pins.boot_mnt_ns_ino = static_cast<uint64_t>(init_ns.st_ino);
}

}  // namespace quarry781::survey
