#include "kernel_text/namespace_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace quarry781 {
namespace {

TEST(NamespaceName, TheKernelsNamesOfNamespaces) {
  const struct {
    const char* text;
    const char* type;
    uint64_t inode;
  } cases[] = {
      {"mnt:[4026531840]", "mnt", 4026531840u},
      {"pid_for_children:[4026531836]", "pid_for_children", 4026531836u},
      {"net:[0]", "net", 0},
      {"x:[18446744073709551615]", "x", 18446744073709551615u},
  };
  for (const auto& c : cases) {
    NamespaceName name;
    ASSERT_TRUE(parse_namespace_name(c.text, name)) << c.text;
    EXPECT_EQ(name.type, c.type) << c.text;
    EXPECT_EQ(name.inode, c.inode) << c.text;
  }
}

TEST(NamespaceName, AnythingElseIsRefusedAndLeavesTheOutputAlone) {
  for (const char* text : {"",
                           "mnt",
                           "mnt:[",
                           "mnt:[]",
                           ":[1]",
                           "mnt:[1",
                           "mnt:[1]x",
                           "mnt:[01]",
                           "mnt:[-1]",
                           "mnt:[+1]",
                           "mnt:[ 1]",
                           "mnt:[1 ]",
                           "mnt:[1\n]",
                           "mnt:[1]\n",
                           "mnt:[0x10]",
                           "mnt:[18446744073709551616]",
                           "mnt:[1]:[2]",
                           "/mnt:[1]x",
                           "mnt[1]",
                           "anon_inode:[eventfd]"}) {
    NamespaceName name{"untouched", 7};
    EXPECT_FALSE(parse_namespace_name(text, name)) << text;
    EXPECT_EQ(name.type, "untouched") << text;
    EXPECT_EQ(name.inode, 7u) << text;
  }
}

TEST(NamespaceName, TheBeginningOfANameOfAType) {
  EXPECT_TRUE(begins_namespace_name("mnt:[1]", kMountNamespaceType));
  EXPECT_TRUE(begins_namespace_name("mnt:[", kMountNamespaceType));
  EXPECT_FALSE(begins_namespace_name("mnt:", kMountNamespaceType));
  EXPECT_FALSE(begins_namespace_name("mntx:[1]", kMountNamespaceType));
  EXPECT_FALSE(begins_namespace_name("/mnt:[1]", kMountNamespaceType));
  EXPECT_FALSE(begins_namespace_name("net:[1]", kMountNamespaceType));
}

// The link of this process's own mount namespace reads as the kernel's
// name of it, whose inode is the namespace's.
TEST(NamespaceName, TheKernelsOwnLinkText) {
  char link[128];
  const ssize_t length = ::readlink("/proc/self/ns/mnt", link, sizeof link);
  ASSERT_GT(length, 0);
  struct stat st;
  ASSERT_EQ(::stat("/proc/self/ns/mnt", &st), 0);
  const std::string text(link, static_cast<size_t>(length));
  NamespaceName name;
  ASSERT_TRUE(parse_namespace_name(text, name));
  EXPECT_EQ(name.type, kMountNamespaceType);
  EXPECT_EQ(name.inode, static_cast<uint64_t>(st.st_ino));
}

}  // namespace
}  // namespace quarry781
