// The device binding bound to the compiled-in pins, in a file of its own so
// that programs without a pins object can link the library.
#include "build_pins/build_pins.h"
#include "env/device_binding.h"

namespace quarry781 {

void check_device_binding() {
  check_device_binding(build_pins());
}

}  // namespace quarry781
