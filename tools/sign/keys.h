// Ed25519 key files of the signing tool. The private key file holds the
// 32-byte seed as 64 lowercase hex characters and a line feed, mode 0600;
// the public key file holds the public key in the same form, which is the
// form of manifest.public_key in a pins file.
#pragma once

#include <cstdint>
#include <string>

#include "new_file.h"

namespace quarry781::sign {

// A loaded private key; the secret bytes are wiped on destruction.
class PrivateKey {
 public:
  PrivateKey() = default;
  ~PrivateKey();
  PrivateKey(const PrivateKey&) = delete;
  PrivateKey& operator=(const PrivateKey&) = delete;
  // Moves the key and wipes the source.
  PrivateKey(PrivateKey&& other) noexcept;
  PrivateKey& operator=(PrivateKey&&) = delete;

  static PrivateKey from_seed(const uint8_t (&seed)[32]);
  std::string public_key_hex() const;
  std::string sign(const std::string& message) const;

 private:
  uint8_t private_key_[64] = {};  // BoringSSL form: seed then public key
  uint8_t public_key_[32] = {};
};

// Makes a fresh key pair: the private key file exclusively with mode 0600,
// then the public key file exclusively with mode 0644, syncs both
// directories and announces the public key's hex. A failure at any step,
// the announce included, removes both files again. Returns the hex.
std::string generate_key_pair(const std::string& private_path, const std::string& public_path,
                              const Announce& announce);

// Reads a private key file; refuses one that others can read or write, that
// is a link, or that does not hold exactly one seed.
PrivateKey load_private_key(const std::string& path);

}  // namespace quarry781::sign
