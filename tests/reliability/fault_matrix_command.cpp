#include <chrono>
#include <iostream>
#include <map>

#include "commands.h"
#include "reliability_session.h"

namespace quarry781::reliability {
namespace {

const std::string kData = "/data";

enum class Fault { Eio, Enospc, KillBefore, KillAfter };

const char* fault_name(Fault fault) {
  switch (fault) {
    case Fault::Eio:
      return "EIO";
    case Fault::Enospc:
      return "ENOSPC";
    case Fault::KillBefore:
      return "kill before";
    case Fault::KillAfter:
      return "kill after";
  }
  return "";
}

// A mutating or syncing call of the baseline, and the call after it.
struct Position {
  size_t call;             // index in the baseline trace
  size_t mutating_before;  // mutating or syncing calls before it
};

// "name:...:when=N" for the call at this index: strace counts each
// system call's invocations by name.
std::string when(const std::vector<TraceCall>& calls, size_t index) {
  size_t count = 0;
  for (size_t i = 0; i <= index; ++i) {
    if (calls[i].name == calls[index].name) ++count;
  }
  return ":when=" + std::to_string(count);
}

// The strace injection of a fault. A kill is delivered on entry to a call
// that is failed at once, so that call never runs: the call itself for
// "kill before", the next call of any kind for "kill after" (the mutating
// call has then returned, and nothing else has happened).
std::string injection(const std::vector<TraceCall>& calls, const Position& at, Fault fault) {
  switch (fault) {
    case Fault::Eio:
      return calls[at.call].name + ":error=EIO" + when(calls, at.call);
    case Fault::Enospc:
      return calls[at.call].name + ":error=ENOSPC" + when(calls, at.call);
    case Fault::KillBefore:
      return calls[at.call].name + ":error=EIO:signal=KILL" + when(calls, at.call);
    case Fault::KillAfter:
      return calls[at.call + 1].name + ":error=EIO:signal=KILL" + when(calls, at.call + 1);
  }
  return "";
}

size_t mutating_count(const std::vector<TraceCall>& calls, size_t end) {
  size_t count = 0;
  for (size_t i = 0; i < end && i < calls.size(); ++i) {
    if (is_mutating_or_syncing(calls[i], kData) && !calls[i].injected) ++count;
  }
  return count;
}

// What the run's own log shows about where the fault struck, and whether
// anything outside the finish directory changed after a failed fsync.
std::vector<std::string> log_violations(const std::vector<TraceCall>& log, const Position& at,
                                        Fault fault, const TraceCall& target) {
  std::vector<std::string> found;
  size_t injected = log.size();
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].injected) {
      injected = i;
      break;
    }
  }
  if (fault == Fault::Eio || fault == Fault::Enospc) {
    if (injected == log.size() || log[injected].name != target.name ||
        mutating_count(log, injected) != at.mutating_before) {
      found.push_back("the fault did not strike the intended call");
    }
  } else {
    const size_t expected = at.mutating_before + (fault == Fault::KillAfter ? 1 : 0);
    if (mutating_count(log, log.size()) != expected)
      found.push_back("the kill did not strike where intended (" +
                      std::to_string(mutating_count(log, log.size())) + " changes, expected " +
                      std::to_string(expected) + ")");
  }
  for (size_t i = 0; i < log.size(); ++i) {
    const bool failed_sync =
        (log[i].name == "fsync" || log[i].name == "fdatasync") && log[i].result < 0;
    if (!failed_sync) continue;
    for (size_t j = i + 1; j < log.size(); ++j) {
      const std::string path = subject_path(log[j]);
      if (is_mutating_or_syncing(log[j], kData) && path.rfind(test::kFinishDir + "/", 0) != 0 &&
          path != test::kFinishDir) {
        found.push_back("after a failed fsync: " + log[j].name + " " + path);
      }
    }
    break;
  }
  return found;
}

std::vector<std::string> outcome_violations(const test::ProgramResult& run, Fault fault,
                                            test::FinishDevice& device) {
  std::vector<std::string> found;
  if (fault == Fault::KillBefore || fault == Fault::KillAfter) {
    if (run.exit_status != 128 + 9)
      found.push_back("not killed: status " + std::to_string(run.exit_status));
    return found;
  }
  if (run.exit_status != 2 && run.exit_status != 3) {
    found.push_back("status " + std::to_string(run.exit_status) + ": " + run.out);
    return found;
  }
  if (run.exit_status == 3) return found;
  const std::string phase = test::member(run.out, "phase");
  if (phase == "OTA_BACKUP_FINISH_COMPLETED") {
    // Only the last journal write may fail after every change is durable.
    if (test::member(run.out, "error").rfind("; terminal:", 0) != 0 ||
        device.exists(test::kActiveDir) || device.exists(test::kStageFile)) {
      found.push_back("completed phase reported: " + run.out);
    }
  } else if (phase != "OTA_BACKUP_FINISH_PENDING") {
    found.push_back("status 2 with phase " + phase);
  }
  return found;
}

}  // namespace

int run_fault_matrix(size_t every) {
  const auto started = std::chrono::steady_clock::now();
  Session session;
  const std::vector<TraceCall>& calls = session.calls();
  std::vector<Position> positions;
  for (size_t i = 0; i + 1 < calls.size(); ++i) {
    if (is_mutating_or_syncing(calls[i], kData)) positions.push_back({i, mutating_count(calls, i)});
  }
  const std::vector<Fault> faults = {Fault::Eio, Fault::Enospc, Fault::KillBefore,
                                     Fault::KillAfter};
  size_t runs = 0;
  size_t failures = 0;
  size_t combination = 0;
  for (const Position& at : positions) {
    const TraceCall& target = calls[at.call];
    for (Fault fault : faults) {
      const bool space = target.name == "write" || target.name == "fsync";
      if (fault == Fault::Enospc && !space) continue;
      if (combination++ % every != 0) continue;
      session.reset();
      const std::string inject = injection(calls, at, fault);
      const test::ProgramResult run = session.traced_finish({"--inject=" + inject});
      ++runs;
      std::vector<std::string> problems = log_violations(parse_trace(run.err), at, fault, target);
      for (const std::string& p : outcome_violations(run, fault, session.device()))
        problems.push_back(p);
      for (const std::string& p : disk_violations(session.device(), session.baseline()))
        problems.push_back(p);
      for (const std::string& p : rerun_violations(session.device()))
        problems.push_back(p);
      if (problems.empty()) continue;
      ++failures;
      std::cout << "FAIL " << fault_name(fault) << " at " << target.name << " "
                << subject_path(target) << " (--inject=" << inject << "):\n";
      for (const std::string& problem : problems)
        std::cout << "  " << problem << "\n";
    }
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
  std::cout << "positions " << positions.size() << " × faults " << faults.size() << " = " << runs
            << " runs, failures " << failures << " (" << took.count() << " s; ENOSPC on write and "
            << "fsync only)\n";
  return failures == 0 && runs > 0 ? 0 : 1;
}

}  // namespace quarry781::reliability
