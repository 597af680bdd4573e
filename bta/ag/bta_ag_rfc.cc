// Audio gateway RFCOMM servers, client and the port callbacks of each block.
#include "bt_trace.h"
#include "bta_ag_int.h"
#include "port_api.h"

namespace {

void port_cback(UINT16 port_handle, UINT16 handle) {
  tBTA_AG_SCB* p_scb = bta_ag_scb_by_idx(handle);
  if (!p_scb) return;
  if (port_handle != p_scb->conn_handle) {
    APPL_TRACE_DEBUG("ag_port_cback ignoring handle:%d conn_handle = %d other handle = %d",
                     port_handle, p_scb->conn_handle, handle);
    return;
  }
  bta_ag_post_msg(p_scb, BTA_AG_RFC_DATA_EVT, port_handle);
}

void mgmt_cback(UINT32 code, UINT16 port_handle, UINT16 handle) {
  APPL_TRACE_DEBUG("ag_mgmt_cback : code = %d, port_handle = %d, handle = %d", code, port_handle,
                   handle);
  tBTA_AG_SCB* p_scb = bta_ag_scb_by_idx(handle);
  if (!p_scb) return;
  UINT16 event;
  if (code == PORT_SUCCESS) {
    BOOLEAN found = FALSE;
    if (p_scb->conn_handle) {
      found = p_scb->conn_handle == port_handle;
    } else {
      for (int i = 0; i < BTA_AG_NUM_IDX; i++)
        if (p_scb->serv_handle[i] == port_handle) found = TRUE;
    }
    if (!found) {
      APPL_TRACE_ERROR("bta_ag_mgmt_cback: PORT_SUCCESS, ignoring handle = %d", port_handle);
      return;
    }
    event = BTA_AG_RFC_OPEN_EVT;
  } else {
    if (port_handle != p_scb->conn_handle) {
      APPL_TRACE_DEBUG("ag_mgmt_cback ignoring handle:%d", port_handle);
      return;
    }
    event = BTA_AG_RFC_CLOSE_EVT;
  }
  bta_ag_post_msg(p_scb, event, port_handle);
}

int data_cback(UINT16, void* p_data, UINT16 len, UINT16 handle) {
  bta_ag_co_tx_write(handle, (UINT8*)p_data, len);
  return 0;
}

void bta_ag_port_cback_1(UINT32, UINT16 p) {
  port_cback(p, 1);
}
void bta_ag_port_cback_2(UINT32, UINT16 p) {
  port_cback(p, 2);
}
void bta_ag_mgmt_cback_1(UINT32 c, UINT16 p) {
  mgmt_cback(c, p, 1);
}
void bta_ag_mgmt_cback_2(UINT32 c, UINT16 p) {
  mgmt_cback(c, p, 2);
}
int bta_ag_data_cback_1(UINT16 p, void* d, UINT16 l) {
  return data_cback(p, d, l, 1);
}
int bta_ag_data_cback_2(UINT16 p, void* d, UINT16 l) {
  return data_cback(p, d, l, 2);
}
tPORT_EVENT_CBACK* const bta_ag_port_cback_tbl[] = {bta_ag_port_cback_1, bta_ag_port_cback_2};
tPORT_MGMT_CBACK* const bta_ag_mgmt_cback_tbl[] = {bta_ag_mgmt_cback_1, bta_ag_mgmt_cback_2};
tPORT_DATA_CBACK* const bta_ag_data_cback_tbl[] = {bta_ag_data_cback_1, bta_ag_data_cback_2};

void setup_port(tBTA_AG_SCB* p_scb, UINT16 handle) {
  UINT16 i = (UINT16)(bta_ag_scb_to_idx(p_scb) - 1);
  if (bta_ag_cb.parse_mode == BTA_AG_PASS_THROUGH)
    PORT_SetDataCallback(handle, bta_ag_data_cback_tbl[i]);
  PORT_SetEventMask(handle, PORT_EVT_RX_DATA);
  PORT_SetEventCallback(handle, bta_ag_port_cback_tbl[i]);
}

}  // namespace

void bta_ag_start_servers(tBTA_AG_SCB* p_scb, UINT32 services) {
  services >>= BTA_HSP_SERVICE_ID;
  for (int i = 0; i < BTA_AG_NUM_IDX && services != 0; i++, services >>= 1) {
    if (!(services & 1)) continue;
    BTM_SetSecurityLevel(FALSE, "", bta_ag_sec_id[i], p_scb->serv_sec_mask, RFCOMM_PSM, 3,
                         bta_ag_cb.profile[i].scn);
    BD_ADDR any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    int r = RFCOMM_CreateConnection(bta_ag_uuid[i], bta_ag_cb.profile[i].scn, TRUE, BTA_AG_MTU, any,
                                    &p_scb->serv_handle[i],
                                    bta_ag_mgmt_cback_tbl[bta_ag_scb_to_idx(p_scb) - 1]);
    if (r == PORT_SUCCESS)
      setup_port(p_scb, p_scb->serv_handle[i]);
    else
      APPL_TRACE_DEBUG("bta_ag_start_servers: RFCOMM_CreateConnection returned error:%d", r);
  }
}

void bta_ag_close_servers(tBTA_AG_SCB* p_scb, UINT32 services) {
  services >>= BTA_HSP_SERVICE_ID;
  for (int i = 0; i < BTA_AG_NUM_IDX && services != 0; i++, services >>= 1) {
    if (!(services & 1)) continue;
    if (p_scb->serv_handle[i]) RFCOMM_RemoveServer(p_scb->serv_handle[i]);
    p_scb->serv_handle[i] = 0;
  }
}

void bta_ag_rfc_do_open(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  UINT8 i = p_scb->conn_service;
  BTM_SetSecurityLevel(TRUE, "", bta_ag_sec_id[i], p_scb->cli_sec_mask, RFCOMM_PSM, 3,
                       p_scb->peer_scn);
  int r = RFCOMM_CreateConnection(bta_ag_uuid[i], p_scb->peer_scn, FALSE, BTA_AG_MTU,
                                  p_scb->peer_addr, &p_scb->conn_handle,
                                  bta_ag_mgmt_cback_tbl[bta_ag_scb_to_idx(p_scb) - 1]);
  if (r != PORT_SUCCESS) {
    bta_ag_sm_execute(p_scb, BTA_AG_RFC_CLOSE_EVT, nullptr);
    return;
  }
  setup_port(p_scb, p_scb->conn_handle);
  APPL_TRACE_DEBUG("bta_ag_rfc_do_open : conn_handle = %d", p_scb->conn_handle);
}

void bta_ag_rfc_do_close(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  if (p_scb->conn_handle) {
    RFCOMM_RemoveConnection(p_scb->conn_handle);
  } else {
    bta_ag_post_msg(p_scb, BTA_AG_RFC_CLOSE_EVT, 0);
  }
}
