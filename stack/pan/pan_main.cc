// PAN: roles and their records, connections and their rules, writes, and
// the BNEP callbacks that forward frames between connections.
#include <string.h>

#include "btm_api.h"
#include "pan_int.h"
#include "sdp_api.h"

// All state lives here, shared by the API calls and the BNEP callbacks with no lock in this code.
// num_conns has to follow the records by hand, since allocate() and release() leave it alone.
// active_role can outlast the last connection, so the connection rules test num_conns along with
// it.
tPAN_CB pan_cb;

namespace {

const UINT8 kBaseUuid[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                             0x00, 0x80, 0x5F, 0x9B, 0x34, 0xFB};

// The lowest bit of the first octet marks a group address, so broadcast counts too: 0xFF & 1 is 1
// for FF:FF:FF:FF:FF:FF, while a first octet of 0x02 gives 0, a single station.
bool multicast(const UINT8* a) {
  return (a[0] & 0x01) != 0;
}

// Returns 0 for a UUID outside the three roles, which conn_ind_cb uses as its validity test.
UINT8 role_of(UINT16 uuid) {
  return uuid == UUID_SERVCLASS_PANU  ? PAN_ROLE_CLIENT
         : uuid == UUID_SERVCLASS_GN  ? PAN_ROLE_GN_SERVER
         : uuid == UUID_SERVCLASS_NAP ? PAN_ROLE_NAP_SERVER
                                      : 0;
}

// Anything that is not exactly PANU or GN comes out as NAP, so callers must pass one valid role
// bit and not a mask.
UINT16 uuid_of(UINT8 role) {
  return role == PAN_ROLE_CLIENT      ? UUID_SERVCLASS_PANU
         : role == PAN_ROLE_GN_SERVER ? UUID_SERVCLASS_GN
                                      : UUID_SERVCLASS_NAP;
}

// Idle records are skipped because a wiped one has handle 0 and would otherwise match a lookup for
// 0.
tPAN_CONN* by_handle(UINT16 handle) {
  for (auto& p : pan_cb.pcb)
    if (p.con_state != PAN_STATE_IDLE && p.handle == handle) return &p;
  return nullptr;
}

// Takes a peer's Bluetooth address or, when frames are forwarded, the destination address of the
// frame, as both are six bytes in the same form.
tPAN_CONN* by_addr(const BD_ADDR a) {
  for (auto& p : pan_cb.pcb)
    if (p.con_state != PAN_STATE_IDLE && memcmp(p.rem_bda, a, BD_ADDR_LEN) == 0) return &p;
  return nullptr;
}

// Returns a wiped record with only address and handle set. It is still idle, so the caller must
// set con_state and raise num_conns, or the next call would hand out the same slot again.
tPAN_CONN* allocate(const BD_ADDR a, UINT16 handle) {
  // One record for each peer and each handle: a duplicate of either is refused even while slots
  // are free, so lookups cannot be ambiguous.
  for (auto& p : pan_cb.pcb)
    if (p.con_state != PAN_STATE_IDLE &&
        (p.handle == handle || memcmp(p.rem_bda, a, BD_ADDR_LEN) == 0))
      return nullptr;
  for (auto& p : pan_cb.pcb) {
    if (p.con_state != PAN_STATE_IDLE) continue;
    memset(&p, 0, sizeof p);
    memcpy(p.rem_bda, a, BD_ADDR_LEN);
    p.handle = handle;
    return &p;
  }
  return nullptr;
}

// Zeroing also sets the state to idle, which frees the slot. The handle and address are lost here,
// so use them before this call; the caller lowers num_conns.
void release(tPAN_CONN* p) {
  memset(p, 0, sizeof *p);
}

void bridge(const BD_ADDR a, BOOLEAN on) {
  if (pan_cb.cb.pan_bridge_req_cb) pan_cb.cb.pan_bridge_req_cb(a, on);
}

// A 4- or 16-byte UUID that stands for a 16-bit one, as 16 bits; false when
// it does not.
bool as16(const tBNEP_UUID* u, UINT16* out) {
  if (u->len == 2) {
    *out = u->uu.uuid16;
    return true;
  }
  if (u->len == 4) {
    // Only values that fit the low half qualify: 0x00001116 becomes 0x1116, while 0x00011116 is
    // refused because its upper half is 1.
    if (u->uu.uuid32 >> 16) return false;
    *out = (UINT16)u->uu.uuid32;
    return true;
  }
  // The short value sits in bytes 2 and 3, high byte first. Bytes 0 and 1 must be zero and the
  // last twelve must equal the base, so 00 00 11 17 followed by the base gives 0x11 << 8 | 0x17 =
  // 0x1117.
  if (u->len == 16) {
    if (u->uu.uuid128[0] || u->uu.uuid128[1] || memcmp(u->uu.uuid128 + 4, kBaseUuid, 12) != 0)
      return false;
    *out = (UINT16)(u->uu.uuid128[2] << 8 | u->uu.uuid128[3]);
    return true;
  }
  return false;
}

// Takes over p_buf on every path: the buffer callback receives it for good, or it is freed here
// after the raw data callback has run. A caller must not touch the buffer afterwards.
void deliver(UINT16 handle, const UINT8* src, const UINT8* dst, UINT16 protocol, BT_HDR* p_buf,
             BOOLEAN ext, BOOLEAN forward) {
  // The buffer callback wins when both are registered, so a frame is reported once.
  if (pan_cb.cb.pan_data_buf_ind_cb) {
    pan_cb.cb.pan_data_buf_ind_cb(handle, src, dst, protocol, p_buf, ext, forward);
    return;
  }
  if (pan_cb.cb.pan_data_ind_cb)
    pan_cb.cb.pan_data_ind_cb(handle, src, dst, protocol, (UINT8*)(p_buf + 1) + p_buf->offset,
                              p_buf->len, ext, forward);
  GKI_freebuf(p_buf);
}

// ---- BNEP callbacks ----

void conn_ind_cb(UINT16 handle, const BD_ADDR bd_addr, const tBNEP_UUID* remote_uuid,
                 const tBNEP_UUID* local_uuid, BOOLEAN is_role_change) {
  UINT16 rem = 0, loc = 0;
  // Wide UUIDs are narrowed first, so the checks further down compare 16-bit values only.
  const bool rem_wide = remote_uuid->len == 4 || remote_uuid->len == 16;
  const bool loc_wide = local_uuid->len == 4 || local_uuid->len == 16;
  if (rem_wide && !as16(remote_uuid, &rem)) {
    PAN_TRACE_ERROR("PAN Connection failed because of wrong remote UUID ");
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_SRC_UUID);
    return;
  }
  if (loc_wide && !as16(local_uuid, &loc)) {
    PAN_TRACE_ERROR("PAN Connection failed because of wrong local UUID ");
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  if (remote_uuid->len == 2) rem = remote_uuid->uu.uuid16;
  if (local_uuid->len == 2) loc = local_uuid->uu.uuid16;
  PAN_TRACE_EVENT(
      "pan_conn_ind_cb - for handle %d, current role %d, dst uuid 0x%x, src uuid 0x%x, "
      "role change %s",
      handle, pan_cb.role, loc, rem, is_role_change ? "YES" : "NO");
  // Only the remote length is tested here. A local UUID of an odd length leaves loc at 0 and is
  // refused below as an invalid destination.
  if (remote_uuid->len != 2 && !rem_wide) {
    PAN_TRACE_ERROR("PAN Connection failed because of wrong UUID size %d", remote_uuid->len);
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_UUID_SIZE);
    return;
  }
  if (!role_of(rem)) {
    PAN_TRACE_ERROR("Src UUID 0x%x is not valid", rem);
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_SRC_UUID);
    return;
  }
  if (!role_of(loc)) {
    PAN_TRACE_ERROR("Dst UUID 0x%x is not valid", loc);
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  const UINT8 local_role = role_of(loc);
  // The requested local role must be among those offered. With role 0x06 (GN and NAP), a request
  // for PANU tests 0x06 & 0x01 = 0 and is refused.
  if (!(pan_cb.role & local_role)) {
    PAN_TRACE_ERROR("PAN Connection failed because of unsupported destination UUID 0x%x", loc);
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  // A handle that already has a record means the peer is asking for other roles on the same
  // connection, so nothing is allocated or counted.
  tPAN_CONN* p = by_handle(handle);
  if (p) {
    // A PANU holds a single connection. Switching to PANU is therefore accepted when this is the
    // only one and refused when others are open.
    if (pan_cb.num_conns > 1 && local_role == PAN_ROLE_CLIENT) {
      PAN_TRACE_ERROR(
          "Dst UUID should be either GN or NAP only because there are other connections");
      BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
      return;
    }
    if (p->con_state == PAN_STATE_CONNECTED) {
      PAN_TRACE_EVENT("PAN Role changing New Src 0x%x Dst 0x%x", rem, loc);
      p->prv_src_uuid = p->src_uuid;
      p->prv_dst_uuid = p->dst_uuid;
      // Leaving the NAP role ends bridging for this peer. This has to be tested before src_uuid is
      // overwritten below.
      if (p->src_uuid == UUID_SERVCLASS_NAP && loc != UUID_SERVCLASS_NAP) bridge(p->rem_bda, FALSE);
    }
    pan_cb.active_role = local_role;
    // The request's view is turned round: its destination is our side, so it is stored as the
    // source.
    p->src_uuid = loc;
    p->dst_uuid = rem;
    BNEP_ConnectResp(handle, BNEP_SUCCESS);
    return;
  }
  // A new connection may neither make this device a PANU beside existing ones nor join one on
  // which it already is a PANU. Several GN or NAP connections can coexist: with two peers on a
  // NAP, a third asking for NAP passes.
  if (pan_cb.num_conns &&
      (local_role == PAN_ROLE_CLIENT || pan_cb.active_role == PAN_ROLE_CLIENT)) {
    PAN_TRACE_ERROR("PAN already have a connection and can't be user");
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED_DST_UUID);
    return;
  }
  PAN_TRACE_DEBUG("New connection indication for handle %d", handle);
  // Null when all seven records are in use, and also when this address already has a record under
  // another handle.
  p = allocate(bd_addr, handle);
  if (!p) {
    PAN_TRACE_ERROR("PAN no control block for new connection");
    BNEP_ConnectResp(handle, BNEP_CONN_FAILED);
    return;
  }
  PAN_TRACE_EVENT("PAN connection destination UUID is 0x%x", loc);
  pan_cb.active_role = local_role;
  p->src_uuid = loc;
  p->dst_uuid = rem;
  // The record stays in this state until connect_state_cb reports success; data arriving before
  // then is dropped. It is counted now, so a second request meanwhile already sees it.
  p->con_state = PAN_STATE_CONN_START;
  pan_cb.num_conns++;
  // The record is complete before the answer goes out, so a BNEP callback that follows finds it by
  // handle.
  BNEP_ConnectResp(handle, BNEP_SUCCESS);
}

