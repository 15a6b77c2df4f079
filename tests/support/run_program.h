// Runs a program and captures its exit status, standard output and standard
// error. Used to exercise the real binaries.
#pragma once

#include <string>
#include <vector>

namespace quarry781::test {

struct ProgramResult {
  int exit_status = -1;  // -1 when the program did not exit normally
  std::string out;
  std::string err;
};

ProgramResult run_program(const std::string& path, const std::vector<std::string>& args);

}  // namespace quarry781::test
