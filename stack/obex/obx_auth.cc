// OBEX digest authentication: the server's challenge and its check of the
// client's digest, the client's answer and counter-challenge, and the
// reliable-session id. Nonces are random bytes from the system.
#include <stdio.h>
#include <string.h>
#include <sys/random.h>

#include "obx_int.h"

namespace {

constexpr UINT8 kAuthHdrs[] = {OBX_HI_CHALLENGE, OBX_HI_AUTH_RSP, 0};
constexpr UINT8 kResendSkip[] = {OBX_HI_CONN_ID,  OBX_HI_TARGET,     OBX_HI_CHALLENGE,
                                 OBX_HI_AUTH_RSP, OBX_HI_SESSION_SN, 0};

void digest_of(UINT8 out[16], const UINT8* nonce, const UINT8* pw, int pw_len) {
  tOBX_MD5_CTX ctx;
  obx_md5_init(&ctx);
  obx_md5_update(&ctx, nonce, OBX_NONCE_SIZE);
  const UINT8 colon = ':';
  obx_md5_update(&ctx, &colon, 1);
  if (pw && pw_len > 0) obx_md5_update(&ctx, pw, (UINT32)pw_len);
  obx_md5_final(out, &ctx);
}

bool in_list(UINT8 id, const UINT8* list) {
  for (; *list; list++)
    if (*list == id) return true;
  return false;
}

// Removes the listed headers of a packet in place.
void strip_hdrs(BT_HDR* p, const UINT8* list) {
  UINT8* d = obx_pkt_data(p);
  UINT8 fixed = obx_hdr_start_offset_of(p->event);
  if (!fixed || p->len <= fixed) return;
  UINT16 total = (UINT16)((d[1] << 8) | d[2]);
  if (total > p->len) total = p->len;
  UINT16 rd = fixed, wr = fixed;
  while (rd < total) {
    UINT16 l = total - rd >= 3 || (d[rd] & 0x80) ? obx_read_header_len(d + rd) : 0;
    if (l == 0 || (UINT32)rd + l > total) break;
    if (!in_list(d[rd], list)) {
      memmove(d + wr, d + rd, l);
      wr = (UINT16)(wr + l);
    }
    rd = (UINT16)(rd + l);
  }
  p->len = wr;
  p->layer_specific = obx_buf_room(p);
  obx_adjust_packet_len(p);
}

// The first entry with the tag and exactly the length it must have.
const tOBX_TRIPLET* entry(const tOBX_TRIPLET* t, UINT8 n, UINT8 tag, UINT8 len) {
  for (UINT8 i = 0; i < n; i++)
    if (t[i].tag == tag && t[i].len == len) return &t[i];
  return nullptr;
}

BOOLEAN add_challenge(BT_HDR* p, const UINT8* nonce, const tOBX_AUTH_PARAMS* a) {
  tOBX_TRIPLET t[3];
  UINT8 n = 0;
  UINT8 opt = a ? a->auth_option : 0;
  UINT8 realm[1 + OBX_MAX_REALM_LEN];
  t[n++] = {OBX_NONCE_CHLNG_TAG, OBX_NONCE_SIZE, (UINT8*)nonce};
  if (a && a->auth_option) t[n++] = {OBX_OPTIONS_CHLNG_TAG, 1, &opt};
  if (a && a->realm_len) {
    realm[0] = a->realm_charset;
    memcpy(realm + 1, a->realm, a->realm_len);
    t[n++] = {OBX_REALM_CHLNG_TAG, (UINT8)(a->realm_len + 1), realm};
  }
  return OBX_AddTriplet(p, OBX_HI_CHALLENGE, t, n);
}

}  // namespace

BOOLEAN obx_random_nonce(UINT8* p_nonce) {
  if (getrandom(p_nonce, OBX_NONCE_SIZE, 0) == OBX_NONCE_SIZE) return TRUE;
  OBX_TRACE_ERROR("no random bytes for a nonce");
  return FALSE;
}

void OBX_MD5(void* digest, const UINT8* nonce, const UINT8* password, int password_len) {
  digest_of((UINT8*)digest, nonce, password, password_len);
}

