/*
 * Checks two pure parsers on literal text, with no file read: one yields a boot id or an empty
 * string, the other reports "permissive" for a plain zero and "enforcing" for the other texts
 * tried.
 */
#include "env/environment_probe.h"

#include <gtest/gtest.h>

namespace quarry781 {
namespace {

TEST(EnvironmentProbe, BootIdFromTheBytesRead) {
  const std::string uuid = "8f2c1d7e-3b4a-4c59-9e61-0a7b2c3d4e5f";
  EXPECT_EQ(boot_id_from_bytes(uuid + "\n"), uuid);
  EXPECT_EQ(boot_id_from_bytes(uuid), uuid);
  const char* unsafe[] = {"8f2c1d7e 3b4a", "8f2c/1d7e", "8f2c1d7e\n\n", "\n", "", ".", "..",
                          "8f2c1d7e\r\n"};
  for (const char* text : unsafe)
    EXPECT_EQ(boot_id_from_bytes(text), "") << text;
  // 128 characters is the longest id accepted; one more gives the empty string.
  EXPECT_EQ(boot_id_from_bytes(std::string(128, 'a')), std::string(128, 'a'));
  EXPECT_EQ(boot_id_from_bytes(std::string(129, 'a')), "");
}

TEST(EnvironmentProbe, SelinuxStateFromTheEnforceText) {
  EXPECT_EQ(selinux_state_from_text("0\n"), "permissive");
  EXPECT_EQ(selinux_state_from_text("0"), "permissive");
  EXPECT_EQ(selinux_state_from_text("0\r\n"), "permissive");
  // Doubtful text, even empty or "00", counts as enforcing.
  for (const char* text : {"1\n", "1", "", "00", " 0", "permissive"})
    EXPECT_EQ(selinux_state_from_text(text), "enforcing") << text;
}

}  // namespace
}  // namespace quarry781
