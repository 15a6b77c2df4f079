/*
 * Hashes the whole string in one call and turns the 32 raw bytes into text through lower_hex.
 */
#include "fs/sha256.h"

#include <openssl/sha.h>

#include "kernel_text/hex.h"

namespace quarry781 {

std::string sha256_hex(const std::string& bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), digest);
  return lower_hex(digest, sizeof digest);
}

}  // namespace quarry781
