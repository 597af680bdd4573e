// Generic connection actions: enable and disable, device queries, server
// channels, local records from raw data elements, and discovery.
#include <string.h>

#include "bt_trace.h"
#include "bta_jv_int.h"
#include "bta_sys_utl.h"
#include "utl_api.h"

namespace {

// Events are dropped while no callback is set, which is the case before bta_jv_enable and after
// bta_jv_disable.
void report(tBTA_JV_EVT event, tBTA_JV* p_data) {
  if (bta_jv_cb.p_dm_cback) bta_jv_cb.p_dm_cback(event, p_data);
}

void report_status(tBTA_JV_EVT event, tBTA_JV_STATUS status) {
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  ev.status = status;
  report(event, &ev);
}

// Also serves the update, add-attribute and delete-attribute events, so their status and handle
// are always filled in through create_rec.
void report_rec(tBTA_JV_EVT event, tBTA_JV_STATUS status, UINT32 handle) {
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  ev.create_rec.status = status;
  ev.create_rec.handle = handle;
  report(event, &ev);
}

// Record ids are slot numbers plus one: id 1 is sdp_handle[0], and 0 is never valid. Callers must
// pass this check before they index with id - 1.
BOOLEAN rec_in_use(UINT32 id) {
  return id >= 1 && id <= BTA_JV_MAX_SDP_REC && bta_jv_cb.sdp_handle[id - 1] != 0;
}

// Adds every element of each value buffer under its attribute id; the walk
// stops at an element that does not fit in its buffer.
BOOLEAN add_attrs(UINT32 sdp_handle, const tBTA_JV_API_UPDATE_RECORD* r) {
  for (INT32 i = 0; i < r->array_len; i++) {
    // Attribute id 0 marks an entry to be skipped, not an error.
    if (r->attr_ids[i] == 0) continue;
    const UINT8* p = r->values[i];
    // A negative size counts as empty, which also keeps the cast to unsigned from giving a huge
    // length.
    UINT32 size = r->sizes[i] > 0 ? (UINT32)r->sizes[i] : 0;
    if (size && !p) return FALSE;
    for (UINT32 off = 0; off < size;) {
      UINT8 type;
      UINT32 vlen, hlen;
      // A buffer may hold several elements. For a 16-bit number, one header byte and two value
      // bytes, hlen is 1 and vlen is 2, so the next element starts 3 bytes on. On failure the
      // elements added earlier stay in the record, and undoing them is up to the caller.
      if (!bta_jv_elem_header(p + off, size - off, &type, &vlen, &hlen)) return FALSE;
      if (!SDP_AddAttribute(sdp_handle, r->attr_ids[i], type, vlen, p + off + hlen)) return FALSE;
      off += hlen + vlen;
    }
  }
  return TRUE;
}

// Ends both a finished and a cancelled search. sdp_active is 0 when idle, 1 while searching and 2
// while cancelling; the old value picks the event, and the reset comes first so that the next
// search is not refused as busy.
void disc_cback(UINT16 result) {
  UINT8 state = bta_jv_cb.sdp_active;
  bta_jv_cb.sdp_active = 0;
  if (!bta_jv_cb.p_dm_cback) return;
  if (state == 2) {
    report_status(BTA_JV_CANCEL_DISCVRY_EVT, BTA_JV_SUCCESS);
    return;
  }
  // A full database still counts as success.
  report_status(BTA_JV_DISCOVERY_COMP_EVT, (result == SDP_SUCCESS || result == SDP_DB_FULL)
                                               ? BTA_JV_SUCCESS
                                               : BTA_JV_FAILURE);
}

void local_addr_cback(void* p) {
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  // With no result the event goes out with an all-zero address, as it has no status field set
  // here.
  if (p) bdcpy(ev.bd_addr, (const UINT8*)p);
  report(BTA_JV_LOCAL_ADDR_EVT, &ev);
}

void remote_name_cback(void* p) {
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  ev.p_name = p ? ((tBTM_REMOTE_DEV_NAME*)p)->remote_bd_name : nullptr;
  report(BTA_JV_REMOTE_NAME_EVT, &ev);
}

void sec_cback(const BD_ADDR bd_addr, void*, UINT8 result) {
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  // Results 0 to 2 pass through unchanged and higher ones collapse: 1 stays 1, while 5 becomes
  // BTA_JV_FAILURE.
  ev.set_encrypt.status = result > 2 ? BTA_JV_FAILURE : result;
  bdcpy(ev.set_encrypt.bd_addr, bd_addr);
  report(BTA_JV_SET_ENCRYPTION_EVT, &ev);
}

// There is one database for the whole module, which is why bta_jv_start_discovery allows a single
// search at a time.
tSDP_DISC_DB* db() {
  return p_bta_jv_cfg->p_sdp_db;
}

}  // namespace

