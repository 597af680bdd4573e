#include "qre_main_api.h"

int main(int argc, char** argv) {
  return kstd_main(argc, argv);
}
