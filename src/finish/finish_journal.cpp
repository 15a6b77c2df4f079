#include "finish/finish_journal.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/device_paths.h"
#include "base/error.h"
#include "build_pins/build_pins.h"
#include "finish/finish_state.h"
#include "finish/private_dir.h"
#include "finish/write_all.h"
#include "store/store_guard.h"

namespace quarry781 {
namespace {

// The intent is published whole: written and synced under a temporary name,
// then linked to its own name, which fails if the name exists. A crash at
// any point leaves no intent or the complete one, never a part of it (its
// name could reach the disk before its content if it were written in
// place).
//
// The temporary's name, removed when the scope ends unless remove()
// succeeded first.
class IntentTemporary {
 public:
  explicit IntentTemporary(int dir_fd) : dir_fd_(dir_fd) {}
  IntentTemporary(const IntentTemporary&) = delete;
  IntentTemporary& operator=(const IntentTemporary&) = delete;
  ~IntentTemporary() {
    if (!name.empty()) ::unlinkat(dir_fd_, name.c_str(), 0);
  }
  bool remove() {
    const bool removed = ::unlinkat(dir_fd_, name.c_str(), 0) == 0;
    if (removed) name.clear();
    return removed;
  }

  std::string name;  // empty until created

 private:
  int dir_fd_;
};

constexpr int kStatusUnfinished = 2;

UniqueFd require_finish_directory(const FinishJournal& journal) {
  std::string failure;
  UniqueFd dir = open_finish_directory(journal, failure);
  require(dir.valid(), failure);
  return dir;
}

}  // namespace

FinishJournal device_finish_journal(const BuildPins& pins) {
  return FinishJournal{kFinishDirectory, pins.store_device, pins.workspace_inode};
}

UniqueFd open_device_finish_directory(const BuildPins& pins) {
  return require_finish_directory(device_finish_journal(pins));
}

UniqueFd open_finish_directory(const FinishJournal& journal, std::string& failure) {
  std::string phrase;
  UniqueFd dir = open_private_dir(journal.directory, phrase);
  if (!dir.valid()) {
    failure = phrase;
    return dir;
  }
  struct stat st;
  if (::fstat(dir.get(), &st) != 0 || static_cast<uint64_t>(st.st_dev) != journal.device) {
    failure = kHandoffRootNotOnData;
    return UniqueFd();
  }
  // The path was walked by name: the directory opened must sit in the
  // pinned parent, not in another directory put in the parent's place.
  struct stat parent;
  if (journal.parent_inode != 0 && (::fstatat(dir.get(), "..", &parent, AT_SYMLINK_NOFOLLOW) != 0 ||
                                    static_cast<uint64_t>(parent.st_dev) != journal.device ||
                                    static_cast<uint64_t>(parent.st_ino) != journal.parent_inode)) {
    failure = kFinishParentChanged;
    return UniqueFd();
  }
  return dir;
}

void write_operation_intent(const FinishJournal& journal, FinishResult& result) {
  const UniqueFd dir = require_finish_directory(journal);
  struct stat st;
  require(::fstatat(dir.get(), kIntentName, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT,
          "finish_operation_intent_consumed");
  IntentTemporary temporary(dir.get());
  std::string created;
  UniqueFd file = create_temporary_file(dir.get(), kIntentName, created);
  require(file.valid(), "finish_operation_intent_consumed");
  temporary.name = created;

  const std::string document = render_result(result, kStatusUnfinished);
  write_all(file.get(), document.data(), document.size());
  require(::fsync(file.get()) == 0, "finish_intent_not_durable");
  require(::close(file.release()) == 0, "finish_intent_not_durable");
  // The link fails when the name exists: of two runs, one publishes it.
  const int linked = ::linkat(dir.get(), temporary.name.c_str(), dir.get(), kIntentName, 0);
  require(linked == 0 || errno != EEXIST, "finish_operation_intent_consumed");
  require(linked == 0, "finish_intent_not_durable");
  // From here the intent exists: the run can never be repeated.
  require(temporary.remove() && ::fsync(dir.get()) == 0, "finish_intent_not_durable");

  result.intent_durable = true;
  result.phase = finish_state_name(FinishState::IntentDurable);
  write_journal(journal, result, kStatusUnfinished);
}

void write_journal(const FinishJournal& journal, const FinishResult& result, int status) {
  std::string failure;
  const UniqueFd dir = open_finish_directory(journal, failure);
  const bool written = dir.valid() && replace_file_durably(dir.get(), kJournalName,
                                                           render_result(result, status), failure);
  require(written, join_detail("finish_journal_not_durable:", failure));
}

void journal_state(FinishResult& result, FinishState state, const BuildPins& pins) {
  result.phase = finish_state_name(state);
  write_journal(device_finish_journal(pins), result, kStatusUnfinished);
}

StoreEffects store_effects_now() {
  const StoreGuard& guard = store_guard();
  StoreEffects effects;
  effects.mark_completed_committed = guard.mark_completed_committed;
  effects.backup_removed = guard.backup_removed;
  effects.record_removed = guard.record_removed;
  effects.active_directory_removed = guard.active_directory_removed;
  return effects;
}

std::string render_result(const FinishResult& result, int exit_status) {
  return render_result(result, store_effects_now(), exit_status);
}

}  // namespace quarry781
