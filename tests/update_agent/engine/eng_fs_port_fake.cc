// The file-system porting calls the engine links against; engine tests do
// not reach a real tree, so every call fails.
#include "engine_api.h"

namespace {
constexpr uint32_t kFail = 0x80000000;
}

uint32_t MV_GetFileSize(ua_device_ops*, long) {
  return 0x800000D2;
}
uint32_t MV_ResizeFile(ua_device_ops*, long, uint32_t) {
  return 0x800000D1;
}
uint32_t MV_SyncFile(ua_device_ops*, long) {
  return 0x80000021;
}
uint32_t MV_Unlink(ua_device_ops*, const uint16_t*) {
  return kFail;
}
uint32_t MV_MoveFile(ua_device_ops*, const uint16_t*, const uint16_t*) {
  return 0x80000021;
}
uint32_t MV_CopyFile(ua_device_ops*, const uint16_t*, const uint16_t*) {
  return 0x800000CD;
}
uint32_t MV_CreateFolder(ua_device_ops*, const uint16_t*) {
  return kFail;
}
uint32_t MV_SetFileAttributes(ua_device_ops*, const uint16_t*, const uint8_t*, uint32_t) {
  return kFail;
}
uint32_t MV_VerifyLinkReference(ua_device_ops*, const uint16_t*, const uint16_t*) {
  return kFail;
}
uint32_t MV_Link(ua_device_ops*, const uint16_t*, const uint16_t*) {
  return 0x800100E3;
}
uint32_t MV_GetAvailableFreeSpace(ua_device_ops*, const uint16_t*, uint32_t* out) {
  *out = 0xEFFFFFFF;
  return 0;
}
// The engine tests' tree keeps no saves, so their updates run without a
// rollback.
uint32_t MV_SaveEntry(ua_device_ops*, const uint16_t*, const uint16_t*) {
  return kFail;
}
uint32_t MV_RestoreEntry(ua_device_ops*, const uint16_t*, const uint16_t*, uint32_t) {
  return kFail;
}
uint32_t MV_NoteTarget(ua_device_ops*, const uint16_t*, const FsTarget*) {
  return 0;
}
uint32_t MV_CheckNotedTargets(ua_device_ops*) {
  return 0;
}
[[maybe_unused]] static const bool kNoRollback = (eng_fs_rollback = false);
