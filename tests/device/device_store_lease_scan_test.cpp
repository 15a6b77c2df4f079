// The store lease proof and the consumer scan on a simulated device: real
// locks in /proc/locks, real descriptors, working directories and mappings
// of other processes, some of them in threads of their own.
#include <gtest/gtest.h>

#include "store_device.h"

namespace quarry781::test {
namespace {

// The tests share one StoreDevice, made before the first test and released after the last, so a
// test that changes the device must put it back before it ends. store() dereferences the pointer
// and may be called only between those two points.
class DeviceStoreProofs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { store_ = std::make_unique<StoreDevice>(); }
  static void TearDownTestSuite() { store_.reset(); }
  static const StoreDevice& store() { return *store_; }

 private:
  static std::unique_ptr<StoreDevice> store_;
};

std::unique_ptr<StoreDevice> DeviceStoreProofs::store_;

const std::string kCensus = "lease throw finish_exact_store_held_root_active_or_lease_fd_unproven";
const std::string kOwnerUnproven = "lease throw finish_store_kernel_lease_owner_unproven";

TEST_F(DeviceStoreProofs, LeaseHeldThroughTheStoreAlone) {
  EXPECT_EQ(store().run({"open", "lease", "scan"}),
            (std::vector<std::string>{"open ok loaded=1 phase=handoff_requested", "lease ok",
                                      "scan ok"}));
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::string result;
  };
  // The flock case unlocks first, so the child can take the lock that the store gave up. The POSIX
  // and OFD cases leave the store's own lock in place and add a second kind of lock on the same
  // file.
  const std::vector<Case> cases = {
      {"not opened", {}, kCensus},
      {"duplicate of the lock descriptor", {"open", "dup-lock"}, kCensus},
      {"extra root descriptor", {"open", "open-root"}, kCensus},
      {"lock free", {"open", "unlock"}, "lease throw finish_store_lease_not_held"},
      {"lock taken by another process", {"open", "unlock", "child:flock:" + kLock}, kOwnerUnproven},
      {"POSIX lock of another process", {"open", "child:posix-lock:" + kLock}, kOwnerUnproven},
      {"OFD lock of another process", {"open", "child:ofd-lock:" + kLock}, kOwnerUnproven},
  };
  for (const Case& c : cases) {
    std::vector<std::string> steps = c.steps;
    steps.push_back("lease");
    const std::vector<std::string> lines = store().run(steps);
    // Each line before the last must report ok, so a setup step that failed is not mistaken for
    // the refusal under test. With "not opened" there is one line, 0 + 1 < 1 is false and the loop
    // is skipped.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
      EXPECT_NE(lines[i].find(" ok"), std::string::npos) << c.name << ": " << lines[i];
    }
    EXPECT_EQ(lines.back(), c.result) << c.name;
  }
}

TEST_F(DeviceStoreProofs, ScanRefusesTheAgentUsingAStoreInput) {
  struct Case {
    std::string command;
    std::string result;
  };
  // The last row maps a file outside the store inputs and must pass, which shows that the path
  // causes the refusals and not the mapping alone.
  const std::vector<Case> cases = {
      {"open " + kBackup, "scan throw finish_active_input_consumer_preserve"},
      {"map " + kBackup, "scan throw finish_mapped_input_consumer_preserve"},
      {"open " + kStage, "scan throw finish_active_input_consumer_preserve"},
      {"open " + kActive, "scan throw finish_active_input_consumer_preserve"},
      {"chdir " + kActive, "scan throw finish_active_directory_in_use"},
      {"map /data/local/tmp/restore-apps.sh", "scan ok"},
  };
  for (const Case& c : cases) {
    // The agent takes the path before the scan and releases it after, so one row's hold cannot
    // decide the next row's result.
    store().device().command(kAgent, c.command);
    EXPECT_EQ(store().last({"open", "scan"}), c.result) << c.command;
    store().device().command(kAgent, "release");
  }
  // With everything released the scan passes again, so the refusals came from the agent's holds.
  EXPECT_EQ(store().last({"open", "scan"}), "scan ok");
}

TEST_F(DeviceStoreProofs, ScanLooksAtEveryTask) {
  struct Case {
    const char* shape;
    std::string path;
    std::string result;
  };
  // The two rows that end in "scan ok" are controls: the same thread shapes on other paths are
  // accepted. A thread may work in kStoreRoot, while one in kActive is refused.
  const std::vector<Case> cases = {
      {"thread-open", kBackup, "scan throw finish_active_input_consumer_preserve"},
      {"thread-open", kStage, "scan throw finish_active_input_consumer_preserve"},
      {"thread-chdir", kActive, "scan throw finish_active_directory_in_use"},
      {"thread-chroot", kActive, "scan throw finish_active_directory_in_use"},
      {"leader-exit-open", kBackup, "scan throw finish_active_input_consumer_preserve"},
      {"thread-open", "/data/local/tmp/restore-apps.sh", "scan ok"},
      {"thread-chdir", kStoreRoot, "scan ok"},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> lines =
        store().run({"open", std::string("child:") + c.shape + ":" + c.path, "scan"});
    ASSERT_EQ(lines.size(), 3u) << c.shape;
    EXPECT_EQ(lines[1], "child ok") << c.shape;
    EXPECT_EQ(lines[2], c.result) << c.shape << " " << c.path;
  }
}

}  // namespace
}  // namespace quarry781::test
