// Baseline anchors, protected foreign files and owner-recovery rows on real
// temporary files, with pins that name them.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "finish/runtime_checks.h"
#include "fs/sha256.h"
#include "fs_test_util.h"
#include "pins/baseline_files.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

using test::errno_suffix;
using test::thrown;

// Has to equal the text that thrown returns when the call completes without an exception.
const std::string kOk = "<nothing thrown>";

struct stat stat_of(const std::string& path) {
  struct stat st;
  // An ASSERT macro cannot be used here, since it returns without a value and this function has to
  // return one.
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st;
}

// Replaces the file by a byte-identical copy with a new inode.
void replace_by_copy(const std::string& path) {
  const struct stat st = stat_of(path);
  // The copy lies beside the original, so the rename stays within one filesystem. Both files exist
  // at once until then, which guarantees different inode numbers.
  const std::string copy = path + ".copy";
  test::write_text_file(copy, test::read_text_file(path));
  ASSERT_EQ(::chmod(copy.c_str(), st.st_mode & 07777), 0);
  ASSERT_EQ(::chown(copy.c_str(), st.st_uid, st.st_gid), 0);
  // chown can clear the set-user-ID and set-group-ID bits, so the mode is set again after it.
  ASSERT_EQ(::chmod(copy.c_str(), st.st_mode & 07777), 0);
  ASSERT_EQ(::rename(copy.c_str(), path.c_str()), 0);
}

// Writes the files first and then fills pins_ from what was really written, so an untouched tree
// passes and each test changes one thing. Giving files to other owners requires the tests to run
// as root.
class PinnedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (size_t i = 0; i < kBaselineAnchorCount; ++i) {
      const std::string content = "anchor " + std::to_string(i) + "\n";
      pins_.baseline_anchors[i] = {dir_.write("anchor" + std::to_string(i), content, 0644),
                                   sha256_hex(content)};
    }
    for (size_t i = 0; i < kProtectedFileCount; ++i) {
      const std::string content = "protected " + std::to_string(i) + "\n";
      const std::string path = dir_.write("protected" + std::to_string(i), content, 0664);
      ASSERT_EQ(::chown(path.c_str(), 2000, 2000), 0);
      // Sets the pinned mode explicitly, so the umask at creation has no influence on it.
      ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
      const struct stat st = stat_of(path);
      // All protected files lie in one temporary directory, so each pass stores the same device.
      pins_.store_device = static_cast<uint64_t>(st.st_dev);
      pins_.protected_files[i] = {path, static_cast<uint64_t>(st.st_size),
                                  static_cast<uint64_t>(st.st_ino), 0664, sha256_hex(content)};
    }
  }

  std::string anchors() {
    return thrown([&] { check_baseline_anchors(pins_); });
  }
  std::string protected_files() {
    return thrown([&] { check_protected_foreign_files(pins_); });
  }

  test::TempDir dir_;
  BuildPins pins_;
};

TEST_F(PinnedFiles, AnchorsPinOnlyTheContent) {
  EXPECT_EQ(anchors(), kOk);
  // The new inode goes unnoticed because an anchor is compared by content.
  replace_by_copy(pins_.baseline_anchors[1].path);
  EXPECT_EQ(anchors(), kOk);

  const std::string& last = pins_.baseline_anchors[3].path;
  test::write_text_file(last, "anchor 3 changed\n");
  EXPECT_EQ(anchors(), "baseline_anchor_changed:" + last);
}

