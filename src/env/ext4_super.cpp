/*
 * Reads the UUID out of raw super-block bytes as text, and folds such a text into the two-word
 * file-system id. Both directions share one hyphen rule, so text written by the first function is
 * accepted by the second.
 */
#include "env/ext4_super.h"

#include "kernel_text/hex.h"

namespace quarry781 {
namespace {

constexpr size_t kMagicAt = 0x38;
constexpr size_t kUuidAt = 0x68;
constexpr size_t kUuidBytes = 16;

// Whether a hyphen comes before UUID byte i in the 8-4-4-4-12 text.
bool hyphen_before(size_t i) {
  return i == 4 || i == 6 || i == 8 || i == 10;
}

bool uuid_bytes(const std::string& text, unsigned char (&bytes)[kUuidBytes]) {
  if (text.size() != 36) return false;
  size_t at = 0;
  for (size_t i = 0; i < kUuidBytes; ++i) {
    // The index steps past the hyphen within the test. 32 digits and 4 hyphens make 36, so the
    // size check above keeps each access in range.
    if (hyphen_before(i) && text[at++] != '-') return false;
    if (!decode_lower_hex(std::string_view(text).substr(at, 2), &bytes[i], 1)) return false;
    at += 2;
  }
  return true;
}

uint64_t little_endian_u64(const unsigned char* bytes) {
  uint64_t value = 0;
  // Starts at the highest byte, so bytes 01 02 followed by six zeros give 0x0201.
  for (size_t i = 8; i > 0; --i)
    value = (value << 8) | bytes[i - 1];
  return value;
}

}  // namespace

bool ext4_super_uuid(const unsigned char (&super)[kExt4SuperBytes], std::string& uuid) {
  // Stored low byte first: 0x53 then 0xEF gives 0xEF53. On a mismatch uuid keeps its old text.
  if ((super[kMagicAt] | (super[kMagicAt + 1] << 8)) != static_cast<int>(kExt4SuperMagic))
    return false;
  uuid.clear();
  for (size_t i = 0; i < kUuidBytes; ++i) {
    if (hyphen_before(i)) uuid += '-';
    uuid += lower_hex(&super[kUuidAt + i], 1);
  }
  return true;
}

bool ext4_fsid_of_uuid(const std::string& uuid, uint32_t (&fsid)[2]) {
  unsigned char bytes[kUuidBytes];
  if (!uuid_bytes(uuid, bytes)) return false;
  const uint64_t folded = little_endian_u64(bytes) ^ little_endian_u64(bytes + 8);
  fsid[0] = static_cast<uint32_t>(folded);
  fsid[1] = static_cast<uint32_t>(folded >> 32);
  return true;
}

}  // namespace quarry781
