/*
 * Sorts the one-line answers of runs into completions, refusals by token and violations, and
 * prints the sums. Each answer passes through count(), which raises the iterations once and then
 * exactly one of the three outcomes. Callers may add further violations for the same run, so the
 * outcomes can sum to more than the iterations.
 */
#include "race_tally.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

namespace quarry781::test {

// Cuts at the colon after the number: "open (errno 13: Permission denied)" becomes "open (errno
// 13)". A message without " (errno " is its own token.
std::string refusal_token(const std::string& message) {
  const size_t errno_at = message.find(" (errno ");
  if (errno_at == std::string::npos) return message;
  const size_t number_end = message.find(':', errno_at);
  return message.substr(0, number_end == std::string::npos ? message.size() : number_end) + ")";
}

bool Tally::count(const std::string& answer) {
  ++iterations;
  if (answer.rfind("ok ", 0) == 0) {
    ++completions;
    return true;
  }
  const std::string prefix = "refused ";
  // The size test makes a bare "refused " a violation, since it names no reason.
  if (answer.rfind(prefix, 0) == 0 && answer.size() > prefix.size()) {
    ++refusals[refusal_token(answer.substr(prefix.size()))];
  } else {
    violation("run ended neither completed nor refused with a token: \"" + answer + "\"");
  }
  return false;
}

void Tally::violation(const std::string& what) {
  ++violations;
  // Only the first five descriptions are kept; the count above goes on.
  if (examples.size() < 5) examples.push_back(what);
}

void print_tally(std::ostream& out, const Tally& tally) {
  uint64_t refused = 0;
  for (const auto& [token, count] : tally.refusals)
    refused += count;
  out << tally.attack << ": iterations " << tally.iterations << ", completions "
      << tally.completions << ", refusals " << refused << ", violations " << tally.violations
      << "\n";
  for (const auto& [token, count] : tally.refusals)
    out << "    refused " << count << "  " << token << "\n";
  for (const std::string& note : tally.notes)
    out << "    " << note << "\n";
  for (const std::string& example : tally.examples)
    out << "    VIOLATION " << example << "\n";
}

void print_total(std::ostream& out, const std::vector<Tally>& tallies, double seconds) {
  uint64_t iterations = 0, completions = 0, refused = 0, violations = 0;
  for (const Tally& tally : tallies) {
    iterations += tally.iterations;
    completions += tally.completions;
    violations += tally.violations;
    for (const auto& [token, count] : tally.refusals)
      refused += count;
  }
  char line[256];
  std::snprintf(line, sizeof line,
                "total: iterations %" PRIu64 ", completions %" PRIu64 ", refusals %" PRIu64
                ", violations %" PRIu64 ", %.1f s\n",
                iterations, completions, refused, violations, seconds);
  out << line;
}

}  // namespace quarry781::test

namespace quarry781::test {

// The 0 lets callers skip their timing check for a run that did not complete.
unsigned long long run_started_ns(const std::string& answer) {
  if (answer.rfind("ok ", 0) != 0) return 0;
  return std::strtoull(answer.c_str() + 3, nullptr, 10);
}

}  // namespace quarry781::test