// Ends what PAN_Connect or conn_ind_cb began. Success makes the record connected; failure or loss
// either restores the roles from before a role change or frees the record.
void connect_state_cb(UINT16 handle, const BD_ADDR rem_bda, tBNEP_RESULT result,
                      BOOLEAN is_role_change) {
  PAN_TRACE_EVENT("pan_connect_state_cb - for handle %d, result %d", handle, result);
  tPAN_CONN* p = by_handle(handle);
  // Also reached when PAN_Disconnect or close_all has already released the record.
  if (!p) {
    PAN_TRACE_ERROR("PAN State change indication for wrong handle %d", handle);
    return;
  }
  if (result == BNEP_SUCCESS) {
    // Taken from the record and not from pan_cb, since another connection may have changed the
    // active role in the meantime.
    pan_cb.active_role = role_of(p->src_uuid);
    p->con_state = PAN_STATE_CONNECTED;
    // The role change is finished. If the flag stayed set, a later failure could bring back
    // outdated roles.
    p->con_flags &= ~PAN_FLAGS_CONN_COMPLETED;
    if (pan_cb.cb.pan_conn_state_cb)
      pan_cb.cb.pan_conn_state_cb(handle, rem_bda, BNEP_SUCCESS, is_role_change, pan_cb.active_role,
                                  role_of(p->dst_uuid));
    if (p->src_uuid == UUID_SERVCLASS_NAP) {
      PAN_TRACE_EVENT("PAN requesting for bridge");
      bridge(rem_bda, TRUE);
    }
    return;
  }
  // The user is told while the record still exists, so the handle can still be looked up inside
  // the callback. Both roles are reported as 0.
  if (pan_cb.cb.pan_conn_state_cb)
    pan_cb.cb.pan_conn_state_cb(handle, rem_bda, result, is_role_change, 0, 0);
  if (p->con_state == PAN_STATE_CONNECTED && p->src_uuid == UUID_SERVCLASS_NAP)
    bridge(p->rem_bda, FALSE);
  // Only a refused role change leaves the BNEP connection up; a lost one
  // takes the record with it.
  if ((p->con_flags & PAN_FLAGS_CONN_COMPLETED) && is_role_change) {
    PAN_TRACE_EVENT("restoring the connection state to active");
    // The saved UUIDs, the state and the active role go back together, since data paths look at
    // all of them. num_conns is untouched because the connection never went away.
    p->con_flags &= ~PAN_FLAGS_CONN_COMPLETED;
    p->src_uuid = p->prv_src_uuid;
    p->dst_uuid = p->prv_dst_uuid;
    p->con_state = PAN_STATE_CONNECTED;
    pan_cb.active_role = pan_cb.prv_active_role;
    if (p->src_uuid == UUID_SERVCLASS_NAP) bridge(p->rem_bda, TRUE);
    return;
  }
  // PAN_Connect moved the record to the start state and replaced src_uuid, so the connected test
  // above misses a link lost during a role change. The saved UUID tells whether it was a NAP link
  // whose bridge must be ended.
  if ((p->con_flags & PAN_FLAGS_CONN_COMPLETED) && p->prv_src_uuid == UUID_SERVCLASS_NAP)
    bridge(p->rem_bda, FALSE);
  // The count is unsigned; the test keeps it from wrapping from 0 to 255.
  if (pan_cb.num_conns) pan_cb.num_conns--;
  release(p);
}

