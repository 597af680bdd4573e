// Generic connection API: asynchronous calls check their arguments and post
// a request to the stack task; synchronous calls answer at once.
#include <string.h>

#include "bt_trace.h"
#include "bta_jv_int.h"
#include "gap_conn_api.h"
#include "l2c_api.h"
#include "port_api.h"
#include "utl_api.h"

// Lets an application use the stack's discovery, service records, L2CAP and RFCOMM from its own
// task. Most calls fill a zeroed message, post it and return, so a success status means only that
// the request was queued and the outcome comes later. The others read shared state directly, often
// between GKI_disable and GKI_enable to keep the stack task out. BTA_JvEnable must run first, as
// it clears the control block and registers the handler for these messages.
struct BT_HDR_WRAP {
  BT_HDR hdr;
};

// Finds the channel and port block of an RFCOMM handle; false when not valid.
BOOLEAN bta_jv_rfc_lookup(UINT32 handle, tBTA_JV_RFC_CB** pp_cb, tBTA_JV_PCB** pp_pcb) {
  // The low byte holds the channel block number plus one and the next byte the session index, so
  // 0x0203 means block 2, session 2. A low byte of 0 wraps to a huge value, which the range check
  // refuses.
  UINT32 hi = (handle & 0xFF) - 1;
  UINT32 si = (handle >> 8) & 0xFF;
  if (hi >= BTA_JV_MAX_RFC_CONN || si >= BTA_JV_MAX_RFC_SR_SESSION) return FALSE;
  tBTA_JV_RFC_CB* p_cb = &bta_jv_cb.rfc_cb[hi];
  // A set callback marks the block as in use, and a nonzero rfc_hdl marks the session as having a
  // port.
  if (!p_cb->p_cback || !p_cb->rfc_hdl[si]) return FALSE;
  // Port handles count from 1, so port_cb is indexed with ph - 1. The output pointers are written
  // only after this last check, and callers may read them only when the result is TRUE.
  UINT16 ph = p_cb->rfc_hdl[si];
  if (ph == 0 || ph > BTA_JV_MAX_RFC_CONN) return FALSE;
  *pp_cb = p_cb;
  *pp_pcb = &bta_jv_cb.port_cb[ph - 1];
  return TRUE;
}

namespace {

const tBTA_SYS_REG bta_jv_reg = {bta_jv_sm_execute, nullptr};

// Returns a zeroed message or null. Callers may fill it inside a null check and still pass the
// pointer to post, which turns null into a failure.
template <typename T>
T* new_msg(UINT16 event) {
  auto* p = (T*)GKI_getbuf(sizeof(T));
  if (p) {
    memset(p, 0, sizeof *p);
    p->hdr.event = event;
  }
  return p;
}

// Gives the message away to the stack task, so the caller must not touch it afterwards. Failure
// means that there was no message to send.
template <typename T>
tBTA_JV_STATUS post(T* p) {
  if (!p) return BTA_JV_FAILURE;
  bta_sys_sendmsg(p);
  return BTA_JV_SUCCESS;
}

// For requests without arguments; the wrapper gives the bare header the hdr member that new_msg
// writes to.
tBTA_JV_STATUS post_bare(UINT16 event) {
  return post(new_msg<BT_HDR_WRAP>(event));
}

// Reads the flags at once in the caller's task. Any one bit of the mask is enough: mask 0x12 with
// flags 0x10 gives TRUE. A device without a security record gives FALSE.
BOOLEAN sec_flag(const BD_ADDR bd_addr, UINT8 mask) {
  UINT8 flags = 0;
  GKI_disable();
  BOOLEAN known = BTM_GetSecurityFlags(bd_addr, &flags);
  GKI_enable();
  return known && (flags & mask) ? TRUE : FALSE;
}

}  // namespace

tBTA_JV_STATUS BTA_JvEnable(tBTA_JV_DM_CBACK* p_cback) {
  APPL_TRACE_API("BTA_JvEnable");
  // Refusing a second enable protects the live control block from being cleared by the next line.
  if (!p_cback || bta_sys_is_register(BTA_ID_JV)) return BTA_JV_FAILURE;
  // Cleared before registration, so the handler cannot meet leftovers of an earlier session.
  memset(&bta_jv_cb, 0, sizeof bta_jv_cb);
  GKI_sched_lock();
  bta_sys_register(BTA_ID_JV, &bta_jv_reg);
  GKI_sched_unlock();
  auto* p = new_msg<tBTA_JV_API_ENABLE>(BTA_JV_API_ENABLE_EVT);
  if (!p) return BTA_JV_FAILURE;
  p->p_cback = p_cback;
  return post(p);
}

