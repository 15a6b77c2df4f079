#include "manifest/manifest_document.h"

#include <gtest/gtest.h>

#include "fs_test_util.h"
#include "manifest/canonical_manifest.h"
#include "manifest_fixture.h"

namespace quarry781 {
namespace {

using test::thrown;

// Replaces the first occurrence of a fragment. An absent fragment throws, so that after a change
// of the canonical form no case goes on with unedited text.
std::string with(const std::string& canonical, const std::string& from, const std::string& to) {
  std::string text = canonical;
  const size_t at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("no " + from);
  return text.replace(at, from.size(), to);
}

TEST(ParseManifest, ExtractsTheSevenValues) {
  const Manifest good = test::good_manifest(build_pins());
  const Manifest m = parse_manifest(render_canonical_manifest(good, build_pins()));
  EXPECT_EQ(m.issued_unix, good.issued_unix);
  EXPECT_EQ(m.expires_unix, good.expires_unix);
  EXPECT_EQ(m.root_inode, good.root_inode);
  EXPECT_EQ(m.record_sha256, good.record_sha256);
  EXPECT_EQ(m.stage_sha256, good.stage_sha256);
  EXPECT_EQ(m.export_receipt_sha256, good.export_receipt_sha256);
  EXPECT_EQ(m.normal600_evidence_sha256, good.normal600_evidence_sha256);
}

TEST(ParseManifest, NonCanonicalFormsStillParse) {
  const std::string canonical =
      render_canonical_manifest(test::good_manifest(build_pins()), build_pins());
  for (const std::string& text :
       {canonical + "\n", "\xEF\xBB\xBF" + canonical, " \t\r\n" + canonical,
        with(canonical, "\"issued_unix\":", "\"issued_unix\" :  ")}) {
    EXPECT_EQ(parse_manifest(text).issued_unix, static_cast<uint64_t>(test::kIssued));
  }
}

struct TokenCase {
  const char* from;
  const char* to;
  const char* token;
};

TEST(ParseManifest, AccessorTokensNameTheBareKey) {
  const std::string canonical =
      render_canonical_manifest(test::good_manifest(build_pins()), build_pins());
  const std::string issued = std::to_string(test::kIssued);
  const std::vector<TokenCase> cases = {
      {"\"issued_unix\":", "\"issued_unixx\":", "manifest_missing:issued_unix"},
      {"\"expires_unix\":", "\"Expires_unix\":", "manifest_missing:expires_unix"},
      {"\"sha256\":\"1700", "\"sha257\":\"1700", "manifest_missing:sha256"},
      {"\"backup\":{", "\"backup\":\"x\",\"ignored\":{", "manifest_missing:root_inode"},
      {"\"stage\":{", "\"stagex\":{", "manifest_missing:stage"},
      {"\"root_inode\":", "\"root_inode\":-", "manifest_integer:root_inode"},
      {"\"normal600_evidence_sha256\":\"6666", "\"normal600_evidence_sha256\":6666",
       "finish_manifest_invalid"},
  };
  for (const TokenCase& c : cases) {
    EXPECT_EQ(thrown([&] { parse_manifest(with(canonical, c.from, c.to)); }), c.token) << c.to;
  }
  for (const std::string& value :
       {"\"" + issued + "\"", std::string("-1"), std::string("1.0"), std::string("1e3"),
        std::string("18446744073709551616"), std::string("true"), std::string("null")}) {
    EXPECT_EQ(
        thrown([&] {
          parse_manifest(with(canonical, "\"issued_unix\":" + issued, "\"issued_unix\":" + value));
        }),
        "manifest_integer:issued_unix")
        << value;
  }
  const std::string digest_as_number = test::edited_manifest(
      canonical, [](rapidjson::Document& d) { d["export_receipt_sha256"].SetUint64(5); });
  EXPECT_EQ(thrown([&] { parse_manifest(digest_as_number); }),
            "manifest_string:export_receipt_sha256");
  EXPECT_EQ(parse_manifest(with(canonical, "\"issued_unix\":" + issued,
                                "\"issued_unix\":18446744073709551615"))
                .issued_unix,
            18446744073709551615u);
}

TEST(ParseManifest, StringLengthLimitIs511Bytes) {
  const std::string canonical =
      render_canonical_manifest(test::good_manifest(build_pins()), build_pins());
  const auto with_receipt = [&](size_t length) {
    return test::edited_manifest(canonical, [length](rapidjson::Document& d) {
      d["export_receipt_sha256"].SetString(std::string(length, 'a').c_str(),
                                           static_cast<rapidjson::SizeType>(length),
                                           d.GetAllocator());
    });
  };
  EXPECT_EQ(parse_manifest(with_receipt(511)).export_receipt_sha256.size(), 511u);
  EXPECT_EQ(thrown([&] { parse_manifest(with_receipt(512)); }),
            "manifest_string:export_receipt_sha256");
  // Escapes count after unescaping: 511 bytes written as \u0041 each.
  std::string escaped = canonical;
  std::string receipt;
  for (int i = 0; i < 511; ++i)
    receipt += "\\u0041";
  escaped.replace(escaped.find(std::string(64, 'e')), 64, receipt);
  EXPECT_EQ(parse_manifest(escaped).export_receipt_sha256, std::string(511, 'A'));
}

TEST(ParseManifest, InvalidDocuments) {
  const std::string canonical =
      render_canonical_manifest(test::good_manifest(build_pins()), build_pins());
  for (const std::string& text :
       {std::string(""), std::string("[]"), std::string("{} {}"), std::string("\"x\""),
        canonical.substr(0, canonical.size() - 1), canonical + "x", canonical + ",",
        std::string("{\"a\":1,}"), std::string("{/*c*/}"), std::string("{\"a\":NaN}"),
        canonical + std::string(1, '\0') + "{}", canonical + std::string(1, '\0')}) {
    EXPECT_EQ(thrown([&] { parse_manifest(text); }), "finish_manifest_invalid") << text;
  }
}

TEST(RequireMember, FirstOfARepeatedKeyWins) {
  rapidjson::Document d;
  d.Parse("{\"k\":1,\"k\":2}");
  EXPECT_EQ(require_uint64(d, "k"), 1u);
  // A value that is not an object counts as lacking the key. RapidJSON's own member lookup asserts
  // on an array, so the type has to be checked first.
  rapidjson::Document array;
  array.Parse("[1]");
  EXPECT_EQ(thrown([&] { require_member(array, "k"); }), "manifest_missing:k");
}

TEST(RenderCanonicalManifest, EmptyManifestStillHasEveryFixedKey) {
  const std::string text = render_canonical_manifest(Manifest{}, build_pins());
  EXPECT_EQ(text.rfind("{\"schema\":\"quarry781-ota-backup-finish-v1\",\"transaction\":"
                       "\"quarry781-ota-backup-finish-20261017\",\"issued_unix\":0,"
                       "\"expires_unix\":0,\"release_context_sha256\":\"" +
                           build_pins().release_context_sha256 + "\"",
                       0),
            0u);
  EXPECT_NE(text.find("\"record_sha256\":\"\""), std::string::npos);
  EXPECT_NE(text.find("\"stage\":{\"path\":\"/data/.dozore-stage\",\"inode\":" +
                      std::to_string(build_pins().stage_inode) + ",\"bytes\":18,\"sha256\":\"\"}"),
            std::string::npos);
  const std::string policy =
      ",\"policy\":{\"store_completed\":true,\"cleanup_exact_backup\":true,"
      "\"cleanup_exact_stage\":true,\"system_writes\":0,\"signals\":0,\"mount_calls\":0,"
      "\"gate_writes\":0,\"normal_launches\":0,\"reboots\":0}}";
  EXPECT_EQ(text.substr(text.size() - policy.size()), policy);
  EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
}

}  // namespace
}  // namespace quarry781
