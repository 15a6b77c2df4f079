// Where the status report reads /data from: the device's own, or a copy of
// it pulled to a workstation, whose directory stands for /data (/data/X is
// read as DIR/X).
#pragma once

#include <string>

#include "fs/unique_fd.h"

namespace quarry781::status {

struct DataRoot {
  std::string path;  // "/data", or the copy's directory
  bool copy = false;
  UniqueFd fd;  // an O_PATH descriptor of path: searched, never read

  // The path a device path under /data is read at.
  std::string read_path(const std::string& device_path) const;
};

// Opens path (the device's /data, or a copy's directory: absolute, without
// "." or ".." components), walked from "/" one component at a time without
// following a link. False, with the reason (the system's text and errno,
// as the report words them) in reason, when it is not such a directory.
bool open_data_root(const std::string& path, bool copy, DataRoot& root, std::string& reason);

}  // namespace quarry781::status
