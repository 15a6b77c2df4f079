// The figures of one attack: runs, their outcomes, and the violations seen.
#pragma once

#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace quarry781::test {

struct Tally {
  explicit Tally(std::string name) : attack(std::move(name)) {}

  std::string attack;
  uint64_t iterations = 0;
  uint64_t completions = 0;
  std::map<std::string, uint64_t> refusals;  // by token
  uint64_t violations = 0;
  std::vector<std::string> examples;  // the first violations, described
  std::vector<std::string> notes;     // what the adversary achieved

  // Counts one run's answer ("ok ..." or "refused TOKEN"); an answer of any
  // other shape is a violation. Returns whether the run completed.
  bool count(const std::string& answer);
  void violation(const std::string& what);
};

// The token of a refusal message: a system-call message loses its errno
// text, so that one kind of failure is one line.
std::string refusal_token(const std::string& message);

void print_tally(std::ostream& out, const Tally& tally);
void print_total(std::ostream& out, const std::vector<Tally>& tallies, double seconds);

}  // namespace quarry781::test

namespace quarry781::test {

// The start time of a completed run ("ok T"), 0 for any other answer.
unsigned long long run_started_ns(const std::string& answer);

}  // namespace quarry781::test
