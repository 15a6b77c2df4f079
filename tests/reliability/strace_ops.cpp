#include "strace_ops.h"

#include <cctype>
#include <map>
#include <set>
#include <stdexcept>

namespace quarry781::reliability {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes strace's escapes (-xx writes every byte as \xNN).
std::string decode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i];
      continue;
    }
    const char kind = text[++i];
    if (kind == 'x' && i + 2 < text.size() + 0 && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2]));
      i += 2;
    } else if (kind == 'n') {
      out += '\n';
    } else if (kind == 't') {
      out += '\t';
    } else {
      out += kind;
    }
  }
  return out;
}

// Splits "a, b, c" at the commas outside strings, <...>, {...} and [...].
std::vector<std::string> split_arguments(const std::string& text) {
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '\\' && i + 1 < text.size()) {
        current += c;
        current += text[++i];
        continue;
      }
      if (c == '"') quoted = false;
    } else if (c == '"') {
      quoted = true;
    } else if (c == '<' || c == '{' || c == '[') {
      ++depth;
    } else if (c == '>' || c == '}' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 0 && i + 1 < text.size() && text[i + 1] == ' ') {
      parts.push_back(current);
      current.clear();
      ++i;
      continue;
    }
    current += c;
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// "7</path>" -> 7 and the path; anything else -> -1.
int descriptor_of(const std::string& arg, std::string& path) {
  size_t digits = 0;
  while (digits < arg.size() && std::isdigit(static_cast<unsigned char>(arg[digits])))
    ++digits;
  if (digits == 0 || digits >= arg.size() || arg[digits] != '<' || arg.back() != '>') return -1;
  path = decode(arg.substr(digits + 1, arg.size() - digits - 2));
  return std::stoi(arg.substr(0, digits));
}

std::string decode_argument(const std::string& arg, int& fd) {
  fd = -1;
  if (!arg.empty() && arg[0] == '"') {
    const size_t end = arg.find('"', 1);
    if (end == std::string::npos) throw std::runtime_error("unterminated string: " + arg);
    // A string cut short ("..." follows) keeps its first bytes: a write's
    // data are checked against its length where they matter.
    return decode(arg.substr(1, end - 1));
  }
  std::string path;
  fd = descriptor_of(arg, path);
  return fd >= 0 ? path : arg;
}

bool parse_line(const std::string& raw, TraceCall& call) {
  size_t at = 0;
  while (at < raw.size() && std::isdigit(static_cast<unsigned char>(raw[at])))
    ++at;
  while (at < raw.size() && raw[at] == ' ')
    ++at;
  const std::string line = raw.substr(at);
  if (line.empty() || line.rfind("+++", 0) == 0 || line.rfind("---", 0) == 0) return false;
  // A call the kill ended has no result: it never returned.
  if (line.find("<unfinished ...>") != std::string::npos) return false;
  if (line.find(" resumed>") != std::string::npos)
    throw std::runtime_error("a call split over two lines: " + line.substr(0, 60));
  // strace pads the arguments with spaces to align the results.
  const size_t open = line.find('(');
  const size_t equals = line.rfind(" = ");
  size_t close = equals == std::string::npos ? 0 : line.find_last_not_of(' ', equals);
  if (open == std::string::npos || equals == std::string::npos || close <= open ||
      line[close] != ')') {
    throw std::runtime_error("not a system call line: " + line.substr(0, 60));
  }
  call.name = line.substr(0, open);
  for (const std::string& arg : split_arguments(line.substr(open + 1, close - open - 1))) {
    int fd = -1;
    call.args.push_back(decode_argument(arg, fd));
    call.fds.push_back(fd);
  }
  const std::string result = line.substr(equals + 3);
  if (result.empty()) throw std::runtime_error("no result: " + line.substr(0, 60));
  if (result[0] == '?') return false;  // exit_group, or a call the kill ended
  size_t used = 0;
  call.result = std::stol(result, &used);
  if (used < result.size() && result[used] == '<') {
    const size_t end = result.find('>', used);
    call.result_path = decode(result.substr(used + 1, end - used - 1));
  }
  call.injected = result.find("(INJECTED)") != std::string::npos;
  return true;
}

