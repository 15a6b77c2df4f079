#include "kernel_text/proc_stat.h"

#include <gtest/gtest.h>

#include "support/text_file.h"

#include "kernel_text/decimal.h"

#include "fs_test_util.h"

namespace quarry781 {
namespace {

using test::thrown;

// A stat line of pid with the given command name, flags and start time,
// followed by the rest of a kernel line (52 fields in all).
std::string stat_line(const std::string& pid, const std::string& comm, const std::string& flags,
                      const std::string& start) {
  // Counting pid as field 1 and the parenthesised name as field 2, flags lands in field 9 and
  // start in field 22. Adding or dropping a number before either one moves it and breaks the tests
  // below.
  return pid + " (" + comm + ") S 1 100 100 0 -1 " + flags + " 120 0 0 0 5 3 0 0 20 0 1 0 " +
         start +
         " 2162688 182 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0 0 0 0 0 0 0 0 "
         "0\n";
}

TEST(ProcStat, StartTimeOfTheLine) {
  EXPECT_EQ(parse_proc_stat_starttime(stat_line("1234", "agent", "4194560", "98765"), "1234"),
            98765u);
  // A command name holding ") (" and spaces cannot shift the fields.
  EXPECT_EQ(parse_proc_stat_starttime(stat_line("7", "a) (b c) 9 9", "0", "42"), "7"), 42u);
  // The longest record: a 15-byte name and the largest start time.
  EXPECT_EQ(parse_proc_stat_starttime(
                stat_line("4194304", "123456789012345", "0", "18446744073709551615"), "4194304"),
            UINT64_MAX);
}

TEST(ProcStat, StartTimeRefusals) {
  struct Case {
    const char* name;
    std::string text;
    std::string pid;
    const char* token;
  };
  const std::string full = stat_line("123", "x", "0", "5");
  // The search text includes the next field because " 5 " alone would match field 14, which is
  // also 5, and cut the line too early.
  const std::string cut = full.substr(0, full.find(" 5 2162688"));  // after field 21
  // The first two cases have one pid as a prefix of the other, so the pid must match as a whole.
  // In "closing before opening" the expected pid itself contains the parenthesis, so the text does
  // start with that pid and only the order of the parentheses is wrong.
  const Case cases[] = {
      {"pid 1234 against 123", stat_line("1234", "x", "0", "5"), "123",
       "recovery_proc_stat_pid_invalid"},
      {"pid 12 against 123", stat_line("12", "x", "0", "5"), "123",
       "recovery_proc_stat_pid_invalid"},
      {"no opening", "123 x) S", "123", "recovery_proc_stat_pid_invalid"},
      {"no closing", "123 (x S 1", "123", "recovery_proc_stat_pid_invalid"},
      {"closing before opening", "1)23 (x", "1)23", "recovery_proc_stat_pid_invalid"},
      {"empty", "", "123", "recovery_proc_stat_pid_invalid"},
      {"cut after field 21", cut, "123", "recovery_proc_stat_truncated"},
      {"leading zero", stat_line("123", "x", "0", "05"), "123", "recovery_proc_starttime_invalid"},
      {"sign", stat_line("123", "x", "0", "+5"), "123", "recovery_proc_starttime_invalid"},
      {"2^64", stat_line("123", "x", "0", "18446744073709551616"), "123",
       "recovery_proc_starttime_invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrown([&] { parse_proc_stat_starttime(c.text, c.pid); }), c.token) << c.name;
  }
}

TEST(ProcStat, StateAndKernelThreadFlag) {
  // The state follows the last closing parenthesis: stopping at the first one in "a) Z (b" would
  // give Z instead of S.
  EXPECT_EQ(proc_stat_state(stat_line("9", "a) Z (b", "0", "1")), 'S');
  EXPECT_EQ(proc_stat_state("9 (zombie)   Z 1"), 'Z');
  EXPECT_EQ(thrown([] { proc_stat_state("9 (no close"); }), "recovery_proc_state_invalid");
  // Blanks and a newline after the name do not count as a state.
  EXPECT_EQ(thrown([] { proc_stat_state("9 (x) \n "); }), "recovery_proc_state_missing");

  // 2129984 is 0x208040 and contains 0x200000, the kernel's PF_KTHREAD bit; 4194560 is 0x400100
  // and does not.
  EXPECT_TRUE(proc_stat_is_kernel_thread(stat_line("2", "kthreadd", "2129984", "0")));
  EXPECT_FALSE(proc_stat_is_kernel_thread(stat_line("9", "agent", "4194560", "0")));
  EXPECT_FALSE(proc_stat_is_kernel_thread(stat_line("9", "agent", "0", "0")));
  EXPECT_EQ(thrown([] { proc_stat_is_kernel_thread(stat_line("9", "a", "02129984", "0")); }),
            "recovery_proc_flags_invalid");
  EXPECT_EQ(thrown([] { proc_stat_is_kernel_thread("9 (x S 1"); }), "recovery_proc_flags_invalid");
  // This line ends at field 8, one short of the flags, so it is reported as missing. A name that
  // is never closed, as above, is reported as invalid.
  EXPECT_EQ(thrown([] { proc_stat_is_kernel_thread("9 (x) S 1 2 3 4 5"); }),
            "recovery_proc_flags_missing");
}

TEST(SystemStat, BootTimeIsTheOneBtimeLine) {
  const std::string cpu = "cpu  1 2 3 4 5 6 7 0 0 0\ncpu0 1 2 3 4 5 6 7 0 0 0\nintr 9 0 1\n";
  const struct {
    const char* name;
    std::string text;
    bool accepted;
    uint64_t btime;
  } cases[] = {
      {"kernel table", cpu + "ctxt 42\nbtime 1792137600\nprocesses 9\n", true, 1792137600},
      {"first line", "btime 7\n", true, 7},
      {"missing", cpu + "ctxt 42\n", false, 0},
      {"twice", cpu + "btime 1\nbtime 2\n", false, 0},
      {"no line end", cpu + "btime 12", false, 0},
      {"leading zero", cpu + "btime 012\n", false, 0},
      {"sign", cpu + "btime +12\n", false, 0},
      {"two spaces", cpu + "btime  12\n", false, 0},
      {"another label", cpu + "xbtime 12\n", false, 0},
      {"beyond 64 bits", cpu + "btime 18446744073709551616\n", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t btime = 5;
    EXPECT_EQ(parse_boot_time(c.text, btime), c.accepted) << c.name;
    EXPECT_EQ(btime, c.accepted ? c.btime : 5u) << c.name;
  }
  // This machine's own table.
  uint64_t btime = 0;
  EXPECT_TRUE(parse_boot_time(test::read_text_file("/proc/stat"), btime));
  EXPECT_GT(btime, 0u);
}

TEST(ProcStat, ExitingFlag) {
  // 0x400044: PF_EXITING (0x4) among other flags; 0x400040 the same without.
  EXPECT_TRUE(proc_stat_is_exiting(stat_line("9", "agent", "4194372", "0")));
  EXPECT_FALSE(proc_stat_is_exiting(stat_line("9", "agent", "4194368", "0")));
  // 0x208040 has no 0x4 bit, so a running kernel thread does not count as exiting.
  EXPECT_FALSE(proc_stat_is_exiting(stat_line("2", "kthreadd", "2129984", "0")));
  EXPECT_EQ(thrown([] { proc_stat_is_exiting(stat_line("9", "a", "+4", "0")); }),
            "recovery_proc_flags_invalid");
  EXPECT_EQ(thrown([] { proc_stat_is_exiting("9 (x) R 1 2 3"); }), "recovery_proc_flags_missing");
}

TEST(ProcStat, ParseDecimalEdges) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  };
  // One trailing newline is accepted, a second is not. Signs, blanks and leading zeros are
  // refused, so a number has just one accepted spelling apart from that newline. UINT64_MAX passes
  // and one more is refused instead of wrapping to 0.
  const Case cases[] = {
      {"0", true, 0},
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551615\n", true, UINT64_MAX},
      {"42\n", true, 42},
      {"18446744073709551616", false, 0},
      {"99999999999999999999", false, 0},
      {"000000000000000000001", false, 0},
      {"00", false, 0},
      {"01", false, 0},
      {"", false, 0},
      {"\n", false, 0},
      {"42\n\n", false, 0},
      {"-1", false, 0},
      {"+1", false, 0},
      {"1 ", false, 0},
      {" 1", false, 0},
      {"1x", false, 0},
  };
  for (const Case& c : cases) {
    // No case parses to 7, so finding 7 afterwards shows that a refused text left the output
    // untouched.
    uint64_t value = 7;
    EXPECT_EQ(parse_decimal_u64(c.text, value), c.ok) << "'" << c.text << "'";
    EXPECT_EQ(value, c.ok ? c.value : 7u) << "'" << c.text << "'";
  }
}

}  // namespace
}  // namespace quarry781
