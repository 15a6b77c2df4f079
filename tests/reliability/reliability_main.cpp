// ota-finish-reliability crash-states|fault-matrix [--every N] | status-states
// Needs root and loop devices: it boots a simulated device.
#include <exception>
#include <iostream>
#include <string>

#include "commands.h"

// Turns the command line into one run and the run's outcome into the exit status. The
// status-states command takes no option, so it is matched first; with --every it falls through to
// the usage text. The other two get the step N, 1 when not given. Wrong usage ends with 2, while
// an exception, including a zero or non-numeric N, ends with 1; otherwise the command's own result
// is returned.
int main(int argc, char** argv) {
  const std::string usage =
      "usage: ota-finish-reliability crash-states|fault-matrix [--every N]\n"
      "       ota-finish-reliability status-states\n";
  if (argc == 2 && std::string(argv[1]) == "status-states") {
    try {
      return quarry781::reliability::run_status_states();
    } catch (const std::exception& e) {
      std::cerr << "ota-finish-reliability: " << e.what() << "\n";
      return 1;
    }
  }
  if ((argc != 2 && argc != 4) || (argc == 4 && std::string(argv[2]) != "--every")) {
    std::cerr << usage;
    return 2;
  }
  try {
    const size_t every = argc == 4 ? std::stoul(argv[3]) : 1;
    if (every == 0) throw std::invalid_argument("--every must be at least 1");
    const std::string command = argv[1];
    if (command == "crash-states") return quarry781::reliability::run_crash_states(every);
    if (command == "fault-matrix") return quarry781::reliability::run_fault_matrix(every);
    std::cerr << usage;
    return 2;
  } catch (const std::exception& e) {
    std::cerr << "ota-finish-reliability: " << e.what() << "\n";
    return 1;
  }
}
