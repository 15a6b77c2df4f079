// The signed pair's file rules, checked by the system's own verification
// linked with a surveyed device's pins and run inside that device.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "device_fixture.h"

namespace quarry781::test {
namespace {

// Issues signed manifest pairs with a host program, places them in a device's finish directory and
// compares what a verifying probe prints inside that device. One key pair and one probe holding
// its public key serve the whole suite. A test starts without a pair; place_pair() issues and
// copies one, the test may alter it, and verify() then runs the probe. The probe takes device
// paths, while host calls such as chmod need host_path().
const std::string kFinishDir = "/data/.morvane-quarry781-fullflow-20261016/ota-backup-finish";
const std::string kManifest = kFinishDir + "/manifest.json";
const std::string kSignature = kFinishDir + "/manifest.sig";

class DeviceSignedInput : public SharedDevice {
 protected:
  static void SetUpTestSuite() {
    SharedDevice::SetUpTestSuite();
    work_ = fresh_device_dir();
    ASSERT_EQ(::mkdir(work_.c_str(), 0700), 0);
    ASSERT_EQ(run_program(OTA_FINISH_SIGN,
                          {"keygen", "--private", work_ + "/key", "--public", work_ + "/key.pub"})
                  .exit_status,
              0);
    // Only the first 64 characters reach the probe, so a line end after the key is dropped.
    const std::string public_key = read_text_file(work_ + "/key.pub").substr(0, 64);
    probe_ = install_pinned_probe(device(), work_, SIGNED_INPUT_PROBE_MAIN, "signed-input-probe",
                                  public_key);
  }
  static void TearDownTestSuite() {
    // Removes the parent of work_: for /a/b/c that is /a/b, with everything beside c.
    std::filesystem::remove_all(work_.substr(0, work_.rfind('/')));
    SharedDevice::TearDownTestSuite();
  }

  void SetUp() override {
    // A missing file is normal here, so unlink results are ignored. "other" is the extra name that
    // the link cases leave behind.
    for (const std::string& path : {kManifest, kSignature, kFinishDir + "/other"}) {
      ::unlink(device().host_path(path).c_str());
    }
  }

  // Issues a fresh pair and copies it into the finish directory.
  void place_pair(const std::vector<std::string>& extra = {}) {
    const std::string out = work_ + "/out";
    std::filesystem::remove_all(out);
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    std::vector<std::string> args = {
        "issue", "--pins", work_ + "/pins.json", "--key", work_ + "/key", "--out", out};
    args.insert(args.end(), extra.begin(), extra.end());
    const ProgramResult issued = run_program(OTA_FINISH_SIGN, args);
    ASSERT_EQ(issued.exit_status, 0) << issued.err;
    place(kManifest, read_text_file(out + "/manifest.json"));
    place(kSignature, read_text_file(out + "/manifest.sig"));
  }

  // Unlinking first makes a new file, so an earlier owner, link or symlink does not carry over;
  // chmod makes the mode independent of the umask. Callers may pass text read from the same path,
  // since the argument is complete before the unlink.
  void place(const std::string& device_path, const std::string& content) {
    const std::string path = device().host_path(device_path);
    ::unlink(path.c_str());
    write_text_file(path, content);
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
  }

  std::string verify() const { return device().exec({probe_, kManifest, kSignature}).out; }

  static std::string work_;
  static std::string probe_;
};

std::string DeviceSignedInput::work_;
std::string DeviceSignedInput::probe_;

TEST_F(DeviceSignedInput, FreshPairIsAccepted) {
  place_pair();
  const std::string root_inode = sh("stat -c %i /data/.morvane-ota-transactions").out;
  EXPECT_EQ(verify(), "ok " + root_inode);
}

TEST_F(DeviceSignedInput, FileRulesOfThePair) {
  struct Case {
    const char* name;
    std::function<void()> change;
    const char* refusal;
  };
  const std::string manifest = device().host_path(kManifest);
  const std::string signature = device().host_path(kSignature);
  // Each change spoils one property of a valid pair. Mode 0640 only adds group read and gets the
  // general mode refusal, while 0620 sets the group write bit and gets the non-owner one.
  const std::vector<Case> cases = {
      {"manifest 0400", [&] { ::chmod(manifest.c_str(), 0400); },
       "finish_signed_input_mode_invalid"},
      {"manifest 0640", [&] { ::chmod(manifest.c_str(), 0640); },
       "finish_signed_input_mode_invalid"},
      {"manifest 0620", [&] { ::chmod(manifest.c_str(), 0620); }, "file_writable_by_non_owner"},
      {"signature 0644", [&] { ::chmod(signature.c_str(), 0644); },
       "finish_signed_input_mode_invalid"},
      {"manifest owned by 1000", [&] { ::chown(manifest.c_str(), 1000, 1000); },
       "file_owner_invalid"},
      {"signature group 2000", [&] { ::chown(signature.c_str(), 0, 2000); }, "file_owner_invalid"},
      {"manifest with a second link",
       [&] { ::link(manifest.c_str(), device().host_path(kFinishDir + "/other").c_str()); },
       "unsafe_regular_file"},
      {"signature with a line feed", [&] { place(kSignature, read_text_file(signature) + "\n"); },
       "invalid_file_size"},
      {"signature of 63 bytes", [&] { place(kSignature, read_text_file(signature).substr(0, 63)); },
       "finish_quarry_signature_invalid"},
      {"manifest with a line feed", [&] { place(kManifest, read_text_file(manifest) + "\n"); },
       "finish_quarry_signature_invalid"},
      {"manifest missing", [&] { ::unlink(manifest.c_str()); },
       "open /data/.morvane-quarry781-fullflow-20261016/ota-backup-finish/manifest.json (errno 2"},
      {"manifest is a link",
       [&] {
         // The link's relative target is the intact manifest in the same directory, so only the
         // link itself can cause the refusal (errno 40, ELOOP).
         const std::string moved = device().host_path(kFinishDir + "/other");
         ::rename(manifest.c_str(), moved.c_str());
         ::symlink("other", manifest.c_str());
       },
       "open /data/.morvane-quarry781-fullflow-20261016/ota-backup-finish/manifest.json (errno 40"},
  };
  for (const Case& c : cases) {
    // Clears the previous case's leftovers; an existing "other" would make the second-link case's
    // link() fail.
    SetUp();
    place_pair();
    c.change();
    // rfind at position 0 tests for a prefix, so text after the refusal is ignored. The second
    // verify() runs only on a mismatch.
    EXPECT_EQ(verify().rfind(c.refusal, 0), 0u) << c.name << ": " << verify();
  }
}

TEST_F(DeviceSignedInput, StaleButSignedManifestIsRefusedByThePolicy) {
  // The old issue time goes through the same signing command and key, so the signature holds and
  // another check must refuse.
  place_pair({"--issued", "1700000000"});
  EXPECT_EQ(verify(), "finish_manifest_not_exact_fresh_canonical\n");
}

}  // namespace
}  // namespace quarry781::test
