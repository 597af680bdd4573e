// Signalling messages: building, fragmenting to the peer's MTU, reassembly,
// parsing with every element checked against the message, and dispatch of
// commands, responses and rejects to the channel and stream machines.
#include <string.h>

#include "avdt_int.h"
#include "hci_api.h"

// Countdown for making avdt_msg_getbuf fail once; negative turns it off. With 2, two requests
// succeed and the third returns null, after which the value is -1 again.
INT16 avdt_buf_fail_after = -1;

BT_HDR* avdt_msg_getbuf(void) {
  // The decrement happens only while the value is not negative, so it stops at -1.
  if (avdt_buf_fail_after >= 0 && avdt_buf_fail_after-- == 0) return nullptr;
  return (BT_HDR*)GKI_getpoolbuf(AVDT_CMD_POOL_ID);
}

namespace {

BT_HDR* GetBuf() {
  return avdt_msg_getbuf();
}

// ---- Builders: append a payload at *p ----
typedef void (*tBLD)(UINT8** p, tAVDT_SIG_MSG* m);

void bld_none(UINT8**, tAVDT_SIG_MSG*) {}
// A SEID fills the upper six bits of its octet, hence the shift by two here and in the other
// builders and parsers.
void bld_single(UINT8** p, tAVDT_SIG_MSG* m) {
  *(*p)++ = (UINT8)(m->seid << 2);
}
void bld_setconfig_cmd(UINT8** p, tAVDT_SIG_MSG* m) {
  *(*p)++ = (UINT8)(m->seid << 2);
  *(*p)++ = (UINT8)(m->int_seid << 2);
  avdt_msg_bld_cfg(p, m->p_cfg);
}
void bld_reconfig_cmd(UINT8** p, tAVDT_SIG_MSG* m) {
  *(*p)++ = (UINT8)(m->seid << 2);
  // Only codec and content protection may be reconfigured.
  m->p_cfg->psc_mask = 0;
  // The mask cleared above belongs to the caller's configuration, not to a copy, so it stays
  // cleared after the command is built.
  avdt_msg_bld_cfg(p, m->p_cfg);
}
void bld_multi(UINT8** p, tAVDT_SIG_MSG* m) {
  for (int i = 0; i < m->num_seps && i < AVDT_NUM_SEPS; i++)
    *(*p)++ = (UINT8)(m->seid_list[i] << 2);
}
void bld_security_cmd(UINT8** p, tAVDT_SIG_MSG* m) {
  *(*p)++ = (UINT8)(m->seid << 2);
  if (m->len) memcpy(*p, m->p_data, m->len);
  *p += m->len;
}
void bld_delay_rpt(UINT8** p, tAVDT_SIG_MSG* m) {
  *(*p)++ = (UINT8)(m->seid << 2);
  *(*p)++ = (UINT8)(m->delay >> 8);
  *(*p)++ = (UINT8)m->delay;
}
void bld_discover_rsp(UINT8** p, tAVDT_SIG_MSG* m) {
  for (int i = 0; i < m->num_seps; i++) {
    const tAVDT_SEP_INFO& s = m->p_sep_info[i];
    *(*p)++ = (UINT8)(s.seid << 2 | (s.in_use ? 0x02 : 0));
    *(*p)++ = (UINT8)(s.media_type << 4 | (s.tsep ? 0x08 : 0));
  }
}
void bld_svccap(UINT8** p, tAVDT_SIG_MSG* m) {
  // Works on a copy, since the plain capability response must leave out delay reporting without
  // changing the stream's own configuration.
  tAVDT_CFG cfg = *m->p_cfg;
  cfg.psc_mask &= ~AVDT_PSC_DELAY_RPT;
  avdt_msg_bld_cfg(p, &cfg);
}
void bld_all_svccap(UINT8** p, tAVDT_SIG_MSG* m) {
  avdt_msg_bld_cfg(p, m->p_cfg);
}
void bld_security_rsp(UINT8** p, tAVDT_SIG_MSG* m) {
  if (m->len) memcpy(*p, m->p_data, m->len);
  *p += m->len;
}

// Indexed by signal id - 1.
const tBLD avdt_msg_bld_cmd[AVDT_SIG_MAX] = {
    bld_none,         bld_single, bld_setconfig_cmd, bld_single, bld_reconfig_cmd,
    bld_single,       bld_multi,  bld_single,        bld_multi,  bld_single,
    bld_security_cmd, bld_single, bld_delay_rpt};
const tBLD avdt_msg_bld_rsp[AVDT_SIG_MAX] = {
    bld_discover_rsp, bld_svccap, bld_none, bld_all_svccap,   bld_none,       bld_none, bld_none,
    bld_none,         bld_none,   bld_none, bld_security_rsp, bld_all_svccap, bld_none};

// ---- Parsers: 0 or an error code ----
typedef UINT8 (*tPRS)(tAVDT_SIG_MSG* m, const UINT8* p, UINT16 len);

UINT8 prs_none(tAVDT_SIG_MSG*, const UINT8*, UINT16) {
  return 0;
}

UINT8 prs_single(tAVDT_SIG_MSG* m, const UINT8* p, UINT16 len) {
  if (len != 1) return AVDT_ERR_LENGTH;
  m->seid = p[0] >> 2;
  // A command about one stream is accepted only if the SEID it names belongs to an existing local
  // stream.
  return avdt_scb_by_hdl(m->seid) ? 0 : AVDT_ERR_SEID;
}

UINT8 prs_multi(tAVDT_SIG_MSG* m, const UINT8* p, UINT16 len) {
  // The upper bound protects seid_list, which receives one entry per payload byte.
  if (len < 1 || len > AVDT_NUM_SEPS) return AVDT_ERR_LENGTH;
  m->num_seps = (UINT8)len;
  for (int i = 0; i < len; i++) {
    m->seid_list[i] = p[i] >> 2;
    if (!avdt_scb_by_hdl(m->seid_list[i])) {
      // The first unknown SEID is remembered, because a reject of start or suspend has to name the
      // stream that failed.
      m->err_param = m->seid_list[i];
      return AVDT_ERR_SEID;
    }
  }
  return 0;
}

UINT8 prs_setconfig_cmd(tAVDT_SIG_MSG* m, const UINT8* p, UINT16 len) {
  if (len < 2) return AVDT_ERR_LENGTH;
  m->seid = p[0] >> 2;
  m->int_seid = p[1] >> 2;
  // The second SEID is the peer's own, so it can only be checked for its range; the first must
  // name a local stream.
  if (m->int_seid < AVDT_SEID_MIN || m->int_seid > AVDT_SEID_MAX || !avdt_scb_by_hdl(m->seid))
    return AVDT_ERR_SEID;
  UINT8 err = avdt_msg_prs_cfg(m->p_cfg, p + 2, len - 2, &m->err_param, AVDT_SIG_SETCONFIG);
  // The elements may be well formed and still be refused: a configuration needs a codec and must
  // not name services outside AVDT_PSC.
  if (!err && ((m->p_cfg->psc_mask & ~AVDT_PSC) || m->p_cfg->num_codec == 0))
    err = AVDT_ERR_INVALID_CAP;
  return err;
}

UINT8 prs_reconfig_cmd(tAVDT_SIG_MSG* m, const UINT8* p, UINT16 len) {
  if (len < 1) return AVDT_ERR_LENGTH;
  m->seid = p[0] >> 2;
  if (!avdt_scb_by_hdl(m->seid)) return AVDT_ERR_SEID;
  UINT8 err = avdt_msg_prs_cfg(m->p_cfg, p + 1, len - 1, &m->err_param, AVDT_SIG_RECONFIG);
  if (!err) {
    AVDT_TRACE_DEBUG("avdt_msg_prs_reconfig_cmd psc_mask=0x%x/0x%x", m->p_cfg->psc_mask,
                     AVDT_MSG_PSC_MASK);
    // avdt_msg_prs_cfg takes the codec and protection bits out of the mask, so a bit left over
    // means the peer tried to change something that cannot be reconfigured.
    if (m->p_cfg->psc_mask || m->p_cfg->num_codec == 0) err = AVDT_ERR_INVALID_CAP;
  }
  return err;
}

UINT8 prs_security_cmd(tAVDT_SIG_MSG* m, const UINT8* p, UINT16 len) {
  if (len < 1) return AVDT_ERR_LENGTH;
  m->seid = p[0] >> 2;
  if (!avdt_scb_by_hdl(m->seid)) return AVDT_ERR_SEID;
  // Not a copy: the data lies in the received message and is valid until avdt_msg_ind frees that
  // buffer.
  m->p_data = const_cast<UINT8*>(p + 1);
  m->len = (UINT16)(len - 1);
  return 0;
}

UINT8 prs_delay_rpt(tAVDT_SIG_MSG* m, const UINT8* p, UINT16 len) {
  if (len != 3) {
    AVDT_TRACE_ERROR("avdt_msg_prs_delay_rpt expected len: %u  got: %u", 3, len);
    return AVDT_ERR_LENGTH;
  }
  m->seid = p[0] >> 2;
  if (!avdt_scb_by_hdl(m->seid)) return AVDT_ERR_SEID;
  m->delay = (UINT16)(p[1] << 8 | p[2]);
  return 0;
}

UINT8 prs_discover_rsp(tAVDT_SIG_MSG* m, const UINT8* p, UINT16 len) {
  // On entry num_seps is the capacity of p_sep_info, on return the number filled in. With room for
  // 4 and 7 payload bytes, 3 endpoints are read and the odd byte is ignored.
  const int n = m->num_seps < len / 2 ? m->num_seps : len / 2;
  m->num_seps = (UINT8)n;
  for (int i = 0; i < n; i++, p += 2) {
    tAVDT_SEP_INFO& s = m->p_sep_info[i];
    s.seid = p[0] >> 2;
    s.in_use = (p[0] >> 1) & 1;
    s.media_type = p[1] >> 4;
    s.tsep = (p[1] >> 3) & 1;
    if (s.seid < AVDT_SEID_MIN || s.seid > AVDT_SEID_MAX) return AVDT_ERR_SEID;
  }
  return 0;
}

UINT8 prs_svccap(tAVDT_SIG_MSG* m, const UINT8* p, UINT16 len) {
  const UINT8 err = avdt_msg_prs_cfg(m->p_cfg, p, len, &m->err_param, AVDT_SIG_GETCAP);
  // The plain response is reduced to the services in AVDT_LEG_PSC, whatever else the peer lists.
  if (m->p_cfg) m->p_cfg->psc_mask &= AVDT_LEG_PSC;
  return err;
}

UINT8 prs_all_svccap(tAVDT_SIG_MSG* m, const UINT8* p, UINT16 len) {
  const UINT8 err = avdt_msg_prs_cfg(m->p_cfg, p, len, &m->err_param, AVDT_SIG_GET_ALLCAP);
  if (m->p_cfg) m->p_cfg->psc_mask &= AVDT_MSG_PSC_MASK;
  return err;
}

UINT8 prs_security_rsp(tAVDT_SIG_MSG* m, const UINT8* p, UINT16 len) {
  m->p_data = const_cast<UINT8*>(p);
  m->len = len;
  return 0;
}

const tPRS avdt_msg_prs_cmd[AVDT_SIG_MAX] = {
    prs_none,         prs_single, prs_setconfig_cmd, prs_single, prs_reconfig_cmd,
    prs_single,       prs_multi,  prs_single,        prs_multi,  prs_single,
    prs_security_cmd, prs_single, prs_delay_rpt};
const tPRS avdt_msg_prs_rsp[AVDT_SIG_MAX] = {
    prs_discover_rsp, prs_svccap, prs_none, prs_all_svccap,   prs_none,       prs_none, prs_none,
    prs_none,         prs_none,   prs_none, prs_security_rsp, prs_all_svccap, prs_none};

// Events of each signal; bit 0x80 marks a channel event, 0 none.
#define CCB_MSG(e) (0x80 | (e))
const UINT8 avdt_msg_cmd_2_evt[AVDT_SIG_MAX] = {
    CCB_MSG(AVDT_CCB_MSG_DISCOVER_CMD_EVT), CCB_MSG(AVDT_CCB_MSG_GETCAP_CMD_EVT),
    AVDT_SCB_MSG_SETCONFIG_CMD_EVT,         AVDT_SCB_MSG_GETCONFIG_CMD_EVT,
    AVDT_SCB_MSG_RECONFIG_CMD_EVT,          AVDT_SCB_MSG_OPEN_CMD_EVT,
    CCB_MSG(AVDT_CCB_MSG_START_CMD_EVT),    AVDT_SCB_MSG_CLOSE_CMD_EVT,
    CCB_MSG(AVDT_CCB_MSG_SUSPEND_CMD_EVT),  AVDT_SCB_MSG_ABORT_CMD_EVT,
    AVDT_SCB_MSG_SECURITY_CMD_EVT,          CCB_MSG(AVDT_CCB_MSG_GETCAP_CMD_EVT),
    AVDT_SCB_MSG_DELAY_RPT_CMD_EVT};
const UINT8 avdt_msg_rsp_2_evt[AVDT_SIG_MAX] = {
    CCB_MSG(AVDT_CCB_MSG_DISCOVER_RSP_EVT), CCB_MSG(AVDT_CCB_MSG_GETCAP_RSP_EVT),
    AVDT_SCB_MSG_SETCONFIG_RSP_EVT,         AVDT_SCB_MSG_GETCONFIG_RSP_EVT,
    AVDT_SCB_MSG_RECONFIG_RSP_EVT,          AVDT_SCB_MSG_OPEN_RSP_EVT,
    CCB_MSG(AVDT_CCB_MSG_START_RSP_EVT),    AVDT_SCB_MSG_CLOSE_RSP_EVT,
    CCB_MSG(AVDT_CCB_MSG_SUSPEND_RSP_EVT),  AVDT_SCB_MSG_ABORT_RSP_EVT,
    AVDT_SCB_MSG_SECURITY_RSP_EVT,          CCB_MSG(AVDT_CCB_MSG_GETCAP_RSP_EVT),
    AVDT_SCB_MSG_DELAY_RPT_RSP_EVT};
const UINT8 avdt_msg_rej_2_evt[AVDT_SIG_MAX] = {CCB_MSG(AVDT_CCB_MSG_DISCOVER_RSP_EVT),
                                                CCB_MSG(AVDT_CCB_MSG_GETCAP_RSP_EVT),
                                                AVDT_SCB_MSG_SETCONFIG_REJ_EVT,
                                                AVDT_SCB_MSG_GETCONFIG_RSP_EVT,
                                                AVDT_SCB_MSG_RECONFIG_RSP_EVT,
                                                AVDT_SCB_MSG_OPEN_REJ_EVT,
                                                CCB_MSG(AVDT_CCB_MSG_START_RSP_EVT),
                                                AVDT_SCB_MSG_CLOSE_RSP_EVT,
                                                CCB_MSG(AVDT_CCB_MSG_SUSPEND_RSP_EVT),
                                                AVDT_SCB_MSG_ABORT_RSP_EVT,
                                                AVDT_SCB_MSG_SECURITY_RSP_EVT,
                                                CCB_MSG(AVDT_CCB_MSG_GETCAP_RSP_EVT),
                                                0};

// Element bounds and the error for a length outside them, by category.
const UINT8 avdt_msg_ie_len_min[AVDT_CAT_MAX_CUR + 1] = {0, 0, 0, 3, 2, 1, 3, 2, 0};
// For multiplexing these bounds are coarse, 3 to 7; avdt_msg_prs_cfg then demands exactly 3, 5 or
// 7.
const UINT8 avdt_msg_ie_len_max[AVDT_CAT_MAX_CUR + 1] = {0, 0, 0, 3, 255, 1, 7, 255, 0};
const UINT8 avdt_msg_ie_err[AVDT_CAT_MAX_CUR + 1] = {0,
                                                     AVDT_ERR_MEDIA_TRANS,
                                                     AVDT_ERR_LENGTH,
                                                     AVDT_ERR_RECOV_FMT,
                                                     AVDT_ERR_CP_FMT,
                                                     AVDT_ERR_ROHC_FMT,
                                                     AVDT_ERR_MUX_FMT,
                                                     AVDT_ERR_SERVICE,
                                                     AVDT_ERR_SERVICE};

// Shortest valid packet for each packet type, indexed by the two type bits of the header.
const UINT8 avdt_msg_pkt_type_len[4] = {AVDT_LEN_TYPE_SINGLE, AVDT_LEN_TYPE_START,
                                        AVDT_LEN_TYPE_CONT, AVDT_LEN_TYPE_END};

// Writes a built message to the signalling channel's queue and wakes the
// channel machine.
void Queue(tAVDT_CCB* p_ccb, BUFFER_Q* q, BT_HDR* p_buf) {
  GKI_enqueue(q, p_buf);
  avdt_ccb_event(p_ccb, AVDT_CCB_SENDMSG_EVT, nullptr);
}

// Gives the layout the senders rely on: payload at AVDT_MSG_OFFSET with room for headers in front,
// signal id in event, label and message type in layer_specific. Returns null when no buffer is
// free.
BT_HDR* Build(UINT8 sig_id, tBLD bld, tAVDT_SIG_MSG* p_params, UINT16 ls) {
  BT_HDR* p_buf = GetBuf();
  if (!p_buf) return nullptr;
  UINT8* start = (UINT8*)(p_buf + 1) + AVDT_MSG_OFFSET;
  UINT8* p = start;
  bld(&p, p_params);
  p_buf->len = (UINT16)(p - start);
  p_buf->offset = AVDT_MSG_OFFSET;
  p_buf->event = sig_id;
  p_buf->layer_specific = ls;
  return p_buf;
}

// Chooses how long to wait for the answer. Discovery, capability and security commands use the
// response timer; others use the retransmission timer unless its timeout is set to 0. A delay
// report is not timed at all.
void StartCmdTimer(tAVDT_CCB* p_ccb, UINT8 sig) {
  if (sig == AVDT_SIG_DELAY_RPT) return;
  if (sig == AVDT_SIG_DISCOVER || sig == AVDT_SIG_GETCAP || sig == AVDT_SIG_SECURITY ||
      avdt_cb.rcb.ret_tout == 0)
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_RSP, avdt_cb.rcb.sig_tout);
  else
    btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_RET, avdt_cb.rcb.ret_tout);
}

}  // namespace

