// The file-expectation check on real temporary files: each field that does
// not match is named, the content is read only once the metadata matched,
// and the digest is of the bytes read through the descriptor.
#include "fs/file_expectation.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "fs/sha256.h"
#include "fs/unique_fd.h"
#include "fs_test_util.h"
#include "support/temp_dir.h"

namespace quarry781 {
namespace {

constexpr char kContent[] = "pinned content\n";
constexpr uint64_t kUid = 1234;
constexpr uint64_t kGid = 5678;

// A file of another owner, mode 0640, one link, and a row that it matches
// in every field.
class FileExpectationCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string path = tmp.write("f", kContent, 0640);
    ASSERT_EQ(::chown(path.c_str(), kUid, kGid), 0);
    fd = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd.valid());
    struct stat st;
    ASSERT_EQ(::fstat(fd.get(), &st), 0);
    whole.type = FileType::Regular;
    whole.owner = FileOwner{kUid, kGid};
    whole.mode = 0640;
    whole.links = 1;
    whole.size = sizeof kContent - 1;
    whole.device = static_cast<uint64_t>(st.st_dev);
    whole.inode = static_cast<uint64_t>(st.st_ino);
    whole.sha256 = sha256_hex(kContent);
    whole.read_max = 4096;
  }

  test::TempDir tmp;
  UniqueFd fd;
  FileExpectation whole;
};

TEST_F(FileExpectationCheck, AFileMatchingEveryFieldMatches) {
  const FileCheck check = check_file(fd.get(), whole);
  EXPECT_TRUE(check.matches());
  EXPECT_EQ(check.failed, FileField::None);
  EXPECT_EQ(static_cast<uint64_t>(check.seen.st_ino), *whole.inode);
  // An empty row checks nothing and reads nothing.
  EXPECT_TRUE(check_file(fd.get(), FileExpectation{}).matches());
}

// One field off at a time: that field is named.
TEST_F(FileExpectationCheck, EachFieldThatDiffersIsNamed) {
  const struct {
    const char* name;
    std::function<void(FileExpectation&)> change;
    FileField failed;
  } cases[] = {
      {"type", [](FileExpectation& r) { r.type = FileType::Directory; }, FileField::Type},
      {"links", [](FileExpectation& r) { r.links = 2; }, FileField::Links},
      {"owner's user",
       [](FileExpectation& r) {
         r.owner = FileOwner{0, kGid};
       },
       FileField::Owner},
      {"owner's group",
       [](FileExpectation& r) {
         r.owner = FileOwner{kUid, 0};
       },
       FileField::Owner},
      {"mode", [](FileExpectation& r) { r.mode = 0600; }, FileField::Mode},
      {"mode's special bits", [](FileExpectation& r) { r.mode = 04640; }, FileField::Mode},
      {"device", [](FileExpectation& r) { r.device = *r.device + 1; }, FileField::Device},
      {"inode", [](FileExpectation& r) { r.inode = *r.inode + 1; }, FileField::Inode},
      {"size", [](FileExpectation& r) { r.size = *r.size - 1; }, FileField::Size},
      {"digest", [](FileExpectation& r) { r.sha256 = sha256_hex("other content\n"); },
       FileField::Digest},
      // Two fields off: the first in the check's order is named.
      {"mode and size",
       [](FileExpectation& r) {
         r.mode = 0600;
         r.size = 0;
       },
       FileField::Mode},
  };
  for (const auto& c : cases) {
    FileExpectation row = whole;
    c.change(row);
    const FileCheck check = check_file(fd.get(), row);
    EXPECT_EQ(check.failed, c.failed) << c.name;
    EXPECT_FALSE(check.matches()) << c.name;
  }
}

TEST_F(FileExpectationCheck, DirectoryIsCheckedAsOne) {
  const UniqueFd dir(::open(tmp.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(dir.valid());
  FileExpectation row;
  row.type = FileType::Directory;
  EXPECT_TRUE(check_file(dir.get(), row).matches());
  row.type = FileType::Regular;
  EXPECT_EQ(check_file(dir.get(), row).failed, FileField::Type);
}

// The content of a file whose metadata is not the expected one is never
// read: here a read would throw, as the bound is below the file's size.
TEST_F(FileExpectationCheck, ContentIsReadOnlyOnceTheMetadataMatched) {
  whole.read_max = 4;
  FileExpectation other = whole;
  other.inode = *other.inode + 1;
  EXPECT_EQ(check_file(fd.get(), other).failed, FileField::Inode);
  EXPECT_EQ(test::thrown([&] { check_file(fd.get(), whole); }), "invalid_file_size");
}

// Asked to keep it, the check hands back the bytes it took the digest of.
TEST_F(FileExpectationCheck, KeptContentIsTheBytesTheDigestWasTakenOf) {
  std::string content;
  EXPECT_TRUE(check_file(fd.get(), whole, &content).matches());
  EXPECT_EQ(content, kContent);
  whole.sha256 = sha256_hex("other content\n");
  EXPECT_EQ(check_file(fd.get(), whole, &content).failed, FileField::Digest);
}

TEST_F(FileExpectationCheck, FailedFstatIsNamedWithItsErrno) {
  const FileCheck check = check_file(-1, whole);
  EXPECT_EQ(check.failed, FileField::Stat);
  EXPECT_EQ(check.error, EBADF);
  EXPECT_EQ(check.seen.st_ino, 0u);
}

}  // namespace
}  // namespace quarry781
