// File-system update: one file-system delta applied file by file to a
// mounted tree through the agent's file porting functions.
#pragma once

#include <cstdint>

#include "eng_entry.h"

constexpr uint32_t FS_SKIPPED = 0x3FFFFFFF;
constexpr uint32_t FS_OPTIONAL = 0x40000000;
constexpr uint32_t FS_SAME_NAME = 0x80000000;
constexpr uint32_t FS_SIZE_MASK = 0x3FFFFFFF;
constexpr uint32_t FS_FILE_HEADER_SIZE = 26;

// A name or a link reference of the delta that is not a path inside the
// partition (a ".." part, a unit above 0xFF, too long for the file calls).
constexpr uint32_t FS_ERR_BAD_PATH = 0x80000148;
constexpr uint32_t FS_ERR_DELETE_LIST = 0x8000002B;
// The tree could not be saved for a rollback: nothing was changed.
constexpr uint32_t FS_ERR_ROLLBACK = 0x80000149;
// The temp folder holds the saves of another delta's update, which may have
// changed the tree already: this delta is not applied over it.
constexpr uint32_t FS_ERR_OTHER_SAVES = 0x8000014A;

// Longest path the file calls take (root, name and temporary suffix).
constexpr uint32_t FS_PATH_MAX = 255;

// Delete-list entry points of reverse deltas: this engine carries none.
uint32_t check_deletes_sig();
void fill_deletes();
void read_all_deletes();
