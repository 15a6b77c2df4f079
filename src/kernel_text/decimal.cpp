/*
 * Parses unsigned decimals through one shared digit loop; the stricter reader first drops one line
 * feed and refuses a leading zero, while the other passes its text on untouched.
 */
#include "kernel_text/decimal.h"

#include <string_view>

namespace quarry781 {
namespace {

// 1 to 20 digits within range; value is written only on success.
bool parse_digits(std::string_view digits, uint64_t& value) {
  if (digits.empty() || digits.size() > 20) return false;
  uint64_t parsed = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tested before multiplying, because unsigned arithmetic wraps silently: with parsed at
    // 1844674407370955161, digit 5 passes and 6 is refused.
    if (parsed > (UINT64_MAX - digit) / 10) return false;
    parsed = parsed * 10 + digit;
  }
  value = parsed;
  return true;
}

}  // namespace

bool parse_decimal_u64(const std::string& text, uint64_t& value) {
  std::string_view digits(text);
  if (!digits.empty() && digits.back() == '\n') digits.remove_suffix(1);
  if (digits.size() > 1 && digits.front() == '0') return false;
  return parse_digits(digits, value);
}

bool parse_decimal(const std::string& text, uint64_t& out) {
  return parse_digits(text, out);
}

}  // namespace quarry781
