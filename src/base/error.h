// The one failure type of the system and the helpers that raise it.
//
// Every check is a condition plus a message; a false condition throws. A
// message is a bare token ("finish_gate_not_zero"), a token ending in ":"
// followed directly by a detail, a system-call message built by
// syscall_message, or a fixed phrase. Nothing but the process entry, the
// finish phase runner and the recovery namespace proof catches.
#pragma once

#include <stdexcept>
#include <string>

namespace quarry781 {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  ~Error() override;
};

// Throws Error(token) unless ok.
void require(bool ok, const char* token);
// Throws Error(message) unless ok.
void require(bool ok, const std::string& message);

// "<text>[ <detail>] (errno <n>: <strerror text>)" for the current errno.
// Build it right after the failing call, before errno can change.
std::string syscall_message(const char* text, const std::string& detail);

// The prefix (a token ending in ":") immediately followed by the detail.
std::string join_detail(const char* prefix, const std::string& detail);

// Throws "initial_install_state_present:<path>" unless lstat of the path
// fails with ENOENT. Any other outcome, a dangling link or EACCES included,
// counts as present: absence must be proven, not assumed.
void require_absent(const char* path);

}  // namespace quarry781
