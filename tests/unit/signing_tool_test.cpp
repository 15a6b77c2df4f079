// The signing tool end to end: keygen, issue, verify, and the system's own
// validation of what it issued.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "fs/sha256.h"
#include "fs_test_util.h"
#include "manifest/manifest_policy.h"
#include "pins_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

using test::ProgramResult;
using test::run_program;

ProgramResult sign(const std::vector<std::string>& args) {
  return run_program(OTA_FINISH_SIGN, args);
}

class SigningTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const ProgramResult keygen =
        sign({"keygen", "--private", dir_.join("key"), "--public", dir_.join("key.pub")});
    ASSERT_EQ(keygen.exit_status, 0) << keygen.err;
    public_hex_ = test::read_text_file(dir_.join("key.pub")).substr(0, 64);
    pins_ = parse_pins_file(test::read_text_file(OTA_FINISH_EXAMPLE_PINS));
    pins_.manifest_public_key = public_hex_;
    pins_path_ = dir_.write("pins.json", render_pins_file(pins_));
    out_ = dir_.mkdir("out", 0700);
  }

  ProgramResult issue(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"issue", "--pins", pins_path_, "--key",     dir_.join("key"),
                                     "--out", out_,     "--issued", "1797415789"};
    args.insert(args.end(), extra.begin(), extra.end());
    return sign(args);
  }

  bool out_is_empty() const {
    return ::access((out_ + "/manifest.json").c_str(), F_OK) != 0 &&
           ::access((out_ + "/manifest.sig").c_str(), F_OK) != 0;
  }

  test::TempDir dir_;
  BuildPins pins_;
  std::string public_hex_;
  std::string pins_path_;
  std::string out_;
};