// nonce_value names a challenge the engine sent: the tick count its session
// recorded beside the random nonce bytes, which the digest is checked against.
BOOLEAN OBX_VerifyResponse(UINT32 nonce_u32, const UINT8* p_password, int password_len,
                           const UINT8* p_response) {
  if (!p_password || password_len <= 0 || !p_response) return FALSE;
  for (const tOBX_SR_SESS_CB& s : obx_cb.sr_sess) {
    if (!s.challenged || s.nonce != nonce_u32) continue;
    UINT8 d[OBX_DIGEST_SIZE];
    digest_of(d, s.nonce_bytes, p_password, password_len);
    if (memcmp(d, p_response, OBX_DIGEST_SIZE) == 0) return TRUE;
  }
  return FALSE;
}

void obx_session_id(UINT8* p_sess_id, const UINT8* p_cl_addr, const UINT8* p_cl_nonce,
                    int cl_nonce_len, const UINT8* p_sr_addr, const UINT8* p_sr_nonce,
                    int sr_nonce_len) {
  tOBX_MD5_CTX ctx;
  obx_md5_init(&ctx);
  obx_md5_update(&ctx, p_cl_addr, BD_ADDR_LEN);
  obx_md5_update(&ctx, p_cl_nonce, (UINT32)cl_nonce_len);
  obx_md5_update(&ctx, p_sr_addr, BD_ADDR_LEN);
  obx_md5_update(&ctx, p_sr_nonce, (UINT32)sr_nonce_len);
  obx_md5_final(p_sess_id, &ctx);
}

BOOLEAN OBX_ReadChallenge(BT_HDR* p_pkt, UINT8* p_charset, UINT8** p_realm, UINT8* p_len,
                          UINT8* p_option) {
  *p_charset = 0;
  *p_realm = nullptr;
  *p_len = 0;
  *p_option = 0;
  tOBX_TRIPLET t[3];
  UINT8 n = 3;
  if (!OBX_ReadTriplet(p_pkt, OBX_HI_CHALLENGE, t, &n)) return FALSE;
  for (UINT8 i = 0; i < n; i++) {
    if (t[i].tag == OBX_OPTIONS_CHLNG_TAG && t[i].len == 1) *p_option = t[i].p_array[0];
    if (t[i].tag == OBX_REALM_CHLNG_TAG && t[i].len >= 1) {
      *p_charset = t[i].p_array[0];
      *p_realm = t[i].len > 1 ? t[i].p_array + 1 : nullptr;
      *p_len = (UINT8)(t[i].len - 1);
    }
  }
  return TRUE;
}

BOOLEAN OBX_ReadAuthParams(BT_HDR* p_pkt, UINT8** p_userid, UINT8* p_len, BOOLEAN* is_challenged,
                           UINT8* p_option) {
  *p_userid = nullptr;
  *p_len = 0;
  *is_challenged = FALSE;
  *p_option = 0;
  tOBX_TRIPLET t[3];
  UINT8 n = 3;
  if (!OBX_ReadTriplet(p_pkt, OBX_HI_AUTH_RSP, t, &n)) return FALSE;
  for (UINT8 i = 0; i < n; i++) {
    if (t[i].tag == OBX_USERID_RSP_TAG && t[i].len <= OBX_MAX_AUTH_USER_SIZE) {
      *p_userid = t[i].p_array;
      *p_len = t[i].len;
      break;
    }
  }
  n = 3;
  if (OBX_ReadTriplet(p_pkt, OBX_HI_CHALLENGE, t, &n)) {
    *is_challenged = TRUE;
    if (const tOBX_TRIPLET* o = entry(t, n, OBX_OPTIONS_CHLNG_TAG, 1)) *p_option = o->p_array[0];
  }
  return TRUE;
}

BT_HDR* obx_unauthorize_rsp(tOBX_SR_CB* p_cb, tOBX_SR_SESS_CB* p_scb, BT_HDR* p_pkt) {
  if (OBX_CheckHdr(p_pkt, OBX_HI_CHALLENGE) || OBX_CheckHdr(p_pkt, OBX_HI_AUTH_RSP))
    strip_hdrs(p_pkt, kAuthHdrs);
  if (p_cb->target_len) {
    if (UINT8* t = OBX_CheckHdr(p_pkt, OBX_HI_TARGET)) t[0] = OBX_HI_WHO;
  }
  if (p_cb->p_auth) {
    p_scb->nonce = GKI_get_tick_count();
    p_scb->challenged = obx_random_nonce(p_scb->nonce_bytes);
    add_challenge(p_pkt, p_scb->nonce_bytes, p_cb->p_auth);
  }
  UINT8* d = obx_pkt_data(p_pkt);
  d[0] = OBX_RSP_UNAUTHORIZED | OBX_FINAL;
  obx_adjust_packet_len(p_pkt);
  if (p_scb->sess_st == OBX_SESS_ACTIVE) {
    if (UINT8* s = OBX_CheckHdr(p_pkt, OBX_HI_SESSION_SN)) s[1]++;
  }
  p_pkt->event = OBX_CONNECT_RSP_EVT;
  return p_pkt;
}

