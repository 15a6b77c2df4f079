#include "keys.h"

#include <fcntl.h>
#include <openssl/curve25519.h>
#include <openssl/mem.h>
#include <openssl/rand.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "base/error.h"
#include "fs/sha256.h"
#include "kernel_text/hex.h"
#include "new_file.h"

namespace quarry781::sign {
namespace {

constexpr size_t kKeyFileBytes = 65;  // 64 hex characters and a line feed

// A std::string that holds secret text and is wiped when it goes.
struct SecretText {
  std::string text;
  ~SecretText() {
    if (!text.empty()) OPENSSL_cleanse(&text[0], text.size());
  }
};

// Returns -1 for anything else, uppercase included, so a seed has one accepted spelling; 'c' gives
// 12.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

PrivateKey::~PrivateKey() {
  OPENSSL_cleanse(private_key_, sizeof private_key_);
}

// The source keeps its public half, so public_key_hex() on it still answers, but its private bytes
// are gone.
PrivateKey::PrivateKey(PrivateKey&& other) noexcept {
  memcpy(private_key_, other.private_key_, sizeof private_key_);
  memcpy(public_key_, other.public_key_, sizeof public_key_);
  OPENSSL_cleanse(other.private_key_, sizeof other.private_key_);
}

PrivateKey PrivateKey::from_seed(const uint8_t (&seed)[32]) {
  PrivateKey key;
  ED25519_keypair_from_seed(key.public_key_, key.private_key_, seed);
  return key;
}

std::string PrivateKey::public_key_hex() const {
  return lower_hex(public_key_, sizeof public_key_);
}

std::string PrivateKey::sign(const std::string& message) const {
  uint8_t signature[64];
  if (ED25519_sign(signature, reinterpret_cast<const uint8_t*>(message.data()), message.size(),
                   private_key_) != 1) {
    throw std::runtime_error("signing failed");
  }
  // The signature is raw bytes and may contain zeros, so the length is passed explicitly.
  return std::string(reinterpret_cast<const char*>(signature), sizeof signature);
}

std::string generate_key_pair(const std::string& private_path, const std::string& public_path,
                              const Announce& announce) {
  uint8_t seed[32];
  RAND_bytes(seed, sizeof seed);
  SecretText seed_text{lower_hex(seed, sizeof seed) + "\n"};
  const PrivateKey key = PrivateKey::from_seed(seed);
  OPENSSL_cleanse(seed, sizeof seed);
  const std::string public_hex = key.public_key_hex();

  std::string private_name;
  std::string public_name;
  // Both parents are opened before either file exists, so a bad path fails with nothing to undo.
  // Cleanup later works through these same descriptors.
  const UniqueFd private_dir = open_parent_directory(private_path, private_name);
  const UniqueFd public_dir = open_parent_directory(public_path, public_name);
  // Stays outside the try: if the name is already taken, the handler below must not unlink that
  // older file.
  create_file_exclusive(private_dir.get(), private_name, seed_text.text, 0600, private_path);
  // Stays false when the public name already exists, so the handler leaves that file alone and
  // removes only the new private one. Giving the same path twice ends this way too.
  bool public_created = false;
  try {
    create_file_exclusive(public_dir.get(), public_name, public_hex + "\n", 0644, public_path);
    public_created = true;
    sync_directory(private_dir.get(), private_path);
    sync_directory(public_dir.get(), public_path);
    announce(public_hex);
  } catch (...) {
    // Best effort: the failure being reported is the one that matters.
    if (public_created) {
      ::unlinkat(public_dir.get(), public_name.c_str(), 0);
      ::fsync(public_dir.get());
    }
    ::unlinkat(private_dir.get(), private_name.c_str(), 0);
    ::fsync(private_dir.get());
    throw;
  }
  return public_hex;
}

PrivateKey load_private_key(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) throw std::runtime_error(syscall_message("cannot open private key", path));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw std::runtime_error("private key " + path + " is not a regular file");
  }
  if ((st.st_mode & 077) != 0) {
    throw std::runtime_error("private key " + path +
                             " is readable or writable by others; "
                             "it must have mode 0600");
  }
  SecretText text;
  text.text.assign(kKeyFileBytes + 1, '\0');
  const ssize_t n = ::read(fd.get(), &text.text[0], text.text.size());
  const bool shaped = n == static_cast<ssize_t>(kKeyFileBytes) && text.text[64] == '\n';
  uint8_t seed[32] = {};
  bool ok = shaped;
  for (size_t i = 0; ok && i < 32; ++i) {
    const int high = hex_value(text.text[2 * i]);
    const int low = hex_value(text.text[2 * i + 1]);
    ok = high >= 0 && low >= 0;
    seed[i] = static_cast<uint8_t>((high << 4) | (low & 0x0f));
  }
  if (!ok) {
    OPENSSL_cleanse(seed, sizeof seed);
    throw std::runtime_error("private key " + path +
                             " must hold 64 lowercase hexadecimal characters and a line feed");
  }
  PrivateKey key = PrivateKey::from_seed(seed);
  OPENSSL_cleanse(seed, sizeof seed);
  return key;
}

}  // namespace quarry781::sign
