// SDP: local service database, data elements, discovery client and
// Device Identification records.
#pragma once
#include "bt_types.h"
#include "gki_api.h"

// ---- Data element types and size indexes ----
#define NULL_DESC_TYPE 0
#define UINT_DESC_TYPE 1
#define TWO_COMP_INT_DESC_TYPE 2
#define UUID_DESC_TYPE 3
#define TEXT_STR_DESC_TYPE 4
#define BOOLEAN_DESC_TYPE 5
#define DATA_ELE_SEQ_DESC_TYPE 6
#define DATA_ELE_ALT_DESC_TYPE 7
#define URL_DESC_TYPE 8

#define SIZE_ONE_BYTE 0
#define SIZE_TWO_BYTES 1
#define SIZE_FOUR_BYTES 2
#define SIZE_EIGHT_BYTES 3
#define SIZE_SIXTEEN_BYTES 4
#define SIZE_IN_NEXT_BYTE 5
#define SIZE_IN_NEXT_WORD 6
#define SIZE_IN_NEXT_LONG 7

// ---- Results ----
#define SDP_SUCCESS 0x0000
#define SDP_INVALID_VERSION 0x0001
#define SDP_INVALID_SERV_REC_HDL 0x0002
#define SDP_INVALID_REQ_SYNTAX 0x0003
#define SDP_INVALID_PDU_SIZE 0x0004
#define SDP_INVALID_CONT_STATE 0x0005
#define SDP_NO_RESOURCES 0x0006
#define SDP_DI_REG_FAILED 0x0007
#define SDP_DI_DISC_FAILED 0x0008
#define SDP_NO_DI_RECORD_FOUND 0x0009
#define SDP_ERR_ATTR_NOT_PRESENT 0x000A
#define SDP_ILLEGAL_PARAMETER 0x000B
#define SDP_NO_RECS_MATCH 0xFFF0
#define SDP_CONN_FAILED 0xFFF1
#define SDP_CFG_FAILED 0xFFF2
#define SDP_GENERIC_ERROR 0xFFF3
#define SDP_DB_FULL 0xFFF4
#define SDP_SECURITY_ERR 0xFFF6
#define SDP_CONN_REJECTED 0xFFF7
#define SDP_CANCEL 0xFFF8

// ---- Attribute ids and UUIDs used by the stack ----
#define ATTR_ID_SERVICE_RECORD_HDL 0x0000
#define ATTR_ID_SERVICE_CLASS_ID_LIST 0x0001
#define ATTR_ID_SERVICE_RECORD_STATE 0x0002
#define ATTR_ID_SERVICE_ID 0x0003
#define ATTR_ID_PROTOCOL_DESC_LIST 0x0004
#define ATTR_ID_BROWSE_GROUP_LIST 0x0005
#define ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST 0x0006
#define ATTR_ID_BT_PROFILE_DESC_LIST 0x0009
#define ATTR_ID_DOCUMENTATION_URL 0x000A
#define ATTR_ID_CLIENT_EXE_URL 0x000B
#define ATTR_ID_ADDITION_PROTO_DESC_LISTS 0x000D
#define ATTR_ID_SERVICE_NAME 0x0100
#define ATTR_ID_SERVICE_DESCRIPTION 0x0101
#define ATTR_ID_DI_PROFILE_VERSION 0x0200
#define ATTR_ID_VENDOR_ID 0x0201
#define ATTR_ID_PRODUCT_ID 0x0202
#define ATTR_ID_PRODUCT_VERSION 0x0203
#define ATTR_ID_PRIMARY_RECORD 0x0204
#define ATTR_ID_VENDOR_ID_SOURCE 0x0205

#define UUID_PROTOCOL_RFCOMM 0x0003
#define UUID_PROTOCOL_L2CAP 0x0100
#define UUID_SERVCLASS_PUBLIC_BROWSE_GROUP 0x1002
#define UUID_SERVCLASS_PNP_INFORMATION 0x1200

#define SDP_PSM 0x0001
#define SDP_MAX_UUID_FILTERS 3
#define SDP_MAX_ATTR_FILTERS 15
#define SDP_MAX_LIST_ELEMS 3
#define SDP_MAX_PROTO_PARAMS 2

