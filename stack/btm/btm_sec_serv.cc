// Security service records (what each service requires per direction) and
// the device-wide security settings: mode, pairability and PIN type.
#include <string.h>

#include "btm_int.h"
#include "hcimsgs.h"

// Keeps one table of service records, btm_cb.sec_serv_rec, in which the in-use bit of
// security_flags decides whether a slot is live. Registration finds or claims a slot and stores
// the requirements of one direction, adding MITM protection according to the device-wide mode.
// BTM_SetOutService then points the global and the per-device current service at a matching
// record, and the clear calls free slots by zeroing their flags. The mode is seeded by
// btm_sec_init and read by btm_sec_dev_reset, which turns it into controller settings, so init has
// to come before reset.
#define BTM_SEC_IN_FLAGS (BTM_SEC_IN_AUTHORIZE | BTM_SEC_IN_AUTHENTICATE | BTM_SEC_IN_ENCRYPT)
#define BTM_SEC_OUT_DIR_FLAGS \
  (BTM_SEC_OUT_AUTHORIZE | BTM_SEC_OUT_AUTHENTICATE | BTM_SEC_OUT_ENCRYPT)
#define BTM_SEC_ROLE_FLAGS 0x0F00
#define BTM_SEC_PSM_SDP 1
#define BTM_SEC_PSM_RFCOMM 3
#define BTM_SEC_SERVICE_RFC_MUX 42
#define BTM_SEC_PROTO_RFCOMM_MUX 3

