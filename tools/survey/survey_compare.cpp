#include "survey_compare.h"

#include <map>

#include <rapidjson/document.h>

#include "base/device_paths.h"
#include "cli/command_driver.h"
#include "finish/read_bounds.h"
#include "manifest/canonical_manifest.h"
#include "pins_file.h"
#include "store/record_pins.h"
#include "survey.h"

namespace quarry781::survey {
namespace {

// One leaf of a pins file: what it belongs to (the member, or the row or
// process, named with its path), the field within that, and its value.
struct Fact {
  std::string subject;
  std::string field;
  std::string value;
};
using Facts = std::vector<Fact>;

// Where the device keeps the value of a member that is not a row of a
// table. The manifest's own inputs come from the pins file: no device path.
const std::map<std::string, std::string>& member_sources() {
  static const std::map<std::string, std::string> sources = {
      {"manifest.sn", kSyncIdPaths[0]},
      {"device.boot_id", kBootIdPath},
      {"device.eth0_mac", kEth0AddressPath},
      {"device.boot_time", kProcStatPath},
      {"device.product_model", "property ro.product.model"},
      {"device.system_block_rdev", kSystemBlockPath},
      {"device.boot_mnt_ns_dev", kInitMountNamespacePath},
      {"device.boot_mnt_ns_inode", kInitMountNamespacePath},
      {"workspace.inode", kWorkspaceDirectory},
      {"store.device", kStoreRootPath},
      {"store.device_maps_text", kStoreRootPath},
      {"store.root_inode", kStoreRootPath},
      {"store.active_inode", kActivePath},
      {"store.lease_inode", kLockPath},
      {"store.record_inode", kRecordPath},
      {"store.record_bytes", kRecordPath},
      {"store.transaction", kRecordPath},
      {"store.backup_inode", kBackupPath},
      {"store.backup_bytes", kBackupPath},
      {"store.backup_sha256", kBackupPath},
      {"stage.inode", kStagePath},
      {"files.sync_id_sha256", kSyncIdPaths[0]},
  };
  return sources;
}

std::string text_of(const rapidjson::Value& value) {
  if (value.IsString()) return std::string(value.GetString(), value.GetStringLength());
  if (value.IsUint64()) return std::to_string(value.GetUint64());
  return "";
}

// How an object of the pins file is named in a line: a row by its path, a
// process by its executable and pid, the gate by its sysfs file.
std::string subject_of(const rapidjson::Value& object, const std::string& name) {
  if (name == "runtime.agent" || name == "runtime.watchdog") {
    const auto pid = object.FindMember("pid");
    const std::string exe =
        name == "runtime.agent" ? kAgentExecutablePath : kWatchdogExecutablePath;
    return name + " " + exe + " process " + (pid == object.MemberEnd() ? "" : text_of(pid->value));
  }
  if (name == "files.gate") return name + " " + kGatePath;
  const auto path = object.FindMember("path");
  if (path != object.MemberEnd() && path->value.IsString())
    return name + " " + text_of(path->value);
  return name;
}

// Every leaf of a pins file, in order. subject is the enclosing object's
// name, empty at the top level, where a member is named by itself and the
// device path it is read from.
void collect(const rapidjson::Value& value, const std::string& name, const std::string& subject,
             const std::string& field, Facts& facts) {
  if (value.IsObject()) {
    // The top-level groups ("device", "store") only hold members.
    const std::string own =
        name.find_first_of(".[") == std::string::npos ? "" : subject_of(value, name);
    for (const auto& member : value.GetObject()) {
      const std::string key(member.name.GetString(), member.name.GetStringLength());
      collect(member.value, name.empty() ? key : name + "." + key, own, key, facts);
    }
  } else if (value.IsArray()) {
    for (rapidjson::SizeType i = 0; i < value.Size(); ++i)
      collect(value[i], name + "[" + std::to_string(i) + "]", "", "", facts);
  } else if (!subject.empty()) {
    facts.push_back({subject, field, text_of(value)});
  } else {
    const auto source = member_sources().find(name);
    facts.push_back({source == member_sources().end() ? name : name + " " + source->second, "",
                     text_of(value)});
  }
}

// Both sides pass through the one renderer, so every member is present in
// the same order and form.
Facts facts_of(const BuildPins& pins) {
  const std::string text = render_pins_file(pins);
  rapidjson::Document document;
  document.Parse(text.data(), text.size());
  Facts facts;
  collect(document, "", "", "", facts);
  return facts;
}

}  // namespace

std::vector<std::string> differing_facts(const BuildPins& pinned, const BuildPins& found) {
  const Facts expected = facts_of(pinned);
  const Facts actual = facts_of(found);
  std::vector<std::string> lines;
  for (size_t i = 0; i < expected.size() && i < actual.size(); ++i) {
    if (expected[i].value == actual[i].value) continue;
    const Fact& fact = expected[i];
    lines.push_back(fact.subject + ": " + (fact.field.empty() ? "" : fact.field + " ") + "pinned " +
                    fact.value + ", found " + actual[i].value);
  }
  return lines;
}

}  // namespace quarry781::survey
