// The record operations bound to the compiled-in pins, in a file of their
// own so that programs without a pins object can link the library.
#include "build_pins/build_pins.h"
#include "store/record_pins.h"

namespace quarry781 {

std::string expected_record_text(const std::string& phase) {
  return expected_record_text(phase, build_pins());
}

}  // namespace quarry781
