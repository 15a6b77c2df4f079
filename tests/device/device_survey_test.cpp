// The survey reads a device's pins, the build accepts them, and a device
// that is not in the expected state is refused with the fact named.
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "fs/sha256.h"
#include "pins_file.h"
#include "second_checkout.h"

namespace quarry781::test {
namespace {

class DeviceSurvey : public SharedDevice {};

TEST_F(DeviceSurvey, FreshDeviceGivesStablePinsThatTheBuildAccepts) {
  const ProgramResult first = run_survey(device(), kSomeKey);
  ASSERT_EQ(first.exit_status, 0) << first.err;
  // The second survey must match the first byte for byte, so the output may hold nothing that
  // differs between two runs on an unchanged device.
  const ProgramResult second = run_survey(device(), kSomeKey);
  EXPECT_EQ(second.out, first.out);

  const BuildPins pins = parse_pins_file(first.out);
  // The pins hold process ids as the device numbers them, hence device_pid_of here. The test that
  // signals the watchdog from outside needs host_pid_of.
  EXPECT_EQ(pins.agent.pid, device().device_pid_of("/system/bin/ruzezerodidavo"));
  EXPECT_EQ(pins.watchdog.pid, device().device_pid_of("/system/bin/rivozarizizu"));
  EXPECT_EQ(pins.eth0_mac, "02:5a:3c:11:7e:90");
  EXPECT_EQ(pins.transaction, "5f0c2a9b8e7d4c3b2a1908f7e6d5c4b3");
  EXPECT_EQ(pins.owner_recovery_files[0].gid, 2000u);
  EXPECT_EQ(pins.manifest_public_key, kSomeKey);

  // The path from fresh_device_dir is used as a plain directory here, with no device booted in it.
  // The mkdir must succeed, so the path must not exist yet.
  const std::string dir = fresh_device_dir();
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  write_text_file(dir + "/pins.json", first.out);
  const ProgramResult build =
      run_program(OTA_FINISH_BUILD_PINNED, {dir + "/pins.json", dir + "/ota-backup-finish"});
  EXPECT_EQ(build.exit_status, 0) << build.err;
  // Cutting at the last slash removes the parent too: for "/t/x/device" the whole of "/t/x" goes.
  std::filesystem::remove_all(dir.substr(0, dir.rfind('/')));
}

// The same source and pins give the same program, whatever temporary
// directory built it and wherever the checkout and its build tree lie (a
// copy of the sources at another path, configured and compiled afresh);
// beside it, what it was built from and its digest.
TEST_F(DeviceSurvey, PinnedBuildsAreBitIdenticalAndSayWhatTheyAreBuiltFrom) {
  const ProgramResult survey = run_survey(device(), kSomeKey);
  ASSERT_EQ(survey.exit_status, 0) << survey.err;
  const BuildPins pins = parse_pins_file(survey.out);
  const std::string dir = fresh_device_dir();
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  write_text_file(dir + "/pins.json", survey.out);
  for (const char* name : {"/first", "/second"}) {
    const ProgramResult build =
        run_program(OTA_FINISH_BUILD_PINNED, {dir + "/pins.json", dir + name});
    ASSERT_EQ(build.exit_status, 0) << build.err;
  }
  const std::string first = read_text_file(dir + "/first");
  EXPECT_TRUE(first == read_text_file(dir + "/second")) << "two builds differ";
  EXPECT_EQ(first.find(dir), std::string::npos);
  const std::string info = read_text_file(dir + "/first.build-info");
  EXPECT_EQ(info, read_text_file(dir + "/second.build-info"));
  EXPECT_EQ(info.rfind("program ota-backup-finish\nsource_revision ", 0), 0u) << info;
  const std::string tail = "pins_sha256 " + sha256_hex(survey.out) + "\ndevice " +
                           pins.product_model + " eth0 " + pins.eth0_mac + " boot " + pins.boot_id +
                           "\nprogram_sha256 " + sha256_hex(first) + "\n";
  ASSERT_GE(info.size(), tail.size());
  EXPECT_EQ(info.substr(info.size() - tail.size()), tail) << info;
  EXPECT_EQ(first.find(OTA_FINISH_SOURCE_DIR), std::string::npos);

  // The copy has no revision control: its build-info says so, the rest is
  // the same.
  const std::string copy = dir + "/copy";
  const std::string copy_build_pinned = build_second_checkout(copy);
  const ProgramResult build =
      run_program(copy_build_pinned, {dir + "/pins.json", dir + "/elsewhere"});
  ASSERT_EQ(build.exit_status, 0) << build.err;
  const std::string elsewhere = read_text_file(dir + "/elsewhere");
  EXPECT_TRUE(elsewhere == first) << "a build of the same sources at another path differs";
  EXPECT_EQ(elsewhere.find(copy), std::string::npos);
  EXPECT_EQ(read_text_file(dir + "/elsewhere.build-info"),
            "program ota-backup-finish\nsource_revision unknown\n" + tail);
  std::filesystem::remove_all(dir.substr(0, dir.rfind('/')));
}

// The line of a build-info file that follows "name ".
std::string build_info_line(const std::string& info, const std::string& name) {
  const size_t at = info.find("\n" + name + " ");
  if (at == std::string::npos) return "";
  return info.substr(at + 1, info.find('\n', at + 1) - at);
}

// On the device the survey prints the installed program's digest as its
// build-info file carries it, so the two compare as lines; a link at or
// above the path, a missing file and a directory are refused, named.
TEST_F(DeviceSurvey, ProgramDigestIsTheLineOfTheBuildInfo) {
  const ProgramResult pins = run_survey(device(), kSomeKey);
  ASSERT_EQ(pins.exit_status, 0) << pins.err;
  const std::string dir = fresh_device_dir();
  ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
  write_text_file(dir + "/pins.json", pins.out);
  const ProgramResult build =
      run_program(OTA_FINISH_BUILD_PINNED, {dir + "/pins.json", dir + "/ota-backup-finish"});
  ASSERT_EQ(build.exit_status, 0) << build.err;
  const std::string line =
      build_info_line(read_text_file(dir + "/ota-backup-finish.build-info"), "program_sha256");
  ASSERT_EQ(line,
            "program_sha256 " + sha256_hex(read_text_file(dir + "/ota-backup-finish")) + "\n");
  const std::string program = device().install(dir + "/ota-backup-finish", "ota-backup-finish");
  std::filesystem::remove_all(dir.substr(0, dir.rfind('/')));

  const std::string survey = device().install(OTA_FINISH_SURVEY, "ota-finish-survey");
  const ProgramResult digest = device().exec({survey, "--program-digest", program});
  EXPECT_EQ(digest.exit_status, 0) << digest.err;
  EXPECT_EQ(digest.out, line);
  EXPECT_EQ(digest.err, "");

  const std::string tmp = "/data/local/tmp/";
  ASSERT_EQ(sh("ln -s " + program + " " + tmp + "program-link && ln -s " +
               program.substr(0, program.rfind('/')) + " " + tmp + "bin-link && mkdir " + tmp +
               "program-dir")
                .exit_status,
            0);
  struct Case {
    std::string path;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {tmp + "program-link", 1,
       "open " + tmp + "program-link (errno 40: Too many levels of symbolic links)"},
      {tmp + "bin-link/ota-backup-finish", 1,
       "open " + tmp + "bin-link/ota-backup-finish (errno 20: Not a directory)"},
      {tmp + "no-such-program", 1,
       "open " + tmp + "no-such-program (errno 2: No such file or directory)"},
      {tmp + "program-dir", 1, tmp + "program-dir is not a regular file"},
      {"ota-backup-finish", 2,
       "--program-digest takes one absolute path without \".\", \"..\" or \"//\""},
  };
  for (const Case& c : cases) {
    const ProgramResult refused = device().exec({survey, "--program-digest", c.path});
    EXPECT_EQ(refused.exit_status, c.status) << c.path;
    EXPECT_EQ(refused.out, "") << c.path;
    EXPECT_EQ(refused.err.rfind("ota-finish-survey: " + c.err + "\n", 0), 0u)
        << c.path << ": " << refused.err;
  }
  EXPECT_EQ(sh("rm " + tmp + "program-link " + tmp + "bin-link && rmdir " + tmp + "program-dir")
                .exit_status,
            0);
}

// --out writes the pins file whole or leaves nothing: under a file-size
// limit the write fails with the system's reason and no file is left.
TEST_F(DeviceSurvey, OutFileIsWholeOrAbsent) {
  const std::string survey = device().install(OTA_FINISH_SURVEY, "ota-finish-survey");
  const std::string command = survey + " --public-key " + kSomeKey + " --release-context " +
                              kReleaseContext + " --ota-command " + kOtaCommand +
                              " --ota-database-id 4187 --out /data/local/tmp/pins.json";
  const std::string dir = device().host_path("/data/local/tmp");
  const std::string before = snapshot(dir);
  const ProgramResult limited = device().exec({"/bin/sh", "-c", "ulimit -f 1; " + command});
  EXPECT_EQ(limited.exit_status, 1);
  EXPECT_EQ(limited.err,
            "ota-finish-survey: cannot write /data/local/tmp/pins.json (errno 27: File too "
            "large)\n");
  EXPECT_EQ(snapshot(dir), before);
  const ProgramResult whole = device().exec({"/bin/sh", "-c", command});
  ASSERT_EQ(whole.exit_status, 0) << whole.err;
  EXPECT_EQ(read_text_file(dir + "/pins.json"), run_survey(device(), kSomeKey).out);
  const ProgramResult again = device().exec({"/bin/sh", "-c", command});
  EXPECT_EQ(again.exit_status, 1);
  EXPECT_EQ(again.err,
            "ota-finish-survey: cannot create /data/local/tmp/pins.json (errno 17: File "
            "exists)\n");
  std::filesystem::remove(dir + "/pins.json");
}

// "--name=value" stands for "--name value", for the survey and --compare.
TEST_F(DeviceSurvey, OptionsWithEqualsSigns) {
  const std::string survey = device().install(OTA_FINISH_SURVEY, "ota-finish-survey");
  const ProgramResult spaced = run_survey(device(), kSomeKey);
  ASSERT_EQ(spaced.exit_status, 0) << spaced.err;
  const ProgramResult equals =
      device().exec({survey, "--public-key=" + kSomeKey, "--release-context=" + kReleaseContext,
                     "--ota-command=" + kOtaCommand, "--ota-database-id=4187"});
  EXPECT_EQ(equals.exit_status, 0) << equals.err;
  EXPECT_EQ(equals.out, spaced.out);

  const std::string pins = "/data/local/tmp/equals-pins.json";
  write_text_file(device().host_path(pins), spaced.out);
  const ProgramResult compared = device().exec({survey, "--compare=" + pins});
  std::filesystem::remove(device().host_path(pins));
  EXPECT_EQ(compared.exit_status, 0) << compared.out << compared.err;
  EXPECT_EQ(compared.out, "");
  EXPECT_EQ(compared.err, "");
}

TEST_F(DeviceSurvey, ChangesNothing) {
  const std::string data = device().host_path("/data");
  // Only /data is compared, before and after a survey that must itself succeed; a survey that
  // stopped early would prove little.
  const std::string before = snapshot(data);
  ASSERT_EQ(run_survey(device(), kSomeKey).exit_status, 0);
  EXPECT_EQ(snapshot(data), before);
}

TEST_F(DeviceSurvey, RefusesAStateThatIsNotTheExpectedOneNamingTheFact) {
  struct Case {
    const char* name;
    std::function<void()> change;
    std::function<void()> undo;
    std::string refusal;
  };
  const std::string gate = device().host_path("/sys/class/remount/need_remount");
  const std::string marker = "/data/.morvane/runtime-handoff";
  const pid_t watchdog = device().host_pid_of("/system/bin/rivozarizizu");
  const std::string stage = device().host_path("/data/.dozore-stage");
  const std::string lock = device().host_path("/data/.morvane-ota-transactions/.reclaim.lock");
  const std::vector<Case> cases = {
      {"gate set", [&] { write_text_file(gate, "1"); }, [&] { write_text_file(gate, "0"); },
       "/sys/class/remount/need_remount: does not read \"0\""},
      {"marker present",
       [&] {
         ASSERT_EQ(::mkdir(device().host_path(marker).c_str(), 0700), 0);
         write_text_file(device().host_path(marker + "/state.v1"), "");
       },
       [&] { std::filesystem::remove_all(device().host_path(marker)); },
       "/data/.morvane/runtime-handoff/state.v1: exists"},
      {"watchdog stopped", [&] { ::kill(watchdog, SIGSTOP); }, [&] { ::kill(watchdog, SIGCONT); },
       "/system/bin/rivozarizizu process"},
      {"stage mode", [&] { ::chmod(stage.c_str(), 0644); }, [&] { ::chmod(stage.c_str(), 0600); },
       "/data/.dozore-stage: does not have mode 0600"},
      // The program pins the lock file as root's, group too: pins of
      // another group's would be refused by every build made from them.
      {"lock file's group", [&] { ASSERT_EQ(::chown(lock.c_str(), 0, 1), 0); },
       [&] { ASSERT_EQ(::chown(lock.c_str(), 0, 0), 0); },
       "/data/.morvane-ota-transactions/.reclaim.lock: is not the store's empty private lock file"},
  };
  for (const Case& c : cases) {
    c.change();
    const ProgramResult result = run_survey(device(), kSomeKey);
    c.undo();
    EXPECT_EQ(result.exit_status, 1) << c.name;
    EXPECT_EQ(result.out, "") << c.name;
    EXPECT_NE(result.err.find("ota-finish-survey: " + c.refusal), std::string::npos)
        << c.name << ": " << result.err;
  }
  EXPECT_EQ(run_survey(device(), kSomeKey).exit_status, 0);
}

// Facts fixed when the device is made: its own device for each.
TEST(DeviceSurveyBootOptions, RefusesFactsFixedAtBoot) {
  struct Case {
    const char* name;
    devsim::DeviceOptions options;
    std::string refusal;
  };
  // The cases are filled by index because each one starts from default options and then changes a
  // single field. A new case needs a larger size here as well.
  std::vector<Case> cases(5);
  cases[0] = {
      "completed record", {}, "record: phase is \"completed\", expected \"handoff_requested\""};
  cases[0].options.record_phase = "completed";
  cases[1] = {"stage text", {}, "/data/.dozore-stage: does not hold"};
  cases[1].options.contents["/data/.dozore-stage"] = "new_agent_starting\n";
  cases[2] = {
      "sync id copy", {}, "/data/.morvane/.zsyncid.bak: differs from /data/.morvane/.zsyncid"};
  cases[2].options.contents["/data/.morvane/.zsyncid.bak"] = "id_00000000000000000000_zsync\n";
  cases[3] = {"second agent process",
              {},
              "/system/bin/ruzezerodidavo: runs in 2 processes, expected exactly one"};
  // The extra process runs the agent's executable beside the normal one, which gives the count of
  // 2 in the refusal.
  cases[3].options.extra_processes = {"exec /system/bin/ruzezerodidavo"};
  cases[4] = {"owner-recovery file missing", {}, "open /data/.morvane/.din_deploy (errno 2"};
  cases[4].options.omit = {"/data/.morvane/.din_deploy"};
  for (const Case& c : cases) {
    // The device lives for one pass of the loop, so nothing set for one case reaches the next.
    const auto device = devsim::Device::boot(fresh_device_dir(), c.options);
    const ProgramResult result = run_survey(*device, kSomeKey);
    EXPECT_EQ(result.exit_status, 1) << c.name;
    EXPECT_NE(result.err.find(c.refusal), std::string::npos) << c.name << ": " << result.err;
  }
}

TEST(DeviceSurveyBootOptions, RefusesMalformedManifestInputs) {
  const auto device = devsim::Device::boot(fresh_device_dir());
  // The key has the right length, 64, and 'A' is a hex digit, so only the letter case can be
  // refused.
  const ProgramResult result = run_survey(*device, std::string(64, 'A'));
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_NE(result.err.find("pins member manifest.public_key: must be 64 lowercase"),
            std::string::npos)
      << result.err;
  // Called without arguments, the program exits with 2, which keeps wrong usage apart from a
  // refused device, which exits with 1.
  EXPECT_EQ(device->exec({device->install(OTA_FINISH_SURVEY, "ota-finish-survey")}).exit_status, 2);
}

}  // namespace
}  // namespace quarry781::test