// Event mask for a simple-pairing controller, most significant byte first.
static const UINT8 kSspEventMask[8] = {0x1D, 0xBF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Write_Simple_Pairing_Debug_Mode has no builder of its own.
static BOOLEAN send_sp_debug_mode(UINT8 enable) {
  BT_HDR* b = (BT_HDR*)GKI_getpoolbuf_ctrl(HCI_CMD_POOL_ID);
  if (!b) return FALSE;
  b->event = 0;
  b->layer_specific = 0;
  b->offset = 0;
  // Two opcode bytes, one parameter length byte and one parameter: the stream is 04 18 01 followed
  // by enable.
  b->len = 4;
  UINT8* p = (UINT8*)(b + 1);
  UINT16_TO_STREAM(p, 0x1804);
  *p++ = 1;
  *p = enable;
  btu_hcif_send_cmd(0, b);
  return TRUE;
}

static bool serv_in_use(const tBTM_SERVICE_SECURITY& r) {
  return (r.security_flags & BTM_SEC_SERV_IN_USE) != 0;
}

// Registers one direction of a service and keeps the other direction's requirement bits, so a
// service used both ways takes two calls that meet in one slot when psm, protocol, service id and
// name agree. Returns FALSE when nothing matches and no slot is free.
BOOLEAN btm_sec_set_security_level(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                                   UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id,
                                   UINT32 mx_chan_id) {
  if (!p_name) p_name = "";
  tBTM_SERVICE_SECURITY* p_srec = nullptr;
  tBTM_SERVICE_SECURITY* p_free = nullptr;
  UINT8 index = 0;
  for (UINT8 i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
    tBTM_SERVICE_SECURITY& r = btm_cb.sec_serv_rec[i];
    if (!serv_in_use(r)) {
      // The first free slot is wiped and remembered, but the scan goes on, because a matching
      // record may sit further along. Wiping is needed since freeing a slot clears just its flags;
      // old names and channel ids would otherwise leak into the new registration.
      if (!p_free) {
        memset(&r, 0, sizeof r);
        p_free = &r;
        index = i;
      }
      continue;
    }
    // Either stored name may match, so a record first registered as acceptor is found again when
    // the same name is registered as originator.
    if (r.psm == psm && r.mx_proto_id == mx_proto_id && r.service_id == service_id &&
        (strncmp(p_name, r.orig_service_name, BTM_SEC_SERVICE_NAME_LEN) == 0 ||
         strncmp(p_name, r.term_service_name, BTM_SEC_SERVICE_NAME_LEN) == 0)) {
      p_srec = &r;
      index = i;
      break;
    }
  }
  if (!p_srec) {
    if (!p_free) {
      BTM_TRACE_ERROR("BTM_SEC_REG: Out of Service Records (%d)", BTM_SEC_MAX_SERVICE_RECORDS);
      return FALSE;
    }
    p_srec = p_free;
  }

  p_srec->psm = psm;
  p_srec->service_id = service_id;
  p_srec->mx_proto_id = mx_proto_id;
  bool mode4 = btm_cb.security_mode == BTM_SEC_MODE_SP;
  UINT16 bits;
  if (is_originator) {
    p_srec->orig_mx_chan_id = mx_chan_id;
    strncpy(p_srec->orig_service_name, p_name, BTM_SEC_SERVICE_NAME_LEN);
    p_srec->orig_service_name[BTM_SEC_SERVICE_NAME_LEN] = 0;
    // The old outgoing requirement goes before the new one is ORed in below; without this,
    // registering again could tighten a service but never relax it. The role bits are shared by
    // both directions, so the latest call decides them.
    p_srec->security_flags &=
        (UINT16) ~(BTM_SEC_OUT_DIR_FLAGS | BTM_SEC_ROLE_FLAGS | BTM_SEC_OUT_MITM);
    bits = sec_level & (UINT16) ~(BTM_SEC_IN_FLAGS | BTM_SEC_IN_MITM);
    // Encryption needs authentication, and so gets its protection too.
    if (bits & BTM_SEC_OUT_ENCRYPT) bits |= BTM_SEC_OUT_AUTHENTICATE;
    // In SP mode, asking for BTM_SEC_OUT_ENCRYPT alone on psm 0x19 ends as encrypt, authenticate
    // and BTM_SEC_OUT_MITM; on psm 3 it ends as encrypt and authenticate. The step above has to
    // run first, as it may add the authenticate bit tested here.
    if (mode4 && psm != BTM_SEC_PSM_RFCOMM && (bits & BTM_SEC_OUT_AUTHENTICATE)) {
      bits |= BTM_SEC_OUT_MITM;
      BTM_TRACE_DEBUG("btm_sec_set_security_level: set BTM_SEC_OUT_MITM");
    }
    btm_cb.p_out_serv = p_srec;
  } else {
    p_srec->term_mx_chan_id = mx_chan_id;
    strncpy(p_srec->term_service_name, p_name, BTM_SEC_SERVICE_NAME_LEN);
    p_srec->term_service_name[BTM_SEC_SERVICE_NAME_LEN] = 0;
    p_srec->security_flags &= (UINT16) ~(BTM_SEC_IN_FLAGS | BTM_SEC_ROLE_FLAGS | BTM_SEC_IN_MITM);
    bits = sec_level & (UINT16) ~(BTM_SEC_OUT_DIR_FLAGS | BTM_SEC_OUT_MITM);
    if (bits & BTM_SEC_IN_ENCRYPT) bits |= BTM_SEC_IN_AUTHENTICATE;
    if (mode4 && psm != BTM_SEC_PSM_RFCOMM && (bits & BTM_SEC_IN_AUTHENTICATE)) {
      bits |= BTM_SEC_IN_MITM;
      BTM_TRACE_DEBUG("btm_sec_set_security_level: set BTM_SEC_IN_MITM");
    }
  }
  p_srec->security_flags |= (UINT16)(bits | BTM_SEC_SERV_IN_USE);

  BTM_TRACE_EVENT("BTM_SEC_REG[%d]: id %d, is_orig %d, psm 0x%04x, proto_id %d, chan_id %d", index,
                  service_id, is_originator, psm, mx_proto_id, mx_chan_id);
  BTM_TRACE_EVENT("BTM_SEC_REG[%d]: security_flags 0x%x", index, p_srec->security_flags);
  BTM_TRACE_EVENT("               : sec: 0x%x, service name [%s] (up to %d chars saved)", bits,
                  p_name, BTM_SEC_SERVICE_NAME_LEN);
  return TRUE;
}

BOOLEAN BTM_SetSecurityLevel(BOOLEAN is_originator, const char* p_name, UINT8 service_id,
                             UINT16 sec_level, UINT16 psm, UINT32 mx_proto_id, UINT32 mx_chan_id) {
  return btm_sec_set_security_level(is_originator, p_name, service_id, sec_level, psm, mx_proto_id,
                                    mx_chan_id);
}

void BTM_SetOutService(const BD_ADDR bd_addr, UINT8 service_id, UINT32 mx_chan_id) {
  // Record 0 is the fallback when nothing matches, so p_out_serv is not null after this call. The
  // device's p_cur_service changes only on a match, and only if the device has a record.
  btm_cb.p_out_serv = &btm_cb.sec_serv_rec[0];
  for (tBTM_SERVICE_SECURITY& r : btm_cb.sec_serv_rec) {
    if (serv_in_use(r) && r.service_id == service_id && r.orig_mx_chan_id == mx_chan_id) {
      BTM_TRACE_EVENT("BTM_SetOutService p_out_serv id %d, psm 0x%04x, proto_id %d, chan_id %d",
                      r.service_id, r.psm, r.mx_proto_id, r.orig_mx_chan_id);
      btm_cb.p_out_serv = &r;
      if (tBTM_DEVICE_RECORD* p_dev = btm_find_dev(bd_addr)) p_dev->p_cur_service = &r;
      break;
    }
  }
}

// A service_id of 0 matches every id. Records on the SDP psm stay registered in either case, and
// the result is the number of slots freed.
UINT8 BTM_SecClrService(UINT8 service_id) {
  UINT8 num_freed = 0;
  for (UINT8 i = 0; i < BTM_SEC_MAX_SERVICE_RECORDS; i++) {
    tBTM_SERVICE_SECURITY& r = btm_cb.sec_serv_rec[i];
    if (serv_in_use(r) && r.psm != BTM_SEC_PSM_SDP && (!service_id || r.service_id == service_id)) {
      BTM_TRACE_API("BTM_SEC_CLR[%d]: id %d", i, r.service_id);
      r.security_flags = 0;
      num_freed++;
    }
  }
  return num_freed;
}

// Has no exemption for SDP, unlike BTM_SecClrService: passing psm 1 frees those records too.
UINT8 btm_sec_clr_service_by_psm(UINT16 psm) {
  UINT8 num_freed = 0;
  for (tBTM_SERVICE_SECURITY& r : btm_cb.sec_serv_rec) {
    if (serv_in_use(r) && r.psm == psm) {
      r.security_flags = 0;
      num_freed++;
    }
  }
  BTM_TRACE_API("btm_sec_clr_service_by_psm psm:0x%x num_freed:%d", psm, num_freed);
  return num_freed;
}

UINT8 BTM_SetUCDSecurityLevel(BOOLEAN, const char*, UINT8, UINT16, UINT16, UINT32, UINT32) {
  return 0;
}
UINT8 BTM_SecClrUCDService(UINT8) {
  return 0;
}

static void write_link_security(UINT8 on) {
  btsnd_hcic_write_auth_enable(on);
  btsnd_hcic_write_encr_mode(on);
}

void BTM_SetSecurityMode(UINT8 security_mode) {
  if (security_mode == BTM_SEC_MODE_UNDEFINED || security_mode > BTM_SEC_MODE_SP_DEBUG) {
    BTM_TRACE_ERROR("BTM_SetSecurityMode: unknown mode:%d", security_mode);
    return;
  }
  // Read before it is overwritten, because the branches at the end act on a change into or out of
  // BTM_SEC_MODE_LINK; going from link mode to link mode sends nothing.
  UINT8 old_mode = btm_cb.security_mode;
  btm_cb.security_mode = security_mode;
  if (btm_local_ssp_supported()) {
    // With simple pairing in the controller, every accepted mode is stored as BTM_SEC_MODE_SP. A
    // request for BTM_SEC_MODE_SP_DEBUG therefore lives on just as the debug flag sent below, and
    // BTM_GetSecurityMode reports plain SP.
    btm_cb.security_mode = BTM_SEC_MODE_SP;
    BTM_TRACE_DEBUG("BTM_SetSecurityMode: SP:%d, debug:%d", 1,
                    security_mode == BTM_SEC_MODE_SP_DEBUG);
    btsnd_hcic_write_simple_pairing_mode(1);
    send_sp_debug_mode(security_mode == BTM_SEC_MODE_SP_DEBUG);
    return;
  }
  if (old_mode == BTM_SEC_MODE_LINK && security_mode != BTM_SEC_MODE_LINK) {
    BTM_TRACE_DEBUG("BTM_SetSecurityMode: Authen Enable -> FALSE");
    write_link_security(0);
  } else if (old_mode != BTM_SEC_MODE_LINK && security_mode == BTM_SEC_MODE_LINK) {
    BTM_TRACE_DEBUG("BTM_SetSecurityMode: Authen Enable -> TRUE");
    write_link_security(1);
  }
}

UINT8 BTM_GetSecurityMode(void) {
  return btm_cb.security_mode;
}

void BTM_SetPairableMode(BOOLEAN allow_pairing, BOOLEAN connect_only_paired) {
  BTM_TRACE_API("BTM_SetPairableMode()  allow_pairing: %u   connect_only_paired: %u", allow_pairing,
                connect_only_paired);
  // Stored inverted: btm_io_capabilities_req tests pairing_disabled and refuses the exchange while
  // it is set.
  btm_cb.pairing_disabled = allow_pairing ? FALSE : TRUE;
  btm_cb.connect_only_paired = connect_only_paired;
}

// The PIN is kept for pairing and never logged.
tBTM_STATUS BTM_SetPinType(UINT8 pin_type, const UINT8* pin_code, UINT8 pin_code_len) {
  if (pin_code_len > sizeof btm_cb.pin_code) return BTM_ILLEGAL_VALUE;
  BTM_TRACE_API("BTM_SetPinType: pin type %d, len %d", pin_type, pin_code_len);
  if (btm_cb.pin_type != pin_type && btm_cb.devcb.state > 1) {
    // The controller is written before any field is stored, so a failed command leaves the old
    // type, length and code in place.
    if (!btsnd_hcic_write_pin_type(pin_type)) return BTM_NO_RESOURCES;
  }
  btm_cb.pin_type = pin_type;
  btm_cb.pin_code_len = pin_code_len;
  // A caller may pass btm_cb.pin_code itself to change the type alone; copying the buffer onto
  // itself with memcpy would be undefined.
  if (pin_code && pin_code != btm_cb.pin_code && pin_code_len) {
    memcpy(btm_cb.pin_code, pin_code, pin_code_len);
  }
  return BTM_SUCCESS;
}

void btm_sec_init(UINT8 sec_mode) {
  btm_cb.security_mode = sec_mode;
  memset(btm_cb.pairing_bda, 0xFF, BD_ADDR_LEN);
  btm_cb.collision_window = 500;
}

void btm_sec_dev_reset(void) {
  // Link mode is tested first, so it wins even on a controller that supports simple pairing.
  if (btm_cb.security_mode == BTM_SEC_MODE_LINK) {
    write_link_security(1);
  } else if (btm_local_ssp_supported()) {
    btsnd_hcic_write_simple_pairing_mode(1);
    btsnd_hcic_set_event_mask(0, kSspEventMask);
    btm_cb.loc_io_caps = BTM_IO_CAP_IO;
    // Lets the RFCOMM multiplexer channel open without a requirement of its own. Its psm is also
    // the one left out of the automatic MITM step.
    btm_sec_set_security_level(FALSE, "RFC_MUX", BTM_SEC_SERVICE_RFC_MUX, BTM_SEC_NONE,
                               BTM_SEC_PSM_RFCOMM, BTM_SEC_PROTO_RFCOMM_MUX, 0);
  } else {
    // Without simple pairing, every mode other than link mode falls back to service-level
    // security.
    btm_cb.security_mode = BTM_SEC_MODE_SERVICE;
  }
  BTM_TRACE_DEBUG("btm_sec_dev_reset sec mode: %d", btm_cb.security_mode);
}
