/*
 * Turns the facts in a DeviceStatus and the judgements in a StatusReport into output: render_text
 * gives an indented listing for a person, render_json a single JSON object. Neither judges the
 * device itself; the wording follows the verdict, state and flags that the report already holds.
 * The text helpers return whole lines with their newline, and the JSON helpers write a key and its
 * value to a shared writer, so the order of calls is the order of the output. Where a path could
 * not be read, presence facts are shown as "not read" or null instead of as absent.
 */
#include "status_render.h"

#include <errno.h>

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "base/device_paths.h"
#include "base/json_output.h"
#include "finish/finish_journal.h"
#include "manifest/canonical_manifest.h"
#include "recovery_rows.h"

namespace quarry781::status {
namespace {

// Both renderers use these words, so a change here also changes the JSON member "kind". The switch
// has no default; the return after it covers a value that is none of the enumerators.
const char* kind_name(Leftover::Kind kind) {
  switch (kind) {
    case Leftover::Kind::Holding:
      return "holding";
    case Leftover::Kind::JournalTemporary:
      return "journal temporary";
    case Leftover::Kind::IntentTemporary:
      return "intent temporary";
  }
  return "";
}

// The separator goes in only once there is text before it: {"agent.backup", "record"} with ", "
// gives "agent.backup, record", one item comes back bare, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items)
    text += (text.empty() ? "" : separator) + item;
  return text;
}

// Whether every fact left unread was refused to this user: root would
// read it.
bool only_denied(const DeviceStatus& status) {
  // One reason other than these two is enough for false. An empty list gives true, but
  // verdict_line asks only under "cannot_tell", which assess sets only when something was
  // unreadable.
  for (const Unreadable& u : status.unreadable) {
    if (u.reason != reason_of(EACCES) && u.reason != reason_of(EPERM)) return false;
  }
  return true;
}

std::string verdict_line(const DeviceStatus& status, const StatusReport& report) {
  std::string line = "ota-finish-status: ";
  if (report.verdict == "cannot_tell") {
    return line + (only_denied(status) ? "cannot tell (run as root)\n"
                                       : "cannot tell (something could not be read)\n");
  }
  // assess gives both directory states the verdict "no_run" too, so they have to be tested before
  // it; otherwise the line would claim that no finish has changed the device.
  if (report.state == kNoFinishDirectory)
    return line + "no finish directory (needs the operator)\n";
  if (report.state == kFinishDirectoryUnusable)
    return line + "the finish directory cannot be used (needs the operator)\n";
  if (report.verdict == "no_run") {
    return line + "no finish has changed this device" +
           (report.needs_operator ? " (needs the operator)\n" : " (nothing to undo)\n");
  }
  if (report.verdict == "completed") line += "the finish completed";
  if (report.verdict == "stopped") line += "a finish stopped before it completed";
  // A completed finish can still need the operator, for instance when the disk disagrees with its
  // journal, so this ending does not follow from the verdict.
  return line + (report.needs_operator ? " (needs the operator)\n" : " (nothing to do)\n");
}

const char kNotRead[] = "not read";

std::string document_line(const DeviceStatus& status, const char* label, const char* name,
                          const RunDocument& document) {
  std::string line = std::string("  ") + label;
  // The tests go from least to most known: unread, absent, present but unreadable, readable.
  // Phase, exit code, links, error and flags are printed only for a document that passed them all.
  if (status.unread(std::string(kFinishDirectory) + "/" + name))
    return line + name + ": " + kNotRead + "\n";
  if (!document.present) return line + "none\n";
  line += name;
  if (!document.readable) return line + ": " + document.problem + "\n";
  line += ": phase " + document.phase + ", exit_code " + std::to_string(document.exit_code);
  // One link is the normal count and is left out; an intent that still has its temporary name
  // shows ", 2 links".
  if (document.links != 1) line += ", " + std::to_string(document.links) + " links";
  line += "\n";
  // The twenty spaces put continuation lines under the column where the values start, after the
  // two-space indent and the padded label.
  if (!document.error.empty()) line += "                    error " + document.error + "\n";
  if (!document.flags.empty())
    line += "                    flags " + joined(document.flags, " ") + "\n";
  return line;
}

std::string store_line(const DeviceStatus& status, const std::string& state) {
  const StoreView& store = status.store;
  std::string line = std::string("  store             ") + kStoreRootPath + ": " + state;
  // Without a usable root there is nothing below it to describe, so the line ends with the state.
  if (!store.root_present || !store.root_problem.empty()) return line + "\n";
  // The unread test comes first: lease_file_present alone would turn a lease file that could not
  // be read into "no lease file".
  line += status.unread(kLockPath)   ? "; lease file not read"
          : store.lease_file_present ? "; lease file present"
                                     : "; no lease file";
  // An active directory with both files and a valid record gives "; active holds agent.backup,
  // record (record phase completed)". An empty one holds "nothing", and the phase is left out when
  // the record is not valid.
  if (store.active_present && !status.unread(kActivePath)) {
    line += "; active holds " + (store.leaves.empty() ? "nothing" : joined(store.leaves, ", "));
    if (store.record_valid) line += " (record phase " + store.record_phase + ")";
  }
  return line + "\n";
}

std::string stage_line(const DeviceStatus& status) {
  const StageView& stage = status.stage;
  // The exact flag is consulted only for a stage file that was read and is present, so an absent
  // file is never called "not as pinned".
  return std::string("  stage file        ") + kStagePath + ": " +
         (status.unread(kStagePath) ? kNotRead
          : !stage.present          ? "absent"
          : stage.exact             ? "present, new_agent_started"
                                    : "present, not as pinned") +
         "\n";
}

void put_strings(JsonWriter& w, const char* key, const std::vector<std::string>& items) {
  w.Key(key);
  w.StartArray();
  // The length is passed along, so a string with a zero byte inside is written whole. An empty
  // vector still writes its key, with an empty array.
  for (const std::string& item : items)
    w.String(item.data(), static_cast<rapidjson::SizeType>(item.size()));
  w.EndArray();
}

// A fact that was not read is null, never false.
void put_fact(JsonWriter& w, const char* key, bool value, bool unread) {
  w.Key(key);
  if (unread) {
    w.Null();
  } else {
    w.Bool(value);
  }
}

// The same members are written whether or not the document exists, so the object keeps one shape.
// Only "present" can be null; a reader should look at it before using the rest.
void put_document(JsonWriter& w, const char* key, const RunDocument& document, bool unread) {
  w.Key(key);
  w.StartObject();
  put_fact(w, "present", document.present, unread);
  put_bool_member(w, "readable", document.readable);
  put_uint64_member(w, "links", document.links);
  put_string_member(w, "phase", document.phase);
  put_string_member(w, "error", document.error);
  w.Key("exit_code");
  w.Int64(document.exit_code);
  put_strings(w, "flags", document.flags);
  w.EndObject();
}

}  // namespace

