// Channel configuration: the standard procedure on BR/EDR, and the
// lock-step procedure on the AMP, where both sides answer pending until the
// logical link for the channel is up.
#include <string.h>

#include <initializer_list>

#include "amp_int.h"
#include "hcimsgs.h"

// Carries a channel through configuration, standing between the application and L2CAP: a request
// or response is recorded in local_cfg or peer_cfg, passed on, and turned into a step of subst.
// The entries are amp_ll_cfg_on_br_edr and amp_ll_cfg_on_amp; on the AMP, std_cfg_proc, set by the
// latest request, picks the procedure its responses follow. In the lock-step procedure both sides
// answer pending, the logical link is then created or shared, and the final responses follow once
// it is up. Application callbacks run in the middle of these steps and may release the channel, so
// several paths compare cid and in_use afterwards.
const tHCI_EXT_FLOW_SPEC amp_default_efs = {1, 1, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};

// ERTM and streaming are the modes a channel can use on the AMP. Without an FCR option the mode
// field means nothing, so such a record counts as not fit for the AMP.
static BOOLEAN amp_hs_mode(const tL2CAP_CONFIG_PARAMS& c) {
  return c.fcr_present &&
         (c.fcr.mode == L2CAP_FCR_ERTM_MODE || c.fcr.mode == L2CAP_FCR_STREAM_MODE);
}

static void amp_ll_cfg_cfm(tAMP_LLCB* p, tL2CAP_CONFIG_PARAMS* c) {
  if (p->p_rcb && p->p_rcb->cbacks.pAMP_ConfigCfm_Cb) p->p_rcb->cbacks.pAMP_ConfigCfm_Cb(p->cid, c);
}
static void amp_ll_cfg_ind(tAMP_LLCB* p, tL2CAP_CONFIG_PARAMS* c) {
  if (p->p_rcb && p->p_rcb->cbacks.pAMP_ConfigInd_Cb) p->p_rcb->cbacks.pAMP_ConfigInd_Cb(p->cid, c);
}

// The options a record carries, with their present flags.
static void amp_copy_present_opts(tL2CAP_CONFIG_PARAMS* to, const tL2CAP_CONFIG_PARAMS* from) {
  // Value and flag are written together, so an option recorded earlier survives a later record
  // that omits it. With mtu 672 stored and a new record carrying just fcs, mtu stays 672 and fcs
  // is replaced. The flow specification is not among the options copied.
  if (from->mtu_present) {
    to->mtu_present = TRUE;
    to->mtu = from->mtu;
  }
  if (from->qos_present) {
    to->qos_present = TRUE;
    to->qos = from->qos;
  }
  if (from->flush_to_present) {
    to->flush_to_present = TRUE;
    to->flush_to = from->flush_to;
  }
  if (from->fcr_present) {
    to->fcr_present = TRUE;
    to->fcr = from->fcr;
  }
  if (from->fcs_present) {
    to->fcs_present = TRUE;
    to->fcs = from->fcs;
  }
}

// A response merged into local_cfg: result and flags always, options only
// where the response carries them; local present flags stay.
static void amp_combine_config_req_conf(tL2CAP_CONFIG_PARAMS* to, const tL2CAP_CONFIG_PARAMS* rsp) {
  to->result = rsp->result;
  to->flags = rsp->flags;
  if (rsp->mtu_present) to->mtu = rsp->mtu;
  if (rsp->qos_present) to->qos = rsp->qos;
  if (rsp->flush_to_present) to->flush_to = rsp->flush_to;
  if (rsp->fcr_present) to->fcr = rsp->fcr;
  if (rsp->fcs_present) to->fcs = rsp->fcs;
  if (rsp->ext_flow_spec_present) to->ext_flow_spec = rsp->ext_flow_spec;
}

// The mode L2CAP settled on wins; a basic-mode channel never goes to AMP.
static void amp_sm_proc_final_cfg(tAMP_LLCB* p) {
  // Asks L2CAP for the mode once both directions are agreed. If the application asked for ERTM and
  // basic mode was settled, the record is set to basic, its flow specification is withdrawn, and
  // the criteria become AMP_USE_AMP_NEVER, which makes amp_ll_try_move_to_amp return 0 for this
  // channel.
  const UINT8 mode = L2CA_GetChnlFcrMode(p->cid);
  BOOLEAN changed = FALSE;
  for (tL2CAP_CONFIG_PARAMS* c : {&p->peer_cfg, &p->local_cfg}) {
    if (c->fcr_present && c->fcr.mode != mode) {
      c->fcr.mode = mode;
      if (mode == L2CAP_FCR_BASIC_MODE) c->ext_flow_spec_present = FALSE;
      changed = TRUE;
    }
  }
  if (mode == L2CAP_FCR_BASIC_MODE) p->criteria = AMP_USE_AMP_NEVER;
  if (changed)
    AMP_TRACE_WARNING("AMP    for CID 0x%04x the accepted mode is 0x%02x. Use the criteria 0x%08x",
                      p->cid, mode, p->criteria);
}

