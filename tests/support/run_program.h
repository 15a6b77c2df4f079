// Runs a program and captures its exit status, standard output and standard
// error. Used to exercise the real binaries.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace quarry781::test {

struct ProgramResult {
  int exit_status = -1;  // -1 when the program did not exit normally
  int term_signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;
  std::string err;
};

ProgramResult run_program(const std::string& path, const std::vector<std::string>& args);

// As run_program, with standard output on stdout_fd instead of a pipe (a
// full device, a pipe without a reader); out stays empty.
ProgramResult run_program_with_stdout(const std::string& path, const std::vector<std::string>& args,
                                      int stdout_fd);

// Forks; the child gets standard output and error on pipes, standard input
// from /dev/null, and exits with body()'s result. Returns what it wrote and
// its exit status. When the caller has other threads, body() must not
// allocate: a lock another thread held at the fork stays held in the child
// (the sanitizers' allocator is not made safe across fork).
ProgramResult run_child(const std::function<int()>& body);

}  // namespace quarry781::test