// A 32-bit kernel's call with 64-bit offsets (ftruncate64, which glibc
// makes for ftruncate on 32-bit ARM when off_t is 64 bits wide) is the
// same operation: a trace of such a program names it so.
bool is_truncate(const std::string& name) {
  return name == "ftruncate" || name == "ftruncate64";
}

bool under(const std::string& path, const std::string& root) {
  return path == root || path.rfind(root + "/", 0) == 0;
}

std::string join(const TraceCall& call, size_t dir_arg) {
  const std::string& name = call.args.at(dir_arg + 1);
  if (!name.empty() && name[0] == '/') return name;
  return call.args.at(dir_arg) + "/" + name;
}

bool has_flag(const TraceCall& call, size_t arg, const std::string& flag) {
  if (arg >= call.args.size()) return false;
  const std::string& flags = call.args[arg];
  size_t at = 0;
  while ((at = flags.find(flag, at)) != std::string::npos) {
    const size_t end = at + flag.size();
    if ((at == 0 || flags[at - 1] == '|') && (end == flags.size() || flags[end] == '|'))
      return true;
    at = end;
  }
  return false;
}

// Calls that change the file system in ways the model leaves out.
const std::set<std::string> kUnmodelled = {
    "open",         "creat",           "pwrite64",  "pwritev",   "pwritev2",
    "writev",       "rename",          "link",      "unlink",    "rmdir",
    "mkdir",        "mkdirat",         "symlink",   "symlinkat", "truncate",
    "fallocate",    "fchmod",          "fchmodat",  "chmod",     "fchown",
    "fchownat",     "chown",           "lchown",    "mknod",     "mknodat",
    "utimensat",    "setxattr",        "fsetxattr", "lsetxattr", "removexattr",
    "fremovexattr", "copy_file_range", "sendfile",  "splice"};

}  // namespace

std::vector<TraceCall> parse_trace(const std::string& log) {
  std::vector<TraceCall> calls;
  std::string program;  // the pid of the first line: the traced program
  std::string pending;  // its call that strace split at "<unfinished ...>"
  size_t start = 0;
  while (start < log.size()) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    std::string line = log.substr(start, end - start);
    start = end + 1;
    size_t digits = 0;
    while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
      ++digits;
    const std::string pid = line.substr(0, digits);
    if (program.empty()) program = pid;
    // The program's children (the namespace proof enters namespaces in
    // forked children) run their own calls, and strace counts injections
    // per process: only the program's calls are the trace.
    if (!pid.empty() && pid != program) continue;
    // A call of the program that waited while a child ran is split over
    // two lines; joined, it is one call.
    const size_t unfinished = line.find(" <unfinished ...>");
    if (unfinished != std::string::npos && unfinished + 17 == line.size()) {
      pending = line.substr(0, unfinished);
      continue;
    }
    const size_t resumed = line.find(" resumed>");
    if (resumed != std::string::npos && !pending.empty()) {
      line = pending + line.substr(resumed + 9);
      pending.clear();
    }
    TraceCall call;
    if (parse_line(line, call)) calls.push_back(call);
  }
  return calls;
}

// The path a call names or works on, "" when it has none.
std::string subject_path(const TraceCall& call) {
  const std::string& n = call.name;
  if (n == "openat" || n == "renameat" || n == "renameat2" || n == "linkat" || n == "unlinkat" ||
      n == "mkdirat" || n == "fchmodat" || n == "fchownat" || n == "mknodat") {
    return call.args.size() >= 2 ? join(call, 0) : "";
  }
  if (n == "symlinkat") return call.args.size() >= 3 ? join(call, 1) : "";
  if (call.args.empty()) return "";
  return call.args[0];  // a descriptor's path, or a path argument
}

