// ota-finish-survey --compare: which facts of a device differ from a pins
// file, named one a line.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "device_fixture.h"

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

TEST_F(DeviceSurveyCompare, EachChangedFactIsNamed) {
  const std::string pins = pins_in_device();
  const std::string png = device().host_path("/data/local/tmp/cleanup-after.png");
  ASSERT_EQ(
      device().admin({"ip", "link", "set", "eth0", "address", "02:5a:3c:11:7e:91"}).exit_status, 0);
  ASSERT_EQ(::chmod(png.c_str(), 0644), 0);
  const ProgramResult result = compare(pins);
  ASSERT_EQ(
      device().admin({"ip", "link", "set", "eth0", "address", "02:5a:3c:11:7e:90"}).exit_status, 0);
  ASSERT_EQ(::chmod(png.c_str(), 0664), 0);

  EXPECT_EQ(result.exit_status, 1) << result.err;
  EXPECT_EQ(result.out,
            "device.eth0_mac: pinned 02:5a:3c:11:7e:90, found 02:5a:3c:11:7e:91\n"
            "files.protected[1].mode: pinned 0664, found 0644\n");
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