// ---- Configuration elements ----

UINT8 avdt_msg_prs_cfg(tAVDT_CFG* p_cfg, const UINT8* p, UINT16 len, UINT8* p_elem, UINT8 sig_id) {
  // A null configuration means that the caller had no record to fill for this message.
  if (!p_cfg) {
    AVDT_TRACE_ERROR("not expecting this cfg");
    return AVDT_ERR_BAD_STATE;
  }
  // The counters and masks start from zero because the loop adds to them with each element.
  p_cfg->psc_mask = 0;
  p_cfg->num_codec = 0;
  p_cfg->num_protect = 0;
  p_cfg->mux_mask = 0;
  const UINT8* p_end = p + len;
  UINT8 err = 0, elem = 0;
  UINT16 protect_used = 0;
  while (!err && p < p_end) {
    if (p_end - p < 2) {
      err = AVDT_ERR_PAYLOAD;
      break;
    }
    elem = *p++;
    const UINT8 elem_len = *p++;
    // Checked before the category, so neither skipping an unknown element nor copying a known one
    // can run past the message.
    if (elem_len > p_end - p) {
      // The element's content runs past the message.
      err = AVDT_ERR_PAYLOAD;
      break;
    }
    if (elem < AVDT_CAT_TRANS || elem > AVDT_CAT_MAX_CUR) {
      // A capability list may name services unknown here and they are passed over, but a
      // configuration asking for one cannot be honoured and fails.
      if (sig_id == AVDT_SIG_SETCONFIG || sig_id == AVDT_SIG_RECONFIG) {
        err = AVDT_ERR_CATEGORY;
        break;
      }
      AVDT_TRACE_DEBUG("skipping unknown service category=%d len: %d", elem, elem_len);
      p += elem_len;
      continue;
    }
    if (elem_len < avdt_msg_ie_len_min[elem] || elem_len > avdt_msg_ie_len_max[elem]) {
      err = avdt_msg_ie_err[elem];
      break;
    }
    p_cfg->psc_mask |= (UINT16)(1 << elem);
    switch (elem) {
      case AVDT_CAT_RECOV:
        p_cfg->recov_type = p[0];
        p_cfg->recov_mrws = p[1];
        p_cfg->recov_mnmp = p[2];
        if (p_cfg->recov_type != 1)
          err = AVDT_ERR_RECOV_TYPE;
        else if (p_cfg->recov_mrws < 1 || p_cfg->recov_mrws > 24 || p_cfg->recov_mnmp < 1 ||
                 p_cfg->recov_mnmp > 24)
          err = AVDT_ERR_RECOV_FMT;
        break;
      case AVDT_CAT_PROTECT:
        // Protection and codec elements are tracked by num_protect and num_codec, so their mask
        // bits are removed again. avdt_msg_bld_cfg and the reconfigure check depend on that.
        p_cfg->psc_mask &= ~AVDT_PSC_PROTECT;
        // Elements are stored one after another, each led by its length octet; one that no longer
        // fits is left out without failing the message.
        if (protect_used + elem_len <= AVDT_MAX_CP_LEN) {
          p_cfg->protect_info[protect_used] = elem_len;
          memcpy(p_cfg->protect_info + protect_used + 1, p, elem_len);
          protect_used = (UINT16)(protect_used + elem_len + 1);
          p_cfg->num_protect++;
        }
        break;
      case AVDT_CAT_HDRCMP:
        p_cfg->hdrcmp_mask = p[0];
        break;
      case AVDT_CAT_MUX: {
        // The length must match the services seen so far in this message: media alone needs 3
        // bytes, reporting 5 and recovery 7. The reporting and recovery elements therefore have to
        // come before this one.
        const UINT8 want = (p_cfg->psc_mask & AVDT_PSC_RECOV)    ? 7
                           : (p_cfg->psc_mask & AVDT_PSC_REPORT) ? 5
                                                                 : 3;
        if (elem_len != want) {
          err = AVDT_ERR_MUX_FMT;
          // Leaves only the switch; the loop then ends because err is set.
          break;
        }
        p_cfg->mux_mask = p[0] & AVDT_MUX_FRAG;
        p_cfg->mux_tsid_media = p[1] >> 3;
        p_cfg->mux_tcid_media = p[2] >> 3;
        if (elem_len >= 5) {
          p_cfg->mux_tsid_report = p[3] >> 3;
          p_cfg->mux_tcid_report = p[4] >> 3;
        }
        if (elem_len >= 7) {
          p_cfg->mux_tsid_recov = p[5] >> 3;
          p_cfg->mux_tcid_recov = p[6] >> 3;
        }
        break;
      }
      case AVDT_CAT_CODEC: {
        p_cfg->psc_mask &= ~AVDT_PSC_CODEC;
        p_cfg->num_codec++;
        // Keeps one byte of codec_info for the length octet. If the message has several codec
        // elements, the last one stays and num_codec counts them.
        const UINT8 n = elem_len < AVDT_CODEC_SIZE - 1 ? elem_len : AVDT_CODEC_SIZE - 1;
        p_cfg->codec_info[0] = elem_len;
        memcpy(p_cfg->codec_info + 1, p, n);
        break;
      }
      default:
        break;
    }
    p += elem_len;
  }
  *p_elem = elem;
  AVDT_TRACE_DEBUG("err=0x%x, elem:0x%x psc_mask=0x%x", err, elem, p_cfg->psc_mask);
  return err;
}

