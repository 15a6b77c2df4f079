// The simulated device's shell command: the usage it prints on a wrong
// command line is the README's usage block.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/run_program.h"
#include "support/text_file.h"

namespace quarry781::test {
namespace {

TEST(DevsimCommandLine, UsageIsTheReadmeBlock) {
  const std::string readme = read_text_file(std::string(OTA_FINISH_SOURCE_DIR) + "/README.md");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {}, {"boot"}, {"exec", "dir", "cmd"}, {"reboot", "x"}}) {
    const ProgramResult result = run_program(DEVSIM_CLI, args);
    EXPECT_EQ(result.exit_status, 2) << args.size();
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("usage: devsim boot DIR\n", 0), 0u) << result.err;
    EXPECT_NE(readme.find("```\n" + result.err + "```\n"), std::string::npos)
        << "the README's usage block is not devsim's usage:\n"
        << result.err;
  }
}

}  // namespace
}  // namespace quarry781::test
