// Swaps at each component of each walked path under /data (the device's
// /system is read-only and /data a mount point: neither can be swapped).
// Every swap is a renameat2(RENAME_EXCHANGE) with a prepared object, so it
// is atomic and undone by the same call.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <future>
#include <sstream>
#include <stdexcept>

#include "attacks.h"

namespace quarry781::test {
namespace {

const std::string kTwins = "/data/.race-twins";

struct Component {
  std::string path;  // device path
  bool pinned;       // its identity is pinned, not only its content
};

const std::vector<Component>& components() {
  static const std::vector<Component> list = {{kWorkspace, true},
                                              {kFinishDir, false},
                                              {kManifestPath, false},
                                              {kSignaturePath, false},
                                              {kStoreRoot, true},
                                              {kActiveDir, true},
                                              {kLeaseFile, true},
                                              {kActiveDir + "/record", true},
                                              {kActiveDir + "/agent.backup", true},
                                              {kStageFile, true}};
  return list;
}

std::string base_name(const std::string& path) {
  return path.substr(path.rfind('/') + 1);
}

// For each component i: twins/copy-i, a copy with the same names, modes,
// owners and contents, and twins/link-i, a symbolic link to that copy.
void lay_twins(RaceDevice& device) {
  const std::string twins = device.host(kTwins);
  if (::mkdir(twins.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + twins);
  for (size_t i = 0; i < components().size(); ++i) {
    const std::string copy = twins + "/copy-" + std::to_string(i);
    const ProgramResult copied =
        run_program("/bin/cp", {"-a", device.host(components()[i].path), copy});
    if (copied.exit_status != 0) throw std::runtime_error("cp: " + copied.err);
    const std::string link = twins + "/link-" + std::to_string(i);
    if (::symlink((kTwins + "/copy-" + std::to_string(i)).c_str(), link.c_str()) != 0) {
      throw std::runtime_error("symlink " + link);
    }
  }
}

void remove_twins(RaceDevice& device) {
  std::filesystem::remove_all(device.host(kTwins));
}

struct Swap {
  size_t component;
  bool link;  // a symbolic link, else the copy
  std::string name() const {
    return std::string(link ? "link" : "copy") + " at " + components()[component].path;
  }
  std::string twin(RaceDevice& device) const {
    return device.host(kTwins + (link ? "/link-" : "/copy-") + std::to_string(component));
  }
  bool apply(RaceDevice& device) const {
    return exchange(device.host(components()[component].path), twin(device));
  }
  // A run that saw this swap for its whole length must refuse: a link is
  // never followed, and a pinned object's copy is another inode. A copy of
  // the manifest pair or of their directory carries the same signed bytes.
  bool must_refuse() const { return link || components()[component].pinned; }
};

}  // namespace

Tally race_walk_swaps(RaceDevice& device, uint64_t iterations) {
  Tally tally{"walk swaps (inspect, random moment)"};
  lay_twins(device);
  {
    ProbeChannel probe(device.device(), device.probe(), "runs", "walk", false);
    const unsigned window = calibrate_us(probe, "inspect", tally);
    std::string before = device.data_state(false);
    for (uint64_t i = 0; i < iterations; ++i) {
      if (i % 256 == 0) {
        device.keep_manifest_fresh();
        before = device.data_state(false);
      }
      const Swap swap{random_below(static_cast<unsigned>(components().size())),
                      random_below(2) == 0};
      // One run in eight starts after the swap; the others race it.
      const bool first = random_below(8) == 0;
      bool swapped = false;
      if (first) swapped = swap.apply(device);
      probe.send("inspect");
      if (!first) {
        pause_us(random_below(window));
        swapped = swap.apply(device);
      }
      const unsigned long long swapped_at = monotonic_ns();
      const std::string answer = probe.receive();
      tally.count(answer);
      if (!swapped) tally.violation("the swap failed: " + swap.name());
      if (swapped && !swap.apply(device)) throw std::runtime_error("undo: " + swap.name());
      // A swap in place before the run started was seen by all of it.
      const unsigned long long started = run_started_ns(answer);
      if (started != 0 && swapped_at < started && swap.must_refuse()) {
        tally.violation("completed with " + swap.name() + " in place");
      }
      check_unchanged(device, before, swap.name(), tally);
    }
  }
  remove_twins(device);
  return tally;
}

Tally race_walk_swaps_paused(RaceDevice& device) {
  Tally tally{"walk swaps (inspect, held at the component's open)"};
  // The opens of one inspect run, in order: strace counts them the same way.
  const ProgramResult traced =
      device.finish().run("inspect", {"-e", "trace=openat", "-o", "/proc/self/fd/2"});
  if (traced.exit_status != 0) {
    tally.violation("the traced inspect did not complete: " + traced.out);
    return tally;
  }
  std::vector<std::pair<unsigned, size_t>> opens;  // (nth openat, component)
  unsigned nth = 0;
  std::istringstream lines(traced.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("openat(", 0) != 0) continue;
    ++nth;
    for (size_t c = 0; c < components().size(); ++c) {
      if (line.find(", \"" + base_name(components()[c].path) + "\",") != std::string::npos) {
        opens.emplace_back(nth, c);
      }
    }
  }
  if (opens.empty()) tally.violation("no component open found in the trace");
  lay_twins(device);
  for (const auto& [when, component] : opens) {
    for (const bool link : {true, false}) {
      device.keep_manifest_fresh();
      const std::string before = device.data_state(true);
      const Swap swap{component, link};
      auto run = std::async(std::launch::async, [&, when = when] {
        return device.finish().run(
            "inspect", {"-o", "/dev/null",
                        "--inject=openat:delay_enter=1500000:when=" + std::to_string(when)});
      });
      const bool paused = wait_for([&] { return program_paused_in(device.finish(), SYS_openat); });
      const bool swapped = paused && swap.apply(device);
      const ProgramResult result = run.get();
      const std::string error = member(result.out, "error");
      const bool completed = tally.count(
          result.exit_status == 0 ? "ok " + member(result.out, "phase") : "refused " + error);
      if (!swapped)
        tally.violation("not swapped while held: open " + std::to_string(when) + ", " +
                        swap.name());
      if (swapped && !swap.apply(device)) throw std::runtime_error("undo: " + swap.name());
      if (swapped && completed && swap.must_refuse()) {
        tally.violation("completed with " + swap.name() + " made before open " +
                        std::to_string(when));
      }
      if (device.data_state(true) != before) tally.violation("/data changed: " + swap.name());
    }
  }
  remove_twins(device);
  return tally;
}

}  // namespace quarry781::test
