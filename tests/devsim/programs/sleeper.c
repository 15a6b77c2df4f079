/* The simulated device's agent and watchdog: a process that sleeps and, on
 * command, holds files open, maps them, or works in a directory, so that
 * tests can put store files in use.
 *
 * Commands arrive in /dev/devsim/NAME.cmd (NAME is the program's base name)
 * when the process receives SIGUSR1; one command a signal:
 *   SEQ open PATH     keep PATH open read-only
 *   SEQ map PATH      map PATH read-only and close the descriptor
 *   SEQ chdir PATH    make PATH the working directory
 *   SEQ release       close and unmap everything, back to "/"
 * After each command it writes "SEQ ok" or "SEQ error ..." to
 * /dev/devsim/NAME.ack.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#ifndef SLEEPER_ROLE
#define SLEEPER_ROLE "sleeper"
#endif

/* Makes the agent's and the watchdog's images differ. */
const char sleeper_role[] = "devsim " SLEEPER_ROLE;

enum { kMaxHeld = 64 };

static volatile sig_atomic_t command_pending = 0;
static int held_fds[kMaxHeld];
static int held_fd_count = 0;
static void* held_maps[kMaxHeld];
static size_t held_map_sizes[kMaxHeld];
static int held_map_count = 0;

static void on_usr1(int signal_number) {
  (void)signal_number;
  command_pending = 1;
}

static const char* run(const char* verb, const char* path) {
  static char error[256];
  if (strcmp(verb, "release") == 0) {
    while (held_fd_count > 0)
      close(held_fds[--held_fd_count]);
    while (held_map_count > 0) {
      --held_map_count;
      munmap(held_maps[held_map_count], held_map_sizes[held_map_count]);
    }
    return chdir("/") == 0 ? NULL : "chdir / failed";
  }
  if (strcmp(verb, "chdir") == 0) {
    if (chdir(path) == 0) return NULL;
  } else if (strcmp(verb, "open") == 0 && held_fd_count < kMaxHeld) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      held_fds[held_fd_count++] = fd;
      return NULL;
    }
  } else if (strcmp(verb, "map") == 0 && held_map_count < kMaxHeld) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd >= 0 && fstat(fd, &st) == 0 && st.st_size > 0) {
      void* map = mmap(NULL, (size_t)st.st_size, PROT_READ, MAP_PRIVATE, fd, 0);
      close(fd);
      if (map != MAP_FAILED) {
        held_maps[held_map_count] = map;
        held_map_sizes[held_map_count++] = (size_t)st.st_size;
        return NULL;
      }
    } else if (fd >= 0) {
      close(fd);
    }
  } else {
    return "unknown command";
  }
  snprintf(error, sizeof error, "%s %s: %s", verb, path, strerror(errno));
  return error;
}

static void handle_command(const char* name) {
  char path[256];
  char line[4352];
  snprintf(path, sizeof path, "/dev/devsim/%s.cmd", name);
  FILE* in = fopen(path, "re");
  if (in == NULL) return;
  const char* failure = "empty command";
  unsigned long seq = 0;
  if (fgets(line, sizeof line, in) != NULL) {
    line[strcspn(line, "\n")] = '\0';
    char verb[32] = "";
    char target[4096] = "";
    if (sscanf(line, "%lu %31s %4095s", &seq, verb, target) >= 2) failure = run(verb, target);
  }
  fclose(in);
  snprintf(path, sizeof path, "/dev/devsim/%s.ack", name);
  FILE* out = fopen(path, "we");
  if (out == NULL) return;
  if (failure == NULL) {
    fprintf(out, "%lu ok\n", seq);
  } else {
    fprintf(out, "%lu error %s\n", seq, failure);
  }
  fclose(out);
}

int main(int argc, char** argv) {
  (void)argc;
  const char* name = strrchr(argv[0], '/');
  name = name != NULL ? name + 1 : argv[0];
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = on_usr1;
  sigaction(SIGUSR1, &action, NULL);

  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR1);
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  for (;;) {
    while (!command_pending)
      sigsuspend(&previous);
    command_pending = 0;
    handle_command(name);
  }
}
