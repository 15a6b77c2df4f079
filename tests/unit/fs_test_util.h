// Helpers shared by the file-primitive tests.
#pragma once

#include <errno.h>
#include <string.h>

#include <functional>
#include <string>

#include "cli/error.h"

namespace quarry781::test {

inline std::string thrown(const std::function<void()>& action) {
  try {
    action();
  } catch (const Error& e) {
    return e.what();
  }
  return "<nothing thrown>";
}

inline std::string errno_suffix(int error) {
  return " (errno " + std::to_string(error) + ": " + strerror(error) + ")";
}

}  // namespace quarry781::test