// Only queues the shutdown; the records, channels and connections are released later by
// bta_jv_disable.
void BTA_JvDisable(void) {
  APPL_TRACE_API("BTA_JvDisable");
  bta_sys_deregister(BTA_ID_JV);
  post_bare(BTA_JV_API_DISABLE_EVT);
}

// Turns true at registration, which is before BTA_JV_ENABLE_EVT reaches the application.
BOOLEAN BTA_JvIsEnable(void) {
  return bta_sys_is_register(BTA_ID_JV);
}

// The outcome arrives in BTA_JV_SET_DISCOVER_EVT, which carries the mode in force beforehand if
// the change was refused.
tBTA_JV_STATUS BTA_JvSetDiscoverability(UINT16 disc_mode) {
  APPL_TRACE_API("BTA_JvSetDiscoverability");
  auto* p = new_msg<tBTA_JV_API_SET_DISCOVERABILITY>(BTA_JV_API_SET_DISCOVERABILITY_EVT);
  if (p) p->disc_mode = disc_mode;
  return post(p);
}

// Answers directly, without a message or an event.
UINT16 BTA_JvGetDiscoverability(void) {
  APPL_TRACE_API("BTA_JvGetDiscoverability");
  GKI_disable();
  UINT16 m = BTM_ReadDiscoverability(nullptr, nullptr);
  GKI_enable();
  return m;
}

tBTA_JV_STATUS BTA_JvGetLocalDeviceAddr(void) {
  APPL_TRACE_API("BTA_JvGetLocalDeviceAddr");
  return post_bare(BTA_JV_API_GET_LOCAL_DEVICE_ADDR_EVT);
}

tBTA_JV_STATUS BTA_JvGetLocalDeviceName(void) {
  APPL_TRACE_API("BTA_JvGetLocalDeviceName");
  return post_bare(BTA_JV_API_GET_LOCAL_DEVICE_NAME_EVT);
}

tBTA_JV_STATUS BTA_JvGetRemoteDeviceName(const BD_ADDR bd_addr) {
  APPL_TRACE_API("BTA_JvGetRemoteDeviceName");
  auto* p = new_msg<tBTA_JV_API_BD_ADDR>(BTA_JV_API_GET_REMOTE_DEVICE_NAME_EVT);
  if (p) bdcpy(p->bd_addr, bd_addr);
  return post(p);
}

// Works in two ways. With a null p_bd_addr it returns the number of known devices, at most
// BTA_JV_MAX_PREKNOWN; otherwise it copies the address at the index and returns 0, or -1 if there
// is none.
INT32 BTA_JvGetPreknownDevice(UINT8* p_bd_addr, UINT32 index) {
  APPL_TRACE_API("BTA_JvGetPreknownDevice");
  INT32 result = -1;
  GKI_disable();
  tBTM_INQ_INFO* p = BTM_InqFirstResult();
  if (p_bd_addr == nullptr) {
    INT32 n = 0;
    for (; p && n < BTA_JV_MAX_PREKNOWN; p = BTM_InqNextResult(p)) n++;
    result = n;
  } else if (p && index < BTA_JV_MAX_PREKNOWN) {
    // Steps through the list because it has no random access: index 2 takes two steps from the
    // first entry, and a list that ends early leaves p null.
    for (UINT32 i = 0; p && i < index; i++) p = BTM_InqNextResult(p);
    if (p) {
      bdcpy(p_bd_addr, p->remote_bd_addr);
      result = 0;
    }
  }
  GKI_enable();
  return result;
}

UINT8* BTA_JvGetDeviceClass(void) {
  APPL_TRACE_API("BTA_JvGetDeviceClass");
  return BTM_ReadDeviceClass();
}

// Takes the bits in their place within the full class value; bta_jv_set_service_class does the
// shift.
tBTA_JV_STATUS BTA_JvSetServiceClass(UINT32 service) {
  APPL_TRACE_API("BTA_JvSetServiceClass");
  auto* p = new_msg<tBTA_JV_API_SET_SERVICE_CLASS>(BTA_JV_API_SET_SERVICE_CLASS_EVT);
  if (p) p->service = service;
  return post(p);
}