// Owns p_buf from entry: each path frees it, hands it to deliver() or passes it to BNEP_WriteBuf.
// As a PANU every frame goes up to the user; as GN or NAP, group frames are copied to the other
// peers and also delivered, while unicast frames go to one place only.
void data_buf_ind_cb(UINT16 handle, const UINT8* src, const UINT8* dst, UINT16 protocol,
                     BT_HDR* p_buf, BOOLEAN ext) {
  tPAN_CONN* p = by_handle(handle);
  if (!p) {
    PAN_TRACE_ERROR("PAN Data buffer indication for wrong handle %d", handle);
    GKI_freebuf(p_buf);
    return;
  }
  if (p->con_state != PAN_STATE_CONNECTED) {
    PAN_TRACE_ERROR("PAN Data indication in wrong state %d for handle %d", p->con_state, handle);
    GKI_freebuf(p_buf);
    return;
  }
  PAN_TRACE_EVENT("pan_data_buf_ind_cb - for handle %d, protocol 0x%x, length %d, ext %d", handle,
                  protocol, p_buf->len, ext);
  // Tells the user that the frame may leave the personal network, which applies to the NAP role
  // only.
  const BOOLEAN forward = p->src_uuid == UUID_SERVCLASS_NAP;
  if (p->src_uuid == UUID_SERVCLASS_PANU) {
    deliver(handle, src, dst, protocol, p_buf, ext, forward);
    return;
  }
  // The payload starts offset bytes after the end of the header: with offset 20, at byte 20 behind
  // the BT_HDR.
  const UINT8* data = (const UINT8*)(p_buf + 1) + p_buf->offset;
  if (multicast(dst)) {
    PAN_TRACE_DEBUG("PAN received broadcast packet on handle %d, src uuid 0x%x", handle,
                    p->src_uuid);
    // Copies go out to the other connected peers with the same local role, never back to the
    // sender. Only the payload pointer is passed, because the buffer itself is still needed;
    // deliver() must come last as it gives the buffer away.
    for (auto& o : pan_cb.pcb)
      if (&o != p && o.con_state == PAN_STATE_CONNECTED && o.src_uuid == p->src_uuid)
        BNEP_Write(o.handle, dst, data, p_buf->len, protocol, src, ext);
    deliver(handle, src, dst, protocol, p_buf, ext, forward);
    return;
  }
  // Peers are addressed by their Bluetooth address, so a destination that matches a record belongs
  // to another PANU here. No match, or the sender's own address, falls through to the user.
  tPAN_CONN* to = by_addr(dst);
  if (to && to != p && to->con_state == PAN_STATE_CONNECTED) {
    PAN_TRACE_EVENT("pan_data_buf_ind_cb - destination PANU found and sending the data");
    // The buffer is passed on without a copy. It is neither used nor freed here afterwards,
    // whatever the result.
    tBNEP_RESULT r = BNEP_WriteBuf(to->handle, dst, p_buf, protocol, src, ext);
    if (r != BNEP_SUCCESS && r != BNEP_IGNORE_CMD)
      PAN_TRACE_ERROR("Failed to write data for PAN connection handle %d", to->handle);
    return;
  }
  deliver(handle, src, dst, protocol, p_buf, ext, forward);
}

}  // namespace