// The content stays as pinned throughout, so these refusals come from the owner, mode and link
// rules alone. Each defect is repaired before the next one is made, otherwise the earlier rule
// would decide the message.
TEST_F(PinnedFiles, AnchorsKeepTheCaptureRules) {
  const std::string& path = pins_.baseline_anchors[0].path;
  ASSERT_EQ(::chown(path.c_str(), 0, 2000), 0);
  EXPECT_EQ(anchors(), "file_owner_invalid");
  ASSERT_EQ(::chown(path.c_str(), 0, 0), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  EXPECT_EQ(anchors(), "file_writable_by_non_owner");
  ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
  // The second name raises the link count to 2.
  ASSERT_EQ(::link(path.c_str(), dir_.join("second").c_str()), 0);
  EXPECT_EQ(anchors(), "unsafe_regular_file");
}

TEST_F(PinnedFiles, ProtectedFilesAreBitForBitAndInodeForInode) {
  EXPECT_EQ(protected_files(), kOk);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
  };
  // Each case leaves most pinned values right: the identical copy differs in its inode, and the
  // second link changes neither content nor mode.
  const Case cases[] = {
      {"identical copy", [](const std::string& p) { replace_by_copy(p); }},
      {"mode 0644", [](const std::string& p) { ::chmod(p.c_str(), 0644); }},
      {"second link", [&](const std::string& p) { ::link(p.c_str(), dir_.join("link").c_str()); }},
      {"same size, other content",
       [](const std::string& p) {
         std::string content = test::read_text_file(p);
         // Turns the "p" of "protected" into "P", so the size still matches and the digest has to
         // catch the change.
         content[0] = 'P';
         test::write_text_file(p, content);
       }},
      {"appended",
       [](const std::string& p) { test::write_text_file(p, test::read_text_file(p) + "x"); }},
  };
  for (const Case& c : cases) {
    // Writes the files again and pins their present inodes, since the case before left a changed
    // file behind. SetUp does not know of the second link, so that is unlinked separately after
    // each case.
    SetUp();
    const std::string path = pins_.protected_files[2].path;
    c.change(path);
    EXPECT_EQ(protected_files(), "protected_foreign_file_changed:" + path) << c.name;
    ::unlink(dir_.join("link").c_str());
  }
  SetUp();
  // The device pin is shared by all protected files, so the first one checked, index 0, is the one
  // reported.
  pins_.store_device += 1;
  EXPECT_EQ(protected_files(), "protected_foreign_file_changed:" + pins_.protected_files[0].path);
}

TEST_F(PinnedFiles, AMissingOrLinkedProtectedFileFailsToOpen) {
  const std::string path = pins_.protected_files[1].path;
  ASSERT_EQ(::rename(path.c_str(), (path + ".moved").c_str()), 0);
  EXPECT_EQ(protected_files(), "open " + path + errno_suffix(ENOENT));
  // The link leads to the original file with the pinned content, so following it would hide the
  // replacement. Both failures here carry the errno of the open, not the "changed" message.
  ASSERT_EQ(::symlink((path + ".moved").c_str(), path.c_str()), 0);
  EXPECT_EQ(protected_files(), "open " + path + errno_suffix(ELOOP));
}

PinnedFile row_of(const std::string& path, const std::string& content) {
  const struct stat st = stat_of(path);
  return {path,
          static_cast<uint64_t>(st.st_size),
          static_cast<uint64_t>(st.st_dev),
          static_cast<uint64_t>(st.st_ino),
          st.st_uid,
          st.st_gid,
          static_cast<uint64_t>(st.st_mode & 07777),
          sha256_hex(content)};
}

TEST(OwnerRecoveryFile, EveryPinnedValueCounts) {
  test::TempDir dir;
  const std::string path = dir.write("preinstall.sh", "#!/system/bin/sh\nexit 0\n", 0755);
  ASSERT_EQ(::chown(path.c_str(), 0, 2000), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  const PinnedFile pinned = row_of(path, "#!/system/bin/sh\nexit 0\n");
  EXPECT_EQ(thrown([&] { check_owner_recovery_file(pinned); }), kOk);

  const std::string changed = "owner_recovery_original_file_changed:" + path;
  // The group is left out of this list because a pinned group of 0 gives another message, tested
  // at the end.
  const std::function<void(PinnedFile&)> differences[] = {
      [](PinnedFile& r) { r.size += 1; },   [](PinnedFile& r) { r.dev += 1; },
      [](PinnedFile& r) { r.ino += 1; },    [](PinnedFile& r) { r.uid = 1000; },
      [](PinnedFile& r) { r.mode = 0750; }, [](PinnedFile& r) { r.sha256[0] ^= 1; },
  };
  for (const auto& difference : differences) {
    // A fresh copy each time keeps the differences from adding up, so each value is shown to count
    // by itself.
    PinnedFile row = pinned;
    difference(row);
    EXPECT_EQ(thrown([&] { check_owner_recovery_file(row); }), changed);
  }
  // A row pinned to group 0 is captured under the root-only rule, so a file
  // of group 2000 fails the capture itself.
  PinnedFile root_row = pinned;
  root_row.gid = 0;
  EXPECT_EQ(thrown([&] { check_owner_recovery_file(root_row); }), "file_owner_invalid");
}

}  // namespace
}  // namespace quarry781