tBTA_JV_STATUS BTA_JvSetEncryption(const BD_ADDR bd_addr) {
  APPL_TRACE_API("BTA_JvSetEncryption");
  auto* p = new_msg<tBTA_JV_API_BD_ADDR>(BTA_JV_API_SET_ENCRYPTION_EVT);
  if (p) bdcpy(p->bd_addr, bd_addr);
  return post(p);
}

BOOLEAN BTA_JvIsAuthenticated(const BD_ADDR bd_addr) {
  return sec_flag(bd_addr, 0x02);
}
BOOLEAN BTA_JvIsTrusted(const BD_ADDR bd_addr) {
  return sec_flag(bd_addr, 0x02 | 0x10);
}
BOOLEAN BTA_JvIsAuthorized(const BD_ADDR bd_addr) {
  return sec_flag(bd_addr, 0x01);
}
BOOLEAN BTA_JvIsEncrypted(const BD_ADDR bd_addr) {
  return sec_flag(bd_addr, 0x04);
}

UINT8 BTA_JvGetSecurityMode(void) {
  return BTM_GetSecurityMode();
}

// The channel arrives in BTA_JV_GET_SCN_EVT, where 0 means that none could be allocated.
tBTA_JV_STATUS BTA_JvGetSCN(void) {
  APPL_TRACE_API("BTA_JvGetSCN");
  return post_bare(BTA_JV_API_GET_SCN_EVT);
}

// Expects a channel obtained through BTA_JvGetSCN. Any other is ignored later, yet the call still
// returns success, and no event follows.
tBTA_JV_STATUS BTA_JvFreeSCN(UINT8 scn) {
  APPL_TRACE_API("BTA_JvFreeSCN");
  auto* p = new_msg<tBTA_JV_API_FREE_SCN>(BTA_JV_API_FREE_SCN_EVT);
  if (p) p->scn = scn;
  return post(p);
}

UINT16 BTA_JvGetPSM(void) {
  APPL_TRACE_API("BTA_JvGetPSM");
  return L2CA_AllocatePSM();
}

tBTA_JV_STATUS BTA_JvStartDiscovery(const BD_ADDR bd_addr, UINT16 num_uuid,
                                    const tSDP_UUID_VALUE* p_uuid_list, UINT16 num_attr,
                                    const UINT16* p_attr_list) {
  APPL_TRACE_API("BTA_JvStartDiscovery");
  // The request holds at most 3 UUIDs and 15 attribute ids; longer lists are refused.
  if (num_uuid > BTA_JV_MAX_UUIDS || num_attr > BTA_JV_MAX_ATTRS) return BTA_JV_FAILURE;
  // A list pointer may be null only when its count is 0.
  if ((num_uuid && !p_uuid_list) || (num_attr && !p_attr_list)) return BTA_JV_FAILURE;
  auto* p = new_msg<tBTA_JV_API_START_DISCOVERY>(BTA_JV_API_START_DISCOVERY_EVT);
  if (!p) return BTA_JV_FAILURE;
  bdcpy(p->bd_addr, bd_addr);
  // Both lists are copied into the message, so the caller may release them on return. A num_uuid
  // of 0 is allowed and makes the handler search for the browse group.
  p->num_uuid = num_uuid;
  if (num_uuid) memcpy(p->uuid_list, p_uuid_list, num_uuid * sizeof(tSDP_UUID_VALUE));
  p->num_attr = num_attr;
  if (num_attr) memcpy(p->attr_list, p_attr_list, num_attr * sizeof(UINT16));
  return post(p);
}

tBTA_JV_STATUS BTA_JvCancelDiscovery(void) {
  APPL_TRACE_API("BTA_JvCancelDiscovery");
  return post_bare(BTA_JV_API_CANCEL_DISCOVERY_EVT);
}

// Only the pointer is queued, so the array must stay valid until BTA_JV_SERVICES_LEN_EVT and needs
// an entry for each service found. Null asks for the count alone.
tBTA_JV_STATUS BTA_JvGetServicesLength(BOOLEAN inc_hdr, UINT16* p_services_len) {
  APPL_TRACE_API("BTA_JvGetServicesLength");
  auto* p = new_msg<tBTA_JV_API_GET_SERVICES_LENGTH>(BTA_JV_API_GET_SERVICES_LENGTH_EVT);
  if (p) {
    p->inc_hdr = inc_hdr;
    p->p_services_len = p_services_len;
  }
  return post(p);
}

