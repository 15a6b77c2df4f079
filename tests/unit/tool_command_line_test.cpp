// The operator tools' shared command-line conventions, on the real
// binaries: --help and --version on standard output with status 0, the
// usage the README shows, and --name=value for --name value.
#include <gtest/gtest.h>

#include "signing_tool_fixture.h"
#include "support/run_program.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

const struct Tool {
  const char* name;
  const char* path;
} kTools[] = {
    {"ota-finish-sign", OTA_FINISH_SIGN},
    {"ota-finish-survey", OTA_FINISH_SURVEY},
    {"ota-finish-status", OTA_FINISH_STATUS},
};

TEST(ToolCommandLine, HelpIsTheReadmeUsageAndVersionNamesTheTool) {
  const std::string readme =
      test::read_text_file(std::string(OTA_FINISH_SOURCE_DIR) + "/README.md");
  for (const Tool& tool : kTools) {
    const test::ProgramResult help = test::run_program(tool.path, {"--help"});
    EXPECT_EQ(help.exit_status, 0) << tool.name;
    EXPECT_EQ(help.err, "") << tool.name;
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + tool.name + " ", 0), 0u) << help.out;
    EXPECT_NE(readme.find("```\n" + help.out + "```\n"), std::string::npos)
        << tool.name << ": the README's usage block is not its --help:\n"
        << help.out;
    const test::ProgramResult version = test::run_program(tool.path, {"--version"});
    EXPECT_EQ(version.exit_status, 0) << tool.name;
    EXPECT_EQ(version.out, std::string(tool.name) + " 1.0.0\n") << tool.name;
    // Anything but one of them alone is a usage error, as before.
    EXPECT_EQ(test::run_program(tool.path, {"--help", "--version"}).exit_status, 2) << tool.name;
  }
}

// "--name=value" stands for "--name value"; a value may hold "=" itself.
TEST_F(SigningTool, OptionsWithEqualsSigns) {
  const test::ProgramResult issued =
      sign({"issue", "--pins=" + pins_path_, "--key=" + dir_.join("key"), "--out=" + out_,
            "--issued=1797415789", "--valid-for=60"});
  ASSERT_EQ(issued.exit_status, 0) << issued.err;
  const test::ProgramResult verified =
      sign({"verify", "--public=" + test::read_text_file(dir_.join("key.pub")).substr(0, 64),
            "--manifest=" + out_ + "/manifest.json", "--signature=" + out_ + "/manifest.sig"});
  EXPECT_EQ(verified.exit_status, 0) << verified.err;
  EXPECT_EQ(verified.out, "signature verifies\n");
  EXPECT_EQ(sign({"verify", "--public=x=y"}).exit_status, 2);
}

}  // namespace
}  // namespace quarry781
