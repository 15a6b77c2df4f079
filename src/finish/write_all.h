// The journal's write: all of the bytes or the run's failure token.
#pragma once

#include <cstddef>

namespace quarry781 {

// write_fully or throw "write_failed".
void write_all(int fd, const char* bytes, size_t length);

}  // namespace quarry781
