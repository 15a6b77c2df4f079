// The RFC 8032 section 7.1 vectors through the system's signature check and
// through the signing tool's verify command.
#include <openssl/curve25519.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fs/sha256.h"
#include "kernel_text/hex.h"
#include "manifest/signed_input.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

struct Vector {
  std::string name;
  std::string seed;
  std::string public_key_hex;
  std::string message;
  std::string signature;
};

// A lone "-" stands for an empty field, since the >> extraction in load_vectors skips whitespace
// and could not see an empty column. Otherwise two hex digits make one byte: "0aff" becomes 0x0a,
// 0xff. The i + 1 bound drops an unpaired last digit.
std::string unhex(const std::string& hex) {
  if (hex == "-") return "";
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::vector<Vector> load_vectors() {
  std::ifstream in(std::string(OTA_FINISH_TEST_DATA) + "/rfc8032-ed25519.txt");
  std::vector<Vector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    Vector v;
    std::string seed, message, signature;
    // Five columns split at whitespace, in this order. The public key stays as hex text because
    // verify_manifest_signature, the signing tool and the lower_hex comparison all use it in that
    // form.
    fields >> v.name >> seed >> v.public_key_hex >> message >> signature;
    v.seed = unhex(seed);
    v.message = unhex(message);
    v.signature = unhex(signature);
    vectors.push_back(v);
  }
  return vectors;
}

// The other tests loop over load_vectors(), which returns an empty list when the file cannot be
// opened, so they would then pass without checking anything. This count rules that out.
TEST(Ed25519Vectors, AllFourAreLoaded) {
  const std::vector<Vector> vectors = load_vectors();
  ASSERT_EQ(vectors.size(), 4u);
  EXPECT_EQ(vectors[3].name, "TEST-1024");
  EXPECT_EQ(vectors[3].message.size(), 1023u);
}

// Signing from the seed reproduces the published signature, so the vector
// file is transcribed right and a verify result below means something.
TEST(Ed25519Vectors, SeedsReproduceKeysAndSignatures) {
  for (const Vector& v : load_vectors()) {
    uint8_t public_key[32], private_key[64], signature[64];
    // The call reads 32 bytes through the pointer, so each seed column must hold 64 hex digits.
    ED25519_keypair_from_seed(public_key, private_key,
                              reinterpret_cast<const uint8_t*>(v.seed.data()));
    EXPECT_EQ(lower_hex(public_key, 32), v.public_key_hex) << v.name;
    // Ed25519 signing is deterministic, so the result can be compared byte for byte. A failed call
    // would leave nothing to compare, hence the ASSERT.
    ASSERT_EQ(ED25519_sign(signature, reinterpret_cast<const uint8_t*>(v.message.data()),
                           v.message.size(), private_key),
              1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(signature), 64), v.signature) << v.name;
  }
}

TEST(Ed25519Vectors, VerifyAcceptsExactlyThePublishedTriples) {
  for (const Vector& v : load_vectors()) {
    EXPECT_TRUE(verify_manifest_signature(v.message, v.signature, v.public_key_hex)) << v.name;

    // One flipped bit at byte 10 lies in R, the first 32 bytes of the signature. The tool test
    // below flips byte 40, which lies in S.
    std::string bad_signature = v.signature;
    bad_signature[10] ^= 0x01;
    EXPECT_FALSE(verify_manifest_signature(v.message, bad_signature, v.public_key_hex)) << v.name;
    EXPECT_FALSE(verify_manifest_signature(v.message + "\n", v.signature, v.public_key_hex))
        << v.name;
    // The length must be exactly 64: 63 bytes are refused here and 65 in the next check.
    EXPECT_FALSE(verify_manifest_signature(v.message, v.signature.substr(0, 63), v.public_key_hex))
        << v.name;
    EXPECT_FALSE(verify_manifest_signature(v.message, v.signature + "\n", v.public_key_hex))
        << v.name;
    std::string upper_key = v.public_key_hex;
    for (char& c : upper_key)
      c = static_cast<char>(toupper(c));
    // A key without the letters a to f is unchanged by toupper and would rightly verify, so it is
    // skipped.
    if (upper_key != v.public_key_hex) {
      EXPECT_FALSE(verify_manifest_signature(v.message, v.signature, upper_key)) << v.name;
    }
    // Dropping two digits leaves a key of 31 bytes.
    EXPECT_FALSE(verify_manifest_signature(v.message, v.signature, v.public_key_hex.substr(2)))
        << v.name;
  }
}

TEST(Ed25519Vectors, SigningToolVerifiesThemToo) {
  test::TempDir dir;
  for (const Vector& v : load_vectors()) {
    const std::string message = dir.write(v.name + ".msg", v.message);
    const std::string good = dir.write(v.name + ".sig", v.signature);
    std::string flipped = v.signature;
    flipped[40] ^= 0x80;
    const std::string bad = dir.write(v.name + ".bad", flipped);
    const auto verify = [&](const std::string& signature) {
      return test::run_program(OTA_FINISH_SIGN, {"verify", "--public", v.public_key_hex,
                                                 "--manifest", message, "--signature", signature});
    };
    // A manifest file holds 1 to 8192 bytes on the device, so the tool,
    // like the device, refuses the empty message of TEST 1.
    EXPECT_EQ(verify(good).exit_status, v.message.empty() ? 1 : 0) << v.name;
    EXPECT_EQ(verify(bad).exit_status, 1) << v.name;
  }
}

}  // namespace
}  // namespace quarry781
