// ota-finish-bench [--quick] [--runs R]: boots simulated devices with 0, 100
// and 1,000 extra processes and prints, side by side with the tools users
// know and with each goal, what the system's proofs cost. --quick: no
// extra processes, three runs, small files (a smoke run of the benchmark).
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_device.h"
#include "fs/sha256.h"
#include "fs/stable_read.h"
#include "fs/unique_fd.h"
#include "hash_schedule.h"
#include "store/file_digest.h"
#include "support/temp_dir.h"
#include "support/text_file.h"

namespace quarry781::bench {
namespace {

using Clock = std::chrono::steady_clock;
using test::TempDir;
constexpr size_t kMiB = 1048576;

// The run count goes to the probe and to the namespace floor program. Hashing takes its number of
// turns from run() instead, so --runs leaves it alone.
struct Options {
  bool quick = false;
  int runs = 11;
};

// Figures of one run of a command.
struct CommandFigures {
  double wall_ms = 0;
  // Comes from a separate run under strace, so that tracing does not slow the run that supplies
  // wall_ms and the other counters.
  uint64_t syscalls = 0;
  uint64_t rchar = 0;
  uint64_t hashed = 0;
  // Calculated by the hash schedule from file sizes, not measured; it is the divisor for hashed in
  // the report.
  uint64_t minimum = 0;
  uint64_t hwm_kib = 0;
  std::string outcome;
};

struct DeviceFigures {
  int processes = 0;
  // Each value is a median in milliseconds. The two start fields time the same tool doing nothing
  // but print its version, which shows how much of a whole run is start-up.
  double scan_ms = 0, fuser_ms = 0, fuser_start_ms = 0, eligible_ms = 0;
  double prove_ms = 0, floor_ms = 0, lsns_ms = 0, lsns_start_ms = 0;
  CommandFigures inspect, finish;
  std::vector<ScheduleLine> schedule;
};

// "key value key value ..." -> value of key.
double field(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string word;
  while (in >> word) {
    // Keys match whole words only. In "median_us 1500 min_us 1400" the key median_us gives 1500. A
    // key that is the last word has no value, so the second read fails and the function ends in
    // the throw.
    if (word == key && in >> word) return std::strtod(word.c_str(), nullptr);
  }
  throw std::runtime_error("no " + key + " in: " + text);
}

double median_ms(const test::ProgramResult& result, const std::string& what) {
  // Standard output belongs in the message too, because the probe prints its "refused" line there
  // and not on standard error.
  if (result.exit_status != 0) throw std::runtime_error(what + ": " + result.out + result.err);
  return field(result.out, "median_us") / 1000.0;
}

// The calls column of strace -c's "total" line, found through the header
// ("% time  seconds  usecs/call  calls  errors syscall").
uint64_t strace_total_calls(const std::string& err) {
  std::istringstream in(err);
  std::string line;
  size_t column = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> w;
    std::string word;
    while (words >> word)
      w.push_back(word);
    const auto calls = std::find(w.begin(), w.end(), "calls");
    if (!w.empty() && w.front() == "%" && calls != w.end()) {
      // The header splits into "%", "time", "seconds", "usecs/call", "calls", which puts calls at
      // index 4; the numbers below have one word less, so the column becomes 3. A line "100.00
      // 0.002 3 640 12 total" then gives 640. Text before the header is passed over because column
      // is still 0.
      column = static_cast<size_t>(calls - w.begin()) - 1;  // "% time" is one column
    } else if (column != 0 && w.size() > column && w.back() == "total") {
      return std::strtoull(w[column].c_str(), nullptr, 10);
    }
  }
  throw std::runtime_error("no strace summary in: " + err);
}

// The probe's last standard error line: "hashed H rchar R hwm_kib K".
void read_counters(const test::ProgramResult& result, CommandFigures& figures) {
  const std::string& err = result.err;
  // The counters follow the program's own messages, so searching from the end keeps an earlier
  // "hashed " in those messages from being taken for them.
  const size_t at = err.rfind("hashed ");
  if (at == std::string::npos) throw std::runtime_error("probe counters missing: " + err);
  const std::string line = err.substr(at);
  figures.hashed = static_cast<uint64_t>(field(line, "hashed"));
  figures.rchar = static_cast<uint64_t>(field(line, "rchar"));
  figures.hwm_kib = static_cast<uint64_t>(field(line, "hwm_kib"));
  figures.wall_ms = field(line, "wall_us") / 1000.0;
  // Holds the whole first output line for now; callers shorten it with outcome_of. The exit status
  // is not checked here, so a refused command still yields figures and its error appears as the
  // outcome.
  figures.outcome = result.out.substr(0, result.out.find('\n'));
}

// Mixes sizes recorded in the pins with sizes of device files at the moment of the call.
// measure_device therefore calls it before it runs inspect or finish, so the schedule describes
// the state those commands start from.
HashedSizes hashed_sizes(const BenchDevice& d) {
  const BuildPins& p = d.pins();
  HashedSizes s;
  s.manifest = d.file_size(kManifestPath);
  s.signature = d.file_size(kSignaturePath);
  s.record = p.record_bytes;
  s.stage = d.file_size("/data/.dozore-stage");
  s.backup = p.backup_bytes;
  s.agent = p.agent.exe_size;
  s.watchdog = p.watchdog.exe_size;
  // The order of owner_recovery_files matters: entry 0 must be preinstall.sh and entry 1
  // .din_deploy, since the schedule repeats them a different number of times.
  s.preinstall = p.owner_recovery_files[0].size;
  s.din_deploy = p.owner_recovery_files[1].size;
  // The size of one file; hash_schedule multiplies it by three for the three sync id files.
  s.sync_id = d.file_size("/data/.zsyncid");
  for (const char* path : kBaselineAnchorPaths)
    s.anchors += d.file_size(path);
  for (const ProtectedForeignFile& f : p.protected_files)
    s.protected_files += f.size;
  return s;
}

// Looks for a non-empty phase first and then for an error, so a document with "phase":"" and
// "error":"busy" gives busy. The match is on exact text with no space after the colon, and escapes
// in the value are left as they are. A document with neither comes back whole.
std::string outcome_of(const std::string& document) {
  for (const char* key : {"\"phase\":\"", "\"error\":\""}) {
    const size_t at = document.find(key);
    if (at == std::string::npos) continue;
    const size_t begin = at + std::string(key).size();
    const std::string value = document.substr(begin, document.find('"', begin) - begin);
    if (!value.empty()) return value;
  }
  return document;
}

// Times the process walks first, then takes the file sizes, and runs inspect and finish last, so
// the walks are measured before finish has acted on the device. Any failed measurement throws and
// ends the benchmark.
DeviceFigures measure_device(const std::string& work, int processes, const Options& o) {
  DeviceFigures f;
  f.processes = processes;
  const std::string runs = std::to_string(o.runs);
  TempDir parent;
  BenchDevice d(parent.path(), work, {processes, 0});
  const std::string floor = d.install(BENCH_NAMESPACE_FLOOR, "namespace-floor");
  f.scan_ms = median_ms(d.probe({"scan", runs}), "scan");
  f.eligible_ms = median_ms(d.probe({"eligible", runs}), "eligible");
  f.fuser_ms = median_ms(d.probe({"time", runs, "fuser", "-m", "/data"}), "fuser");
  f.fuser_start_ms = median_ms(d.probe({"time", runs, "fuser", "-V"}), "fuser -V");
  f.prove_ms = median_ms(d.probe({"prove", runs}), "prove");
  // Runs directly rather than through the probe's time mode, so the program reports its own
  // median_us and its start-up stays out of the figure.
  f.floor_ms = median_ms(d.device().exec({floor, runs}), "floor");
  f.lsns_ms = median_ms(d.probe({"time", runs, "lsns", "-t", "mnt"}), "lsns");
  f.lsns_start_ms = median_ms(d.probe({"time", runs, "lsns", "--version"}), "lsns --version");

  f.schedule = hash_schedule(hashed_sizes(d));
  f.inspect.minimum = schedule_total(f.schedule, false);
  f.finish.minimum = schedule_total(f.schedule, true);
  read_counters(d.run("inspect", true, false), f.inspect);
  f.inspect.outcome = outcome_of(f.inspect.outcome);
  // inspect can be repeated on the same device, so the traced run simply follows the counted one.
  f.inspect.syscalls = strace_total_calls(d.run("inspect", false, true).err);
  read_counters(d.run("finish", true, false), f.finish);
  f.finish.outcome = outcome_of(f.finish.outcome);

  // finish runs once per device: its system calls are counted on a second.
  TempDir second_parent;
  BenchDevice second(second_parent.path(), work, {processes, 0});
  f.finish.syscalls = strace_total_calls(second.run("finish", false, true).err);
  return f;
}

struct RssFigures {
  uint64_t agent_bytes = 0, backup_bytes = 0, hwm_kib = 0;
  std::string outcome;
};

// Runs finish once on a device whose agent executable is padded up to agent_target bytes, and
// reports the peak memory beside the sizes that were really pinned.
RssFigures measure_rss(const std::string& work, size_t agent_target) {
  struct stat st;
  if (::stat(BENCH_AGENT_BINARY, &st) != 0) throw std::runtime_error("agent binary");
  const size_t base = static_cast<size_t>(st.st_size);
  TempDir parent;
  // Padding is the difference to the target: a base of 300000 bytes and a target of 1048576 give
  // 748576. The comparison keeps the unsigned subtraction from wrapping when the binary is already
  // larger; it then stays unpadded.
  BenchDevice d(parent.path(), work, {0, agent_target > base ? agent_target - base : 0});
  CommandFigures finish;
  read_counters(d.run("finish", true, false), finish);
  return {d.pins().agent.exe_size, d.pins().backup_bytes, finish.hwm_kib,
          outcome_of(finish.outcome)};
}

struct HashRate {
  double raw = 0, streamed = 0, pinned = 0, read_only = 0;  // MiB/s, medians
};

// Takes its own copy of the times to sort, and needs at least one. With 15 times the median is
// index 7; an even number takes the upper of the middle two. 32 MiB in 0.02 s gives 1600 MiB/s.
double median_rate(size_t bytes, std::vector<double> seconds) {
  std::sort(seconds.begin(), seconds.end());
  return static_cast<double>(bytes) / kMiB / seconds[seconds.size() / 2];
}

// An exception from the call passes straight through, so a wrong digest stops the benchmark
// instead of being recorded as a time.
double seconds_of(const std::function<void()>& call) {
  const auto start = Clock::now();
  call();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The same bytes: in memory through BoringSSL's SHA256; from a file through
// the store's digest (file_sha256) and the pinned files' digest
// (sha256_of_whole_file); and the file only read, for the cost of reading.
// The four take turns, so that load on the machine falls on all alike.
HashRate measure_hashing(size_t bytes, int runs) {
  // The bytes vary but depend only on their index, so every benchmark run hashes the same content
  // for a given size.
  std::string content(bytes, '\0');
  for (size_t i = 0; i < bytes; ++i)
    content[i] = static_cast<char>((i * 2654435761u) >> 13);
  TempDir dir;
  const std::string path = dir.write("payload", content, 0600);
  // Calculated outside the timed calls; comparing with it inside them costs little next to hashing
  // megabytes.
  const std::string expected = sha256_hex(content);
  std::vector<double> raw, streamed, pinned, read_only;
  for (int i = 0; i < runs; ++i) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    raw.push_back(seconds_of(
        [&] { SHA256(reinterpret_cast<const uint8_t*>(content.data()), content.size(), digest); }));
    streamed.push_back(seconds_of([&] {
      std::string got;
      if (!file_sha256(path, &got) || got != expected) throw std::runtime_error("file_sha256");
    }));
    pinned.push_back(seconds_of([&] {
      const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      // The size is passed as 32 bits, so bytes must stay below 4 GiB; the 4 and 32 MiB used by
      // run() fit.
      if (sha256_of_whole_file(fd.get(), static_cast<uint32_t>(bytes)) != expected)
        throw std::runtime_error("sha256_of_whole_file");
    }));
    read_only.push_back(seconds_of([&] {
      const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      static char chunk[65536];
      while (::read(fd.get(), chunk, sizeof chunk) > 0) {
      }
    }));
  }
  return {median_rate(bytes, raw), median_rate(bytes, streamed), median_rate(bytes, pinned),
          median_rate(bytes, read_only)};
}

// Printing.

std::string verdict(bool met) {
  // A missed goal changes only the printed text; the program still exits with 0.
  return met ? "met" : "MISSED";
}

// Prints one table line with a cell for each device, in the order of all, which must match the
// column heads. The cell function is called at once and not kept, so callers may capture locals by
// reference.
void row(const char* what, const std::vector<DeviceFigures>& all,
         const std::function<std::string(const DeviceFigures&)>& cell, const std::string& goal) {
  std::printf("  %-44s", what);
  for (const DeviceFigures& f : all)
    std::printf(" %14s", cell(f).c_str());
  std::printf("   %s\n", goal.c_str());
}

std::string fixed(double value, int decimals = 2) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string count(uint64_t value) {
  return std::to_string(value);
}

// Cost per extra process against the device without any.
std::string per_process_us(const std::vector<DeviceFigures>& all, const DeviceFigures& f,
                           double DeviceFigures::*figure) {
  // The first device must be the one with 0 extra processes, as run() arranges. If it takes 2.0 ms
  // and the device with 100 takes 7.0 ms, the result is 5.0 * 1000 / 100 = 50.0 us for each
  // process.
  if (f.processes == 0) return "-";
  return fixed((f.*figure - all.front().*figure) * 1000.0 / f.processes, 1);
}

void print_walks(const std::vector<DeviceFigures>& all) {
  std::printf("\nProcess walks (medians; ms; one pass inside the device)\n");
  std::printf("  %-44s", "extra processes (16 fds, maps, cwd each)");
  for (const DeviceFigures& f : all)
    std::printf(" %14d", f.processes);
  std::printf("   goal\n");
  row(
      "scan_store_consumers pass", all, [](auto& f) { return fixed(f.scan_ms); }, "");
  row(
      "fuser -m /data (whole run)", all, [](auto& f) { return fixed(f.fuser_ms); }, "");
  row(
      "fuser -V (its start-up alone)", all, [](auto& f) { return fixed(f.fuser_start_ms); }, "");
  row(
      "scan / fuser -m", all, [](auto& f) { return fixed(f.scan_ms / f.fuser_ms); }, "<= 1.0");
  row(
      "scan / (fuser -m - start-up)", all,
      [](auto& f) {
        // The two medians come from separate runs, so noise can make start-up look as long as the
        // whole run; a zero or negative difference gives no usable ratio.
        const double scanning = f.fuser_ms - f.fuser_start_ms;
        return scanning > 0 ? fixed(f.scan_ms / scanning) : std::string("n/a (noise)");
      },
      "(shown)");
  row(
      "pre-intent checks (lease locks, census, ...)", all,
      [](auto& f) { return fixed(f.eligible_ms); }, "(shown)");
  row(
      "prove_recovery_namespaces pass", all, [](auto& f) { return fixed(f.prove_ms); }, "");
  row(
      "floor walk (same calls, nothing else)", all, [](auto& f) { return fixed(f.floor_ms); }, "");
  row(
      "lsns -t mnt (whole run)", all, [](auto& f) { return fixed(f.lsns_ms); }, "");
  row(
      "lsns --version (its start-up alone)", all, [](auto& f) { return fixed(f.lsns_start_ms); },
      "");
  row(
      "proof / floor", all, [](auto& f) { return fixed(f.prove_ms / f.floor_ms); }, "<= 1.1");
  row(
      "proof / lsns -t mnt", all, [](auto& f) { return fixed(f.prove_ms / f.lsns_ms); }, "(shown)");
  std::printf("  per extra process, us (linear when flat across N)\n");
  // Pointers to members let one loop print five different figures through the same helper.
  for (auto [name, member] : std::vector<std::pair<const char*, double DeviceFigures::*>>{
           {"  scan", &DeviceFigures::scan_ms},
           {"  fuser -m", &DeviceFigures::fuser_ms},
           {"  proof", &DeviceFigures::prove_ms},
           {"  floor", &DeviceFigures::floor_ms},
           {"  lsns -t mnt", &DeviceFigures::lsns_ms}}) {
    // The init capture copies the member pointer because C++17 does not let a lambda capture a
    // structured binding directly.
    row(
        name, all, [&, m = member](auto& f) { return per_process_us(all, f, m); }, "");
  }
}

// The member pointer selects inspect or finish in each device's figures, so both commands share
// one table layout.
void print_command(const char* name, const std::vector<DeviceFigures>& all,
                   CommandFigures DeviceFigures::*command) {
  std::printf("\n%s (wall: inside the process, entry to result)\n", name);
  // Cut to 14 characters, the width of a cell, to keep the columns aligned.
  row(
      "outcome", all, [&](auto& f) { return (f.*command).outcome.substr(0, 14); }, "");
  row(
      "wall ms", all, [&](auto& f) { return fixed((f.*command).wall_ms); }, "");
  row(
      "system calls (strace -c -f)", all, [&](auto& f) { return count((f.*command).syscalls); },
      "");
  row(
      "bytes read (rchar)", all, [&](auto& f) { return count((f.*command).rchar); }, "");
  row(
      "bytes hashed", all, [&](auto& f) { return count((f.*command).hashed); }, "");
  row(
      "minimum of the proof schedule", all, [&](auto& f) { return count((f.*command).minimum); },
      "");
  row(
      "hashed / minimum", all,
      [&](auto& f) {
        // Shows 1.000 when the run hashed exactly what the schedule requires. With a minimum of
        // 2000000 bytes, 2002000 hashed bytes show as 1.001.
        return fixed(static_cast<double>((f.*command).hashed) / (f.*command).minimum, 3);
      },
      "= 1.0");
  row(
      "system calls per extra process", all,
      [&](auto& f) {
        if (f.processes == 0) return std::string("-");
        // Shows the added calls over the added processes without dividing: 1200 more calls on the
        // device with 100 reads "1200/100". Converting before subtracting lets a lower count come
        // out negative instead of wrapping.
        return fixed(static_cast<double>((f.*command).syscalls) -
                         static_cast<double>((all.front().*command).syscalls),
                     0) +
               "/" + std::to_string(f.processes);
      },
      "");
}

void print_schedule(const std::vector<ScheduleLine>& schedule) {
  std::printf("\nProof schedule of SHA-256 inputs (bytes x times: inspect, finish)\n");
  for (const ScheduleLine& line : schedule) {
    // The casts match %llu on platforms where uint64_t is a different type, such as unsigned long.
    std::printf("  %-52s %10llu x %2llu, %2llu\n", line.what.c_str(),
                static_cast<unsigned long long>(line.bytes),
                static_cast<unsigned long long>(line.inspect),
                static_cast<unsigned long long>(line.finish));
  }
}

int run(const Options& o) {
  // Shared by all devices of this run, so it must outlive them; each one signs with the key made
  // here.
  TempDir work;
  make_signing_key(work.path());
  // The 0 must come first, because per_process_us and print_command use the first device as their
  // baseline.
  std::vector<int> counts = o.quick ? std::vector<int>{0} : std::vector<int>{0, 100, 1000};
  std::vector<DeviceFigures> all;
  for (int processes : counts) {
    // Progress goes to standard error, so standard output holds just the report.
    std::fprintf(stderr, "ota-finish-bench: device with %d extra processes\n", processes);
    all.push_back(measure_device(work.path(), processes, o));
  }
  // Shows the schedule of the device without extra processes; the minimum in each command table is
  // computed from that device's own sizes.
  print_schedule(all.front().schedule);
  print_walks(all);
  print_command("inspect", all, &DeviceFigures::inspect);
  print_command("finish", all, &DeviceFigures::finish);

  const size_t hash_bytes = (o.quick ? 4 : 32) * kMiB;
  const int hash_runs = o.quick ? 3 : 15;
  const HashRate rate = measure_hashing(hash_bytes, hash_runs);
  std::printf("\nSHA-256 throughput, %zu MiB (medians of %d turns, MiB/s)\n", hash_bytes / kMiB,
              hash_runs);
  std::printf("  %-44s %14s\n", "BoringSSL SHA256, in memory", fixed(rate.raw, 0).c_str());
  std::printf("  %-44s %14s\n", "the file only read (64 KiB reads)",
              fixed(rate.read_only, 0).c_str());
  // Reading and then hashing adds the time each needs per MiB. At 2000 MiB/s for hashing and 6000
  // for reading, the bound is 1500 MiB/s.
  std::printf("  %-44s %14s\n", "bound: 1 / (1/hash + 1/read)",
              fixed(1.0 / (1.0 / rate.raw + 1.0 / rate.read_only), 0).c_str());
  for (const auto& [name, value] :
       {std::pair{"file_sha256 (store, 16 KiB reads)", rate.streamed},
        std::pair{"sha256_of_whole_file (pins, 64 KiB)", rate.pinned}}) {
    // The goal compares with in-memory hashing and not with the bound printed above, so the cost
    // of reading counts against both functions.
    std::printf("  %-44s %14s   >= 0.9 of raw: %s (%s)\n", name, fixed(value, 0).c_str(),
                fixed(value / rate.raw).c_str(), verdict(value >= 0.9 * rate.raw).c_str());
  }

  std::printf("\nPeak RSS of finish (VmHWM)\n");
  const std::vector<size_t> sizes =
      o.quick ? std::vector<size_t>{kMiB} : std::vector<size_t>{8 * kMiB - 64, 16 * kMiB};
  for (size_t size : sizes) {
    // Each size gets its own device and its own handler, so a size that fails leaves a line with
    // the reason and the next one still runs.
    try {
      const RssFigures r = measure_rss(work.path(), size);
      std::printf("  agent %9llu B, backup %9llu B: %6.1f MiB   <= 24 MiB: %s; %s\n",
                  static_cast<unsigned long long>(r.agent_bytes),
                  static_cast<unsigned long long>(r.backup_bytes), r.hwm_kib / 1024.0,
                  verdict(r.hwm_kib <= 24 * 1024).c_str(), r.outcome.c_str());
    } catch (const std::exception& e) {
      // A device whose files exceed the system's bounds cannot be pinned.
      std::string reason = e.what();
      // Messages from require_ok end with a program's standard error, often with line ends that
      // would break the closing bracket onto another line.
      while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
      std::printf("  agent of %zu B: no run (%s)\n", size, reason.c_str());
    }
  }
  return 0;
}

}  // namespace
}  // namespace quarry781::bench

int main(int argc, char** argv) {
  quarry781::bench::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--quick") {
      options.quick = true;
      // Options apply in the order given: "--quick --runs 5" makes 5 runs, while "--runs 5
      // --quick" makes 3.
      options.runs = 3;
    } else if (arg == "--runs" && i + 1 < argc) {
      // atoi gives 0 for text that is not a number, and the lower limit raises this to 1, so no
      // median is taken of nothing. A final --runs without a value falls through to the usage
      // message.
      options.runs = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: ota-finish-bench [--quick] [--runs R]\n");
      return 2;
    }
  }
  // Exit status 1 means that a device or measurement failed, and 2 is kept for wrong arguments.
  try {
    return quarry781::bench::run(options);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ota-finish-bench: %s\n", e.what());
    return 1;
  }
}
