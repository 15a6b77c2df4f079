// The one owner of a directory stream, read over a duplicate of a directory
// descriptor so that the descriptor and the stream close independently.
#pragma once

#include <dirent.h>

#include <string>

namespace quarry781 {

class DirStream {
 public:
  // dup and fdopendir; valid() is false on failure, with errno of the call.
  explicit DirStream(int dir_fd);
  ~DirStream();
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;

  bool valid() const { return dir_ != nullptr; }

  // The next entry's name. At the end returns false with errno 0; on a
  // failed read returns false with the read's errno.
  bool next(std::string& name);

  // Closes the stream; whether closedir succeeded.
  bool close();

 private:
  DIR* dir_ = nullptr;
};

// Non-empty and decimal digits only: a pid or tid directory of /proc, a
// descriptor of a fd directory.
bool is_decimal_name(const std::string& name);

}  // namespace quarry781