void bta_jv_enable(tBTA_JV_MSG* p_data) {
  // The callback has to be stored before the report, which would otherwise be dropped.
  bta_jv_cb.p_dm_cback = p_data->enable.p_cback;
  report_status(BTA_JV_ENABLE_EVT, BTA_JV_SUCCESS);
}

// Releases everything the module still holds: records, server channels, connection blocks and
// security ids. The callback is cleared first, so nothing done here is reported through it.
void bta_jv_disable(tBTA_JV_MSG*) {
  bta_jv_cb.p_dm_cback = nullptr;
  for (int i = 0; i < BTA_JV_MAX_SDP_REC; i++) {
    if (bta_jv_cb.sdp_handle[i]) SDP_DeleteRecord(bta_jv_cb.sdp_handle[i]);
    bta_jv_cb.sdp_handle[i] = 0;
  }
  // Channel numbers start at 1 and index scn directly, so slot 0 is left out and the upper bound
  // is included.
  for (int i = 1; i <= BTM_MAX_SCN; i++) {
    if (bta_jv_cb.scn[i]) {
      BTM_FreeSCN((UINT8)i);
      bta_jv_cb.scn[i] = 0;
    }
  }
  for (auto& c : bta_jv_cb.l2c_cb) {
    // bta_jv_free_l2c_cb needs somewhere to put its status, but nothing here depends on it.
    tBTA_JV_STATUS st;
    if (c.p_cback) bta_jv_free_l2c_cb(&c, &st);
  }
  for (auto& c : bta_jv_cb.rfc_cb)
    if (c.p_cback) bta_jv_free_rfc_cb(&c);
  for (int i = 0; i < BTA_JV_NUM_SERVICE_ID; i++)
    if (bta_jv_cb.sec_id[i]) bta_jv_free_sec_id(&bta_jv_cb.sec_id[i]);
}

void bta_jv_set_discoverability(tBTA_JV_MSG* p_data) {
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  // Read before the change, so that a failure can report the mode that was in force.
  UINT16 before = BTM_ReadDiscoverability(nullptr, nullptr);
  UINT8 mode = (UINT8)p_data->set_discoverability.disc_mode;
  if (BTM_SetDiscoverability(mode, 0, 0) == BTM_SUCCESS) {
    ev.set_discover.status = BTA_JV_SUCCESS;
    ev.set_discover.disc_mode = p_data->set_discoverability.disc_mode;
  } else {
    ev.set_discover.status = BTA_JV_FAILURE;
    ev.set_discover.disc_mode = before;
  }
  report(BTA_JV_SET_DISCOVER_EVT, &ev);
}

void bta_jv_get_local_device_addr(tBTA_JV_MSG*) {
  BTM_ReadLocalDeviceAddr(local_addr_cback);
}

void bta_jv_get_local_device_name(tBTA_JV_MSG*) {
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  char* name = nullptr;
  BTM_ReadLocalDeviceName(&name);
  ev.p_name = (UINT8*)name;
  report(BTA_JV_LOCAL_NAME_EVT, &ev);
}

void bta_jv_get_remote_device_name(tBTA_JV_MSG* p_data) {
  BTM_ReadRemoteDeviceName(p_data->bd.bd_addr, remote_name_cback);
}

// The service bits sit above the low byte of the class value, so 0x200000 becomes 0x2000 after the
// shift.
void bta_jv_set_service_class(tBTA_JV_MSG* p_data) {
  tUTL_DEV_CLASS cod = {};
  cod.service = (UINT16)(p_data->set_service.service >> 8);
  utl_set_device_class(&cod, UTL_SET_COD_SERVICE_CLASS);
}

void bta_jv_set_encryption(tBTA_JV_MSG* p_data) {
  BTM_SetEncryption(p_data->bd.bd_addr, sec_cback, nullptr);
}

void bta_jv_get_scn(tBTA_JV_MSG*) {
  UINT8 scn = BTM_AllocateSCN();
  // Marks the channel as handed out, which lets bta_jv_free_scn accept it and bta_jv_disable
  // return it. If none was available the event carries 0.
  if (scn && scn <= BTM_MAX_SCN) bta_jv_cb.scn[scn] = 1;
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  ev.scn = scn;
  report(BTA_JV_GET_SCN_EVT, &ev);
}

void bta_jv_free_scn(tBTA_JV_MSG* p_data) {
  UINT8 scn = p_data->free_scn.scn;
  // Only channels marked by bta_jv_get_scn are freed; any other number is ignored without an
  // event.
  if (scn == 0 || scn > BTM_MAX_SCN || !bta_jv_cb.scn[scn]) return;
  bta_jv_cb.scn[scn] = 0;
  BTM_FreeSCN(scn);
}

