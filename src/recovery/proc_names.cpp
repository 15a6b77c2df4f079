/*
 * Compares characters, never a numeric value, so "007" and digit strings of any length pass.
 */
#include "recovery/proc_names.h"

namespace quarry781 {

bool is_decimal_name(const std::string& name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace quarry781
