// The readers of a task's stat line: the start time (the recovery proof's
// parse_proc_stat_starttime and the process proof's stat_start_ticks), the
// state and the task flags. Any bytes either refuse with the reader's token
// or give values; the two start-time readers agree whenever both read one.
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "fuzz_target.h"
#include "kernel_text/proc_stat.h"
#include "kernel_text/text_tokens.h"
#include "pins/process_proof.h"

namespace {

using quarry781_fuzz::check;

// The pid the line begins with, as the recovery proof passes it: the bytes
// before the first " (".
std::string leading_pid(const std::string& text) {
  const size_t open = text.find(" (");
  return open == std::string::npos ? "1" : text.substr(0, open);
}

// Field 22: the 20th token after the last ')', which ends the command name.
std::string field_22(const std::string& text) {
  const std::vector<std::string> fields =
      quarry781::leading_tokens(text.substr(text.rfind(')') + 1), 20);
  return fields.size() == 20 ? fields.back() : "";
}

void check_start_time(const std::string& text) {
  uint64_t start = 0;
  try {
    start = quarry781::parse_proc_stat_starttime(text, leading_pid(text));
  } catch (const quarry781::Error& e) {
    check(quarry781_fuzz::is_one_of(
              e.what(), {"recovery_proc_stat_pid_invalid", "recovery_proc_stat_truncated",
                         "recovery_proc_starttime_invalid"}),
          "a refused start time gives one of its tokens");
    return;
  }
  // The process proof reads one buffer of 8192 bytes and gives 0 for a
  // record that may go on beyond it.
  if (text.size() < 8192) {
    check(quarry781::stat_start_ticks(text) == start, "both start-time readers agree");
  }
  check(std::to_string(start) == field_22(text),
        "the start time is the canonical decimal of field 22");
}

// The line of another pid is refused, whatever its fields.
void check_pid_binding(const std::string& text) {
  try {
    quarry781::parse_proc_stat_starttime(text, "412");
    check(text.compare(0, 5, "412 (") == 0, "a start time is read only from the pid's own line");
  } catch (const quarry781::Error&) {
  }
}

void check_state_and_flags(const std::string& text) {
  try {
    const char state = quarry781::proc_stat_state(text);
    check(!quarry781::is_c_space(state), "the state is the first byte of a field");
  } catch (const quarry781::Error& e) {
    check(quarry781_fuzz::is_one_of(e.what(),
                                    {"recovery_proc_state_invalid", "recovery_proc_state_missing"}),
          "a refused state gives one of its tokens");
  }
  try {
    const bool kernel = quarry781::proc_stat_is_kernel_thread(text);
    const bool exiting = quarry781::proc_stat_is_exiting(text);
    (void)kernel;
    (void)exiting;
  } catch (const quarry781::Error& e) {
    check(quarry781_fuzz::is_one_of(e.what(),
                                    {"recovery_proc_flags_invalid", "recovery_proc_flags_missing"}),
          "refused flags give one of their tokens");
  }
}

}  // namespace

// The boot time of /proc/stat: a refusal leaves the output untouched; an
// accepted value is the canonical decimal of its one "btime " line; a
// second btime line makes the text refused.
void check_boot_time(const std::string& text) {
  uint64_t btime = 0x5eed;
  if (!quarry781::parse_boot_time(text, btime)) {
    check(btime == 0x5eed, "a refused boot time leaves the output untouched");
    return;
  }
  const std::string line = "btime " + std::to_string(btime) + "\n";
  check(text.rfind(line, 0) == 0 || text.find("\n" + line) != std::string::npos,
        "the boot time is its line's canonical decimal");
  const std::string base = text.back() == '\n' ? text : text + "\n";
  uint64_t again = 0;
  check(!quarry781::parse_boot_time(base + "btime 1\n", again), "a second btime line is refused");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text = quarry781_fuzz::input_text(data, size);
  check_start_time(text);
  check_pid_binding(text);
  check_state_and_flags(text);
  check_boot_time(text);
  (void)quarry781::stat_start_ticks(text);
  return 0;
}
