// Inputs and standard output of the companion tools. Every input is opened
// without blocking and must be a regular file, so a FIFO, a terminal or a
// device named by mistake is refused at once instead of stalling the tool;
// every write to standard output is checked, so a full disk or a closed
// pipe ends the tool with a failure instead of a silent success.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>

namespace quarry781 {

// An input that could not be read, or standard output that could not be
// written. The message names the file or stream and the system's reason.
class ToolIoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Opens path with O_NONBLOCK, requires a regular file and returns at most
// its first `limit` bytes. Pass one byte more than the largest acceptable
// size to tell a file that is too long.
std::string read_input_file(const std::string& path, size_t limit);

// Writes all of text to descriptor 1, retrying short writes. A tool that
// must clean up after a closed pipe ignores SIGPIPE so that the failure
// arrives here as EPIPE.
void write_standard_output(const std::string& text);

}  // namespace quarry781
