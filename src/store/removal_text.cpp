#include "store/removal_text.h"

#include <errno.h>

#include "base/error.h"

namespace quarry781 {

std::string removal_failure_text(const std::string& object, RemovalFailure failure, int error,
                                 const std::string& otherwise) {
  switch (failure) {
    case RemovalFailure::OpenElsewhere:
      return object + " open elsewhere";
    case RemovalFailure::PutBack:
      return object + " replaced under its name; put back";
    case RemovalFailure::LeftHeld:
      return object + " replaced under its name; left under a holding name";
    case RemovalFailure::NotDurable:
      return object + " removal not durable";
    case RemovalFailure::EmptiedHeld:
      return object + " emptied; left under a holding name";
    case RemovalFailure::HeldNotDurable:
      return object + " moved under a holding name; the move not durable";
    case RemovalFailure::CrossesMounts:
      return object + " holding directory on another mount";
    case RemovalFailure::OpenedDuringRemoval:
      return object + " opened during its removal";
    case RemovalFailure::MountPoint:
      return object + " is a mount point";
    case RemovalFailure::KernelRefused:
      errno = error;
      return syscall_message((object + " removal failed").c_str(), "");
    case RemovalFailure::None:
      break;
  }
  return otherwise;
}

}  // namespace quarry781
