// File-system call-outs of the object-exchange profiles and the call-ins
// that carry their answers back to the calling module as messages.
#pragma once
#include "bt_types.h"
#include "gki_api.h"

typedef UINT16 tBTA_FS_RESULT;
#define BTA_FS_CO_OK 0
#define BTA_FS_CO_FAIL 1
#define BTA_FS_CO_EACCES 2
#define BTA_FS_CO_ENOTEMPTY 3
#define BTA_FS_CO_EOF 4
#define BTA_FS_CO_EODIR 5
#define BTA_FS_CO_EDISKFULL 6  // a write ran out of space

typedef UINT16 tBTA_FS_OPEN_FLAGS;
#define BTA_FS_O_RDONLY 0x0000
#define BTA_FS_O_WRONLY 0x0001
#define BTA_FS_O_RDWR 0x0002
#define BTA_FS_O_CREAT 0x0100
#define BTA_FS_O_EXCL 0x0200
#define BTA_FS_O_TRUNC 0x1000

#define BTA_FS_ACC_EXIST 0
#define BTA_FS_ACC_READ 4
#define BTA_FS_ACC_RDWR 6

#define BTA_FS_A_RDONLY 0x01
#define BTA_FS_A_DIR 0x02

#define BTA_FS_SEEK_SET 0
#define BTA_FS_SEEK_CUR 1
#define BTA_FS_SEEK_END 2

// The daemon's user and group: received files are given to it.
#define BTA_FS_CO_OWNER_ID 1002
// Application id of the phonebook server, which the access check answers apart.
#define BTA_FS_CO_PBS_APP_ID 18
// Stands for the file transfer server's directory-entry event.
#define BTA_FS_CI_DIRENTRY_ANY 0xFFFF
#define BTA_FS_CI_DIRENTRY_FTS 0x0807

typedef struct {
  UINT16 max_file_len;
  UINT16 max_path_len;
  char path_separator;
} tBTA_FS_CONFIG;
extern const tBTA_FS_CONFIG bta_fs_cfg;
extern const tBTA_FS_CONFIG* p_bta_fs_cfg;

typedef struct {
  void* refdata;  // open directory stream of the listing in progress
  UINT32 filesize;
  char crtime[17];  // "YYYYMMDDTHHMMSSZ", UTC
  char* p_name;     // the module's buffer, max_file_len + 1
  UINT8 mode;
} tBTA_FS_DIRENTRY;

// ---- Call-in messages ----
typedef struct {
  BT_HDR hdr;
  tBTA_FS_RESULT status;
  UINT32 file_size;
  int fd;
  UINT32 reserved;
} tBTA_FS_CI_OPEN_EVT;

typedef struct {
  BT_HDR hdr;
  tBTA_FS_RESULT status;
  int fd;
  UINT16 num_read;
} tBTA_FS_CI_READ_EVT;

typedef struct {
  BT_HDR hdr;
  tBTA_FS_RESULT status;
  int fd;
} tBTA_FS_CI_WRITE_EVT;

typedef struct {
  BT_HDR hdr;
  tBTA_FS_RESULT status;
} tBTA_FS_CI_GETDIR_EVT;

typedef tBTA_FS_CI_GETDIR_EVT tBTA_FS_CI_ACTION_EVT;

typedef struct {
  BT_HDR hdr;
  tBTA_FS_RESULT status;
  UINT8* p_addr;  // copy at the end of the message, or none
  UINT32 value_1;
  UINT32 value_2;
  UINT32 value_3;
  UINT8 byte_1;
  UINT8 byte_2;
} tBTA_FS_CI_RESUME_EVT;

typedef struct {
  BT_HDR hdr;
  tBTA_FS_RESULT status;
  UINT32 value_2;
  UINT32 value_1;
  char* p_text;  // copy at the end of the message
} tBTA_FS_CI_RESUME_OP_EVT;

// ---- Call-outs ----
void bta_fs_co_open(const char* p_path, int oflags, UINT32 size, UINT16 evt, UINT8 app_id);
tBTA_FS_RESULT bta_fs_co_close(int fd, UINT8 app_id);
void bta_fs_co_read(int fd, UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);
void bta_fs_co_write(int fd, const UINT8* p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn,
                     UINT8 app_id);
tBTA_FS_RESULT bta_fs_co_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id);
tBTA_FS_RESULT bta_fs_co_access(const char* p_path, int mode, BOOLEAN* p_is_dir, UINT8 app_id);
tBTA_FS_RESULT bta_fs_co_mkdir(const char* p_path, UINT8 app_id);
tBTA_FS_RESULT bta_fs_co_rmdir(const char* p_path, UINT8 app_id);
tBTA_FS_RESULT bta_fs_co_unlink(const char* p_path, UINT8 app_id);
void bta_fs_co_getdirentry(const char* p_path, BOOLEAN first_item, tBTA_FS_DIRENTRY* p_entry,
                           UINT16 evt, UINT8 app_id);
void bta_fs_co_setdir(const char* p_path, UINT8 app_id);
void bta_fs_co_suspend(void);
void bta_fs_co_session_info(void);
void bta_fs_co_resume_op(void);
// Copy, move and permission changes of the file transfer server's actions;
// each reports its status through bta_fs_ci_action on evt.
void bta_fs_co_copy(const char* p_src, const char* p_dest, UINT16 evt, UINT8 app_id);
void bta_fs_co_rename(const char* p_src, const char* p_dest, UINT16 evt, UINT8 app_id);
void bta_fs_co_set_perms(const char* p_path, const UINT8 perms[3], UINT16 evt, UINT8 app_id);
// Renames at once, replacing p_dest (a received file takes its final name).
tBTA_FS_RESULT bta_fs_co_move(const char* p_src, const char* p_dest, UINT8 app_id);
// Ends a listing early: closes its folder, posts nothing.
void bta_fs_co_close_dir(tBTA_FS_DIRENTRY* p_entry);
void bta_fs_co_resume(void);
void bta_fs_co_sess_ssn(void);

// Joins a name a peer sent to a folder of the served root, into p_out (phone path). Refuses
// with BTA_FS_CO_EACCES an empty name, ".", "..", a name with '/' or '\\', a folder outside the
// root, and a result that a symbolic link leads out of the root; BTA_FS_CO_FAIL when the path
// would not fit into max_path_len or out_len.
tBTA_FS_RESULT bta_fs_co_peer_path(const char* p_root, const char* p_folder, const char* p_name,
                                   char* p_out, UINT16 out_len);

// ---- Call-ins ----
void bta_fs_ci_open(int fd, tBTA_FS_RESULT status, UINT32 file_size, UINT16 evt);
void bta_fs_ci_read(int fd, UINT16 num_bytes_read, tBTA_FS_RESULT status, UINT16 evt);
void bta_fs_ci_write(int fd, tBTA_FS_RESULT status, UINT16 evt);
void bta_fs_ci_direntry(tBTA_FS_RESULT status, UINT16 evt);
void bta_fs_ci_action(tBTA_FS_RESULT status, UINT16 evt);
void bta_fs_ci_resume(const UINT8* p_addr, UINT32 value_1, UINT32 value_2, UINT32 value_3,
                      UINT8 byte_1, UINT8 byte_2, tBTA_FS_RESULT status, UINT16 evt);
void bta_fs_ci_resume_op(UINT32 value_1, tBTA_FS_RESULT status, const char* p_text, UINT32 value_2,
                         UINT16 evt);