// A UUID as the client and the comparisons carry it: 16-bit and 32-bit
// values native, 128-bit values big-endian as on air.
typedef struct {
  UINT16 len;  // 2, 4 or 16
  UINT8 pad[2];
  union {
    UINT16 uuid16;
    UINT32 uuid32;
    UINT8 uuid128[16];
  } uu;
} tSDP_UUID_VALUE;
static_assert(sizeof(tSDP_UUID_VALUE) == 20, "tSDP_UUID_VALUE is 20 bytes");

typedef struct {
  UINT16 protocol_uuid;
  UINT16 num_params;
  UINT16 params[SDP_MAX_PROTO_PARAMS];
} tSDP_PROTO_ELEMENT;

typedef struct {
  UINT16 num_elems;
  tSDP_PROTO_ELEMENT list_elem[SDP_MAX_LIST_ELEMS];
} tSDP_ADD_PROTO_LIST;

// ---- Discovery database (caller-owned) ----
// Attribute length and type word: type in the top 4 bits, length below.
#define SDP_DISC_ATTR_LEN_MASK 0x0FFF
#define SDP_DISC_ATTR_TYPE(len_type) ((len_type) >> 12)
#define SDP_DISC_ATTR_LEN(len_type) ((len_type)&SDP_DISC_ATTR_LEN_MASK)

typedef struct t_sdp_disc_attr {
  struct t_sdp_disc_attr* p_next_attr;
  UINT16 attr_id;
  UINT16 attr_len_type;
  union {
    UINT8 u8;
    UINT16 u16;
    UINT32 u32;
    UINT8 array[4];  // longer values run on into the node's storage
    struct t_sdp_disc_attr* p_sub_attr;  // first element of a sequence or alternative
  } attr_value;
} tSDP_DISC_ATTR;

typedef struct t_sdp_disc_rec {
  tSDP_DISC_ATTR* p_first_attr;
  struct t_sdp_disc_rec* p_next_rec;
  UINT32 time_read;
  BD_ADDR remote_bd_addr;
  UINT8 pad[2];
} tSDP_DISC_REC;

typedef struct {
  UINT32 mem_size;
  UINT32 mem_free;
  tSDP_DISC_REC* p_first_rec;
  UINT16 num_uuid_filters;
  tSDP_UUID_VALUE uuid_filters[SDP_MAX_UUID_FILTERS];
  UINT16 num_attr_filters;
  UINT16 attr_filters[SDP_MAX_ATTR_FILTERS];
  UINT8* p_free_mem;
  UINT8* raw_data;
  UINT32 raw_size;
  UINT32 raw_used;
} tSDP_DISC_DB;

// Smallest block SDP_InitDiscoveryDb accepts: the header with no storage.
#define SDP_DISC_DB_HDR_SIZE ((UINT32)sizeof(tSDP_DISC_DB))

typedef void(tSDP_DISC_DONE_CBACK)(UINT16 result);

// ---- Device Identification ----
#define SDP_MAX_ATTR_LEN 100  // Device ID texts, terminator included
#define DI_PROFILE_VERSION 0x0103
#define DI_VENDOR_ID_SOURCE_BTSIG 0x0001

typedef struct {
  UINT16 vendor;
  UINT16 vendor_id_source;
  UINT16 product;
  UINT16 version;
  BOOLEAN primary_record;
  char client_executable_url[SDP_MAX_ATTR_LEN];
  char service_description[SDP_MAX_ATTR_LEN];
  char documentation_url[SDP_MAX_ATTR_LEN];
} tSDP_DEVICE_ID_INFO;

typedef struct {
  UINT16 spec_id;
  tSDP_DEVICE_ID_INFO rec;
} tSDP_DEVICE_ID_READ;

// ---- Layer ----
void sdp_init(void);
UINT8 SDP_SetTraceLevel(UINT8 new_level);
UINT16 sdp_set_max_attr_list_size(UINT16 max_size);

// ---- Local database ----
UINT32 SDP_CreateRecord(void);
BOOLEAN SDP_DeleteRecord(UINT32 handle);
BOOLEAN SDP_AddAttribute(UINT32 handle, UINT16 attr_id, UINT8 attr_type, UINT32 attr_len,
                         const UINT8* p_val);
