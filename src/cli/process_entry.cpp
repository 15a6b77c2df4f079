/*
 * Normalises the inherited process state, then validates the arguments and hands them to
 * run_command, all inside one try so a usage error is reported like any other refusal.
 */
#include "cli/process_entry.h"

#include <exception>
#include <string>

#include "base/error.h"
#include "cli/command_driver.h"
#include "cli/inherited_state.h"
#include "cli/rejection.h"

namespace quarry781 {

int process_entry(int argc, const char* const* argv, std::ostream& out) {
  try {
    // Before anything is read: what the caller left set is not the run's.
    normalize_inherited_state();
    bool ok = false;
    // argc counts the program name, so 4 means a command plus two paths; argv[1] is not read until
    // this holds.
    if (argc == 4) {
      const std::string command = argv[1];
      ok = command == "inspect" || command == "finish";
    }
    require(ok, kUsageText);
    const bool is_finish = std::string(argv[1]) == "finish";
    const std::string manifest_path = argv[2];
    const std::string signature_path = argv[3];
    return run_command(is_finish, manifest_path, signature_path, out);
  } catch (const std::exception& e) {
    out << render_rejection(e.what());
    return kExitRejected;
  }
}

}  // namespace quarry781
