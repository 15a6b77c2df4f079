#include "fs/bounded_child.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <exception>

#include "fs/unique_fd.h"
#include "fs/write_fully.h"

namespace quarry781 {
namespace {

constexpr char kDone = 'D';
constexpr char kRefused = 'R';

[[noreturn]] void run_child(const std::function<std::string()>& work, int out_fd) {
  std::string answer;
  try {
    answer = kDone + work();
  } catch (const std::exception& e) {
    answer = kRefused + std::string(e.what());
  } catch (...) {
    answer = std::string(1, kRefused);
  }
  // The parent refuses a short answer.
  (void)write_fully(out_fd, answer);
  ::_exit(0);
}

long remaining_ms(const struct timespec& deadline) {
  struct timespec now;
  if (::clock_gettime(CLOCK_MONOTONIC, &now) != 0) return 0;
  return static_cast<long>(deadline.tv_sec - now.tv_sec) * 1000L +
         (deadline.tv_nsec - now.tv_nsec) / 1000000L;
}

enum class Reading { Whole, Overran, Failed };

// Reads to the end of the pipe within the deadline and the bound.
Reading read_answer(int fd, long timeout_ms, size_t max_bytes, std::string& answer) {
  struct timespec deadline;
  if (::clock_gettime(CLOCK_MONOTONIC, &deadline) != 0) return Reading::Failed;
  deadline.tv_sec += timeout_ms / 1000;
  deadline.tv_nsec += (timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  char chunk[4096];
  for (;;) {
    const long left = remaining_ms(deadline);
    if (left <= 0) return Reading::Overran;
    struct pollfd p = {fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Reading::Failed;
    if (ready == 0) return Reading::Overran;
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Reading::Failed;
    if (n == 0) return Reading::Whole;
    answer.append(chunk, static_cast<size_t>(n));
    if (answer.size() > max_bytes + 1) return Reading::Overran;
  }
}

bool exited_cleanly(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

ChildResult run_bounded_child(const std::function<std::string()>& work, long timeout_ms,
                              size_t max_bytes) {
  ChildResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return result;
  const UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  const pid_t child = ::fork();
  if (child < 0) return result;
  if (child == 0) run_child(work, write_end.get());
  write_end.reset();
  std::string answer;
  const Reading reading = read_answer(read_end.get(), timeout_ms, max_bytes, answer);
  // Our own unreaped child: its pid cannot name another process yet.
  if (reading != Reading::Whole) ::kill(child, SIGKILL);
  const bool clean = exited_cleanly(child);
  if (reading == Reading::Overran) {
    result.kind = ChildResult::Kind::Overran;
    return result;
  }
  if (reading != Reading::Whole || !clean || answer.empty()) return result;
  result.kind = answer[0] == kDone      ? ChildResult::Kind::Done
                : answer[0] == kRefused ? ChildResult::Kind::Refused
                                        : ChildResult::Kind::Broken;
  result.text = answer.substr(1);
  return result;
}

}  // namespace quarry781
