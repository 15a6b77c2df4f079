// The armhf (32-bit ARM) build on a simulated device: the program, the
// signed-input probe and the survey, linked for armhf and run under
// qemu-arm inside the device, so that their proofs read the real kernel's
// /proc and stat values through 32-bit structures. The native builds of the
// same pins run beside them and must agree byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "support/temp_dir.h"

namespace quarry781::test {
namespace {

const std::string kFinishDir = "/data/.morvane-quarry781-fullflow-20261016/ota-backup-finish";
const std::string kManifest = kFinishDir + "/manifest.json";
const std::string kSignature = kFinishDir + "/manifest.sig";

// What `inspect` of a fresh, correctly signed pair gives: status 0 and the
// eligible result document, byte for byte the native build's.
constexpr int kInspectStatus = 0;
const std::string kEligiblePhase = "\"ELIGIBLE_OTA_BACKUP_FINISH\"";

const std::string kExposingMember = "\"exposing_mount_count\":";

// The value of the exposing-mount member of a result document, or -1.
long exposing_count(const std::string& document) {
  const size_t at = document.find(kExposingMember);
  if (at == std::string::npos) return -1;
  return std::stol(document.substr(at + kExposingMember.size()));
}

// The result document with that member's value left out.
std::string without_exposing_count(const std::string& document) {
  const size_t at = document.find(kExposingMember);
  if (at == std::string::npos) return document;
  const size_t value = at + kExposingMember.size();
  return document.substr(0, value) + document.substr(document.find(',', value));
}

// The ELF class and machine of a file: "32-bit ARM" for the armhf builds.
std::string elf_kind(const std::string& path) {
  const std::string header = read_text_file(path).substr(0, 20);
  if (header.size() < 20 || header.compare(0, 4,
                                           "\x7f"
                                           "ELF") != 0)
    return "not ELF";
  const bool is_32 = header[4] == 1;
  const unsigned machine = static_cast<unsigned char>(header[18]) |
                           static_cast<unsigned>(static_cast<unsigned char>(header[19])) << 8;
  return std::string(is_32 ? "32" : "64") + "-bit " + (machine == 40 ? "ARM" : "other");
}

class ArmhfOnDevice : public SharedDevice {
 protected:
  static void SetUpTestSuite() {
    SharedDevice::SetUpTestSuite();
    work_ = new TempDir();
    ASSERT_EQ(run_program(OTA_FINISH_SIGN, {"keygen", "--private", work_->join("key"), "--public",
                                            work_->join("key.pub")})
                  .exit_status,
              0);
    const ProgramResult survey =
        run_survey(device(), read_text_file(work_->join("key.pub")).substr(0, 64));
    ASSERT_EQ(survey.exit_status, 0) << survey.err;
    write_text_file(work_->join("pins.json"), survey.out);

    qemu_ = device().install(QEMU_ARM_STATIC, "qemu-arm-static");
  }
  static void TearDownTestSuite() {
    delete work_;
    work_ = nullptr;
    SharedDevice::TearDownTestSuite();
  }

  // Builds the program (or a probe with its own main) with the device's
  // pins through a build tree's ota-finish-build-pinned and installs it.
  // Each test builds what it runs: CTest runs every test in a process of
  // its own.
  static std::string build_and_install(const std::string& build_pinned, const std::string& name,
                                       const std::string& main) {
    std::vector<std::string> args = {work_->join("pins.json"), work_->join(name)};
    if (!main.empty()) args.push_back(main);
    const ProgramResult build = run_program(build_pinned, args);
    EXPECT_EQ(build.exit_status, 0) << build.err;
    return device().install(work_->join(name), name);
  }

  // Runs an armhf program inside the device under the emulator.
  static ProgramResult run_armhf(const std::string& program, std::vector<std::string> args) {
    args.insert(args.begin(), {qemu_, program});
    return device().exec(args);
  }

  void SetUp() override {
    for (const std::string& path : {kManifest, kSignature})
      ::unlink(device().host_path(path).c_str());
  }

  // Issues a fresh signed pair for the device and places it, root 0600.
  void place_pair() {
    const std::string out = work_->join("out");
    std::filesystem::remove_all(out);
    ASSERT_EQ(::mkdir(out.c_str(), 0700), 0);
    const ProgramResult issued = run_program(
        OTA_FINISH_SIGN,
        {"issue", "--pins", work_->join("pins.json"), "--key", work_->join("key"), "--out", out});
    ASSERT_EQ(issued.exit_status, 0) << issued.err;
    for (const char* name : {"manifest.json", "manifest.sig"}) {
      const std::string path = device().host_path(kFinishDir + "/" + name);
      write_text_file(path, read_text_file(out + "/" + name));
      ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    }
  }

