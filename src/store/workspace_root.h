// The store root directory and its serialization lock ".reclaim.lock", the
// lease shared with the device agent. Both return a descriptor the caller
// owns, or -1 with errno and a message in the error output (which may be
// null); they never throw.
#pragma once

#include <string>

#include "build_pins/build_pins.h"

namespace quarry781 {

// False; the error output (if given) becomes "<text>: <strerror(errno)>".
// errno is left unchanged.
bool set_store_errno_error(std::string* error, const std::string& text);

// Opens an absolute directory path one component at a time from "/" without
// following links. With create, the last component is asked of
// guarded_mkdirat first, which answers EEXIST only for the pinned store
// root. The final directory must be ours with mode 0700.
int open_workspace_root(const std::string& path, bool create, const BuildPins& pins,
                        std::string* error);

// Opens the root's ".reclaim.lock" (never creating it), requires a private
// single-link 0600 file and takes an exclusive non-blocking flock on it. The
// lock lasts as long as the returned descriptor stays open.
int lock_workspace_root(int root_fd, const BuildPins& pins, std::string* error);

}  // namespace quarry781
