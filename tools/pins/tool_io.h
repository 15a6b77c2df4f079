// Inputs and standard output of the companion tools. Every input is opened
// without blocking and must be a regular file, so a FIFO, a terminal or a
// device named by mistake is refused at once instead of stalling the tool;
// every write to standard output is checked, so a full disk or a closed
// pipe ends the tool with a failure instead of a silent success.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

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
// The same, with the file's size (st_size, which may exceed the limit) in
// size.
std::string read_input_file(const std::string& path, size_t limit, uint64_t& size);

// The operator tools' command line: "--help" or "--version" as the only
// argument asks for the usage or the version (on standard output, exit
// status 0); otherwise the arguments after the program name, each
// "--name=value" standing for "--name" "value".
enum class ToolRequest { Run, Help, Version };
ToolRequest tool_request(int argc, char** argv, std::vector<std::string>& args);

// "<tool> <version>\n", the version of this source.
std::string tool_version_line(const char* tool);

// Answers --help (usage) or --version on standard output: true when the
// request asked for one, with the tool's exit status in status (0, or 2
// when standard output cannot take the answer; the reason then goes to
// standard error).
bool answer_help_or_version(ToolRequest request, const char* tool, const char* usage, int& status);

// Writes all of text to descriptor 1, retrying short writes. A tool that
// must clean up after a closed pipe ignores SIGPIPE so that the failure
// arrives here as EPIPE.
void write_standard_output(const std::string& text);

}  // namespace quarry781
