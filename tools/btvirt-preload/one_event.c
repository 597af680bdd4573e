// Preloaded into btvirt by tools/btvirt-run: every epoll wait hands back at
// most one event. btvirt runs the handlers of one wait in turn, and a handler
// may free what a later event of the same wait points to (the end of an
// inquiry frees its tick timer when both came due at once). Asked again, the
// kernel reports only what is still in the set.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <sys/epoll.h>
#include <time.h>

static void* Real(const char* name) {
  return dlsym(RTLD_NEXT, name);
}

static int One(int maxevents) {
  return maxevents > 1 ? 1 : maxevents;
}

int epoll_wait(int epfd, struct epoll_event* events, int maxevents, int timeout) {
  static int (*real)(int, struct epoll_event*, int, int);
  if (!real) real = (int (*)(int, struct epoll_event*, int, int))Real("epoll_wait");
  return real(epfd, events, One(maxevents), timeout);
}

int epoll_pwait(int epfd, struct epoll_event* events, int maxevents, int timeout,
                const sigset_t* sigmask) {
  static int (*real)(int, struct epoll_event*, int, int, const sigset_t*);
  if (!real)
    real = (int (*)(int, struct epoll_event*, int, int, const sigset_t*))Real("epoll_pwait");
  return real(epfd, events, One(maxevents), timeout, sigmask);
}

int epoll_pwait2(int epfd, struct epoll_event* events, int maxevents,
                 const struct timespec* timeout, const sigset_t* sigmask) {
  static int (*real)(int, struct epoll_event*, int, const struct timespec*, const sigset_t*);
  if (!real)
    real = (int (*)(int, struct epoll_event*, int, const struct timespec*, const sigset_t*))Real(
        "epoll_pwait2");
  if (!real) {
    errno = ENOSYS;
    return -1;
  }
  return real(epfd, events, One(maxevents), timeout, sigmask);
}