// The counterpart of data_buf_ind_cb for plain memory: p_data stays the caller's, so nothing is
// freed on any path.
void pan_data_ind_cb(UINT16 handle, const UINT8* src, const UINT8* dst, UINT16 protocol,
                     UINT8* p_data, UINT16 len, BOOLEAN ext) {
  PAN_TRACE_EVENT("pan_data_ind_cb - for handle %d", handle);
  tPAN_CONN* p = by_handle(handle);
  if (!p) {
    PAN_TRACE_ERROR("PAN Data indication for wrong handle %d", handle);
    return;
  }
  if (p->con_state != PAN_STATE_CONNECTED) {
    PAN_TRACE_ERROR("PAN Data indication in wrong state %d for handle %d", p->con_state, handle);
    return;
  }
  BOOLEAN forward = p->src_uuid == UUID_SERVCLASS_NAP;
  if (multicast(dst)) {
    for (auto& o : pan_cb.pcb)
      if (&o != p && o.con_state == PAN_STATE_CONNECTED && o.src_uuid == p->src_uuid)
        BNEP_Write(o.handle, dst, p_data, len, protocol, src, ext);
    // Group frames are reported with forward set in every role, unlike in data_buf_ind_cb, where
    // it follows the NAP role.
    forward = TRUE;
  } else {
    tPAN_CONN* to = by_addr(dst);
    // Relays only between peers that see this device in the same role. A peer connected to the GN
    // does not get a frame that arrived on the NAP; that frame goes up to the user.
    if (to && to != p && to->con_state == PAN_STATE_CONNECTED && to->src_uuid == p->src_uuid) {
      BNEP_Write(to->handle, dst, p_data, len, protocol, src, ext);
      return;
    }
  }
  if (pan_cb.cb.pan_data_ind_cb)
    pan_cb.cb.pan_data_ind_cb(handle, src, dst, protocol, p_data, len, ext, forward);
}

namespace {

// This and the two filter callbacks pass BNEP's values on unchanged and do nothing when the user
// left the callback null.
void tx_flow_cb(UINT16 handle, tBNEP_RESULT event) {
  if (pan_cb.cb.pan_tx_data_flow_cb) pan_cb.cb.pan_tx_data_flow_cb(handle, event);
}

void proto_filt_ind_cb(UINT16 handle, BOOLEAN ind, tBNEP_RESULT result, UINT16 num,
                       const UINT8* p) {
  PAN_TRACE_EVENT("pan_proto_filt_ind_cb - called for handle %d with ind %d, result %d, num %d",
                  handle, ind, result, num);
  if (pan_cb.cb.pan_pfilt_ind_cb) pan_cb.cb.pan_pfilt_ind_cb(handle, ind, result, num, p);
}

void mcast_filt_ind_cb(UINT16 handle, BOOLEAN ind, tBNEP_RESULT result, UINT16 num,
                       const UINT8* p) {
  PAN_TRACE_EVENT("pan_mcast_filt_ind_cb - called for handle %d with ind %d, result %d, num %d",
                  handle, ind, result, num);
  if (pan_cb.cb.pan_mfilt_ind_cb) pan_cb.cb.pan_mfilt_ind_cb(handle, ind, result, num, p);
}

// Drops every connection without itself calling the user's state or bridge callbacks.
void close_all() {
  for (auto& p : pan_cb.pcb) {
    if (p.con_state == PAN_STATE_IDLE) continue;
    // Must precede release(), which wipes the handle.
    BNEP_Disconnect(p.handle);
    release(&p);
  }
  pan_cb.num_conns = 0;
  pan_cb.active_role = 0;
}

// The role's record and its two security registrations.
UINT32 register_role(UINT8 role, UINT8 sec, const char* name) {
  const UINT16 uuid = uuid_of(role);
  const char* def_name = role == PAN_ROLE_CLIENT      ? "PAN User Service"
                         : role == PAN_ROLE_GN_SERVER ? "Group Network Service"
                                                      : "Network Access Point Service";
  const char* desc = role == PAN_ROLE_CLIENT      ? "Laptop's PANU"
                     : role == PAN_ROLE_GN_SERVER ? "Ostavel GN"
                                                  : "Public NAP";
  // A null or empty name selects the default. The same text serves the SDP record and the security
  // entries.
  const char* n = name && *name ? name : def_name;
  UINT32 h = pan_register_with_sdp(uuid, sec, n, desc);
  const UINT8 id = role == PAN_ROLE_CLIENT      ? PAN_SECURITY_ID_PANU
                   : role == PAN_ROLE_GN_SERVER ? PAN_SECURITY_ID_GN
                                                : PAN_SECURITY_ID_NAP;
  // Registers the service once for each direction of connection. The UUID goes in as the last
  // argument and is the value PAN_Connect passes to BTM_SetOutService, so the two must agree. A
  // failure is only traced, and the SDP handle is returned all the same.
  if (!BTM_SetSecurityLevel(TRUE, n, id, sec, BNEP_PSM, 5, uuid) ||
      !BTM_SetSecurityLevel(FALSE, n, id, sec, BNEP_PSM, 5, uuid)) {
    if (role == PAN_ROLE_CLIENT)
      PAN_TRACE_ERROR("PAN Security Registration failed for PANU");
    else if (role == PAN_ROLE_GN_SERVER)
      PAN_TRACE_ERROR("PAN Security Registration failed for GN");
    else
      PAN_TRACE_ERROR("PAN Security Registration failed for NAP");
  }
  return h;
}

}  // namespace