// Writes the elements present in p_cfg and moves *pp past them. Reporting goes ahead of
// multiplexing, since avdt_msg_prs_cfg judges the multiplexing length by what it has already read.
void avdt_msg_bld_cfg(UINT8** pp, const tAVDT_CFG* p_cfg) {
  UINT8* p = *pp;
  if (p_cfg->psc_mask & AVDT_PSC_TRANS) {
    *p++ = AVDT_CAT_TRANS;
    *p++ = 0;
  }
  if (p_cfg->psc_mask & AVDT_PSC_REPORT) {
    *p++ = AVDT_CAT_REPORT;
    *p++ = 0;
  }
  if (p_cfg->num_codec) {
    *p++ = AVDT_CAT_CODEC;
    UINT8 n = p_cfg->codec_info[0] + 1;
    // When the copy is cut to AVDT_CODEC_SIZE, the length octet is rewritten below to match it.
    if (n > AVDT_CODEC_SIZE) n = AVDT_CODEC_SIZE;
    memcpy(p, p_cfg->codec_info, n);
    p[0] = (UINT8)(n - 1);
    p += n;
  }
  if (p_cfg->num_protect) {
    *p++ = AVDT_CAT_PROTECT;
    // Only the first stored protection element is sent, since the first octet of protect_info is
    // the length of that element alone.
    UINT8 n = (UINT8)(p_cfg->protect_info[0] + 1);
    if (n > AVDT_PROTECT_SIZE) n = AVDT_PROTECT_SIZE;
    memcpy(p, p_cfg->protect_info, n);
    p[0] = (UINT8)(n - 1);
    p += n;
  }
  if (p_cfg->psc_mask & AVDT_PSC_MUX) {
    *p++ = AVDT_CAT_MUX;
    const UINT8 losc = (p_cfg->psc_mask & AVDT_PSC_RECOV)    ? 7
                       : (p_cfg->psc_mask & AVDT_PSC_REPORT) ? 5
                                                             : 3;
    *p++ = losc;
    *p++ = (p_cfg->mux_mask & AVDT_MUX_FRAG) ? 0x80 : 0;
    *p++ = (UINT8)(p_cfg->mux_tsid_media << 3);
    *p++ = (UINT8)(p_cfg->mux_tcid_media << 3);
    if (losc >= 5) {
      *p++ = (UINT8)(p_cfg->mux_tsid_report << 3);
      *p++ = (UINT8)(p_cfg->mux_tcid_report << 3);
    }
    if (losc >= 7) {
      *p++ = (UINT8)(p_cfg->mux_tsid_recov << 3);
      *p++ = (UINT8)(p_cfg->mux_tcid_recov << 3);
    }
  }
  if (p_cfg->psc_mask & AVDT_PSC_DELAY_RPT) {
    *p++ = AVDT_CAT_DELAY_RPT;
    *p++ = 0;
  }
  *pp = p;
}

