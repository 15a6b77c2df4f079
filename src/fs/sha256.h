// The digest form every pin is compared with: SHA-256 as 64 lowercase
// hexadecimal characters.
#pragma once

#include <string>

namespace quarry781 {

std::string sha256_hex(const std::string& bytes);

}  // namespace quarry781
