// ota-finish-pins-gen PINS.json OUT.cpp
//
// Validates a pins file and writes the translation unit of its values. The
// output is written to a temporary file beside OUT.cpp and renamed into
// place, so a refused or interrupted run never leaves a half-written source.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>

#include "pins_file.h"

namespace {

void write_replacing(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    if (!out) {
      std::remove(temporary.c_str());
      throw std::runtime_error("cannot write " + temporary);
    }
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    std::remove(temporary.c_str());
    throw std::runtime_error("cannot rename " + temporary + " to " + path);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: ota-finish-pins-gen PINS.json OUT.cpp\n";
    return 2;
  }
  try {
    const quarry781::BuildPins pins = quarry781::load_pins_file(argv[1]);
    write_replacing(argv[2], quarry781::render_pins_source(pins));
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "ota-finish-pins-gen: " << argv[1] << ": " << e.what() << "\n";
    return 1;
  }
}
