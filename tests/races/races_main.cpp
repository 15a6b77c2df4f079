// ota-finish-races [ITERATIONS [ATTACK...]]: races the system with one adversary per
// attack on simulated devices and prints, per attack, the runs, their
// completions and refusals by token, and the violations: a change to any
// object but the pinned ones, a run that ended neither completed nor
// refused with a token, a completion after the adversary's change took
// effect. ATTACK names limit the run to those attacks (paused, walk,
// system, lease, consumers, replacements, stage). Exit status 1 when there was
// any violation.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>

#include "attacks.h"

using namespace quarry781::test;

namespace {

// Shares of the iteration budget, by the attacks' cost per run: a run with
// a new process per adversary action (system) or a transaction laid again
// (consumers, replacements) costs several inspect runs.
struct Attack {
  const char* name;
  double share;
  std::function<Tally(RaceDevice&, uint64_t)> race;
};

}  // namespace

int main(int argc, char** argv) {
  const uint64_t budget = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
  const auto started = std::chrono::steady_clock::now();
  std::vector<Tally> tallies;
  const std::vector<Attack> attacks = {
      {"walk", 0.60, race_walk_swaps},
      {"system", 0.08, race_writable_system},
      {"lease", 0.20, race_second_lease_taker},
      {"consumers", 0.06, race_backup_consumers},
      {"replacements", 0.06, race_backup_replacements},
      {"stage", 0.03, race_stage_replacements},
  };
  const std::vector<std::string> chosen(argv + std::min(argc, 2), argv + argc);
  const auto runs = [&](const std::string& name) {
    return chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end();
  };
  const std::string work = make_signing_work_dir();
  try {
    if (runs("paused")) {
      RaceDevice device(work);
      tallies.push_back(race_walk_swaps_paused(device));
      print_tally(std::cout, tallies.back());
      std::cout.flush();
    }
    for (const Attack& attack : attacks) {
      if (!runs(attack.name)) continue;
      // A fresh device per attack: the attacks' leftovers cannot meet.
      const auto attack_started = std::chrono::steady_clock::now();
      RaceDevice device(work);
      tallies.push_back(attack.race(device, static_cast<uint64_t>(attack.share * budget)));
      print_tally(std::cout, tallies.back());
      std::cout << "    took "
                << static_cast<long long>(std::chrono::duration<double>(
                                              std::chrono::steady_clock::now() - attack_started)
                                              .count())
                << " s\n";
      std::cout.flush();
    }
  } catch (const std::exception& e) {
    std::cerr << "ota-finish-races: " << e.what() << "\n";
    std::filesystem::remove_all(work.substr(0, work.rfind('/')));
    return 2;
  }
  std::filesystem::remove_all(work.substr(0, work.rfind('/')));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  print_total(std::cout, tallies, seconds);
  for (const Tally& tally : tallies)
    if (tally.violations != 0) return 1;
  return 0;
}
