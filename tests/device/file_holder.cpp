/*
 * Runs a helper process inside a device and follows it by polling: its "ready" line tells that it
 * holds the file, and its pid tells when it has gone. Both functions use one fixed output path, so
 * a device has one holder at a time, and end_holder must run before the next start_holder.
 */
#include "file_holder.h"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include <gtest/gtest.h>

namespace quarry781::test {
namespace {

constexpr char kHolder[] = "/devsim/bin/holder";
constexpr char kHolderOut[] = "/dev/devsim/holder.out";

// The holder once it is init's child (its shell has exited), -1 if none.
pid_t holder_pid(FinishDevice& device) {
  try {
    return device.device().host_pid_of(kHolder);
  } catch (const std::runtime_error&) {
    return -1;
  }
}

}  // namespace

void start_holder(FinishDevice& device, const std::string& mode, const std::string& path) {
  if (!device.exists(kHolder)) device.device().install(DEVSIM_HOLDER, "holder");
  const ProgramResult started = device.device().exec(
      {"/bin/sh", "-c",
       std::string(kHolder) + " " + mode + " " + path + " > " + kHolderOut + " 2>&1 &"});
  ASSERT_EQ(started.exit_status, 0) << started.err;
  const std::string out = device.device().host_path(kHolderOut);
  // A missing or still empty file makes getline fail, which only means another try.
  const bool ready = wait_for([&] {
    std::ifstream text(out);
    std::string line;
    return std::getline(text, line) && line == "ready";
  });
  ASSERT_TRUE(ready) << "the holder did not take " << path;
}

void end_holder(FinishDevice& device) {
  pid_t holder = -1;
  // The pid must be positive before the kill, since kill with -1 would signal every process the
  // caller may signal.
  ASSERT_TRUE(wait_for([&] { return (holder = holder_pid(device)) > 0; }));
  ASSERT_EQ(::kill(holder, SIGKILL), 0);
  ASSERT_TRUE(wait_for([&] { return holder_pid(device) < 0; }));
  // A "ready" line left behind could satisfy the next start too early.
  std::filesystem::remove(device.device().host_path(kHolderOut));
}

}  // namespace quarry781::test