// Closes the standard procedure on either controller. The state is chosen from the configuration
// state the channel is in, so it must still be a configuration state here. The final mode is
// applied before the caller looks at criteria for a move.
static void amp_ll_cfg_done(tAMP_LLCB* p) {
  p->subst = 0;
  p->state = p->state == AMP_BR_EDR_CONFIG ? BR_EDR : LOG_LINK_OPERATIONAL;
  amp_sm_proc_final_cfg(p);
}

// A channel that has just opened on BR/EDR may go on to the AMP at once. The side that opened it
// starts the move, so the two ends do not both ask at this point; a channel still configuring
// fails the BR_EDR test and nothing happens.
static UINT8 amp_ll_after_std_cfg(tAMP_LLCB* p) {
  if (p->is_initiator && p->state == BR_EDR && p->criteria != 0) amp_ll_try_move_to_amp(p);
  return AMP_LL_HANDLED;
}

// ---- Standard procedure ----

static UINT8 amp_sm_cfg_req_from_l2cap_on_br_edr(tAMP_LLCB* p, tL2CAP_CONFIG_PARAMS* c) {
  AMP_TRACE_EVENT("AMP    CID: 0x%04x  CONFIG_REQ from L2CAP on BR/EDR in subst %s(%d)", p->cid,
                  amp_ll_configuration_subst(p->subst), p->subst);
  p->std_cfg_proc = 1;
  // The peer's request is stored as the whole record, and the default flow is filled into that
  // copy alone. The application is handed c, which still shows what the peer really sent.
  p->peer_cfg = *c;
  if (amp_hs_mode(p->peer_cfg) && !p->peer_cfg.ext_flow_spec_present) {
    p->peer_cfg.ext_flow_spec = amp_default_efs;
    p->peer_cfg.ext_flow_spec_present = TRUE;
  }
  // Worked out before the callback, because the application may answer from inside it and so move
  // subst. The request itself does not change subst: the application's response does. Substates 1,
  // 3 and 5 are those in which the peer's request is still unanswered.
  const UINT8 r =
      (p->subst == 1 || p->subst == 3 || p->subst == 5) ? AMP_LL_HANDLED : AMP_LL_IGNORED;
  amp_ll_cfg_ind(p, c);
  return r;
}

static UINT8 amp_sm_cfg_req_from_app_on_br_edr(tAMP_LLCB* p, tL2CAP_CONFIG_PARAMS* c) {
  AMP_TRACE_EVENT("AMP    CID: 0x%04x  CONFIG_REQ from app on BR/EDR in subst %s(%d)", p->cid,
                  amp_ll_configuration_subst(p->subst), p->subst);
  p->std_cfg_proc = 1;
  // Service type 2 is guaranteed service, which needs a logical link of its own. The request goes
  // no further than here: the application gets its own record back as a negative confirmation, and
  // subst returns to 1 for another try.
  if (c->ext_flow_spec_present && c->ext_flow_spec.stype == 2) {
    AMP_TRACE_WARNING(
        "AMP  CID 0x%04x: Connection with guaranteed service type can't be started on BR/EDR",
        p->cid);
    c->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    amp_ll_cfg_cfm(p, c);
    p->subst = 1;
    return AMP_LL_REFUSED;
  }
  p->local_cfg = *c;
  // The default flow replaces whatever flow the application gave, so a later move of an ERTM or
  // streaming channel starts from a best-effort specification.
  if (amp_hs_mode(p->local_cfg)) {
    p->local_cfg.ext_flow_spec = amp_default_efs;
    p->local_cfg.ext_flow_spec_present = TRUE;
  }
  // Sending our request leads from 1 to 3 when the peer's request is still unanswered, and from 2
  // to 4 when it has been accepted. In other substates the request still goes out, but subst stays
  // and the event is reported as ignored.
  UINT8 r = AMP_LL_HANDLED;
  if (p->subst == 1)
    p->subst = 3;
  else if (p->subst == 2)
    p->subst = 4;
  else
    r = AMP_LL_IGNORED;
  // Cleared in the caller's record after local_cfg was copied from it, so the channel remembers
  // the flow while the request on the air goes without it.
  c->ext_flow_spec_present = FALSE;  // never sent on BR/EDR
  if (!L2CA_ConfigReq(p->cid, c)) return AMP_LL_NO_BLOCK;
  return r;
}

