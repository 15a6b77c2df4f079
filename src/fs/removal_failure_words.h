// The words for each reason a removal of a held file did not happen: the
// finish's token, the store's phrase and the operator's next step, one row
// per reason, so that the program, the store and the status tool say the
// same thing about the same state of the disk.
#pragma once

#include "fs/remove_held.h"

namespace quarry781 {

struct RemovalFailureWords {
  RemovalFailure failure;
  // The finish's token, followed by the path: "finish_removal_put_back:".
  const char* token;
  // The store's phrase, after the object: " replaced under its name; put back".
  const char* phrase;
  // What the operator does next (docs/refusals.md, "Check / next").
  const char* next_step;
  // The kernel's error follows the path and the phrase
  // (syscall_message): only where its refusal is the reason.
  bool says_errno;
};

// Every reason but None, each once.
inline constexpr unsigned kRemovalFailureReasons = 10;
extern const RemovalFailureWords kRemovalFailureWords[kRemovalFailureReasons];

// The row of a reason; null for None.
const RemovalFailureWords* removal_failure_words(RemovalFailure failure);

}  // namespace quarry781
