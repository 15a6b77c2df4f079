/*
 * Builds crash states of one traced run on the device's data partition and checks each disk as it
 * stands, then by running the program again. The reset precedes each build because the replay
 * expects the partition the operations started from; the rerun comes last because it may change
 * the disk.
 */
#include <chrono>
#include <iostream>

#include "commands.h"
#include "crash_model.h"
#include "reliability_session.h"

namespace quarry781::reliability {

int run_crash_states(size_t every) {
  const auto started = std::chrono::steady_clock::now();
  Session session;
  const std::vector<CrashState> states = crash_states(session.operations());
  std::cout << "traced finish: " << session.calls().size() << " system calls, "
            << session.operations().size() << " operations on /data, " << states.size()
            << " crash states\n";
  size_t built = 0;
  size_t failing = 0;
  // With a step of 5, 12 states give builds 0, 5 and 10. The step must be at least 1, or the index
  // would stand still.
  for (size_t i = 0; i < states.size(); i += every) {
    session.reset();
    build_crash_state(session.device(), session.operations(), states[i].fates);
    ++built;
    std::vector<std::string> problems = disk_violations(session.device(), session.baseline());
    for (const std::string& problem : rerun_violations(session.device()))
      problems.push_back(problem);
    if (problems.empty()) continue;
    ++failing;
    std::cout << "FAIL state " << i << " (" << states[i].name << "):\n";
    for (const std::string& problem : problems)
      std::cout << "  " << problem << "\n";
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  std::cout << "states built " << built << ", states failing " << failing << " (" << took.count()
            << " s)\n";
  // Having built no state counts as a failure too.
  return failing == 0 && built > 0 ? 0 : 1;
}

}  // namespace quarry781::reliability
