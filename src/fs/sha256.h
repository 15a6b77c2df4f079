// The digest form every pin is compared with: SHA-256 as 64 lowercase
// hexadecimal characters.
#pragma once

#include <string>

namespace quarry781 {

std::string sha256_hex(const std::string& bytes);

// 64 lowercase hex characters from 32 raw bytes.
std::string lower_hex(const unsigned char* bytes, size_t length);

}  // namespace quarry781
