// The operator tools' shared command-line conventions, on the real
// binaries: --help and --version on standard output with status 0, the
// usage the README shows, and --name=value for --name value.
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

#include "signing_tool_fixture.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/text_file.h"
#include "tool_io.h"

namespace quarry781 {
namespace {

const struct Tool {
  const char* name;
  const char* path;
} kTools[] = {
    {"ota-finish-sign", OTA_FINISH_SIGN},
    {"ota-finish-survey", OTA_FINISH_SURVEY},
    {"ota-finish-status", OTA_FINISH_STATUS},
#if defined(OTA_FINISH_BUILD_PINNED)
    {"ota-finish-build-pinned", OTA_FINISH_BUILD_PINNED},
#endif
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

// The split every tool's command line goes through: only an argument that
// starts with "--" is cut, at its first "=".
TEST(ToolCommandLine, NameEqualsValueIsCutAtTheFirstEqualsSign) {
  struct Case {
    std::vector<std::string> argv;
    ToolRequest request;
    std::vector<std::string> args;
  };
  const std::vector<Case> cases = {
      {{"--root=/data"}, ToolRequest::Run, {"--root", "/data"}},
      {{"--public=x=y"}, ToolRequest::Run, {"--public", "x=y"}},
      {{"--out="}, ToolRequest::Run, {"--out", ""}},
      {{"--json"}, ToolRequest::Run, {"--json"}},
      {{"-x=y", "a=b"}, ToolRequest::Run, {"-x=y", "a=b"}},
      {{"issue", "--pins=p", "--key", "k"},
       ToolRequest::Run,
       {"issue", "--pins", "p", "--key", "k"}},
      {{"--help"}, ToolRequest::Help, {}},
      {{"--version"}, ToolRequest::Version, {}},
      {{"--help=1"}, ToolRequest::Run, {"--help", "1"}},
      {{"--help", "--version"}, ToolRequest::Run, {"--help", "--version"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"tool"};
    words.insert(words.end(), c.argv.begin(), c.argv.end());
    std::vector<char*> argv;
    for (std::string& word : words)
      argv.push_back(word.data());
    std::vector<std::string> args = {"left over"};
    const ToolRequest request = tool_request(static_cast<int>(argv.size()), argv.data(), args);
    EXPECT_EQ(request, c.request) << words[1];
    EXPECT_EQ(args, c.args) << words[1];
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

#if defined(OTA_FINISH_BUILD_PINNED)
// The named form builds what the positional form builds, byte for byte;
// a named option missing, twice or unknown is a usage error.
TEST(BuildPinnedCommandLine, NamedOptionsBuildWhatThePositionalFormBuilds) {
  const test::TempDir dir;
  const std::string pins = OTA_FINISH_EXAMPLE_PINS;
  const test::ProgramResult positional =
      test::run_program(OTA_FINISH_BUILD_PINNED, {pins, dir.join("positional")});
  ASSERT_EQ(positional.exit_status, 0) << positional.err;
  const test::ProgramResult named =
      test::run_program(OTA_FINISH_BUILD_PINNED, {"--out=" + dir.join("named"), "--pins", pins});
  ASSERT_EQ(named.exit_status, 0) << named.err;
  const std::string program = test::read_text_file(dir.join("named"));
  EXPECT_FALSE(program.empty());
  EXPECT_TRUE(program == test::read_text_file(dir.join("positional"))) << "the two builds differ";
  EXPECT_EQ(test::read_text_file(dir.join("named.build-info")),
            test::read_text_file(dir.join("positional.build-info")));

  const std::vector<std::vector<std::string>> refused = {
      {"--pins=" + pins},
      {"--pins", pins, "--out", dir.join("x"), "--pins", pins},
      {"--pins", pins, "--out", dir.join("x"), "--sources=."},
      {"--pins=", "--out", dir.join("x")},
      {"--pins", pins, "--out"},
      {pins},
  };
  for (const std::vector<std::string>& args : refused) {
    const test::ProgramResult result = test::run_program(OTA_FINISH_BUILD_PINNED, args);
    EXPECT_EQ(result.exit_status, 2) << args[0];
    EXPECT_NE(result.err.find("\nusage: ota-finish-build-pinned "), std::string::npos)
        << result.err;
    EXPECT_EQ(::access(dir.join("x").c_str(), F_OK), -1) << args[0];
  }
}
#endif

}  // namespace
}  // namespace quarry781
