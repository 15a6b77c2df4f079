// The file and process proofs bound to the compiled-in pins, in a file of
// their own so that programs without a pins object can link the library.
#include "build_pins/build_pins.h"
#include "pins/baseline_files.h"
#include "pins/process_proof.h"

namespace quarry781 {

void check_baseline_anchors() {
  check_baseline_anchors(build_pins());
}

void check_protected_foreign_files() {
  check_protected_foreign_files(build_pins());
}

void prove_process_identity(const ProcessPin& pin) {
  prove_process_identity(pin, build_pins());
}

}  // namespace quarry781
