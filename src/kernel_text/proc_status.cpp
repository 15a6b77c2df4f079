#include "kernel_text/proc_status.h"

#include <sstream>

#include "kernel_text/decimal.h"
#include "kernel_text/text_tokens.h"

namespace quarry781 {

bool read_four_root_ids(std::istream& in) {
  bool all_zero = true;
  for (int i = 0; i < 4; ++i) {
    unsigned long long id = 1;
    in >> id;
    all_zero = all_zero && id == 0;
  }
  // A word that is not a number stores 0, so the values alone would let "0 0 0 x" pass.
  return !in.fail() && all_zero;
}

StatusIds status_root_ids(const std::string& status, const char* label) {
  const std::string line_start = std::string("\n") + label;
  const size_t at = status.find(line_start);
  if (at == std::string::npos) return StatusIds::Missing;
  std::istringstream ids(status.substr(at + line_start.size()));
  return read_four_root_ids(ids) ? StatusIds::Root : StatusIds::NotRoot;
}

bool status_tracer_pid(const std::string& status, uint64_t& tracer) {
  std::string value_text;
  uint64_t value = 0;
  // Never the first line, which is "Name:".
  if (status.compare(0, 10, "TracerPid:") == 0 ||
      !labelled_line(status, "TracerPid:\t", value_text) || !parse_decimal_u64(value_text, value))
    return false;
  tracer = value;
  return true;
}

}  // namespace quarry781
