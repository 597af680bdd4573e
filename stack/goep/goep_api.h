// Generic object exchange: what every OBEX profile needs around the engine
// (its SDP record, its security registration, messages to the stack task,
// file results posted back to it).
#pragma once
#include "bt_types.h"
#include "gki_api.h"

typedef UINT8 tGOEP_ERRORS;
#define GOEP_SUCCESS 0
#define GOEP_ERROR 1
#define GOEP_RESOURCES 2
#define GOEP_INVALID_PARAM 3

// File-result messages of the asynchronous file operations.
typedef struct {
  BT_HDR hdr;
  UINT32 fd;
  UINT16 status;
  UINT32 file_size;
} tGOEP_OPEN_RSP;

typedef struct {
  BT_HDR hdr;
  UINT32 fd;
  UINT16 status;
  UINT16 bytes_read;
} tGOEP_READ_RSP;

typedef struct {
  BT_HDR hdr;
  UINT32 fd;
  UINT16 status;
} tGOEP_WRITE_RSP;

typedef struct {
  BT_HDR hdr;
  UINT16 status;
} tGOEP_DIRENTRY_RSP;

void GOEP_Init(void);
UINT8 GOEP_SetTraceLevel(UINT8 new_level);

tGOEP_ERRORS GOEP_Register(const char* p_name, UINT32* p_record, UINT8 scn, UINT8 class_count,
                           const UINT16* p_class_uuids, UINT16 profile_uuid,
                           UINT16 profile_version);
tGOEP_ERRORS GOEP_Register2(const char* p_name, UINT32* p_record, UINT16 psm, UINT8 class_count,
                            const UINT16* p_class_uuids, UINT16 profile_uuid,
                            UINT16 profile_version);
tGOEP_ERRORS GOEP_AddProtoLists(UINT32 record, UINT8 scn);
BOOLEAN GOEP_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                              UINT8 security_level, UINT8 scn);

void GOEP_SendMsg(void* p_msg);
void GOEP_FreeBuf(void** p_buf);
void GOEP_OpenRsp(UINT32 fd, UINT16 status, UINT32 file_size, UINT16 event);
void GOEP_ReadRsp(UINT32 fd, UINT16 status, UINT16 bytes_read, UINT16 event);
void GOEP_WriteRsp(UINT32 fd, UINT16 status, UINT16 event);
void GOEP_DirentryRsp(UINT16 status, UINT16 event);

const char* GOEP_ErrorName(tGOEP_ERRORS code);
