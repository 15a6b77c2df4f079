/*
 * Makes a uniquely named directory for one test, fills it on request and deletes the tree when the
 * object goes.
 */
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "fs/unique_fd.h"

namespace quarry781::test {

TempDir::TempDir() {
  std::string pattern = std::filesystem::temp_directory_path().string() + "/ota-finish-test.XXXXXX";
  // mkdtemp fills in the X's in place, so pattern holds the real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::write(const std::string& name, const std::string& content,
                           unsigned mode) const {
  const std::string path = join(name);
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.valid()) throw std::runtime_error("cannot create " + path);
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped.
  while (done < content.size()) {
    const ssize_t n = ::write(fd.get(), content.data() + done, content.size() - done);
    if (n <= 0) throw std::runtime_error("cannot write " + path);
    done += static_cast<size_t>(n);
  }
  // Set last and past the umask, so even a 0444 file can be filled first.
  if (::fchmod(fd.get(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
  return path;
}

std::string TempDir::mkdir(const std::string& name, unsigned mode) const {
  const std::string path = join(name);
  if (::mkdir(path.c_str(), mode) != 0 || ::chmod(path.c_str(), mode) != 0) {
    throw std::runtime_error("cannot mkdir " + path);
  }
  return path;
}

}  // namespace quarry781::test
