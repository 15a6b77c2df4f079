/*
 * Creates files so that the caller gets either a complete, synced file or an exception. Callers
 * first split a path into an open directory and a last name, create the file relative to that
 * descriptor, and then sync the directory, because syncing a file does not by itself make its name
 * durable.
 */
#include "new_file.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "fs/write_fully.h"

namespace quarry781::sign {
namespace {

// Reads errno, so call it right after the failed call.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + strerror(errno));
}

}  // namespace

UniqueFd open_parent_directory(const std::string& path, std::string& name) {
  // "a/b" splits into "a" and "b", "/b" into "/" and "b", and a bare "b" into "." and "b". "a/"
  // leaves an empty name and is refused.
  const size_t slash = path.rfind('/');
  const std::string dir =
      slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    throw std::runtime_error("not a file path: " + path);
  }
  UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) fail("cannot open directory", dir);
  return fd;
}

void create_file_exclusive(int dir, const std::string& name, const std::string& bytes, mode_t mode,
                           const std::string& shown_path) {
  UniqueFd fd(
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd.valid()) fail("cannot create", shown_path);
  // O_EXCL proved the file is new, so from here the handler may unlink it.
  try {
    // The umask may have taken bits away; set exactly what was asked.
    if (::fchmod(fd.get(), mode) != 0) fail("cannot set the mode of", shown_path);
    if (!quarry781::write_fully(fd.get(), bytes)) fail("cannot write", shown_path);
    if (::fsync(fd.get()) != 0) fail("cannot sync", shown_path);
  } catch (...) {
    ::unlinkat(dir, name.c_str(), 0);
    throw;
  }
}

void sync_directory(int dir, const std::string& shown_path) {
  if (::fsync(dir) != 0) fail("cannot sync directory", shown_path);
}

}  // namespace quarry781::sign
