#include "data_root.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "base/device_paths.h"
#include "device_status.h"
#include "fs/anchored_walk.h"
#include "fs/path_rules.h"

namespace quarry781::status {
namespace {

// O_PATH: the directories on the way are only searched, so a user who may
// pass through a directory but not list it (the device's /data is 0771)
// still reaches what lies below; O_NOFOLLOW with O_DIRECTORY refuses a
// link at every step, so no component can redirect the walk.
constexpr int kSearchFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

std::string DataRoot::read_path(const std::string& device_path) const {
  const std::string data = kDataPath;
  if (!copy || device_path.compare(0, data.size(), data) != 0) return device_path;
  return path + device_path.substr(data.size());
}

bool open_data_root(const std::string& path, bool copy, DataRoot& root, std::string& reason) {
  if (!is_safe_absolute_path(path)) {
    reason = "not an absolute path without \".\" or \"..\" components";
    return false;
  }
  WalkOutcome outcome;
  UniqueFd fd = walk_anchored(path, kSearchFlags, kSearchFlags, nullptr, outcome);
  if (!fd.valid()) {
    reason = reason_of(outcome.error);
    // O_DIRECTORY answers a link as it answers a file.
    if (outcome.error == ENOTDIR) reason += ": a component is a link or not a directory";
    return false;
  }
  struct stat st;
  // AT_EMPTY_PATH: fstat of an O_PATH descriptor works from Linux 3.6 on,
  // and Android 4.4 devices run kernels from 3.4.
  if (::fstatat(fd.get(), "", &st, AT_EMPTY_PATH) != 0) {
    reason = reason_of(errno);
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    reason = "not a directory";
    return false;
  }
  root.path = path;
  root.copy = copy;
  root.fd = std::move(fd);
  return true;
}

}  // namespace quarry781::status
