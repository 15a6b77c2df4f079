#include "tool_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error.h"
#include "fs/read_to_end.h"
#include "fs/unique_fd.h"
#include "fs/write_fully.h"

namespace quarry781 {

std::string read_input_file(const std::string& path, size_t limit) {
  uint64_t size = 0;
  return read_input_file(path, limit, size);
}

std::string read_input_file(const std::string& path, size_t limit, uint64_t& size) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) throw ToolIoError(syscall_message("open", path));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) throw ToolIoError(syscall_message("fstat", path));
  if (!S_ISREG(st.st_mode)) throw ToolIoError(path + " is not a regular file");
  std::string bytes(limit, '\0');
  const ReadCount count = fill_up_to(fd.get(), bytes.data(), limit);
  errno = count.error;
  if (count.stop == ReadStop::Failed) throw ToolIoError(syscall_message("read", path));
  bytes.resize(static_cast<size_t>(count.bytes));
  size = static_cast<uint64_t>(st.st_size);
  return bytes;
}

void write_standard_output(const std::string& text) {
  // A write that writes nothing fails with EIO.
  if (!write_fully(STDOUT_FILENO, text)) {
    throw ToolIoError(syscall_message("write", "standard output"));
  }
}

ToolRequest tool_request(int argc, char** argv, std::vector<std::string>& args) {
  args.clear();
  if (argc == 2 && std::string(argv[1]) == "--help") return ToolRequest::Help;
  if (argc == 2 && std::string(argv[1]) == "--version") return ToolRequest::Version;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t equals = arg.find('=');
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
      args.push_back(arg.substr(0, equals));
      args.push_back(arg.substr(equals + 1));
    } else {
      args.push_back(arg);
    }
  }
  return ToolRequest::Run;
}

std::string tool_version_line(const char* tool) {
  return std::string(tool) + " " + OTA_FINISH_VERSION + "\n";
}

bool answer_help_or_version(ToolRequest request, const char* tool, const char* usage, int& status) {
  if (request == ToolRequest::Run) return false;
  try {
    write_standard_output(request == ToolRequest::Help ? std::string(usage)
                                                       : tool_version_line(tool));
    status = 0;
  } catch (const ToolIoError& e) {
    const std::string message = std::string(tool) + ": " + e.what() + "\n";
    (void)!::write(2, message.data(), message.size());
    status = 2;
  }
  return true;
}

}  // namespace quarry781
