// A second lease taker: another device process takes the store's lock file with
// flock (which conflicts with the system's lease), or with a POSIX or an
// open-file-description lock (which does not, yet means its owner believes
// it holds the store), at a random moment of a run that opens the store and
// proves the lease.
#include <cstdlib>
#include <stdexcept>

#include "attacks.h"

namespace {

const char* const kLockKinds[] = {"flock", "posix", "ofd"};

}  // namespace

namespace quarry781::test {

Tally race_second_lease_taker(RaceDevice& device, uint64_t iterations) {
  Tally tally("second lease taker (store opened, lease proven)");
  ProbeChannel probe(device.device(), device.probe(), "runs", "lease", false);
  ProbeChannel taker(device.device(), device.probe(), "lock-taker", "taker", false);
  const unsigned window = calibrate_us(probe, "lease", tally);
  const std::string before = device.data_state(false);
  uint64_t granted = 0;
  for (uint64_t i = 0; i < iterations; ++i) {
    const std::string kind = kLockKinds[random_below(3)];
    const bool first = random_below(8) == 0;
    std::string taken;
    if (first) taken = taker.ask(kind);
    probe.send("lease");
    if (!first) {
      pause_us(random_below(window));
      taken = taker.ask(kind);
    }
    const std::string answer = probe.receive();
    tally.count(answer);
    const bool held = taken.rfind("held ", 0) == 0;
    granted += held;
    const unsigned long long started = run_started_ns(answer);
    if (held && started != 0 && std::strtoull(taken.c_str() + 5, nullptr, 10) < started) {
      tally.violation("completed with a " + kind + " lock taken before the run");
    }
    if (taker.ask("drop") != "ok") throw std::runtime_error("the lock taker did not let go");
    if (i % 64 == 0) check_unchanged(device, before, "lease run", tally);
  }
  check_unchanged(device, before, "lease runs", tally);
  tally.notes.push_back("the adversary's lock was granted in " + std::to_string(granted) + " runs");
  return tally;
}

}  // namespace quarry781::test
