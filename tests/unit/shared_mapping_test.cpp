// Which mappings of a task are shared writable mappings of a given device:
// asked through map_files, or by the device node behind the maps line.
// (This machine's kernel refuses a shared writable mapping of a mounted
// block device, so the system partition itself cannot be mapped so here.)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <sstream>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "fs/unique_fd.h"
#include "kernel_text/proc_text.h"
#include "store/consumer_scan.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

// The maps line of this process that starts at address.
MapsLine line_at(const void* address) {
  std::istringstream maps(test::read_text_file("/proc/self/maps"));
  for (std::string text; std::getline(maps, text);) {
    MapsLine line;
    if (parse_maps_line(text, line) && line.start == reinterpret_cast<uintptr_t>(address))
      return line;
  }
  ADD_FAILURE() << "no mapping at " << address;
  return MapsLine();
}

TEST(SharedMapping, OnlySharedWritableMappingsOfTheGivenObjects) {
  test::TempDir tmp;
  const std::string path = tmp.write("file", std::string(4096, 'x'), 0600);
  const UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  struct stat st;
  ASSERT_EQ(::fstat(fd.get(), &st), 0);
  const std::set<std::pair<uint64_t, uint64_t>> node = {
      {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}};
  const std::set<uint64_t> devices = {static_cast<uint64_t>(st.st_dev)};

  void* shared = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
  void* private_copy = ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd.get(), 0);
  ASSERT_NE(shared, MAP_FAILED);
  ASSERT_NE(private_copy, MAP_FAILED);
  const MapsLine shared_line = line_at(shared);
  const MapsLine private_line = line_at(private_copy);
  EXPECT_TRUE(shared_line.shared_writable);
  EXPECT_FALSE(private_line.shared_writable);

  // Through map_files the mapped file is asked itself: a regular file is
  // no device, whatever the sets hold.
  EXPECT_FALSE(maps_shared_writable_device("/proc/self", shared_line, devices, node));
  // Without map_files, the line's device and inode are compared with the
  // nodes.
  EXPECT_TRUE(maps_shared_writable_device("/nonexistent", shared_line, {}, node));
  EXPECT_FALSE(maps_shared_writable_device("/nonexistent", shared_line, {}, {}));
  EXPECT_FALSE(maps_shared_writable_device("/nonexistent", private_line, {}, node));
  ::munmap(shared, 4096);
  ::munmap(private_copy, 4096);
}

}  // namespace
}  // namespace quarry781
