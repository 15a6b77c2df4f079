// Proofs that a store object is exactly the pinned one. They read only and
// throw Error at the first difference.
#pragma once

#include <cstdint>
#include <string>

#include "base/device_paths.h"
#include "build_pins/build_pins.h"

namespace quarry781 {

// A root-owned 0700 directory on the pinned store device with this inode
// ("finish_directory_pin_changed").
void verify_directory_pin(const std::string& path, uint64_t inode, const BuildPins& pins);

// A root-owned single-link 0600 regular file on the pinned store device with this
// inode, size and content digest ("finish_file_pin_changed:<path>"), still
// the file the path names ("finish_named_file_changed_during_read"). The
// digest streams the file; nothing of it is kept.
void verify_file_pin(const std::string& path, uint64_t inode, uint64_t size,
                     const std::string& sha256, const BuildPins& pins);

// verify_file_pin, returning the content read from the descriptor proven so:
// a further check of the bytes is a check of that file, not of whatever the
// path names by then. For the small files whose bytes are checked.
std::string read_pinned_file(const std::string& path, uint64_t inode, uint64_t size,
                             const std::string& sha256, const BuildPins& pins);

// The active directory holds exactly "agent.backup" and "record".
void verify_active_leaves();

}  // namespace quarry781
