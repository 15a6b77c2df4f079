// Shape checks of paths and names. They never throw and never touch the
// file system; what lies at a path is judged only through a descriptor.
#pragma once

#include <string>

namespace quarry781 {

// Absolute, 2..4095 bytes, no trailing "/", no "//", no LF, CR or NUL, and
// no empty, "." or ".." component. Any other byte is accepted.
bool is_safe_absolute_path(const std::string& path);

// As above, but every byte other than '/' must be printable ASCII without
// space, '=' or '\'.
bool is_strict_absolute_path(const std::string& path);

// 1..max bytes of [A-Za-z0-9._-], and neither "." nor "..".
bool is_safe_name(const std::string& name, unsigned max);

}  // namespace quarry781
