#include "kernel_text/proc_filesystems.h"

#include <gtest/gtest.h>

#include <string>

#include "env/environment_probe.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

// The head of a 3.4 kernel's list with SELinux on, as the kernel prints it.
constexpr char kWithSelinux[] =
    "nodev\tsysfs\nnodev\trootfs\nnodev\tbdev\nnodev\tproc\nnodev\tcgroup\nnodev\ttmpfs\n"
    "nodev\tdebugfs\nnodev\tsockfs\nnodev\tpipefs\nnodev\tanon_inodefs\nnodev\tdevpts\n"
    "\text3\n\text2\n\text4\nnodev\tramfs\n\tvfat\n\tmsdos\nnodev\tselinuxfs\nnodev\tfuse\n"
    "\tfuseblk\nnodev\tfusectl\n";

TEST(FilesystemListing, ReadsTheKernelsLines) {
  struct Case {
    const char* name;
    std::string text;
    const char* type;
    FilesystemListing expected;
  };
  const std::string without = "nodev\tsysfs\nnodev\tproc\n\text4\nnodev\tselinuxfs2\n";
  const Case cases[] = {
      {"listed, needing no device", kWithSelinux, "selinuxfs", FilesystemListing::Listed},
      {"listed, on a block device", kWithSelinux, "ext4", FilesystemListing::Listed},
      {"a longer name is another type", without, "selinuxfs", FilesystemListing::NotListed},
      {"a name's prefix is another type", without, "ext", FilesystemListing::NotListed},
      {"empty", "", "proc", FilesystemListing::Malformed},
      {"no line feed at the end", "nodev\tproc", "proc", FilesystemListing::Malformed},
      // Cut short by a bounded read: the absence of the rest is not known.
      {"cut in a line", "nodev\tproc\nnod", "selinuxfs", FilesystemListing::Malformed},
      {"no tab", "nodev proc\n", "proc", FilesystemListing::Malformed},
      {"another flag", "dev\tproc\n", "proc", FilesystemListing::Malformed},
      {"an empty name", "nodev\t\n", "proc", FilesystemListing::Malformed},
      {"a second tab", "nodev\tproc\tx\n", "proc", FilesystemListing::Malformed},
      {"a space in the name", "nodev\tselinux fs\n", "selinuxfs", FilesystemListing::Malformed},
      {"an empty line", "nodev\tproc\n\n", "proc", FilesystemListing::Malformed},
      {"a carriage return", "nodev\tproc\r\n", "proc", FilesystemListing::Malformed},
  };
  for (const Case& c : cases)
    EXPECT_EQ(filesystem_listing(c.text, c.type), c.expected) << c.name;
}

TEST(FilesystemListing, SelinuxIsOffOnlyWhenAWholeListLacksItsFileSystem) {
  EXPECT_FALSE(selinux_off_by_type_list(kWithSelinux));
  EXPECT_TRUE(selinux_off_by_type_list("nodev\tsysfs\nnodev\tproc\n\text4\n"));
  EXPECT_FALSE(selinux_off_by_type_list("nodev\tsysfs\nnodev\tproc"));
  EXPECT_FALSE(selinux_off_by_type_list(""));
}

// This machine's own list is read as the kernel prints it.
TEST(FilesystemListing, ThisKernelsListIsWellFormed) {
  const std::string text = test::read_text_file("/proc/filesystems");
  EXPECT_EQ(filesystem_listing(text, "proc"), FilesystemListing::Listed);
  EXPECT_NE(filesystem_listing(text, "selinuxfs"), FilesystemListing::Malformed);
}

}  // namespace
}  // namespace quarry781
