/*
 * Checks an Ed25519 signature over a message's exact bytes; a wrong signature length or a key that
 * does not decode gives false before the curve check runs.
 */
#include <openssl/curve25519.h>

#include <cstdint>

#include "kernel_text/hex.h"
#include "manifest/signed_input.h"

namespace quarry781 {
namespace {

bool decode_public_key(const std::string& hex, uint8_t (&key)[32]) {
  return decode_lower_hex(hex, key, sizeof key);
}

}  // namespace

bool verify_manifest_signature(const std::string& message, const std::string& signature,
                               const std::string& public_key_hex) {
  // ED25519_verify takes no signature length and reads 64 bytes, so a shorter string would be read
  // past its end.
  if (signature.size() != 64) return false;
  uint8_t key[32];
  if (!decode_public_key(public_key_hex, key)) return false;
  return ED25519_verify(reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                        reinterpret_cast<const uint8_t*>(signature.data()), key) == 1;
}

}  // namespace quarry781
