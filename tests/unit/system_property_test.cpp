#include "env/system_property.h"

#include <gtest/gtest.h>

namespace quarry781 {
namespace {

TEST(BuildProp, FirstDefinitionWinsAndOnlyWholeNamesMatch) {
  const std::string text =
      "# comment\nro.product.model.x=no\nro.product.model=MBX S905\n"
      "ro.product.model=second\nro.build.version.sdk=19";
  EXPECT_EQ(find_build_prop_value(text, "ro.product.model"), "MBX S905");
  EXPECT_EQ(find_build_prop_value(text, "ro.build.version.sdk"), "19");
  EXPECT_EQ(find_build_prop_value(text, "ro.build"), "");
  EXPECT_EQ(find_build_prop_value(text, "missing"), "");
  EXPECT_EQ(find_build_prop_value("a=\n", "a"), "");
}

TEST(BuildProp, ValuesAreCutAt91Bytes) {
  EXPECT_EQ(find_build_prop_value("a=" + std::string(100, 'v') + "\n", "a"), std::string(91, 'v'));
}

}  // namespace
}  // namespace quarry781