// Builds the complete record for one role and returns its handle, or 0 if none could be created,
// which PAN_SetRole reads as no record.
UINT32 pan_register_with_sdp(UINT16 uuid, UINT8 sec_mask, const char* p_name, const char* p_desc) {
  UINT32 h = SDP_CreateRecord();
  if (!h) {
    PAN_TRACE_ERROR("PAN_SetRole - could not create SDP record");
    return 0;
  }
  SDP_AddServiceClassIdList(h, 1, &uuid);
  static const UINT8 kProto[24] = {0x35, 0x06, 0x19, 0x01, 0x00, 0x09, 0x00, 0x0F,
                                   0x35, 0x0E, 0x19, 0x00, 0x0F, 0x09, 0x01, 0x00,
                                   0x35, 0x06, 0x09, 0x08, 0x00, 0x09, 0x08, 0x06};
  SDP_AddAttribute(h, 0x0004, DATA_ELE_SEQ_DESC_TYPE, sizeof kProto, kProto);
  const UINT8 avail = 0xFF;
  SDP_AddAttribute(h, 0x0008, UINT_DESC_TYPE, 1, &avail);
  SDP_AddLanguageBaseAttrIDList(h, 0x656E, 106, 0x0100);
  SDP_AddProfileDescriptorList(h, uuid, 0x0100);
  SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, (UINT32)strlen(p_name) + 1, (const UINT8*)p_name);
  SDP_AddAttribute(h, 0x0101, TEXT_STR_DESC_TYPE, (UINT32)strlen(p_desc) + 1, (const UINT8*)p_desc);
  // Two bytes, high byte first. The record tells only whether any security is asked for, not
  // which: a mask of 0x12 and one of 0x01 both give {0, 1}.
  const UINT8 secure[2] = {0, (UINT8)(sec_mask ? 1 : 0)};
  SDP_AddAttribute(h, 0x030A, UINT_DESC_TYPE, 2, secure);
  // These two attributes describe the network behind an access point, so PANU and GN records go
  // without them.
  if (uuid == UUID_SERVCLASS_NAP) {
    const UINT8 type[2] = {0x00, 0x05};
    SDP_AddAttribute(h, 0x030B, UINT_DESC_TYPE, 2, type);
    const UINT8 rate[4] = {0x00, 0x13, 0x12, 0xD0};
    SDP_AddAttribute(h, 0x030C, UINT_DESC_TYPE, 4, rate);
  }
  const UINT16 browse = 0x1002;
  SDP_AddUuidSequence(h, 0x0005, 1, &browse);
  return h;
}

// The query value leaves the level alone, prints the state and returns the current level; any
// other value is stored as given.
UINT8 PAN_SetTraceLevel(UINT8 new_level) {
  if (new_level == BT_TRACE_LEVEL_QUERY) {
    pan_dump_status();
    return pan_cb.trace_level;
  }
  pan_cb.trace_level = new_level;
  return pan_cb.trace_level;
}

// Wipes records and SDP handles without closing or deleting anything, so it belongs before any
// other call here, not in the middle of use.
void PAN_Init(void) {
  memset(&pan_cb, 0, sizeof pan_cb);
  pan_cb.trace_level = BT_TRACE_LEVEL_WARNING;
}

// Makes the device discoverable and connectable, then hooks the callbacks above into BNEP. No role
// is offered yet: until PAN_SetRole is called, conn_ind_cb refuses every request.
void PAN_Register(const tPAN_REGISTER* p_register) {
  BTM_SetDiscoverability(BTM_GENERAL_DISCOVERABLE, 0, 0);
  BTM_SetConnectability(BTM_CONNECTABLE, 0, 0);
  tBNEP_REGISTER r;
  memset(&r, 0, sizeof r);
  r.p_conn_ind_cb = conn_ind_cb;
  r.p_conn_state_cb = connect_state_cb;
  // The only data callback set, so frames come in as buffers through data_buf_ind_cb.
  r.p_data_buf_cb = data_buf_ind_cb;
  r.p_tx_data_flow_cb = tx_flow_cb;
  r.p_filter_ind_cb = proto_filt_ind_cb;
  r.p_mfilter_ind_cb = mcast_filt_ind_cb;
  BNEP_Register(&r);
  // The table is copied, so the caller's need not outlive the call. With null, the callbacks held
  // so far stay in place.
  if (p_register) pan_cb.cb = *p_register;
}

