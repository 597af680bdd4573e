// Generic connection module: control block, settings, event names and the
// dispatch of requests to their actions.
#include "bt_trace.h"
#include "bta_jv_int.h"

tBTA_JV_CB bta_jv_cb;

namespace {
UINT8 bta_jv_sdp_raw_data[1800];
alignas(8) UINT8 bta_jv_sdp_db_data[4500];
const tBTA_JV_CFG bta_jv_cfg = {sizeof bta_jv_sdp_raw_data, sizeof bta_jv_sdp_db_data,
                                bta_jv_sdp_raw_data, (tSDP_DISC_DB*)bta_jv_sdp_db_data};

const tBTA_JV_ACTION bta_jv_action[] = {
    bta_jv_enable,
    bta_jv_disable,
    bta_jv_set_discoverability,
    bta_jv_get_local_device_addr,
    bta_jv_get_local_device_name,
    bta_jv_get_remote_device_name,
    bta_jv_set_service_class,
    bta_jv_set_encryption,
    bta_jv_get_scn,
    bta_jv_free_scn,
    bta_jv_start_discovery,
    bta_jv_cancel_discovery,
    bta_jv_get_services_length,
    bta_jv_service_select,
    bta_jv_create_record,
    bta_jv_update_record,
    bta_jv_add_attribute,
    bta_jv_delete_attribute,
    bta_jv_delete_record,
    bta_jv_l2cap_connect,
    bta_jv_l2cap_close,
    bta_jv_l2cap_start_server,
    bta_jv_l2cap_stop_server,
    bta_jv_l2cap_read,
    bta_jv_l2cap_write,
    bta_jv_rfcomm_connect,
    bta_jv_rfcomm_close,
    bta_jv_rfcomm_start_server,
    bta_jv_rfcomm_stop_server,
    bta_jv_rfcomm_read,
    bta_jv_rfcomm_write,
};
static_assert(sizeof bta_jv_action / sizeof bta_jv_action[0] == 31, "31 actions");
}  // namespace

const tBTA_JV_CFG* p_bta_jv_cfg = &bta_jv_cfg;

const char* const jv_evt[BTA_JV_MAX_EVT + 1] = {
    "BTA_JV_ENABLE_EVT",          "BTA_JV_SET_DISCOVER_EVT",    "BTA_JV_LOCAL_ADDR_EVT",
    "BTA_JV_LOCAL_NAME_EVT",      "BTA_JV_REMOTE_NAME_EVT",     "BTA_JV_SET_ENCRYPTION_EVT",
    "BTA_JV_GET_SCN_EVT",         "BTA_JV_GET_PSM_EVT",         "BTA_JV_DISCOVERY_COMP_EVT",
    "BTA_JV_SERVICES_LEN_EVT",    "BTA_JV_SERVICE_SEL_EVT",     "BTA_JV_CREATE_RECORD_EVT",
    "BTA_JV_UPDATE_RECORD_EVT",   "BTA_JV_ADD_ATTR_EVT",        "BTA_JV_DELETE_ATTR_EVT",
    "BTA_JV_CANCEL_DISCVRY_EVT",  "BTA_JV_L2CAP_OPEN_EVT",      "BTA_JV_L2CAP_CLOSE_EVT",
    "BTA_JV_L2CAP_START_EVT",     "BTA_JV_L2CAP_CL_INIT_EVT",   "BTA_JV_L2CAP_DATA_IND_EVT",
    "BTA_JV_L2CAP_CONG_EVT",      "BTA_JV_L2CAP_READ_EVT",      "BTA_JV_L2CAP_RECEIVE_EVT",
    "BTA_JV_L2CAP_WRITE_EVT",     "BTA_JV_RFCOMM_OPEN_EVT",     "BTA_JV_RFCOMM_CLOSE_EVT",
    "BTA_JV_RFCOMM_START_EVT",    "BTA_JV_RFCOMM_CL_INIT_EVT",  "BTA_JV_RFCOMM_DATA_IND_EVT",
    "BTA_JV_RFCOMM_CONG_EVT",     "BTA_JV_RFCOMM_READ_EVT",     "BTA_JV_RFCOMM_WRITE_EVT",
    "BTA_JV_MAX_EVT"};

BOOLEAN bta_jv_sm_execute(BT_HDR* p_msg) {
  UINT8 n = (UINT8)(p_msg->event & 0xFF);
  if (n < sizeof bta_jv_action / sizeof bta_jv_action[0])
    (*bta_jv_action[n])((tBTA_JV_MSG*)p_msg);
  return TRUE;
}

UINT8 bta_jv_alloc_sec_id(void) {
  for (int i = 0; i < BTA_JV_NUM_SERVICE_ID; i++) {
    if (bta_jv_cb.sec_id[i] == 0) {
      bta_jv_cb.sec_id[i] = (UINT8)(BTA_JV_FIRST_SERVICE_ID + i);
      return bta_jv_cb.sec_id[i];
    }
  }
  return 0;
}

void bta_jv_free_sec_id(UINT8* p_sec_id) {
  UINT8 id = *p_sec_id;
  *p_sec_id = 0;
  if (id >= BTA_JV_FIRST_SERVICE_ID && id <= BTA_JV_LAST_SERVICE_ID) {
    BTM_SecClrService(id);
    bta_jv_cb.sec_id[id - BTA_JV_FIRST_SERVICE_ID] = 0;
  }
}

BOOLEAN bta_jv_elem_header(const UINT8* p, UINT32 len, UINT8* p_type, UINT32* p_val_len,
                           UINT32* p_hdr_len) {
  if (len < 1) return FALSE;
  UINT8 d = p[0];
  *p_type = (UINT8)(d >> 3);
  UINT32 hdr = 1, vlen;
  switch (d & 7) {
    case SIZE_ONE_BYTE:
      vlen = *p_type == NULL_DESC_TYPE ? 0 : 1;
      break;
    case SIZE_TWO_BYTES:
      vlen = 2;
      break;
    case SIZE_FOUR_BYTES:
      vlen = 4;
      break;
    case SIZE_EIGHT_BYTES:
      vlen = 8;
      break;
    case SIZE_SIXTEEN_BYTES:
      vlen = 16;
      break;
    case SIZE_IN_NEXT_BYTE:
      if (len < 2) return FALSE;
      vlen = p[1];
      hdr = 2;
      break;
    case SIZE_IN_NEXT_WORD:
      if (len < 3) return FALSE;
      vlen = (UINT32)(p[1] << 8 | p[2]);
      hdr = 3;
      break;
    default:
      if (len < 5) return FALSE;
      vlen = (UINT32)p[1] << 24 | (UINT32)p[2] << 16 | (UINT32)p[3] << 8 | p[4];
      hdr = 5;
      break;
  }
  if (vlen > len - hdr) return FALSE;
  *p_val_len = vlen;
  *p_hdr_len = hdr;
  return TRUE;
}
