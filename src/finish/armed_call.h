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

}  // namespace quarry781
