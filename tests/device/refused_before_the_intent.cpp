#include "refused_before_the_intent.h"

#include <gtest/gtest.h>

namespace quarry781::test {
namespace {

std::string exit_code_of(const std::string& document) {
  const std::string key = "\"exit_code\":";
  const size_t at = document.find(key);
  return at == std::string::npos ? "" : document.substr(at + key.size(), 1);
}

}  // namespace

void expect_refused_before_the_intent(const FinishDevice& device, const std::string& token,
                                      FinishStops stops, const StartCommand& start) {
  const StartCommand run =
      start ? start : [&](const std::string& command) { return device.run(command); };
  const std::string before = device.data_snapshot();
  const ProgramResult inspect = run("inspect");
  EXPECT_EQ(inspect.exit_status, 3);
  EXPECT_EQ(inspect.out, rejection(token));
  const ProgramResult finish = run("finish");
  if (stops == FinishStops::AtEntry) {
    EXPECT_EQ(finish.exit_status, 3);
    EXPECT_EQ(finish.out, rejection(token));
  } else {
    EXPECT_EQ(finish.exit_status, 2) << finish.out;
    EXPECT_EQ(member(finish.out, "phase"), "OTA_BACKUP_FINISH_PENDING");
    EXPECT_EQ(member(finish.out, "error"), token);
    EXPECT_EQ(exit_code_of(finish.out), "2");
  }
  EXPECT_FALSE(device.exists(kIntentPath));
  EXPECT_FALSE(device.exists(kJournalPath));
  EXPECT_EQ(device.data_snapshot(), before);
}

}  // namespace quarry781::test
