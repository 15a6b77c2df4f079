// The two routines behind every write into the finish directory. They do not
// throw: a failure hands back a fixed phrase for the caller's Error.
#pragma once

#include <string>

#include "fs/unique_fd.h"

namespace quarry781 {

// Failure phrases, used whole or as a detail by the callers.
inline constexpr const char kUnsafeHandoffRoot[] = "unsafe handoff root";
inline constexpr const char kOpenRootFailed[] = "open root failed";
inline constexpr const char kOpenHandoffDirectoryFailed[] = "open handoff directory failed";
inline constexpr const char kHandoffRootMode[] = "handoff root must be root:0700";
inline constexpr const char kOversizeHandoffRecord[] = "oversize handoff record";
inline constexpr const char kCreateReplacementFailed[] = "create handoff replacement failed";
inline constexpr const char kPersistReplacementFailed[] = "persist handoff replacement failed";

// The largest content replace_file_durably accepts.
inline constexpr size_t kHandoffRecordMax = 32768;

// Walks the strict absolute path from "/" without following any link and
// never creating anything, and accepts the directory only when it is
// root's with mode exactly 040700. An invalid descriptor and the phrase in
// failure otherwise; failure is untouched on success.
UniqueFd open_private_dir(const std::string& path, std::string& failure);

// Creates a new temporary ".<name>.<pid>.<n>" in dir_fd (the first free n
// below 100; leftovers of a dead process with the same id are skipped and
// kept) as root's 0600 file: its descriptor, and its name in temporary. An
// invalid descriptor when none could be created.
UniqueFd create_temporary_file(int dir_fd, const char* name, std::string& temporary);

// Replaces the regular file name in dir_fd with content: a temporary
// ".<name>.<pid>.<n>" written, synced and renamed over the name, then the
// directory synced. A reader sees the old or the new bytes, never a mix.
// Refuses to replace anything but root's 0600 single-link regular file.
// False and the phrase in failure otherwise; the temporary file is removed.
bool replace_file_durably(int dir_fd, const char* name, const std::string& content,
                          std::string& failure);

}  // namespace quarry781
