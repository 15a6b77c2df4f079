// ota-finish-status on simulated devices: the real status report read
// after the real program ran there, on the device as root and as the shell
// user, and on a copy of the device's /data read with --root.
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "finish_device.h"
#include "support/temp_dir.h"

namespace quarry781::test {
namespace {

const char kGate[] = "/sys/class/remount/need_remount";
const std::vector<std::string> kAsShellUser = {"/usr/bin/setpriv", "--reuid=2000", "--regid=2000",
                                               "--clear-groups"};

class DeviceStatus : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { work_ = make_signing_work_dir(); }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(work_.substr(0, work_.rfind('/')));
  }

  void SetUp() override {
    device_ = std::make_unique<FinishDevice>(work_);
    status_ = device_->device().install(OTA_FINISH_STATUS, "ota-finish-status");
  }

  // The status report in the device, as root (or with the words before it).
  ProgramResult status(const std::vector<std::string>& args = {},
                       const std::vector<std::string>& as = {}) const {
    std::vector<std::string> argv = as;
    argv.push_back(status_);
    argv.insert(argv.end(), args.begin(), args.end());
    return device_->device().exec(argv);
  }

  static std::string work_;
  std::unique_ptr<FinishDevice> device_;
  std::string status_;
};

std::string DeviceStatus::work_;

bool has_step(const rapidjson::Value& report, const std::string& step) {
  for (const auto& given : report["next_steps"].GetArray()) {
    if (given.GetString() == step) return true;
  }
  return false;
}