// Makes sense after a finished discovery, since it searches that result; once the event has come,
// BTA_JvServiceResult fetches the data.
tBTA_JV_STATUS BTA_JvServiceSelect(UINT16 uuid) {
  APPL_TRACE_API("BTA_JvServiceSelect");
  auto* p = new_msg<tBTA_JV_API_SERVICE_SELECT>(BTA_JV_API_SERVICE_SELECT_EVT);
  if (p) p->uuid = uuid;
  return post(p);
}

// The arrays are not copied: the handler reads them later through these pointers, so they must
// stay valid until BTA_JV_CREATE_RECORD_EVT.
tBTA_JV_STATUS BTA_JvCreateRecord(UINT16* attr_ids, UINT8** values, INT32* sizes, INT32 array_len) {
  APPL_TRACE_API("BTA_JvCreateRecord");
  // An array_len of 0 passes with null arrays and creates a record without attributes from the
  // caller.
  if (array_len < 0 || (array_len > 0 && (!attr_ids || !values || !sizes))) return BTA_JV_FAILURE;
  auto* p = new_msg<tBTA_JV_API_UPDATE_RECORD>(BTA_JV_API_CREATE_RECORD_EVT);
  if (p) {
    p->attr_ids = attr_ids;
    p->values = values;
    p->sizes = sizes;
    p->array_len = array_len;
  }
  return post(p);
}

// The handle is the id from BTA_JV_CREATE_RECORD_EVT. It is checked only on the stack task, so a
// bad one shows up as a failed event, and the arrays must live until then.
tBTA_JV_STATUS BTA_JvUpdateRecord(UINT32 handle, UINT16* attr_ids, UINT8** values, INT32* sizes,
                                  INT32 array_len) {
  APPL_TRACE_API("BTA_JvUpdateRecord");
  if (array_len < 0 || (array_len > 0 && (!attr_ids || !values || !sizes))) return BTA_JV_FAILURE;
  auto* p = new_msg<tBTA_JV_API_UPDATE_RECORD>(BTA_JV_API_UPDATE_RECORD_EVT);
  if (p) {
    p->handle = handle;
    p->attr_ids = attr_ids;
    p->values = values;
    p->sizes = sizes;
    p->array_len = array_len;
  }
  return post(p);
}

// Nothing is checked here; the handler requires value to hold exactly one data element. Only the
// pointer is queued, so value must remain valid until BTA_JV_ADD_ATTR_EVT.
tBTA_JV_STATUS BTA_JvAddAttribute(UINT32 handle, UINT16 attr_id, UINT8* value, INT32 size) {
  APPL_TRACE_API("BTA_JvAddAttribute");
  auto* p = new_msg<tBTA_JV_API_ADD_ATTRIBUTE>(BTA_JV_API_ADD_ATTRIBUTE_EVT);
  if (p) {
    p->handle = handle;
    p->attr_id = attr_id;
    p->value = value;
    p->size = size;
  }
  return post(p);
}

tBTA_JV_STATUS BTA_JvDeleteAttribute(UINT32 handle, UINT16 attr_id) {
  APPL_TRACE_API("BTA_JvDeleteAttribute");
  auto* p = new_msg<tBTA_JV_API_ADD_ATTRIBUTE>(BTA_JV_API_DELETE_ATTRIBUTE_EVT);
  if (p) {
    p->handle = handle;
    p->attr_id = attr_id;
  }
  return post(p);
}

// No event tells the application when the record is gone.
tBTA_JV_STATUS BTA_JvDeleteRecord(UINT32 handle) {
  APPL_TRACE_API("BTA_JvDeleteRecord");
  auto* p = new_msg<tBTA_JV_API_ADD_ATTRIBUTE>(BTA_JV_API_DELETE_RECORD_EVT);
  if (p) p->handle = handle;
  return post(p);
}

