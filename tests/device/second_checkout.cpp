#include "second_checkout.h"

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <vector>

#include "support/run_program.h"
#include "support/text_file.h"

namespace quarry781::test {
namespace {

namespace fs = std::filesystem;

// What the top-level CMakeLists.txt reads without the tests.
constexpr const char* kSourceEntries[] = {"CMakeLists.txt", "cmake", "config",
                                          "fuzz",           "src",   "tools"};

// The lines of the file this tree's configure wrote: the cmake command and
// its arguments as this tree was configured, one a line.
std::vector<std::string> configure_command() {
  const std::string text = read_text_file(OTA_FINISH_CHECKOUT_CONFIGURATION);
  std::vector<std::string> lines;
  for (size_t start = 0; start < text.size();) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty())
    throw std::runtime_error("no configuration in " +
                             std::string(OTA_FINISH_CHECKOUT_CONFIGURATION));
  return lines;
}

// Runs command (cmake and its arguments) under env with the compiler
// cache's settings for the copy.
void run_step(const char* step, const std::vector<std::string>& settings,
              const std::vector<std::string>& command) {
  std::vector<std::string> args = settings;
  args.insert(args.end(), command.begin(), command.end());
  const ProgramResult result = run_program("/usr/bin/env", args);
  if (result.exit_status != 0)
    throw std::runtime_error(std::string(step) + " of the second checkout failed:\n" + result.out +
                             result.err);
}

}  // namespace

std::string build_second_checkout(const std::string& dir) {
  const fs::path source = OTA_FINISH_SOURCE_DIR;
  const fs::path copy = fs::path(dir) / "elsewhere" / "checkout";
  fs::create_directories(copy);
  for (const char* entry : kSourceEntries)
    fs::copy(source / entry, copy / entry, fs::copy_options::recursive);
  // The build tree where this one lies from its checkout: under the
  // compiler cache's base directory, compiled paths are relative to it.
  const fs::path build =
      (copy / fs::path(OTA_FINISH_BUILD_DIR).lexically_relative(source)).lexically_normal();
  if (build.string().rfind(dir + "/", 0) != 0)
    throw std::runtime_error("the build tree lies too far from its checkout: " + build.string());

  // A fresh cache: every object of the copy is compiled, none served from
  // this tree's. scripts/lib.sh gives each checkout its own root as the
  // base directory; the copy gets its own the same way.
  std::vector<std::string> settings = {"CCACHE_DIR=" + dir + "/ccache"};
  const char* base = ::getenv("CCACHE_BASEDIR");
  if (base != nullptr && fs::path(base) == source)
    settings.push_back("CCACHE_BASEDIR=" + copy.string());

  std::vector<std::string> configure = configure_command();
  configure.insert(configure.end(), {"-S", copy.string(), "-B", build.string()});
  run_step("configure", settings, configure);
  run_step("build", settings,
           {configure[0], "--build", build.string(), "--parallel", "4", "--target",
            "ota_finish_core", "ota-finish-pins-gen"});
  return (build / "ota-finish-build-pinned").string();
}

}  // namespace quarry781::test
