// The data partition of a booted device as a whole image: saved, and put
// back in place of the mounted one. The partition is unmounted inside the
// device, the image written to its block device, and mounted again with the
// boot's options, so that the device's processes, namespaces and pins stay
// as they were (the device number of /data included).
#pragma once

#include <string>
#include <vector>

#include "crash_model.h"
#include "finish_device.h"

namespace quarry781::reliability {

class DataPartition {
 public:
  explicit DataPartition(test::FinishDevice& device);

  // The partition's bytes now (unmounted for the read, then mounted again).
  std::string save() const;
  // Makes the partition hold exactly this image.
  void restore(const std::string& image) const;

 private:
  void unmount() const;
  void mount() const;

  test::FinishDevice& device_;
  std::string block_device_;  // the host's loop device behind /data
};

// Makes the crash state on the mounted partition, which holds the image the
// operations started from: each operation with its fate, in order, through
// the host's view of the device. An operation whose object the lost ones
// left missing has nothing to act on and is skipped, as on the disk.
void build_crash_state(test::FinishDevice& device, const std::vector<FsOp>& ops,
                       const std::vector<Fate>& fates);

}  // namespace quarry781::reliability
