// Audio gateway service records and the discovery of the peer's record.
#include <string.h>

#include "bt_trace.h"
#include "bta_ag_int.h"

#define UUID_SERVCLASS_GENERIC_AUDIO 0x1203
#define UUID_SERVCLASS_HEADSET 0x1108
#define UUID_SERVCLASS_HEADSET_HS 0x1131
#define UUID_SERVCLASS_HF_HANDSFREE 0x111E
#define ATTR_ID_NETWORK 0x0301
#define ATTR_ID_SUPPORTED_FEATURES 0x0311
#define ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL 0x0302
#define BTA_AG_HFP_FIXED_SCN 1

namespace {

void sdp_cback(UINT16 status, UINT8 idx) {
  APPL_TRACE_DEBUG("bta_ag_sdp_cback status:0x%x", status);
  tBTA_AG_SCB* p_scb = bta_ag_scb_by_idx(idx);
  if (!p_scb) return;
  UINT16 event = p_scb->role == BTA_AG_INT ? BTA_AG_DISC_INT_RES_EVT : BTA_AG_DISC_ACP_RES_EVT;
  bta_ag_post_msg(p_scb, event, status);
}
void bta_ag_sdp_cback_1(UINT16 status) {
  sdp_cback(status, 1);
}
void bta_ag_sdp_cback_2(UINT16 status) {
  sdp_cback(status, 2);
}
void bta_ag_sdp_cback_3(UINT16 status) {
  sdp_cback(status, 3);
}
tSDP_DISC_DONE_CBACK* const bta_ag_sdp_cback_tbl[] = {bta_ag_sdp_cback_1, bta_ag_sdp_cback_2,
                                                      bta_ag_sdp_cback_3};

}  // namespace

BOOLEAN bta_ag_add_record(UINT16 service_uuid, const char* p_service_name, UINT8 scn,
                          UINT32 features, UINT32 sdp_handle) {
  APPL_TRACE_DEBUG("bta_ag_add_record uuid: %x", service_uuid);
  BOOLEAN result = TRUE;
  tSDP_PROTO_ELEMENT proto[2] = {};
  proto[0].protocol_uuid = UUID_PROTOCOL_L2CAP;
  proto[1].protocol_uuid = UUID_PROTOCOL_RFCOMM;
  proto[1].num_params = 1;
  proto[1].params[0] = scn;
  result &= SDP_AddProtocolList(sdp_handle, 2, proto);

  UINT16 svc[2] = {service_uuid, UUID_SERVCLASS_GENERIC_AUDIO};
  result &= SDP_AddServiceClassIdList(sdp_handle, 2, svc);

  if (service_uuid == bta_ag_uuid[BTA_AG_HFP])
    result &= SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_HF_HANDSFREE, HFP_VERSION_1_5);
  else
    result &= SDP_AddProfileDescriptorList(sdp_handle, UUID_SERVCLASS_HEADSET, BTA_AG_HSP_VERSION_1_2);

  if (p_service_name && p_service_name[0] != '\0')
    result &= SDP_AddAttribute(sdp_handle, ATTR_ID_SERVICE_NAME, TEXT_STR_DESC_TYPE,
                               (UINT32)(strlen(p_service_name) + 1), (const UINT8*)p_service_name);

  if (service_uuid == bta_ag_uuid[BTA_AG_HFP]) {
    UINT8 network = (features & BTA_AG_FEAT_REJECT) ? 1 : 0;
    result &= SDP_AddAttribute(sdp_handle, ATTR_ID_NETWORK, UINT_DESC_TYPE, 1, &network);
    UINT16 f = (UINT16)(features & 0x1F);
    if (features & BTA_AG_FEAT_SDP_B5) f |= 0x20;
    UINT8 be[2] = {(UINT8)(f >> 8), (UINT8)f};
    result &= SDP_AddAttribute(sdp_handle, ATTR_ID_SUPPORTED_FEATURES, UINT_DESC_TYPE, 2, be);
  }
  UINT16 browse = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  result &= SDP_AddUuidSequence(sdp_handle, ATTR_ID_BROWSE_GROUP_LIST, 1, &browse);
  return result;
}

void bta_ag_create_records(tBTA_AG_SCB* p_scb, tBTA_AG_DATA* p_data) {
  UINT32 services = p_scb->reg_services >> BTA_HSP_SERVICE_ID;
  for (int i = 0; i < BTA_AG_NUM_IDX && services != 0; i++, services >>= 1) {
    if (!(services & 1) || bta_ag_cb.profile[i].sdp_handle != 0) continue;
    UINT32 h = SDP_CreateRecord();
    if (h == 0) continue;
    bta_ag_cb.profile[i].sdp_handle = h;
    bta_ag_cb.profile[i].scn = i == BTA_AG_HFP ? BTA_AG_HFP_FIXED_SCN : BTM_AllocateSCN();
    bta_ag_add_record(bta_ag_uuid[i], p_data->api_register.p_name[i], bta_ag_cb.profile[i].scn,
                      p_data->api_register.features, h);
    bta_sys_add_uuid(bta_ag_uuid[i]);
  }
  p_scb->hsp_version = BTA_AG_HSP_VERSION_1_2;
}