void PAN_Deregister(void) {
  tPAN_TX_DATA_FLOW_EVT_CB* flow = pan_cb.cb.pan_tx_data_flow_cb;
  // Cleared before the role is dropped, so closing the connections triggers no state or bridge
  // callbacks. The transmit flow callback alone is put back.
  memset(&pan_cb.cb, 0, sizeof pan_cb.cb);
  pan_cb.cb.pan_tx_data_flow_cb = flow;
  // Role 0 deletes the SDP records and closes all connections, which must happen while BNEP is
  // still registered.
  PAN_SetRole(0, nullptr, nullptr, nullptr, nullptr);
  BNEP_Deregister();
}

tPAN_RESULT PAN_SetRole(UINT8 role, const UINT8* sec_mask, const char* p_user_name,
                        const char* p_gn_name, const char* p_nap_name) {
  if (role && !(role & (PAN_ROLE_CLIENT | PAN_ROLE_GN_SERVER | PAN_ROLE_NAP_SERVER))) {
    PAN_TRACE_ERROR("PAN role %d is invalid", role);
    return PAN_FAILURE;
  }
  // A repeated role returns early, so new names or security masks given with it have no effect.
  if (role == pan_cb.role) {
    PAN_TRACE_EVENT("PAN role already was set to: %d", role);
    return PAN_SUCCESS;
  }
  PAN_TRACE_API("PAN_SetRole() called with role 0x%x", role);
  static const UINT8 kNone[3] = {0, 0, 0};
  if (!sec_mask) sec_mask = kNone;
  // The rows run from NAP to PANU while sec_mask is ordered PANU, GN, NAP, hence the descending
  // indexes.
  struct R {
    UINT8 role;
    UINT32* handle;
    UINT8 sec;
    const char* name;
  } roles[] = {{PAN_ROLE_NAP_SERVER, &pan_cb.pan_nap_sdp_handle, sec_mask[2], p_nap_name},
               {PAN_ROLE_GN_SERVER, &pan_cb.pan_gn_sdp_handle, sec_mask[1], p_gn_name},
               {PAN_ROLE_CLIENT, &pan_cb.pan_user_sdp_handle, sec_mask[0], p_user_name}};
  // Going from role 0x04 to 0x03 deletes the NAP record and creates those of GN and PANU.
  for (const R& r : roles) {
    if (role & r.role) {
      // A role that stays gets a new record with the new name and mask; the old one is deleted
      // first so the service is not listed twice.
      if (*r.handle) SDP_DeleteRecord(*r.handle);
      *r.handle = register_role(r.role, r.sec, r.name);
    } else if ((pan_cb.role & r.role) && *r.handle) {
      SDP_DeleteRecord(*r.handle);
      *r.handle = 0;
    }
  }
  // Only role 0 closes connections; any other change leaves open ones running in their present
  // role.
  if (role == 0) close_all();
  // Stored after the loop, which compares against the old mask to find the roles being dropped.
  pan_cb.role = role;
  PAN_TRACE_EVENT("PAN role set to: %d", role);
  return PAN_SUCCESS;
}

// Opens a connection or, if the peer is already connected, changes the roles on it. Success only
// means that the request was started: the outcome arrives in connect_state_cb. On any failure the
// handle reads 0xFFFF.
tPAN_RESULT PAN_Connect(const BD_ADDR rem_bda, UINT8 src_role, UINT8 dst_role, UINT16* handle) {
  *handle = 0xFFFF;
  if (!(pan_cb.role & src_role)) {
    PAN_TRACE_ERROR("PAN is not active for the role %d", src_role);
    return PAN_FAILURE;
  }
  // Exactly one role bit is allowed. The mask test above would let a combination such as 0x03
  // through.
  auto valid = [](UINT8 r) {
    return r == PAN_ROLE_CLIENT || r == PAN_ROLE_GN_SERVER || r == PAN_ROLE_NAP_SERVER;
  };
  if (!valid(src_role) || !valid(dst_role)) {
    PAN_TRACE_ERROR("Either source %d or destination role %d is invalid", src_role, dst_role);
    return PAN_FAILURE;
  }
  tPAN_CONN* p = by_addr(rem_bda);
  UINT16 src_uuid, dst_uuid;
  UINT32 mx_chan;
  if (src_role == PAN_ROLE_CLIENT) {
    // A PANU may have one connection only, so this passes with none open or when the single one is
    // to this same peer, which makes it a role change.
    if (pan_cb.num_conns > 1 || (pan_cb.num_conns == 1 && !p)) {
      PAN_TRACE_ERROR("Cannot make PANU connections when there are more than one connection");
      return PAN_INVALID_SRC_ROLE;
    }
    src_uuid = UUID_SERVCLASS_PANU;
    dst_uuid = uuid_of(dst_role);
    // The service UUID of the network side, whichever end that is: PANU to NAP gives 0x1116, and
    // GN to PANU gives 0x1117 from src_uuid below.
    mx_chan = dst_uuid;
  } else {
    // A GN or NAP serves PANUs only, so server to server is refused.
    if (dst_role != PAN_ROLE_CLIENT) {
      PAN_TRACE_ERROR("Source %d and Destination roles %d are not valid combination", src_role,
                      dst_role);
      return PAN_FAILURE;
    }
    if (pan_cb.num_conns && !p && pan_cb.active_role == PAN_ROLE_CLIENT) {
      PAN_TRACE_ERROR("Device already have a connection in PANU role");
      return PAN_INVALID_SRC_ROLE;
    }
    src_uuid = uuid_of(src_role);
    dst_uuid = UUID_SERVCLASS_PANU;
    mx_chan = src_uuid;
  }
  const bool fresh = p == nullptr;
  // The handle is 0 for now; BNEP_Connect writes the real one into the record.
  if (fresh && !(p = allocate(rem_bda, 0))) {
    PAN_TRACE_ERROR("PAN Connection failed because of no resources");
    return PAN_NO_RESOURCES;
  }
  BTM_SetOutService(rem_bda, PAN_SECURITY_ID_PANU, mx_chan);
  PAN_TRACE_API("PAN_Connect() for BD Addr %x.%x.%x.%x.%x.%x", rem_bda[0], rem_bda[1], rem_bda[2],
                rem_bda[3], rem_bda[4], rem_bda[5]);
  // A new record is counted. A connected one is flagged as changing roles, so a refusal can
  // restore it. One still connecting is turned away before any of its fields change.
  if (fresh)
    pan_cb.num_conns++;
  else if (p->con_state == PAN_STATE_CONNECTED)
    p->con_flags |= PAN_FLAGS_CONN_COMPLETED;
  else if (p->con_state == PAN_STATE_CONN_START)
    return PAN_WRONG_STATE;
  // Must run before the new UUIDs are stored, as both failure paths restore from here.
  p->prv_src_uuid = p->src_uuid;
  p->prv_dst_uuid = p->dst_uuid;
  p->con_state = PAN_STATE_CONN_START;
  p->src_uuid = src_uuid;
  p->dst_uuid = dst_uuid;
  tBNEP_UUID s, d;
  memset(&s, 0, sizeof s);
  memset(&d, 0, sizeof d);
  s.len = d.len = 2;
  s.uu.uuid16 = src_uuid;
  d.uu.uuid16 = dst_uuid;
  tBNEP_RESULT r = BNEP_Connect(rem_bda, &s, &d, &p->handle);
  if (r != BNEP_SUCCESS) {
    if (fresh) {
      // A fresh record goes back and its count is undone; an existing connection was not counted
      // again, so its count stays.
      release(p);
      pan_cb.num_conns--;
    } else {
      // A refused role change leaves the connection as it was.
      p->con_flags &= ~PAN_FLAGS_CONN_COMPLETED;
      p->src_uuid = p->prv_src_uuid;
      p->dst_uuid = p->prv_dst_uuid;
      p->con_state = PAN_STATE_CONNECTED;
    }
    return r;
  }
  PAN_TRACE_DEBUG("PAN_Connect() current active role set to %d", src_role);
  // Saved only once the request is under way. connect_state_cb puts it back if the peer refuses
  // the role change.
  pan_cb.prv_active_role = pan_cb.active_role;
  pan_cb.active_role = src_role;
  *handle = p->handle;
  return PAN_SUCCESS;
}

