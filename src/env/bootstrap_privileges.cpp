/*
 * Reads the status text line by line, picks out the proven keys and counts them; a bad value
 * throws at once, and the count is judged after the last line.
 */
#include "env/bootstrap_privileges.h"

#include <sstream>

#include "base/error.h"
#include "fs/kernel_stream.h"
#include "kernel_text/proc_status.h"

namespace quarry781 {
namespace {

constexpr uint32_t kStatusMaxBytes = 16384;
// Two id lines, three capability lines and one Seccomp line.
constexpr int kProvenLines = 6;
// Capabilities 0 to 36, the last of the target kernel. Compared as text, so
// upper-case digits or a wider mask fail.
constexpr char kFullCapabilities[] = "0000001fffffffff";

}  // namespace

void prove_bootstrap_status(const std::string& status) {
  int proven = 0;
  std::istringstream lines(status);
  std::string text;
  while (std::getline(lines, text)) {
    std::istringstream line(text);
    std::string key;
    line >> key;
    if (key == "Uid:" || key == "Gid:") {
      require(read_four_root_ids(line), "bootstrap_all_root_ids_required");
      ++proven;
    } else if (key == "CapPrm:" || key == "CapEff:" || key == "CapBnd:") {
      std::string mask;
      line >> mask;
      // A line without a mask leaves the string empty, which also fails here.
      require(mask == kFullCapabilities, "bootstrap_full_caps_required");
      ++proven;
    } else if (key == "Seccomp:") {
      unsigned long long mode = 1;
      line >> mode;
      // Both tests are needed: extracting from a word such as "x" fails yet stores 0, while an
      // absent value leaves the initial 1.
      require(!line.fail() && mode == 0, "bootstrap_seccomp_disabled_required");
      ++proven;
    }
  }
  require(proven == kProvenLines, "bootstrap_root_status_incomplete");
}

void prove_bootstrap_privileges() {
  prove_bootstrap_status(read_kernel_stream("/proc/self/status", kStatusMaxBytes));
}

}  // namespace quarry781
