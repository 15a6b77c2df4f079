// The system file system's identity by content: the UUID of an ext
// super-block and the statfs id the kernel derives from it.
#include "env/ext4_super.h"

#include <cstring>

#include <gtest/gtest.h>

namespace quarry781 {
namespace {

constexpr char kUuid[] = "6d0b1c7e-93a4-4f52-b8e1-2c9f0a7d5e36";

TEST(Ext4Super, UuidOfASuperBlock) {
  unsigned char super[kExt4SuperBytes] = {};
  super[0x38] = 0x53;
  super[0x39] = 0xEF;
  const unsigned char uuid[16] = {0x6d, 0x0b, 0x1c, 0x7e, 0x93, 0xa4, 0x4f, 0x52,
                                  0xb8, 0xe1, 0x2c, 0x9f, 0x0a, 0x7d, 0x5e, 0x36};
  std::memcpy(super + 0x68, uuid, sizeof uuid);
  std::string text;
  ASSERT_TRUE(ext4_super_uuid(super, text));
  EXPECT_EQ(text, kUuid);
  // Another magic (the bytes swapped) is no ext super-block.
  super[0x38] = 0xEF;
  super[0x39] = 0x53;
  EXPECT_FALSE(ext4_super_uuid(super, text));
}

TEST(Ext4Super, FsidOfAUuid) {
  uint32_t fsid[2];
  ASSERT_TRUE(ext4_fsid_of_uuid(kUuid, fsid));
  // 0x524fa4937e1c0b6d ^ 0x365e7d0a9f2ce1b8
  EXPECT_EQ(fsid[0], 0x7e1c0b6du ^ 0x9f2ce1b8u);
  EXPECT_EQ(fsid[1], 0x524fa493u ^ 0x365e7d0au);
  for (const char* bad :
       {"", "6D0B1C7E-93A4-4F52-B8E1-2C9F0A7D5E36", "6d0b1c7e93a44f52b8e12c9f0a7d5e36",
        "6d0b1c7e-93a4-4f52-b8e1-2c9f0a7d5e3", "6d0b1c7e-93a4-4f52-b8e1_2c9f0a7d5e36",
        "6d0b1c7e-93a4-4f52-b8e1-2c9f0a7d5e3g"}) {
    EXPECT_FALSE(ext4_fsid_of_uuid(bad, fsid)) << bad;
  }
}

}  // namespace
}  // namespace quarry781