static UINT8 amp_sm_cfg_rsp_from_l2cap_standard_proc(tAMP_LLCB* p, tL2CAP_CONFIG_PARAMS* c) {
  AMP_TRACE_EVENT(
      "AMP    CID: 0x%04x  CONFIG_RSP from L2CAP, standard proc. state 0x%02x, subst 0x%02x",
      p->cid, p->state, p->subst);
  // Pending belongs to the lock-step procedure. Here it is swallowed without telling the
  // application, and subst keeps waiting for a real answer.
  if (c->result == L2CAP_CFG_PENDING) {
    AMP_TRACE_EVENT("AMP    CID: 0x%04x dropped Config Response Pending", p->cid);
    return AMP_LL_REFUSED;
  }
  // A success moves 3 to 5, where the peer's request is still awaited, or completes the
  // configuration from 4. A refusal leaves subst alone and goes to the application below. A
  // success in another substate returns before the confirmation callback.
  if (c->result == L2CAP_CFG_OK) {
    if (p->subst == 3)
      p->subst = 5;
    else if (p->subst == 4)
      amp_ll_cfg_done(p);
    else
      return AMP_LL_IGNORED;
  }
  // The callback may release this block, and the block may be taken for another channel. The saved
  // cid tells the two apart before p is used again.
  const UINT16 cid = p->cid;
  amp_ll_cfg_cfm(p, c);
  if (!p->in_use || p->cid != cid) return AMP_LL_HANDLED;
  // The channel gets here when it was reconfigured while running on the AMP. Data that arrived
  // meanwhile was queued, and it is delivered after the application has seen the confirmation.
  if (p->state == LOG_LINK_OPERATIONAL) amp_ll_flush_held(p);
  return amp_ll_after_std_cfg(p);
}

static UINT8 amp_sm_cfg_rsp_from_app_standard_proc(tAMP_LLCB* p, tL2CAP_CONFIG_PARAMS* c) {
  AMP_TRACE_EVENT(
      "AMP    CID: 0x%04x  CONFIG_RSP from app, standard proc. state 0x%02x, subst 0x%02x", p->cid,
      p->state, p->subst);
  // Options in the application's answer are kept before the flow specification is stripped, and
  // the response is sent before subst moves. If L2CAP does not take it, subst still says that the
  // peer's request is unanswered.
  amp_copy_present_opts(&p->local_cfg, c);
  c->ext_flow_spec_present = FALSE;
  if (!L2CA_ConfigRsp(p->cid, c)) return AMP_LL_NO_BLOCK;
  // An accepted request moves 3 to 4, or 1 to 2, and completes the configuration from 5. For
  // example, a side that sends first goes 1, 3 with its request, 5 with the peer's success, and is
  // done when its own application answers. A negative answer leaves subst where it was.
  if (c->result == L2CAP_CFG_OK) {
    if (p->subst == 3)
      p->subst = 4;
    else if (p->subst == 5)
      amp_ll_cfg_done(p);
    else if (p->subst == 1)
      p->subst = 2;
    else
      return AMP_LL_IGNORED;
  }
  return amp_ll_after_std_cfg(p);
}

UINT8 amp_ll_cfg_on_br_edr(tAMP_LLCB* p, UINT8 event, void* p_data) {
  auto* c = static_cast<tL2CAP_CONFIG_PARAMS*>(p_data);
  // The four configuration events share this null test, since the functions below read the record
  // straight away.
  if (!c) {
    AMP_TRACE_ERROR("AMP    configuration on BR/EDR: p_llcb and/or p_cfg == NULL");
    return AMP_LL_NO_BLOCK;
  }
  switch (event) {
    case AMP_LL_PEER_CONF_REQ:
      return amp_sm_cfg_req_from_l2cap_on_br_edr(p, c);
    case AMP_LL_UL_CONF_REQ: {
      const UINT8 r = amp_sm_cfg_req_from_app_on_br_edr(p, c);
      // A refused reconfiguration leaves the channel open as it was.
      if (r != AMP_LL_HANDLED && p->cfg_round == 2 && p->in_use) {
        // Round 2 is set by amp_ll_open when an open channel is configured again. The same
        // rollback does not apply in round 1, where the channel has no open state to go back to.
        // The in_use test guards against a release from the confirmation callback.
        p->state = BR_EDR;
        p->subst = 0;
      }
      return r;
    }
    case AMP_LL_PEER_CONF_RESP:
      return amp_sm_cfg_rsp_from_l2cap_standard_proc(p, c);
    default:
      return amp_sm_cfg_rsp_from_app_standard_proc(p, c);
  }
}

// ---- Lock-step procedure on the AMP ----