// ---- Sending ----

BOOLEAN avdt_msg_send(tAVDT_CCB* p_ccb, BT_HDR* p_msg) {
  // A message given here becomes the current one; null resumes the current message where an
  // earlier call stopped. Without either, only the congestion state is returned.
  if (p_msg)
    p_ccb->p_curr_msg = p_msg;
  else
    p_msg = p_ccb->p_curr_msg;
  if (!p_msg) return p_ccb->cong;
  tAVDT_TC_TBL* p_tbl = avdt_ad_tc_tbl_by_type(AVDT_CHAN_SIG, p_ccb, nullptr);
  const UINT16 mtu = p_tbl ? p_tbl->peer_mtu : L2CAP_DEFAULT_MTU;
  // Label, type and signal are read up front because the message's own buffer goes out as the last
  // packet, while the header and timer code still need them.
  const UINT8 label = AVDT_LAYERSPEC_LABEL(p_msg->layer_specific);
  const UINT8 msg_type = AVDT_LAYERSPEC_MSG(p_msg->layer_specific);
  const UINT8 sig = (UINT8)p_msg->event;

  while (!p_ccb->cong && p_ccb->p_curr_msg) {
    BT_HDR* p_buf;
    UINT8 hdr[3];
    UINT8 hdr_len;
    bool last = false;
    // An offset still at AVDT_MSG_OFFSET shows that nothing has been sent yet. A start packet
    // moves it forward, so later passes and later calls continue with the rest.
    if (p_msg->offset == AVDT_MSG_OFFSET) {
      // A single packet has a 2-byte header, so the payload may be at most the MTU minus 2.
      if (p_msg->len < mtu - 1) {
        p_buf = p_msg;
        hdr[0] = (UINT8)(label << 4 | AVDT_PKT_TYPE_SINGLE << 2 | msg_type);
        hdr[1] = sig;
        hdr_len = 2;
        last = true;
      } else {
        p_buf = GetBuf();
        // The message has not been advanced yet, so it stays current and a later call tries the
        // same fragment again. TRUE tells the caller to hold back, as with congestion.
        if (!p_buf) return TRUE;
        const UINT16 n = (UINT16)(mtu - 3);
        const UINT16 rest = (UINT16)(p_msg->len - n);
        p_buf->offset = AVDT_START_OFFSET;
        p_buf->len = n;
        memcpy((UINT8*)(p_buf + 1) + AVDT_START_OFFSET, (UINT8*)(p_msg + 1) + p_msg->offset, n);
        p_msg->offset = (UINT16)(p_msg->offset + n);
        p_msg->len = rest;
        hdr[0] = (UINT8)(label << 4 | AVDT_PKT_TYPE_START << 2 | msg_type);
        // Number of packets, rounded up. With an MTU of 48 and 100 bytes, the start carries 45 and
        // leaves 55; 1 + (55 + 46) / 47 = 3, and the remaining packets carry 47 and 8.
        hdr[1] = (UINT8)(1 + (rest + mtu - 2) / (mtu - 1));
        hdr[2] = sig;
        hdr_len = 3;
      }
    } else if (p_msg->len >= mtu) {
      p_buf = GetBuf();
      if (!p_buf) return TRUE;
      const UINT16 n = (UINT16)(mtu - 1);
      p_buf->offset = AVDT_CONT_OFFSET;
      p_buf->len = n;
      memcpy((UINT8*)(p_buf + 1) + AVDT_CONT_OFFSET, (UINT8*)(p_msg + 1) + p_msg->offset, n);
      p_msg->offset = (UINT16)(p_msg->offset + n);
      p_msg->len = (UINT16)(p_msg->len - n);
      hdr[0] = (UINT8)(label << 4 | AVDT_PKT_TYPE_CONT << 2 | msg_type);
      hdr_len = 1;
    } else {
      // The last part goes out in the message's own buffer; its one-byte header overwrites payload
      // that was already copied into an earlier packet.
      p_buf = p_msg;
      hdr[0] = (UINT8)(label << 4 | AVDT_PKT_TYPE_END << 2 | msg_type);
      hdr_len = 1;
      last = true;
    }
    p_buf->offset = (UINT16)(p_buf->offset - hdr_len);
    p_buf->len = (UINT16)(p_buf->len + hdr_len);
    memcpy((UINT8*)(p_buf + 1) + p_buf->offset, hdr, hdr_len);
    if (avdt_cb.trace_level >= BT_TRACE_LEVEL_DEBUG)
      AVDT_TRACE_DEBUG("avdt_msg_send label:%d, msg:%d, sig:%d", label, msg_type, sig);
    if (last) {
      // Given up before the write, which takes the buffer. This also ends the loop, and the timer
      // of a command starts only now that its last packet goes out.
      p_ccb->p_curr_msg = nullptr;
      if (msg_type == AVDT_MSG_TYPE_CMD) StartCmdTimer(p_ccb, sig);
    }
    if (avdt_ad_write_req(AVDT_CHAN_SIG, p_ccb, nullptr, p_buf) == L2CAP_DW_CONGESTED)
      p_ccb->cong = TRUE;
  }
  return p_ccb->cong;
}