INT32 BTA_JvReadRecord(UINT32 handle, UINT8* p_data, INT32* p_data_len) {
  APPL_TRACE_API("BTA_JvReadRecord");
  // Ids start at 1, so this check must come before indexing with handle - 1.
  if (handle == 0 || handle > BTA_JV_MAX_SDP_REC) return -1;
  GKI_disable();
  // The slot is read and used under one lock, so the record cannot be deleted in between. An empty
  // slot gives -1.
  UINT32 h = bta_jv_cb.sdp_handle[handle - 1];
  INT32 r = h ? SDP_ReadRecord(h, p_data, p_data_len) : -1;
  GKI_enable();
  return r;
}

// Copies each found service into its own caller buffer and returns their number, or -1 when there
// is no result. It walks the data as bta_jv_get_services_length does, so entry n here has length n
// there.
INT32 BTA_JvGetServicesResult(BOOLEAN inc_hdr, UINT8** TLVs) {
  APPL_TRACE_API("BTA_JvGetServicesResult");
  tSDP_DISC_DB* db = p_bta_jv_cfg->p_sdp_db;
  GKI_disable();
  if (!db->p_first_rec || !TLVs) {
    // The early return has to undo the lock as well.
    GKI_enable();
    return -1;
  }
  INT32 n = 0;
  // Limits the walk to bytes that are really in the buffer, in case the recorded use exceeds its
  // size.
  UINT32 used = db->raw_used < db->raw_size ? db->raw_used : db->raw_size;
  for (UINT32 off = 0; off < used;) {
    UINT8 type;
    UINT32 vlen, hlen;
    if (!bta_jv_elem_header(db->raw_data + off, used - off, &type, &vlen, &hlen)) break;
    // Each TLVs[n] must be large enough for its service, so the lengths have to be queried with
    // the same inc_hdr. A 52-byte element with a 2-byte header needs 52 bytes with it and 50
    // without.
    if (inc_hdr)
      memcpy(TLVs[n], db->raw_data + off, hlen + vlen);
    else
      memcpy(TLVs[n], db->raw_data + off + hlen, vlen);
    n++;
    off += hlen + vlen;
  }
  GKI_enable();
  return n;
}

// Returns -1 while no service is selected, which is also the case once a new discovery has
// started, because that clears the selection.
INT32 BTA_JvServiceResult(UINT8* TLV) {
  APPL_TRACE_API("BTA_JvServiceResult");
  GKI_disable();
  INT32 r = -1;
  if (bta_jv_cb.p_sel_raw_data && TLV) {
    memcpy(TLV, bta_jv_cb.p_sel_raw_data, (size_t)bta_jv_cb.sel_len);
    r = bta_jv_cb.sel_len;
  }
  GKI_enable();
  return r;
}

// ---- L2CAP ----

tBTA_JV_STATUS BTA_JvL2capConnect(UINT16 sec_mask, UINT8, UINT16 remote_psm, UINT16 rx_mtu,
                                  const BD_ADDR peer_bd_addr, tBTA_JV_L2CAP_CBACK* p_cback) {
  APPL_TRACE_API("BTA_JvL2capConnect");
  // A callback is required not only for the events: a non-null p_cback is also what marks a
  // connection block as in use.
  if (!p_cback) return BTA_JV_FAILURE;
  auto* p = new_msg<tBTA_JV_API_L2CAP_OPEN>(BTA_JV_API_L2CAP_CONNECT_EVT);
  if (p) {
    p->sec_mask = sec_mask;
    p->psm = remote_psm;
    p->rx_mtu = rx_mtu;
    bdcpy(p->peer_bd_addr, peer_bd_addr);
    p->p_cback = p_cback;
  }
  return post(p);
}

tBTA_JV_STATUS BTA_JvL2capClose(UINT32 handle) {
  APPL_TRACE_API("BTA_JvL2capClose");
  // L2CAP handles are plain indexes into l2c_cb, so 0 is valid here, unlike the record ids and
  // RFCOMM handles.
  if (handle >= BTA_JV_MAX_L2C_CONN || !bta_jv_cb.l2c_cb[handle].p_cback) return BTA_JV_FAILURE;
  auto* p = new_msg<tBTA_JV_API_L2CAP_CLOSE>(BTA_JV_API_L2CAP_CLOSE_EVT);
  if (p) {
    p->handle = handle;
    // The block is passed along so that the handler does not need another lookup.
    p->p_cb = &bta_jv_cb.l2c_cb[handle];
  }
  return post(p);
}