tPAN_RESULT PAN_Disconnect(UINT16 handle) {
  tBNEP_RESULT r = BNEP_Disconnect(handle);
  // Looked up after BNEP_Disconnect, so a record that connect_state_cb released during that call
  // is not counted down a second time. The record goes even when BNEP reports an error.
  tPAN_CONN* p = by_handle(handle);
  if (p) {
    // Every record in use was counted, connecting ones too.
    if (pan_cb.num_conns) pan_cb.num_conns--;
    if (p->src_uuid == UUID_SERVCLASS_NAP) bridge(p->rem_bda, FALSE);
    release(p);
  }
  if (r != BNEP_SUCCESS) {
    PAN_TRACE_EVENT("Error in closing PAN connection");
    return PAN_FAILURE;
  }
  PAN_TRACE_EVENT("PAN connection closed");
  return PAN_SUCCESS;
}

namespace {
// The record a unicast write of the active role goes to; none with the reason traced.
tPAN_CONN* write_target(UINT16 handle, bool buf) {
  // A PANU has just one connection, so the handle is ignored and the connected record is used
  // whatever the caller passed.
  if (pan_cb.active_role == PAN_ROLE_CLIENT) {
    for (auto& p : pan_cb.pcb)
      if (p.con_state == PAN_STATE_CONNECTED && p.src_uuid == UUID_SERVCLASS_PANU) return &p;
    PAN_TRACE_ERROR("PAN Don't have any user connections");
    return nullptr;
  }
  tPAN_CONN* p = by_handle(handle);
  if (!p) {
    PAN_TRACE_ERROR(buf ? "PAN Buf write for wrong handle" : "PAN Data write for wrong addr");
    return nullptr;
  }
  if (p->con_state != PAN_STATE_CONNECTED) {
    PAN_TRACE_ERROR(buf ? "PAN Buf write when conn is not active"
                        : "PAN Data write when conn is not active");
    return nullptr;
  }
  return p;
}

// BNEP_IGNORE_CMD means the frame was not sent but nothing failed, so it is traced as debug and
// not as an error.
void write_trace(tBNEP_RESULT r, const char* sent, const char* ignored, const char* failed) {
  if (r == BNEP_SUCCESS)
    PAN_TRACE_DEBUG("%s", sent);
  else if (r == BNEP_IGNORE_CMD)
    PAN_TRACE_DEBUG("%s", ignored);
  else
    PAN_TRACE_ERROR("%s", failed);
}
}  // namespace

