// Linked with a device's pins: runs the signed-input verification on the
// two paths given and prints "ok" and the store-root inode, or the refusal.
#include <iostream>

#include "build_pins/build_pins.h"
#include "manifest/signed_input.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  try {
    const quarry781::Manifest m =
        quarry781::verify_signed_input(argv[1], argv[2], quarry781::build_pins());
    std::cout << "ok " << m.root_inode << "\n";
    return 0;
  } catch (const std::exception& e) {
    std::cout << e.what() << "\n";
    return 1;
  }
}