tBTA_JV_STATUS BTA_JvL2capStartServer(UINT16 sec_mask, UINT8, UINT16 local_psm, UINT16 rx_mtu,
                                      tBTA_JV_L2CAP_CBACK* p_cback) {
  APPL_TRACE_API("BTA_JvL2capStartServer");
  // Refused for the same reason as in BTA_JvL2capConnect. The peer address of the message stays
  // zero, since a server names no peer.
  if (!p_cback) return BTA_JV_FAILURE;
  auto* p = new_msg<tBTA_JV_API_L2CAP_OPEN>(BTA_JV_API_L2CAP_START_SERVER_EVT);
  if (p) {
    p->sec_mask = sec_mask;
    p->psm = local_psm;
    p->rx_mtu = rx_mtu;
    p->p_cback = p_cback;
  }
  return post(p);
}

// The server is named by its PSM, not by a handle, and whether one exists is not checked here.
tBTA_JV_STATUS BTA_JvL2capStopServer(UINT16 local_psm) {
  APPL_TRACE_API("BTA_JvL2capStopServer");
  auto* p = new_msg<tBTA_JV_API_L2CAP_STOP>(BTA_JV_API_L2CAP_STOP_SERVER_EVT);
  if (p) p->psm = local_psm;
  return post(p);
}

namespace {
// Reads at once in the caller's task and reports through the connection's callback before
// returning. The return value says only whether the handle was in use; a failed read still returns
// success and puts the failure in the event.
tBTA_JV_STATUS l2c_read_now(UINT32 handle, tBTA_JV_REQ_ID req_id, UINT8* p_data, UINT16 len,
                            BOOLEAN receive) {
  if (handle >= BTA_JV_MAX_L2C_CONN) return BTA_JV_FAILURE;
  GKI_disable();
  // Copied under the lock, so the call further down does not depend on the block staying
  // unchanged.
  tBTA_JV_L2CAP_CBACK* cb = bta_jv_cb.l2c_cb[handle].p_cback;
  if (!cb) {
    GKI_enable();
    return BTA_JV_FAILURE;
  }
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  ev.l2c_read.status = BTA_JV_FAILURE;
  ev.l2c_read.handle = handle;
  ev.l2c_read.req_id = req_id;
  ev.l2c_read.p_data = p_data;
  UINT16 got = 0;
  if (GAP_ConnReadData((UINT16)handle, p_data, len, &got) == GAP_SUCCESS) {
    ev.l2c_read.status = BTA_JV_SUCCESS;
    ev.l2c_read.len = got;
    // A receive keeps only what fits and discards the rest: with 100 bytes queued and len 40, the
    // remaining 60 are dropped.
    if (receive) {
      UINT32 left = 0;
      GAP_GetRxQueueCnt((UINT16)handle, &left);
      while (left > 0) {
        // The read length has 16 bits, so a large remainder goes in pieces: 70000 bytes become
        // 65535 and then 4465.
        UINT16 chunk = left > 0xFFFF ? 0xFFFF : (UINT16)left;
        UINT16 n = 0;
        GAP_ConnReadData((UINT16)handle, nullptr, chunk, &n);
        // Without progress the loop would never end.
        if (n == 0) break;
        left -= n;
      }
    }
  }
  GKI_enable();
  // Called after the lock is released, so application code does not run with the stack held up.
  cb(receive ? BTA_JV_L2CAP_RECEIVE_EVT : BTA_JV_L2CAP_READ_EVT, &ev);
  return BTA_JV_SUCCESS;
}
}  // namespace

tBTA_JV_STATUS BTA_JvL2capRead(UINT32 handle, tBTA_JV_REQ_ID req_id, UINT8* p_data, UINT16 len) {
  APPL_TRACE_API("BTA_JvL2capRead");
  return l2c_read_now(handle, req_id, p_data, len, FALSE);
}

// Unlike BTA_JvL2capRead, this throws away queued data beyond len and answers with
// BTA_JV_L2CAP_RECEIVE_EVT.
tBTA_JV_STATUS BTA_JvL2capReceive(UINT32 handle, tBTA_JV_REQ_ID req_id, UINT8* p_data, UINT16 len) {
  APPL_TRACE_API("BTA_JvL2capReceive");
  return l2c_read_now(handle, req_id, p_data, len, TRUE);
}

