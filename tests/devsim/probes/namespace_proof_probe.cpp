// Linked with a device's pins: runs the recovery namespace proof inside the
// device.
//
//   probe once                 "ok PROCESSES NAMESPACES EXPOSING" or the refusal
//   probe forbid PATH          the same with PATH's identity forbidden
//   probe kept DIR             a proof with DIR as working directory: "ok
//                              kept" when the working directory and the
//                              root are the same directories afterwards
//   probe repeat N             N proofs: "runs N ok K" and the first refusal
//   probe time N               N proofs: the counts and the median and least
//                              time of one proof in microseconds
//   probe exits CHILDREN TRIES each try starts CHILDREN processes that end
//                              (half of them reaped at once, half left as
//                              zombies) while a proof runs: "tries T ok K
//                              mid-walk M", M the tries whose count shows
//                              that the walk skipped some and examined others
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "build_pins/build_pins.h"
#include "recovery/namespace_proof.h"

namespace {

using quarry781::NamespaceProofResult;
using Clock = std::chrono::steady_clock;

// The counts, or the refusal.
std::string prove(NamespaceProofResult& result,
                  const std::vector<quarry781::FileIdentity>& forbidden = {}) {
  try {
    result = quarry781::prove_recovery_namespaces(forbidden, quarry781::build_pins());
    return "ok";
  } catch (const std::exception& e) {
    return e.what();
  }
}

std::string counts(const NamespaceProofResult& r) {
  return std::to_string(r.process_count) + " " + std::to_string(r.namespace_count) + " " +
         std::to_string(r.exposing_mount_count);
}

int once(const std::vector<quarry781::FileIdentity>& forbidden = {}) {
  NamespaceProofResult result;
  const std::string outcome = prove(result, forbidden);
  std::cout << (outcome == "ok" ? "ok " + counts(result) : outcome) << "\n";
  return outcome == "ok" ? 0 : 1;
}

bool same_directory(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The proof visits its own namespace's root in the process itself: it must
// give the process its root and working directory back.
int kept(const char* dir) {
  struct stat root_before, cwd_before, root_after, cwd_after;
  if (::chdir(dir) != 0 || ::stat("/", &root_before) != 0 || ::stat(".", &cwd_before) != 0)
    return 2;
  NamespaceProofResult result;
  const std::string outcome = prove(result);
  if (::stat("/", &root_after) != 0 || ::stat(".", &cwd_after) != 0) return 2;
  const bool same =
      same_directory(root_before, root_after) && same_directory(cwd_before, cwd_after);
  std::cout << outcome << (same ? " kept" : " moved") << "\n";
  return outcome == "ok" && same ? 0 : 1;
}

int repeat(int runs) {
  int ok = 0;
  std::string first_refusal;
  for (int i = 0; i < runs; ++i) {
    NamespaceProofResult result;
    const std::string outcome = prove(result);
    if (outcome == "ok") {
      ++ok;
    } else if (first_refusal.empty()) {
      first_refusal = outcome;
    }
  }
  std::cout << "runs " << runs << " ok " << ok << (first_refusal.empty() ? "" : " ")
            << first_refusal << "\n";
  return ok == runs ? 0 : 1;
}

int time_proofs(int runs) {
  std::vector<long long> micros;
  NamespaceProofResult result;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    const std::string outcome = prove(result);
    micros.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    if (outcome != "ok") {
      std::cout << outcome << "\n";
      return 1;
    }
  }
  std::sort(micros.begin(), micros.end());
  std::cout << "ok " << counts(result) << " median_us " << micros[micros.size() / 2] << " min_us "
            << micros.front() << "\n";
  return 0;
}

// Children that wait for a deadline on the pipe, sleep until it and exit.
void start_ending_children(int count, int go_fd) {
  for (int i = 0; i < count; ++i) {
    if (::fork() == 0) {
      timespec deadline;
      if (::read(go_fd, &deadline, sizeof deadline) == sizeof deadline)
        ::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
      ::_exit(0);
    }
  }
}

int exits(int children, int tries) {
  NamespaceProofResult base;
  if (prove(base) != "ok") return once();
  int ok = 0;
  int mid_walk = 0;
  long long proof_us = 2000;
  for (int t = 0; t < tries; ++t) {
    int go[2];
    if (::pipe(go) != 0) return 2;
    // Half the children are orphans, which the device's init reaps as soon
    // as they end; the other half stay zombies of this process.
    const pid_t orphaner = ::fork();
    if (orphaner == 0) {
      start_ending_children(children / 2, go[0]);
      ::_exit(0);
    }
    ::waitpid(orphaner, nullptr, 0);
    start_ending_children(children - children / 2, go[0]);

    timespec deadline;
    ::clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long long delay_ns = proof_us * 1000 * (t % 4 + 1) / 5;
    deadline.tv_sec += static_cast<time_t>((deadline.tv_nsec + delay_ns) / 1000000000);
    deadline.tv_nsec = static_cast<long>((deadline.tv_nsec + delay_ns) % 1000000000);
    for (int i = 0; i < children; ++i) {
      if (::write(go[1], &deadline, sizeof deadline) != sizeof deadline) return 2;
    }
    const auto start = Clock::now();
    NamespaceProofResult result;
    const std::string outcome = prove(result);
    proof_us = std::max<long long>(
        100, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
    while (::waitpid(-1, nullptr, 0) > 0) {
    }
    ::close(go[0]);
    ::close(go[1]);
    if (outcome != "ok") {
      std::cout << "try " << t << ": " << outcome << "\n";
      continue;
    }
    ++ok;
    const uint32_t added = result.process_count - base.process_count;
    if (added > 0 && added < static_cast<uint32_t>(children)) ++mid_walk;
  }
  std::cout << "tries " << tries << " ok " << ok << " mid-walk " << mid_walk << "\n";
  return ok == tries ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "once" && argc == 2) return once();
  if (mode == "forbid" && argc == 3) {
    struct stat st;
    if (::stat(argv[2], &st) != 0) return 2;
    quarry781::FileIdentity forbidden;
    forbidden.dev = static_cast<uint64_t>(st.st_dev);
    forbidden.ino = static_cast<uint64_t>(st.st_ino);
    return once({forbidden});
  }
  if (mode == "kept" && argc == 3) return kept(argv[2]);
  if (mode == "repeat" && argc == 3) return repeat(std::atoi(argv[2]));
  if (mode == "time" && argc == 3) return time_proofs(std::atoi(argv[2]));
  if (mode == "exits" && argc == 4) return exits(std::atoi(argv[2]), std::atoi(argv[3]));
  std::cerr << "usage: probe once | repeat N | time N | exits CHILDREN TRIES\n";
  return 2;
}
