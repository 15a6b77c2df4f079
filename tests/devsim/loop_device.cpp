/*
 * Binds an image file to a free kernel loop device and tells whether a loop device still has a
 * backing file. The object that attach returns holds the open descriptor, which keeps the
 * autoclear device attached until a mount takes over, so release it only after mounting.
 */
#include "loop_device.h"

#include <fcntl.h>
#include <linux/loop.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace quarry781::devsim {
namespace {

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + strerror(errno));
}

}  // namespace

LoopDevice LoopDevice::attach(const std::string& image, Access access) {
  const bool read_only = access == Access::ReadOnly;
  // Needed only until LOOP_CONFIGURE succeeds; the kernel then holds its own reference to the
  // file.
  const UniqueFd backing(::open(image.c_str(), (read_only ? O_RDONLY : O_RDWR) | O_CLOEXEC));
  if (!backing.valid()) fail("open " + image);
  const UniqueFd control(::open("/dev/loop-control", O_RDWR | O_CLOEXEC));
  if (!control.valid()) fail("open /dev/loop-control");

  // Another process may take the free device between the two calls; then
  // LOOP_CONFIGURE fails with EBUSY and the next free one is tried.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const int number = ::ioctl(control.get(), LOOP_CTL_GET_FREE);
    if (number < 0) fail("LOOP_CTL_GET_FREE");
    LoopDevice loop;
    loop.path_ = "/dev/loop" + std::to_string(number);
    loop.fd_ = UniqueFd(::open(loop.path_.c_str(), O_RDWR | O_CLOEXEC));
    if (!loop.fd_.valid()) fail("open " + loop.path_);

    loop_config config;
    memset(&config, 0, sizeof config);
    config.fd = static_cast<__u32>(backing.get());
    config.info.lo_flags = LO_FLAGS_AUTOCLEAR | (read_only ? LO_FLAGS_READ_ONLY : 0);
    if (::ioctl(loop.fd_.get(), LOOP_CONFIGURE, &config) != 0) {
      // Leaving this round closes the descriptor of the device that was lost to the other process.
      if (errno == EBUSY) continue;
      fail("LOOP_CONFIGURE " + loop.path_);
    }
    struct stat st;
    if (::fstat(loop.fd_.get(), &st) != 0) fail("fstat " + loop.path_);
    // st_rdev is the number of the device itself, from which a node for it can be made elsewhere.
    loop.rdev_ = st.st_rdev;
    return loop;
  }
  throw std::runtime_error("no free loop device");
}

bool loop_is_attached(const std::string& loop_path) {
  // /dev/loop7 becomes loop7, the name used under /sys/block.
  const std::string name = loop_path.substr(loop_path.rfind('/') + 1);
  return ::access(("/sys/block/" + name + "/loop/backing_file").c_str(), F_OK) == 0;
}

}  // namespace quarry781::devsim