std::string parent_of(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool is_mutating_or_syncing(const TraceCall& call, const std::string& root) {
  const std::string& n = call.name;
  if (n == "openat") return has_flag(call, 2, "O_CREAT") && under(join(call, 0), root);
  if (n == "write" || is_truncate(n) || n == "fsync" || n == "fdatasync" || n == "renameat" ||
      n == "renameat2" || n == "linkat" || n == "unlinkat") {
    return under(subject_path(call), root);
  }
  return false;
}

std::vector<FsOp> file_operations(const std::vector<TraceCall>& calls, const std::string& root) {
  std::vector<FsOp> ops;
  std::map<int, int> node_of_fd;      // descriptors of files the run created
  std::vector<uint64_t> node_offset;  // each created file's write offset
  for (size_t i = 0; i < calls.size(); ++i) {
    const TraceCall& call = calls[i];
    const std::string& n = call.name;
    const std::string path = subject_path(call);
    const bool failed = call.result < 0;
    const auto unmodelled = [&] {
      throw std::runtime_error("a change the crash model does not describe: " + n + " " + path);
    };
    if (n == "close") {
      if (!call.fds.empty()) node_of_fd.erase(call.fds[0]);
      continue;
    }
    if (failed || !under(path, root)) {
      if (n == "openat" && !failed) node_of_fd.erase(static_cast<int>(call.result));
      continue;
    }
    if (n == "openat") {
      const int fd = static_cast<int>(call.result);
      node_of_fd.erase(fd);
      if (has_flag(call, 2, "O_TRUNC")) unmodelled();
      if (!has_flag(call, 2, "O_CREAT")) continue;
      if (!has_flag(call, 2, "O_EXCL")) unmodelled();  // may have opened an old file
      node_of_fd[fd] = static_cast<int>(node_offset.size());
      node_offset.push_back(0);
      ops.push_back({OpKind::Create, call.result_path, "", node_of_fd[fd], 0, "", i});
    } else if (n == "write") {
      const auto found = node_of_fd.find(call.fds.at(0));
      if (found == node_of_fd.end()) unmodelled();
      const std::string data = call.args.at(1).substr(0, static_cast<size_t>(call.result));
      if (data.size() != static_cast<size_t>(call.result)) unmodelled();
      ops.push_back({OpKind::Write, path, "", found->second, node_offset[found->second], data, i});
      node_offset[found->second] += data.size();
    } else if (is_truncate(n)) {
      // Only the discard of a file's bytes before its removal.
      if (call.args.size() != 2 || call.args[1] != "0") unmodelled();
      ops.push_back({OpKind::Truncate, path, "", -1, 0, "", i});
    } else if (n == "fsync" || n == "fdatasync") {
      const auto found = node_of_fd.find(call.fds.at(0));
      const int node = found == node_of_fd.end() ? -1 : found->second;
      ops.push_back({OpKind::Sync, path, "", node, 0, "", i});
    } else if (n == "renameat" || n == "renameat2" || n == "linkat") {
      if (call.args.size() < 4) unmodelled();
      if (n == "linkat" && call.args.size() > 4 && call.args[4] != "0") unmodelled();
      // A rename that refused to replace and succeeded found its target
      // absent: the same change as a plain rename.
      if (n == "renameat2" && (call.args.size() != 5 || call.args[4] != "RENAME_NOREPLACE"))
        unmodelled();
      const OpKind kind = n == "linkat" ? OpKind::Link : OpKind::Rename;
      ops.push_back({kind, path, join(call, 2), -1, 0, "", i});
    } else if (n == "unlinkat") {
      const OpKind kind = has_flag(call, 2, "AT_REMOVEDIR") ? OpKind::RemoveDir : OpKind::Unlink;
      ops.push_back({kind, path, "", -1, 0, "", i});
    } else if (kUnmodelled.count(n) != 0) {
      unmodelled();
    }
  }
  return ops;
}

}  // namespace quarry781::reliability