// Builds a command, notes which streams it concerns and queues it. For start and suspend p_scb is
// an array of num_seps handles; for other signals it is a stream block or null.
void avdt_msg_send_cmd(tAVDT_CCB* p_ccb, void* p_scb, UINT8 sig_id, tAVDT_SIG_MSG* p_params) {
  BT_HDR* p_buf = Build(sig_id, avdt_msg_bld_cmd[sig_id - 1], p_params,
                        AVDT_BLD_LAYERSPEC(p_ccb->label, AVDT_MSG_TYPE_CMD));
  // The local handles the command concerns, for its response.
  UINT8 handles[AVDT_NUM_SEPS] = {};
  UINT8 n = 1;
  if (sig_id == AVDT_SIG_START || sig_id == AVDT_SIG_SUSPEND) {
    n = p_params->num_seps;
    if (n > AVDT_NUM_SEPS) n = AVDT_NUM_SEPS;
    memcpy(handles, p_scb, n);
  } else if (p_scb) {
    handles[0] = avdt_scb_to_hdl((tAVDT_SCB*)p_scb);
  }
  if (!p_buf) {
    AVDT_TRACE_ERROR("avdt_msg_send_cmd out of buffer!!");
    // Failed back to its requester rather than left waiting for ever.
    avdt_ccb_fail_sig(p_ccb, sig_id, handles, n, AVDT_ERR_BUSY);
    return;
  }
  // The handles use the free space ahead of the message in the same buffer. avdt_msg_ind and
  // avdt_msg_cmd_fail read the first one back to find the stream.
  memcpy((UINT8*)(p_buf + 1), handles, n);
  // Labels have four bits, so 15 is followed by 0. The label advances only when a command was
  // really built.
  p_ccb->label = (UINT8)((p_ccb->label + 1) % 16);
  Queue(p_ccb, &p_ccb->cmd_q, p_buf);
}

