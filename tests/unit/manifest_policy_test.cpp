#include "manifest/manifest_policy.h"

#include <gtest/gtest.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "base/device_paths.h"
#include "fs/sha256.h"
#include "fs_test_util.h"
#include "manifest/canonical_manifest.h"
#include "manifest/signed_input.h"
#include "manifest_fixture.h"
#include "store/record_pins.h"

namespace quarry781 {
namespace {

using test::kIssued;
using test::thrown;

constexpr char kRefused[] = "finish_manifest_not_exact_fresh_canonical";

std::string verdict(const std::string& bytes, int64_t now) {
  return thrown([&] { validate_manifest(bytes, now, build_pins()); });
}

std::string verdict(const Manifest& m, int64_t now) {
  return verdict(render_canonical_manifest(m, build_pins()), now);
}

TEST(ValidateManifest, AcceptsTheCanonicalFreshManifest) {
  const Manifest good = test::good_manifest(build_pins());
  const Manifest m =
      validate_manifest(render_canonical_manifest(good, build_pins()), kIssued + 1, build_pins());
  EXPECT_EQ(m.root_inode, build_pins().store_root_inode);
  EXPECT_EQ(m.normal600_evidence_sha256, good.normal600_evidence_sha256);
}

TEST(ValidateManifest, FreshnessWindow) {
  // The window is half-open, issued <= now < expires: with 600 seconds, the offsets 0 to 599 pass
  // and -1 and 600 fail.
  Manifest m = test::good_manifest(build_pins());
  EXPECT_EQ(verdict(m, kIssued), "<nothing thrown>");  // now == issued
  EXPECT_EQ(verdict(m, kIssued - 1), kRefused);        // issued in the future
  EXPECT_EQ(verdict(m, kIssued + 599), "<nothing thrown>");
  EXPECT_EQ(verdict(m, kIssued + 600), kRefused);  // now == expires
  EXPECT_EQ(verdict(m, -1), kRefused);             // sign-extended: huge

  // The lifetime may be 900 seconds at most; one of 901 is refused even one second after issue.
  // With equal times the window is empty, so no moment fits.
  m.expires_unix = kIssued + 900;
  EXPECT_EQ(verdict(m, kIssued + 899), "<nothing thrown>");
  m.expires_unix = kIssued + 901;
  EXPECT_EQ(verdict(m, kIssued + 1), kRefused);
  m.expires_unix = kIssued;
  EXPECT_EQ(verdict(m, kIssued), kRefused);
}

TEST(ValidateManifest, VariableValuesMustBeTheAllowedOnes) {
  const Manifest good = test::good_manifest(build_pins());
  const std::vector<std::pair<const char*, std::function<void(Manifest&)>>> cases = {
      {"other store root", [](Manifest& m) { m.root_inode += 1; }},
      {"uppercase evidence", [](Manifest& m) { m.normal600_evidence_sha256[7] = 'A'; }},
      {"63-char evidence", [](Manifest& m) { m.normal600_evidence_sha256.pop_back(); }},
      {"65-char receipt", [](Manifest& m) { m.export_receipt_sha256 += "0"; }},
      {"NUL in receipt", [](Manifest& m) { m.export_receipt_sha256[3] = '\0'; }},
      {"completed record digest",
       [](Manifest& m) {
         m.record_sha256 = sha256_hex(expected_record_text("completed", build_pins()));
       }},
      {"stage digest without line feed",
       [](Manifest& m) { m.stage_sha256 = sha256_hex("new_agent_started"); }},
  };
  for (const auto& [name, change] : cases) {
    Manifest m = good;
    change(m);
    EXPECT_EQ(verdict(m, kIssued), kRefused) << name;
  }
}

TEST(ValidateManifest, OnlyTheCanonicalBytesAreAccepted) {
  const std::string canonical =
      render_canonical_manifest(test::good_manifest(build_pins()), build_pins());
  std::string spaced = canonical;
  spaced.insert(spaced.find(':') + 1, " ");
  std::string swapped = canonical;
  const std::string pair =
      "\"schema\":\"quarry781-ota-backup-finish-v1\",\"transaction\":"
      "\"quarry781-ota-backup-finish-20261017\"";
  swapped.replace(swapped.find(pair), pair.size(),
                  "\"transaction\":\"quarry781-ota-backup-finish-20261017\",\"schema\":"
                  "\"quarry781-ota-backup-finish-v1\"");
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"trailing line feed", canonical + "\n"},
      {"byte-order mark", "\xEF\xBB\xBF" + canonical},
      {"space after a colon", spaced},
      {"two keys swapped", swapped},
      {"extra key", test::edited_manifest(canonical,
                                          [](rapidjson::Document& d) {
                                            d["target"].AddMember("x", 1, d.GetAllocator());
                                          })},
      {"pinned value changed",
       test::edited_manifest(
           canonical, [](rapidjson::Document& d) { d["runtime"]["agent_pid"].SetUint64(1); })},
      {"sdk changed",
       test::edited_manifest(canonical,
                             [](rapidjson::Document& d) { d["target"]["sdk"].SetUint64(20); })},
      {"policy flag false", test::edited_manifest(canonical,
                                                  [](rapidjson::Document& d) {
                                                    d["policy"]["store_completed"].SetBool(false);
                                                  })},
      {"escaped slash",
       [&] {
         std::string t = canonical;
         t.replace(t.find("/data/.dozore-stage"), 19, "\\/data\\/.dozore-stage");
         return t;
       }()},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_EQ(verdict(text, kIssued), kRefused) << name;
  }
  EXPECT_EQ(verdict(canonical, kIssued), "<nothing thrown>");
}

