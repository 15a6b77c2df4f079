// ota-finish-survey: run on a device in the expected state, prints the pins
// file for it. Reads only; changes nothing on the device.
//
//   ota-finish-survey --public-key HEX --release-context HEX
//                     --ota-command UUID --ota-database-id N [--out FILE]
//   ota-finish-survey --compare PINS.json
//   ota-finish-survey --program-digest PATH
//   ota-finish-survey --help | --version
//
// "--name=value" stands for "--name value".
//
// Exit status: 0 pins written, 1 the device is not in the expected state
// (the fact is named), 2 usage error. With --compare: one line on standard
// output for each fact of the device that differs from the pins file (or
// the fact the survey refuses), exit 0 when none differs and 1 otherwise,
// 2 for a usage error or a pins file that cannot be read or is refused.
// With --program-digest: the line "program_sha256 HEX" of the program at
// PATH, as its build-info file carries it, exit 0; 1 when it cannot be
// read (a link, missing, not a regular file: named); 2 usage error.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "base/error.h"
#include "fs/path_rules.h"
#include "fs/unique_fd.h"
#include "fs/write_fully.h"
#include "kernel_text/decimal.h"
#include "kernel_text/proc_stat.h"
#include "pins_file.h"
#include "program_digest.h"
#include "survey.h"
#include "survey_compare.h"
#include "tool_io.h"

namespace {

constexpr char kUsage[] =
    "usage: ota-finish-survey --public-key HEX --release-context HEX --ota-command UUID\n"
    "                         --ota-database-id N [--out FILE]\n"
    "       ota-finish-survey --compare PINS.json\n"
    "       ota-finish-survey --program-digest PATH\n"
    "       ota-finish-survey --help | --version\n";

bool parse_options(const std::vector<std::string>& args,
                   std::map<std::string, std::string>& options) {
  for (size_t i = 0; i < args.size(); i += 2) {
    const std::string& name = args[i];
    if (i + 1 >= args.size() || name.rfind("--", 0) != 0 ||
        !options.emplace(name, args[i + 1]).second) {
      return false;
    }
  }
  for (const auto& [name, value] : options) {
    if (name != "--public-key" && name != "--release-context" && name != "--ota-command" &&
        name != "--ota-database-id" && name != "--out") {
      return false;
    }
  }
  return options.count("--public-key") && options.count("--release-context") &&
         options.count("--ota-command") && options.count("--ota-database-id");
}

// A canonical decimal without a line end.
bool parse_u64(const std::string& text, uint64_t& value) {
  return text.find('\n') == std::string::npos && quarry781::parse_decimal_u64(text, value);
}

// The pins file appears whole or not at all: written into a temporary name
// beside it and synced, then linked under its name (which must be free:
// an existing file is never replaced) and the temporary name removed. On
// any failure nothing is left, and the message carries the system's
// reason.
void write_new_file(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".partial." + std::to_string(::getpid());
  std::string failure;
  {
    const quarry781::UniqueFd fd(
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!fd.valid())
      throw std::runtime_error(quarry781::syscall_message("cannot create", temporary));
    if (!quarry781::write_fully(fd.get(), text) || ::fsync(fd.get()) != 0) {
      failure = quarry781::syscall_message("cannot write", path);
    } else if (::link(temporary.c_str(), path.c_str()) != 0) {
      failure = quarry781::syscall_message("cannot create", path);
    }
  }
  ::unlink(temporary.c_str());
  if (!failure.empty()) throw std::runtime_error(failure);
}

// Surveys the device with the manifest inputs of the pins file and prints
// each fact that differs.
int compare(const std::string& pins_path) {
  quarry781::BuildPins pinned;
  try {
    pinned = quarry781::load_pins_file(pins_path);
  } catch (const std::exception& e) {
    std::cerr << "ota-finish-survey: " << e.what() << "\n";
    return 2;
  }
  quarry781::survey::ManifestInputs inputs;
  inputs.public_key = pinned.manifest_public_key;
  inputs.release_context_sha256 = pinned.release_context_sha256;
  inputs.ota_command = pinned.ota_command;
  inputs.ota_database_id = pinned.ota_database_id;
  std::string report;
  int status = 1;
  try {
    const std::vector<std::string> lines =
        quarry781::survey::differing_facts(pinned, quarry781::survey::survey(inputs));
    for (const std::string& line : lines)
      report += line + "\n";
    status = lines.empty() ? 0 : 1;
  } catch (const std::exception& e) {
    report = std::string(e.what()) + "\n";
  }
  try {
    quarry781::write_standard_output(report);
  } catch (const quarry781::ToolIoError& e) {
    std::cerr << "ota-finish-survey: " << e.what() << "\n";
    return 2;
  }
  return status;
}

// Prints the digest line of the program at path.
int print_program_digest(const std::string& path) {
  try {
    quarry781::write_standard_output(quarry781::survey::program_digest_line(path));
    return 0;
  } catch (const quarry781::ToolIoError& e) {
    std::cerr << "ota-finish-survey: " << e.what() << "\n";
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "ota-finish-survey: " << e.what() << "\n";
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit fails the write (EFBIG) instead of killing the tool
  // with a half-written file behind it.
  ::signal(SIGXFSZ, SIG_IGN);
  std::vector<std::string> args;
  const quarry781::ToolRequest request = quarry781::tool_request(argc, argv, args);
  int status = 0;
  if (quarry781::answer_help_or_version(request, "ota-finish-survey", kUsage, status))
    return status;
  if (!args.empty() && args[0] == "--compare") {
    if (args.size() != 2) {
      std::cerr << kUsage;
      return 2;
    }
    return compare(args[1]);
  }
  if (!args.empty() && args[0] == "--program-digest") {
    // The walk from "/" takes absolute paths only: a relative one would
    // name a file by the working directory, which the operator did not see.
    if (args.size() != 2 || !quarry781::is_safe_absolute_path(args[1])) {
      std::cerr << "ota-finish-survey: --program-digest takes one absolute path without "
                   "\".\", \"..\" or \"//\"\n"
                << kUsage;
      return 2;
    }
    return print_program_digest(args[1]);
  }
  std::map<std::string, std::string> options;
  quarry781::survey::ManifestInputs inputs;
  if (!parse_options(args, options) ||
      !parse_u64(options["--ota-database-id"], inputs.ota_database_id)) {
    std::cerr << kUsage;
    return 2;
  }
  inputs.public_key = options["--public-key"];
  inputs.release_context_sha256 = options["--release-context"];
  inputs.ota_command = options["--ota-command"];
  try {
    const quarry781::BuildPins pins = quarry781::survey::survey(inputs);
    const std::string text = quarry781::render_pins_file(pins);
    quarry781::parse_pins_file(text);  // every member in its form, or the member is named
    if (options.count("--out")) {
      write_new_file(options["--out"], text);
    } else {
      quarry781::write_standard_output(text);
    }
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "ota-finish-survey: " << e.what() << "\n";
    return 1;
  }
}