// finish stopped in its first exact-state verification (the gate set)
// writes nothing and says intent_durable false; the report, which finds no
// file, says nothing changed and what to do, never to create the finish
// directory; fixed, the next run completes.
TEST_F(DeviceStatus, RunStoppedBeforeItsIntentChangedNothing) {
  write_text_file(device_->device().host_path(kGate), "1");
  const std::string before = device_->data_snapshot();
  const ProgramResult stopped = device_->run("finish");
  EXPECT_EQ(stopped.exit_status, 2) << stopped.out;
  EXPECT_EQ(member(stopped.out, "phase"), "OTA_BACKUP_FINISH_PENDING");
  EXPECT_EQ(member(stopped.out, "error"), "finish_gate_not_zero");
  EXPECT_NE(stopped.out.find("\"exit_code\":2"), std::string::npos) << stopped.out;
  EXPECT_NE(stopped.out.find("\"intent_durable\":false"), std::string::npos) << stopped.out;
  EXPECT_EQ(device_->data_snapshot(), before);
  EXPECT_FALSE(device_->exists(kIntentPath));
  EXPECT_FALSE(device_->exists(kJournalPath));

  const ProgramResult text = status();
  EXPECT_EQ(text.exit_status, 0) << text.out << text.err;
  EXPECT_EQ(
      text.out.rfind("ota-finish-status: no finish has changed this device (nothing to undo)\n", 0),
      0u)
      << text.out;
  EXPECT_NE(text.out.find("  state             nothing changed\n"), std::string::npos) << text.out;
  EXPECT_NE(
      text.out.find(
          "  - what the run changed: nothing: no finish wrote its intent here (none ran, or one "
          "stopped in its checks before its intent: exit status 2 with "
          "`\"intent_durable\":false`)\n"),
      std::string::npos)
      << text.out;
  EXPECT_NE(
      text.out.find(
          "  - how: if a run stopped, fix what its `error` named; issue a fresh manifest if the "
          "window has passed; then `inspect`, then `finish`, within the window\n"),
      std::string::npos)
      << text.out;
  EXPECT_EQ(text.out.find("mkdir"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("create"), std::string::npos) << text.out;
  EXPECT_EQ(text.out.find("stopped at"), std::string::npos) << text.out;
  const ProgramResult json = status({"--json"});
  rapidjson::Document report;
  report.Parse(json.out.c_str());
  ASSERT_TRUE(report.IsObject()) << json.out;
  EXPECT_EQ(std::string(report["verdict"].GetString()), "no_run");
  EXPECT_EQ(std::string(report["state"].GetString()), "nothing changed");
  EXPECT_FALSE(report["needs_operator"].GetBool());
  EXPECT_TRUE(has_step(report, "the end state to reach: a completed finish"));
  EXPECT_EQ(device_->data_snapshot(), before);

  write_text_file(device_->device().host_path(kGate), "0");
  const ProgramResult retried = device_->run("finish");
  EXPECT_EQ(retried.exit_status, 0) << retried.out;
}

// A stopped run read by the shell user, who may search /data but not the
// store or the finish directory: every fact behind them is unread, with
// the kernel's reason, and none is reported absent (no lease file, no
// intent, no run).
TEST_F(DeviceStatus, StoppedRunReadByTheShellUserIsNotGuessed) {
  const ProgramResult stopped =
      device_->run("finish", {"-o", "/dev/null", "--inject=unlinkat:error=EIO:signal=KILL:when=2"});
  ASSERT_NE(stopped.exit_status, 0);
  ASSERT_TRUE(device_->exists(kJournalPath));
  const std::string before = device_->data_snapshot();
  const ProgramResult text = status({}, kAsShellUser);
  EXPECT_EQ(text.exit_status, 3) << text.out << text.err;
  EXPECT_EQ(text.out.rfind("ota-finish-status: cannot tell (run as root)\n", 0), 0u) << text.out;
  for (const std::string& path : {kFinishDir, kLeaseFile, kActiveDir}) {
    EXPECT_NE(text.out.find("cannot read " + path + ": permission denied (errno 13)\n"),
              std::string::npos)
        << path << "\n"
        << text.out;
  }
  for (const char* guess :
       {"no lease file", "none\n", "no finish has", "absent", "transactions: removed"})
    EXPECT_EQ(text.out.find(guess), std::string::npos) << guess << "\n" << text.out;
  EXPECT_NE(text.out.find("  state             cannot tell\n"), std::string::npos) << text.out;
  const ProgramResult json = status({"--json"}, kAsShellUser);
  EXPECT_EQ(json.exit_status, 3);
  rapidjson::Document report;
  report.Parse(json.out.c_str());
  ASSERT_TRUE(report.IsObject()) << json.out;
  EXPECT_TRUE(report["store"]["lease_file_present"].IsNull()) << json.out;
  EXPECT_TRUE(report["journal"]["present"].IsNull()) << json.out;
  EXPECT_EQ(device_->data_snapshot(), before);
}

// The members of a JSON report that a copy of /data tells as the device
// does: all but where it was read, what it cannot tell, the leftovers'
// inode numbers, and the step that says it read a copy.
std::string comparable(const std::string& json, bool from_copy) {
  rapidjson::Document report;
  report.Parse(json.c_str());
  if (!report.IsObject()) return "not a report: " + json;
  std::string out;
  for (const char* key : {"verdict", "state", "agent_finds"})
    out += std::string(key) + "=" + report[key].GetString() + "\n";
  for (const char* key : {"needs_operator", "disk_agrees", "finish_directory_usable"})
    out += std::string(key) + "=" + (report[key].GetBool() ? "true" : "false") + "\n";
  for (const char* key : {"intent", "journal"}) {
    const auto& document = report[key];
    out += std::string(key) + " " + document["phase"].GetString() + " " +
           std::to_string(document["exit_code"].GetInt64()) + " " +
           std::to_string(document["links"].GetUint64()) + "\n";
  }
  out += std::string("store ") + report["store"]["state"].GetString() + " " +
         (report["store"]["lease_file_present"].GetBool() ? "lease" : "no lease") + "\n";
  out += std::string("stage ") + (report["stage"]["present"].GetBool() ? "present" : "absent") +
         (report["stage"]["exact"].GetBool() ? " exact" : "") + "\n";
  for (const auto& leftover : report["leftovers"].GetArray()) {
    out += std::string("leftover ") + leftover["name"].GetString() + " " +
           leftover["kind"].GetString() + " " + leftover["looks_like"].GetString() + " " +
           std::to_string(leftover["bytes"].GetUint64()) + "\n";
  }
  for (const auto& what : report["disagreements"].GetArray())
    out += std::string("disagrees ") + what.GetString() + "\n";
  bool first = true;
  for (const auto& step : report["next_steps"].GetArray()) {
    const std::string text = step.GetString();
    if (from_copy && first) {
      first = false;
      continue;
    }
    // The device's step names the inode to compare; a copy's, the device's.
    if (text.rfind("`.held-for-removal.", 0) == 0) {
      out += "held step " + text.substr(0, text.find(" (compare ")) + "\n";
      continue;
    }
    out += "step " + text + "\n";
  }
  return out;
}

// /data copied with cp -a after a run, read with --root: the device's
// report on everything a copy can tell; it says it read a copy and what a
// copy cannot tell, and never compares the copy's inode numbers with the
// pins.
void expect_copy_reported_as_device(FinishDevice& device, const std::string& tool,
                                    const std::string& state) {
  const ProgramResult on_device = device.device().exec({tool, "--json"});
  TempDir copies;
  const std::string copy = copies.join("data");
  ASSERT_EQ(run_program("/bin/cp", {"-a", device.device().host_path("/data"), copy}).exit_status,
            0);
  const ProgramResult from_copy = run_program(OTA_FINISH_STATUS, {"--json", "--root", copy});
  EXPECT_EQ(from_copy.exit_status, on_device.exit_status) << from_copy.out << from_copy.err;
  EXPECT_EQ(comparable(from_copy.out, true), comparable(on_device.out, false));
  EXPECT_NE(on_device.out.find("\"state\":\"" + state + "\""), std::string::npos) << on_device.out;
  EXPECT_NE(from_copy.out.find("\"data_root\":\"" + copy + "\",\"from_copy\":true,"),
            std::string::npos)
      << from_copy.out;

  const ProgramResult text = run_program(OTA_FINISH_STATUS, {"--root", copy});
  EXPECT_NE(text.out.find("  read from         a copy of /data at " + copy + "\n"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find("  a copy cannot tell inode numbers: "), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("  a copy cannot tell the store's lease"), std::string::npos) << text.out;
  if (text.out.find("  leftover          .held-for-removal.") != std::string::npos) {
    EXPECT_NE(text.out.find("(compare its inode on the device (`ls -i` there; a copy has inodes "
                            "of its own) with the pins file's "),
              std::string::npos)
        << text.out;
  }
}

TEST_F(DeviceStatus, ACopyAfterACompletedFinishIsReportedAsTheDeviceIs) {
  ASSERT_EQ(device_->run("finish").exit_status, 0);
  expect_copy_reported_as_device(*device_, status_, "OTA_BACKUP_FINISH_COMPLETED");
}

// Killed with the backup taken into the finish directory for its removal:
// a holding leftover, whose inode the copy does not tell.
TEST_F(DeviceStatus, ACopyAfterAStoppedFinishIsReportedAsTheDeviceIs) {
  device_->run("finish", {"-o", "/dev/null", "--inject=unlinkat:error=EIO:signal=KILL:when=2"});
  ASSERT_FALSE(std::filesystem::is_empty(device_->device().host_path(kFinishDir)));
  bool held = false;
  for (const auto& entry :
       std::filesystem::directory_iterator(device_->device().host_path(kFinishDir)))
    held |= entry.path().filename().string().rfind(".held-for-removal.", 0) == 0;
  ASSERT_TRUE(held) << "the run left no holding leftover";
  expect_copy_reported_as_device(*device_, status_, "STORE_CLEANUP_INTENT");
}

}  // namespace
}  // namespace quarry781::test
