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
  const std::string big = "51 1 259:70000 / /mnt rw - ext4 x rw\n";
  const MountinfoFindings findings =
      scan_recovery_mountinfo(kRoot + kSystem + kData + loop + big, pins(), true);
  ASSERT_EQ(findings.block_mounts.size(), 3u);
  EXPECT_EQ(findings.block_mounts[0].device, "179:3");
  EXPECT_EQ(findings.block_mounts[0].mount_point, "/data");
  EXPECT_EQ(findings.block_mounts[1].device, "7:12");
  EXPECT_EQ(findings.block_mounts[2].mount_point, "/mnt");
  EXPECT_EQ(findings.exposing, std::vector<std::string>{"/system"});
  EXPECT_TRUE(scan_recovery_mountinfo(kRoot + loop, pins()).block_mounts.empty());
  // The kernel's escapes are decoded: the path opened is the mount point.
  EXPECT_EQ(scan_recovery_mountinfo("7 1 8:1 / /a\\040b\\134c rw - vfat x rw\n", pins(), true)
                .block_mounts.at(0)
                .mount_point,
            "/a b\\c");
  // A block mount at a path that cannot be opened again is refused.
  EXPECT_EQ(
      thrown([&] { scan_recovery_mountinfo("7 1 8:1 / /a\\012b rw - vfat x rw\n", pins(), true); }),
      "recovery_block_mount_unidentified");
  EXPECT_EQ(
      thrown([&] { scan_recovery_mountinfo("7 1 8:1 / /a\\041b rw - vfat x rw\n", pins(), true); }),
      "recovery_mount_fields_invalid");
}

// From a namespace's root, whatever is mounted at or beneath /system is
// read-only in both option texts, whichever device is behind it.
TEST(ExposingMounts, EverythingAtOrBeneathSystemIsReadOnly) {
  const char* const refused = "recovery_system_tree_mount_not_readonly";
  const char* const accepted = "<nothing thrown>";
  const struct {
    const char* name;
    std::string line;
    const char* token;
  } cases[] = {
      {"writable bind of /data over /system/lib", "40 24 179:3 /lib /system/lib rw - ext4 d rw\n",
       refused},
      {"tmpfs on /system/lib", "40 24 0:40 / /system/lib rw - tmpfs t rw\n", refused},
      {"tmpfs over /system", "40 24 0:40 / /system rw - tmpfs t rw\n", refused},
      {"read-only mount, writable super-block", "40 24 0:40 / /system/lib ro - tmpfs t rw\n",
       refused},
      {"escaped path beneath /system", "40 24 0:40 / /system/a\\040b rw - tmpfs t rw\n", refused},
      {"read-only tmpfs over /system", "40 24 0:40 / /system ro - tmpfs t ro\n", accepted},
      {"read-only bind beneath /system", "40 24 179:3 /x /system/x ro - ext4 d ro\n", accepted},
      {"a name that only begins alike", "40 1 0:40 / /system2 rw - tmpfs t rw\n", accepted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thrown([&] { scan_recovery_mountinfo(kRoot + kSystem + c.line, pins(), true); }),
              c.token)
        << c.name;
    // A task's view names paths from its own root: judged there by statvfs.
    EXPECT_EQ(thrown([&] { scan_recovery_mountinfo(kRoot + kSystem + c.line, pins()); }), accepted)
        << c.name;
  }
}

// A namespace root's view names the mounts that cover what is read by
// name in /proc and /sys (recovery/kernel_views.h), with the lines' paths
// decoded; a task's view does not collect them.
TEST(ExposingMounts, KernelViewCoversWhenAskedFor) {
  const std::string proc = "54 1 0:49 / /proc rw - proc proc rw\n";
  const std::string lines = proc +
                            "90 54 0:50 / /proc/sys/fs/binfmt_misc rw - binfmt_misc b rw\n"
                            "91 54 0:51 / /proc/sys rw - tmpfs t rw\n"
                            "92 54 0:49 /version /proc/partitions rw - proc proc rw\n"
                            "93 1 0:52 / /sys\\040x rw - tmpfs t rw\n";
  EXPECT_EQ(scan_recovery_mountinfo(kRoot + proc, pins(), true).kernel_view_covers,
            std::vector<std::string>{});
  EXPECT_EQ(scan_recovery_mountinfo(kRoot + lines, pins(), true).kernel_view_covers,
            (std::vector<std::string>{"/proc/sys", "/proc/partitions"}));
  EXPECT_EQ(scan_recovery_mountinfo(kRoot + lines, pins()).kernel_view_covers,
            std::vector<std::string>{});
}