  static TempDir* work_;
  static std::string qemu_;
};

TempDir* ArmhfOnDevice::work_ = nullptr;
std::string ArmhfOnDevice::qemu_;

TEST_F(ArmhfOnDevice, InspectAgreesWithTheNativeBuild) {
  const std::string armhf_program =
      build_and_install(ARMHF_BUILD_PINNED, "armhf-ota-backup-finish", "");
  const std::string native_program =
      build_and_install(OTA_FINISH_BUILD_PINNED, "ota-backup-finish", "");
  ASSERT_EQ(elf_kind(device().host_path(armhf_program)), "32-bit ARM");

  place_pair();
  const std::vector<std::string> args = {"inspect", kManifest, kSignature};
  const ProgramResult armhf = run_armhf(armhf_program, args);
  EXPECT_EQ(armhf.exit_status, kInspectStatus) << armhf.out << armhf.err;
  EXPECT_NE(armhf.out.find(kEligiblePhase), std::string::npos) << armhf.out;
  EXPECT_EQ(armhf.err, "");

  std::vector<std::string> native_args = {native_program};
  native_args.insert(native_args.end(), args.begin(), args.end());
  const ProgramResult native = device().exec(native_args);
  EXPECT_EQ(armhf.exit_status, native.exit_status);
  // Exposing mounts are counted per task, and qemu-user runs a thread of its
  // own beside the program's: the emulated process shows one task more.
  EXPECT_EQ(without_exposing_count(armhf.out), without_exposing_count(native.out));
  EXPECT_EQ(exposing_count(armhf.out), exposing_count(native.out) + 1) << armhf.out;
}

TEST_F(ArmhfOnDevice, SignedInputProofsOnTheDevicesFiles) {
  const std::string armhf_probe =
      build_and_install(ARMHF_BUILD_PINNED, "armhf-signed-input-probe", SIGNED_INPUT_PROBE_MAIN);
  ASSERT_EQ(elf_kind(device().host_path(armhf_probe)), "32-bit ARM");
  struct Case {
    const char* name;
    std::function<void()> change;
    std::string verdict;
  };
  const std::string manifest = device().host_path(kManifest);
  const std::string signature = device().host_path(kSignature);
  const std::string root_inode = sh("stat -c %i /data/.morvane-ota-transactions").out;
  const std::vector<Case> cases = {
      {"fresh pair", [] {}, "ok " + root_inode},
      {"signature with one bit flipped",
       [&] {
         std::string bytes = read_text_file(signature);
         bytes[10] = static_cast<char>(bytes[10] ^ 1);
         write_text_file(signature, bytes);
       },
       "finish_quarry_signature_invalid\n"},
      {"manifest 0640", [&] { ::chmod(manifest.c_str(), 0640); },
       "finish_signed_input_mode_invalid\n"},
      {"manifest owned by 1000", [&] { ::chown(manifest.c_str(), 1000, 1000); },
       "file_owner_invalid\n"},
  };
  for (const Case& c : cases) {
    SetUp();
    place_pair();
    c.change();
    const ProgramResult armhf = run_armhf(armhf_probe, {kManifest, kSignature});
    EXPECT_EQ(armhf.out.substr(0, c.verdict.size()), c.verdict) << c.name << ": " << armhf.err;
  }
}

TEST_F(ArmhfOnDevice, SurveyReadsTheSameKernelFactsAsTheNativeSurvey) {
  ASSERT_EQ(elf_kind(ARMHF_SURVEY), "32-bit ARM");
  const std::string armhf_survey = device().install(ARMHF_SURVEY, "armhf-ota-finish-survey");
  const ProgramResult armhf =
      run_armhf(armhf_survey, {"--public-key", kSomeKey, "--release-context", kReleaseContext,
                               "--ota-command", kOtaCommand, "--ota-database-id", "4187"});
  const ProgramResult native = run_survey(device(), kSomeKey);
  ASSERT_EQ(native.exit_status, 0) << native.err;
  EXPECT_EQ(armhf.exit_status, 0) << armhf.err;
  EXPECT_EQ(armhf.out, native.out);
}

}  // namespace
}  // namespace quarry781::test
