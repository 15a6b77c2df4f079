/*
 * Turns a false result of write_fully into a throw, so callers test nothing.
 */
#include "finish/write_all.h"

#include "base/error.h"
#include "fs/write_fully.h"

namespace quarry781 {

void write_all(int fd, const char* bytes, size_t length) {
  require(write_fully(fd, bytes, length), "write_failed");
}

}  // namespace quarry781
