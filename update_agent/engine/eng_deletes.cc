// Delete-list entry points of reverse deltas, apart from the file-system
// update so that the image paths that reach them link without it.
#include "eng_fs.h"
#include "engine_int.h"

uint32_t check_deletes_sig() {
  eng_log("Mirvato: Using wrong check_deletes_sig function!\n");
  return eng_fail(FS_ERR_DELETE_LIST);
}

void fill_deletes() {
  eng_log("Mirvato: Using wrong fill_deletes function!\n");
  eng_fail(FS_ERR_DELETE_LIST);
}

void read_all_deletes() {
  eng_log("Mirvato: Using wrong read_all_deletes function!\n");
  eng_fail(FS_ERR_DELETE_LIST);
}
