#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

#include "fs/unique_fd.h"

namespace quarry781::test {
namespace {

struct Pipe {
  UniqueFd read;
  UniqueFd write;
};

Pipe make_pipe() {
  int fds[2];
  // Close-on-exec covers the pipe ends themselves; the copies dup2 puts on 1 and 2 do not carry
  // the flag, so an executed program keeps just those.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Drains both pipes together so that neither can fill up and block the child.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open_count = 2;
  while (open_count > 0) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      // A hangup sets revents though only POLLIN was asked for, so any event leads to a read,
      // which then returns 0 at the end of the stream.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished stream stays in the array without waking
        // the loop again.
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
}

}  // namespace

ProgramResult run_child(const std::function<int()>& body) {
  Pipe out = make_pipe();
  Pipe err = make_pipe();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    ::dup2(out.write.get(), 1);
    ::dup2(err.write.get(), 2);
    const int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) ::dup2(null, 0);
    ::_exit(body());
  }
  // While the parent holds a write end, its own reads would never see end of file.
  out.write.reset();
  err.write.reset();

  ProgramResult result;
  drain(out.read.get(), err.read.get(), result.out, result.err);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
  return result;
}

ProgramResult run_program_with_stdout(const std::string& path, const std::vector<std::string>& args,
                                      int stdout_fd) {
  std::vector<std::string> command = {path};
#if defined(OTA_FINISH_TEST_EMULATOR)
  // A cross build's own programs run under its emulator on the host, where
  // it is installed; the host's programs do not. On a machine of the
  // build's own architecture (the 32-bit ARM guest, which has no emulator)
  // they run as they are: the emulator would only stand between the tests
  // and the kernel they are meant to meet.
  const std::string build_dir = OTA_FINISH_TEST_BUILD_DIR;
  if (path.compare(0, build_dir.size(), build_dir) == 0 &&
      ::access(OTA_FINISH_TEST_EMULATOR, X_OK) == 0)
    command.insert(command.begin(), OTA_FINISH_TEST_EMULATOR);
#endif
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& word : command)
    argv.push_back(word.data());
  argv.push_back(nullptr);
  return run_child([&] {
    if (stdout_fd >= 0 && ::dup2(stdout_fd, 1) < 0) return 126;
    // As from a shell: a write to a pipe without a reader raises SIGPIPE.
    ::signal(SIGPIPE, SIG_DFL);
    ::execv(argv[0], argv.data());
    return 127;
  });
}

ProgramResult run_program(const std::string& path, const std::vector<std::string>& args) {
  return run_program_with_stdout(path, args, -1);
}

}  // namespace quarry781::test