// The channel ends: mismatched service types or a confirmation that cannot be.
static void amp_ll_cfg_end_channel(tAMP_LLCB* p) {
  // The application is told first, with FALSE, where the ordinary disconnect paths pass TRUE when
  // they wait for its answer. If it releases the channel from inside the callback, nothing more is
  // done here.
  AMP_TRACE_EVENT("AMP  AMP manager notifies upper layer CID: 0x%04x", p->cid);
  if (p->p_rcb && p->p_rcb->cbacks.pAMP_DisconnectInd_Cb)
    p->p_rcb->cbacks.pAMP_DisconnectInd_Cb(p->cid, FALSE);
  if (!p->in_use) return;
  // There is no logical link to wait for on this path, so that half counts as done. Substate 2
  // marks a disconnection the application did not ask for: on a time-out no confirmation is raised
  // for it, unlike substate 1.
  p->logical_link_disced = 1;
  p->disc_ind_pending = 0;
  p->state = LOG_LINK_DISCONNECTING;
  p->subst = 2;
  btu_stop_timer(&p->ll_timer);
  btu_start_timer(&p->ll_timer, AMP_TTYPE_LL, 11);
  // Once the request is out, data held during configuration is freed, because the channel will not
  // open to deliver it.
  L2CA_DisconnectReq(p->cid);
  while (BT_HDR* b = (BT_HDR*)GKI_dequeue(&p->held_data)) GKI_freebuf(b);
}

static void amp_ll_stype_mismatch(tAMP_LLCB* p) {
  AMP_TRACE_WARNING("AMP - CID: 0x%04x  Mismatched Service Type local = 0x%02x, remote = 0x%02x",
                    p->cid, p->local_cfg.ext_flow_spec.stype, p->peer_cfg.ext_flow_spec.stype);
  amp_ll_cfg_end_channel(p);
}

// Writes the 16-byte layout the HCI commands take, low byte first whatever the host's byte order.
// A max_sdu_size of 0x1234 gives o[2] = 0x34 and o[3] = 0x12; the three 32-bit fields start at 4,
// 8 and 12. The caller supplies room for 16 bytes.
void amp_ll_efs_bytes(const tHCI_EXT_FLOW_SPEC& f, UINT8* o) {
  o[0] = f.id;
  o[1] = f.stype;
  o[2] = (UINT8)f.max_sdu_size;
  o[3] = (UINT8)(f.max_sdu_size >> 8);
  for (int i = 0; i < 4; i++) {
    o[4 + i] = (UINT8)(f.sdu_inter_time >> (8 * i));
    o[8 + i] = (UINT8)(f.access_latency >> (8 * i));
    o[12 + i] = (UINT8)(f.flush_timeout >> (8 * i));
  }
}

static void amp_ll_send_final_rsp(tAMP_LLCB* p) {
  tL2CAP_CONFIG_PARAMS fin;
  // An all-zero record is a response with result 0, success in L2CAP, and with no option present,
  // which is what a final lock-step response has to look like.
  memset(&fin, 0, sizeof(fin));
  L2CA_ConfigRsp(p->cid, &fin);
}

static BOOLEAN amp_ll_best_effort(const tAMP_LLCB* p) {
  return p->local_cfg.ext_flow_spec.stype == 1;
}

// Create (this side opened the channel) or accept its logical link. A
// best-effort link already on the physical link is shared.
static void amp_ll_start_log_link(tAMP_LLCB* p) {
  tAMP_PLCB* pl = p->p_pl;
  if (!pl || !pl->in_use) return;
  // A shared link needs no controller command, so there is no completion event to wait for. The
  // final response goes out at once and subst skips to 7, where the peer's final response is
  // awaited. The count must rise here, as amp_ll_drop_log_link relies on it.
  if (amp_ll_best_effort(p) && pl->bell_valid) {
    p->ll_valid = 1;
    p->ll_handle = pl->bell_handle;
    p->ll_hci_status = 0;
    pl->be_chans_num++;
    amp_ll_send_final_rsp(p);
    p->subst = 7;
    return;
  }
  // Our flow is the transmit side and the peer's flow the receive side. The opener creates and the
  // other side accepts, so the two controllers get matching commands. Substate 6 then waits for
  // the link and for the peer's final response, in either order.
  UINT8 tx[16], rx[16];
  amp_ll_efs_bytes(p->local_cfg.ext_flow_spec, tx);
  amp_ll_efs_bytes(p->peer_cfg.ext_flow_spec, rx);
  if (p->is_initiator)
    btsnd_hcic_create_logical_link(p->ctrl_idx, pl->handle, tx, rx);
  else
    btsnd_hcic_accept_logical_link(p->ctrl_idx, pl->handle, tx, rx);
  p->subst = 6;
}