// Gives the number of bytes waiting, without consuming them. The size is reset to 0 only once the
// handle proves to be in use.
tBTA_JV_STATUS BTA_JvL2capReady(UINT32 handle, UINT32* p_data_size) {
  APPL_TRACE_API("BTA_JvL2capReady");
  if (handle >= BTA_JV_MAX_L2C_CONN || !p_data_size) return BTA_JV_FAILURE;
  GKI_disable();
  tBTA_JV_STATUS st = BTA_JV_FAILURE;
  if (bta_jv_cb.l2c_cb[handle].p_cback) {
    *p_data_size = 0;
    if (GAP_GetRxQueueCnt((UINT16)handle, p_data_size) == GAP_SUCCESS) st = BTA_JV_SUCCESS;
  }
  GKI_enable();
  return st;
}

// The data is not copied into the message, so p_data must stay valid until the stack task has
// handled the write.
tBTA_JV_STATUS BTA_JvL2capWrite(UINT32 handle, tBTA_JV_REQ_ID req_id, UINT8* p_data, UINT16 len) {
  APPL_TRACE_API("BTA_JvL2capWrite");
  if (handle >= BTA_JV_MAX_L2C_CONN || !bta_jv_cb.l2c_cb[handle].p_cback) return BTA_JV_FAILURE;
  auto* p = new_msg<tBTA_JV_API_L2CAP_RW>(BTA_JV_API_L2CAP_WRITE_EVT);
  if (p) {
    p->handle = handle;
    p->req_id = req_id;
    p->p_data = p_data;
    p->len = len;
    p->p_cb = &bta_jv_cb.l2c_cb[handle];
  }
  return post(p);
}

// ---- RFCOMM ----

tBTA_JV_STATUS BTA_JvRfcommConnect(UINT16 sec_mask, UINT8, UINT8 remote_scn,
                                   const BD_ADDR peer_bd_addr, tBTA_JV_RFCOMM_CBACK* p_cback) {
  APPL_TRACE_API("BTA_JvRfcommConnect");
  if (!p_cback) return BTA_JV_FAILURE;
  auto* p = new_msg<tBTA_JV_API_RFCOMM_OPEN>(BTA_JV_API_RFCOMM_CONNECT_EVT);
  if (p) {
    p->sec_mask = sec_mask;
    p->scn = remote_scn;
    bdcpy(p->peer_bd_addr, peer_bd_addr);
    p->p_cback = p_cback;
  }
  return post(p);
}

tBTA_JV_STATUS BTA_JvRfcommClose(UINT32 handle) {
  APPL_TRACE_API("BTA_JvRfcommClose");
  tBTA_JV_RFC_CB* p_cb;
  tBTA_JV_PCB* p_pcb;
  // Keeps the stack task from changing the block and port tables in the middle of the lookup.
  GKI_disable();
  BOOLEAN ok = bta_jv_rfc_lookup(handle, &p_cb, &p_pcb);
  GKI_enable();
  if (!ok) return BTA_JV_FAILURE;
  auto* p = new_msg<tBTA_JV_API_RFCOMM_CLOSE>(BTA_JV_API_RFCOMM_CLOSE_EVT);
  if (p) {
    p->handle = handle;
    // These point into the shared control block and are not copies, so the handler sees whatever
    // state the connection has by then.
    p->p_cb = p_cb;
    p->p_pcb = p_pcb;
  }
  return post(p);
}

tBTA_JV_STATUS BTA_JvRfcommStartServer(UINT16 sec_mask, UINT8, UINT8 local_scn, UINT8 max_session,
                                       tBTA_JV_RFCOMM_CBACK* p_cback) {
  APPL_TRACE_API("BTA_JvRfcommStartServer");
  if (!p_cback) return BTA_JV_FAILURE;
  // The session count is forced into the range 1 to BTA_JV_MAX_RFC_SR_SESSION instead of being
  // refused: 0 becomes 1, and anything above the limit is cut with a warning.
  if (max_session == 0) max_session = 1;
  if (max_session > BTA_JV_MAX_RFC_SR_SESSION) {
    APPL_TRACE_WARNING("max_session is too big. use max (%d)", BTA_JV_MAX_RFC_SR_SESSION);
    max_session = BTA_JV_MAX_RFC_SR_SESSION;
  }
  auto* p = new_msg<tBTA_JV_API_RFCOMM_OPEN>(BTA_JV_API_RFCOMM_START_SERVER_EVT);
  if (p) {
    p->sec_mask = sec_mask;
    p->scn = local_scn;
    p->max_session = max_session;
    p->p_cback = p_cback;
  }
  return post(p);
}

