/*
 * Checks the lower-case hex helpers in both directions: bytes to text, text back to bytes, the
 * yes/no check and the lookup of a single digit.
 */
#include "kernel_text/hex.h"

#include <gtest/gtest.h>

namespace quarry781 {
namespace {

TEST(LowerHex, WritesAndReadsLowerCaseOnly) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(lower_hex(bytes, sizeof bytes), "000fa5ff");
  unsigned char back[4] = {};
  ASSERT_TRUE(decode_lower_hex("000fa5ff", back, sizeof back));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(back), 4),
            std::string(reinterpret_cast<const char*>(bytes), 4));

  struct Case {
    const char* text;
    size_t length;
    bool hex;
  };
  // The length is passed apart from the text: "abc" with length 4 takes in the terminating NUL and
  // fails, while "abcd" with length 3 sees just "abc" and fails for its odd length.
  const Case cases[] = {
      {"0123456789abcdef", 16, true},
      {"", 0, true},
      {"ABCDEF", 6, false},
      {"0123456789abcdeg", 16, false},
      {"abc", 4, false},
      {"abcd", 3, false},
      {" abc", 4, false},
      {"ab\n", 3, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_lower_hex(c.text, c.length), c.hex) << c.text;

  unsigned char two[2];
  // Two output bytes need exactly four digits: three or five are refused, and so are four in upper
  // case.
  EXPECT_FALSE(decode_lower_hex("ABCD", two, 2));
  EXPECT_FALSE(decode_lower_hex("abc", two, 2));
  EXPECT_FALSE(decode_lower_hex("abcde", two, 2));
  EXPECT_EQ(lower_hex_digit('f'), 15);
  EXPECT_EQ(lower_hex_digit('F'), -1);
  EXPECT_EQ(lower_hex_digit('/'), -1);
}

}  // namespace
}  // namespace quarry781
