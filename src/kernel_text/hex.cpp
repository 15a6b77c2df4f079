/*
 * Converts between bytes and lowercase hex. The checker and the decoder both read characters
 * through lower_hex_digit, so they accept the same alphabet.
 */
#include "kernel_text/hex.h"

namespace quarry781 {
namespace {

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

int lower_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool is_lower_hex(std::string_view text, size_t length) {
  if (text.size() != length) return false;
  for (const char c : text) {
    if (lower_hex_digit(c) < 0) return false;
  }
  return true;
}

std::string lower_hex(const unsigned char* bytes, size_t length) {
  std::string text;
  text.reserve(length * 2);
  for (size_t i = 0; i < length; ++i) {
    // 0xa5 gives 'a' first, then '5'.
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0f];
  }
  return text;
}

bool decode_lower_hex(std::string_view text, unsigned char* bytes, size_t length) {
  if (text.size() != 2 * length) return false;
  for (size_t i = 0; i < length; ++i) {
    const int high = lower_hex_digit(text[2 * i]);
    const int low = lower_hex_digit(text[2 * i + 1]);
    // Checked before combining, as a -1 would otherwise be mixed into the byte; pairs ahead of a
    // bad one have already been written.
    if (high < 0 || low < 0) return false;
    bytes[i] = static_cast<unsigned char>(high * 16 + low);
  }
  return true;
}

}  // namespace quarry781
