/*
 * Turns a removal failure into text, using the caller's words when the reason has no phrase.
 */
#include "store/removal_text.h"

#include <errno.h>

#include "base/error.h"
#include "fs/removal_failure_words.h"

namespace quarry781 {

std::string removal_failure_text(const std::string& object, RemovalFailure failure, int error,
                                 const std::string& otherwise) {
  const RemovalFailureWords* words = removal_failure_words(failure);
  if (words == nullptr) return otherwise;
  if (!words->says_errno) return object + words->phrase;
  // The call below takes no error number, so it goes through errno.
  errno = error;
  return syscall_message((object + words->phrase).c_str(), "");
}

}  // namespace quarry781
