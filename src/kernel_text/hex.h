// Lowercase hexadecimal, the only form this system reads or writes: kernel
// device numbers in maps, digests, keys, identifiers and file-system UUIDs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quarry781 {

// The value of one of "0123456789abcdef", or -1 for any other byte
// (upper-case digits included).
int lower_hex_digit(char c);

// Exactly length characters, each a lowercase hex digit.
bool is_lower_hex(std::string_view text, size_t length);

// Two lowercase hex characters per byte, high nibble first.
std::string lower_hex(const unsigned char* bytes, size_t length);

// The bytes of exactly 2 * length lowercase hex characters into bytes;
// false (bytes then undefined) for any other text.
bool decode_lower_hex(std::string_view text, unsigned char* bytes, size_t length);

}  // namespace quarry781
