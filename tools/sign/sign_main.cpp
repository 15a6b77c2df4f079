// ota-finish-sign: the operator's tool for the signed manifest.
//
//   keygen --private KEY --public PUB
//   issue  --pins PINS.json --key KEY --out DIR [--valid-for SECONDS]
//          [--issued UNIX] [--normal600-evidence HEX] [--export-receipt HEX]
//   verify --public HEX|PUB --manifest FILE --signature FILE
//   verify --pins PINS.json --manifest FILE --signature FILE [--at UNIX]
//   --help | --version
//
// "--name=value" stands for "--name value".
//
// Exit status: 0 success (verify: the signature verifies), 1 failure
// (verify: it does not), 2 usage error, 3 (verify only) an input could not
// be read or the answer could not be written. keygen and issue report every
// failure, their inputs and standard output included, with 1 and leave no
// file behind.
#include <signal.h>

#include <ctime>

#include <iostream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "issue.h"
#include "keys.h"
#include "manifest/manifest_policy.h"
#include "manifest/signed_input.h"
#include "pair_check.h"
#include "pins_file.h"
#include "signed_pair.h"
#include "tool_io.h"

namespace {

using quarry781::write_standard_output;

constexpr int kExitUsage = 2;
constexpr int kExitVerifyIo = 3;

constexpr char kUsage[] =
    "usage: ota-finish-sign keygen --private KEY --public PUB\n"
    "       ota-finish-sign issue --pins PINS.json --key KEY --out DIR [--valid-for SECONDS]\n"
    "                             [--issued UNIX] [--normal600-evidence HEX]\n"
    "                             [--export-receipt HEX]\n"
    "       ota-finish-sign verify --public HEX|PUB --manifest FILE --signature FILE\n"
    "       ota-finish-sign verify --pins PINS.json --manifest FILE --signature FILE\n"
    "                              [--at UNIX]\n"
    "       ota-finish-sign --help | --version\n";

const std::string kNoEvidence(64, '0');

struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

using Args = std::vector<std::string>;

// "--name value" pairs after the command word; every name must be allowed
// and given once.
std::map<std::string, std::string> parse_options(const Args& args,
                                                 const std::set<std::string>& required,
                                                 const std::set<std::string>& optional) {
  std::map<std::string, std::string> options;
  for (size_t i = 1; i < args.size(); i += 2) {
    const std::string& name = args[i];
    if (required.count(name) == 0 && optional.count(name) == 0) {
      throw UsageError("unknown option " + name);
    }
    if (i + 1 >= args.size()) throw UsageError(name + " needs a value");
    if (!options.emplace(name, args[i + 1]).second) throw UsageError(name + " given twice");
  }
  for (const std::string& name : required) {
    if (options.count(name) == 0) throw UsageError("missing " + name);
  }
  return options;
}

uint64_t parse_unsigned(const std::string& name, const std::string& text) {
  if (text.empty() || text.size() > 19 || (text.size() > 1 && text[0] == '0')) {
    throw UsageError(name + " must be a decimal number without leading zeros");
  }
  uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') throw UsageError(name + " must be a decimal number");
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Unix seconds before the year 2286; keeps a window's end far from
// overflow.
int64_t parse_unix_seconds(const std::string& name, const std::string& text) {
  const uint64_t seconds = parse_unsigned(name, text);
  if (seconds > 9999999999u) throw UsageError(name + " must be Unix seconds (at most 10 digits)");
  return static_cast<int64_t>(seconds);
}

int keygen(const Args& args) {
  const auto options = parse_options(args, {"--private", "--public"}, {});
  quarry781::sign::generate_key_pair(
      options.at("--private"), options.at("--public"),
      [](const std::string& hex) { write_standard_output("public key " + hex + "\n"); });
  return 0;
}

int issue(const Args& args) {
  const auto options =
      parse_options(args, {"--pins", "--key", "--out"},
                    {"--valid-for", "--issued", "--normal600-evidence", "--export-receipt"});
  quarry781::sign::IssueRequest request;
  request.pins_path = options.at("--pins");
  request.key_path = options.at("--key");
  request.out_dir = options.at("--out");
  const auto value = [&](const char* name, const std::string& fallback) {
    const auto it = options.find(name);
    return it == options.end() ? fallback : it->second;
  };
  request.valid_for = parse_unsigned("--valid-for", value("--valid-for", "600"));
  if (options.count("--issued") != 0)
    request.issued = parse_unix_seconds("--issued", options.at("--issued"));
  request.normal600_evidence = value("--normal600-evidence", kNoEvidence);
  request.export_receipt = value("--export-receipt", kNoEvidence);
  quarry781::sign::issue_manifest(request,
                                  [](const std::string& text) { write_standard_output(text); });
  return 0;
}

// Every check the device makes on the pair that needs no device, against a
// pins file, each failure named. The window is judged at this machine's
// clock, or at the device's as --at gives it: the device judges it by its
// own clock, which may differ.
int verify_against_pins(const std::map<std::string, std::string>& options) {
  quarry781::sign::JudgingClock clock{static_cast<int64_t>(::time(nullptr)),
                                      "this machine's clock"};
  if (options.count("--at") != 0) {
    clock.now = parse_unix_seconds("--at", options.at("--at"));
    clock.name = "the clock given by --at (" + options.at("--at") + ")";
  }
  quarry781::BuildPins pins;
  try {
    pins = quarry781::load_pins_file(options.at("--pins"));
  } catch (const std::exception& e) {
    throw quarry781::ToolIoError(options.at("--pins") + ": " + e.what());
  }
  const quarry781::sign::SignedPairFiles pair =
      quarry781::sign::read_signed_pair(options.at("--manifest"), options.at("--signature"));
  const std::vector<std::string> findings = quarry781::sign::check_pair(pair, pins, clock);
  std::string text =
      findings.empty() ? "the pair holds for these pins at " + clock.name + "\n" : std::string();
  for (const std::string& finding : findings)
    text += "does not hold: " + finding + "\n";
  write_standard_output(text);
  return findings.empty() ? 0 : 1;
}

int verify(const Args& args) {
  const auto options =
      parse_options(args, {"--manifest", "--signature"}, {"--public", "--pins", "--at"});
  if (options.count("--public") == options.count("--pins")) {
    throw UsageError("verify takes --public or --pins");
  }
  if (options.count("--at") != 0 && options.count("--pins") == 0) {
    throw UsageError("--at goes with --pins: only verify --pins judges the window");
  }
  if (options.count("--pins") != 0) return verify_against_pins(options);
  // The key itself, or the public key file keygen wrote (its 64 hex digits
  // and a line feed).
  std::string key = options.at("--public");
  if (!quarry781::is_lower_hex64(key)) {
    const std::string text = quarry781::read_input_file(key, 65 + 1);
    key = text.size() == 65 && text.back() == '\n' ? text.substr(0, 64) : "";
    if (!quarry781::is_lower_hex64(key)) {
      throw UsageError("--public must be 64 lowercase hexadecimal characters or a public key file");
    }
  }
  // The device refuses a manifest of 0 or above 8192 bytes and a signature
  // file that is not exactly 64 raw bytes; so does this check, naming the
  // file and its size.
  const quarry781::sign::SignedPairFiles pair =
      quarry781::sign::read_signed_pair(options.at("--manifest"), options.at("--signature"));
  const std::vector<std::string> findings = quarry781::sign::size_findings(pair);
  if (!findings.empty()) {
    std::string text;
    for (const std::string& finding : findings)
      text += finding + "\n";
    write_standard_output(text);
    return 1;
  }
  const bool ok = quarry781::verify_manifest_signature(pair.manifest, pair.signature, key);
  write_standard_output(ok ? "signature verifies\n" : "signature does NOT verify\n");
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // A closed pipe on standard output must reach the tool as EPIPE, so that
  // it can take its files away again and report the failure.
  ::signal(SIGPIPE, SIG_IGN);
  Args args;
  const quarry781::ToolRequest request = quarry781::tool_request(argc, argv, args);
  const std::string command = args.empty() ? "" : args[0];
  int status = 0;
  if (quarry781::answer_help_or_version(request, "ota-finish-sign", kUsage, status)) return status;
  try {
    if (command == "keygen") return keygen(args);
    if (command == "issue") return issue(args);
    if (command == "verify") return verify(args);
    std::cerr << kUsage;
    return kExitUsage;
  } catch (const UsageError& e) {
    std::cerr << "ota-finish-sign: " << e.what() << "\n" << kUsage;
    return kExitUsage;
  } catch (const quarry781::ToolIoError& e) {
    std::cerr << "ota-finish-sign: " << e.what() << "\n";
    return command == "verify" ? kExitVerifyIo : 1;
  } catch (const std::exception& e) {
    std::cerr << "ota-finish-sign: " << e.what() << "\n";
    return 1;
  }
}
