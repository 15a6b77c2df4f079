#include "cli/command_driver.h"

#include "cli/error.h"

namespace quarry781 {

int run_command(bool /*is_finish*/, const std::string& /*manifest_path*/,
                const std::string& /*signature_path*/) {
  // The proofs and phases this driver sequences are not part of this build
  // yet. Refusing is the only safe answer: nothing has been proven, so
  // nothing may be reported as eligible and nothing may be changed.
  throw Error("finish_driver_unavailable");
}

}  // namespace quarry781
