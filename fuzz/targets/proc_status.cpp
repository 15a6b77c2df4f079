// The status-text proofs: the bootstrap privilege proof over this process's
// status and the process proof's parent and id lines. Any bytes either
// refuse with one of the proof's tokens or pass; a passing text with one
// more proven line, a non-root id line or another parent no longer passes.
#include <cstdint>
#include <initializer_list>
#include <string>

#include "base/error.h"
#include "env/bootstrap_privileges.h"
#include "fuzz_target.h"
#include "pins/process_proof.h"

namespace {

using quarry781_fuzz::check;

// The refusal message, empty when the text passes.
std::string bootstrap_refusal(const std::string& status) {
  try {
    quarry781::prove_bootstrap_status(status);
    return "";
  } catch (const quarry781::Error& e) {
    return e.what();
  }
}

std::string process_refusal(const std::string& status) {
  try {
    quarry781::prove_process_status(status);
    return "";
  } catch (const quarry781::Error& e) {
    return e.what();
  }
}

std::string with_line(const std::string& status, const char* line) {
  return status + (status.empty() || status.back() == '\n' ? "" : "\n") + line;
}

// The status with every "PPid:\t1" line naming another parent.
std::string with_parent(std::string status, const char* pid) {
  const std::string line = "\nPPid:\t1\n";
  for (size_t at = status.find(line); at != std::string::npos; at = status.find(line, at)) {
    status.replace(at + 7, 1, pid);
  }
  return status;
}

void check_bootstrap(const std::string& status) {
  const std::string refusal = bootstrap_refusal(status);
  if (!refusal.empty()) {
    check(quarry781_fuzz::is_one_of(
              refusal, {"bootstrap_all_root_ids_required", "bootstrap_full_caps_required",
                        "bootstrap_seccomp_disabled_required", "bootstrap_root_status_incomplete"}),
          "a refused status gives one of the bootstrap proof's tokens");
    return;
  }
  check(bootstrap_refusal(with_line(status, "Seccomp:\t0\n")) == "bootstrap_root_status_incomplete",
        "a repeated proven line fails the bootstrap proof");
  check(bootstrap_refusal(with_line(status, "Gid:\t0\t0\t0\t1\n")) ==
            "bootstrap_all_root_ids_required",
        "a non-root id fails the bootstrap proof");
}

void check_process(const std::string& status) {
  const std::string refusal = process_refusal(status);
  if (!refusal.empty()) {
    check(quarry781_fuzz::is_one_of(
              refusal, {"maintenance_bound_process_not_init_child",
                        "maintenance_process_ids_missing", "maintenance_process_not_root",
                        "maintenance_process_status_invalid", "maintenance_process_traced"}),
          "a refused status gives one of the process proof's tokens");
    return;
  }
  check(status.find("\nPPid:\t1\n") != std::string::npos, "a passing status names init as parent");
  check(status.find("\nTracerPid:\t0\n") != std::string::npos, "a passing status names no tracer");
  check(
      process_refusal(with_line(status, "TracerPid:\t0\n")) == "maintenance_process_status_invalid",
      "a second tracer line fails the process proof");
  check(process_refusal(with_parent(status, "2")) == "maintenance_bound_process_not_init_child",
        "a status whose parent is not init fails the process proof");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string status = quarry781_fuzz::input_text(data, size);
  check_bootstrap(status);
  check_process(status);
  return 0;
}
