/*
 * Builds a directory under a random hidden name beside its destination, then renames it into
 * place. The order is construct, add_file for each file, then publish; withdraw reverses a
 * publish. The temporary directory shares the destination's parent, since a rename cannot cross
 * file systems. published_ and removed_ tell the destructor whether cleanup is still due.
 */
#include "staged_dir.h"

#include <errno.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

#include "fs/sha256.h"
#include "kernel_text/hex.h"
#include "new_file.h"

namespace quarry781::sign {
namespace {

constexpr int kStagingAttempts = 8;

// "<what> <path>: <strerror>" for the current errno.
std::string failure(const std::string& what, const std::string& path) {
  return what + " " + path + ": " + strerror(errno);
}

// "out//" becomes "out", but "/" stays and is then refused by open_parent_directory for having no
// last name.
std::string without_trailing_slashes(std::string path) {
  while (path.size() > 1 && path.back() == '/')
    path.pop_back();
  return path;
}

std::string staging_name(const std::string& name) {
  uint8_t random[8];
  RAND_bytes(random, sizeof random);
  return "." + name + ".staging-" + lower_hex(random, sizeof random);
}

}  // namespace

StagedDirectory::StagedDirectory(const std::string& path) : shown_(without_trailing_slashes(path)) {
  parent_ = open_parent_directory(shown_, name_);
  // Only a name already taken is worth another random try; any other error ends the loop at once.
  for (int attempt = 0; attempt < kStagingAttempts && staging_.empty(); ++attempt) {
    const std::string candidate = staging_name(name_);
    if (::mkdirat(parent_.get(), candidate.c_str(), 0700) == 0) {
      staging_ = candidate;
    } else if (errno != EEXIST) {
      throw std::runtime_error(failure("cannot create a directory beside", shown_));
    }
  }
  if (staging_.empty())
    throw std::runtime_error("cannot find a free temporary name beside " + shown_);
  dir_ = UniqueFd(
      ::openat(parent_.get(), staging_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  // The umask may have taken bits away; set exactly 0700.
  if (!dir_.valid() || ::fchmod(dir_.get(), 0700) != 0) {
    // The text is built first because cleanup can change errno. Cleanup is explicit because a
    // throwing constructor never runs the destructor.
    const std::string problem = failure("cannot prepare a directory beside", shown_);
    remove_staging();
    throw std::runtime_error(problem);
  }
}

StagedDirectory::~StagedDirectory() {
  if (!published_ && !removed_) remove_staging();
}

void StagedDirectory::add_file(const std::string& name, const std::string& bytes, mode_t mode) {
  // Recorded before creation; if creation fails, cleanup finds no such file and ignores ENOENT.
  files_.push_back(name);
  create_file_exclusive(dir_.get(), name, bytes, mode, shown_ + "/" + name);
}

void StagedDirectory::publish() {
  // Makes the file names durable before the rename can expose them under the final name.
  if (::fsync(dir_.get()) != 0) throw std::runtime_error(failure("cannot sync", shown_));
  if (::renameat(parent_.get(), staging_.c_str(), parent_.get(), name_.c_str()) != 0) {
    throw std::runtime_error(
        failure("cannot publish (it must be absent or an empty directory)", shown_));
  }
  // Set before the parent sync, because the temporary name is already gone. If withdraw cannot
  // rename back, this stays true and the destructor leaves the complete directory in place.
  published_ = true;
  if (::fsync(parent_.get()) != 0) withdraw(failure("cannot sync the directory holding", shown_));
}

void StagedDirectory::withdraw(const std::string& cause) {
  if (::renameat(parent_.get(), name_.c_str(), parent_.get(), staging_.c_str()) != 0) {
    throw std::runtime_error(cause + "; " +
                             failure("and it stays, complete: cannot withdraw", shown_));
  }
  published_ = false;
  const std::string problem = remove_staging();
  throw std::runtime_error(cause + "; " + shown_ + " was withdrawn" +
                           (problem.empty() ? "" : ", but " + problem));
}

std::string StagedDirectory::remove_staging() {
  removed_ = true;
  std::string problem;
  // Swaps the last component for the temporary name: "a/out" minus the 3 characters of "out"
  // leaves "a/".
  const std::string staging_path = shown_.substr(0, shown_.size() - name_.size()) + staging_;
  for (const std::string& name : files_) {
    if (dir_.valid() && ::unlinkat(dir_.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      problem = failure("cannot remove", staging_path + "/" + name);
    }
  }
  // A file left behind also makes this removal fail, so the earlier, more telling problem is kept.
  if (::unlinkat(parent_.get(), staging_.c_str(), AT_REMOVEDIR) != 0 && problem.empty()) {
    problem = failure("cannot remove", staging_path);
  }
  if (::fsync(parent_.get()) != 0 && problem.empty()) {
    problem = failure("cannot sync the directory holding", shown_);
  }
  return problem;
}

}  // namespace quarry781::sign
