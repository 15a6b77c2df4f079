// The runtime and gate checks bound to the compiled-in pins. Kept in a file
// of its own so that the companion tools, which link the library without a
// pins object, never pull it in.
#include "build_pins/build_pins.h"
#include "finish/runtime_checks.h"

namespace quarry781 {

bool read_owner_recovery_gate() {
  return read_owner_recovery_gate(build_pins().gate_dev, build_pins().gate_ino);
}

void check_runtime_and_gates() {
  check_runtime_and_gates(build_pins());
}

}  // namespace quarry781
