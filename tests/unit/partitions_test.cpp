/*
 * Checks that partition table text is accepted only in the kernel's layout: the exact header, an
 * empty line, then lines of four fields. Fields may be padded with several spaces, and one bad
 * line refuses the whole text.
 */
#include <gtest/gtest.h>

#include "fs_test_util.h"
#include "recovery/system_device_aliases.h"

namespace quarry781 {
namespace {

using test::thrown;

// The second line feed is the empty line after the header, which the parser insists on.
constexpr char kHeader[] = "major minor  #blocks  name\n\n";

TEST(Partitions, LinesAsTheKernelWritesThem) {
  const std::vector<PartitionLine> lines = parse_partitions(std::string(kHeader) +
                                                            "   7        0      16384 loop0\n"
                                                            " 179        0    7634944 mmcblk0\n"
                                                            " 179        9     786432 mmcblk0p9\n"
                                                            " 259        0 4294967296 loop0p1\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].major, 7u);
  EXPECT_EQ(lines[0].minor, 0u);
  EXPECT_EQ(lines[0].name, "loop0");
  EXPECT_EQ(lines[2].major, 179u);
  EXPECT_EQ(lines[2].minor, 9u);
  EXPECT_EQ(lines[2].name, "mmcblk0p9");
  // The block count of this line is 4294967296, which does not fit 32 bits and is accepted; the
  // same number as a major is refused below.
  EXPECT_EQ(lines[3].major, 259u);
  // A header without devices is valid and gives an empty list, unlike an entirely empty text.
  EXPECT_TRUE(parse_partitions(kHeader).empty());
}

TEST(Partitions, AnythingElseIsRefused) {
  const std::string loop = "   7        0      16384 loop0\n";
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"no empty line after the header", "major minor  #blocks  name\n" + loop},
      {"another header", "major minor #blocks name\n\n" + loop},
      {"a line without its end", std::string(kHeader) + "   7        0      16384 loop0"},
      {"three fields", std::string(kHeader) + "   7        0      16384\n"},
      {"five fields", std::string(kHeader) + "   7        0      16384 loop0 x\n"},
      {"a tab", std::string(kHeader) + "   7\t0      16384 loop0\n"},
      {"a sign", std::string(kHeader) + "  -7        0      16384 loop0\n"},
      {"a leading zero", std::string(kHeader) + "  07        0      16384 loop0\n"},
      {"a major beyond 32 bits", std::string(kHeader) + "4294967296 0 16384 loop0\n"},
      {"an empty line", std::string(kHeader) + loop + "\n"},
  };
  // The cases share one message, so only the name tells which of them failed.
  for (const auto& c : cases) {
    EXPECT_EQ(thrown([&] { parse_partitions(c.text); }), "recovery_partitions_invalid") << c.name;
  }
}

}  // namespace
}  // namespace quarry781
