#include "fs/fs_type.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs/unique_fd.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

TEST(FsType, DescriptorsOfProcSysAndAnOrdinaryDirectory) {
  test::TempDir dir;
  struct Case {
    std::string path;
    FsTypeAnswer proc;
    FsTypeAnswer sysfs;
  };
  for (const Case& c : {Case{"/proc", FsTypeAnswer::Yes, FsTypeAnswer::No},
                        Case{"/proc/self", FsTypeAnswer::Yes, FsTypeAnswer::No},
                        Case{"/sys", FsTypeAnswer::No, FsTypeAnswer::Yes},
                        Case{"/sys/dev/block", FsTypeAnswer::No, FsTypeAnswer::Yes},
                        Case{dir.path(), FsTypeAnswer::No, FsTypeAnswer::No}}) {
    const UniqueFd fd = test::open_directory(c.path);
    ASSERT_TRUE(fd.valid()) << c.path;
    EXPECT_EQ(fd_is_fs_type(fd.get(), kProcSuperMagic), c.proc) << c.path;
    EXPECT_EQ(fd_is_fs_type(fd.get(), kSysfsMagic), c.sysfs) << c.path;
  }
}

TEST(FsType, AFailedFstatfsIsUnknownWithItsErrno) {
  errno = 0;
  EXPECT_EQ(fd_is_fs_type(-1, kProcSuperMagic), FsTypeAnswer::Unknown);
  EXPECT_EQ(errno, EBADF);
}

// f_type as a 32-bit ARM C library gives it (a signed 32-bit word) and as a
// 64-bit one does: the same magic either way, the top bit set or not.
TEST(FsType, TheMagicIsComparedAsA32BitWord) {
  struct Case {
    int32_t as_signed_word;
    FsMagic magic;
    bool same;
  };
  for (const Case& c : {Case{static_cast<int32_t>(0xf97cff8cu), 0xf97cff8cu, true},  // selinuxfs
                        Case{static_cast<int32_t>(0x9fa0), kProcSuperMagic, true},
                        Case{static_cast<int32_t>(0x62656572), kSysfsMagic, true},
                        Case{static_cast<int32_t>(0xef53), kExt4SuperMagic, true},
                        Case{static_cast<int32_t>(0xf97cff8cu), 0x7cff8cu, false},
                        Case{static_cast<int32_t>(0x9fa1), kProcSuperMagic, false}}) {
    struct statfs sign_extended = {};
    sign_extended.f_type = static_cast<decltype(sign_extended.f_type)>(c.as_signed_word);
    struct statfs zero_extended = {};
    zero_extended.f_type =
        static_cast<decltype(zero_extended.f_type)>(static_cast<uint32_t>(c.as_signed_word));
    EXPECT_EQ(is_fs_type(sign_extended, c.magic), c.same) << std::hex << c.magic;
    EXPECT_EQ(is_fs_type(zero_extended, c.magic), c.same) << std::hex << c.magic;
  }
}

}  // namespace
}  // namespace quarry781
