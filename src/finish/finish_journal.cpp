#include "finish/finish_journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_pins/build_pins.h"
#include "cli/error.h"
#include "finish/finish_state.h"
#include "finish/private_dir.h"
#include "finish/write_all.h"

namespace quarry781 {
namespace {

// The intent is made once per device: O_EXCL makes a second run, or a run
// racing this one, fail here before it changes anything.
constexpr int kIntentFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
constexpr int kStatusUnfinished = 2;

UniqueFd require_finish_directory(const FinishJournal& journal) {
  std::string failure;
  UniqueFd dir = open_finish_directory(journal, failure);
  require(dir.valid(), failure);
  return dir;
}

}  // namespace

FinishJournal device_finish_journal() {
  return FinishJournal{kFinishDirectory, build_pins().store_device, build_pins().workspace_inode};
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
  const UniqueFd intent(::openat(dir.get(), kIntentName, kIntentFlags, 0600));
  require(intent.valid(), "finish_operation_intent_consumed");

  const std::string document = render_result(result, kStatusUnfinished);
  write_all(intent.get(), document.data(), document.size());
  // The directory is synced only after the file: the name must not become
  // durable before the content it names.
  require(::fsync(intent.get()) == 0 && ::fsync(dir.get()) == 0, "finish_intent_not_durable");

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

void write_journal(const FinishResult& result, int status) {
  write_journal(device_finish_journal(), result, status);
}

void journal_state(FinishResult& result, FinishState state) {
  result.phase = finish_state_name(state);
  write_journal(result, kStatusUnfinished);
}

}  // namespace quarry781