std::string render_text(const DeviceStatus& status, const StatusReport& report) {
  std::string text = verdict_line(status, report);
  if (status.from_copy) text += "  read from         a copy of /data at " + status.data_root + "\n";
  for (const std::string& what : report.not_told)
    text += "  a copy cannot tell " + what + "\n";
  // A usable directory prints just its path; otherwise "not read" or the recorded problem follows
  // the colon.
  text += std::string("  finish directory  ") + kFinishDirectory +
          (status.unread(kFinishDirectory)  ? std::string(": ") + kNotRead
           : status.finish_directory_usable ? ""
                                            : ": " + status.finish_directory_problem) +
          "\n";
  text += document_line(status, "intent            ", kIntentName, status.intent);
  text += document_line(status, "journal           ", kJournalName, status.journal);
  for (const Leftover& leftover : status.leftovers) {
    text += "  leftover          " + leftover.name + ": " + kind_name(leftover.kind) + ", " +
            leftover.type + ", " + std::to_string(leftover.bytes) + " bytes, inode " +
            std::to_string(leftover.inode) + ", " + std::to_string(leftover.links) + " link(s)" +
            (leftover.looks_like.empty() ? "" : ", looks like the " + leftover.looks_like) + "\n";
  }
  text += store_line(status, report.store_state);
  text += stage_line(status);
  const bool journalled = status.intent.present || status.journal.present;
  // "cannot_tell" is tested first because assess_unreadable also clears disk_agrees, which would
  // print as "disagree". Disagreement comes before the journalled test because an unusable finish
  // directory counts as one without any document.
  text += std::string("  disk and journal  ") +
          (report.verdict == "cannot_tell" ? "cannot tell"
           : !report.disk_agrees           ? "disagree"
           : journalled                    ? "agree"
                                           : "nothing journalled to compare with") +
          "\n";
  // Under "cannot_tell" this list holds the "cannot read" entries that assess_unreadable added.
  for (const std::string& what : report.disagreements)
    text += "                    " + what + "\n";
  text += "  the agent finds   " + report.agent_finds + "\n";
  text += "  state             " + report.state + "\n";
  text += "next:\n";
  for (const std::string& step : report.next_steps)
    text += "  - " + step + "\n";
  return text;
}

