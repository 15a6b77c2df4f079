#include "finish/removal_failure.h"

#include <errno.h>

#include "base/error.h"
#include "fs/removal_failure_words.h"

namespace quarry781 {

std::string removal_failure_message(RemovalFailure failure, const std::string& path, int error) {
  const RemovalFailureWords* words = removal_failure_words(failure);
  if (words == nullptr) return "";
  if (!words->says_errno) return join_detail(words->token, path);
  errno = error;
  return join_detail(words->token, syscall_message(path.c_str(), ""));
}

}  // namespace quarry781
