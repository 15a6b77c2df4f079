// The strict reader of the kernel's list of registered file system types,
// "/proc/filesystems": one line per type, as the kernel prints it,
// "nodev" (for a type that needs no block device) or nothing, a tab, the
// type's name, a line feed.
#pragma once

#include <string_view>

namespace quarry781 {

enum class FilesystemListing {
  Listed,     // a line names the type
  NotListed,  // the text is well formed and no line names it
  Malformed,  // empty, a line of another shape, or no line feed at the end
};

// Whether text lists the file system type name. A text this reader cannot
// read whole is Malformed, never NotListed: an absence is only believed
// from a list read to its end.
FilesystemListing filesystem_listing(std::string_view text, std::string_view name);

}  // namespace quarry781
