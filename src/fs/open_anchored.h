// Opens an absolute path one component at a time from a fresh descriptor of
// "/", never following a symbolic link, never accepting "." or "..".
#pragma once

#include <string>

#include "fs/unique_fd.h"

namespace quarry781 {

// Returns a close-on-exec descriptor of the final component. With directory
// true the final component must be a directory; otherwise it is opened with
// access (O_RDONLY or O_RDWR) and O_NONBLOCK, whatever its type, and the
// caller judges it through fstat. Throws "invalid_path",
// "invalid_path_component", or the "open root" / "open <path>" system-call
// messages.
UniqueFd open_anchored(const std::string& path, bool directory, int access);

}  // namespace quarry781
