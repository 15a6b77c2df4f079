// ota-backup-finish: one line on standard output and the exit status are the
// whole outcome. No environment, no standard input, nothing on stderr.
#include <iostream>

#include "cli/process_entry.h"

int main(int argc, char** argv) {
  return quarry781::process_entry(argc, argv, std::cout);
}