TEST_F(SigningTool, KeygenWritesAPrivateKeyAndNeverPrintsIt) {
  struct stat st;
  ASSERT_EQ(::stat(dir_.join("key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string secret = test::read_text_file(dir_.join("key"));
  EXPECT_EQ(secret.size(), 65u);
  EXPECT_TRUE(is_lower_hex64(public_hex_));
  EXPECT_EQ(test::read_text_file(dir_.join("key.pub")), public_hex_ + "\n");

  const ProgramResult fresh =
      sign({"keygen", "--private", dir_.join("key3"), "--public", dir_.join("key3.pub")});
  ASSERT_EQ(fresh.exit_status, 0);
  const std::string fresh_secret = test::read_text_file(dir_.join("key3")).substr(0, 64);
  EXPECT_EQ(fresh.out, "public key " + test::read_text_file(dir_.join("key3.pub")));
  EXPECT_EQ(fresh.out.find(fresh_secret), std::string::npos);
  EXPECT_EQ(fresh.err.find(fresh_secret), std::string::npos);

  const ProgramResult again =
      sign({"keygen", "--private", dir_.join("key2"), "--public", dir_.join("key.pub")});
  EXPECT_EQ(again.exit_status, 1);
  // The public file existed: nothing of the new pair is left behind.
  EXPECT_NE(::access(dir_.join("key2").c_str(), F_OK), 0);
  EXPECT_EQ(sign({"keygen", "--private", dir_.join("key")}).exit_status, 2);
}

TEST_F(SigningTool, IssuedManifestVerifiesAndPassesTheSystemsValidation) {
  const ProgramResult issued =
      issue({"--valid-for", "900", "--export-receipt", std::string(64, 'e')});
  ASSERT_EQ(issued.exit_status, 0) << issued.err;
  const std::string manifest = test::read_text_file(out_ + "/manifest.json");
  const std::string signature = test::read_text_file(out_ + "/manifest.sig");
  EXPECT_EQ(issued.out, sha256_hex(manifest) + "\n");
  EXPECT_EQ(signature.size(), 64u);
  struct stat st;
  ASSERT_EQ(::stat((out_ + "/manifest.sig").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(::stat((out_ + "/manifest.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const Manifest m = validate_manifest(manifest, 1797415789 + 899, pins_);
  EXPECT_EQ(m.expires_unix, 1797415789u + 900);
  EXPECT_EQ(m.export_receipt_sha256, std::string(64, 'e'));
  EXPECT_EQ(m.normal600_evidence_sha256, std::string(64, '0'));

  EXPECT_EQ(sign({"verify", "--public", public_hex_, "--manifest", out_ + "/manifest.json",
                  "--signature", out_ + "/manifest.sig"})
                .exit_status,
            0);

  // Other pins: the same bytes are not the canonical manifest there.
  BuildPins other = pins_;
  other.boot_id[0] = other.boot_id[0] == 'a' ? 'b' : 'a';
  EXPECT_EQ(test::thrown([&] { validate_manifest(manifest, 1797415789, other); }),
            "finish_manifest_not_exact_fresh_canonical");
}

TEST_F(SigningTool, VerifyRefusesWhatTheDeviceWouldRefuse) {
  ASSERT_EQ(issue().exit_status, 0);
  const std::string manifest = test::read_text_file(out_ + "/manifest.json");
  const std::string signature = test::read_text_file(out_ + "/manifest.sig");
  const auto verify = [&](const std::string& m, const std::string& s) {
    return sign({"verify", "--public", public_hex_, "--manifest", dir_.write("m", m), "--signature",
                 dir_.write("s", s)})
        .exit_status;
  };
  EXPECT_EQ(verify(manifest, signature), 0);
  EXPECT_EQ(verify(manifest + "\n", signature), 1);
  EXPECT_EQ(verify(manifest, signature + "\n"), 1);
  EXPECT_EQ(verify(manifest, signature.substr(0, 63)), 1);
  EXPECT_EQ(verify(manifest, sha256_hex(signature) + sha256_hex(signature)), 1);
  EXPECT_EQ(sign({"verify", "--public", "XYZ", "--manifest", out_ + "/manifest.json", "--signature",
                  out_ + "/manifest.sig"})
                .exit_status,
            2);
  EXPECT_EQ(sign({"verify", "--public", public_hex_}).exit_status, 2);
}

TEST_F(SigningTool, FailedIssueLeavesNoFiles) {
  struct Case {
    const char* name;
    std::vector<std::string> extra;
  };
  const std::vector<Case> cases = {
      {"window of 901 seconds", {"--valid-for", "901"}},
      {"window of 0 seconds", {"--valid-for", "0"}},
      {"uppercase evidence", {"--normal600-evidence", std::string(64, 'A')}},
      {"short receipt", {"--export-receipt", std::string(63, 'a')}},
  };
  for (const Case& c : cases) {
    const ProgramResult result = issue(c.extra);
    EXPECT_NE(result.exit_status, 0) << c.name;
    EXPECT_FALSE(result.err.empty()) << c.name;
    EXPECT_TRUE(out_is_empty()) << c.name;
  }

  // A key that does not belong to the pins file.
  ASSERT_EQ(
      sign({"keygen", "--private", dir_.join("k2"), "--public", dir_.join("k2.pub")}).exit_status,
      0);
  const ProgramResult wrong_key =
      sign({"issue", "--pins", pins_path_, "--key", dir_.join("k2"), "--out", out_});
  EXPECT_EQ(wrong_key.exit_status, 1);
  EXPECT_NE(wrong_key.err.find("does not belong to manifest.public_key"), std::string::npos);
  EXPECT_TRUE(out_is_empty());

  // A private key that others can read is refused.
  ASSERT_EQ(::chmod(dir_.join("key").c_str(), 0644), 0);
  EXPECT_EQ(issue().exit_status, 1);
  EXPECT_TRUE(out_is_empty());
  ASSERT_EQ(::chmod(dir_.join("key").c_str(), 0600), 0);

  // An existing signature file: the manifest written first is removed again
  // and the existing file is left alone.
  const std::string existing = dir_.write("out/manifest.sig", "keep", 0600);
  EXPECT_EQ(issue().exit_status, 1);
  EXPECT_NE(::access((out_ + "/manifest.json").c_str(), F_OK), 0);
  EXPECT_EQ(test::read_text_file(existing), "keep");
}

TEST_F(SigningTool, RefusedPinsFileNamesTheMember) {
  std::string text = test::read_text_file(pins_path_);
  text.replace(text.find("\"transaction\""), 13, "\"transactionX\"");
  const std::string bad = dir_.write("bad.json", text);
  const ProgramResult result =
      sign({"issue", "--pins", bad, "--key", dir_.join("key"), "--out", out_});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("pins member store.transaction: missing"), std::string::npos)
      << result.err;
  EXPECT_TRUE(out_is_empty());
}

}  // namespace
}  // namespace quarry781