// The data stays the caller's. Unicast goes to the record chosen by write_target, and BNEP's
// result is returned as it is.
tPAN_RESULT PAN_Write(UINT16 handle, const UINT8* dst, const UINT8* src, UINT16 protocol,
                      const UINT8* p_data, UINT16 len, BOOLEAN ext) {
  if (!pan_cb.role || !pan_cb.num_conns) {
    PAN_TRACE_ERROR("PAN is not active Data write failed");
    return PAN_FAILURE;
  }
  if (multicast(dst)) {
    // A group frame goes to every connected peer and the handle is not looked at. Single write
    // results are dropped, so the answer is success even if no peer is connected yet.
    for (auto& p : pan_cb.pcb)
      if (p.con_state == PAN_STATE_CONNECTED)
        BNEP_Write(p.handle, dst, p_data, len, protocol, src, ext);
    return PAN_SUCCESS;
  }
  tPAN_CONN* p = write_target(handle, false);
  if (!p) return PAN_FAILURE;
  tBNEP_RESULT r = BNEP_Write(p->handle, dst, p_data, len, protocol, src, ext);
  if (pan_cb.active_role == PAN_ROLE_CLIENT)
    write_trace(r, "PAN successfully wrote data for the PANU connection",
                "PAN ignored data for PANU connection",
                "PAN failed to write data for the PANU connection");
  else
    write_trace(r, "PAN successfully sent data to the PANU", "PAN ignored data write to PANU",
                "PAN failed to send data to the PANU");
  return r;
}

// Takes p_buf over in all cases, failures included, so the caller must not free or reuse it.
tPAN_RESULT PAN_WriteBuf(UINT16 handle, const UINT8* dst, const UINT8* src, UINT16 protocol,
                         BT_HDR* p_buf, BOOLEAN ext) {
  if (!pan_cb.role || !pan_cb.num_conns) {
    PAN_TRACE_ERROR("PAN is not active Data write failed");
    GKI_freebuf(p_buf);
    return PAN_FAILURE;
  }
  if (multicast(dst)) {
    const UINT8* data = (const UINT8*)(p_buf + 1) + p_buf->offset;
    // One buffer cannot be given to several connections, so each gets a write from the payload and
    // the buffer is freed once after the loop.
    for (auto& p : pan_cb.pcb)
      if (p.con_state == PAN_STATE_CONNECTED)
        BNEP_Write(p.handle, dst, data, p_buf->len, protocol, src, ext);
    GKI_freebuf(p_buf);
    return PAN_SUCCESS;
  }
  tPAN_CONN* p = write_target(handle, true);
  if (!p) {
    GKI_freebuf(p_buf);
    return PAN_FAILURE;
  }
  // Ownership moves to BNEP here, which is why no free follows, even on an error.
  tBNEP_RESULT r = BNEP_WriteBuf(p->handle, dst, p_buf, protocol, src, ext);
  if (pan_cb.active_role == PAN_ROLE_CLIENT)
    write_trace(r, "PAN successfully wrote data for the PANU connection",
                "PAN ignored data write for PANU connection",
                "PAN failed to write data for the PANU connection");
  else
    write_trace(r, "PAN successfully sent data buf to the PANU",
                "PAN ignored data buf write to PANU", "PAN failed to send data buf to the PANU");
  return r;
}

// A connection that is still being set up is found too; its state is not checked here. Success
// means the request was sent, and results BNEP reports later reach the user through the protocol
// filter callback.
tPAN_RESULT PAN_SetProtocolFilters(UINT16 handle, UINT16 num_filters, const UINT16* p_start_array,
                                   const UINT16* p_end_array) {
  tPAN_CONN* p = by_handle(handle);
  if (!p) {
    PAN_TRACE_ERROR("PAN connection not found for the handle %d", handle);
    return PAN_FAILURE;
  }
  tBNEP_RESULT r = BNEP_SetProtocolFilters(p->handle, num_filters, p_start_array, p_end_array);
  if (r != BNEP_SUCCESS) {
    PAN_TRACE_ERROR("PAN failed to set protocol filters for handle %d", handle);
    return r;
  }
  PAN_TRACE_API("PAN successfully sent protocol filters for handle %d", handle);
  return PAN_SUCCESS;
}

// Works as the protocol variant does, but the bounds are byte arrays of addresses and later
// results come through the multicast filter callback.
tPAN_RESULT PAN_SetMulticastFilters(UINT16 handle, UINT16 num_mcast_filters,
                                    const UINT8* p_start_array, const UINT8* p_end_array) {
  tPAN_CONN* p = by_handle(handle);
  if (!p) {
    PAN_TRACE_ERROR("PAN connection not found for the handle %d", handle);
    return PAN_FAILURE;
  }
  tBNEP_RESULT r =
      BNEP_SetMulticastFilters(p->handle, num_mcast_filters, p_start_array, p_end_array);
  if (r != BNEP_SUCCESS) {
    PAN_TRACE_ERROR("PAN failed to set multicast filters for handle %d", handle);
    return r;
  }
  PAN_TRACE_API("PAN successfully sent multicast filters for handle %d", handle);
  return PAN_SUCCESS;
}

// Prints idle records as well, and at debug level, so nothing appears while the trace level is
// still the warning level set by PAN_Init.
void pan_dump_status(void) {
  PAN_TRACE_DEBUG("PAN role %x, active role %d, num_conns %d", pan_cb.role, pan_cb.active_role,
                  pan_cb.num_conns);
  for (int i = 0; i < PAN_MAX_CONNECTIONS; i++) {
    const tPAN_CONN& p = pan_cb.pcb[i];
    PAN_TRACE_DEBUG("%d state %d, handle %d, src 0x%x, dst 0x%x, BD %x.%x.%x.%x.%x.%x", i,
                    p.con_state, p.handle, p.src_uuid, p.dst_uuid, p.rem_bda[0], p.rem_bda[1],
                    p.rem_bda[2], p.rem_bda[3], p.rem_bda[4], p.rem_bda[5]);
  }
}
