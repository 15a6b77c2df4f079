// ota-finish-status: run on a device, tells the operator what a finish did
// there; with --root, reads a copy of the device's /data instead. Reads
// only: opens nothing for writing, takes no lock, creates nothing.
//
//   ota-finish-status [--json] [--root DIR]
//   ota-finish-status --help | --version
//
// Exit status: 0 nothing needs the operator (no finish has changed the
// device, or it completed and the disk agrees with its journal), 1
// something does (a run that stopped, a disk that disagrees, a holding
// leftover), 2 usage error, a --root that is no directory, or output that
// cannot be written, 3 cannot tell: a fact could not be read (run it as
// root).
#include <iostream>
#include <string>
#include <vector>

#include "base/device_paths.h"
#include "data_root.h"
#include "device_status.h"
#include "status_render.h"
#include "status_report.h"
#include "tool_io.h"

namespace {

constexpr char kUsage[] =
    "usage: ota-finish-status [--json] [--root DIR]\n"
    "       ota-finish-status --help | --version\n";

struct Options {
  bool json = false;
  std::string root;  // empty: the device's own /data
};

bool parse_options(const std::vector<std::string>& args, Options& options) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--json" && !options.json) {
      options.json = true;
    } else if (args[i] == "--root" && options.root.empty() && i + 1 < args.size() &&
               !args[i + 1].empty()) {
      options.root = args[++i];
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  const quarry781::ToolRequest request = quarry781::tool_request(argc, argv, args);
  int answered = 0;
  if (quarry781::answer_help_or_version(request, "ota-finish-status", kUsage, answered))
    return answered;
  Options options;
  if (!parse_options(args, options)) {
    std::cerr << kUsage;
    return 2;
  }
  using namespace quarry781::status;
  const bool copy = !options.root.empty();
  DataRoot root;
  std::string reason;
  DeviceStatus status;
  if (open_data_root(copy ? options.root : quarry781::kDataPath, copy, root, reason)) {
    status = read_device_status(root);
  } else if (copy) {
    std::cerr << "ota-finish-status: --root " << options.root << ": " << reason << "\n";
    return 2;
  } else {
    // The device's /data itself could not be reached: nothing is read.
    status.unreadable.push_back({quarry781::kDataPath, quarry781::kDataPath, reason});
  }
  const StatusReport report = assess(status);
  try {
    quarry781::write_standard_output(options.json ? render_json(status, report)
                                                  : render_text(status, report));
  } catch (const quarry781::ToolIoError& e) {
    std::cerr << "ota-finish-status: " << e.what() << "\n";
    return 2;
  }
  if (report.verdict == "cannot_tell") return 3;
  return report.needs_operator ? 1 : 0;
}
