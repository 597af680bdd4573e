// Installation flow behind the update entry: component checks, scout and
// resume marker, and the dispatch of each delta to the image or the
// file-system update.
#pragma once

#include <cstdint>

#include "engine_int.h"

constexpr uint32_t DLX_ERR_NO_PATH = 0x80000002;
constexpr uint32_t DLX_ERR_BAD_OPERATION = 0x8000012D;
constexpr uint32_t DLX_ERR_NOT_SOURCE = 0x8000013E;
constexpr uint32_t DLX_ERR_NOT_TARGET = 0x8000013F;
// The file-system update is not part of this engine build.

// File access of the temporary folder (paths are 16-bit strings; handles
// are descriptors). Modes: 0 read, 1 create and write, 2 read and write.
uint32_t MV_OpenFile(ua_device_ops* h, const uint16_t* path, uint32_t mode, long* handle);
uint32_t MV_CloseFile(ua_device_ops* h, long handle);
uint32_t MV_ReadFile(ua_device_ops* h, long handle, uint32_t pos, uint8_t* buf, uint32_t size);
uint32_t MV_WriteFile(ua_device_ops* h, long handle, uint32_t pos, const uint8_t* buf,
                      uint32_t size);
uint32_t MV_DeleteFile(ua_device_ops* h, const uint16_t* path);
uint32_t MV_DeleteFolder(ua_device_ops* h, const uint16_t* path);

// The backup file of an image update ("/fw_backup" in the temporary folder)
// while one is open, else -1; backup blocks then go to it.
extern long eng_backup_file;
// Set for one image update whose caller vouches for the source (its
// DeviceDatum's source_checked): the scout pass then reads nothing.
extern bool eng_source_checked;
// Set for one verify call whose caller checks the source as it backs it up;
// the image update then records that check in eng_deferred_source.
extern bool eng_defer_source_check;
extern SourceCheck eng_deferred_source;
// Set by an image update whose final check read its new image back as one
// plain range; cleared before each.
extern WrittenImage eng_written_image;

// The updates the flow dispatches to (replaceable by tests).
using image_update_fn = uint32_t (*)(ua_device_ops* handle, uint32_t rom_start_address,
                                     uint32_t partition_size, uint8_t* ram, uint32_t ram_size,
                                     uint8_t* internal_ram, uint32_t internal_ram_size,
                                     const uint32_t* backup_buffers, uint32_t num_backup,
                                     uint32_t operation, uint32_t constant,
                                     const uint32_t* resume_record);
using fs_update_fn = uint32_t (*)(ua_device_ops* handle, const uint16_t* source_root,
                                  const uint16_t* target_root, const uint16_t* temp_folder,
                                  const uint16_t* partition_name, uint8_t* ram, uint32_t ram_size,
                                  uint32_t operation);
extern image_update_fn eng_image_update;
extern fs_update_fn eng_fs_update;

uint32_t image_update_main(ua_device_ops* handle, uint32_t rom_start_address,
                           uint32_t partition_size, uint8_t* ram, uint32_t ram_size,
                           uint8_t* internal_ram, uint32_t internal_ram_size,
                           const uint32_t* backup_buffers, uint32_t num_backup_addresses,
                           uint32_t operation, uint32_t constant, const uint32_t* resume_record);
uint32_t fs_update_main(ua_device_ops* handle, const uint16_t* source_root,
                        const uint16_t* target_root, const uint16_t* temp_folder,
                        const uint16_t* partition_name, uint8_t* ram, uint32_t ram_size,
                        uint32_t operation);

uint32_t install_delta(DeviceDatum* dd);
uint32_t check_component_deltas(DeviceDatum* dd);
uint32_t run_delta_update(DeviceDatum* dd, const delta_preamble* pre, const partition_map* map,
                          uint32_t operation);
uint32_t write_update_marker(DeviceDatum* dd);
// True only when the marker opens, reads whole and holds this delta's
// signature; any failure on the way counts as no marker.
bool update_marker_valid(DeviceDatum* dd);
void remove_section_folders(DeviceDatum* dd, const partition_map* map);
