/*
 * Checks the arguments and hands over to ecompass_main, whose result becomes the exit status; any
 * other argument prints the usage and returns 2.
 */
#include <cstdio>
#include <cstring>

#include "daemon_api.h"

int main(int argc, char** argv) {
  bool foreground = false;
  for (int i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-f") == 0 || strcmp(argv[i], "--foreground") == 0) {
      foreground = true;
    } else {
      fprintf(stderr, "usage: %s [-f|--foreground]\n", argv[0]);
      return 2;
    }
  }
  return ecompass_main(foreground);
}
