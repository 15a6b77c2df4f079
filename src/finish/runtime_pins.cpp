// The device, file, process and runtime checks bound to the compiled-in
// pins. Kept in a file of its own so that the companion tools, which link
// the library without a pins object, never pull it in.
#include "build_pins/build_pins.h"
#include "env/device_binding.h"
#include "finish/runtime_checks.h"
#include "pins/baseline_files.h"
#include "pins/process_proof.h"

namespace quarry781 {

void check_device_binding() {
  check_device_binding(build_pins());
}

void check_baseline_anchors() {
  check_baseline_anchors(build_pins());
}

void check_protected_foreign_files() {
  check_protected_foreign_files(build_pins());
}

void prove_process_identity(const ProcessPin& pin) {
  prove_process_identity(pin, build_pins());
}

bool read_owner_recovery_gate() {
  return read_owner_recovery_gate(build_pins().gate_dev, build_pins().gate_ino);
}

void check_runtime_and_gates() {
  check_runtime_and_gates(build_pins());
}

}  // namespace quarry781