// The last step of the lock-step procedure. The state changes before the held data is delivered,
// so an application that reacts from its data callback finds an open channel. The physical link's
// inactivity timer stops because a channel now uses the link.
static void amp_ll_oper_now(tAMP_LLCB* p) {
  p->subst = 0;
  p->state = LOG_LINK_OPERATIONAL;
  if (p->p_pl) {
    AMP_TRACE_EVENT("AMP  Stop inactivity timer for PL handle 0x%03x", p->p_pl->handle);
    btu_stop_timer(&p->p_pl->link_timer);
  }
  L2CA_AmpAssignment(p->cid, p->ctrl_idx, p->ll_handle);
  amp_ll_flush_held(p);
}

// The logical link could not be made. Both sides are told: the peer through a response with no
// options and the flow rejected, the application through local_cfg. The channel is not closed;
// subst 1 lets configuration start over.
static UINT8 amp_ll_cfg_failure(tAMP_LLCB* p) {
  p->subst = 1;
  memset(&p->peer_cfg, 0, sizeof(p->peer_cfg));
  p->peer_cfg.result = L2CAP_CFG_FLOW_SPEC_REJECTED;
  L2CA_ConfigRsp(p->cid, &p->peer_cfg);
  p->local_cfg.result = L2CAP_CFG_FLOW_SPEC_REJECTED;
  amp_ll_cfg_cfm(p, &p->local_cfg);
  return AMP_LL_NO_BLOCK;
}

static UINT8 amp_sm_cfg_req_from_l2cap_on_amp(tAMP_LLCB* p, tL2CAP_CONFIG_PARAMS* c) {
  AMP_TRACE_EVENT("AMP    CID: 0x%04x  CONFIG_REQ from L2CAP on AMP in subst %s(%d)", p->cid,
                  amp_ll_configuration_subst(p->subst), p->subst);
  const UINT8 r_std =
      (p->subst == 1 || p->subst == 3 || p->subst == 5) ? AMP_LL_HANDLED : AMP_LL_IGNORED;
  // A reconfiguration that leaves the flow specification out does not touch the logical link, so
  // it follows the standard procedure. Its options are merged into peer_cfg rather than replacing
  // it, which keeps the agreed flow. std_cfg_proc steers the later responses the same way.
  if (p->cfg_round == 2 && !c->ext_flow_spec_present) {
    p->std_cfg_proc = 1;
    amp_copy_present_opts(&p->peer_cfg, c);
    amp_ll_cfg_ind(p, c);
    return r_std;
  }
  p->std_cfg_proc = 0;
  BOOLEAN refuse = !amp_hs_mode(*c);
  if (!refuse && !c->ext_flow_spec_present) {
    // The refusal proposes the default best-effort flow.
    c->ext_flow_spec = amp_default_efs;
    c->ext_flow_spec_present = TRUE;
    refuse = TRUE;
  }
  // QoS and flush time-out options are a third ground for refusal, besides a wrong mode and a
  // missing flow specification. The peer's record is still kept when its mode fits, even if the
  // request is then refused.
  if (!refuse) refuse = c->qos_present || c->flush_to_present;
  if (amp_hs_mode(*c)) p->peer_cfg = *c;
  if (refuse) {
    c->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    L2CA_ConfigRsp(p->cid, c);
    p->subst = 1;
    return AMP_LL_REFUSED;
  }
  // The service types can be compared once our own request is out, in 3 or 5. Type 0 from the peer
  // agrees with anything. A peer type 2 against our type 1 ends the channel.
  if ((p->subst == 3 || p->subst == 5) && c->ext_flow_spec.stype != 0 &&
      c->ext_flow_spec.stype != p->local_cfg.ext_flow_spec.stype) {
    amp_ll_stype_mismatch(p);
    return AMP_LL_REFUSED;
  }
  amp_ll_cfg_ind(p, c);
  return r_std;
}

