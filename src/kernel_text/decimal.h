// The two decimal readers of kernel text. Both refuse a sign, any byte
// other than a digit, and a value above 2^64 - 1, and leave the output
// unchanged on refusal.
#pragma once

#include <cstdint>
#include <string>

namespace quarry781 {

// A canonical unsigned decimal as the kernel prints one: 1 to 20 digits, no
// leading zero (but "0"), at most one trailing line feed.
bool parse_decimal_u64(const std::string& text, uint64_t& value);

// 1 to 20 digits and nothing else, leading zeros allowed; for the names of
// /proc entries.
bool parse_decimal(const std::string& text, uint64_t& out);

}  // namespace quarry781
