// The widths that the file and time arithmetic meets in each build. The
// armhf builds stand in for the device (32-bit ARM, bionic at API level 19),
// so they must keep its 32-bit time_t, long and size_t; a toolchain that
// quietly widened them would leave the emulated runs proving nothing.
// docs/armhf-and-android.md compares the builds with bionic.
#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>

#include <gtest/gtest.h>

namespace quarry781 {
namespace {

struct Widths {
  size_t st_dev;
  size_t st_ino;
  size_t st_size;
  size_t off;
  size_t time;
  size_t size;
  size_t long_int;
};

#if defined(__LP64__)
constexpr Widths kExpected = {8, 8, 8, 8, 8, 8, 8};
#elif defined(__arm__) && defined(__BIONIC__)
// Bionic's 32-bit struct stat has 64-bit st_dev, st_ino and st_size, while
// off_t stays 32-bit before API level 21's _FILE_OFFSET_BITS support.
constexpr Widths kExpected = {8, 8, 8, 4, 4, 4, 4};
#elif defined(__arm__) && defined(_FILE_OFFSET_BITS)
static_assert(_FILE_OFFSET_BITS == 64, "only 64-bit file offsets are built");
constexpr Widths kExpected = {8, 8, 8, 8, 4, 4, 4};
#elif defined(__arm__)
// glibc's default: dev_t is 64-bit everywhere, inode numbers and offsets not.
constexpr Widths kExpected = {8, 4, 4, 4, 4, 4, 4};
#else
#error "no expected widths for this target"
#endif

TEST(TargetWidths, BuildHasTheExpectedTypeWidths) {
  struct stat st {};
  EXPECT_EQ(sizeof st.st_dev, kExpected.st_dev);
  EXPECT_EQ(sizeof st.st_ino, kExpected.st_ino);
  EXPECT_EQ(sizeof st.st_size, kExpected.st_size);
  EXPECT_EQ(sizeof(off_t), kExpected.off);
  EXPECT_EQ(sizeof(time_t), kExpected.time);
  EXPECT_EQ(sizeof(size_t), kExpected.size);
  EXPECT_EQ(sizeof(long), kExpected.long_int);
}

}  // namespace
}  // namespace quarry781
