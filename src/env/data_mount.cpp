#include "env/data_mount.h"

#include <vector>

#include "base/device_paths.h"
#include "base/error.h"
#include "fs/kernel_stream.h"
#include "kernel_text/mount_table.h"

namespace quarry781 {
namespace {

constexpr uint32_t kMountinfoMaxBytes = 2097152;
constexpr char kNotDurable[] = "finish_data_mount_not_durable:";

// ext4 writes "nobarrier" (and kernels before 3.5 "barrier=0") among the
// super-block options when barriers are off; with them off an fsync orders
// nothing on power loss, so a removal may reach the media before the
// record it follows.
bool barriers_off(const std::string& super_options) {
  return has_mount_option(super_options, "nobarrier") ||
         has_mount_option(super_options, "barrier=0");
}

bool read_write(const std::string& options) {
  return has_mount_option(options, "rw") && !has_mount_option(options, "ro");
}

}  // namespace

void check_data_mount_durable(const std::string& mountinfo, uint64_t data_device) {
  const std::vector<MountRecord> records = mountinfo_records_at(mountinfo, kDataPath);
  // A second mount stacked on /data hides the first: which one the run
  // writes to depends on the moment.
  require(records.size() == 1, join_detail(kNotDurable, "not one mount"));
  const MountRecord& data = records[0];
  require(data.device == device_number_text(data_device), join_detail(kNotDurable, "device"));
  // A bind of a directory of the partition is not the partition's mount.
  require(data.root == "/", join_detail(kNotDurable, "not the partition's root"));
  require(data.fs_type == "ext4", join_detail(kNotDurable, "type"));
  require(read_write(data.mount_options) && read_write(data.super_options),
          join_detail(kNotDurable, "read-only"));
  require(!barriers_off(data.super_options), join_detail(kNotDurable, "no barriers"));
}

void check_data_mount_durable(uint64_t data_device) {
  check_data_mount_durable(read_kernel_stream(kOwnMountinfoPath, kMountinfoMaxBytes), data_device);
}

}  // namespace quarry781