TEST(IsLowerHex64, Forms) {
  EXPECT_TRUE(is_lower_hex64(std::string(64, 'f')));
  EXPECT_TRUE(is_lower_hex64("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(is_lower_hex64(std::string(63, 'a')));
  EXPECT_FALSE(is_lower_hex64(std::string(65, 'a')));
  EXPECT_FALSE(is_lower_hex64(std::string(63, 'a') + "A"));
  EXPECT_FALSE(is_lower_hex64(std::string(63, 'a') + "g"));
  // This text is 64 bytes long, so its length is right and the NUL at the end is what fails it.
  EXPECT_FALSE(is_lower_hex64(std::string(63, 'a') + std::string(1, '\0')));
}

// A manifest made for one set of pins is refused under another.
TEST(ValidateManifest, PinsDecide) {
  BuildPins other = build_pins();
  // One pin that differs by 1 is enough. The text passes under the pins it was rendered from,
  // which shows that it is well formed and fresh, and fails under build_pins().
  other.agent.start_ticks += 1;
  const std::string for_other = render_canonical_manifest(test::good_manifest(other), other);
  EXPECT_EQ(thrown([&] { validate_manifest(for_other, kIssued, other); }), "<nothing thrown>");
  EXPECT_EQ(verdict(for_other, kIssued), kRefused);
}

// The path check comes before any file is opened, so it is tested here
// without the device's files.
TEST(VerifySignedInput, OnlyTheFixedPathsAreAccepted) {
  const std::string m = kSignedManifestPath;
  const std::string s = kSignedSignaturePath;
  const std::string dir = "/data/.morvane-quarry781-fullflow-20261016/ota-backup-finish";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {m, m},
      {s, m},
      {"/data//.morvane-quarry781-fullflow-20261016/ota-backup-finish/manifest.json", s},
      {m, dir + "//manifest.sig"},
      {"manifest.json", "manifest.sig"},
      {dir + "/./manifest.json", s},
      {"/data/link/ota-backup-finish/manifest.json", s},
      {m + "\n", s},
      {m, s + std::string(1, '\0')},
      {"", ""},
  };
  for (const auto& [manifest, signature] : cases) {
    EXPECT_EQ(thrown([&] { verify_signed_input(manifest, signature, build_pins()); }),
              "finish_fixed_signed_paths_required")
        << manifest << " " << signature;
  }
  EXPECT_EQ(m.size(), 74u);
  EXPECT_EQ(s.size(), 73u);
}

}  // namespace
}  // namespace quarry781
