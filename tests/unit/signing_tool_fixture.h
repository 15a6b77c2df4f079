// The signing tool run as the real binary on a fresh key pair and a pins
// file that names its public key.
#pragma once

#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fs_test_util.h"
#include "pins_file.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace quarry781 {

using test::names_in;

inline test::ProgramResult sign(const std::vector<std::string>& args) {
  return test::run_program(OTA_FINISH_SIGN, args);
}

class SigningTool : public ::testing::Test {
 protected:
  void SetUp() override {
    const test::ProgramResult keygen =
        sign({"keygen", "--private", dir_.join("key"), "--public", dir_.join("key.pub")});
    // A failure here returns from SetUp and gtest skips the test body, so no test runs without a
    // key pair.
    ASSERT_EQ(keygen.exit_status, 0) << keygen.err;
    // Only the first 64 characters are kept, so a line end after the key cannot get into the pins.
    public_hex_ = test::read_text_file(dir_.join("key.pub")).substr(0, 64);
    pins_ = parse_pins_file(test::read_text_file(OTA_FINISH_EXAMPLE_PINS));
    // The example pins stay as they are except for the public key, which must match the private
    // key that issue passes to the tool.
    pins_.manifest_public_key = public_hex_;
    pins_path_ = dir_.write("pins.json", render_pins_file(pins_));
    out_ = dir_.mkdir("out", 0700);
  }

  // The issue time is fixed, not read from the clock, so repeated runs get the same input; extra
  // goes after the fixed arguments.
  test::ProgramResult issue(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"issue", "--pins", pins_path_, "--key",     dir_.join("key"),
                                     "--out", out_,     "--issued", "1797415789"};
    args.insert(args.end(), extra.begin(), extra.end());
    return sign(args);
  }

  // issue with the window placed at issued (Unix seconds).
  test::ProgramResult issue_at(const std::string& issued) {
    return sign({"issue", "--pins", pins_path_, "--key", dir_.join("key"), "--out", out_,
                 "--issued", issued});
  }

  // Looks for the two output files only: another entry in out_ does not make this false, and a
  // missing out_ counts as empty.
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

}  // namespace quarry781
