#include "crash_model.h"

#include <set>

namespace quarry781::reliability {
namespace {

bool is_directory_op(OpKind kind) {
  return kind == OpKind::Create || kind == OpKind::Rename || kind == OpKind::Link ||
         kind == OpKind::Unlink || kind == OpKind::RemoveDir;
}

// The key of a state: the fate of every operation that changes the disk
// (barriers change nothing), so that equal disks get equal keys.
std::string key_of(const std::vector<FsOp>& ops, const std::vector<Fate>& fates) {
  std::string key;
  for (size_t i = 0; i < fates.size(); ++i) {
    // A prefix ending in a sync thus shares its key with the one before it: create, write and
    // create, write, sync are one state when both are fully applied.
    if (ops[i].kind == OpKind::Sync) continue;
    key += std::to_string(i) + ":" + std::to_string(static_cast<int>(fates[i])) + ",";
  }
  return key;
}

const char* fate_name(Fate fate) {
  switch (fate) {
    case Fate::Applied:
      return "applied";
    case Fate::Lost:
      return "lost";
    case Fate::FirstPart:
      return "first part only";
    case Fate::GarbageAfterFirstPart:
      return "garbage after its first part";
  }
  return "";
}

}  // namespace

std::string describe(const FsOp& op) {
  switch (op.kind) {
    case OpKind::Create:
      return "create " + op.path;
    case OpKind::Write:
      return "write " + std::to_string(op.data.size()) + " bytes at " + std::to_string(op.offset) +
             " to " + op.path;
    case OpKind::Truncate:
      return "truncate " + op.path + " to 0";
    case OpKind::Sync:
      return "sync " + op.path;
    case OpKind::Rename:
      return "rename " + op.path + " -> " + op.target;
    case OpKind::Link:
      return "link " + op.path + " -> " + op.target;
    case OpKind::Unlink:
      return "unlink " + op.path;
    case OpKind::RemoveDir:
      return "rmdir " + op.path;
  }
  return "";
}

bool made_durable(const std::vector<FsOp>& ops, size_t op, size_t end) {
  const FsOp& changed = ops[op];
  // A rename or link also changes its target's directory: it is durable
  // once both directories were synced after it, by one call or by two.
  bool source_synced = false;
  bool target_synced = changed.target.empty();
  for (size_t i = op + 1; i < end; ++i) {
    const FsOp& sync = ops[i];
    if (sync.kind != OpKind::Sync) continue;
    if (changed.kind == OpKind::Write) {
      if (sync.node >= 0 && sync.node == changed.node) return true;
      continue;
    }
    // A file's size is its data: a sync of that file makes it durable.
    if (changed.kind == OpKind::Truncate) {
      if (sync.path == changed.path) return true;
      continue;
    }
    source_synced = source_synced || sync.path == parent_of(changed.path);
    target_synced = target_synced || sync.path == parent_of(changed.target);
    if (source_synced && target_synced) return true;
  }
  return false;
}

std::vector<CrashState> crash_states(const std::vector<FsOp>& ops) {
  std::vector<CrashState> states;
  std::set<std::string> seen;
  const auto add = [&](const std::string& name, const std::vector<Fate>& fates) {
    // The first name given to a state stays; later duplicates are dropped.
    if (seen.insert(key_of(ops, fates)).second) states.push_back({name, fates});
  };
  // Runs from 0, a crash before anything happened, to the full sequence.
  for (size_t end = 0; end <= ops.size(); ++end) {
    const std::string prefix = "after " + std::to_string(end) + " of " + std::to_string(ops.size());
    const std::vector<Fate> all(end, Fate::Applied);
    add(prefix, all);
    std::vector<size_t> open;  // operations not yet durable
    for (size_t i = 0; i < end; ++i) {
      if (ops[i].kind != OpKind::Sync && !made_durable(ops, i, end)) open.push_back(i);
    }
    std::vector<Fate> directory_lost = all;
    std::vector<Fate> everything_lost = all;
    for (size_t i : open) {
      // Starting again from all applied loses one operation at a time, even when later ones
      // survive. With create, write, sync of the file, the write is durable but the create can
      // still be lost.
      std::vector<Fate> fates = all;
      fates[i] = Fate::Lost;
      add(prefix + "; lost #" + std::to_string(i) + " (" + describe(ops[i]) + ")", fates);
      everything_lost[i] = Fate::Lost;
      if (is_directory_op(ops[i].kind)) directory_lost[i] = Fate::Lost;
      // A write under two bytes cannot be torn into a first part and a rest.
      if (ops[i].kind != OpKind::Write || ops[i].data.size() < 2) continue;
      for (Fate torn : {Fate::FirstPart, Fate::GarbageAfterFirstPart}) {
        fates[i] = torn;
        add(prefix + "; #" + std::to_string(i) + " (" + describe(ops[i]) + ") " + fate_name(torn),
            fates);
      }
    }
    // Here unsynced writes stay applied while the names around them vanish. With nothing open,
    // both closing states equal the plain prefix and add() drops them.
    add(prefix + "; every directory operation not yet synced lost", directory_lost);
    add(prefix + "; everything not yet synced lost", everything_lost);
  }
  return states;
}

}  // namespace quarry781::reliability
