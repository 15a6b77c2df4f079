// A loop device attached to an image file with autoclear: the kernel
// detaches it when its last user (an open descriptor or a mount) goes, so a
// crashed test leaves nothing attached once the device's mounts are gone.
#pragma once

#include <sys/types.h>

#include <string>

#include "fs/unique_fd.h"

namespace quarry781::devsim {

class LoopDevice {
 public:
  // Attaches the image read-write at the block layer (BLKROGET reads 0),
  // or read-only (a file on a read-only mount can only be so attached).
  enum class Access { ReadWrite, ReadOnly };
  static LoopDevice attach(const std::string& image, Access access = Access::ReadWrite);

  const std::string& path() const { return path_; }
  dev_t rdev() const { return rdev_; }
  // Closes this process's descriptor; the mount keeps the device alive.
  void release() { fd_.reset(); }

 private:
  std::string path_;
  dev_t rdev_ = 0;
  UniqueFd fd_;
};

// True while a loop device still has a backing file.
bool loop_is_attached(const std::string& loop_path);

}  // namespace quarry781::devsim
