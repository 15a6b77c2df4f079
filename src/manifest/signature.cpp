#include <openssl/curve25519.h>

#include <cstdint>

#include "manifest/signed_input.h"

namespace quarry781 {
namespace {

bool decode_nibble(char c, uint8_t& value) {
  if (c >= '0' && c <= '9') {
    value = static_cast<uint8_t>(c - '0');
  } else if (c >= 'a' && c <= 'f') {
    value = static_cast<uint8_t>(c - 'a' + 10);
  } else {
    return false;
  }
  return true;
}

bool decode_public_key(const std::string& hex, uint8_t (&key)[32]) {
  if (hex.size() != 64) return false;
  for (size_t i = 0; i < 32; ++i) {
    uint8_t high = 0;
    uint8_t low = 0;
    if (!decode_nibble(hex[2 * i], high) || !decode_nibble(hex[2 * i + 1], low)) return false;
    key[i] = static_cast<uint8_t>((high << 4) | low);
  }
  return true;
}

}  // namespace

bool verify_manifest_signature(const std::string& message, const std::string& signature,
                               const std::string& public_key_hex) {
  if (signature.size() != 64) return false;
  uint8_t key[32];
  if (!decode_public_key(public_key_hex, key)) return false;
  return ED25519_verify(reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                        reinterpret_cast<const uint8_t*>(signature.data()), key) == 1;
}

}  // namespace quarry781
