#include "cli/inherited_state.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/device_paths.h"
#include "base/error.h"
#include "fs/dir_entries.h"
#include "fs/unique_fd.h"
#include "kernel_text/decimal.h"

namespace quarry781 {

const LimitNeed kLimitNeeds[6] = {
    {RLIMIT_NOFILE, "RLIMIT_NOFILE", 1024},  {RLIMIT_FSIZE, "RLIMIT_FSIZE", 1048576},
    {RLIMIT_CPU, "RLIMIT_CPU", 3600},        {RLIMIT_AS, "RLIMIT_AS", 268435456},
    {RLIMIT_DATA, "RLIMIT_DATA", 268435456}, {RLIMIT_STACK, "RLIMIT_STACK", 8388608},
};

namespace {

constexpr char kDevNull[] = "/dev/null";

// A standard descriptor left unset would be the number the next open
// gets: the journal opened as descriptor 2 would take whatever a library
// writes to standard error.
void occupy_standard_descriptors() {
  bool output_unset = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1) continue;
    require(errno == EBADF, "bootstrap_standard_descriptors_unusable");
    // open returns the lowest free number: this one.
    UniqueFd null(::open(kDevNull, O_RDWR | O_NOCTTY));
    require(null.valid() && null.get() == fd, "bootstrap_standard_descriptors_unusable");
    (void)null.release();
    if (fd == 1) output_unset = true;
  }
  require(!output_unset, "bootstrap_standard_output_closed");
}

// Every descriptor above 2, read from the kernel's own table (a descriptor
// may lie above the current limit: opened before the limit was lowered).
void close_inherited_descriptors() {
  std::vector<int> inherited;
  {
    DirEntries listing = DirEntries::listing_of_path(kOwnDescriptorsPath);
    if (!listing.valid()) throw Error(syscall_message("list", kOwnDescriptorsPath));
    std::string name;
    while (listing.next_name(name)) {
      uint64_t fd = 0;
      if (name == "." || name == "..") continue;
      require(parse_decimal_u64(name, fd) && fd <= 0x7fffffff,
              "bootstrap_descriptor_table_unreadable");
      if (fd > 2) inherited.push_back(static_cast<int>(fd));
    }
    if (errno != 0) throw Error(syscall_message("list", kOwnDescriptorsPath));
    // The listing's own descriptor is among those listed; closing it here
    // leaves it out of the closes below, which then fail with EBADF.
    require(listing.close(), "bootstrap_descriptor_table_unreadable");
  }
  // Each taken over by an owner and closed with it (a close that reports
  // an error has still released the number; it is never retried).
  for (const int fd : inherited)
    UniqueFd owned(fd);
}

void reset_signals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  for (int signal = 1; signal < NSIG; ++signal) {
    if (signal == SIGKILL || signal == SIGSTOP) continue;
    action.sa_handler =
        (signal == SIGHUP || signal == SIGPIPE || signal == SIGXFSZ) ? SIG_IGN : SIG_DFL;
    // Numbers the C library reserves for itself (its real-time signals) are
    // refused with EINVAL and stay as they are.
    if (::sigaction(signal, &action, nullptr) != 0 && errno != EINVAL) {
      throw Error(syscall_message("sigaction", std::to_string(signal)));
    }
  }
  sigset_t none;
  sigemptyset(&none);
  require(::sigprocmask(SIG_SETMASK, &none, nullptr) == 0, "bootstrap_signal_mask_unset");
}

// Two ways to end the process later survive exec and would stop a run
// half done: an interval timer (its SIGALRM, SIGVTALRM or SIGPROF ends the
// process by default) and the parent-death signal (SIGKILL when the shell
// that started it goes, an adb connection lost). Both are disarmed.
void disarm_inherited_timers() {
  const struct itimerval none {};
  for (const int timer : {ITIMER_REAL, ITIMER_VIRTUAL, ITIMER_PROF}) {
    require(::setitimer(timer, &none, nullptr) == 0, "bootstrap_timer_unset");
  }
  require(::prctl(PR_SET_PDEATHSIG, 0, 0, 0, 0) == 0, "bootstrap_timer_unset");
}

uint64_t limit_value(rlim_t value) {
  return value == RLIM_INFINITY ? UINT64_MAX : static_cast<uint64_t>(value);
}

std::string limit_text(rlim_t value) {
  return value == RLIM_INFINITY ? "unlimited"
                                : std::to_string(static_cast<unsigned long long>(value));
}

// The soft limit raised to the hard one, which needs no privilege; a hard
// limit below the need raised too, which needs CAP_SYS_RESOURCE in the
// first user namespace. A limit that stays below the need refuses, naming
// the limit, its value and the need.
void raise_limit(const LimitNeed& need) {
  struct rlimit limit;
  require(::getrlimit(need.resource, &limit) == 0, "bootstrap_resource_limit_unreadable");
  const struct rlimit inherited = limit;
  if (limit_value(limit.rlim_max) < need.least) limit.rlim_max = static_cast<rlim_t>(need.least);
  limit.rlim_cur = limit.rlim_max;
  if (limit.rlim_cur != inherited.rlim_cur || limit.rlim_max != inherited.rlim_max) {
    if (::setrlimit(need.resource, &limit) == 0) return;
    require(errno == EPERM, "bootstrap_resource_limit_unset");
    // Unprivileged over the hard limit: the soft one up to it is all there is.
    limit = inherited;
    limit.rlim_cur = limit.rlim_max;
    require(::setrlimit(need.resource, &limit) == 0, "bootstrap_resource_limit_unset");
  }
  require(limit_value(limit.rlim_cur) >= need.least,
          join_detail("bootstrap_resource_limit_too_low:",
                      std::string(need.name) + " " + limit_text(inherited.rlim_max) + " below " +
                          std::to_string(static_cast<unsigned long long>(need.least))));
}

}  // namespace

void normalize_inherited_state() {
  occupy_standard_descriptors();
  close_inherited_descriptors();
  ::umask(0);
  disarm_inherited_timers();
  reset_signals();
  for (const LimitNeed& need : kLimitNeeds)
    raise_limit(need);
}

}  // namespace quarry781
