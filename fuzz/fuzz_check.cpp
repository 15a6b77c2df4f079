/*
 * Ends the process at the first broken property and matches error texts against token lists.
 */
#include <cstdio>
#include <cstdlib>

#include "fuzz_target.h"

namespace quarry781_fuzz {

void check(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "fuzz property broken: %s\n", property);
  std::abort();
}

bool is_one_of(const std::string& message, std::initializer_list<const char*> tokens) {
  for (const char* token : tokens) {
    // Compares whole contents, not pointers, so a mere prefix does not match.
    if (message == token) return true;
  }
  return false;
}

}  // namespace quarry781_fuzz
