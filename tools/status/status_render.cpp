#include "status_render.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "base/device_paths.h"
#include "base/json_output.h"
#include "finish/finish_journal.h"
#include "manifest/canonical_manifest.h"

namespace quarry781::status {
namespace {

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

std::string joined(const std::vector<std::string>& items, const char* separator) {
  std::string text;
  for (const std::string& item : items)
    text += (text.empty() ? "" : separator) + item;
  return text;
}

std::string verdict_line(const StatusReport& report) {
  std::string line = "ota-finish-status: ";
  if (report.verdict == "no_run") line += "no finish has run on this device";
  if (report.verdict == "completed") line += "the finish completed";
  if (report.verdict == "stopped") line += "a finish stopped before it completed";
  if (report.verdict == "cannot_tell") return line + "cannot tell (run as root)\n";
  return line + (report.needs_operator ? " (needs the operator)\n" : " (nothing to do)\n");
}

std::string document_line(const char* label, const char* name, const RunDocument& document) {
  std::string line = std::string("  ") + label;
  if (!document.present) return line + "none\n";
  line += name;
  if (!document.readable) return line + ": " + document.problem + "\n";
  line += ": phase " + document.phase + ", exit_code " + std::to_string(document.exit_code);
  if (document.links != 1) line += ", " + std::to_string(document.links) + " links";
  line += "\n";
  if (!document.error.empty()) line += "                    error " + document.error + "\n";
  if (!document.flags.empty())
    line += "                    flags " + joined(document.flags, " ") + "\n";
  return line;
}

std::string store_line(const StoreView& store, const std::string& state) {
  std::string line = std::string("  store             ") + kStoreRootPath + ": " + state;
  if (!store.root_present) return line + "\n";
  line += store.lease_file_present ? "; lease file present" : "; no lease file";
  if (store.active_present) {
    line += "; active holds " + (store.leaves.empty() ? "nothing" : joined(store.leaves, ", "));
    if (store.record_valid) line += " (record phase " + store.record_phase + ")";
  }
  return line + "\n";
}

void put_strings(JsonWriter& w, const char* key, const std::vector<std::string>& items) {
  w.Key(key);
  w.StartArray();
  for (const std::string& item : items)
    w.String(item.data(), static_cast<rapidjson::SizeType>(item.size()));
  w.EndArray();
}

void put_document(JsonWriter& w, const char* key, const RunDocument& document) {
  w.Key(key);
  w.StartObject();
  put_bool_member(w, "present", document.present);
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
  std::string text = verdict_line(report);
  text += std::string("  finish directory  ") + kFinishDirectory +
          (status.finish_directory_usable ? "" : ": " + status.finish_directory_problem) + "\n";
  text += document_line("intent            ", kIntentName, status.intent);
  text += document_line("journal           ", kJournalName, status.journal);
  for (const Leftover& leftover : status.leftovers) {
    text += "  leftover          " + leftover.name + ": " + kind_name(leftover.kind) + ", " +
            leftover.type + ", " + std::to_string(leftover.bytes) + " bytes, inode " +
            std::to_string(leftover.inode) + ", " + std::to_string(leftover.links) + " link(s)" +
            (leftover.looks_like.empty() ? "" : ", looks like the " + leftover.looks_like) + "\n";
  }
  text += store_line(status.store, report.store_state);
  text += std::string("  stage file        ") + kStagePath + ": " +
          (!status.stage.present ? "absent"
           : status.stage.exact  ? "present, new_agent_started"
                                 : "present, not as pinned") +
          "\n";
  const bool journalled = status.intent.present || status.journal.present;
  text += std::string("  disk and journal  ") +
          (!report.disk_agrees ? "disagree"
           : journalled        ? "agree"
                               : "nothing journalled to compare with") +
          "\n";
  for (const std::string& what : report.disagreements)
    text += "                    " + what + "\n";
  text += "  the agent finds   " + report.agent_finds + "\n";
  text += "next:\n";
  for (const std::string& step : report.next_steps)
    text += "  - " + step + "\n";
  return text;
}

// The name and version of the JSON form; a reader refuses any other.
constexpr char kStatusSchema[] = "quarry781-ota-finish-status-v1";

std::string render_json(const DeviceStatus& status, const StatusReport& report) {
  JsonBuffer buffer;
  JsonWriter w(buffer);
  w.StartObject();
  put_string_member(w, "schema", kStatusSchema);
  put_string_member(w, "verdict", report.verdict);
  put_bool_member(w, "needs_operator", report.needs_operator);
  put_bool_member(w, "finish_directory_usable", status.finish_directory_usable);
  put_document(w, "intent", status.intent);
  put_document(w, "journal", status.journal);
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
  put_bool_member(w, "lease_file_present", status.store.lease_file_present);
  put_strings(w, "active", status.store.leaves);
  put_string_member(w, "record_phase", status.store.record_phase);
  w.EndObject();
  w.Key("stage");
  w.StartObject();
  put_bool_member(w, "present", status.stage.present);
  put_bool_member(w, "exact", status.stage.exact);
  w.EndObject();
  put_strings(w, "unreadable", status.unreadable);
  put_bool_member(w, "disk_agrees", report.disk_agrees);
  put_strings(w, "disagreements", report.disagreements);
  put_string_member(w, "agent_finds", report.agent_finds);
  put_strings(w, "next_steps", report.next_steps);
  w.EndObject();
  return finish_document(buffer);
}

}  // namespace quarry781::status
