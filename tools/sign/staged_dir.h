// A directory published in one step. Its files are written under a private
// temporary name beside the final name, synced, and then the directory is
// renamed to the final name. At every instant, and after the tool is killed
// at any point, the final name is either as it was (absent, or an empty
// directory) or holds every file complete; never a part of them. What a
// killed run can leave is the temporary directory, ".<name>.staging-<hex>"
// beside the final name, which nothing reads and which may be deleted.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "fs/unique_fd.h"

namespace quarry781::sign {

class StagedDirectory {
 public:
  // Makes the temporary directory (mode 0700) in the parent of path. The
  // final name itself is left alone until publish().
  explicit StagedDirectory(const std::string& path);
  // Removes the temporary directory and its files unless published.
  ~StagedDirectory();
  StagedDirectory(const StagedDirectory&) = delete;
  StagedDirectory& operator=(const StagedDirectory&) = delete;

  // Creates name in the temporary directory exclusively with exactly mode,
  // writes all bytes and syncs the file.
  void add_file(const std::string& name, const std::string& bytes, mode_t mode);

  // Syncs the temporary directory, renames it to the final name (which must
  // be absent or an empty directory; the kernel checks this at the rename)
  // and syncs the parent. When that last sync fails the directory is
  // withdrawn again, so a failed publish leaves nothing under the final name.
  void publish();

  // After publish(): takes the directory away again (renamed back to the
  // temporary name in one step, then emptied and removed) and throws
  // std::runtime_error with cause and the outcome of the withdrawal.
  [[noreturn]] void withdraw(const std::string& cause);

 private:
  // Removes the files and the temporary directory, then syncs the parent;
  // returns an empty text or what failed.
  std::string remove_staging();

  std::string shown_;  // the final path as given
  UniqueFd parent_;
  std::string name_;
  std::string staging_;
  UniqueFd dir_;
  std::vector<std::string> files_;
  bool published_ = false;
  bool removed_ = false;
};

}  // namespace quarry781::sign