// Echoes the label stored in p_params, by which the peer matches the answer to its command. If no
// buffer is free, nothing is queued.
void avdt_msg_send_rsp(tAVDT_CCB* p_ccb, UINT8 sig_id, tAVDT_SIG_MSG* p_params) {
  BT_HDR* p_buf = Build(sig_id, avdt_msg_bld_rsp[sig_id - 1], p_params,
                        AVDT_BLD_LAYERSPEC(p_params->label, AVDT_MSG_TYPE_RSP));
  if (p_buf) Queue(p_ccb, &p_ccb->rsp_q, p_buf);
}

// The payload depends on the signal: a configuration reject puts the failing category before the
// error code, start and suspend put the SEID there, and the rest carry the code alone.
static void bld_rej_payload(UINT8** pp, tAVDT_SIG_MSG* m) {
  UINT8* p = *pp;
  switch (m->sig_id) {
    case AVDT_SIG_SETCONFIG:
    case AVDT_SIG_RECONFIG:
      *p++ = m->err_param;
      break;
    case AVDT_SIG_START:
    case AVDT_SIG_SUSPEND:
      *p++ = (UINT8)(m->err_param << 2);
      break;
    default:
      break;
  }
  *p++ = m->err_code;
  *pp = p;
}

void avdt_msg_send_rej(tAVDT_CCB* p_ccb, UINT8 sig_id, tAVDT_SIG_MSG* p_params) {
  AVDT_TRACE_DEBUG("avdt_msg_send_rej");
  // The payload builder receives only the record, so the signal id is passed in it for the
  // duration of Build and then put back.
  const UINT8 saved = p_params->sig_id;
  p_params->sig_id = sig_id;
  BT_HDR* p_buf = Build(sig_id, bld_rej_payload, p_params,
                        AVDT_BLD_LAYERSPEC(p_params->label, AVDT_MSG_TYPE_REJ));
  p_params->sig_id = saved;
  if (p_buf) Queue(p_ccb, &p_ccb->rsp_q, p_buf);
}

// Answers a signal id that is not supported; it has a header but no payload.
void avdt_msg_send_grej(tAVDT_CCB* p_ccb, UINT8 sig_id, tAVDT_SIG_MSG* p_params) {
  BT_HDR* p_buf =
      Build(sig_id, bld_none, p_params, AVDT_BLD_LAYERSPEC(p_params->label, AVDT_MSG_TYPE_GRJ));
  if (p_buf) Queue(p_ccb, &p_ccb->rsp_q, p_buf);
}

// ---- Receiving ----

BT_HDR* avdt_msg_asmbl(tAVDT_CCB* p_ccb, BT_HDR* p_buf) {
  UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
  // An empty packet is treated as a single one, so its missing first byte is not read.
  const UINT8 pkt_type = p_buf->len ? (p[0] >> 2) & 3 : AVDT_PKT_TYPE_SINGLE;
  if (p_buf->len < avdt_msg_pkt_type_len[pkt_type]) {
    GKI_freebuf(p_buf);
    AVDT_TRACE_WARNING("Bad length during reassembly");
    return nullptr;
  }
  // A new single or start packet means that the peer gave up the message under assembly, so the
  // partial one is freed.
  if (pkt_type == AVDT_PKT_TYPE_SINGLE) {
    if (p_ccb->p_rx_msg) {
      GKI_freebuf(p_ccb->p_rx_msg);
      p_ccb->p_rx_msg = nullptr;
      AVDT_TRACE_WARNING("Got single during reassembly");
    }
    return p_buf;
  }
  if (pkt_type == AVDT_PKT_TYPE_START) {
    if (p_ccb->p_rx_msg) {
      GKI_freebuf(p_ccb->p_rx_msg);
      AVDT_TRACE_WARNING("Got start during reassembly");
    }
    // The message then begins {header, signal id} like a single packet.
    p[1] = p[0];
    // A start packet has a packet count between header and signal id. Copying the header over the
    // count and skipping one byte turns {header, count, id} into {header, id}; the buffer then
    // collects the rest.
    p_buf->offset++;
    p_buf->len--;
    p_ccb->p_rx_msg = p_buf;
    return nullptr;
  }
  if (!p_ccb->p_rx_msg) {
    GKI_freebuf(p_buf);
    AVDT_TRACE_WARNING("Pkt type=%d out of order", pkt_type);
    return nullptr;
  }
  BT_HDR* p_rx = p_ccb->p_rx_msg;
  const UINT16 n = (UINT16)(p_buf->len - 1);
  // The later parts are appended to the start packet's own buffer, so the limit is that buffer's
  // real size less its header, with the offset counted in.
  const UINT32 room = (UINT32)GKI_get_buf_size(p_rx) - BT_HDR_SIZE;
  // Computed in 32 bits so that the sum of the 16-bit lengths cannot wrap and pass the check.
  if ((UINT32)p_rx->offset + p_rx->len + n > room) {
    GKI_freebuf(p_buf);
    GKI_freebuf(p_rx);
    p_ccb->p_rx_msg = nullptr;
    AVDT_TRACE_WARNING("Reassembled message too long");
    return nullptr;
  }
  // The one-byte header of a continuation or end packet is left out.
  memcpy((UINT8*)(p_rx + 1) + p_rx->offset + p_rx->len, p + 1, n);
  p_rx->len = (UINT16)(p_rx->len + n);
  GKI_freebuf(p_buf);
  if (pkt_type == AVDT_PKT_TYPE_END) {
    p_ccb->p_rx_msg = nullptr;
    return p_rx;
  }
  return nullptr;
}