tOBX_STATUS obx_copy_and_rm_auth_hdrs(BT_HDR* p_src, BT_HDR* p_dest, const UINT8* hi) {
  UINT8* s = obx_pkt_data(p_src);
  UINT8 fixed = obx_hdr_start_offset_of(p_src->event);
  if (!fixed || p_src->len < fixed) return OBX_BAD_PARAMS;
  UINT16 cap = (UINT16)(GKI_get_buf_size(p_dest) - BT_HDR_SIZE);
  bool empty = p_dest->len == 0;
  if (empty) {
    if (p_src->offset + fixed > cap) return OBX_NO_RESOURCES;
    p_dest->offset = p_src->offset;
    memcpy(obx_pkt_data(p_dest), s, fixed);
    p_dest->len = fixed;
  }
  UINT16 total = (UINT16)((s[1] << 8) | s[2]);
  if (total > p_src->len) total = p_src->len;
  UINT16 pos = fixed;
  while (pos < total) {
    if (total - pos < 3 && !(s[pos] & 0x80)) break;
    UINT16 l = obx_read_header_len(s + pos);
    if (l == 0 || (UINT32)pos + l > total) break;
    if (!in_list(s[pos], hi)) {
      bool fits =
          empty ? (UINT32)p_dest->offset + p_dest->len + l <= cap : l <= p_dest->layer_specific;
      if (!fits) {
        OBX_TRACE_WARNING("obx_copy_and_rm_auth_hdrs Not enough room: %d", l);
        return OBX_NO_RESOURCES;
      }
      memcpy(obx_pkt_data(p_dest) + p_dest->len, s + pos, l);
      p_dest->len = (UINT16)(p_dest->len + l);
      if (!empty) p_dest->layer_specific = (UINT16)(p_dest->layer_specific - l);
    }
    pos = (UINT16)(pos + l);
  }
  if (empty) obx_adjust_packet_len(p_dest);
  p_dest->event = p_src->event;
  if (empty) p_dest->layer_specific = obx_buf_room(p_dest);
  return OBX_SUCCESS;
}