tBTA_JV_STATUS BTA_JvRfcommStopServer(UINT8 local_scn) {
  APPL_TRACE_API("BTA_JvRfcommStopServer");
  auto* p = new_msg<tBTA_JV_API_RFCOMM_STOP>(BTA_JV_API_RFCOMM_STOP_SERVER_EVT);
  if (p) p->scn = local_scn;
  return post(p);
}

namespace {
// Shared by read and write, which differ only in the event. The connection id and callback are
// captured under the lock, so the request carries the values that were current when it was made.
tBTA_JV_STATUS post_rfc_rw(UINT16 event, UINT32 handle, tBTA_JV_REQ_ID req_id, UINT8* p_data,
                           UINT16 len) {
  tBTA_JV_RFC_CB* p_cb;
  tBTA_JV_PCB* p_pcb;
  UINT32 conn_id = 0;
  tBTA_JV_RFCOMM_CBACK* p_cback = nullptr;
  GKI_disable();
  BOOLEAN ok = bta_jv_rfc_lookup(handle, &p_cb, &p_pcb);
  if (ok) {
    conn_id = p_pcb->conn_id;
    p_cback = p_cb->p_cback;
  }
  GKI_enable();
  if (!ok) return BTA_JV_FAILURE;
  auto* p = new_msg<tBTA_JV_API_RFCOMM_RW>(event);
  if (p) {
    p->handle = handle;
    p->req_id = req_id;
    p->p_data = p_data;
    p->len = len;
    p->conn_id = conn_id;
    p->p_cback = p_cback;
  }
  return post(p);
}
}  // namespace

// Unlike BTA_JvL2capRead this is queued, so p_data must stay valid until the stack task has filled
// it.
tBTA_JV_STATUS BTA_JvRfcommRead(UINT32 handle, tBTA_JV_REQ_ID req_id, UINT8* p_data, UINT16 len) {
  APPL_TRACE_API("BTA_JvRfcommRead");
  return post_rfc_rw(BTA_JV_API_RFCOMM_READ_EVT, handle, req_id, p_data, len);
}

tBTA_JV_STATUS BTA_JvRfcommWrite(UINT32 handle, tBTA_JV_REQ_ID req_id, UINT8* p_data, UINT16 len) {
  APPL_TRACE_API("BTA_JvRfcommWrite");
  return post_rfc_rw(BTA_JV_API_RFCOMM_WRITE_EVT, handle, req_id, p_data, len);
}

tBTA_JV_STATUS BTA_JvRfcommReady(UINT32 handle, UINT32* p_data_size) {
  APPL_TRACE_API("BTA_JvRfcommReady");
  tBTA_JV_RFC_CB* p_cb;
  tBTA_JV_PCB* p_pcb;
  tBTA_JV_STATUS st = BTA_JV_FAILURE;
  GKI_disable();
  if (p_data_size && bta_jv_rfc_lookup(handle, &p_cb, &p_pcb)) {
    // The port reports a 16-bit count, which is widened for the caller. On failure *p_data_size is
    // left as it was.
    UINT16 n = 0;
    if (PORT_GetRxQueueCnt(p_pcb->port_handle, &n) == PORT_SUCCESS) {
      *p_data_size = n;
      st = BTA_JV_SUCCESS;
    }
  }
  GKI_enable();
  return st;
}

UINT16 BTA_JvRfcommGetPortHdl(UINT32 handle) {
  tBTA_JV_RFC_CB* p_cb;
  tBTA_JV_PCB* p_pcb;
  GKI_disable();
  // The second byte of the handle is the session index, already range-checked by the lookup:
  // 0x0102 reads rfc_cb[1].rfc_hdl[1]. An invalid handle gives BTA_JV_INVALID_PORT.
  UINT16 r = bta_jv_rfc_lookup(handle, &p_cb, &p_pcb) ? p_cb->rfc_hdl[(handle >> 8) & 0xFF]
                                                      : (UINT16)BTA_JV_INVALID_PORT;
  GKI_enable();
  return r;
}
