#include "hash_schedule.h"

namespace quarry781::bench {

// inspect: the signed input, then one exact-state verification. finish: the
// signed input, three exact-state verifications (before the intent, in the
// lease phase, in the mark phase), three more runtime checks (cleanup,
// stage, post proof), the lease phase's binding (executable and backup),
// the cleanup's backup pin, the store's own cleanup checks (terminal
// executable, backup) and the stage phase's pin and final descriptor.
// One runtime check digests preinstall.sh twice (the device binding and
// the owner-recovery row) and each running executable twice (through
// /proc/PID/exe and by its path).
std::vector<ScheduleLine> hash_schedule(const HashedSizes& s) {
  constexpr uint64_t kExact = 3, kRuntimeOnly = 3;
  constexpr uint64_t kRuntime = kExact + kRuntimeOnly;
  return {
      {"manifest capture + canonical digest", s.manifest, 2, 2},
      {"signature capture", s.signature, 1, 1},
      {"manifest policy: record + stage texts", s.record + s.stage, 1, 1},
      {"runtime: preinstall.sh (binding, owner row)", s.preinstall, 2, 2 * kRuntime},
      {"runtime: baseline anchors", s.anchors, 1, kRuntime},
      {"runtime: protected files", s.protected_files, 1, kRuntime},
      {"runtime: .din_deploy", s.din_deploy, 1, kRuntime},
      {"runtime: three sync id files", 3 * s.sync_id, 1, kRuntime},
      {"runtime: agent (/proc exe, path)", s.agent, 2, 2 * kRuntime},
      {"runtime: watchdog (/proc exe, path)", s.watchdog, 2, 2 * kRuntime},
      {"exact state: record pin", s.record, 1, kExact},
      {"exact state: backup pin", s.backup, 1, kExact},
      {"exact state: stage pin", s.stage, 1, kExact},
      {"lease binding + cleanup: agent", s.agent, 0, 2},
      {"lease binding + cleanup pin + store cleanup: backup", s.backup, 0, 3},
      {"stage phase: pin + final descriptor", s.stage, 0, 2},
  };
}

uint64_t schedule_total(const std::vector<ScheduleLine>& lines, bool finish) {
  uint64_t total = 0;
  for (const ScheduleLine& line : lines)
    total += line.bytes * (finish ? line.finish : line.inspect);
  return total;
}

}  // namespace quarry781::bench