void bta_jv_start_discovery(tBTA_JV_MSG* p_data) {
  tBTA_JV_API_START_DISCOVERY* r = &p_data->start_discovery;
  if (bta_jv_cb.sdp_active != 0) {
    report_status(BTA_JV_DISCOVERY_COMP_EVT, BTA_JV_BUSY);
    return;
  }
  // A search without UUIDs becomes a search for the public browse group, written as one UUID of 2
  // bytes into the first list slot.
  if (r->num_uuid == 0) {
    r->num_uuid = 1;
    memset(&r->uuid_list[0], 0, sizeof r->uuid_list[0]);
    r->uuid_list[0].len = 2;
    r->uuid_list[0].uu.uuid16 = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  }
  tSDP_DISC_DB* d = db();
  SDP_InitDiscoveryDb(d, p_bta_jv_cfg->sdp_db_size, r->num_uuid, r->uuid_list, r->num_attr,
                      r->attr_list);
  // Attaches the buffer that collects the raw answer. raw_used starts at 0 so that the later walks
  // do not see data from an earlier search.
  d->raw_data = p_bta_jv_cfg->p_sdp_raw_data;
  d->raw_size = p_bta_jv_cfg->sdp_raw_size;
  d->raw_used = 0;
  // The old selection points into the raw buffer that this search is about to refill.
  bta_jv_cb.p_sel_raw_data = nullptr;
  // Set before the request, so that disc_cback finds the right state however early it is called; a
  // refused request takes it back.
  bta_jv_cb.sdp_active = 1;
  if (!SDP_ServiceSearchRequest(r->bd_addr, d, disc_cback)) {
    bta_jv_cb.sdp_active = 0;
    report_status(BTA_JV_DISCOVERY_COMP_EVT, BTA_JV_FAILURE);
  }
}

void bta_jv_cancel_discovery(tBTA_JV_MSG*) {
  // When the cancel is accepted, disc_cback sends the event later. In all other cases, such as no
  // search running, success is reported at once.
  if (bta_jv_cb.sdp_active == 1 && SDP_CancelServiceSearch(db())) {
    bta_jv_cb.sdp_active = 2;
    return;
  }
  report_status(BTA_JV_CANCEL_DISCVRY_EVT, BTA_JV_SUCCESS);
}

void bta_jv_get_services_length(tBTA_JV_MSG* p_data) {
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  ev.services_len.p_services_len = p_data->get_services_length.p_services_len;
  tSDP_DISC_DB* d = db();
  if (!d->p_first_rec) {
    // -1 says that there are no search results, as opposed to a count of 0.
    ev.services_len.num_services = -1;
  } else {
    INT32 n = 0;
    // raw_used is capped at the buffer size: with 600 used and 500 available the walk covers 500
    // bytes. An element cut off at the end stops the walk and is not counted.
    UINT32 used = d->raw_used < d->raw_size ? d->raw_used : d->raw_size;
    for (UINT32 off = 0; off < used;) {
      UINT8 type;
      UINT32 vlen, hlen;
      if (!bta_jv_elem_header(d->raw_data + off, used - off, &type, &vlen, &hlen)) break;
      // Without an array only the count is produced. An element with a 2-byte header and 50 bytes
      // of value gives 52 with inc_hdr and 50 without.
      if (ev.services_len.p_services_len)
        ev.services_len.p_services_len[n] =
            (UINT16)(p_data->get_services_length.inc_hdr ? hlen + vlen : vlen);
      n++;
      off += hlen + vlen;
    }
    ev.services_len.num_services = n;
  }
  report(BTA_JV_SERVICES_LEN_EVT, &ev);
}

void bta_jv_service_select(tBTA_JV_MSG* p_data) {
  tBTA_JV ev;
  memset(&ev, 0, sizeof ev);
  // Clearing first means that a failed selection leaves nothing for BTA_JvServiceResult to return.
  bta_jv_cb.p_sel_raw_data = nullptr;
  tSDP_DISC_DB* d = db();
  tSDP_DISC_REC* found = SDP_FindServiceInDb(d, p_data->service_select.uuid, nullptr);
  if (found) {
    // Elements and records come in the same order, one element per record.
    tSDP_DISC_REC* rec = d->p_first_rec;
    UINT32 used = d->raw_used < d->raw_size ? d->raw_used : d->raw_size;
    // Advances the byte offset and the record list in step, because the raw elements can only be
    // matched to records by position.
    for (UINT32 off = 0; off < used && rec;) {
      UINT8 type;
      UINT32 vlen, hlen;
      if (!bta_jv_elem_header(d->raw_data + off, used - off, &type, &vlen, &hlen)) break;
      if (rec == found) {
        bta_jv_cb.p_sel_raw_data = d->raw_data + off;
        bta_jv_cb.sel_len = (INT32)vlen;
        bdcpy(ev.serv_sel.bd_addr, rec->remote_bd_addr);
        ev.serv_sel.service_len = (UINT16)vlen;
        break;
      }
      off += hlen + vlen;
      rec = rec->p_next_rec;
    }
  }
  // If nothing matched, the event still goes out, with a zero address and a service_len of 0.
  report(BTA_JV_SERVICE_SEL_EVT, &ev);
}

