// Shape checks of paths and names. They never throw and never touch the
// file system; what lies at a path is judged only through a descriptor.
#pragma once

#include <string>
#include <string_view>

namespace quarry781 {

// Absolute, 2..4095 bytes, no trailing "/", no "//", no LF, CR or NUL, and
// no empty, "." or ".." component. Any other byte is accepted.
bool is_safe_absolute_path(const std::string& path);

// As above, but every byte other than '/' must be printable ASCII without
// space, '=' or '\'.
bool is_strict_absolute_path(const std::string& path);

// 1..max bytes of [A-Za-z0-9._-], and neither "." nor "..".
bool is_safe_name(const std::string& name, unsigned max);

// Whether path names top's subtree by its text: strictly beneath it, or top
// itself too. top has no trailing "/" (so "/" is not a top here); a name
// that only begins alike ("/systemx" for "/system") is not beneath.
bool is_strictly_beneath(std::string_view path, std::string_view top);
bool is_at_or_beneath(std::string_view path, std::string_view top);

}  // namespace quarry781
