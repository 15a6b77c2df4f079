// devsim-probe: the kernel facts of a simulated device that ordinary tools
// do not print, read inside the device with the system's own calls.
//
//   devsim-probe statvfs PATH      "ro" or "rw" (ST_RDONLY of statvfs)
//   devsim-probe blkroget PATH     the BLKROGET value of a block device
#include <fcntl.h>
#include <linux/fs.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>

#include <iostream>
#include <string>

#include "fs/open_anchored.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string what = argv[1];
  try {
    if (what == "statvfs") {
      struct statvfs vfs;
      if (::statvfs(argv[2], &vfs) != 0) throw std::runtime_error(strerror(errno));
      std::cout << ((vfs.f_flag & ST_RDONLY) != 0 ? "ro" : "rw") << "\n";
      return 0;
    }
    if (what == "blkroget") {
      const quarry781::UniqueFd fd = quarry781::open_anchored(argv[2], false, O_RDONLY);
      int read_only = -1;
      if (::ioctl(fd.get(), BLKROGET, &read_only) != 0) throw std::runtime_error(strerror(errno));
      std::cout << read_only << "\n";
      return 0;
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 2;
}
