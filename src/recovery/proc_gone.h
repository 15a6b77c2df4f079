// Raised when a /proc task vanishes while it is being read. Only the
// recovery namespace proof catches it by type; anywhere else it is an
// ordinary Error with the text "recovery_proc_task_disappeared".
#pragma once

#include "base/error.h"

namespace quarry781_recovery {

class ProcGone : public quarry781::Error {
 public:
  ProcGone() : quarry781::Error("recovery_proc_task_disappeared") {}
  ~ProcGone() override;
};

}  // namespace quarry781_recovery
