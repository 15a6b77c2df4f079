/*
 * Turns a false condition into a thrown Error and builds the message texts such checks carry.
 */
#include "base/error.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

namespace quarry781 {

Error::~Error() = default;

void require(bool ok, const char* token) {
  if (!ok) throw Error(token);
}

void require(bool ok, const std::string& message) {
  if (!ok) throw Error(message);
}

std::string syscall_message(const char* text, const std::string& detail) {
  // The string appends below may change errno, so it is saved first and put back at the end for
  // the caller.
  const int saved = errno;
  std::string message = text;
  if (!detail.empty()) {
    message += ' ';
    message += detail;
  }
  message += " (errno ";
  message += std::to_string(saved);
  message += ": ";
  message += strerror(saved);
  message += ')';
  errno = saved;
  return message;
}

std::string join_detail(const char* prefix, const std::string& detail) {
  return std::string(prefix) + detail;
}

void require_absent(const char* path) {
  struct stat st;
  // errno is read only after lstat has failed, because a successful call does not reset it.
  const bool absent = lstat(path, &st) != 0 && errno == ENOENT;
  require(absent, join_detail("initial_install_state_present:", path));
}

}  // namespace quarry781
