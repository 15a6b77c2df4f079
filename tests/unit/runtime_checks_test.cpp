/*
 * Pins the exact texts that owner_recovery_gate_value accepts, and the size bound and error tokens
 * of read_fd_bounded. The read tests open a file or directory in a temporary directory, or pass a
 * bad descriptor, and compare the returned bytes or the message of the exception. plain_error
 * turns an exception into text that also shows its kind, so the right token thrown as an Error
 * still fails.
 */
#include "finish/runtime_checks.h"

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include <gtest/gtest.h>

#include "fs/read_fd_bounded.h"
#include "fs/unique_fd.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

using test::thrown;

TEST(OwnerRecoveryGate, ValueOfTheText) {
  EXPECT_FALSE(owner_recovery_gate_value("0\n"));
  EXPECT_FALSE(owner_recovery_gate_value("0\r\n"));
  EXPECT_FALSE(owner_recovery_gate_value("0"));
  EXPECT_FALSE(owner_recovery_gate_value("0\n\r\n"));
  EXPECT_TRUE(owner_recovery_gate_value("1\n"));
  EXPECT_TRUE(owner_recovery_gate_value("1"));
  // Line ends are tolerated only after the digit: "0\n\r\n" is false above, while "\n0" and "0 \n"
  // throw.
  for (const char* text : {" 0", "00", "", "\n", "0 \n", "2\n", "01", "\n0"}) {
    EXPECT_EQ(thrown([&] { owner_recovery_gate_value(text); }), "owner_recovery_gate_value_invalid")
        << text;
  }
}

std::string plain_error(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return std::string("Error: ") + e.what();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

const BoundedReadTokens kGate = {"vendor_gate_read_failed", "vendor_gate_read_limit"};

TEST(ReadFdBounded, ExactlyTheLimitIsAccepted) {
  test::TempDir dir;
  const std::string text(32, '0');
  const UniqueFd fd(::open(dir.write("gate", text).c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(read_fd_bounded(fd.get(), 32, kGate), text);

  const UniqueFd over(::open(dir.write("over", text + "0").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(plain_error([&] { read_fd_bounded(over.get(), 32, kGate); }), "vendor_gate_read_limit");

  // 12305 bytes, so the result cannot be made of whole 4096-byte pieces alone.
  const std::string large(3 * 4096 + 17, 'x');
  const UniqueFd big(::open(dir.write("big", large).c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(read_fd_bounded(big.get(), static_cast<unsigned>(large.size()), kGate), large);

  const UniqueFd empty(::open(dir.write("empty", "").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(read_fd_bounded(empty.get(), 32, kGate), "");
}

TEST(ReadFdBounded, AReadErrorIsAPlainRuntimeError) {
  test::TempDir dir;
  // A directory can be opened for reading, but read() on it fails with EISDIR; descriptor -1 fails
  // with EBADF. Both must give the read token, not the limit token.
  const UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(plain_error([&] { read_fd_bounded(fd.get(), 32, kGate); }), "vendor_gate_read_failed");
  EXPECT_EQ(plain_error([&] { read_fd_bounded(-1, 32, kGate); }), "vendor_gate_read_failed");
}

}  // namespace
}  // namespace quarry781