static UINT8 amp_sm_cfg_req_from_app_on_amp(tAMP_LLCB* p, tL2CAP_CONFIG_PARAMS* c) {
  AMP_TRACE_EVENT("AMP    CID: 0x%04x  CONFIG_REQ from app on AMP in subst %s(%d)", p->cid,
                  amp_ll_configuration_subst(p->subst), p->subst);
  if (p->cfg_round == 2 && !c->ext_flow_spec_present) {
    p->std_cfg_proc = 1;
    // The request is sent before it is recorded, so local_cfg keeps the old values when L2CAP does
    // not take it.
    if (!L2CA_ConfigReq(p->cid, c)) {
      p->subst = 1;
      return AMP_LL_REFUSED;
    }
    amp_copy_present_opts(&p->local_cfg, c);
    if (p->subst == 1) {
      p->subst = 3;
    } else if (p->subst == 2) {
      p->subst = 4;
    } else {
      return AMP_LL_IGNORED;
    }
    return AMP_LL_HANDLED;
  }
  p->std_cfg_proc = 0;
  if (!amp_hs_mode(*c)) {
    AMP_TRACE_WARNING(
        "AMP  CID 0x%04x: Only connection with ERTM or STREAM mode can be started on AMP", p->cid);
    c->result = L2CAP_CFG_UNACCEPTABLE_PARAMS;
    amp_ll_cfg_cfm(p, c);
    p->subst = 1;
    return AMP_LL_REFUSED;
  }
  // These options are dropped from our own request and it goes on without them, whereas a peer's
  // request that carries them is refused.
  if (c->qos_present || c->flush_to_present) {
    AMP_TRACE_WARNING(
        "AMP  CID 0x%04x: Connection with Flush or QOS config param options shoudn't be started on "
        "AMP",
        p->cid);
    c->qos_present = c->flush_to_present = FALSE;
  }
  p->local_cfg = *c;
  if (!p->local_cfg.ext_flow_spec_present) {
    p->local_cfg.ext_flow_spec = amp_default_efs;
    p->local_cfg.ext_flow_spec_present = TRUE;
  }
  // Identifier 1 is shared by the best-effort flows, and other flows draw from a running counter
  // that skips 0 and 1. After 255 the cast wraps: 256 becomes 0, which is raised to 2.
  if (p->local_cfg.ext_flow_spec.stype == 1) {
    p->local_cfg.ext_flow_spec.id = 1;
  } else {
    UINT8 id = (UINT8)(amp_cb.last_flow_spec_id + 1);
    if (id <= 1) id = 2;
    amp_cb.last_flow_spec_id = id;
    p->local_cfg.ext_flow_spec.id = id;
  }
  *c = p->local_cfg;
  // In substate 2 the peer's request has already been accepted, so its service type is known and a
  // mismatch shows before anything is sent.
  if (p->subst == 2 && c->ext_flow_spec.stype != 0 &&
      c->ext_flow_spec.stype != p->peer_cfg.ext_flow_spec.stype) {
    amp_ll_stype_mismatch(p);
    return AMP_LL_REFUSED;
  }
  if (p->subst != 1 && p->subst != 2) {
    L2CA_ConfigReq(p->cid, c);
    return AMP_LL_IGNORED;
  }
  p->subst = p->subst == 1 ? 3 : 4;
  if (!L2CA_ConfigReq(p->cid, c)) {
    p->subst = 1;
    return AMP_LL_REFUSED;
  }
  return AMP_LL_HANDLED;
}

static UINT8 amp_ll_app_rsp_lock_step(tAMP_LLCB* p, tL2CAP_CONFIG_PARAMS* c) {
  // In 1, 3 and 5 the peer's request awaits its answer. In other substates the response is passed
  // to L2CAP unchanged and moves nothing.
  if (p->subst != 1 && p->subst != 3 && p->subst != 5)
    return L2CA_ConfigRsp(p->cid, c) ? AMP_LL_IGNORED : AMP_LL_NO_BLOCK;
  if (c->result != L2CAP_CFG_OK) {
    p->subst = 1;
    L2CA_ConfigRsp(p->cid, c);
    return AMP_LL_REFUSED;
  }
  // The application's success is sent as pending, since the real success must wait for the logical
  // link. The caller's record is set back to success after sending. Subst goes 1 to 2, 3 to 4 or 5
  // to 6; at 6 both sides have answered pending, so link creation begins.
  c->result = L2CAP_CFG_PENDING;
  c->fcr_present = TRUE;
  c->ext_flow_spec_present = FALSE;
  p->subst = p->subst == 1 ? 2 : p->subst == 3 ? 4 : 6;
  L2CA_ConfigRsp(p->cid, c);
  c->result = L2CAP_CFG_OK;
  if (p->subst == 6) amp_ll_start_log_link(p);
  return AMP_LL_HANDLED;
}

