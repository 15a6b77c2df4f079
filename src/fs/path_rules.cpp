#include "fs/path_rules.h"

namespace quarry781 {
namespace {

constexpr size_t kPathMax = 4096;  // exclusive: PATH_MAX counts the NUL

// The size test runs first, so front and back never see an empty string; "/" alone is refused by
// it too.
bool has_absolute_shape(const std::string& path) {
  return path.size() >= 2 && path.size() < kPathMax && path.front() == '/' && path.back() != '/';
}

// Every component after the leading '/' is non-empty and not "." or "..".
bool components_are_plain(const std::string& path) {
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string component = path.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return false;
    // For "/a/b" start goes 1, 3, 5; 5 is past the size of 4, so the walk ends after "b".
    start = end + 1;
  }
  return true;
}

bool is_strict_byte(unsigned char c) {
  return c >= 0x21 && c <= 0x7E && c != '=' && c != '\\';
}

}  // namespace

bool is_safe_absolute_path(const std::string& path) {
  if (!has_absolute_shape(path)) return false;
  if (path.find("//") != std::string::npos) return false;
  // The explicit length 3 keeps the NUL in the set; a plain C string would end before it.
  if (path.find_first_of(std::string("\n\r\0", 3)) != std::string::npos) return false;
  return components_are_plain(path);
}

bool is_strict_absolute_path(const std::string& path) {
  if (!has_absolute_shape(path)) return false;
  for (const char c : path) {
    if (c != '/' && !is_strict_byte(static_cast<unsigned char>(c))) return false;
  }
  return components_are_plain(path);
}

bool is_safe_name(const std::string& name, unsigned max) {
  if (name.empty() || name.size() > max) return false;
  if (name == "." || name == "..") return false;
  for (const char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_strictly_beneath(std::string_view path, std::string_view top) {
  return path.size() > top.size() && path.substr(0, top.size()) == top && path[top.size()] == '/';
}

bool is_at_or_beneath(std::string_view path, std::string_view top) {
  return path == top || is_strictly_beneath(path, top);
}

}  // namespace quarry781
