// Public interface of the delta engine: its update entry and the porting
// functions it calls back in the agent. The handle of every porting call is
// the agent's device record, opaque to the engine.
#pragma once

#include <cstdint>

#include "eng_update.h"

// Delta reading and offset mapping.
uint32_t MV_GetDelta(ua_device_ops* h, uint8_t* buf, uint32_t offset, uint32_t size);
uint32_t MV_MapDeltaOffset(ua_device_ops* h, uint32_t offset, uint32_t* mapped);

// Source and target image blocks.
uint32_t MV_ReadSource(ua_device_ops* h, uint8_t* buf, uint32_t address, uint32_t size);
uint32_t MV_ReadSourceNew(ua_device_ops* h, uint8_t* buf, uint32_t address, uint32_t size);
uint32_t MV_WriteTarget(ua_device_ops* h, uint32_t address, uint8_t* buf);
uint32_t MV_GetBlockSize(ua_device_ops* h);

// Backup blocks of an image update (offsets inside the backup store).
uint32_t MV_ReadBackupBlock(ua_device_ops* h, uint8_t* buf, uint32_t offset, uint32_t size);
uint32_t MV_WriteBackupBlock(ua_device_ops* h, uint32_t offset, uint8_t* buf);

uint32_t MV_Progress(ua_device_ops* h, uint32_t percent);
uint32_t MV_KickWatchdog();
uint32_t MV_PrintLog(ua_device_ops* h, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
uint32_t MV_PrintFSLog(ua_device_ops* h, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));

// File-system partitions: files, folders, links and attributes under the
// mount point (paths are 16-bit strings, handles POSIX descriptors). The
// open, close, read, write and delete calls are declared in eng_entry.h.
uint32_t MV_GetFileSize(ua_device_ops* h, long handle);
uint32_t MV_ResizeFile(ua_device_ops* h, long handle, uint32_t size);
uint32_t MV_SyncFile(ua_device_ops* h, long handle);
uint32_t MV_Unlink(ua_device_ops* h, const uint16_t* path);
uint32_t MV_MoveFile(ua_device_ops* h, const uint16_t* old_path, const uint16_t* new_path);
uint32_t MV_CopyFile(ua_device_ops* h, const uint16_t* source, const uint16_t* dest);
uint32_t MV_CreateFolder(ua_device_ops* h, const uint16_t* path);
uint32_t MV_SetFileAttributes(ua_device_ops* h, const uint16_t* path, const uint8_t* attribs,
                              uint32_t size);
uint32_t MV_VerifyLinkReference(ua_device_ops* h, const uint16_t* link, const uint16_t* target);
uint32_t MV_Link(ua_device_ops* h, const uint16_t* link, const uint16_t* target);
// Rollback of a file-system update: MV_SaveEntry records what `path` is
// (nothing, a file with its content, a link, a folder, with mode and owner)
// into the file `save`; MV_RestoreEntry puts it back, in two phases over all
// paths: 0 (deepest first) removes what the update made there, 1 (shallowest
// first) recreates the saved state; phase 2 forgets the save. All may be run
// again after a cut. A file "rb~open" the caller leaves in the temp folder is
// deleted once the new tree is complete, before the saves are dropped.
uint32_t MV_SaveEntry(ua_device_ops* h, const uint16_t* path, const uint16_t* save);
uint32_t MV_RestoreEntry(ua_device_ops* h, const uint16_t* path, const uint16_t* save,
                         uint32_t phase);
// False for a port whose MV_SaveEntry keeps nothing: its in-place
// file-system updates then run without a rollback.
extern bool eng_fs_rollback;
// What a complete file-system update leaves at one path.
enum fs_target_kind : uint8_t {
  FS_TARGET_ABSENT,
  FS_TARGET_FILE,  // of `size` bytes whose CRC-32 is `crc`
  FS_TARGET_FOLDER,
  FS_TARGET_LINK,     // to `reference`
  FS_TARGET_EMPTIED,  // absent, or a folder that still holds entries
};
struct FsTarget {
  fs_target_kind kind;
  uint32_t size, crc;
  const uint8_t* attributes;  // length byte and text, or null: any mode and owner
  const uint16_t* reference;
};
// At the end of a successful update in place the engine notes, path by path
// in the order the update makes them, what the tree must hold (a later note
// of a path stands for an earlier one), so that the caller can keep it;
// MV_CheckNotedTargets then tells whether the tree holds all of it (0, or
// 0x8000013F), which the engine asks when the run took over a cut one.
uint32_t MV_NoteTarget(ua_device_ops* h, const uint16_t* path, const FsTarget* t);
uint32_t MV_CheckNotedTargets(ua_device_ops* h);
// Free bytes of the partition named `name` ("Platform", "Ua"); other names
// give 0xEFFFFFFF without a query.
uint32_t MV_GetAvailableFreeSpace(ua_device_ops* h, const uint16_t* name, uint32_t* out);
