// The operation intent and the journal: the durable record of a finish run.
//
// Both files hold the result document as standard output would show it at
// that moment. The intent is created once, exclusively, before the first
// change; the journal is replaced whole after every step. The system never
// reads either back: their presence alone makes every later run refuse.
#pragma once

#include <cstdint>
#include <string>

#include "build_pins/build_pins.h"
#include "finish/finish_result.h"
#include "finish/finish_state.h"
#include "fs/unique_fd.h"

namespace quarry781 {

// Failure phrase of open_finish_directory beyond those of open_private_dir.
inline constexpr const char kHandoffRootNotOnData[] = "handoff root must be on the data partition";
inline constexpr const char kFinishParentChanged[] = "finish_original_private_parent_changed";

// Where a run records itself: a root-owned 0700 directory that must lie on
// the given device. The files must survive a reboot, so a directory of a
// file system mounted over the finish directory (a tmpfs) is refused.
struct FinishJournal {
  std::string directory;
  uint64_t device = 0;
  // The inode of the directory's parent, on the same device; 0: any parent.
  uint64_t parent_inode = 0;
};

// The device's finish directory on its pinned data partition.
FinishJournal device_finish_journal(const BuildPins& pins);

// open_private_dir of the directory, then its st_dev must be the journal's
// device and, when the journal names one, its parent ("..", seen from the
// descriptor) the parent inode: "finish_original_private_parent_changed".
// An invalid descriptor and the phrase in failure otherwise.
UniqueFd open_finish_directory(const FinishJournal& journal, std::string& failure);

// The device's finish directory, opened as above; throws the phrase. Also
// where the run's removals hold what they remove: a directory of this
// program alone, on the data partition.
UniqueFd open_device_finish_directory(const BuildPins& pins);

// Publishes the intent, the result rendered with status 2, exclusively and
// whole (a temporary written, synced and linked to the intent's name, the
// temporary's name removed, the directory synced), then marks the result durable, moves it to
// INTENT_DURABLE and writes the first journal. Throws the directory's
// phrase, "finish_operation_intent_consumed", "write_failed",
// "finish_intent_not_durable" or a journal failure.
void write_operation_intent(const FinishJournal& journal, FinishResult& result);

// Replaces the journal with the result rendered with this status; the
// directory is opened and checked afresh each time. Throws
// "finish_journal_not_durable:" and the phrase of what failed.
void write_journal(const FinishJournal& journal, const FinishResult& result, int status);

// The store's effect flags as the process-wide store guard holds them now.
StoreEffects store_effects_now();

// The result document with the store's effect flags as they stand now: what
// the intent, every journal write and standard output hold.
std::string render_result(const FinishResult& result, int exit_status);

// Moves the result to the state and journals it on the device with status 2:
// until the terminal step, an interrupted run counts as unfinished.
void journal_state(FinishResult& result, FinishState state, const BuildPins& pins);

}  // namespace quarry781
