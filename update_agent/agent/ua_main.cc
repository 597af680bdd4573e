/*
 * Hands the command line to ua_main, whose return value becomes the exit status.
 */
#include "ua_int.h"

int main(int argc, char** argv) {
  return ua_main(argc, argv);
}
