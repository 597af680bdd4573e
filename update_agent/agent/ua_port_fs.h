// File-system side of the porting layer (the agent's part of the run).
#pragma once

#include <string>

#include "ua_int.h"

// Removes "<temp>/flagsFile" after every engine run of a file-system
// partition and logs the result.
void remove_flags_file(ua_device_ops* h);

// Creates the folder that holds `path` (under the root prefix) with all its
// missing ancestors; 0 or -1.
int RecursiveFolderCreater(const char* path, int mode);

// Free bytes the file-system query reports in place of statfs (a stand-in
// for a small partition); -1 queries the real file system.
extern long long ua_fs_free_override;

// A cut file-system update whose delta is gone: what its saves in the temp
// folder make of the tree.
enum fs_saves_result {
  FS_SAVES_OLD,     // the old tree, never changed
  FS_SAVES_BACK,    // the old tree, given back from the saves
  FS_SAVES_NEW,     // the update had finished
  FS_SAVES_FAILED,  // the tree could not be given back
};
fs_saves_result fs_roll_back_saves(ua_device_ops* h);

// Removes the temp folder and all in it; 0, or -1 when it is still there.
int fs_clear_temp(ua_device_ops* h);
// A fresh temp folder for a new update, holding only "rb~open"; 0 or -1.
int fs_open_temp(ua_device_ops* h);

// What the engine noted the last file-system update made (MV_NoteTarget),
// as one word without blanks that the delta record keeps; cleared before
// every engine run.
void fs_clear_notes();
std::string fs_noted_tree();
// The tree still holds what such a record says: every file with its size,
// content, mode and owner, every folder, link and removed path.
bool fs_tree_holds(ua_device_ops* h, const std::string& record);
