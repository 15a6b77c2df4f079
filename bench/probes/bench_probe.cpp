// The benchmark's probe, linked with a device's pins and run inside it.
//
//   probe scan RUNS            RUNS consumer scans: "median_us M min_us L"
//   probe prove RUNS           RUNS namespace proofs: the same and
//                              "processes P" of the last proof
//   probe eligible RUNS        RUNS of the checks made before the intent
//                              beyond the exact state: the lease probe, the
//                              run's prerequisites, the data mount
//   probe time RUNS CMD ARG... RUNS runs of a command from its start to its
//                              exit (output discarded): the same
//   probe inspect|finish MANIFEST SIGNATURE
//                              the program itself; after its output, one line
//                              on standard error: "hashed H rchar R hwm_kib K
//                              wall_us W" (W: entry to result, in the process)
//
// H counts every byte the system passes to SHA-256: the probe defines the
// two entry points the system calls (SHA256 and SHA256_Update), counts,
// and hands the call on to BoringSSL's own. It first proves that each byte
// is counted once.
#include <dlfcn.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "build_pins/build_pins.h"
#include "cli/process_entry.h"
#include "env/data_mount.h"
#include "finish/exact_state.h"
#include "finish/run_prerequisites.h"
#include "manifest/manifest.h"
#include "recovery/namespace_proof.h"
#include "store/consumer_scan.h"

extern char** environ;

namespace {

uint64_t bytes_hashed = 0;
// BoringSSL's one-shot SHA256 may reach SHA256_Update through the probe's
// own definition: bytes already counted once are not counted again.
bool inside_one_shot = false;

template <typename Function>
Function real(const char* name) {
  void* const symbol = ::dlsym(RTLD_NEXT, name);
  if (symbol == nullptr) {
    std::fprintf(stderr, "probe: no %s after the probe's own\n", name);
    std::exit(1);
  }
  return reinterpret_cast<Function>(symbol);
}

}  // namespace

extern "C" int SHA256_Update(SHA256_CTX* context, const void* data, size_t length) {
  static const auto next = real<int (*)(SHA256_CTX*, const void*, size_t)>("SHA256_Update");
  if (!inside_one_shot) bytes_hashed += length;
  return next(context, data, length);
}

extern "C" uint8_t* SHA256(const uint8_t* data, size_t length, uint8_t* out) {
  static const auto next = real<uint8_t* (*)(const uint8_t*, size_t, uint8_t*)>("SHA256");
  bytes_hashed += length;
  inside_one_shot = true;
  uint8_t* const digest = next(data, length, out);
  inside_one_shot = false;
  return digest;
}

namespace {

using Clock = std::chrono::steady_clock;

// Both entry points count a known input exactly once (BoringSSL's one-shot
// form must not reach the counted incremental one).
bool counter_counts_once() {
  const std::string input(1000, 'x');
  uint8_t digest[SHA256_DIGEST_LENGTH];
  const uint64_t before = bytes_hashed;
  SHA256(reinterpret_cast<const uint8_t*>(input.data()), input.size(), digest);
  SHA256_CTX context;
  SHA256_Init(&context);
  SHA256_Update(&context, input.data(), input.size());
  SHA256_Final(digest, &context);
  const bool once = bytes_hashed - before == 2 * input.size();
  bytes_hashed = before;
  return once;
}

// "rchar" of /proc/self/io and "VmHWM" of /proc/self/status.
uint64_t proc_self_value(const char* file, const char* key) {
  FILE* const stream = std::fopen(file, "re");
  if (stream == nullptr) return 0;
  char line[256];
  uint64_t value = 0;
  const size_t key_length = std::strlen(key);
  while (std::fgets(line, sizeof line, stream) != nullptr) {
    if (std::strncmp(line, key, key_length) == 0) {
      value = std::strtoull(line + key_length, nullptr, 10);
      break;
    }
  }
  std::fclose(stream);
  return value;
}

int run_program_entry(int argc, char** argv) {
  if (!counter_counts_once()) {
    std::fprintf(stderr, "probe: the SHA-256 counter does not count each byte once\n");
    return 1;
  }
  const auto start = Clock::now();
  const int status = quarry781::process_entry(argc, argv, std::cout);
  std::cout.flush();
  const long long wall_us =
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  std::fprintf(stderr, "hashed %llu rchar %llu hwm_kib %llu wall_us %lld\n",
               static_cast<unsigned long long>(bytes_hashed),
               static_cast<unsigned long long>(proc_self_value("/proc/self/io", "rchar:")),
               static_cast<unsigned long long>(proc_self_value("/proc/self/status", "VmHWM:")),
               wall_us);
  return status;
}

void print_times(std::vector<long long> micros) {
  std::sort(micros.begin(), micros.end());
  std::printf("median_us %lld min_us %lld", micros[micros.size() / 2], micros.front());
}

// Times of RUNS calls; false at the first refusal (printed).
bool time_calls(int runs, const std::function<void()>& call, std::vector<long long>& micros) {
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    try {
      call();
    } catch (const std::exception& e) {
      std::printf("refused %s\n", e.what());
      return false;
    }
    micros.push_back(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
  }
  return true;
}

int run_command_once(char** argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode == "inspect" || mode == "finish") && argc == 4) return run_program_entry(argc, argv);
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: probe scan|prove|eligible RUNS | time RUNS CMD... | inspect|finish M S\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[2]));
  std::vector<long long> micros;
  const quarry781::BuildPins& pins = quarry781::build_pins();
  quarry781::NamespaceProofResult proof;
  bool ok = false;
  if (mode == "scan") {
    ok = time_calls(
        runs, [&] { quarry781::scan_store_consumers(pins); }, micros);
  } else if (mode == "eligible") {
    // The manifest's one value these checks use: the store root's inode.
    quarry781::Manifest manifest;
    struct stat root;
    if (::stat("/data/.morvane-ota-transactions", &root) != 0) return 1;
    manifest.root_inode = root.st_ino;
    ok = time_calls(
        runs,
        [&] {
          quarry781::probe_store_lease(pins);
          quarry781::prove_run_prerequisites(manifest, pins);
          quarry781::check_data_mount_durable(pins.store_device);
        },
        micros);
  } else if (mode == "prove") {
    ok = time_calls(
        runs, [&] { proof = quarry781::prove_recovery_namespaces({}, pins); }, micros);
  } else if (mode == "time" && argc > 3) {
    ok = time_calls(
        runs, [&] { (void)run_command_once(argv + 3); }, micros);
  }
  if (!ok) return 1;
  print_times(micros);
  if (mode == "prove") std::printf(" processes %u", proof.process_count);
  std::printf("\n");
  return 0;
}