void bta_jv_create_record(tBTA_JV_MSG* p_data) {
  UINT32 h = SDP_CreateRecord();
  if (h == 0) {
    report_rec(BTA_JV_CREATE_RECORD_EVT, BTA_JV_FAILURE, 0);
    return;
  }
  UINT32 id = 0;
  // Takes the lowest free slot: with slots 0 and 1 occupied, the new id is 3.
  for (int i = 0; i < BTA_JV_MAX_SDP_REC; i++)
    if (bta_jv_cb.sdp_handle[i] == 0) {
      id = (UINT32)i + 1;
      break;
    }
  if (id == 0) {
    // Without a slot the application could never name this record again, so it is deleted.
    SDP_DeleteRecord(h);
    report_rec(BTA_JV_CREATE_RECORD_EVT, BTA_JV_FAILURE, 0);
    return;
  }
  bta_jv_cb.sdp_handle[id - 1] = h;
  // A record whose attributes are incomplete is removed and its slot freed, so creation either
  // succeeds fully or leaves nothing behind.
  if (!add_attrs(h, &p_data->update_record)) {
    SDP_DeleteRecord(h);
    bta_jv_cb.sdp_handle[id - 1] = 0;
    report_rec(BTA_JV_CREATE_RECORD_EVT, BTA_JV_FAILURE, 0);
    return;
  }
  report_rec(BTA_JV_CREATE_RECORD_EVT, BTA_JV_SUCCESS, id);
}

void bta_jv_update_record(tBTA_JV_MSG* p_data) {
  UINT32 id = p_data->update_record.handle;
  tBTA_JV_STATUS st = BTA_JV_FAILURE;
  // The id is checked before it is used as an index. Unlike creation, a failure here does not
  // delete the record.
  if (rec_in_use(id) && add_attrs(bta_jv_cb.sdp_handle[id - 1], &p_data->update_record))
    st = BTA_JV_SUCCESS;
  report_rec(BTA_JV_UPDATE_RECORD_EVT, st, id);
}

void bta_jv_add_attribute(tBTA_JV_MSG* p_data) {
  tBTA_JV_API_ADD_ATTRIBUTE* r = &p_data->add_attr;
  tBTA_JV_STATUS st = BTA_JV_FAILURE;
  UINT8 type;
  UINT32 vlen, hlen;
  // The order of the tests matters, since each relies on those before it. The value must be
  // exactly one element: header 1 plus value 2 matches size 3, whereas size 4 is refused.
  if (rec_in_use(r->handle) && r->attr_id != 0 && r->value && r->size > 0 &&
      bta_jv_elem_header(r->value, (UINT32)r->size, &type, &vlen, &hlen) &&
      hlen + vlen == (UINT32)r->size &&
      SDP_AddAttribute(bta_jv_cb.sdp_handle[r->handle - 1], r->attr_id, type, vlen,
                       r->value + hlen))
    st = BTA_JV_SUCCESS;
  report_rec(BTA_JV_ADD_ATTR_EVT, st, r->handle);
}

void bta_jv_delete_attribute(tBTA_JV_MSG* p_data) {
  tBTA_JV_API_ADD_ATTRIBUTE* r = &p_data->add_attr;
  tBTA_JV_STATUS st = BTA_JV_FAILURE;
  if (rec_in_use(r->handle) && SDP_DeleteAttribute(bta_jv_cb.sdp_handle[r->handle - 1], r->attr_id))
    st = BTA_JV_SUCCESS;
  report_rec(BTA_JV_DELETE_ATTR_EVT, st, r->handle);
}

// Sends no event; an id that is out of range or unused is simply ignored. The id is read through
// add_attr because BTA_JvDeleteRecord posts that message type.
void bta_jv_delete_record(tBTA_JV_MSG* p_data) {
  UINT32 id = p_data->add_attr.handle;
  if (!rec_in_use(id)) return;
  SDP_DeleteRecord(bta_jv_cb.sdp_handle[id - 1]);
  bta_jv_cb.sdp_handle[id - 1] = 0;
}
