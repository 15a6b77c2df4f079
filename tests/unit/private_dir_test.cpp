/*
 * Checks how a private directory is opened and how a small record in it is replaced through a
 * temporary file and a rename. Both functions report a refusal through a failure string, which the
 * helpers preset to "untouched" and fold into one result, so "opened untouched" also proves that
 * success leaves the string alone. The tests must run as root, because root ownership is part of
 * what is accepted and some cases give files away to another user.
 */
#include "finish/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "fs_test_util.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

// The names in a directory, "." and ".." left out.
struct stat lstat_of(const std::string& path) {
  struct stat st = {};
  // lstat describes a link itself, not its target, so the tests can show that a refused link is
  // still the same link.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st;
}

class OpenPrivateDir : public ::testing::Test {
 protected:
  void SetUp() override { dir_.mkdir("finish", 0700); }

  // The phrase of a refused open, or "opened".
  std::string verdict(const std::string& path) {
    std::string failure = "untouched";
    const UniqueFd fd = open_private_dir(path, failure);
    // The descriptor closes on return, so only the outcome as text leaves this helper.
    return fd.valid() ? "opened " + failure : failure;
  }

  test::TempDir dir_;
};

TEST_F(OpenPrivateDir, OpensRootsPrivateDirectoryAndLeavesFailureUntouched) {
  std::string failure = "untouched";
  const UniqueFd fd = open_private_dir(dir_.join("finish"), failure);
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(failure, "untouched");
  struct stat st;
  ASSERT_EQ(::fstat(fd.get(), &st), 0);
  EXPECT_EQ(st.st_ino, lstat_of(dir_.join("finish")).st_ino);
  EXPECT_NE(::fcntl(fd.get(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(OpenPrivateDir, RefusesEveryUnsafePathOwnerAndMode) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    std::string path;
    std::string verdict;
  };
  const std::string finish = dir_.join("finish");
  // The directories with a space, "=" or a backslash are really created, so their refusal comes
  // from the path rule and not from a missing directory. Both link cases lead to a directory that
  // would be accepted under its own name, which leaves the link as the only reason. The mode must
  // be exactly 0700, so a sticky or set-group-ID bit is refused too, while the group is free.
  const std::vector<Case> cases = {
      {"relative path", [] {}, "tmp/finish", "unsafe handoff root"},
      {"trailing slash", [] {}, finish + "/", "unsafe handoff root"},
      {"space", [&] { dir_.mkdir("a b", 0700); }, dir_.join("a b"), "unsafe handoff root"},
      {"equals sign", [&] { dir_.mkdir("a=b", 0700); }, dir_.join("a=b"), "unsafe handoff root"},
      {"backslash", [&] { dir_.mkdir("a\\b", 0700); }, dir_.join("a\\b"), "unsafe handoff root"},
      {"dot dot", [] {}, finish + "/..", "unsafe handoff root"},
      {"missing, never created", [] {}, dir_.join("missing"), "open handoff directory failed"},
      {"final link to a private directory", [&] { ::symlink("finish", dir_.join("link").c_str()); },
       dir_.join("link"), "open handoff directory failed"},
      {"link in the middle", [&] { ::symlink(dir_.path().c_str(), dir_.join("up").c_str()); },
       dir_.join("up/finish"), "open handoff directory failed"},
      {"a file", [&] { dir_.write("file", "x", 0700); }, dir_.join("file"),
       "open handoff directory failed"},
      {"mode 0750", [&] { ::chmod(finish.c_str(), 0750); }, finish,
       "handoff root must be root:0700"},
      {"mode 0755", [&] { ::chmod(finish.c_str(), 0755); }, finish,
       "handoff root must be root:0700"},
      {"sticky bit", [&] { ::chmod(finish.c_str(), 01700); }, finish,
       "handoff root must be root:0700"},
      {"set-group-id bit", [&] { ::chmod(finish.c_str(), 02700); }, finish,
       "handoff root must be root:0700"},
      {"owned by uid 1000", [&] { ::chown(finish.c_str(), 1000, 0); }, finish,
       "handoff root must be root:0700"},
      {"group 1000 is not checked", [&] { ::chown(finish.c_str(), 0, 1000); }, finish,
       "opened untouched"},
  };
  for (const Case& c : cases) {
    // Undoes the owner or mode left by the case before; many cases share this one directory.
    ASSERT_EQ(::chown(finish.c_str(), 0, 0), 0);
    ASSERT_EQ(::chmod(finish.c_str(), 0700), 0);
    c.prepare();
    EXPECT_EQ(verdict(c.path), c.verdict) << c.name;
  }
  // A refused open must not create the directory it was asked for.
  EXPECT_EQ(test::names_in(dir_.path()).count("missing"), 0u);
}

class ReplaceFileDurably : public ::testing::Test {
 protected:
  void SetUp() override {
    finish_ = dir_.mkdir("finish", 0700);
    // The replacement works relative to this descriptor and the plain name "journal.v1", so the
    // fixture keeps it open for the whole test.
    fd_ = UniqueFd(::open(finish_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd_.valid());
  }

  std::string replace(const std::string& content) {
    std::string failure = "untouched";
    return replace_file_durably(fd_.get(), "journal.v1", content, failure) ? "replaced " + failure
                                                                           : failure;
  }
  std::string journal() const { return finish_ + "/journal.v1"; }
  std::string temporary(unsigned attempt) const {
    // Has to match the name the code under test picks: process 812 starts with .journal.v1.812.0
    // and raises the last number while names are taken.
    return finish_ + "/.journal.v1." + std::to_string(::getpid()) + "." + std::to_string(attempt);
  }

  test::TempDir dir_;
  std::string finish_;
  UniqueFd fd_;
};

TEST_F(ReplaceFileDurably, CreatesThenReplacesWithRootsPrivateSingleLinkFile) {
  EXPECT_EQ(replace("first\n"), "replaced untouched");
  const struct stat first = lstat_of(journal());
  EXPECT_EQ(replace("second\n"), "replaced untouched");
  EXPECT_EQ(test::read_text_file(journal()), "second\n");
  const struct stat second = lstat_of(journal());
  EXPECT_NE(second.st_ino, first.st_ino);  // a new file renamed in, not rewritten
  // Comparing the whole st_mode checks the file type and the absence of special bits together with
  // 0600.
  EXPECT_EQ(second.st_mode, static_cast<mode_t>(S_IFREG | 0600));
  EXPECT_EQ(second.st_uid, 0u);
  EXPECT_EQ(second.st_nlink, 1u);
  // The temporary file must be gone under its own name after the rename.
  EXPECT_EQ(test::names_in(finish_), std::set<std::string>{"journal.v1"});
}

// Accepted sizes run from 1 to 32768 bytes. An empty record gets the same "oversize" phrase as one
// that is a byte too long, and the size is refused before a temporary file appears.
TEST_F(ReplaceFileDurably, SizeBoundsAreInclusiveAndRefusalsCreateNothing) {
  EXPECT_EQ(replace(""), "oversize handoff record");
  EXPECT_EQ(replace(std::string(32769, 'x')), "oversize handoff record");
  EXPECT_TRUE(test::names_in(finish_).empty());
  EXPECT_EQ(replace(std::string(32768, 'x')), "replaced untouched");
  EXPECT_EQ(lstat_of(journal()).st_size, 32768);
}

TEST_F(ReplaceFileDurably, LeftoverTemporariesAreSkippedAndKept) {
  // Takes attempt 0 for this very process, so the replacement has to move on to another name
  // without touching the leftover.
  dir_.write("finish/.journal.v1." + std::to_string(::getpid()) + ".0", "leftover", 0600);
  EXPECT_EQ(replace("new\n"), "replaced untouched");
  EXPECT_EQ(test::read_text_file(temporary(0)), "leftover");
  EXPECT_EQ(test::read_text_file(journal()), "new\n");
  EXPECT_EQ(test::names_in(finish_).size(), 2u);
}

// Names 0 to 99 are all taken by links to nothing. An exclusive create treats such a link as an
// existing name, whereas an ordinary create would follow it and make the file "nowhere".
TEST_F(ReplaceFileDurably, HundredTakenTemporaryNamesFailTheCreate) {
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    ASSERT_EQ(::symlink("nowhere", temporary(attempt).c_str()), 0);
  }
  EXPECT_EQ(replace("new\n"), "create handoff replacement failed");
  EXPECT_EQ(test::names_in(finish_).count("journal.v1"), 0u);
}

TEST_F(ReplaceFileDurably, CreateFailureOtherThanATakenName) {
  // A regular file in place of the directory makes the create fail for a reason other than a taken
  // name, yet the phrase is the same.
  const UniqueFd file(::open(dir_.write("plain", "x").c_str(), O_RDONLY | O_CLOEXEC));
  std::string failure;
  EXPECT_FALSE(replace_file_durably(file.get(), "journal.v1", "new\n", failure));
  EXPECT_EQ(failure, "create handoff replacement failed");
}

// Only root's 0600 single-link file, or no file, is ever replaced; the
// refused target stays exactly as it was and the temporary file is removed.
TEST_F(ReplaceFileDurably, RefusedTargetsStayUntouched) {
  struct Case {
    const char* name;
    std::function<void()> make_target;
  };
  // This file meets the owner, mode and content requirements and lies outside the directory, so a
  // replacement that followed the link would see nothing wrong with it.
  const std::string other = dir_.write("other", "valid journal\n", 0600);
  // The mode must be exactly 0600: 0400 grants less and is refused all the same. The hard link
  // case fails on its link count of 2.
  const std::vector<Case> cases = {
      {"link to a valid journal", [&] { ::symlink(other.c_str(), journal().c_str()); }},
      {"second hard link", [&] { ::link(other.c_str(), journal().c_str()); }},
      {"directory", [&] { ::mkdir(journal().c_str(), 0700); }},
      {"owned by uid 1000",
       [&] {
         dir_.write("finish/journal.v1", "old\n", 0600);
         ::chown(journal().c_str(), 1000, 0);
       }},
      {"mode 0644", [&] { dir_.write("finish/journal.v1", "old\n", 0644); }},
      {"mode 0400", [&] { dir_.write("finish/journal.v1", "old\n", 0400); }},
  };
  for (const Case& c : cases) {
    // Handles the directory case as well as files, and removes a link without touching what it
    // points to.
    std::filesystem::remove_all(journal());
    c.make_target();
    // Taken after the target is made, so an equal inode and mode afterwards show that the target
    // was neither replaced nor altered.
    const struct stat before = lstat_of(journal());
    EXPECT_EQ(replace("new\n"), "persist handoff replacement failed") << c.name;
    const struct stat after = lstat_of(journal());
    EXPECT_EQ(after.st_ino, before.st_ino) << c.name;
    EXPECT_EQ(after.st_mode, before.st_mode) << c.name;
    EXPECT_EQ(test::names_in(finish_), std::set<std::string>{"journal.v1"}) << c.name;
  }
  // Neither the symbolic nor the hard link let the new content through to this file.
  EXPECT_EQ(test::read_text_file(other), "valid journal\n");
}

}  // namespace
}  // namespace quarry781
