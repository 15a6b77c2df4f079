// ota-finish-survey --compare: which facts of a device differ from a pins
// file, named one a line.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "device_fixture.h"
#include "pins_file.h"

namespace quarry781::test {
namespace {

class DeviceSurveyCompare : public SharedDevice {
 protected:
  // Surveys the device now and leaves the pins file in the device.
  static std::string pins_in_device() {
    const ProgramResult survey = run_survey(device(), kSomeKey);
    EXPECT_EQ(survey.exit_status, 0) << survey.err;
    write_text_file(device().host_path("/devsim/pins.json"), survey.out);
    return "/devsim/pins.json";
  }
  static ProgramResult compare(const std::string& pins) {
    return device().exec(
        {device().install(OTA_FINISH_SURVEY, "ota-finish-survey"), "--compare", pins});
  }
};

TEST_F(DeviceSurveyCompare, AMatchingDevicePrintsNothing) {
  const ProgramResult result = compare(pins_in_device());
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

// Each line names the fact by its pins member and where the device keeps
// it: a device fact by its file, a moved file by its row and path, a
// process by its executable and pid.
TEST_F(DeviceSurveyCompare, EachChangedFactIsNamedWithItsPath) {
  const std::string pins = pins_in_device();
  // A process fact: the operator's pins were taken before the watchdog
  // restarted (another start time).
  BuildPins earlier = parse_pins_file(read_text_file(device().host_path(pins)));
  const std::string watchdog_ticks = std::to_string(earlier.watchdog.start_ticks);
  earlier.watchdog.start_ticks += 4711;
  write_text_file(device().host_path("/devsim/earlier.json"), render_pins_file(earlier));

  // A moved file: the protected file replaced by a copy (another inode)
  // with another mode; a device fact: another MAC address.
  const std::string png = device().host_path("/data/local/tmp/cleanup-after.png");
  struct stat before;
  ASSERT_EQ(::stat(png.c_str(), &before), 0);
  ASSERT_EQ(run_program("/bin/cp", {"-p", png, png + ".copy"}).exit_status, 0);
  ASSERT_EQ(::rename(png.c_str(), (png + ".old").c_str()), 0);
  ASSERT_EQ(::rename((png + ".copy").c_str(), png.c_str()), 0);
  ASSERT_EQ(::chmod(png.c_str(), 0644), 0);
  struct stat moved;
  ASSERT_EQ(::stat(png.c_str(), &moved), 0);
  ASSERT_EQ(
      device().admin({"ip", "link", "set", "eth0", "address", "02:5a:3c:11:7e:91"}).exit_status, 0);
  const ProgramResult result = compare("/devsim/earlier.json");
  ASSERT_EQ(
      device().admin({"ip", "link", "set", "eth0", "address", "02:5a:3c:11:7e:90"}).exit_status, 0);
  ASSERT_EQ(::rename((png + ".old").c_str(), png.c_str()), 0);

  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_EQ(result.out,
            "device.eth0_mac /sys/class/net/eth0/address: pinned 02:5a:3c:11:7e:90, found "
            "02:5a:3c:11:7e:91\n"
            "runtime.watchdog /system/bin/rivozarizizu process " +
                std::to_string(earlier.watchdog.pid) + ": start_ticks pinned " +
                std::to_string(earlier.watchdog.start_ticks) + ", found " + watchdog_ticks +
                "\n"
                "files.protected[1] /data/local/tmp/cleanup-after.png: inode pinned " +
                std::to_string(before.st_ino) + ", found " + std::to_string(moved.st_ino) +
                "\n"
                "files.protected[1] /data/local/tmp/cleanup-after.png: mode pinned 0664, found "
                "0644\n");
  EXPECT_NE(before.st_ino, moved.st_ino);
  EXPECT_EQ(compare(pins).exit_status, 0);
}

TEST_F(DeviceSurveyCompare, UsageAndUnreadablePinsFile) {
  EXPECT_EQ(compare("/devsim/missing.json").exit_status, 2);
  write_text_file(device().host_path("/devsim/bad.json"), "{}\n");
  const ProgramResult bad = compare("/devsim/bad.json");
  EXPECT_EQ(bad.exit_status, 2);
  EXPECT_NE(bad.err.find("pins member manifest"), std::string::npos) << bad.err;
  const std::string survey = device().install(OTA_FINISH_SURVEY, "ota-finish-survey");
  EXPECT_EQ(device().exec({survey, "--compare"}).exit_status, 2);
  EXPECT_EQ(device().exec({survey, "--compare", "a", "b"}).exit_status, 2);
}

}  // namespace
}  // namespace quarry781::test