tOBX_STATUS OBX_Password(tOBX_HANDLE shandle, const UINT8* p_password, UINT8 password_len,
                         const UINT8* p_userid, UINT8 userid_len) {
  tOBX_SR_SESS_CB* p_scb = obx_sr_get_scb(shandle);
  tOBX_SR_CB* p_cb = p_scb ? obx_sr_get_cb(p_scb->handle) : nullptr;
  if (!p_scb || !p_cb || !p_scb->p_saved_msg || p_scb->state != OBX_SS_AUTH_INDICATED)
    return OBX_NO_RESOURCES;
  BT_HDR* p_req = p_scb->p_saved_msg;
  if (password_len > OBX_MAX_AUTH_KEY_SIZE) password_len = OBX_MAX_AUTH_KEY_SIZE;
  if (userid_len > OBX_MAX_AUTH_USER_SIZE) userid_len = OBX_MAX_AUTH_USER_SIZE;

  if (p_cb->p_auth) {
    tOBX_TRIPLET t[3];
    UINT8 n = 3;
    bool ok = OBX_ReadTriplet(p_req, OBX_HI_AUTH_RSP, t, &n) && p_password && password_len;
    const tOBX_TRIPLET* d = ok ? entry(t, n, OBX_DIGEST_RSP_TAG, OBX_DIGEST_SIZE) : nullptr;
    UINT8 want[OBX_DIGEST_SIZE];
    if (d) digest_of(want, p_scb->nonce_bytes, p_password, password_len);
    if (!d || memcmp(want, d->p_array, OBX_DIGEST_SIZE) != 0) {
      p_scb->p_saved_msg = nullptr;
      // A wrong digest is answered with a new challenge, never a refusal.
      BT_HDR* p_rsp = obx_unauthorize_rsp(p_cb, p_scb, p_req);
      obx_ssm_event(p_scb, OBX_CONNECT_CFM_SEVT, p_rsp);
      return OBX_SUCCESS;
    }
  }
  UINT8 digest[OBX_DIGEST_SIZE];
  bool have_digest = false, want_uid = false;
  tOBX_TRIPLET t[3];
  UINT8 n = 3;
  if (OBX_ReadTriplet(p_req, OBX_HI_CHALLENGE, t, &n)) {
    if (const tOBX_TRIPLET* nc = entry(t, n, OBX_NONCE_CHLNG_TAG, OBX_NONCE_SIZE)) {
      digest_of(digest, nc->p_array, p_password, password_len);
      have_digest = true;
    }
    if (const tOBX_TRIPLET* o = entry(t, n, OBX_OPTIONS_CHLNG_TAG, 1))
      want_uid = o->p_array[0] & OBX_AO_USR_ID;
    if (want_uid && (!p_userid || !userid_len)) return 1;
  }
  p_scb->p_saved_msg = nullptr;
  BT_HDR* p_rsp = OBX_HdrInit(shandle, OBX_MIN_MTU);
  if (!p_rsp) {
    GKI_freebuf(p_req);
    return OBX_NO_RESOURCES;
  }
  if (have_digest) {
    tOBX_TRIPLET r[2];
    UINT8 rn = 0;
    r[rn++] = {OBX_DIGEST_RSP_TAG, OBX_DIGEST_SIZE, digest};
    if (want_uid) r[rn++] = {OBX_USERID_RSP_TAG, userid_len, (UINT8*)p_userid};
    OBX_AddTriplet(p_rsp, OBX_HI_AUTH_RSP, r, rn);
  }
  UINT8* tgt;
  UINT16 tlen;
  if (p_cb->target_len == 0xFF && OBX_ReadTargetHdr(p_req, &tgt, &tlen, 0))
    OBX_AddWhoHdr(p_rsp, tgt, tlen);
  tOBX_STATUS st = OBX_ConnectRsp(shandle, OBX_RSP_OK, p_rsp);
  if (st != OBX_SUCCESS) {
    GKI_freebuf(p_rsp);
    GKI_freebuf(p_req);
    return st;
  }
  tOBX_EVENT_PARAMS param;
  memset(&param, 0, sizeof param);
  memcpy(param.conn.peer_addr, p_scb->peer_addr, BD_ADDR_LEN);
  param.conn.mtu = p_scb->ll_cb.tx_mtu;
  param.conn.handle = shandle;
  if (p_cb->p_cback)
    p_cb->p_cback(shandle, OBX_CONNECT_REQ_EVT, param, p_req);
  else
    GKI_freebuf(p_req);
  return OBX_SUCCESS;
}

BOOLEAN obx_cl_check_digest(tOBX_CL_CB* p_cb, BT_HDR* p_pkt) {
  p_cb->auth_st = 0;
  tOBX_TRIPLET t[3];
  UINT8 n = 3;
  const tOBX_TRIPLET* d = nullptr;
  if (OBX_ReadTriplet(p_pkt, OBX_HI_AUTH_RSP, t, &n))
    d = entry(t, n, OBX_DIGEST_RSP_TAG, OBX_DIGEST_SIZE);
  if (!d || !p_cb->p_auth || p_cb->p_auth->len != OBX_DIGEST_SIZE ||
      memcmp(d->p_array, obx_pkt_data(p_cb->p_auth), OBX_DIGEST_SIZE) != 0) {
    OBX_TRACE_ERROR("Failed - server does not provide good digest");
    p_cb->auth_st = 2;
    p_cb->rsp_code = OBX_RSP_FAILED;
    return FALSE;
  }
  return TRUE;
}

