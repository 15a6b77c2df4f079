#include "finish/removal_failure.h"

#include <errno.h>

#include "base/error.h"

namespace quarry781 {

std::string removal_failure_message(RemovalFailure failure, const std::string& path, int error) {
  switch (failure) {
    case RemovalFailure::OpenElsewhere:
      return join_detail("finish_removal_open_elsewhere:", path);
    case RemovalFailure::PutBack:
      return join_detail("finish_removal_put_back:", path);
    case RemovalFailure::LeftHeld:
      return join_detail("finish_removal_left_held:", path);
    case RemovalFailure::NotDurable:
      return join_detail("finish_removal_not_durable:", path);
    case RemovalFailure::EmptiedHeld:
      return join_detail("finish_removal_emptied_held:", path);
    case RemovalFailure::HeldNotDurable:
      return join_detail("finish_removal_held_not_durable:", path);
    case RemovalFailure::CrossesMounts:
      return join_detail("finish_removal_crosses_mounts:", path);
    case RemovalFailure::OpenedDuringRemoval:
      return join_detail("finish_removal_opened_during:", path);
    case RemovalFailure::MountPoint:
      return join_detail("finish_removal_mount_point:", path);
    case RemovalFailure::KernelRefused:
      errno = error;
      return join_detail("finish_removal_failed:", syscall_message(path.c_str(), ""));
    case RemovalFailure::None:
      break;
  }
  return "";
}

}  // namespace quarry781
