#include "kernel_text/proc_stat.h"

#include <string_view>
#include <vector>

#include "base/error.h"
#include "kernel_text/decimal.h"
#include "kernel_text/text_tokens.h"

namespace quarry781 {
namespace {

constexpr uint64_t kKernelThreadFlag = 0x200000;  // PF_KTHREAD
constexpr uint64_t kExitingFlag = 0x4;            // PF_EXITING
constexpr size_t kStartTimeField = 20;            // field 22, counted from field 3
constexpr size_t kFlagsField = 7;                 // field 9, counted from field 3

// The fields after the command name. The last ')' ends the name whatever it
// holds, so a name such as "a) (b" cannot shift the fields.
bool fields_after_name(const std::string& text, std::string& fields) {
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return false;
  fields = text.substr(close + 1);
  return true;
}

uint64_t task_flags(const std::string& text) {
  std::string fields;
  require(fields_after_name(text, fields), "recovery_proc_flags_invalid");
  const std::vector<std::string> tokens = leading_tokens(fields, kFlagsField);
  require(tokens.size() == kFlagsField, "recovery_proc_flags_missing");
  uint64_t flags = 0;
  require(parse_decimal_u64(tokens.back(), flags), "recovery_proc_flags_invalid");
  return flags;
}

}  // namespace

StatStartTime read_proc_stat_start_time(std::string_view text, uint64_t& ticks) {
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return StatStartTime::NoName;
  // Read twice per task by the walk: views, no copies of the fields.
  std::string_view fields[kStartTimeField];
  if (leading_token_views(text.substr(close + 1), fields, kStartTimeField) != kStartTimeField) {
    return StatStartTime::Truncated;
  }
  if (!parse_decimal_u64(std::string(fields[kStartTimeField - 1]), ticks)) {
    return StatStartTime::Invalid;
  }
  return StatStartTime::Read;
}

uint64_t parse_proc_stat_starttime(const std::string& text, const std::string& pid_text) {
  // The first " (" ties the pid to the start of the line, so "12" never
  // matches the line of pid 123.
  const size_t open = text.find(" (");
  const size_t close = text.rfind(')');
  require(open != std::string::npos && close != std::string::npos && close > open &&
              text.compare(0, open, pid_text) == 0 && open == pid_text.size(),
          "recovery_proc_stat_pid_invalid");
  uint64_t start_time = 0;
  const StatStartTime read = read_proc_stat_start_time(text, start_time);
  require(read != StatStartTime::Truncated, "recovery_proc_stat_truncated");
  require(read == StatStartTime::Read, "recovery_proc_starttime_invalid");
  return start_time;
}

char proc_stat_state(const std::string& text) {
  std::string fields;
  require(fields_after_name(text, fields), "recovery_proc_state_invalid");
  const std::vector<std::string> state = leading_tokens(fields, 1);
  require(!state.empty(), "recovery_proc_state_missing");
  return state.front().front();
}

bool proc_stat_is_kernel_thread(const std::string& text) {
  return (task_flags(text) & kKernelThreadFlag) != 0;
}

bool proc_stat_is_exiting(const std::string& text) {
  return (task_flags(text) & kExitingFlag) != 0;
}

bool parse_boot_time(const std::string& proc_stat, uint64_t& btime) {
  std::string value_text;
  uint64_t value = 0;
  if (!labelled_line(proc_stat, "btime ", value_text) || !parse_decimal_u64(value_text, value))
    return false;
  btime = value;
  return true;
}

}  // namespace quarry781
