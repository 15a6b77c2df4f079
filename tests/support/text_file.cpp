/*
 * Reads or replaces a whole file through binary streams, which leave the bytes unchanged.
 */
#include "support/text_file.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace quarry781::test {

std::string read_text_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // Flushing here reveals a buffered write error that the destructor would swallow.
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace quarry781::test