// Takes one received packet to its end: reassembly, matching with the outstanding command,
// parsing, then one event to the channel or stream machine. The message record is local and the
// buffer is freed here, so handlers must copy what they keep.
void avdt_msg_ind(tAVDT_CCB* p_ccb, BT_HDR* p_buf) {
  p_buf = avdt_msg_asmbl(p_ccb, p_buf);
  if (!p_buf) return;
  const UINT8* p = (UINT8*)(p_buf + 1) + p_buf->offset;
  const UINT8 label = p[0] >> 4;
  const UINT8 msg_type = p[0] & 3;
  UINT8 sig = p[1] & 0x3F;
  const UINT8* payload = p + 2;
  const UINT16 len = (UINT16)(p_buf->len - 2);

  tAVDT_SIG_MSG msg;
  memset(&msg, 0, sizeof(msg));
  tAVDT_CFG cfg;
  memset(&cfg, 0, sizeof(cfg));
  tAVDT_SEP_INFO sep_dummy[AVDT_NUM_SEPS];
  msg.label = label;
  msg.ccb_idx = avdt_ccb_to_idx(p_ccb);

  if (msg_type == AVDT_MSG_TYPE_GRJ) {
    // Dropped without touching the outstanding command or its timer.
    AVDT_TRACE_WARNING("Dropping msg msg_type=%d", msg_type);
    GKI_freebuf(p_buf);
    return;
  }
  bool empty_rej = false;
  if (msg_type == AVDT_MSG_TYPE_REJ && len == 0) {
    // A reject without payload: the peer does not know the command.
    if (!p_ccb->p_curr_cmd) {
      AVDT_TRACE_WARNING("Cmd not found for rsp sig=%d label=%d", sig, label);
      GKI_freebuf(p_buf);
      return;
    }
    // Such a reject is tied to whatever command is outstanding: the signal is taken from it, and
    // the label comparison further down is skipped.
    sig = (UINT8)p_ccb->p_curr_cmd->event;
    empty_rej = true;
    msg.err_code = AVDT_ERR_NSC;
    msg.err_param = 0;
  }
  // Besides refusing unknown signals, this keeps sig - 1 within the parser and event tables. Only
  // a command is answered, never a response.
  if (sig < 1 || sig > AVDT_SIG_MAX) {
    AVDT_TRACE_WARNING("Dropping msg sig=%d msg_type:%d", sig, msg_type);
    if (msg_type == AVDT_MSG_TYPE_CMD) avdt_msg_send_grej(p_ccb, sig, &msg);
    GKI_freebuf(p_buf);
    return;
  }
  msg.sig_id = sig;

  UINT8 handle = 0;
  if (msg_type != AVDT_MSG_TYPE_CMD) {
    BT_HDR* cmd = p_ccb->p_curr_cmd;
    // An answer counts only if signal and label both match the outstanding command, which filters
    // out late answers to earlier ones.
    if (!cmd || cmd->event != sig ||
        (!empty_rej && AVDT_LAYERSPEC_LABEL(cmd->layer_specific) != label)) {
      AVDT_TRACE_WARNING("Cmd not found for rsp sig=%d label=%d", sig, label);
      GKI_freebuf(p_buf);
      return;
    }
    // The stream's handle was put there by avdt_msg_send_cmd; a response itself does not name the
    // stream.
    handle = *(UINT8*)(cmd + 1);
    msg.label = AVDT_LAYERSPEC_LABEL(cmd->layer_specific);
  }

  UINT8 err = 0;
  if (msg_type == AVDT_MSG_TYPE_CMD) {
    if (sig == AVDT_SIG_SETCONFIG || sig == AVDT_SIG_RECONFIG) msg.p_cfg = &cfg;
    err = avdt_msg_prs_cmd[sig - 1](&msg, payload, len);
  } else if (msg_type == AVDT_MSG_TYPE_RSP) {
    if (sig == AVDT_SIG_DISCOVER) {
      // Results are parsed directly into the requester's array, with proc_param as its capacity.
      // Without a requester the capacity is 0, so the dummy array is not written.
      msg.p_sep_info = p_ccb->p_proc_data ? (tAVDT_SEP_INFO*)p_ccb->p_proc_data : sep_dummy;
      msg.num_seps = p_ccb->p_proc_data ? p_ccb->proc_param : 0;
    } else if (sig == AVDT_SIG_GETCAP || sig == AVDT_SIG_GET_ALLCAP) {
      msg.p_cfg = p_ccb->p_proc_data ? (tAVDT_CFG*)p_ccb->p_proc_data : &cfg;
    } else if (sig == AVDT_SIG_GETCONFIG) {
      msg.p_cfg = &cfg;
    }
    err = avdt_msg_prs_rsp[sig - 1](&msg, payload, len);
  } else if (!empty_rej) {
    // Reject: {category, code}, {SEID, code} or {code}.
    UINT16 need = 1;
    if (sig == AVDT_SIG_SETCONFIG || sig == AVDT_SIG_RECONFIG || sig == AVDT_SIG_START ||
        sig == AVDT_SIG_SUSPEND)
      need = 2;
    if (len >= need) {
      if (need == 2)
        msg.err_param =
            (sig == AVDT_SIG_START || sig == AVDT_SIG_SUSPEND) ? payload[0] >> 2 : payload[0];
      msg.err_code = payload[need - 1];
    }
    // A reject too short for its code still fails the command.
    if (!msg.err_code) msg.err_code = len >= need ? AVDT_ERR_HEADER : AVDT_ERR_LENGTH;
  }

  if (err) {
    AVDT_TRACE_WARNING("Parsing failed sig=%d err=0x%x", sig, err);
    // A bad command is rejected with the parser's error, except abort, which gets no reject. A bad
    // response is only dropped, and since the timer is stopped further down, it keeps running for
    // the command.
    if (msg_type == AVDT_MSG_TYPE_CMD && sig != AVDT_SIG_ABORT) {
      msg.err_code = err;
      avdt_msg_send_rej(p_ccb, sig, &msg);
    }
    GKI_freebuf(p_buf);
    return;
  }

  if (msg_type != AVDT_MSG_TYPE_CMD) {
    btu_stop_timer(&p_ccb->timer_entry);
    p_ccb->ret_count = 0;
  }
  const UINT8 evt = msg_type == AVDT_MSG_TYPE_CMD   ? avdt_msg_cmd_2_evt[sig - 1]
                    : msg_type == AVDT_MSG_TYPE_RSP ? avdt_msg_rsp_2_evt[sig - 1]
                                                    : avdt_msg_rej_2_evt[sig - 1];
  // The top bit selects the machine and the low seven bits are the event number. Stream events go
  // to the SEID named in a command, or to the remembered handle for an answer.
  if (evt & 0x80) {
    avdt_ccb_event(p_ccb, evt & 0x7F, (tAVDT_CCB_EVT*)&msg);
  } else if (evt) {
    tAVDT_SCB* p_scb = avdt_scb_by_hdl(msg_type == AVDT_MSG_TYPE_CMD ? msg.seid : handle);
    if (p_scb) avdt_scb_event(p_scb, evt, (tAVDT_SCB_EVT*)&msg);
  }
  // Freed after the event, because the record may point into this buffer. The event that ends the
  // command comes last, once its result has been handled.
  GKI_freebuf(p_buf);
  if (msg_type != AVDT_MSG_TYPE_CMD) avdt_ccb_event(p_ccb, AVDT_CCB_RCVRSP_EVT, nullptr);
}

