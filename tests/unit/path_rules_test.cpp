#include "fs/path_rules.h"

#include <gtest/gtest.h>

namespace quarry781 {
namespace {

struct PathCase {
  std::string path;
  bool safe;
  bool strict;
};

std::string long_path(size_t length) {
  std::string path = "/";
  while (path.size() < length) {
    const size_t left = length - path.size();
    // Components stay at 200 bytes or fewer, so only the total length is at stake. For 4095,
    // twenty rounds of 201 bytes bring the path to 4021, and the last component takes the
    // remaining 74 without a slash after it.
    path += std::string(std::min<size_t>(left, 200), 'a');
    if (path.size() < length) path += '/';
  }
  return path;
}

TEST(PathRules, SafeAndStrictAbsolutePaths) {
  // The NUL case passes its length, 9, because the literal would otherwise end at "/data/x" and be
  // accepted.
  const std::vector<PathCase> cases = {
      {"", false, false},
      {"/", false, false},
      {"a", false, false},
      {"/a", true, true},
      {"data/x", false, false},
      {"/data/", false, false},
      {"//data", false, false},
      {"/data//x", false, false},
      {"/data/./x", false, false},
      {"/data/../x", false, false},
      {"/data/.", false, false},
      {"/data/..", false, false},
      {"/data/.x/..y", true, true},
      {"/data/x\ny", false, false},
      {"/data/x\ry", false, false},
      {std::string("/data/x\0y", 9), false, false},
      {"/data/a b", true, false},
      {"/data/a=b", true, false},
      {"/data/a\\b", true, false},
      {"/data/a\x7f", true, false},
      {"/data/\xc3\xa9", true, false},
      {"/data/.morvane-ota-transactions", true, true},
      {long_path(4095), true, true},
      {long_path(4096), false, false},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(is_safe_absolute_path(c.path), c.safe) << c.path.size() << " " << c.path;
    EXPECT_EQ(is_strict_absolute_path(c.path), c.strict) << c.path.size() << " " << c.path;
  }
}

// The limit is inclusive: the seven characters of "A.b_c-9" pass at 7 and fail at 6. Only "." and
// ".." are barred among names made of dots.
TEST(PathRules, SafeName) {
  EXPECT_TRUE(is_safe_name("b8e4f0d2-5a31-4c7e-8f19-2d6a0e9b3c58", 128));
  EXPECT_TRUE(is_safe_name("A.b_c-9", 7));
  EXPECT_TRUE(is_safe_name("...", 3));
  EXPECT_FALSE(is_safe_name("A.b_c-9", 6));
  for (const char* bad : {"", ".", "..", "a/b", "a b", "a\n", "a:b", "\xc3\xa9"}) {
    EXPECT_FALSE(is_safe_name(bad, 128)) << bad;
  }
  EXPECT_TRUE(is_safe_name(std::string(128, 'x'), 128));
  EXPECT_FALSE(is_safe_name(std::string(129, 'x'), 128));
}

TEST(PathRules, SubtreesByText) {
  struct Case {
    const char* path;
    const char* top;
    bool strictly_beneath;
    bool at_or_beneath;
  };
  const Case cases[] = {
      {"/system", "/system", false, true},
      {"/system/lib", "/system", true, true},
      {"/system/lib/libc.so", "/system/lib", true, true},
      {"/systemx", "/system", false, false},
      {"/system2/lib", "/system", false, false},
      {"/sys", "/system", false, false},
      {"/", "/system", false, false},
      {"/data/system", "/system", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_strictly_beneath(c.path, c.top), c.strictly_beneath) << c.path << " " << c.top;
    EXPECT_EQ(is_at_or_beneath(c.path, c.top), c.at_or_beneath) << c.path << " " << c.top;
  }
}

}  // namespace
}  // namespace quarry781
