// Files the signing tool creates: exclusively (never over an existing file
// or through a link), with an exact mode, written fully and synced, with the
// directory synced after.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "fs/unique_fd.h"

namespace quarry781::sign {

// Reports what a command made (the manifest's digest, the public key) once
// it is durable; a failure to report (standard output unwritable) takes the
// made files away again, so that a failed command leaves nothing.
using Announce = std::function<void(const std::string&)>;

// The directory holding path (opened O_DIRECTORY) and the last component.
UniqueFd open_parent_directory(const std::string& path, std::string& name);

// Creates name in dir with O_EXCL|O_NOFOLLOW and exactly mode, writes all
// bytes and fsyncs; on failure removes what it created and throws
// std::runtime_error naming the path.
void create_file_exclusive(int dir, const std::string& name, const std::string& bytes, mode_t mode,
                           const std::string& shown_path);

// fsync of a directory; throws naming it.
void sync_directory(int dir, const std::string& shown_path);

}  // namespace quarry781::sign
