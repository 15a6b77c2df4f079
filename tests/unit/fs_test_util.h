// Helpers shared by the file-primitive tests.
#pragma once

#include <dirent.h>
#include <errno.h>
#include <string.h>

#include <functional>
#include <set>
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

// The names in a directory, "." and ".." left out; empty when unreadable.
inline std::set<std::string> names_in(const std::string& dir) {
  std::set<std::string> names;
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return names;
  while (const dirent* entry = ::readdir(stream)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(stream);
  return names;
}

}  // namespace quarry781::test