// Reports a command that could not be built, as if the peer had rejected it. Discovery and
// capability requests go straight to the channel's response handlers, and the rest become reject
// events on the streams.
void avdt_ccb_fail_sig(tAVDT_CCB* p_ccb, UINT8 sig_id, const UINT8* p_handles, UINT8 num,
                       UINT8 err_code) {
  tAVDT_SIG_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.err_code = err_code;
  msg.sig_id = sig_id;
  msg.ccb_idx = avdt_ccb_to_idx(p_ccb);
  switch (sig_id) {
    case AVDT_SIG_DISCOVER:
      avdt_ccb_hdl_discover_rsp(p_ccb, (tAVDT_CCB_EVT*)&msg);
      return;
    case AVDT_SIG_GETCAP:
    case AVDT_SIG_GET_ALLCAP:
      // Hands the requester's record back with the error, as a real response would.
      msg.p_cfg = (tAVDT_CFG*)p_ccb->p_proc_data;
      avdt_ccb_hdl_getcap_rsp(p_ccb, (tAVDT_CCB_EVT*)&msg);
      return;
    case AVDT_SIG_START:
    case AVDT_SIG_SUSPEND:
      // One start or suspend may cover several streams, so each handle that still has a stream
      // gets its own reject.
      for (int i = 0; i < num; i++) {
        tAVDT_SCB* p_scb = avdt_scb_by_hdl(p_handles[i]);
        if (p_scb)
          avdt_scb_event(
              p_scb,
              sig_id == AVDT_SIG_START ? AVDT_SCB_MSG_START_REJ_EVT : AVDT_SCB_MSG_SUSPEND_REJ_EVT,
              (tAVDT_SCB_EVT*)&msg);
      }
      return;
    default: {
      const UINT8 evt = avdt_msg_rej_2_evt[sig_id - 1];
      tAVDT_SCB* p_scb = num ? avdt_scb_by_hdl(p_handles[0]) : nullptr;
      // The channel events in the table belong to the signals handled above; a 0, as for a delay
      // report, raises nothing.
      if (evt && !(evt & 0x80) && p_scb) avdt_scb_event(p_scb, evt, (tAVDT_SCB_EVT*)&msg);
    }
  }
}

// The outstanding command fails with the error in the record: the event its
// reject maps to is raised, on the channel or on the stream it concerns.
void avdt_msg_cmd_fail(tAVDT_CCB* p_ccb, UINT8 err_code) {
  BT_HDR* cmd = p_ccb->p_curr_cmd;
  if (!cmd) return;
  tAVDT_SIG_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.err_code = err_code;
  msg.sig_id = (UINT8)cmd->event;
  msg.ccb_idx = avdt_ccb_to_idx(p_ccb);
  if (msg.sig_id == AVDT_SIG_GETCAP || msg.sig_id == AVDT_SIG_GET_ALLCAP)
    msg.p_cfg = (tAVDT_CFG*)p_ccb->p_proc_data;
  const UINT8 evt = avdt_msg_rej_2_evt[msg.sig_id - 1];
  if (evt & 0x80) {
    avdt_ccb_event(p_ccb, evt & 0x7F, (tAVDT_CCB_EVT*)&msg);
  } else if (evt) {
    // The first byte after the buffer header is the handle that avdt_msg_send_cmd saved.
    tAVDT_SCB* p_scb = avdt_scb_by_hdl(*(UINT8*)(cmd + 1));
    if (p_scb) avdt_scb_event(p_scb, evt, (tAVDT_SCB_EVT*)&msg);
  }
  // The event may have freed it already (a channel that closed meanwhile).
  if (p_ccb->p_curr_cmd == cmd) {
    // Compared with the saved pointer, so a command that the event already released or replaced is
    // not freed a second time.
    p_ccb->p_curr_cmd = nullptr;
    GKI_freebuf(cmd);
  }
}
