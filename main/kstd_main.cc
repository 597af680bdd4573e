#include <pthread.h>
#include <signal.h>

#include "qre_main_api.h"

int main(int argc, char** argv) {
  // The signal thread's signals are blocked before anything else runs: one
  // that arrives during start-up stays pending until that thread takes it,
  // instead of ending the process by its default action.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGUSR2);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  return kstd_main(argc, argv);
}
