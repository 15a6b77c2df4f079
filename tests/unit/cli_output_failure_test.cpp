// What ota-backup-finish shows when its standard output cannot be written.
// The exit status is decided by the command, never by the write: the line
// may be lost, the status is not changed, and nothing goes to standard error.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs/unique_fd.h"
#include "support/run_program.h"

namespace quarry781 {
namespace {

const std::vector<std::string> kCommands[] = {
    {"inspect", "/data/.morvane-quarry781-fullflow-20261016/ota-backup-finish/manifest.json",
     "/data/.morvane-quarry781-fullflow-20261016/ota-backup-finish/manifest.sig"},
    {"status"},
};

// A full device and a pipe whose reader has gone fail the write alike: the
// program ignores SIGPIPE, whatever disposition it inherited, so a lost
// reader cannot end it at the write with a status the command did not decide.
TEST(OutcomeWithUnwritableOutput, UnwritableOutputKeepsTheStatus) {
  const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full.valid());
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  UniqueFd(ends[0]).reset();
  const UniqueFd closed_pipe(ends[1]);
  for (const int output : {full.get(), closed_pipe.get()}) {
    for (const auto& args : kCommands) {
      const test::ProgramResult result =
          test::run_program_with_stdout(OTA_FINISH_BINARY, args, output);
      EXPECT_EQ(result.term_signal, 0) << args[0];
      EXPECT_EQ(result.exit_status, 3) << args[0];
      EXPECT_EQ(result.err, "") << args[0];
    }
  }
}

}  // namespace
}  // namespace quarry781
