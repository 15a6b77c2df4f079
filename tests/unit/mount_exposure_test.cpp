/*
 * Checks the scan of mountinfo text that finds mounts of the system partition, mounts that touch
 * the store's objects, bound mount namespaces and, when asked, mounts of other block devices. The
 * tables are strings written here and the device numbers come from pins(), so the results do not
 * depend on the mounts of the machine that runs the tests. A scan either returns its findings in
 * table order or throws a token that names the rule broken.
 */
#include "recovery/mount_exposure.h"

#include <sys/sysmacros.h>

#include <gtest/gtest.h>

#include "fs_test_util.h"

namespace quarry781 {
namespace {

using test::thrown;

// Sets the two device numbers that the tables refer to: 179:2 is the system partition and 179:3
// holds the store. The other pins keep their defaults.
BuildPins pins() {
  BuildPins p;
  p.system_block_rdev = makedev(179, 2);
  p.store_device = makedev(179, 3);
  return p;
}

// Before the lone dash stand mount id, parent id, device, root within the file system, mount point
// and mount options, then optional tags such as shared:3. After it come file system type, source
// and super-block options.
const std::string kRoot = "1 0 0:14 / / rw,relatime - tmpfs tmpfs rw\n";
const std::string kSystem =
    "24 1 179:2 / /system ro,nosuid,nodev,noatime,nodiratime shared:3 - ext4 /dev/block/system "
    "ro,seclabel,data=ordered\n";
const std::string kData = "30 1 179:3 / /data rw,nosuid,nodev - ext4 /dev/block/data rw\n";

std::string verdict(const std::string& text) {
  return thrown([&] { find_exposing_mounts(text, pins()); });
}

TEST(ExposingMounts, EveryMountOfTheSystemPartitionInTableOrder) {
  const std::string bind = "40 30 179:2 /bin /data/x ro,relatime - ext4 /dev/block/system ro\n";
  const std::string on_root = "41 1 179:2 / / ro - ext4 /dev/block/system ro\n";
  const std::string stacked = "42 24 179:2 / /system ro - ext4 /dev/block/system ro\n";
  // The device number decides, not the path: a bind of /bin, a mount on / and a second mount on
  // /system all count. /system is listed twice because there is one entry for each mount and
  // duplicates are kept.
  EXPECT_EQ(find_exposing_mounts(kRoot + kSystem + kData + bind + on_root + stacked, pins()),
            (std::vector<std::string>{"/system", "/data/x", "/", "/system"}));
  // Other devices are format-checked only: a writable data partition or a
  // writable mount of another device at an odd path is no concern here.
  EXPECT_EQ(find_exposing_mounts(kRoot + kData + "7 1 8:1 / /a\\040b rw - vfat x rw\n", pins()),
            std::vector<std::string>{});
  // An empty table is not an error here; it gives an empty list.
  EXPECT_EQ(find_exposing_mounts("", pins()), std::vector<std::string>{});
  // Major 179 is not major 17 with minor 92: the device text is compared whole.
  EXPECT_EQ(find_exposing_mounts("5 1 17:92 / /x rw - ext4 a rw\n", pins()),
            std::vector<std::string>{});
}

// The namespace root's view also lists the mounts of other block devices,
// whose file systems the proof then identifies; anonymous devices (major
// 0) are no block devices.
TEST(ExposingMounts, BlockMountsWhenAskedFor) {
  const std::string loop = "50 30 7:12 / /data/alias rw - ext4 /dev/block/alias rw\n";
  // The minor 70000 does not fit in 16 bits and must still be taken as a valid device number.
  const std::string big = "51 1 259:70000 / /mnt rw - ext4 x rw\n";
  // The third argument asks for the block mounts. Of the five lines, tmpfs has major 0 and the
  // system partition is reported under exposing, which leaves three.
  const MountinfoFindings findings =
      scan_recovery_mountinfo(kRoot + kSystem + kData + loop + big, pins(), true);
  ASSERT_EQ(findings.block_mounts.size(), 3u);
  EXPECT_EQ(findings.block_mounts[0].device, "179:3");
  EXPECT_EQ(findings.block_mounts[0].mount_point, "/data");
  EXPECT_EQ(findings.block_mounts[1].device, "7:12");
  EXPECT_EQ(findings.block_mounts[2].mount_point, "/mnt");
  EXPECT_EQ(findings.exposing, std::vector<std::string>{"/system"});
  // Without the third argument the same loop line gives no block mounts.
  EXPECT_TRUE(scan_recovery_mountinfo(kRoot + loop, pins()).block_mounts.empty());
  // A block mount at a path that cannot be opened as written is refused.
  EXPECT_EQ(
      thrown([&] { scan_recovery_mountinfo("7 1 8:1 / /a\\040b rw - vfat x rw\n", pins(), true); }),
      "recovery_block_mount_unidentified");
}

// A mount of the system partition has to be ext4, read-only in both its own and the super-block
// options, and at a plain absolute path. Failing one of these is enough, and "ro,rw" counts as
// writable.
TEST(ExposingMounts, Refusals) {
  struct Case {
    const char* name;
    std::string text;
    const char* token;
  };
  // The format rules hold for other devices too, wherever the line stands in the table. A line
  // without the dash separator, an empty one included, is invalid. With the separator present, six
  // fields are needed before it and three after it; five or two give the token for fields.
  const Case cases[] = {
      {"super-block rw", "24 1 179:2 / /system ro - ext4 /dev/block/system rw,data=ordered\n",
       "recovery_exposing_mount_not_readonly"},
      {"per-mount rw", "24 1 179:2 / /system rw - ext4 /dev/block/system ro\n",
       "recovery_exposing_mount_not_readonly"},
      {"ro and rw", "24 1 179:2 / /system ro,rw - ext4 /dev/block/system ro\n",
       "recovery_exposing_mount_not_readonly"},
      {"no ro at all", "24 1 179:2 / /system nosuid - ext4 /dev/block/system ro\n",
       "recovery_exposing_mount_not_readonly"},
      {"escaped space", "24 1 179:2 / /sys\\040tem ro - ext4 /dev/block/system ro\n",
       "recovery_exposing_mount_not_readonly"},
      {"other file system", "24 1 179:2 / /system ro - ext3 /dev/block/system ro\n",
       "recovery_exposing_mount_not_readonly"},
      {"relative mount point", "24 1 179:2 / system ro - ext4 /dev/block/system ro\n",
       "recovery_exposing_mount_not_readonly"},
      {"dot-dot mount point", "24 1 179:2 / /a/../system ro - ext4 /dev/block/system ro\n",
       "recovery_exposing_mount_not_readonly"},
      {"trailing slash", "24 1 179:2 / /system/ ro - ext4 /dev/block/system ro\n",
       "recovery_exposing_mount_not_readonly"},
      {"malformed last line", kSystem + kData + "31 1 8:1 / /x rw ext4 a rw",
       "recovery_mountinfo_invalid"},
      {"malformed first line", "31 1 8:1 / /x rw ext4 a rw\n" + kSystem,
       "recovery_mountinfo_invalid"},
      {"empty line", kSystem + "\n" + kData, "recovery_mountinfo_invalid"},
      {"five fields before", kRoot + "31 1 8:1 / /x - ext4 a rw\n",
       "recovery_mount_fields_invalid"},
      {"two fields after", kRoot + "31 1 8:1 / /x rw - ext4 a\n", "recovery_mount_fields_invalid"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(verdict(c.text), c.token) << c.name;
}

TEST(ExposingMounts, MountsOfTheStoreObjects) {
  struct Case {
    const char* name;
    std::string line;
    const char* token;
  };
  const char* const refused = "recovery_store_object_mounted";
  const char* const accepted = "<nothing thrown>";
  // An object can be reached in two ways, and both are refused: by a bind, where the device is
  // 179:3 and the root is the object or lies below it, and by a mount from another device on the
  // object's path under /data. Read-only mounts are refused as well. Names are compared as whole
  // path components, so .morvane-ota-transactions2 does not match, and the same root on device 8:1
  // is a different file.
  const Case cases[] = {
      {"bind of the backup", "50 1 179:3 /.morvane-ota-transactions/active/agent.backup /x rw",
       refused},
      {"bind of the store", "50 1 179:3 /.morvane-ota-transactions /x ro", refused},
      {"bind of the stage file", "50 1 179:3 /.dozore-stage /x ro", refused},
      {"mount on the record", "50 1 0:20 / /data/.morvane-ota-transactions/active/record ro",
       refused},
      {"mount on active", "50 1 0:20 / /data/.morvane-ota-transactions/active rw", refused},
      {"mount on the stage file", "50 1 0:20 /f /data/.dozore-stage ro", refused},
      {"store path on another device", "50 1 8:1 /.morvane-ota-transactions /x ro", accepted},
      {"a name that only begins alike", "50 1 179:3 /.morvane-ota-transactions2 /x ro", accepted},
      {"bind of the data root", "50 1 179:3 / /x ro", accepted},
      {"mount beside the store", "50 1 0:20 / /data/.morvane-ota-transactionsx ro", accepted},
  };
  for (const Case& c : cases) {
    // The shared tail completes each line. The valid system mount in front is accepted by itself,
    // so the verdict depends on the line under test.
    EXPECT_EQ(verdict(kSystem + c.line + " - ext4 /dev/block/data rw\n"), c.token) << c.name;
  }
}

TEST(ExposingMounts, BoundMountNamespaces) {
  const std::string ns = "60 1 0:4 mnt:[4026532240] /data/ns rw - nsfs nsfs rw\n";
  const std::string net = "61 1 0:4 net:[4026532174] /data/net rw - nsfs nsfs rw\n";
  // A bound namespace appears as an nsfs mount whose root holds its type and number. The numbers
  // of the mnt entries are collected, repeats included, and the net entry is passed over.
  EXPECT_EQ(scan_recovery_mountinfo(kSystem + ns + net + ns, pins()).bound_namespaces,
            (std::vector<uint64_t>{4026532240u, 4026532240u}));
  // The number must be a plain decimal closed by a bracket: empty, with a leading zero, unclosed,
  // with a letter or with a sign, it is refused and not skipped.
  for (const char* root : {"mnt:[]", "mnt:[04]", "mnt:[12", "mnt:[1x]", "mnt:[-1]"}) {
    EXPECT_EQ(verdict(std::string("60 1 0:4 ") + root + " /d rw - nsfs nsfs rw\n"),
              "recovery_namespace_mount_invalid")
        << root;
  }
}

TEST(ExposingMounts, DeviceNumberText) {
  EXPECT_EQ(device_number_text(makedev(179, 2)), "179:2");
  EXPECT_EQ(device_number_text(makedev(0, 0)), "0:0");
  // 4095 and 1048575 are the largest values of a 12-bit major and a 20-bit minor, the widths of
  // the Linux kernel's device numbers. The next case, 65536, fails if the minor is cut to 16 bits.
  EXPECT_EQ(device_number_text(makedev(4095, 1048575)), "4095:1048575");
  EXPECT_EQ(device_number_text(makedev(259, 65536)), "259:65536");
}

}  // namespace
}  // namespace quarry781
