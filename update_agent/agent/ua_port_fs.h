// File-system side of the porting layer (the agent's part of the run).
#pragma once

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
