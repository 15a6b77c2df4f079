// ota-finish-status: run on a device, tells the operator what a finish did
// there. Reads only: opens nothing for writing, takes no lock, creates
// nothing.
//
//   ota-finish-status [--json]
//   ota-finish-status --help | --version
//
// Exit status: 0 nothing needs the operator (no finish has run, or it
// completed and the disk agrees with its journal), 1 something does (a
// run that stopped, a disk that disagrees, a holding leftover), 2 usage
// error or output that cannot be written, 3 cannot tell: a fact could not
// be read for lack of permission (run it as root).
#include <iostream>
#include <string>
#include <vector>

#include "device_status.h"
#include "status_render.h"
#include "status_report.h"
#include "tool_io.h"

namespace {

constexpr char kUsage[] =
    "usage: ota-finish-status [--json]\n"
    "       ota-finish-status --help | --version\n";

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args;
  const quarry781::ToolRequest request = quarry781::tool_request(argc, argv, args);
  int answered = 0;
  if (quarry781::answer_help_or_version(request, "ota-finish-status", kUsage, answered))
    return answered;
  const bool json = args.size() == 1 && args[0] == "--json";
  if (!args.empty() && !json) {
    std::cerr << kUsage;
    return 2;
  }
  using namespace quarry781::status;
  const DeviceStatus status = read_device_status();
  const StatusReport report = assess(status);
  try {
    quarry781::write_standard_output(json ? render_json(status, report)
                                          : render_text(status, report));
  } catch (const quarry781::ToolIoError& e) {
    std::cerr << "ota-finish-status: " << e.what() << "\n";
    return 2;
  }
  if (report.verdict == "cannot_tell") return 3;
  return report.needs_operator ? 1 : 0;
}
