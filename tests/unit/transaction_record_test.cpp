#include "store/transaction_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs/sha256.h"
#include "fs/unique_fd.h"
#include "store/record_pins.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

const std::string kTx(32, 'a');
const std::string kBackup(64, 'b');
const std::string kExec(64, 'c');

std::string record(const std::string& tx = kTx,
                   const std::string& path = "/system/bin/ruzezerodidavo",
                   const std::string& phase = "handoff_requested") {
  return serialize_record(tx, path, kBackup, kExec, phase);
}

TEST(ParseRecord, AcceptsEveryPhaseAndFillsTheFields) {
  for (const char* phase : {"prepared", "backup_ready", "forward_committed", "handoff_requested",
                            "recovery_required", "rolled_back", "aborted", "completed"}) {
    TransactionRecord r;
    ASSERT_TRUE(parse_record(record(kTx, "/system/bin/ruzezerodidavo", phase), r)) << phase;
    EXPECT_EQ(r.transaction_id, kTx);
    EXPECT_EQ(r.executable_path, "/system/bin/ruzezerodidavo");
    EXPECT_EQ(r.backup_sha256, kBackup);
    EXPECT_EQ(r.executable_sha256, kExec);
    EXPECT_EQ(r.phase, phase);
  }
}

TEST(ParseRecord, Refusals) {
  const std::string good = record();
  std::string upper_tx = kTx;
  upper_tx[5] = 'A';
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"extra empty line", good + "\n"},
      {"extra line", good + "x\n"},
      {"CR LF",
       [&] {
         std::string t;
         for (const char c : good)
           t += c == '\n' ? std::string("\r\n") : std::string(1, c);
         return t;
       }()},
      {"wrong magic", "ota-backup-v2" + good.substr(13)},
      {"uppercase transaction", record(upper_tx)},
      {"31-char transaction", record(kTx.substr(1))},
      {"33-char transaction", record(kTx + "a")},
      {"unknown phase", record(kTx, "/system/bin/x", "Completed")},
      {"phase with space", record(kTx, "/system/bin/x", "completed ")},
      {"relative path", record(kTx, "system/bin/x")},
      {"root path", record(kTx, "/")},
      {"doubled slash", record(kTx, "/system//bin")},
      {"dot component", record(kTx, "/system/./bin")},
      {"dot-dot component", record(kTx, "/system/../bin")},
      {"trailing slash", record(kTx, "/system/bin/")},
      {"five lines", good.substr(0, good.rfind("handoff_requested"))},
  };
  for (const auto& [name, text] : cases) {
    TransactionRecord r;
    r.phase = "untouched";
    EXPECT_FALSE(parse_record(text, r)) << name;
    EXPECT_EQ(r.phase, "untouched") << name;
  }
}

TEST(ParseRecord, LastLineFeedIsOptional) {
  const std::string good = record();
  TransactionRecord r;
  EXPECT_TRUE(parse_record(good.substr(0, good.size() - 1), r));
  EXPECT_EQ(r.phase, "handoff_requested");
}

TEST(CanonicalExecutablePath, Lengths) {
  const auto path_of = [](size_t length) { return "/" + std::string(length - 1, 'p'); };
  EXPECT_TRUE(is_canonical_executable_path("/a"));
  EXPECT_TRUE(is_canonical_executable_path(path_of(1024)));
  EXPECT_FALSE(is_canonical_executable_path(path_of(1025)));
  EXPECT_TRUE(is_canonical_executable_path("/a b/c=d\\e"));
  EXPECT_FALSE(is_canonical_executable_path("/a\rb"));
  TransactionRecord r;
  EXPECT_TRUE(parse_record(record(kTx, path_of(1024)), r));
  EXPECT_FALSE(parse_record(record(kTx, path_of(1025)), r));
}

TEST(SerializeRecord, CompletedIsEightBytesShorterAndDiffersOnlyInLineSix) {
  const std::string handoff = record();
  const std::string completed = record(kTx, "/system/bin/ruzezerodidavo", "completed");
  EXPECT_EQ(handoff.size() - completed.size(), 8u);
  EXPECT_EQ(handoff.substr(0, handoff.size() - 18), completed.substr(0, completed.size() - 10));
  // 14 + 33 + (n + 1) + 65 + 65 + (p + 1) with n = 26, p = 17.
  EXPECT_EQ(handoff.size(), 14u + 33 + 27 + 65 + 65 + 18);
}

TEST(ExpectedRecordText, UsesTheCompiledInRecordValues) {
  const BuildPins& pins = build_pins();
  const std::string text = expected_record_text("handoff_requested", pins);
  EXPECT_EQ(text, "ota-backup-v1\n" + pins.transaction + "\n/system/bin/ruzezerodidavo\n" +
                      pins.backup_sha256 + "\n" + pins.agent.exe_sha256 + "\nhandoff_requested\n");
  TransactionRecord r;
  EXPECT_TRUE(parse_record(text, r));
}

class ReadRecord : public ::testing::Test {
 protected:
  void SetUp() override { fd_ = UniqueFd(::open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY)); }
  bool read(std::string& out) { return read_record(fd_.get(), out); }
  test::TempDir dir_;
  UniqueFd fd_;
};

TEST_F(ReadRecord, ReadsThePrivateRecord) {
  dir_.write("record", record(), 0600);
  std::string out;
  ASSERT_TRUE(read(out));
  EXPECT_EQ(out, record());
}

TEST_F(ReadRecord, MissingRecordLeavesEnoent) {
  std::string out;
  errno = 0;
  EXPECT_FALSE(read(out));
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(ReadRecord, RefusesWhatIsNotTheAgentsPrivateRecord) {
  std::string out;
  const std::vector<std::pair<const char*, std::function<void()>>> cases = {
      {"0 bytes", [&] { dir_.write("record", "", 0600); }},
      {"4097 bytes", [&] { dir_.write("record", std::string(4097, 'x'), 0600); }},
      {"mode 0640", [&] { dir_.write("record", record(), 0640); }},
      {"mode 0400", [&] { dir_.write("record", record(), 0400); }},
      {"two links",
       [&] {
         dir_.write("record", record(), 0600);
         ASSERT_EQ(::link(dir_.join("record").c_str(), dir_.join("other").c_str()), 0);
       }},
      {"other owner",
       [&] {
         dir_.write("record", record(), 0600);
         ASSERT_EQ(::chown(dir_.join("record").c_str(), 1000, 0), 0);
       }},
      {"symbolic link",
       [&] {
         dir_.write("real", record(), 0600);
         ASSERT_EQ(::symlink("real", dir_.join("record").c_str()), 0);
       }},
      {"directory", [&] { dir_.mkdir("record", 0700); }},
  };
  for (const auto& [name, make] : cases) {
    ::unlink(dir_.join("record").c_str());
    ::unlink(dir_.join("other").c_str());
    ::unlink(dir_.join("real").c_str());
    ::rmdir(dir_.join("record").c_str());
    make();
    EXPECT_FALSE(read(out)) << name;
  }
  ::rmdir(dir_.join("record").c_str());
  dir_.write("record", std::string(4096, 'x'), 0600);
  EXPECT_TRUE(read(out));
  EXPECT_EQ(out.size(), 4096u);
}

}  // namespace
}  // namespace quarry781