// A final response is acceptable when it carries nothing to renegotiate. An
// FCR option that only repeats the channel's mode is no renegotiation: L2CAP
// repeats the time-outs in every response of an ERTM channel. A result 5
// may counter-offer guaranteed flow parameters this side can live with: it is
// taken. What follows rests on the response's result.
BOOLEAN amp_adjust_config_confirm(tAMP_LLCB* p, const tL2CAP_CONFIG_PARAMS* c) {
  // The FCR option is compared by mode alone, so a response that repeats ERTM with different
  // time-outs passes. A changed mode, an MTU or an FCS option makes the response unacceptable.
  const BOOLEAN fcr_echo = !c->fcr_present || c->fcr.mode == p->local_cfg.fcr.mode;
  if (c->mtu_present || !fcr_echo || c->fcs_present) return FALSE;
  if (c->result == L2CAP_CFG_OK) return !c->ext_flow_spec_present;
  if (c->result != L2CAP_CFG_FLOW_SPEC_REJECTED) return FALSE;
  if (!c->ext_flow_spec_present) return TRUE;
  tHCI_EXT_FLOW_SPEC& l = p->local_cfg.ext_flow_spec;
  const tHCI_EXT_FLOW_SPEC& r = c->ext_flow_spec;
  // A counter-offer must keep the SDU size and interval and may tighten the two delays: an access
  // latency of 20000 against our 50000 is taken, 60000 is not. An offer identical to ours changes
  // nothing and returns FALSE. On acceptance it overwrites local_cfg through the reference.
  if (r.stype != 2 || r.max_sdu_size != l.max_sdu_size || r.sdu_inter_time != l.sdu_inter_time ||
      r.access_latency > l.access_latency || r.flush_timeout > l.flush_timeout)
    return FALSE;
  if (memcmp(&r, &l, sizeof(l)) == 0) return FALSE;
  l = r;
  return TRUE;
}

static UINT8 amp_ll_invalid_cfm(tAMP_LLCB* p) {
  AMP_TRACE_WARNING("AMP - CID: 0x%04x  Invalid Configuration Confirmation is received", p->cid);
  amp_ll_cfg_end_channel(p);
  return AMP_LL_HANDLED;
}

static UINT8 amp_ll_peer_rsp_lock_step(tAMP_LLCB* p, tL2CAP_CONFIG_PARAMS* c) {
  switch (p->subst) {
    case 3:
    case 4: {
      // Success before pending breaks the lock-step order and ends the channel. A result other
      // than success or pending is a refusal: it is merged, the application hears of it, and
      // configuration restarts from 1.
      if (c->result == L2CAP_CFG_OK) return amp_ll_invalid_cfm(p);
      if (c->result != L2CAP_CFG_PENDING) {
        amp_combine_config_req_conf(&p->local_cfg, c);
        p->subst = 1;
        amp_ll_cfg_cfm(p, &p->local_cfg);
        return AMP_LL_NO_BLOCK;
      }
      if (c->ext_flow_spec_present) {
        const UINT8 mine = p->local_cfg.ext_flow_spec.stype;
        const UINT8 theirs = c->ext_flow_spec.stype;
        if ((theirs == 1 && mine == 2) || (theirs == 2 && mine == 1)) return amp_ll_invalid_cfm(p);
        const tHCI_EXT_FLOW_SPEC& l = p->local_cfg.ext_flow_spec;
        const tHCI_EXT_FLOW_SPEC& r = c->ext_flow_spec;
        // A best-effort offer is merged when it asks for no more than ours: an SDU no larger, an
        // interval no shorter and equal delays. Other offers leave local_cfg alone, and the
        // procedure goes on either way.
        if (theirs == 1 && r.max_sdu_size <= l.max_sdu_size &&
            r.sdu_inter_time >= l.sdu_inter_time && r.access_latency == l.access_latency &&
            r.flush_timeout == l.flush_timeout)
          amp_combine_config_req_conf(&p->local_cfg, c);
      } else {
        amp_combine_config_req_conf(&p->local_cfg, c);
      }
      // In 3 the peer's own request is still to be answered, so the channel waits in 5. In 4 it
      // was answered already, and this pending was the last thing needed before the logical link.
      if (p->subst == 3)
        p->subst = 5;
      else
        amp_ll_start_log_link(p);
      return AMP_LL_HANDLED;
    }
    case 6:
      amp_adjust_config_confirm(p, c);
      // The peer is ready before our controller is. Substate 8 remembers that, so the link's
      // completion alone can open the channel.
      if (c->result == L2CAP_CFG_OK) {
        p->subst = 8;
        return AMP_LL_HANDLED;
      }
      // The peer refused while the link was being made. The creation is cancelled by physical link
      // handle and flow identifier, since there is no logical link handle yet.
      p->subst = 1;
      p->local_cfg.result = c->result;
      amp_ll_cfg_cfm(p, &p->local_cfg);
      if (p->p_pl) {
        AMP_TRACE_EVENT(
            "AMP - Logical Link Cancel command to ctrlr:0x%04x for ph handle:0x%04x and Tx flow "
            "ID:0x%04x to CID: 0x%04x",
            p->ctrl_idx, p->p_pl->handle, p->local_cfg.ext_flow_spec.id, p->cid);
        btsnd_hcic_logical_link_cancel(p->ctrl_idx, p->p_pl->handle, p->local_cfg.ext_flow_spec.id);
      }
      return AMP_LL_NO_BLOCK;
    case 7: {
      amp_adjust_config_confirm(p, c);
      // Read before the callback, which may release the channel. In substate 7 the link is already
      // up, so success opens the channel.
      const BOOLEAN ok = c->result == L2CAP_CFG_OK;
      p->local_cfg.result = c->result;
      const UINT16 cid = p->cid;
      amp_ll_cfg_cfm(p, &p->local_cfg);
      if (!p->in_use || p->cid != cid) return AMP_LL_HANDLED;
      if (!ok) {
        p->subst = 1;
        AMP_TRACE_EVENT(
            "AMP - Disconnect Logical Link command to ctrlr:0x%04x for log handle:0x%04x",
            p->ctrl_idx, p->ll_handle);
        if (p->ll_valid) btsnd_hcic_disc_logical_link(p->ctrl_idx, p->ll_handle);
        p->ll_valid = 0;
        return AMP_LL_NO_BLOCK;
      }
      amp_ll_oper_now(p);
      return AMP_LL_HANDLED;
    }
    default:
      return AMP_LL_IGNORED;
  }
}

