// The files of a simulated device, staged on the host and packed into the
// ext4 images of /system and /data.
#pragma once

#include <string>

#include "device_options.h"

namespace quarry781::devsim {

// Host programs and files the device is made from.
struct DeviceInputs {
  std::string agent_binary;
  std::string watchdog_binary;
  std::string init_binary;
};

struct StagedDevice {
  std::string root_tree;  // files of the tmpfs root (init scripts, /devsim)
  std::string system_image;
  std::string data_image;
};

// Stages the three trees under dir/stage and makes dir/system.img and
// dir/data.img with mkfs.ext4 -d; the staged partition trees are removed
// again. Throws std::runtime_error.
StagedDevice stage_device(const std::string& dir, const DeviceOptions& options,
                          const DeviceInputs& inputs);

}  // namespace quarry781::devsim