tOBX_STATUS OBX_AuthResponse(tOBX_HANDLE handle, const UINT8* p_password, UINT8 password_len,
                             const UINT8* p_userid, UINT8 userid_len, BOOLEAN authenticate) {
  tOBX_CL_CB* p_cb = obx_cl_get_cb(handle);
  if (!p_cb || !p_cb->p_saved_req || !p_cb->p_auth) return OBX_NO_RESOURCES;
  if (password_len > OBX_MAX_AUTH_KEY_SIZE) password_len = OBX_MAX_AUTH_KEY_SIZE;
  if (userid_len > OBX_MAX_AUTH_USER_SIZE) userid_len = OBX_MAX_AUTH_USER_SIZE;
  BT_HDR* p_saved = p_cb->p_saved_req;
  BT_HDR* p_new = OBX_HdrInit(handle, OBX_LRG_DATA_POOL_SIZE);
  if (!p_new) return OBX_NO_RESOURCES;
  tOBX_STATUS st = OBX_NO_RESOURCES;
  UINT8* tgt;
  UINT16 tlen;
  if (OBX_ReadTargetHdr(p_saved, &tgt, &tlen, 0)) OBX_AddTargetHdr(p_new, tgt, tlen);
  tOBX_TRIPLET t[3];
  UINT8 n = 3;
  UINT8 digest[OBX_DIGEST_SIZE];
  bool have = false, want_uid = false;
  if (OBX_ReadTriplet(p_cb->p_auth, OBX_HI_CHALLENGE, t, &n)) {
    for (UINT8 i = 0; i < n; i++) {
      if (t[i].tag == OBX_NONCE_CHLNG_TAG && t[i].len == OBX_NONCE_SIZE) {
        digest_of(digest, t[i].p_array, p_password, password_len);
        have = true;
      }
      if (t[i].tag == OBX_OPTIONS_CHLNG_TAG && t[i].len == 1)
        want_uid = t[i].p_array[0] & OBX_AO_USR_ID;
    }
  }
  if (!have) {
    // Without a nonce there is nothing to answer.
    GKI_freebuf(p_new);
    return OBX_NO_RESOURCES;
  }
  if (want_uid && (!p_userid || !userid_len)) {
    GKI_freebuf(p_new);
    return 1;
  }
  tOBX_TRIPLET r[2];
  UINT8 rn = 0;
  r[rn++] = {OBX_DIGEST_RSP_TAG, OBX_DIGEST_SIZE, digest};
  if (want_uid) r[rn++] = {OBX_USERID_RSP_TAG, userid_len, (UINT8*)p_userid};
  OBX_AddTriplet(p_new, OBX_HI_AUTH_RSP, r, rn);
  UINT8 opcode = obx_pkt_data(p_saved)[0];
  if (authenticate && opcode == OBX_CONNECT) {
    UINT8 nonce[OBX_NONCE_SIZE];
    BT_HDR* p_exp = (BT_HDR*)GKI_getbuf(BT_HDR_SIZE + OBX_DIGEST_SIZE);
    if (p_exp && obx_random_nonce(nonce)) {
      p_cb->auth_st = 1;
      tOBX_TRIPLET c = {OBX_NONCE_CHLNG_TAG, OBX_NONCE_SIZE, nonce};
      OBX_AddTriplet(p_new, OBX_HI_CHALLENGE, &c, 1);
      p_exp->event = 0;
      p_exp->offset = 0;
      p_exp->len = OBX_DIGEST_SIZE;
      p_exp->layer_specific = 0;
      digest_of(obx_pkt_data(p_exp), nonce, p_password, password_len);
      GKI_freebuf(p_cb->p_auth);
      p_cb->p_auth = p_exp;
    } else if (p_exp) {
      GKI_freebuf(p_exp);
    }
  }
  // The rest of the held request, behind the new headers.
  bool copied = obx_copy_and_rm_auth_hdrs(p_saved, p_new, kResendSkip) == OBX_SUCCESS;
  p_new->event = 0;
  if (copied) {
    BOOLEAN final = (opcode & OBX_FINAL) != 0;
    switch (opcode & 0x7F) {
      case OBX_CONNECT & 0x7F:
        st = obx_ca_connect_req(p_cb, p_new) ? OBX_NO_RESOURCES : OBX_SUCCESS;
        p_new = nullptr;
        break;
      case OBX_PUT:
        st = OBX_PutReq(handle, final, p_new);
        break;
      case OBX_GET:
        st = OBX_GetReq(handle, final, p_new);
        break;
      case OBX_SET_PATH & 0x7F:
        st = OBX_SetPathReq(handle, obx_pkt_data(p_saved)[3], p_new);
        break;
      default:
        OBX_TRACE_WARNING("Authenticate on bad request: %d", opcode);
        st = OBX_NO_RESOURCES;
    }
    if (st != OBX_SUCCESS && p_new) GKI_freebuf(p_new);
  } else {
    GKI_freebuf(p_new);
  }
  if (p_cb->auth_st != 1 && p_cb->p_auth) {
    GKI_freebuf(p_cb->p_auth);
    p_cb->p_auth = nullptr;
  }
  return st;
}