static UINT8 amp_ll_log_link_result(tAMP_LLCB* p, UINT8 event, void* p_data) {
  if (p->subst != 6 && p->subst != 8) return AMP_LL_IGNORED;
  const UINT8* d = static_cast<const UINT8*>(p_data);
  if (!d) return AMP_LL_NO_BLOCK;
  // A command status of 0 means the controller accepted the command; the completion event follows
  // and carries the handle. A nonzero status means no completion will come, so the failure is
  // handled now.
  if (event == AMP_LL_HCI_LOG_LINK_STAT || event == AMP_LL_HCI_FLOW_SPEC_MODIF_STAT)
    return d[0] == 0 ? AMP_LL_HANDLED : amp_ll_cfg_failure(p);
  if (d[0] != 0) {
    AMP_TRACE_ERROR("AMP - Logical link Complete returns status 0x%04x for CID 0x%04x", d[0],
                    p->cid);
    return amp_ll_cfg_failure(p);
  }
  p->ll_valid = 1;
  p->ll_hci_status = 0;
  // The handle follows the status byte, low byte first: bytes 0x00, 0x34, 0x12 give status 0 and
  // handle 0x1234.
  p->ll_handle = (UINT16)(d[1] | d[2] << 8);
  // A new best-effort link is published on the physical link, where amp_ll_start_log_link finds it
  // for later channels. This channel is counted as one of its users.
  if (amp_ll_best_effort(p) && p->p_pl) {
    p->p_pl->bell_valid = TRUE;
    p->p_pl->bell_handle = p->ll_handle;
    p->p_pl->be_chans_num++;
  }
  L2CA_AmpAssignment(p->cid, p->ctrl_idx, p->ll_handle);
  amp_ll_send_final_rsp(p);
  // From 6 the peer's final response is still missing, so the channel waits in 7. From 8 it has
  // arrived, and the application's confirmation and the opening follow here.
  if (p->subst == 6) {
    p->subst = 7;
    return AMP_LL_HANDLED;
  }
  p->local_cfg.result = L2CAP_CFG_OK;
  const UINT16 cid = p->cid;
  amp_ll_cfg_cfm(p, &p->local_cfg);
  if (p->in_use && p->cid == cid) amp_ll_oper_now(p);
  return AMP_LL_HANDLED;
}

UINT8 amp_ll_cfg_on_amp(tAMP_LLCB* p, UINT8 event, void* p_data) {
  // Controller events carry raw bytes, not a configuration record, so they must branch off before
  // the cast below.
  if (event == AMP_LL_HCI_LOG_LINK_STAT || event == AMP_LL_HCI_LOG_LINK_COMPL ||
      event == AMP_LL_HCI_FLOW_SPEC_MODIF_STAT || event == AMP_LL_HCI_FLOW_SPEC_MODIF_COMPLETE)
    return amp_ll_log_link_result(p, event, p_data);
  auto* c = static_cast<tL2CAP_CONFIG_PARAMS*>(p_data);
  if (!c) {
    AMP_TRACE_ERROR("AMP    configuration on AMP: p_llcb and/or p_cfg == NULL");
    return AMP_LL_NO_BLOCK;
  }
  switch (event) {
    case AMP_LL_PEER_CONF_REQ:
      return amp_sm_cfg_req_from_l2cap_on_amp(p, c);
    case AMP_LL_UL_CONF_REQ:
      return amp_sm_cfg_req_from_app_on_amp(p, c);
    case AMP_LL_PEER_CONF_RESP:
      if (p->std_cfg_proc) return amp_sm_cfg_rsp_from_l2cap_standard_proc(p, c);
      return amp_ll_peer_rsp_lock_step(p, c);
    default:
      if (p->std_cfg_proc) return amp_sm_cfg_rsp_from_app_standard_proc(p, c);
      return amp_ll_app_rsp_lock_step(p, c);
  }
}
