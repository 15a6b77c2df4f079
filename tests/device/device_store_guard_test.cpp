// The guarded store mutations and the store opening, run inside a simulated
// device by a probe linked with its pins. Each case changes the device from
// the host, runs the probe, and puts the device back.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include <gtest/gtest.h>

#include "store_device.h"
#include "support/text_file.h"

namespace quarry781::test {
namespace {

// Sends lists of textual steps to a probe in one simulated device and compares the answers, one
// line per step from run() or just the final one from last(). Some tests try single file calls
// close to a permitted one, where EPERM marks the guard's refusal; others open or verify the whole
// store. Arming lasts for one list only, but file changes stay on the device that the suite
// shares. A test must therefore put back modes, names and contents before it ends, or later tests
// start from a changed store.
class DeviceStoreGuards : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { store_ = std::make_unique<StoreDevice>(); }
  static void TearDownTestSuite() { store_.reset(); }
  static const StoreDevice& store() { return *store_; }
  static std::string host(const std::string& path) { return store_->host(path); }
  // lstat does not follow links, so a dangling symlink still counts as existing. Any lstat failure
  // reads as absent.
  static bool exists(const std::string& path) {
    struct stat st;
    return ::lstat(host(path).c_str(), &st) == 0;
  }
  // Keeps the permission, set-id and sticky bits and drops the file type. A missing path gives 0,
  // the same as a file of mode 0000.
  static mode_t mode_of(const std::string& path) {
    struct stat st;
    return ::lstat(host(path).c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

 private:
  // Private, so tests reach the device only through the const reference from store(), which is
  // valid between suite setup and teardown.
  static std::unique_ptr<StoreDevice> store_;
};

std::unique_ptr<StoreDevice> DeviceStoreGuards::store_;

// One probe run and its expected final line; the name appears only in a failure message.
struct GuardCase {
  const char* name;
  std::vector<std::string> steps;  // the last one's result is checked
  const char* result;
};

// Runs the cases in order on the same device without cleaning up between them, so a case that
// leaves a file behind affects the next. A mismatch does not stop the remaining cases.
void expect_cases(const StoreDevice& store, const std::vector<GuardCase>& cases) {
  for (const GuardCase& c : cases)
    EXPECT_EQ(store.last(c.steps), c.result) << c.name;
}

TEST_F(DeviceStoreGuards, OpenatCreatesOnlyAnArmedExclusivePrivatePendingRecord) {
  // The full flag set of the one permitted creation. The cases below reuse it while changing the
  // arming, mode, directory or name, so that a refusal points to that one difference.
  const std::string pending_creat = "wronly+creat+excl+nofollow";
  expect_cases(
      store(),
      {
          {"no O_CREAT opens anything", {"openat:/data:.dozore-stage:rdonly:0"}, "openat ok"},
          {"lock file of the pinned root",
           {"openat:root:.reclaim.lock:rdwr+creat:600"},
           "openat ok"},
          {"lock name in another directory",
           {"openat:/data:.reclaim.lock:rdwr+creat:600"},
           "openat errno=EPERM"},
          {"pending while not armed",
           {"openat:active:record.pending:" + pending_creat + ":600"},
           "openat errno=EPERM"},
          {"pending without O_EXCL",
           {"arm-write", "openat:active:record.pending:wronly+creat:600"},
           "openat errno=EPERM"},
          {"pending 0644",
           {"arm-write", "openat:active:record.pending:" + pending_creat + ":644"},
           "openat errno=EPERM"},
          {"pending in the root",
           {"arm-write", "openat:root:record.pending:" + pending_creat + ":600"},
           "openat errno=EPERM"},
          {"another name",
           {"arm-write", "openat:active:record.new:" + pending_creat + ":600"},
           "openat errno=EPERM"},
          {"unnamed temporary file",
           {"arm-write", "openat:active:x:wronly+tmpfile:600"},
           "openat errno=EPERM"},
      });
  // An EPERM answer alone would not show that nothing was created before the refusal, so the names
  // are looked up from the host.
  EXPECT_FALSE(exists(kPending));
  EXPECT_FALSE(exists(kActive + "/record.new"));
  EXPECT_FALSE(exists("/data/.reclaim.lock"));

  // With arming, directory, name, flags and mode all right, the call goes through and leaves the
  // file for the next step.
  EXPECT_EQ(store().last({"arm-write", "openat:active:record.pending:" + pending_creat + ":600"}),
            "openat ok");
  EXPECT_EQ(mode_of(kPending), 0600u);
  // The same permitted call now meets the existing file. EEXIST rather than EPERM shows that the
  // guard passed it and O_EXCL stopped it.
  EXPECT_EQ(store().last({"arm-write", "openat:active:record.pending:" + pending_creat + ":600"}),
            "openat errno=EEXIST");
  // A leftover pending record would make later checks of the active directory's leaves fail.
  ASSERT_EQ(::unlink(host(kPending).c_str()), 0);
}

TEST_F(DeviceStoreGuards, LockFileIsOpenedNeverCreated) {
  // Renaming instead of deleting lets the same file, with its mode and content, come back at the
  // end.
  ASSERT_EQ(::rename(host(kLock).c_str(), host(kStoreRoot + "/lock.away").c_str()), 0);
  // The step asks for O_CREAT, yet the answer is ENOENT: the lock file's permitted open does not
  // extend to making a new one.
  EXPECT_EQ(store().last({"openat:root:.reclaim.lock:rdwr+creat:600"}), "openat errno=ENOENT");
  EXPECT_EQ(store().last({"open"}),
            "open fail errno=ENOENT error=open workspace serialization lock: No such file or "
            "directory");
  EXPECT_FALSE(exists(kLock));
  ASSERT_EQ(::rename(host(kStoreRoot + "/lock.away").c_str(), host(kLock).c_str()), 0);
}

TEST_F(DeviceStoreGuards, MkdiratAnswersExistsOnlyForThePinnedRoot) {
  // The permitted request makes no directory either; it answers EEXIST, as mkdir would for a
  // directory already there. Asking for mode 0755, another name or another parent gives EPERM.
  expect_cases(
      store(),
      {
          {"pinned root 0700",
           {"mkdirat:/data:.morvane-ota-transactions:700"},
           "mkdirat errno=EEXIST"},
          {"asked 0755", {"mkdirat:/data:.morvane-ota-transactions:755"}, "mkdirat errno=EPERM"},
          {"another name", {"mkdirat:/data:.morvane-new:700"}, "mkdirat errno=EPERM"},
          {"the root's name elsewhere",
           {"mkdirat:root:.morvane-ota-transactions:700"},
           "mkdirat errno=EPERM"},
      });
  EXPECT_FALSE(exists("/data/.morvane-new"));

  // The request is unchanged, but the root's own mode is now wrong, so EEXIST turns into EPERM and
  // the full opening fails at its step of creating the root.
  ASSERT_EQ(::chmod(host(kStoreRoot).c_str(), 0755), 0);
  EXPECT_EQ(store().last({"mkdirat:/data:.morvane-ota-transactions:700"}), "mkdirat errno=EPERM");
  EXPECT_EQ(store().last({"open"}),
            "open fail errno=EPERM error=create workspace root: Operation not permitted");
  ASSERT_EQ(::chmod(host(kStoreRoot).c_str(), 0700), 0);

  // With the root gone, a plain mkdirat would succeed; the guard must refuse instead of making a
  // new, empty store.
  ASSERT_EQ(::rename(host(kStoreRoot).c_str(), host("/data/store.away").c_str()), 0);
  EXPECT_EQ(store().last({"mkdirat:/data:.morvane-ota-transactions:700"}), "mkdirat errno=EPERM");
  EXPECT_FALSE(exists(kStoreRoot));
  ASSERT_EQ(::rename(host("/data/store.away").c_str(), host(kStoreRoot).c_str()), 0);
}

TEST_F(DeviceStoreGuards, RenameatMovesOnlyAPrivateSingleLinkPendingRecord) {
  // This step creates the pending file on the device, where it outlasts the probe run; hence the
  // unlinks between the groups below.
  const std::string make_pending = "make-file:" + kPending + ":600";
  expect_cases(store(), {
                            {"not armed",
                             {make_pending, "renameat:active:record.pending:record"},
                             "renameat errno=EPERM"},
                        });
  // Besides cleaning up, a successful unlink proves that the refused rename left the pending
  // record under its old name.
  EXPECT_EQ(::unlink(host(kPending).c_str()), 0);
  // Arming, names and mode are right here; the second name raises the link count to 2, and that
  // alone brings the refusal.
  expect_cases(store(), {
                            {"two links",
                             {make_pending, "link:" + kPending + ":" + kActive + "/second",
                              "arm-write", "renameat:active:record.pending:record"},
                             "renameat errno=EPERM"},
                        });
  EXPECT_EQ(::unlink(host(kPending).c_str()), 0);
  // Both names must go, or the extra one would stay in the active directory as an unknown leaf.
  EXPECT_EQ(::unlink(host(kActive + "/second").c_str()), 0);
  expect_cases(
      store(),
      {
          {"mode 0640",
           {"make-file:" + kPending + ":640", "arm-write", "renameat:active:record.pending:record"},
           "renameat errno=EPERM"},
      });
  EXPECT_EQ(::unlink(host(kPending).c_str()), 0);
  // No pending file is needed, since the names or directory are already wrong. The first case
  // would otherwise put the backup over the record.
  expect_cases(store(), {
                            {"other names",
                             {"arm-write", "renameat:active:agent.backup:record"},
                             "renameat errno=EPERM"},
                            {"into the root",
                             {"arm-write", "renameat:root:record.pending:record"},
                             "renameat errno=EPERM"},
                        });
  EXPECT_TRUE(exists(kRecord));
  EXPECT_TRUE(exists(kBackup));
}

TEST_F(DeviceStoreGuards, UnlinkatRefusesWhatIsNotArmedPinnedAndCommitted) {
  // Two kinds of failure meet here. EPERM comes from the guard, as for the record, which stays
  // refused although removal is armed; ENOTEMPTY comes from the system for the permitted rmdir of
  // active, and the following flags step shows that this failure is not counted as a removal.
  expect_cases(
      store(),
      {
          {"backup, not armed", {"unlinkat:active:agent.backup:0"}, "unlinkat errno=EPERM"},
          {"agent's record, armed",
           {"arm-removal", "unlinkat:active:record:0"},
           "unlinkat errno=EPERM"},
          {"unknown flags",
           {"arm-removal", "unlinkat:active:agent.backup:4"},
           "unlinkat errno=EPERM"},
          {"backup through the root",
           {"arm-removal", "unlinkat:root:active/agent.backup:0"},
           "unlinkat errno=EPERM"},
          {"lock file", {"arm-removal", "unlinkat:root:.reclaim.lock:0"}, "unlinkat errno=EPERM"},
          {"active as a file", {"arm-removal", "unlinkat:root:active:0"}, "unlinkat errno=EPERM"},
          {"non-empty active",
           {"arm-removal", "unlinkat:root:active:dir"},
           "unlinkat errno=ENOTEMPTY"},
          {"non-empty active leaves the flag",
           {"arm-removal", "unlinkat:root:active:dir", "flags"},
           "flags committed=0 backup=0 record=0 active=0"},
      });
  // Arming removal does not extend to leftover temporary names, even in the right directory. The
  // unlink from the host succeeds only if the probe really left the file.
  for (const char* leaf : {"record.pending", ".shadow-backup.aB3dE9"}) {
    const std::string path = kActive + "/" + leaf;
    EXPECT_EQ(store().last({"make-file:" + path + ":600", "arm-removal",
                            "unlinkat:active:" + std::string(leaf) + ":0"}),
              "unlinkat errno=EPERM")
        << leaf;
    EXPECT_EQ(::unlink(host(path).c_str()), 0) << leaf;
  }
  EXPECT_TRUE(exists(kRecord));
  EXPECT_TRUE(exists(kBackup));
}

TEST_F(DeviceStoreGuards, OpenLoadsTheRecordOnce) {
  // The second opening is refused without disturbing the first: the backup still matches
  // afterwards.
  EXPECT_EQ(store().run({"open", "open-again", "backup-matches"}),
            (std::vector<std::string>{"open ok loaded=1 phase=handoff_requested",
                                      "open-again fail errno=EBUSY error=backup store already open",
                                      "backup-matches 1"}));
  // A first opening that failed after the root was opened counts.
  ASSERT_EQ(::rename(host(kLock).c_str(), host(kStoreRoot + "/lock.away").c_str()), 0);
  EXPECT_EQ(store().run({"open", "open-again"}).back(),
            "open-again fail errno=EBUSY error=backup store already open");
  ASSERT_EQ(::rename(host(kStoreRoot + "/lock.away").c_str(), host(kLock).c_str()), 0);
}

TEST_F(DeviceStoreGuards, OpenRefusesAnUnsafeTransaction) {
  // change spoils the store from the host and undo must reverse it exactly, since the next case
  // starts from the same device.
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<void()> undo;
    std::string result;
  };
  // Read before any change, as both the source of the CR LF variant and the text that restores the
  // record.
  const std::string record_text = read_text_file(host(kRecord));
  // Returns an action to run later, so path and mode are captured by value; references to the
  // parameters would dangle once this call returns.
  const auto set_mode = [](const std::string& path, mode_t mode) {
    return [=] { ASSERT_EQ(::chmod(host(path).c_str(), mode), 0); };
  };
  const auto move = [](const std::string& from, const std::string& to) {
    return [=] { ASSERT_EQ(::rename(host(from).c_str(), host(to).c_str()), 0); };
  };
  const std::string fail = "open fail errno=EBUSY error=";
  const std::vector<Case> cases = {
      {"active is a link",
       [&] {
         // The whole transaction stays intact behind the link, so the refusal is about the link
         // and not about missing contents.
         move(kActive, kStoreRoot + "/real")();
         ASSERT_EQ(::symlink("real", host(kActive).c_str()), 0);
       },
       [&] {
         // The link has to go first, because a directory cannot be renamed over a symlink.
         ASSERT_EQ(::unlink(host(kActive).c_str()), 0);
         move(kStoreRoot + "/real", kActive)();
       },
       fail + "unsafe OTA transaction directory"},
      {"active 0750", set_mode(kActive, 0750), set_mode(kActive, 0700),
       fail + "unsafe OTA transaction owner or mode"},
      {"record 0644", set_mode(kRecord, 0644), set_mode(kRecord, 0600),
       fail + "OTA transaction record unavailable"},
      {"only the backup", move(kRecord, kStoreRoot + "/record.away"),
       move(kStoreRoot + "/record.away", kRecord), fail + "OTA transaction record unavailable"},
      {"CR LF record",
       [&] {
         std::string crlf;
         // Puts a CR before each line feed, so "a\nb\n" becomes "a\r\nb\r\n"; the other characters
         // stay as they are.
         for (const char c : record_text)
           crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         write_text_file(host(kRecord), crlf);
       },
       [&] { write_text_file(host(kRecord), record_text); },
       fail + "OTA transaction record invalid"},
      {"lock 0644", set_mode(kLock, 0644), set_mode(kLock, 0600),
       "open fail errno=ENOENT error=unsafe workspace serialization lock"},
      {"lock with a second link",
       [&] { ASSERT_EQ(::link(host(kLock).c_str(), host(kStoreRoot + "/lock2").c_str()), 0); },
       [&] { ASSERT_EQ(::unlink(host(kStoreRoot + "/lock2").c_str()), 0); },
       "open fail errno=ENOENT error=unsafe workspace serialization lock"},
  };
  for (const Case& c : cases) {
    c.change();
    // The result is taken while the change is in place. The checks below use EXPECT, so a mismatch
    // still reaches undo.
    const std::string result = store().last({"open"});
    // errno after "unsafe workspace serialization lock" is whatever the last
    // call left; only the message is fixed.
    const std::string expected = c.result;
    if (expected.find("serialization lock") != std::string::npos) {
      EXPECT_NE(result.find("error=unsafe workspace serialization lock"), std::string::npos)
          << c.name << ": " << result;
    } else {
      EXPECT_EQ(result, expected) << c.name;
    }
    c.undo();
  }
  // A normal opening after the last undo confirms that the cases left the store usable.
  EXPECT_EQ(store().last({"open"}), "open ok loaded=1 phase=handoff_requested");
}

TEST_F(DeviceStoreGuards, AnotherLeaseHolderMakesTheOpenFailAtOnce) {
  // Even a shared lock held by the child blocks the opening, so the store must ask for an
  // exclusive one. EAGAIN shows that it does not wait for the holder.
  for (const char* shape : {"flock", "flock-shared"}) {
    EXPECT_EQ(store().run({std::string("child:") + shape + ":" + kLock, "open"}).back(),
              "open fail errno=EAGAIN error=lock workspace root: Resource temporarily unavailable")
        << shape;
  }
}

TEST_F(DeviceStoreGuards, ExactPinsOfTheUntouchedStore) {
  // Checks the unchanged store first, so that the failures below can be put down to the single
  // changes made there.
  EXPECT_EQ(store().run({"verify-dir:root", "verify-dir:active", "verify-file:lock",
                         "verify-file:record", "verify-file:backup", "verify-leaves"}),
            (std::vector<std::string>{"verify-dir ok", "verify-dir ok", "verify-file ok",
                                      "verify-file ok", "verify-file ok", "verify-leaves ok"}));
  // One byte in the otherwise empty lock file is enough to break its pin; its mode is not touched.
  write_text_file(host(kLock), "x");
  EXPECT_EQ(store().last({"verify-file:lock"}),
            "verify-file throw finish_file_pin_changed:" + kLock);
  write_text_file(host(kLock), "");
  // Here only the mode differs from the pinned one, while the directory's entries stay the same.
  ASSERT_EQ(::chmod(host(kActive).c_str(), 0750), 0);
  EXPECT_EQ(store().last({"verify-dir:active"}), "verify-dir throw finish_directory_pin_changed");
  ASSERT_EQ(::chmod(host(kActive).c_str(), 0700), 0);
  // An otherwise well-formed private pending record still counts as an unknown leaf, and the
  // unlink at the end shows that the check left it in place.
  const std::string pending_steps = "make-file:" + kPending + ":600";
  EXPECT_EQ(store().last({pending_steps, "verify-leaves"}),
            "verify-leaves throw finish_unknown_active_leaf_preserved");
  ASSERT_EQ(::unlink(host(kPending).c_str()), 0);
}

}  // namespace
}  // namespace quarry781::test
