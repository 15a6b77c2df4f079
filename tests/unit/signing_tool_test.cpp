// The signing tool end to end: keygen, issue, verify, and the system's own
// validation of what it issued.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fs/sha256.h"
#include "fs/unique_fd.h"
#include "fs_test_util.h"
#include "manifest/manifest_document.h"
#include "manifest/manifest_policy.h"
#include "pins_file.h"
#include "signing_tool_fixture.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

bool ends_with(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start + 1));
    start = end + 1;
  }
  return lines;
}

using test::ProgramResult;

TEST_F(SigningTool, KeygenWritesAPrivateKeyAndNeverPrintsIt) {
  struct stat st;
  ASSERT_EQ(::stat(dir_.join("key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string secret = test::read_text_file(dir_.join("key"));
  // 64 characters and a newline; the search for the secret below therefore uses the first 64 only.
  EXPECT_EQ(secret.size(), 65u);
  EXPECT_TRUE(is_lower_hex64(public_hex_));
  EXPECT_EQ(test::read_text_file(dir_.join("key.pub")), public_hex_ + "\n");

  // SetUp's keygen output is not kept, so a further pair is made here to inspect both output
  // streams for the secret.
  const ProgramResult fresh =
      sign({"keygen", "--private", dir_.join("key3"), "--public", dir_.join("key3.pub")});
  ASSERT_EQ(fresh.exit_status, 0);
  const std::string fresh_secret = test::read_text_file(dir_.join("key3")).substr(0, 64);
  EXPECT_EQ(fresh.out, "public key " + test::read_text_file(dir_.join("key3.pub")));
  EXPECT_EQ(fresh.out.find(fresh_secret), std::string::npos);
  EXPECT_EQ(fresh.err.find(fresh_secret), std::string::npos);

  // The private path is new and only the public one is taken, so the tool must refuse or undo the
  // half that could have been written.
  const ProgramResult again =
      sign({"keygen", "--private", dir_.join("key2"), "--public", dir_.join("key.pub")});
  EXPECT_EQ(again.exit_status, 1);
  // The public file existed: nothing of the new pair is left behind.
  EXPECT_NE(::access(dir_.join("key2").c_str(), F_OK), 0);
  // A missing --public is a usage error with status 2, unlike the status 1 of a keygen that was
  // asked for correctly but refused.
  EXPECT_EQ(sign({"keygen", "--private", dir_.join("key")}).exit_status, 2);
}

TEST_F(SigningTool, IssuedManifestVerifiesAndPassesTheSystemsValidation) {
  const ProgramResult issued =
      issue({"--valid-for", "900", "--export-receipt", std::string(64, 'e')});
  ASSERT_EQ(issued.exit_status, 0) << issued.err;
  const std::string manifest = test::read_text_file(out_ + "/manifest.json");
  const std::string signature = test::read_text_file(out_ + "/manifest.sig");
  // The digest, the window in UTC, and where --issued placed it from this
  // machine's clock (1797415789 is in 2026-12; this test runs later).
  const std::string first_line = sha256_hex(manifest) + "\n";
  const std::string window =
      "valid from 2026-12-16T10:09:49Z to 2026-12-16T10:24:49Z (900 s)\nthe window closed ";
  EXPECT_EQ(issued.out.substr(0, first_line.size() + window.size()), first_line + window);
  EXPECT_TRUE(ends_with(issued.out, " s before this machine's clock\n")) << issued.out;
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
  // --public takes the key or keygen's public key file; a file that holds
  // anything else is a usage error, one that cannot be read an input error.
  const auto verify_with = [&](const std::string& public_key) {
    return sign({"verify", "--public", public_key, "--manifest", out_ + "/manifest.json",
                 "--signature", out_ + "/manifest.sig"});
  };
  const test::ProgramResult by_file = verify_with(dir_.join("key.pub"));
  EXPECT_EQ(by_file.exit_status, 0) << by_file.err;
  EXPECT_EQ(by_file.out, "signature verifies\n");
  EXPECT_EQ(verify_with(dir_.write("pub-without-line-feed", public_hex_)).exit_status, 2);
  EXPECT_EQ(verify_with(dir_.write("pub-in-upper-case", "XYZ\n")).exit_status, 2);
  EXPECT_EQ(verify_with(dir_.join("no-such-file")).exit_status, 3);
  EXPECT_EQ(sign({"verify", "--public", public_hex_}).exit_status, 2);
}

// A file of a size the device refuses is named with its size, by verify
// with the key and by verify --pins alike: the device's own answer (a bare
// token) names neither.
TEST_F(SigningTool, VerifyNamesAFileOfASizeTheDeviceRefuses) {
  ASSERT_EQ(issue().exit_status, 0);
  const std::string manifest = test::read_text_file(out_ + "/manifest.json");
  const std::string signature = test::read_text_file(out_ + "/manifest.sig");
  const std::string m = dir_.join("m");
  const std::string s = dir_.join("s");
  const std::string long_signature =
      "the signature file " + s + " is 65 bytes: the device takes exactly 64 raw bytes";
  struct Case {
    const char* name;
    std::string manifest;
    std::string signature;
    std::vector<std::string> findings;
  };
  const std::vector<Case> cases = {
      {"a line feed after the signature", manifest, signature + "\n", {long_signature}},
      {"a short signature",
       manifest,
       signature.substr(0, 63),
       {"the signature file " + s + " is 63 bytes: the device takes exactly 64 raw bytes"}},
      {"an empty signature file",
       manifest,
       "",
       {"the signature file " + s + " is 0 bytes: the device takes exactly 64 raw bytes"}},
      {"a manifest far above the bound",
       manifest + std::string(20000, ' '),
       signature,
       {"the manifest " + m + " is " + std::to_string(manifest.size() + 20000) +
        " bytes: the device takes 1 to 8192"}},
      {"an empty manifest",
       "",
       signature,
       {"the manifest " + m + " is 0 bytes: the device takes 1 to 8192"}},
      {"both",
       std::string(8193, '{'),
       signature + "\n",
       {"the manifest " + m + " is 8193 bytes: the device takes 1 to 8192", long_signature}},
  };
  for (const Case& c : cases) {
    dir_.write("m", c.manifest);
    dir_.write("s", c.signature);
    const ProgramResult with_key =
        sign({"verify", "--public", public_hex_, "--manifest", m, "--signature", s});
    EXPECT_EQ(with_key.exit_status, 1) << c.name;
    std::string lines;
    for (const std::string& finding : c.findings)
      lines += finding + "\n";
    EXPECT_EQ(with_key.out, lines) << c.name;
    EXPECT_EQ(with_key.err, "") << c.name;

    const ProgramResult with_pins =
        sign({"verify", "--pins", pins_path_, "--manifest", m, "--signature", s});
    EXPECT_EQ(with_pins.exit_status, 1) << c.name;
    const std::vector<std::string> said = split_lines(with_pins.out);
    ASSERT_GE(said.size(), c.findings.size()) << c.name << ": " << with_pins.out;
    for (size_t i = 0; i < c.findings.size(); ++i)
      EXPECT_EQ(said[i], "does not hold: " + c.findings[i] + "\n") << c.name;
  }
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

  // A key that cannot be opened is named with the system's reason.
  const std::string missing = dir_.join("no-such-key");
  const ProgramResult no_key =
      sign({"issue", "--pins", pins_path_, "--key", missing, "--out", out_});
  EXPECT_EQ(no_key.exit_status, 1);
  EXPECT_EQ(no_key.err, "ota-finish-sign: cannot open private key " + missing +
                            " (errno 2: No such file or directory)\n");
  EXPECT_TRUE(out_is_empty());

  // A private key that others can read is refused.
  ASSERT_EQ(::chmod(dir_.join("key").c_str(), 0644), 0);
  EXPECT_EQ(issue().exit_status, 1);
  EXPECT_TRUE(out_is_empty());
  ASSERT_EQ(::chmod(dir_.join("key").c_str(), 0600), 0);

  // An out directory that already holds a file is refused as a whole:
  // nothing is written into it and the existing file is left alone.
  const std::string existing = dir_.write("out/manifest.sig", "keep", 0600);
  EXPECT_EQ(issue().exit_status, 1);
  EXPECT_NE(::access((out_ + "/manifest.json").c_str(), F_OK), 0);
  EXPECT_EQ(test::read_text_file(existing), "keep");
}

// Unix seconds of a UTC time as issue prints it (2026-12-16T10:09:49Z);
// -1 when the text is not one.
int64_t utc_seconds(const std::string& text) {
  struct tm utc = {};
  const char* end = ::strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
  if (end == nullptr || *end != '\0') return -1;
  return static_cast<int64_t>(::timegm(&utc));
}

// Without --issued the window starts at this machine's clock; with it, the
// tool says where the window lies from the clock, before or after.
TEST_F(SigningTool, IssuePrintsTheWindowAndWhereItLiesFromTheClock) {
  const int64_t before = static_cast<int64_t>(::time(nullptr));
  const ProgramResult now = sign({"issue", "--pins", pins_path_, "--key", dir_.join("key"), "--out",
                                  out_, "--valid-for", "60"});
  const int64_t after = static_cast<int64_t>(::time(nullptr));
  ASSERT_EQ(now.exit_status, 0) << now.err;
  const std::vector<std::string> lines = split_lines(now.out);
  ASSERT_EQ(lines.size(), 2u) << now.out;
  // "valid from FROM to TO (60 s)": FROM is the clock's second while the
  // tool ran, and the manifest's issued_unix; so the window held the clock.
  const std::string from_text = "valid from ";
  ASSERT_EQ(lines[1].rfind(from_text, 0), 0u) << lines[1];
  ASSERT_GE(lines[1].size(), from_text.size() + 2 * 20 + 4) << lines[1];
  const int64_t from = utc_seconds(lines[1].substr(from_text.size(), 20));
  const int64_t to = utc_seconds(lines[1].substr(from_text.size() + 24, 20));
  EXPECT_EQ(lines[1].substr(from_text.size() + 20, 4), " to ") << lines[1];
  EXPECT_EQ(lines[1].substr(from_text.size() + 44), " (60 s)\n") << lines[1];
  EXPECT_LE(before, from) << lines[1];
  EXPECT_LE(from, after) << lines[1];
  EXPECT_EQ(to, from + 60) << lines[1];
  const Manifest m = parse_manifest(test::read_text_file(out_ + "/manifest.json"));
  EXPECT_EQ(m.issued_unix, static_cast<uint64_t>(from));
  EXPECT_EQ(m.expires_unix, static_cast<uint64_t>(to));
  std::filesystem::remove_all(out_);
  const std::string later = std::to_string(::time(nullptr) + 3600);
  const ProgramResult ahead = issue_at(later);
  ASSERT_EQ(ahead.exit_status, 0) << ahead.err;
  const std::vector<std::string> ahead_lines = split_lines(ahead.out);
  ASSERT_EQ(ahead_lines.size(), 3u) << ahead.out;
  EXPECT_EQ(ahead_lines[2].rfind("the window opens 3", 0), 0u) << ahead_lines[2];
  EXPECT_TRUE(ends_with(ahead_lines[2], " s after this machine's clock\n")) << ahead_lines[2];
}

// verify --pins names each check of the device's that fails for the pair.
TEST_F(SigningTool, VerifyAgainstPinsNamesWhatTheDeviceWouldRefuse) {
  const auto verify = [&](const std::string& pins) {
    return sign({"verify", "--pins", pins, "--manifest", out_ + "/manifest.json", "--signature",
                 out_ + "/manifest.sig"});
  };
  ASSERT_EQ(
      sign({"issue", "--pins", pins_path_, "--key", dir_.join("key"), "--out", out_}).exit_status,
      0);
  const test::ProgramResult holds = verify(pins_path_);
  EXPECT_EQ(holds.exit_status, 0) << holds.err;
  EXPECT_EQ(holds.out, "the pair holds for these pins at this machine's clock\n");

  // Another device's pins: its boot id is named, with both values.
  std::string text = test::read_text_file(pins_path_);
  const size_t at = text.find(pins_.boot_id);
  ASSERT_NE(at, std::string::npos);
  std::string other_boot = pins_.boot_id;
  other_boot[0] = other_boot[0] == 'a' ? 'b' : 'a';
  text.replace(at, other_boot.size(), other_boot);
  const test::ProgramResult other = verify(dir_.write("other-device.json", text));
  EXPECT_EQ(other.exit_status, 1);
  EXPECT_EQ(other.out, "does not hold: member target.boot_id is " + pins_.boot_id +
                           ", these pins give " + other_boot + "\n");

  // An expired pair: how long ago, by this machine's clock.
  std::filesystem::remove_all(out_);
  ASSERT_EQ(issue().exit_status, 0);
  const test::ProgramResult expired = verify(pins_path_);
  EXPECT_EQ(expired.exit_status, 1);
  EXPECT_EQ(expired.out.rfind("does not hold: expired: its window closed ", 0), 0u) << expired.out;
  EXPECT_EQ(sign({"verify", "--pins", pins_path_, "--public", public_hex_, "--manifest",
                  out_ + "/manifest.json", "--signature", out_ + "/manifest.sig"})
                .exit_status,
            2);
  EXPECT_EQ(verify(dir_.join("no-such-pins.json")).exit_status, 3);
}

// verify --pins --at judges the window at the device's clock as given: a
// pair placed far in the past for a device whose clock is there holds at
// that clock and fails at this machine's, and the window's edges are the
// device's (issued_unix accepted, expires_unix refused).
TEST_F(SigningTool, VerifyAgainstPinsJudgesTheWindowAtTheGivenClock) {
  ASSERT_EQ(issue_at("1000000000").exit_status, 0);  // a window of 600 s
  const auto verify_at = [&](const std::vector<std::string>& at) {
    std::vector<std::string> args = {"verify",
                                     "--pins",
                                     pins_path_,
                                     "--manifest",
                                     out_ + "/manifest.json",
                                     "--signature",
                                     out_ + "/manifest.sig"};
    args.insert(args.end(), at.begin(), at.end());
    return sign(args);
  };
  const auto holds = [](const std::string& at) {
    return "the pair holds for these pins at the clock given by --at (" + at + ")\n";
  };
  struct Case {
    const char* at;
    int status;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"1000000000", 0, holds("1000000000")},
      {"1000000300", 0, holds("1000000300")},
      {"1000000599", 0, holds("1000000599")},
      {"999999999", 1,
       "does not hold: not yet valid: its window opens 1 s after the clock given by --at "
       "(999999999)\n"},
      {"1000000600", 1,
       "does not hold: expired: its window closed 1 s before the clock given by --at "
       "(1000000600)\n"},
      {"0", 1,
       "does not hold: not yet valid: its window opens 1000000000 s after the clock given by "
       "--at (0)\n"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = verify_at({"--at", c.at});
    EXPECT_EQ(result.exit_status, c.status) << c.at << ": " << result.err;
    EXPECT_EQ(result.out, c.out) << c.at;
  }
  const ProgramResult here = verify_at({});
  EXPECT_EQ(here.exit_status, 1);
  EXPECT_EQ(here.out.rfind("does not hold: expired: its window closed ", 0), 0u) << here.out;
  EXPECT_TRUE(ends_with(here.out, " s before this machine's clock\n")) << here.out;
  EXPECT_EQ(verify_at({"--at=1000000300"}).out, holds("1000000300"));

  for (const char* at : {"", "01", "-5", "+5", "1e9", "10000000000", "1000000000 "})
    EXPECT_EQ(verify_at({"--at", at}).exit_status, 2) << "--at \"" << at << "\"";
  const ProgramResult with_key =
      sign({"verify", "--public", public_hex_, "--manifest", out_ + "/manifest.json", "--signature",
            out_ + "/manifest.sig", "--at", "1000000300"});
  EXPECT_EQ(with_key.exit_status, 2);
  EXPECT_NE(with_key.err.find("--at goes with --pins"), std::string::npos) << with_key.err;
}

TEST_F(SigningTool, RefusedPinsFileNamesTheMember) {
  std::string text = test::read_text_file(pins_path_);
  // 13 is the length of "transaction" with its two quotes. Renaming the member leaves the JSON
  // well formed, so the refusal comes from the missing member and not from a syntax error.
  text.replace(text.find("\"transaction\""), 13, "\"transactionX\"");
  const std::string bad = dir_.write("bad.json", text);
  const ProgramResult result =
      sign({"issue", "--pins", bad, "--key", dir_.join("key"), "--out", out_});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("pins member store.transaction: missing"), std::string::npos)
      << result.err;
  EXPECT_TRUE(out_is_empty());
}

// Runs action while another thread keeps opening fifo for writing and
// closing it again: a reader blocked in its open is let go at once (and then
// reads an empty file), so a tool that blocks fails the test, not hangs it.
ProgramResult with_fifo_released(const std::string& fifo,
                                 const std::function<ProgramResult()>& action) {
  std::atomic<bool> done{false};
  std::thread writer([&] {
    while (!done) {
      // With O_NONBLOCK this open fails at once while there is no reader, so the writer never
      // blocks and always gets to see done. A successful open is held for the 10 ms sleep and
      // closed at the end of the pass.
      const UniqueFd fd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      ::usleep(10000);
    }
  });
  const ProgramResult result = action();
  // Must be set before the join, or the writer would loop for ever.
  done = true;
  writer.join();
  return result;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A FIFO, a directory or a pathological pins file is refused at once with a
// message; before, a FIFO hung the tools and deep nesting crashed them.
TEST_F(SigningTool, InputsMustBeRegularFilesOfBoundedNesting) {
  const std::string fifo = dir_.join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 1048576 opening brackets, far beyond the 16 levels that the message names.
  const std::string deep = dir_.write("deep.json", std::string(1 << 20, '['));
  const std::string generated = dir_.join("pins.cpp");
  struct Case {
    const char* name;
    std::string pins;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"FIFO", fifo, " is not a regular file"},
      {"directory", dir_.path(), " is not a regular file"},
      {"missing", dir_.join("absent.json"), "(errno 2: No such file or directory)"},
      {"1 MiB of '['", deep, "pins file nests arrays and objects deeper than 16 levels"},
  };
  // Every case runs with the FIFO writer, though only the first one opens the FIFO; the others are
  // not affected by it.
  for (const Case& c : cases) {
    const ProgramResult issued = with_fifo_released(fifo, [&] {
      return sign({"issue", "--pins", c.pins, "--key", dir_.join("key"), "--out", out_});
    });
    EXPECT_EQ(issued.exit_status, 1) << c.name;
    EXPECT_TRUE(contains(issued.err, c.message)) << c.name << ": " << issued.err;
    // Lists the whole directory instead of asking for the two known names, so a leftover staging
    // file would show as well.
    EXPECT_TRUE(names_in(out_).empty()) << c.name;

    // The pins generator reads the same file and must refuse it with the same message, without
    // creating its output.
    const ProgramResult gen = with_fifo_released(fifo, [&] {
      return test::run_program(OTA_FINISH_PINS_GEN, {c.pins, generated});
    });
    EXPECT_EQ(gen.exit_status, 1) << c.name;
    EXPECT_TRUE(contains(gen.err, c.message)) << c.name << ": " << gen.err;
    EXPECT_NE(::access(generated.c_str(), F_OK), 0) << c.name;
  }
}

// verify: 0 verifies, 1 does not, 2 usage, 3 an input that cannot be read.
TEST_F(SigningTool, VerifyTellsUnreadableInputsFromBadSignatures) {
  ASSERT_EQ(issue().exit_status, 0);
  const std::string manifest = out_ + "/manifest.json";
  const std::string signature = out_ + "/manifest.sig";
  const std::string fifo = dir_.join("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string manifest;
    std::string signature;
    int status;
    const char* message;
  };
  // The swapped pair consists of two readable regular files, so it counts as a bad signature (1);
  // status 3 is kept for inputs that could not be read at all.
  const std::vector<Case> cases = {
      {"the pair", manifest, signature, 0, ""},
      {"swapped", signature, manifest, 1, ""},
      {"missing manifest", dir_.join("absent"), signature, 3,
       "(errno 2: No such file or directory)"},
      {"directory as signature", manifest, out_, 3, " is not a regular file"},
      {"FIFO as manifest", fifo, signature, 3, " is not a regular file"},
  };
  for (const Case& c : cases) {
    const ProgramResult result = with_fifo_released(fifo, [&] {
      return sign({"verify", "--public", public_hex_, "--manifest", c.manifest, "--signature",
                   c.signature});
    });
    EXPECT_EQ(result.exit_status, c.status) << c.name << ": " << result.err;
    EXPECT_TRUE(contains(result.err, c.message)) << c.name << ": " << result.err;
    // Statuses 0, 1 and 3 all follow a correct command line, so none of them may print the usage
    // text that belongs to status 2.
    EXPECT_FALSE(contains(result.err, "usage:")) << c.name;
  }
}

// A full disk or a closed pipe on standard output fails the command, and a
// command that made files takes them away again.
TEST_F(SigningTool, UnwritableStandardOutputFailsAndLeavesNothing) {
  // This pair goes to working standard output and is what verify reads below, so verify can fail
  // there only because of its own output.
  ASSERT_EQ(issue().exit_status, 0);
  // Opening /dev/full succeeds, but each write to it fails with ENOSPC.
  const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid());
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd(ends[0]).reset();  // no reader: writes fail with EPIPE
  // By default a write to such a pipe kills the process with SIGPIPE. The status and message
  // expected below require the tool to survive the signal and report EPIPE.
  const UniqueFd closed_pipe(ends[1]);
  struct Sink {
    const char* name;
    int fd;
    const char* message;
  };
  for (const Sink& sink : {Sink{"/dev/full", full.get(), "(errno 28: No space left on device)"},
                           Sink{"closed pipe", closed_pipe.get(), "(errno 32: Broken pipe)"}}) {
    // Each sink gets its own parent, p1 or p2, so the listing at the end of issue starts from an
    // empty directory.
    const std::string parent = dir_.mkdir(std::string("p") + (sink.fd == full.get() ? "1" : "2"));
    const ProgramResult keygen = test::run_program_with_stdout(
        OTA_FINISH_SIGN, {"keygen", "--private", parent + "/key", "--public", parent + "/key.pub"},
        sink.fd);
    EXPECT_EQ(keygen.exit_status, 1) << sink.name;
    EXPECT_TRUE(contains(keygen.err, "write standard output")) << keygen.err;
    EXPECT_TRUE(contains(keygen.err, sink.message)) << keygen.err;

    const ProgramResult issued =
        test::run_program_with_stdout(OTA_FINISH_SIGN,
                                      {"issue", "--pins", pins_path_, "--key", dir_.join("key"),
                                       "--out", parent + "/out", "--issued", "1797415789"},
                                      sink.fd);
    EXPECT_EQ(issued.exit_status, 1) << sink.name;
    EXPECT_TRUE(contains(issued.err, sink.message)) << issued.err;
    // By the time the digest is printed the pair is already in place, so the tool has to take the
    // out directory back and say so.
    EXPECT_TRUE(contains(issued.err, "/out was withdrawn")) << issued.err;
    // Covers both commands: an empty parent means that keygen removed its two key files and issue
    // its out directory.
    EXPECT_TRUE(names_in(parent).empty()) << sink.name;

    const ProgramResult verified = test::run_program_with_stdout(
        OTA_FINISH_SIGN,
        {"verify", "--public", public_hex_, "--manifest", out_ + "/manifest.json", "--signature",
         out_ + "/manifest.sig"},
        sink.fd);
    // Status 3, not 1: the signature is good, and a caller must not mistake a lost answer for a
    // bad signature.
    EXPECT_EQ(verified.exit_status, 3) << sink.name;
    EXPECT_TRUE(contains(verified.err, sink.message)) << verified.err;
  }
}

}  // namespace
}  // namespace quarry781
