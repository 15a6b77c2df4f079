// Removal of a held file while a write lease keeps every other open away:
// the one sequence by which this system removes a file it has proven.
//
// The kernel grants a write lease only while no other open of the file
// exists anywhere (a descriptor in flight in a socket and a loop device's
// backing file included, which no /proc entry shows), and an open that
// arrives while it is held waits for its release (or fails, when it will
// not wait) instead of taking the file just proven unused. So the lease is
// taken first and held over the whole removal; with it held the name must
// still lead to the held file, and only then does remove_held_file take the
// entry into the holding directory and remove it there. After the removal
// the lease is looked at again (an open that began meanwhile gets the
// removed file at the release), given back, and the file must have no link
// left (a hard link made after the checks keeps it alive under another
// name).
#pragma once

#include "fs/remove_held.h"

namespace quarry781 {

// What remove_under_lease did, the first of these that holds.
enum class LeasedOutcome {
  // The entry is gone, durably; no link is left, the lease stayed whole
  // over the removal and was given back.
  Removed,
  // The kernel refused the lease for another reason than an open (error):
  // nothing moved.
  LeaseRefused,
  // Another open of the file exists: the lease was refused (EAGAIN after
  // its retries) or broken before the removal began. Nothing moved.
  OpenElsewhere,
  // With the lease held, the name no longer leads to the held file:
  // nothing moved.
  NameChanged,
  // remove_held_file ended otherwise than Removed: `removal` says how,
  // `error` with its errno.
  RemovalStopped,
  // The entry is gone, but the file still has a link elsewhere.
  LinkLeft,
  // The entry is gone, but an open of the file began while the lease was
  // held: a blocking opener gets the removed file at the release (a
  // non-blocking one failed; the lease shows both alike).
  OpenedDuring,
  // The entry is gone, but the lease could not be given back (error).
  NotReleased,
};

struct LeasedRemoval {
  LeasedOutcome outcome = LeasedOutcome::LeaseRefused;
  // remove_held_file's answer; NotRemoved when it did not run.
  HeldRemoval removal = HeldRemoval::NotRemoved;
  // The errno of the step that failed; 0 when none did.
  int error = 0;

  // Whether the held file's entry is gone (durably or not).
  bool entry_gone() const {
    return removal == HeldRemoval::Removed || removal == HeldRemoval::RemovedNotDurable;
  }
  // The reason whoever repairs the device must tell apart; None where the
  // caller's own words say what happened (Removed, LeaseRefused,
  // NameChanged, LinkLeft, NotReleased).
  RemovalFailure failure() const;
};

// Whether `name` of `dir_fd` (not followed) leads to the object open as
// `held_fd` now: an object put in its place after the caller's proof is not
// the one to remove.
bool name_shows(int dir_fd, const char* name, int held_fd);

// Removes `name` of `dir_fd` when it leads to the file open as `held_fd`
// (open for writing, proven by the caller to be the file to remove) and no
// other open of that file exists, by way of `holding_dir_fd` (see
// remove_held_file). Making the entry's removal from `dir_fd` durable is the
// caller's fsync of `dir_fd`.
LeasedRemoval remove_under_lease(int dir_fd, const char* name, int held_fd, int holding_dir_fd);

}  // namespace quarry781