// The name and version of the JSON form; a reader refuses any other.
constexpr char kStatusSchema[] = "quarry781-ota-finish-status-v1";

std::string render_json(const DeviceStatus& status, const StatusReport& report) {
  JsonBuffer buffer;
  // The writer keeps a reference to the buffer, so the buffer is declared first and outlives it.
  // Each StartObject and StartArray below needs its matching end before finish_document takes the
  // buffer.
  JsonWriter w(buffer);
  w.StartObject();
  put_string_member(w, "schema", kStatusSchema);
  put_string_member(w, "verdict", report.verdict);
  put_string_member(w, "state", report.state);
  put_bool_member(w, "needs_operator", report.needs_operator);
  put_string_member(w, "data_root", status.data_root);
  put_bool_member(w, "from_copy", status.from_copy);
  put_strings(w, "not_told", report.not_told);
  put_bool_member(w, "finish_directory_usable", status.finish_directory_usable);
  const std::string finish_directory = kFinishDirectory;
  put_document(w, "intent", status.intent, status.unread(finish_directory + "/" + kIntentName));
  put_document(w, "journal", status.journal, status.unread(finish_directory + "/" + kJournalName));
  w.Key("leftovers");
  w.StartArray();
  for (const Leftover& leftover : status.leftovers) {
    w.StartObject();
    put_string_member(w, "name", leftover.name);
    put_string_member(w, "kind", kind_name(leftover.kind));
    put_string_member(w, "type", leftover.type);
    put_uint64_member(w, "inode", leftover.inode);
    put_uint64_member(w, "bytes", leftover.bytes);
    put_uint64_member(w, "links", leftover.links);
    put_string_member(w, "looks_like", leftover.looks_like);
    w.EndObject();
  }
  w.EndArray();
  w.Key("store");
  w.StartObject();
  put_string_member(w, "state", report.store_state);
  put_fact(w, "lease_file_present", status.store.lease_file_present, status.unread(kLockPath));
  put_strings(w, "active", status.store.leaves);
  put_string_member(w, "record_phase", status.store.record_phase);
  w.EndObject();
  w.Key("stage");
  w.StartObject();
  // Both stage facts depend on the same path, so they become null together.
  put_fact(w, "present", status.stage.present, status.unread(kStagePath));
  put_fact(w, "exact", status.stage.exact, status.unread(kStagePath));
  w.EndObject();
  std::vector<std::string> unreadable;
  for (const Unreadable& u : status.unreadable)
    unreadable.push_back(unreadable_text(u));
  put_strings(w, "unreadable", unreadable);
  put_bool_member(w, "disk_agrees", report.disk_agrees);
  put_strings(w, "disagreements", report.disagreements);
  put_string_member(w, "agent_finds", report.agent_finds);
  put_strings(w, "next_steps", report.next_steps);
  w.EndObject();
  return finish_document(buffer);
}

}  // namespace quarry781::status
