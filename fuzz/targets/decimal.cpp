// The two decimal readers of kernel text. parse_decimal_u64 accepts exactly
// the canonical decimals of 0..2^64-1 (the text std::to_string gives) with
// at most one line feed after them; parse_decimal (for /proc entry names)
// accepts 1 to 20 digits, leading zeros included, within range. Both leave the
// output untouched when they refuse.
#include <algorithm>
#include <cstdint>
#include <string>

#include "fuzz_target.h"
#include "kernel_text/decimal.h"

namespace {

using quarry781_fuzz::check;

constexpr uint64_t kUntouched = 0x5eed5eed5eed5eedULL;

bool all_digits(const std::string& text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The digits' value, or false past 2^64-1: decided on the text (without
// leading zeros, at most the 20 digits of the largest value and not above
// it), not by the arithmetic under test.
bool digits_in_range(const std::string& digits, uint64_t& value) {
  const size_t first = std::min(digits.find_first_not_of('0'), digits.size());
  const std::string significant = digits.substr(first);
  const std::string largest = "18446744073709551615";
  if (significant.size() > largest.size() ||
      (significant.size() == largest.size() && significant > largest)) {
    return false;
  }
  uint64_t sum = 0;
  for (const char c : significant)
    sum = sum * 10 + static_cast<uint64_t>(c - '0');
  value = sum;
  return true;
}

void check_canonical(const std::string& text) {
  const bool one_line_feed = !text.empty() && text.back() == '\n';
  const std::string body = one_line_feed ? text.substr(0, text.size() - 1) : text;
  uint64_t expected = 0;
  const bool canonical =
      all_digits(body) && digits_in_range(body, expected) && std::to_string(expected) == body;
  uint64_t value = kUntouched;
  const bool accepted = quarry781::parse_decimal_u64(text, value);
  check(accepted == canonical, "parse_decimal_u64 accepts exactly the canonical decimals");
  check(accepted ? value == expected : value == kUntouched,
        "parse_decimal_u64 gives the value, or leaves the output untouched");
}

void check_name(const std::string& text) {
  uint64_t expected = 0;
  const bool in_range = all_digits(text) && text.size() <= 20 && digits_in_range(text, expected);
  uint64_t value = kUntouched;
  const bool accepted = quarry781::parse_decimal(text, value);
  check(accepted == in_range, "parse_decimal accepts exactly the 1 to 20 digits within range");
  check(accepted ? value == expected : value == kUntouched,
        "parse_decimal gives the value, or leaves the output untouched");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = quarry781_fuzz::input_text(data, size);
  check_canonical(text);
  check_name(text);
  return 0;
}