BOOLEAN SDP_DeleteAttribute(UINT32 handle, UINT16 attr_id);
INT32 SDP_ReadRecord(UINT32 handle, UINT8* p_data, INT32* p_data_len);
BOOLEAN SDP_AddServiceClassIdList(UINT32 handle, UINT16 num_services, const UINT16* p_service_uuids);
BOOLEAN SDP_AddProtocolList(UINT32 handle, UINT16 num_elem, const tSDP_PROTO_ELEMENT* p_elem_list);
BOOLEAN SDP_AddAdditionProtoLists(UINT32 handle, UINT16 num_elem,
                                  const tSDP_ADD_PROTO_LIST* p_proto_list);
BOOLEAN SDP_AddLanguageBaseAttrIDList(UINT32 handle, UINT16 lang, UINT16 char_enc,
                                      UINT16 base_id);
BOOLEAN SDP_AddProfileDescriptorList(UINT32 handle, UINT16 profile_uuid, UINT16 version);
BOOLEAN SDP_AddUuidSequence(UINT32 handle, UINT16 attr_id, UINT16 num_uuids, const UINT16* p_uuids);
BOOLEAN SDP_AddSequence(UINT32 handle, UINT16 attr_id, UINT16 num_elem, const UINT8* type,
                        const UINT8* len, UINT8* const* p_val);

// ---- Discovery client ----
BOOLEAN SDP_InitDiscoveryDb(tSDP_DISC_DB* p_db, UINT32 len, UINT16 num_uuid,
                            const tSDP_UUID_VALUE* p_uuid_list, UINT16 num_attr,
                            const UINT16* p_attr_list);
BOOLEAN SDP_ServiceSearchRequest(const BD_ADDR p_bd_addr, tSDP_DISC_DB* p_db,
                                 tSDP_DISC_DONE_CBACK* p_cb);
BOOLEAN SDP_ServiceSearchAttributeRequest(const BD_ADDR p_bd_addr, tSDP_DISC_DB* p_db,
                                          tSDP_DISC_DONE_CBACK* p_cb);
BOOLEAN SDP_CancelServiceSearch(tSDP_DISC_DB* p_db);
tSDP_DISC_REC* SDP_FindAttributeInDb(tSDP_DISC_DB* p_db, UINT16 attr_id,
                                     tSDP_DISC_REC* p_start_rec);
tSDP_DISC_ATTR* SDP_FindAttributeInRec(tSDP_DISC_REC* p_rec, UINT16 attr_id);
tSDP_DISC_REC* SDP_FindServiceInDb(tSDP_DISC_DB* p_db, UINT16 service_uuid,
                                   tSDP_DISC_REC* p_start_rec);
tSDP_DISC_REC* SDP_FindServiceUUIDInDb(tSDP_DISC_DB* p_db, const tSDP_UUID_VALUE* p_uuid,
                                       tSDP_DISC_REC* p_start_rec);
BOOLEAN SDP_FindProtocolListElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid,
                                      tSDP_PROTO_ELEMENT* p_elem);
BOOLEAN SDP_FindAddProtoListsElemInRec(tSDP_DISC_REC* p_rec, UINT16 layer_uuid,
                                       tSDP_PROTO_ELEMENT* p_elem);
BOOLEAN SDP_FindProfileVersionInRec(tSDP_DISC_REC* p_rec, UINT16 profile_uuid, UINT16* p_version);
UINT16 SDP_SetIdleTimeout(UINT16 timeout_secs);

// ---- Device Identification ----
UINT16 SDP_SetLocalDiRecord(const tSDP_DEVICE_ID_INFO* p_device_info, UINT32* p_handle);
UINT16 SDP_GetLocalDiRecord(tSDP_DEVICE_ID_READ* p_device_info, UINT32* p_handle);
UINT16 SDP_DiDiscover(const BD_ADDR remote_device, tSDP_DISC_DB* p_db, UINT32 len,
                      tSDP_DISC_DONE_CBACK* p_cb);
UINT8 SDP_GetNumDiRecords(tSDP_DISC_DB* p_db);
UINT16 SDP_GetDiRecord(UINT8 get_record_index, tSDP_DEVICE_ID_READ* p_device_info,
                       tSDP_DISC_DB* p_db);