void bta_ag_del_records(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  UINT32 others = 0;
  for (int i = 0; i < BTA_AG_NUM_IDX; i++) {
    const tBTA_AG_SCB* p = &bta_ag_cb.scb[i];
    if (p->in_use && p != p_scb && !p->dealloc) others |= p->reg_services;
  }
  UINT32 services = p_scb->reg_services >> BTA_HSP_SERVICE_ID;
  UINT32 needed = others >> BTA_HSP_SERVICE_ID;
  for (int i = 0; i < BTA_AG_NUM_IDX; i++, services >>= 1, needed >>= 1) {
    if (!(services & 1) || (needed & 1)) continue;
    APPL_TRACE_DEBUG("bta_ag_del_records %d", i);
    if (bta_ag_cb.profile[i].sdp_handle != 0) {
      SDP_DeleteRecord(bta_ag_cb.profile[i].sdp_handle);
      bta_ag_cb.profile[i].sdp_handle = 0;
    }
    BTM_FreeSCN(bta_ag_cb.profile[i].scn);
    BTM_SecClrService(bta_ag_sec_id[i]);
    bta_sys_remove_uuid(bta_ag_uuid[i]);
  }
}

BOOLEAN bta_ag_sdp_find_attr(tBTA_AG_SCB* p_scb, UINT32 service) {
  UINT16 uuid;
  if (service & BTA_HFP_SERVICE_MASK) {
    uuid = UUID_SERVCLASS_HF_HANDSFREE;
    p_scb->peer_version = HFP_VERSION_1_1;
  } else if ((service & BTA_HSP_SERVICE_MASK) && p_scb->role == BTA_AG_INT) {
    uuid = UUID_SERVCLASS_HEADSET_HS;
    p_scb->peer_version = BTA_AG_HSP_VERSION_1_0;
  } else {
    return FALSE;
  }
  if (!p_scb->p_disc_db) return FALSE;
  tSDP_DISC_REC* p_rec = nullptr;
  BOOLEAN found = FALSE;
  for (;;) {
    p_rec = SDP_FindServiceInDb(p_scb->p_disc_db, uuid, p_rec);
    if (p_rec == nullptr) {
      if (uuid == UUID_SERVCLASS_HEADSET_HS) {
        uuid = UUID_SERVCLASS_HEADSET;
        continue;
      }
      break;
    }
    if (p_scb->role == BTA_AG_INT) {
      tSDP_PROTO_ELEMENT pe;
      if (!SDP_FindProtocolListElemInRec(p_rec, UUID_PROTOCOL_RFCOMM, &pe)) continue;
      if (pe.num_params == 0) continue;
      p_scb->peer_scn = (UINT8)pe.params[0];
    }
    found = TRUE;
    break;
  }
  if (!found) return FALSE;
  SDP_FindProfileVersionInRec(p_rec, uuid, &p_scb->peer_version);
  if (service & BTA_HFP_SERVICE_MASK) {
    if (p_scb->peer_features == 0) {
      tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, ATTR_ID_SUPPORTED_FEATURES);
      if (a) p_scb->peer_features = a->attr_value.u16;
    }
  } else {
    tSDP_DISC_ATTR* a = SDP_FindAttributeInRec(p_rec, ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL);
    if (a) {
      if (a->attr_value.u8)
        p_scb->peer_features |= BTA_AG_PEER_FEAT_VOL;
      else
        p_scb->peer_features &= (UINT16)~BTA_AG_PEER_FEAT_VOL;
    }
  }
  return TRUE;
}

void bta_ag_do_disc(tBTA_AG_SCB* p_scb, UINT32 service) {
  UINT16 attr_list[4];
  UINT16 num_attr;
  tSDP_UUID_VALUE uuid = {};
  uuid.len = 2;
  if (service & BTA_HFP_SERVICE_MASK) {
    uuid.uu.uuid16 = UUID_SERVCLASS_HF_HANDSFREE;
    if (p_scb->role == BTA_AG_INT) {
      const UINT16 a[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                          ATTR_ID_BT_PROFILE_DESC_LIST, ATTR_ID_SUPPORTED_FEATURES};
      memcpy(attr_list, a, sizeof a);
      num_attr = 4;
    } else {
      const UINT16 a[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_BT_PROFILE_DESC_LIST,
                          ATTR_ID_SUPPORTED_FEATURES};
      memcpy(attr_list, a, sizeof a);
      num_attr = 3;
    }
  } else if ((service & BTA_HSP_SERVICE_MASK) && p_scb->role == BTA_AG_INT) {
    uuid.uu.uuid16 = p_scb->hsp_version == BTA_AG_HSP_VERSION_1_2 ? UUID_SERVCLASS_HEADSET_HS
                                                                  : UUID_SERVCLASS_HEADSET;
    const UINT16 a[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_PROTOCOL_DESC_LIST,
                        ATTR_ID_BT_PROFILE_DESC_LIST, ATTR_ID_REMOTE_AUDIO_VOLUME_CONTROL};
    memcpy(attr_list, a, sizeof a);
    num_attr = 4;
  } else {
    return;  // an HSP acceptor runs no discovery
  }
  BOOLEAN ok = FALSE;
  p_scb->p_disc_db = (tSDP_DISC_DB*)GKI_getbuf(BTA_AG_DISC_BUF_SIZE);
  if (p_scb->p_disc_db &&
      SDP_InitDiscoveryDb(p_scb->p_disc_db, BTA_AG_DISC_BUF_SIZE, 1, &uuid, num_attr, attr_list) &&
      SDP_ServiceSearchAttributeRequest(p_scb->peer_addr, p_scb->p_disc_db,
                                        bta_ag_sdp_cback_tbl[bta_ag_scb_to_idx(p_scb) - 1]))
    ok = TRUE;
  if (!ok) {
    bta_ag_free_db(p_scb, nullptr);
    bta_ag_sm_execute(p_scb, BTA_AG_DISC_FAIL_EVT, nullptr);
  }
}

void bta_ag_free_db(tBTA_AG_SCB* p_scb, tBTA_AG_DATA*) {
  if (p_scb->p_disc_db) {
    GKI_freebuf(p_scb->p_disc_db);
    p_scb->p_disc_db = nullptr;
  }
}