TEST(ExposingMounts, Refusals) {
  struct Case {
    const char* name;
    std::string text;
    const char* token;
  };
  const Case cases[] = {
      {"super-block rw", "24 1 179:2 / /system ro - ext4 /dev/block/system rw,data=ordered\n",
       "recovery_exposing_mount_not_readonly"},
      {"per-mount rw", "24 1 179:2 / /system rw - ext4 /dev/block/system ro\n",
       "recovery_exposing_mount_not_readonly"},
      {"ro and rw", "24 1 179:2 / /system ro,rw - ext4 /dev/block/system ro\n",
       "recovery_exposing_mount_not_readonly"},
      {"no ro at all", "24 1 179:2 / /system nosuid - ext4 /dev/block/system ro\n",
       "recovery_exposing_mount_not_readonly"},
      {"escaped line feed", "24 1 179:2 / /sys\\012tem ro - ext4 /dev/block/system ro\n",
       "recovery_exposing_mount_not_readonly"},
      {"unknown escape", "24 1 179:2 / /sys\\041tem ro - ext4 /dev/block/system ro\n",
       "recovery_mount_fields_invalid"},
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
      // An overlay's layers are named only as path texts in its options.
      {"overlay", kRoot + "31 1 0:50 / /o ro - overlay overlay ro,lowerdir=/data/x\n",
       "recovery_overlay_mounted"},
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

// A store object is found by its path within the data file system, joined
// from the parent mount's root and the mount point: /data bound at a
// second path reaches the store under names no text under /data matches.
TEST(ExposingMounts, StoreObjectsUnderAnotherPathOfTheData) {
  const std::string data_at_mnt = "60 1 179:3 / /mnt/d rw - ext4 /dev/block/data rw\n";
  const std::string store_at_srv =
      "61 1 179:3 /.morvane-ota-transactions /srv rw - ext4 /dev/block/data rw\n";
  const std::string local_at_l = "62 1 179:3 /local /mnt/l rw - ext4 /dev/block/data rw\n";
  const char* const refused = "recovery_store_object_mounted";
  const char* const accepted = "<nothing thrown>";
  const struct {
    const char* name;
    std::string lines;
    const char* token;
  } cases[] = {
      {"mount on active through a second path of /data",
       data_at_mnt + "70 60 0:40 / /mnt/d/.morvane-ota-transactions/active rw - tmpfs t rw\n",
       refused},
      {"mount on the backup through a second path",
       data_at_mnt +
           "70 60 0:40 /f /mnt/d/.morvane-ota-transactions/active/agent.backup rw - tmpfs t rw\n",
       refused},
      {"mount on the stage file through a second path",
       data_at_mnt + "70 60 0:40 /f /mnt/d/.dozore-stage rw - tmpfs t rw\n", refused},
      {"mount on the finish directory through a second path",
       data_at_mnt +
           "70 60 0:40 / /mnt/d/.morvane-quarry781-fullflow-20261016/ota-backup-finish rw - "
           "tmpfs t rw\n",
       refused},
      {"mount in the store through a bind of a data subdirectory",
       local_at_l + "70 62 0:40 / /mnt/l/x rw - tmpfs t rw\n", accepted},
      {"mount beside the store through a second path",
       data_at_mnt + "70 60 0:40 / /mnt/d/local/tmp/x rw - tmpfs t rw\n", accepted},
      {"mount with an escaped path through a second path",
       data_at_mnt + "70 60 0:40 / /mnt/d/.dozore\\040stage rw - tmpfs t rw\n", accepted},
      {"mount on top of the second path itself",
       data_at_mnt + "70 60 0:40 / /mnt/d rw - tmpfs t rw\n", accepted},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(verdict(kSystem + c.lines), c.token) << c.name;
  }
  // A bind of the store itself is refused already by its root.
  EXPECT_EQ(verdict(kSystem + store_at_srv), refused);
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

// The "dev" attribute's text read back: the device number the C library
// encodes, within the kernel's 12-bit major and 20-bit minor.
TEST(ExposingMounts, DeviceNumberOfItsText) {
  const uint64_t untouched = 0x5eed;
  const struct {
    const char* text;
    bool read;
    uint64_t dev;
  } cases[] = {
      {"179:2", true, makedev(179, 2)},
      {"0:0", true, makedev(0, 0)},
      {"4095:1048575", true, makedev(4095, 1048575)},
      {"259:65536", true, makedev(259, 65536)},
      {"4096:0", false, untouched},
      {"0:1048576", false, untouched},
      {"179", false, untouched},
      {"179:", false, untouched},
      {":2", false, untouched},
      {"179:02", false, untouched},
      {"179:2:3", false, untouched},
      {"-1:2", false, untouched},
      {" 179:2", false, untouched},
      {"179:2\n", false, untouched},
      {"179\n:2", false, untouched},
  };
  for (const auto& c : cases) {
    uint64_t dev = untouched;
    EXPECT_EQ(parse_device_number(c.text, dev), c.read) << c.text;
    EXPECT_EQ(dev, c.dev) << c.text;
    if (c.read) {
      EXPECT_EQ(device_number_text(dev), c.text);
    }
  }
}

}  // namespace
}  // namespace quarry781
