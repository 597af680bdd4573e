// Runs a command and records, every few milliseconds, the CPU time its
// threads have used, so that a benchmark can take the CPU of a window it
// timed (a transfer) rather than of the whole run. Each line of OUT is
// "<CLOCK_MONOTONIC us> <CPU ns>"; the CPU is summed over the process's
// threads from /proc/<pid>/task/*/schedstat (nanoseconds, where stat counts
// whole ticks). SIGTERM and SIGINT are passed on; the command's exit status
// is ours.
//   cpu_trace OUT COMMAND [ARG...]
#include <dirent.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

pid_t child = -1;

void forward(int sig) {
  if (child > 0) kill(child, sig);
}

long long mono_us() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000000LL + ts.tv_nsec / 1000;
}

// The CPU the process's live threads have used, or -1 once it is gone.
long long cpu_ns(pid_t pid) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
  DIR* d = opendir(path);
  if (!d) return -1;
  long long sum = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    char f[sizeof path + sizeof e->d_name + 16];
    snprintf(f, sizeof f, "%s/%s/schedstat", path, e->d_name);
    if (FILE* p = fopen(f, "r")) {
      long long ns = 0;
      if (fscanf(p, "%lld", &ns) == 1) sum += ns;
      fclose(p);
    }
  }
  closedir(d);
  return sum;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: cpu_trace OUT COMMAND [ARG...]\n");
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  if (!out) {
    perror(argv[1]);
    return 2;
  }
  child = fork();
  if (child < 0) return 2;
  if (child == 0) {
    execvp(argv[2], argv + 2);
    perror(argv[2]);
    _exit(127);
  }
  struct sigaction sa {};
  sa.sa_handler = forward;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  int status = 0;
  for (;;) {
    pid_t r = waitpid(child, &status, WNOHANG);
    if (r == child) break;
    long long ns = cpu_ns(child);
    if (ns >= 0) fprintf(out, "%lld %lld\n", mono_us(), ns);
    usleep(5000);
  }
  fclose(out);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
