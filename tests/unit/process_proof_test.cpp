#include "pins/process_proof.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "fs_test_util.h"
#include "support/text_file.h"

namespace quarry781 {
namespace {

using test::thrown;

// The start time is field 22, counting the parenthesised name as one field.
std::string stat_line(const std::string& comm, const std::string& start) {
  return "812 (" + comm + ") S 1 812 812 0 -1 4194560 120 0 0 0 5 3 0 0 20 0 1 0 " + start +
         " 2162688 182 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0 0\n";
}

TEST(ProcessProof, StartTicksOfAStatRecord) {
  EXPECT_EQ(stat_start_ticks(stat_line("ruzezerodidavo", "4711")), 4711u);
  EXPECT_EQ(stat_start_ticks(stat_line("a) (b c) 7 7 7", "4711")), 4711u);
  EXPECT_EQ(stat_start_ticks(stat_line("x", "18446744073709551615")), UINT64_MAX);
  const std::string full = stat_line("x", "4711");
  const char* refused[] = {"", "812 (x S 1", "812 (x)"};
  for (const char* text : refused)
    EXPECT_EQ(stat_start_ticks(text), 0u) << text;
  // Cut just before the start time, the record still has a closed name and 21 fields, yet gives 0
  // like the malformed texts.
  EXPECT_EQ(stat_start_ticks(full.substr(0, full.find(" 4711"))), 0u);
  EXPECT_EQ(stat_start_ticks(stat_line("x", "04711")), 0u);
  EXPECT_EQ(stat_start_ticks(stat_line("x", "-4711")), 0u);
  EXPECT_EQ(stat_start_ticks(stat_line("x", "18446744073709551616")), 0u);

  // The longest record one read may return: 8191 bytes pass, a read that
  // filled all 8192 bytes may have cut the record and gives 0.
  std::string longest = stat_line("x", "4711");
  // The blanks go in before the final newline, so the record still ends in one. A record of 150
  // bytes would get 8041 blanks.
  longest.insert(longest.size() - 1, 8191 - longest.size(), ' ');
  ASSERT_EQ(longest.size(), 8191u);
  EXPECT_EQ(stat_start_ticks(longest), 4711u);
  longest.insert(longest.size() - 1, " ");
  EXPECT_EQ(stat_start_ticks(longest), 0u);
}

// A child that sleeps until it is killed. Another process's /proc files
// are read, not our own: an emulator (qemu-user) serves its own copy of
// /proc/self/stat.
class SleepingChild {
 public:
  SleepingChild() : pid_(::fork()) {
    // The child never leaves this loop, so it cannot return from the constructor and run the test
    // body a second time.
    if (pid_ == 0) {
      for (;;)
        ::pause();
    }
  }
  ~SleepingChild() {
    // A failed fork leaves -1 here, and kill(-1, SIGKILL) would signal every process the caller
    // may signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A copy would kill and wait for the same pid twice, and by the second time the pid could belong
  // to another process.
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

TEST(ProcessProof, StartTicksOfARealProcess) {
  const SleepingChild child;
  ASSERT_GT(child.pid(), 0);
  const int32_t pid = static_cast<int32_t>(child.pid());
  const std::string stat = test::read_text_file("/proc/" + std::to_string(pid) + "/stat");
  const uint64_t ticks = proc_start_ticks(pid);
  EXPECT_NE(ticks, 0u);
  // The start time is fixed for the life of a process, so two separate reads can be compared even
  // though other fields may change.
  EXPECT_EQ(ticks, stat_start_ticks(stat));
  EXPECT_EQ(proc_start_ticks(0), 0u);
  EXPECT_EQ(proc_start_ticks(-1), 0u);
  EXPECT_EQ(proc_start_ticks(INT32_MAX), 0u);  // no such process

  // The child reaches pause() at once; wait for it to show as sleeping.
  char state = proc_state(pid);
  // Polls every 10 ms, up to 500 times, so a child that never sleeps fails the check after about
  // five seconds instead of hanging the test.
  for (int i = 0; i < 500 && state != 'S'; ++i) {
    ::usleep(10000);
    state = proc_state(pid);
  }
  EXPECT_EQ(state, 'S');
}

std::string status(const std::string& name, const std::string& ppid, const std::string& uid,
                   const std::string& gid, const std::string& tracer_line = "TracerPid:\t0\n") {
  return "Name:\t" + name + "\nState:\tS (sleeping)\nTgid:\t812\nPid:\t812\nPPid:\t" + ppid + "\n" +
         tracer_line + (uid.empty() ? "" : "Uid:\t" + uid + "\n") +
         (gid.empty() ? "" : "Gid:\t" + gid + "\n") + "FDSize:\t32\n";
}

TEST(ProcessProof, StatusOfARootChildOfInit) {
  EXPECT_EQ(thrown([] { prove_process_status(status("agent", "1", "0\t0\t0\t0", "0\t0\t0\t0")); }),
            "<nothing thrown>");
  struct Case {
    const char* name;
    std::string text;
    const char* token;
  };
  const std::string root = "0\t0\t0\t0";
  const Case cases[] = {
      {"parent 12", status("agent", "12", root, root), "maintenance_bound_process_not_init_child"},
      {"parent 10", status("agent", "10", root, root), "maintenance_bound_process_not_init_child"},
      {"parent named in the command name", status("aPPid:\t1", "12", root, root),
       "maintenance_bound_process_not_init_child"},
      {"no uid line", status("agent", "1", "", root), "maintenance_process_ids_missing"},
      {"no gid line", status("agent", "1", root, ""), "maintenance_process_ids_missing"},
      {"ids named in the command name", status("Uid:\t0\t0\t0\t0", "1", "", root),
       "maintenance_process_ids_missing"},
      {"real uid 2000", status("agent", "1", "2000\t0\t0\t0", root),
       "maintenance_process_not_root"},
      {"saved gid 1000", status("agent", "1", root, "0\t0\t1000\t0"),
       "maintenance_process_not_root"},
      {"file-system gid 1", status("agent", "1", root, "0\t0\t0\t1"),
       "maintenance_process_not_root"},
      {"three ids", status("agent", "1", "0\t0\t0", root), "maintenance_process_not_root"},
      {"traced", status("agent", "1", root, root, "TracerPid:\t4242\n"),
       "maintenance_process_traced"},
      {"no tracer line", status("agent", "1", root, root, ""),
       "maintenance_process_status_invalid"},
      {"tracer line twice", status("agent", "1", root, root, "TracerPid:\t0\nTracerPid:\t9\n"),
       "maintenance_process_status_invalid"},
      {"tracer with a sign", status("agent", "1", root, root, "TracerPid:\t+0\n"),
       "maintenance_process_status_invalid"},
      {"tracer after a space", status("agent", "1", root, root, "TracerPid: 0\n"),
       "maintenance_process_status_invalid"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(thrown([&] { prove_process_status(c.text); }), c.token) << c.name;
  }
}

}  // namespace
}  // namespace quarry781
