#include "fs/removal_failure_words.h"

namespace quarry781 {

const RemovalFailureWords kRemovalFailureWords[kRemovalFailureReasons] = {
    {RemovalFailure::OpenElsewhere, "finish_removal_open_elsewhere:", " open elsewhere",
     "the flags say what was removed before; find the holder (`/proc/*/fd`, `losetup -a`)", false},
    {RemovalFailure::PutBack, "finish_removal_put_back:", " replaced under its name; put back",
     "something replaced the file during the run; investigate before anything else", false},
    {RemovalFailure::LeftHeld,
     "finish_removal_left_held:", " replaced under its name; left under a holding name",
     "move it back by hand to the named path; every later run names it "
     "(`finish_holding_leftover_present:`) until then",
     false},
    {RemovalFailure::NotDurable, "finish_removal_not_durable:", " removal not durable",
     "storage trouble; after a reboot look for `.held-for-removal.*` in the finish directory",
     false},
    {RemovalFailure::EmptiedHeld,
     "finish_removal_emptied_held:", " emptied; left under a holding name",
     "remove `.held-for-removal.<pid>.<n>` from the finish directory by hand (compare its inode "
     "with the pins file first); every later run names it (`finish_holding_leftover_present:`) "
     "until then",
     false},
    {RemovalFailure::HeldNotDurable,
     "finish_removal_held_not_durable:", " moved under a holding name; the move not durable",
     "storage trouble; move it back by hand to the named path; every later run names it "
     "(`finish_holding_leftover_present:`) until then",
     false},
    {RemovalFailure::CrossesMounts, "finish_removal_crosses_mounts:",
     " holding directory on another mount", "find and remove the mount", false},
    {RemovalFailure::OpenedDuringRemoval,
     "finish_removal_opened_during:", " opened during its removal",
     "find the opener: a `/proc/*/fd` link to the file ends in `(deleted)`; the space returns "
     "when it closes the file",
     false},
    {RemovalFailure::MountPoint, "finish_removal_mount_point:", " is a mount point",
     "find the mount (`grep <path> /proc/*/mountinfo`) and remove it; nothing moved", false},
    {RemovalFailure::KernelRefused, "finish_removal_failed:", " removal failed",
     "read the errno after the path (`EIO`: storage trouble); the flags say what was removed "
     "before",
     true},
};

const RemovalFailureWords* removal_failure_words(RemovalFailure failure) {
  for (const RemovalFailureWords& row : kRemovalFailureWords) {
    if (row.failure == failure) return &row;
  }
  return nullptr;
}

}  // namespace quarry781
