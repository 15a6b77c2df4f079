// Raises one of the store guard's arming flags for exactly one store call.
#pragma once

namespace quarry781 {

// The flag is raised on construction and lowered on destruction, also when
// the call throws, so the guarded mutation is possible only inside the one
// call made while this object lives. Scope it to that call alone.
class ArmedCall {
 public:
  explicit ArmedCall(bool& flag) : flag_(flag) { flag_ = true; }
  ~ArmedCall() { flag_ = false; }
  ArmedCall(const ArmedCall&) = delete;
  ArmedCall& operator=(const ArmedCall&) = delete;

 private:
  bool& flag_;
};

// Lends the store guard a directory for one store call, the same way: the
// slot holds the descriptor while this object lives and -1 afterwards. The
// descriptor stays owned by the caller.
class LentDirectory {
 public:
  LentDirectory(int& slot, int dir_fd) : slot_(slot) { slot_ = dir_fd; }
  ~LentDirectory() { slot_ = -1; }
  LentDirectory(const LentDirectory&) = delete;
  LentDirectory& operator=(const LentDirectory&) = delete;

 private:
  int& slot_;
};

}  // namespace quarry781
