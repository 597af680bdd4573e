// Imaging client module: registrations, the connection machine, merging of
// multi-packet XML results and the imaging layer's file callbacks.
#include <stddef.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_bi_int.h"
#include "bta_fs_co_api.h"
#include "goep_api.h"
#include "obx_api.h"

// Runs the imaging client as one connection shared by up to three registered users. API calls only
// build messages; bta_bic_hdl_event handles registration, file completions and access checks in
// non_sm and passes the rest to sm_execute, which looks up an action by state and event. Initiator
// callbacks return as messages too, so bta_bic_cb is changed mostly from message handling.
// Multi-packet XML results are merged there until deliver hands them to the active user.
// BTA_BicInit must run before the first BTA_BicRegister, and p_active decides who may use the
// connection.
tBTA_BIC_CB bta_bic_cb;

namespace {

const tBTA_SYS_REG bta_bic_reg = {bta_bic_hdl_event, nullptr};

// Per get operation 1 to 9: the record gathered and the application event.
struct OpEvt {
  // For operations up to BIP_OP_GET_PROPS this is the size of the XML part, and evt_data allocates
  // a separate pointer cell beside it. Size 0 means no record is kept for the operation.
  UINT16 size;
  UINT8 evt;
};
// Indexed by operation minus one, so the row order must follow the operation numbers: operation 4
// reads row 3, the image record.
const OpEvt bta_bic_evt_size_by_op[9] = {
    {sizeof(tBIP_IMG_CAPS), BTA_BIC_CAPABILITIES_EVT},
    {sizeof(tBTA_BIC_LIST), BTA_BIC_LIST_EVT},
    {sizeof(tBIP_IMG_PROPS), BTA_BIC_PROPERTIES_EVT},
    {sizeof(tBTA_BIC_IMAGE), BTA_BIC_IMAGE_EVT},
    {1, BTA_BIC_LINKED_THUMB_EVT},
    {0, BTA_BIC_PROGRESS_EVT},
    {0, 0xFF},
    {sizeof(tBIP_IMG_HDL), BTA_BIC_MONITOR_EVT},
    {1, BTA_BIC_STATUS_EVT},
};

void send(void* p) {
  bta_sys_sendmsg(p);
}

// Builds a zeroed request, so service stays 0 and non_sm treats it as an operation on the open
// connection unless connect_req fills it in. Returns null without a buffer, and the callers then
// drop the request silently.
tBTA_BIC_API_REQ* new_req(UINT8 handle, UINT8 op) {
  auto* m = static_cast<tBTA_BIC_API_REQ*>(GKI_getbuf(sizeof(tBTA_BIC_API_REQ)));
  if (!m) return nullptr;
  memset(m, 0, sizeof(*m));
  m->hdr.event = BTA_BIC_API_REQ_EVT;
  m->handle = handle;
  m->op = op;
  return m;
}

// Copies at most size - 1 characters and terminates the result, so size must be at least 1. With
// size 4, "abcdef" becomes "abc"; a null source gives an empty string.
void copy_str(char* dst, size_t size, const char* src) {
  size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

// Reports to the active user only. Once p_active is cleared the event is dropped, which is why the
// close paths keep their own copy of the user pointer.
void app_evt(UINT8 evt, void* p_data) {
  if (bta_bic_cb.p_active && bta_bic_cb.p_active->p_cback)
    bta_bic_cb.p_active->p_cback(evt, p_data);
}

// Frees the XML part through BTA_BicFreeXmlData because its inner arrays are separate buffers, and
// data_evt tells which record type it is. data_evt must therefore still belong to the old record
// when this runs. p_evt_data is a plain buffer in both cases; for XML it holds just a pointer.
void free_evt_data() {
  tBTA_BIC_CB& cb = bta_bic_cb;
  if (cb.p_xml) {
    void* x = cb.p_xml;
    BTA_BicFreeXmlData(cb.data_evt, &x);
  }
  cb.p_xml = nullptr;
  if (cb.p_evt_data) GKI_freebuf(cb.p_evt_data);
  cb.p_evt_data = nullptr;
}

// Sends the disable event only when the service is starting or running; after a failed start there
// is nothing to stop. The event is 0x0D14, and its 0x10 bit makes bta_bic_hdl_event route it to
// the server half.
void disable_ref_service() {
  tBTA_BIC_CB& cb = bta_bic_cb;
  if (cb.ref_status == BTA_BIC_REF_RUNNING || cb.ref_status == BTA_BIC_REF_STARTING) {
    if (auto* m = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR)))) {
      m->event = BTA_BIS_IS_BASE | BTA_BIS_DISABLE;
      send(m);
    }
  }
  cb.ref_status = BTA_BIC_REF_NONE;
}

void sm_execute(UINT16 event, BT_HDR* p_msg);

// Runs an event through the machine at once, nested inside the current action, with only an empty
// header. Use it just for events whose actions ignore the message body, as the close, connected
// and closed actions do. It also skips the handle checks of non_sm.
void run_local(UINT16 event) {
  BT_HDR m{};
  m.event = event;
  sm_execute(event, &m);
}

// ---- Actions ----
void start_client(BT_HDR* p_msg) {
  auto* r = reinterpret_cast<tBTA_BIC_API_REQ*>(p_msg);
  tBTA_BIC_CB& cb = bta_bic_cb;
  tBIP_IP_START s{};
  s.service = r->service;
  // The message has to stand alone after the callback returns. The fixed record goes to data, the
  // variable array directly behind it, and the pointer inside the copied record is then redirected
  // to that array. len counts the record and extra the array: two image formats give an extra of
  // two tBIP_IMAGE_DESC sizes.
  s.p_cback = [](UINT8 e, void* p, UINT8 st) {
    // Imaging initiator callback: copied into a module message.
    UINT16 len = 0, extra = 0;
    switch (e) {
      case BIP_CL_START_EVT:
      case BIP_CL_GET_EVT:
      case BIP_CL_STATUS_EVT:
        len = 1;
        break;
      case BIP_CL_CONN_EVT:
        len = p ? sizeof(tBIP_CONN_INFO) : 0;
        break;
      case BIP_CL_PSWD_EVT:
        len = sizeof(tBIP_PSWD_CHLNG);
        break;
      case BIP_CL_SDP_EVT:
        len = st == 0 ? sizeof(tBIP_SDP_RESULT) : 0;
        break;
      case BIP_CL_ERR_EVT:
      case BIP_CL_ABORT_EVT:
        len = p ? static_cast<UINT16>(strnlen(static_cast<char*>(p), 255) + 1) : 0;
        break;
      case BIP_CL_PUT_EVT:
        len = p ? sizeof(tBIP_PUT_EVT) : 0;
        if (p && static_cast<tBIP_PUT_EVT*>(p)->p_handle) extra = sizeof(tBIP_IMG_HDL);
        break;
      case BIP_CL_CAPS_EVT:
        len = sizeof(tBIP_IMG_CAPS);
        extra = static_cast<UINT16>(static_cast<tBIP_IMG_CAPS*>(p)->num_img_fmts *
                                    sizeof(tBIP_IMAGE_DESC));
        break;
      case BIP_CL_LIST_EVT:
        len = sizeof(tBIP_LIST_EVT);
        extra = static_cast<UINT16>(static_cast<tBIP_LIST_EVT*>(p)->list.num_entries *
                                    sizeof(tBIP_LIST_ENTRY));
        break;
      case BIP_CL_PROPS_EVT:
        len = sizeof(tBIP_IMG_PROPS);
        extra = static_cast<UINT16>(static_cast<tBIP_IMG_PROPS*>(p)->num_variants *
                                    sizeof(tBIP_IMAGE_DESC));
        break;
      case BIP_CL_IMAGE_EVT:
        len = sizeof(tBIP_IMAGE_EVT);
        break;
      case BIP_CL_MONITOR_EVT:
        len = sizeof(tBIP_IMG_HDL);
        break;
      default:
        break;
    }
    if (!p) len = extra = 0;
    tBTA_BI_EVT_MSG* m = bta_bi_evt_msg(BTA_BIC_BI_EVT, e, st, len, extra);
    if (!m) return;
    if (len) memcpy(m->data, p, len);
    UINT8* x = m->data + len;
    switch (e) {
      case BIP_CL_PUT_EVT:
        if (extra) {
          auto* r2 = reinterpret_cast<tBIP_PUT_EVT*>(m->data);
          memcpy(x, r2->p_handle, extra);
          // Without this the copied record would still point at the initiator's own handle instead
          // of the copy in the message.
          r2->p_handle = reinterpret_cast<tBIP_IMG_HDL*>(x);
        }
        break;
      case BIP_CL_CAPS_EVT: {
        auto* k = reinterpret_cast<tBIP_IMG_CAPS*>(m->data);
        if (extra) memcpy(x, k->p_img_fmts, extra);
        k->p_img_fmts = extra ? reinterpret_cast<tBIP_IMAGE_DESC*>(x) : nullptr;
        k->p_att_fmts = nullptr;  // not carried
        k->num_att_fmts = 0;
        break;
      }
      case BIP_CL_LIST_EVT: {
        auto* l = reinterpret_cast<tBIP_LIST_EVT*>(m->data);
        if (extra) memcpy(x, l->list.p_entries, extra);
        l->list.p_entries = extra ? reinterpret_cast<tBIP_LIST_ENTRY*>(x) : nullptr;
        break;
      }
      case BIP_CL_PROPS_EVT: {
        auto* q = reinterpret_cast<tBIP_IMG_PROPS*>(m->data);
        if (extra) memcpy(x, q->p_variants, extra);
        q->p_variants = extra ? reinterpret_cast<tBIP_IMAGE_DESC*>(x) : nullptr;
        // Attachments are not copied, so pointer and count are cleared together; a leftover
        // pointer would refer to memory outside the message.
        q->p_attachments = nullptr;
        q->num_attachments = 0;
        break;
      }
      default:
        break;
    }
    send(m);
  };
  memcpy(s.bd_addr, r->bd_addr, BD_ADDR_LEN);
  s.sec_mask = cb.sec_mask;
  s.scn = r->scn;
  s.app_id = cb.p_active->app_id;
  // Preset to failure, so a close before the connection is up reports BTA_BIC_CLOSE_FAIL.
  // connected changes it to normal.
  cb.close_reason = BTA_BIC_CLOSE_FAIL;
  // The request message does not last until the connection is up, so the operation and its data
  // are kept in the control block for send_conn_op.
  cb.req_op = r->op;
  cb.req_data = r->data;
  cb.service = r->service;
  if (BIP_StartInitiator(&s) != BIP_SUCCESS) {
    APPL_TRACE_ERROR("Failed to start initiator!!");
    // The state is already BTA_BIC_W4_CONN_ST here, so the closed event runs cl_close, which tells
    // the user and releases the connection. The return matters: p_active is null afterwards and
    // the referenced-objects service must not be started.
    run_local(BTA_BIC_CLOSED_EVT);
    return;
  }
  if (r->service == BIP_SVC_PRINT || r->service == BIP_SVC_ARCHIVE)
    bta_bis_start_is(&cb, r->p_ref_cback);
}

// Only requests the stop. The machine is already in the closing state, and the user hears of the
// close when the initiator's close event comes back as BTA_BIC_CLOSED_EVT.
void stop_client(BT_HDR*) {
  BIP_StopInitiator();
}

void auth_rsp(BT_HDR* p_msg) {
  auto* r = reinterpret_cast<tBTA_BIC_API_REQ*>(p_msg);
  // The two pointers are aimed into the message itself, so they hold only while it exists. A zero
  // length gives a null pointer, which tells an absent password or user id from an empty buffer.
  tBIP_AUTH a = r->auth;
  a.p_password = a.password_len ? r->password : nullptr;
  a.p_userid = a.userid_len ? r->userid : nullptr;
  BIP_Auth(bta_bic_cb.bip_handle, &a);
}

// Closes with the stored reason and tells the user (both close actions).
void close_common(bool pending_dereg) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  free_evt_data();
  disable_ref_service();
  // The user is released before its callback runs, and the reason is passed as a local copy, so
  // the callback sees a connection that is already given up.
  tBTA_BIC_REG* u = cb.p_active;
  cb.p_active = nullptr;
  UINT8 reason = cb.close_reason;
  if (u && u->p_cback) u->p_cback(BTA_BIC_CLOSE_EVT, &reason);
  // dereg holds the handle plus one, so 0 can mean that no deregistration waits: handle 2 is
  // stored as 3 and clears reg[2]. The slot is cleared only after the close event, since the
  // callback pointer is needed for it.
  if (pending_dereg && cb.dereg) {
    cb.reg[cb.dereg - 1] = tBTA_BIC_REG{};
    cb.dereg = 0;
  }
  cb.op = BIP_OP_NONE;
}

void cl_close(BT_HDR*) {
  close_common(true);
}

// Handles a closed event in the connected state, where nobody asked for the close, so the stored
// normal reason is replaced by failure. A requested close passes through the closing state and
// ends in cl_close, which keeps the stored reason.
void con_close(BT_HDR*) {
  bta_bic_cb.close_reason = BTA_BIC_CLOSE_FAIL;
  close_common(true);
}

// Ends a connection attempt without waiting for the initiator's close event. With p_active
// cleared, sm_execute discards later events until a new user claims the connection, and non_sm
// then sets the state back to idle.
void fail_connection() {
  tBTA_BIC_CB& cb = bta_bic_cb;
  cb.close_reason = BTA_BIC_CLOSE_FAIL;
  BIP_StopInitiator();
  free_evt_data();
  if (cb.ref_status != BTA_BIC_REF_FAILED) disable_ref_service();
  cb.ref_status = BTA_BIC_REF_NONE;
  tBTA_BIC_REG* u = cb.p_active;
  cb.p_active = nullptr;
  UINT8 reason = cb.close_reason;
  if (u && u->p_cback) u->p_cback(BTA_BIC_CLOSE_EVT, &reason);
}

// The operation requested with an advanced-printing connection goes out as a put.
void send_conn_op() {
  tBTA_BIC_CB& cb = bta_bic_cb;
  if (cb.req_op != BIP_OP_START_PRINT) return;
  memcpy(cb.req_data.print.service_id, cb.service_id, BIP_SERVICE_ID_LEN);
  cb.op = cb.req_op;
  BIP_PutRequest(cb.bip_handle, cb.req_op, &cb.req_data.print);
  cb.req_op = 0;
}

// Push opens at once. Advanced printing also needs the referenced-objects service, and the two may
// finish in either order: if the service is running the open event goes out here, if it is still
// starting con_bi_evt sends it on BTA_BIC_REF_STARTED.
void connected(BT_HDR*) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  cb.close_reason = BTA_BIC_CLOSE_NORMAL;
  if (cb.service == BIP_SVC_PUSH) {
    app_evt(BTA_BIC_OPEN_EVT, nullptr);
  } else if (cb.ref_status == BTA_BIC_REF_RUNNING) {
    app_evt(BTA_BIC_OPEN_EVT, nullptr);
    send_conn_op();
  } else if (cb.ref_status == BTA_BIC_REF_FAILED) {
    // Set before the close so that cl_close later reports the missing service; the closing path
    // does not change the reason.
    cb.close_reason = BTA_BIC_CLOSE_NO_RESOURCE;
    run_local(BTA_BIC_API_CLOSE_EVT);
  }
}

void wc_bi_evt(BT_HDR* p_msg) {
  auto* m = reinterpret_cast<tBTA_BI_EVT_MSG*>(p_msg);
  tBTA_BIC_CB& cb = bta_bic_cb;
  switch (m->bi_evt) {
    case BIP_CL_START_EVT:
      cb.bip_handle = m->data[0];
      break;
    case BIP_CL_CONN_EVT:
      // The nested event moves the machine to the connected state and runs connected. A failed
      // status takes the short way out and never reaches that state.
      if (m->status == BIP_SUCCESS)
        run_local(BTA_BIC_CONN_EVT);
      else
        fail_connection();
      break;
    case BIP_CL_PSWD_EVT:
      app_evt(BTA_BIC_AUTH_EVT, m->data);
      break;
    case BIP_CL_ERR_EVT:
      APPL_TRACE_WARNING("BIP_IP_API_ERR_EVT");
      fail_connection();
      break;
    case BIP_CL_CLOSE_EVT:
      run_local(BTA_BIC_CLOSED_EVT);
      break;
    case BIP_CL_SDP_EVT:
      if (m->status == BIP_SUCCESS)
        app_evt(BTA_BIC_SDP_RESULT_EVT, m->data);
      else
        fail_connection();
      break;
    case BTA_BIC_REF_STARTED:
      if (m->status == BIP_SUCCESS) {
        // Only noted here, because the initiator is not connected yet; connected reads this status
        // and reports the open.
        cb.ref_status = BTA_BIC_REF_RUNNING;
      } else {
        cb.ref_status = BTA_BIC_REF_FAILED;
        cb.close_reason = BTA_BIC_CLOSE_NO_RESOURCE;
        run_local(BTA_BIC_API_CLOSE_EVT);
      }
      break;
    default:
      APPL_TRACE_DEBUG("Ignored event:%d", m->bi_evt);
  }
}

// Prepares the gathered record of a get; false without memory.
bool evt_data(UINT8 op) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  // Must come before data_evt is changed, as the old record is freed by its old event type.
  free_evt_data();
  if (op < 1 || op > 9) return true;
  const OpEvt& e = bta_bic_evt_size_by_op[op - 1];
  cb.data_evt = e.evt;
  APPL_TRACE_DEBUG("bta_bic_evt_data bip_op:0x%x, evt_size:%d, extra:%d", op, e.size,
                   op <= BIP_OP_GET_PROPS);
  if (op <= BIP_OP_GET_PROPS) {
    cb.p_evt_data = GKI_getbuf(sizeof(void*));
    cb.p_xml = GKI_getbuf(e.size);
    if (!cb.p_evt_data || !cb.p_xml) {
      // Freed directly and not through free_evt_data: the buffer is not yet zeroed, so
      // BTA_BicFreeXmlData would read garbage as array pointers. Clearing p_xml then lets
      // free_evt_data release the pointer cell alone.
      if (cb.p_xml) GKI_freebuf(cb.p_xml);
      cb.p_xml = nullptr;
      free_evt_data();
      return false;
    }
    memset(cb.p_xml, 0, e.size);
    *static_cast<void**>(cb.p_evt_data) = cb.p_xml;
    return true;
  }
  if (!e.size) return true;
  cb.p_evt_data = GKI_getbuf(e.size);
  if (!cb.p_evt_data) return false;
  memset(cb.p_evt_data, 0, e.size);
  return true;
}

// Runs requests on the open connection. cb.op is set before the initiator is called, because
// save_evt_data and deliver use it to interpret the results. An unknown operation closes the
// connection with BTA_BIC_CLOSE_BAD_REQ.
void snd_req(BT_HDR* p_msg) {
  auto* r = reinterpret_cast<tBTA_BIC_API_REQ*>(p_msg);
  tBTA_BIC_CB& cb = bta_bic_cb;
  UINT8 op = r->op;
  switch (op) {
    // BIP_OP_NONE stands for an abort here. cb.op is left alone until the abort event arrives and
    // con_bi_evt clears it.
    case BIP_OP_NONE:
      BIP_AbortRequest(cb.bip_handle);
      return;
    case BIP_OP_GET_CAPS:
    case BIP_OP_GET_LIST:
    case BIP_OP_GET_PROPS:
    case BIP_OP_GET_IMAGE:
    case BIP_OP_GET_THUMB:
    case BIP_OP_GET_MONITOR:
    case BIP_OP_GET_STATUS:
      cb.op = op;
      if (!evt_data(op)) {
        APPL_TRACE_ERROR("no memory!!");
        cb.close_reason = BTA_BIC_CLOSE_NO_RESOURCE;
        run_local(BTA_BIC_API_CLOSE_EVT);
        return;
      }
      BIP_GetRequest(cb.bip_handle, op, &r->data);
      return;
    case BIP_OP_PUT_IMAGE:
    case BIP_OP_PUT_THUMB:
    case BIP_OP_REMOTE_DISP:
    case BIP_OP_DELETE:
      cb.op = op;
      BIP_PutRequest(cb.bip_handle, op, &r->data);
      return;
    case BIP_OP_START_PRINT:
      cb.op = op;
      // BTA_BicPrintDpof leaves service_id zeroed; the id kept in the control block is filled in
      // just before the put.
      memcpy(r->data.print.service_id, cb.service_id, BIP_SERVICE_ID_LEN);
      BIP_PutRequest(cb.bip_handle, op, &r->data.print);
      return;
    default:
      APPL_TRACE_ERROR("bad request!!");
      cb.close_reason = BTA_BIC_CLOSE_BAD_REQ;
      run_local(BTA_BIC_API_CLOSE_EVT);
  }
}

// Appends n entries of size sz to the array at *pp (count *p_count).
template <typename T>
void append(T** pp, UINT8* p_count, const T* p_new, UINT32 n) {
  // The new entries may come from a message, so they are copied into a GKI buffer that the record
  // owns. Nothing is changed when there is nothing to add or no memory, and the entries gathered
  // so far stay valid.
  if (!n || !p_new) return;
  UINT32 total = *p_count + n;
  // The count is a UINT8. With 250 entries present and 10 new ones the total is cut to 255, so the
  // first five are added and the rest dropped.
  if (total > 0xFF) total = 0xFF;
  auto* a = static_cast<T*>(GKI_getbuf(static_cast<UINT16>(total * sizeof(T))));
  if (!a) return;
  if (*pp) memcpy(a, *pp, *p_count * sizeof(T));
  memcpy(a + *p_count, p_new, (total - *p_count) * sizeof(T));
  if (*pp) GKI_freebuf(*pp);
  *pp = a;
  *p_count = static_cast<UINT8>(total);
}

// Merges one packet's result into the record that evt_data prepared. A packet may carry only some
// parts, so single fields are overwritten only when the packet has them, while arrays grow through
// append.
void save_evt_data(tBTA_BI_EVT_MSG* m) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  if (!cb.p_evt_data) {
    APPL_TRACE_WARNING("bta_bic_save_evt_data p_cb->p_evt_data is NULL");
    return;
  }
  switch (m->bi_evt) {
    case BIP_CL_CAPS_EVT: {
      auto* d = static_cast<tBIP_IMG_CAPS*>(cb.p_xml);
      auto* s = reinterpret_cast<tBIP_IMG_CAPS*>(m->data);
      // The present bits guard each group: a later packet without the preferred format must not
      // wipe the one already stored. The bits themselves are collected with OR.
      if (s->present & BIP_CAPS_PREF) d->preferred = s->preferred;
      if (s->present & BIP_CAPS_FILTER) {
        d->flt_created = s->flt_created;
        d->flt_modified = s->flt_modified;
        d->flt_encoding = s->flt_encoding;
        d->flt_pixel = s->flt_pixel;
      }
      if (s->present & BIP_CAPS_DPOF) {
        d->standard_print = s->standard_print;
        d->index_print = s->index_print;
        d->multiple_image_print = s->multiple_image_print;
        d->specific_size_print = s->specific_size_print;
        d->number_sets = s->number_sets;
        d->character_stamp = s->character_stamp;
        d->trimming = s->trimming;
      }
      d->present |= s->present;
      append(&d->p_img_fmts, &d->num_img_fmts, s->p_img_fmts, s->num_img_fmts);
      break;
    }
    case BIP_CL_LIST_EVT: {
      auto* d = static_cast<tBTA_BIC_LIST*>(cb.p_xml);
      auto* s = reinterpret_cast<tBIP_LIST_EVT*>(m->data);
      if (s->filter.present) d->filter = s->filter;
      append(&d->list.p_entries, &d->list.num_entries, s->list.p_entries, s->list.num_entries);
      // Handle counts are summed over the packets, separately from the number of entries append
      // could store.
      d->num_hdl = static_cast<UINT16>(d->num_hdl + s->num_hdl);
      break;
    }
    case BIP_CL_PROPS_EVT: {
      auto* d = static_cast<tBIP_IMG_PROPS*>(cb.p_xml);
      auto* s = reinterpret_cast<tBIP_IMG_PROPS*>(m->data);
      if (s->native.encoding[0]) d->native = s->native;
      if (s->friendly_name[0]) memcpy(d->friendly_name, s->friendly_name, sizeof(d->friendly_name));
      if (s->handle[0]) memcpy(d->handle, s->handle, sizeof(d->handle));
      append(&d->p_variants, &d->num_variants, s->p_variants, s->num_variants);
      break;
    }
    case BIP_CL_IMAGE_EVT:
      static_cast<tBTA_BIC_IMAGE*>(cb.p_evt_data)->length =
          reinterpret_cast<tBIP_IMAGE_EVT*>(m->data)->length;
      break;
    default: {
      // Monitor and status results are flat, so they are copied whole with the size from the
      // table. cb.op must still name the running operation.
      UINT8 op = cb.op;
      UINT16 n = op >= 1 && op <= 9 ? bta_bic_evt_size_by_op[op - 1].size : 0;
      if (n) memcpy(cb.p_evt_data, m->data, n);
    }
  }
}

// Delivers the gathered record with the operation's data event.
void deliver() {
  tBTA_BIC_CB& cb = bta_bic_cb;
  if (!cb.p_evt_data) return;
  if (cb.op <= BIP_OP_GET_PROPS) {
    // The XML part is the application's now: it frees it with BTA_BicFreeXmlData.
    void* x = cb.p_xml;
    // Cleared before the callback so that free_evt_data below frees only the pointer cell and not
    // the part the application now owns.
    cb.p_xml = nullptr;
    app_evt(cb.data_evt, x);
  } else {
    // This record is only lent: it is freed as soon as the callback returns, so the application
    // must copy what it wants to keep.
    app_evt(cb.data_evt, cb.p_evt_data);
  }
  free_evt_data();
}

void con_bi_evt(BT_HDR* p_msg) {
  auto* m = reinterpret_cast<tBTA_BI_EVT_MSG*>(p_msg);
  tBTA_BIC_CB& cb = bta_bic_cb;
  switch (m->bi_evt) {
    case BIP_CL_CLOSE_EVT:
      run_local(BTA_BIC_CLOSED_EVT);
      break;
    case BIP_CL_ABORT_EVT: {
      tBTA_BIC_ABORT a{m->hdr.len ? m->data : nullptr, m->status};
      cb.op = BIP_OP_NONE;
      app_evt(BTA_BIC_ABORT_EVT, &a);
      break;
    }
    case BIP_CL_PUT_EVT: {
      // An event without data becomes an internal server error, so the user gets a response code
      // in that case too.
      tBIP_PUT_EVT e{};
      if (m->hdr.len) e = *reinterpret_cast<tBIP_PUT_EVT*>(m->data);
      if (!m->hdr.len) e.rsp_code = OBX_RSP_INTERNAL_SERVER_ERROR;
      cb.op = BIP_OP_NONE;
      // A partial-content response with an image handle means the peer wants the thumbnail of that
      // image, so the user gets the handle instead of a put response. The handle lies in the
      // message and is valid only during the callback.
      if (e.rsp_code == OBX_RSP_PARTIAL_CONTENT && e.p_handle)
        app_evt(BTA_BIC_THUMBNAIL_EVT, e.p_handle);
      else
        app_evt(BTA_BIC_PUT_RSP_EVT, &e);
      break;
    }
    case BIP_CL_GET_EVT: {
      UINT8 code = m->data[0];
      // A failure that carries no response code would look like code 0, so it is replaced by an
      // internal server error. Only the image and linked-thumbnail records have room for the code.
      if (m->status != BIP_SUCCESS && code == 0) code = OBX_RSP_INTERNAL_SERVER_ERROR;
      if (cb.p_evt_data && cb.data_evt == BTA_BIC_IMAGE_EVT)
        static_cast<tBTA_BIC_IMAGE*>(cb.p_evt_data)->rsp_code = code;
      if (cb.p_evt_data && cb.data_evt == BTA_BIC_LINKED_THUMB_EVT)
        static_cast<UINT8*>(cb.p_evt_data)[0] = code;
      deliver();
      cb.op = BIP_OP_NONE;
      break;
    }
    case BIP_CL_CAPS_EVT:
    case BIP_CL_LIST_EVT:
    case BIP_CL_PROPS_EVT:
    case BIP_CL_IMAGE_EVT:
    case BIP_CL_MONITOR_EVT:
      save_evt_data(m);
      // A successful packet is just gathered, as more may follow until BIP_CL_GET_EVT ends the
      // operation. A failed one ends it here and delivers what has been collected so far.
      if (m->status != BIP_SUCCESS) {
        deliver();
        cb.op = BIP_OP_NONE;
      }
      break;
    // The status result is complete in one event and is delivered at once. A later BIP_CL_GET_EVT
    // then finds no record, and deliver returns without a second event.
    case BIP_CL_STATUS_EVT:
      save_evt_data(m);
      deliver();
      cb.op = BIP_OP_NONE;
      break;
    case BTA_BIC_REF_STARTED:
      if (m->status != BIP_SUCCESS) {
        cb.close_reason = BTA_BIC_CLOSE_NO_RESOURCE;
        run_local(BTA_BIC_API_CLOSE_EVT);
      } else {
        cb.ref_status = BTA_BIC_REF_RUNNING;
        app_evt(BTA_BIC_OPEN_EVT, nullptr);
        send_conn_op();
      }
      break;
    default:
      break;
  }
}

// While closing, only the initiator's close event counts; late results and errors are dropped.
void closing_bi_evt(BT_HDR* p_msg) {
  if (reinterpret_cast<tBTA_BI_EVT_MSG*>(p_msg)->bi_evt == BIP_CL_CLOSE_EVT)
    run_local(BTA_BIC_CLOSED_EVT);
}

enum {
  A_START,
  A_STOP,
  A_AUTH,
  A_WC_BI,
  A_CONNECTED,
  A_SND_REQ,
  A_CON_BI,
  A_CON_CLOSE,
  A_CLOSING_BI,
  A_CL_CLOSE,
  A_IGNORE
};
struct Row {
  UINT8 action, next;
};
// By state (1 to 4) and event (0x0D05 to 0x0D09).
constexpr Row kTable[4][5] = {
    {{A_START, BTA_BIC_W4_CONN_ST},
     {A_CL_CLOSE, BTA_BIC_IDLE_ST},
     {A_IGNORE, BTA_BIC_IDLE_ST},
     {A_IGNORE, BTA_BIC_IDLE_ST},
     {A_IGNORE, BTA_BIC_IDLE_ST}},
    {{A_AUTH, BTA_BIC_W4_CONN_ST},
     {A_STOP, BTA_BIC_CLOSING_ST},
     {A_WC_BI, BTA_BIC_W4_CONN_ST},
     {A_CONNECTED, BTA_BIC_CONN_ST},
     {A_CL_CLOSE, BTA_BIC_IDLE_ST}},
    {{A_SND_REQ, BTA_BIC_CONN_ST},
     {A_STOP, BTA_BIC_CLOSING_ST},
     {A_CON_BI, BTA_BIC_CONN_ST},
     {A_IGNORE, BTA_BIC_CONN_ST},
     {A_CON_CLOSE, BTA_BIC_IDLE_ST}},
    {{A_IGNORE, BTA_BIC_CLOSING_ST},
     {A_IGNORE, BTA_BIC_CLOSING_ST},
     {A_CLOSING_BI, BTA_BIC_CLOSING_ST},
     {A_IGNORE, BTA_BIC_CLOSING_ST},
     {A_CL_CLOSE, BTA_BIC_IDLE_ST}},
};

void sm_execute(UINT16 event, BT_HDR* p_msg) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  // Without an active user every event is dropped. The range checks also keep the table indexes
  // valid, since states count from 1 and events from 0x0D05.
  if (!cb.p_active || cb.state < BTA_BIC_IDLE_ST || cb.state > BTA_BIC_CLOSING_ST ||
      event < BTA_BIC_API_REQ_EVT || event > BTA_BIC_CLOSED_EVT) {
    APPL_TRACE_DEBUG("bta_bic_sm_execute invalid State %d or Event 0x%x", cb.state, event);
    return;
  }
  // State 2 with event 0x0D08 reads kTable[1][3], which is A_CONNECTED with next state 3. The
  // state also gives a request its meaning: BTA_BIC_API_REQ_EVT is an authentication answer in
  // state 2 but an operation in state 3.
  const Row& r = kTable[cb.state - 1][event - BTA_BIC_API_REQ_EVT];
  // Entered before the action runs, because actions raise nested events through run_local. If
  // start_client fails, its closed event must meet state 2; in state 1 it would be ignored and the
  // user never told.
  cb.state = r.next;
  switch (r.action) {
    case A_START:
      return start_client(p_msg);
    case A_STOP:
      return stop_client(p_msg);
    case A_AUTH:
      return auth_rsp(p_msg);
    case A_WC_BI:
      return wc_bi_evt(p_msg);
    case A_CONNECTED:
      return connected(p_msg);
    case A_SND_REQ:
      return snd_req(p_msg);
    case A_CON_BI:
      return con_bi_evt(p_msg);
    case A_CON_CLOSE:
      return con_close(p_msg);
    case A_CLOSING_BI:
      return closing_bi_evt(p_msg);
    case A_CL_CLOSE:
      return cl_close(p_msg);
    default:
      return;
  }
}

// ---- Handlers outside the machine; true when the machine runs too ----
bool non_sm(BT_HDR* p_msg) {
  tBTA_BIC_CB& cb = bta_bic_cb;
  switch (p_msg->event) {
    case BTA_BIC_API_REG_EVT: {
      auto* m = reinterpret_cast<tBTA_BIC_API_REG*>(p_msg);
      if (!m->p_cback) {
        APPL_TRACE_ERROR("callback is NULL");
        return false;
      }
      // Takes the first free slot; a slot is free when its callback is null. With slot 0 in use
      // the handle is 1. When all are taken the user is still called, with handle 3, which is out
      // of range and means refused.
      UINT8 h = BTA_BIC_MAX_REG;
      for (UINT8 i = 0; i < BTA_BIC_MAX_REG && h == BTA_BIC_MAX_REG; i++)
        if (!cb.reg[i].p_cback) h = i;
      if (h < BTA_BIC_MAX_REG) cb.reg[h] = {m->p_cback, m->app_id};
      m->p_cback(BTA_BIC_REGISTER_EVT, &h);
      return false;
    }
    case BTA_BIC_API_DEREG_EVT: {
      UINT8 h = static_cast<UINT8>(p_msg->layer_specific);
      if (h >= BTA_BIC_MAX_REG) return false;
      if (cb.p_active != &cb.reg[h]) {
        cb.reg[h] = tBTA_BIC_REG{};
        return false;
      }
      // The connected user cannot be removed yet. The event is rewritten to a close, and
      // close_common clears the slot once the connection has ended.
      cb.dereg = static_cast<UINT8>(h + 1);
      p_msg->event = BTA_BIC_API_CLOSE_EVT;
      return true;
    }
    case BTA_BIC_API_CLOSE_EVT: {
      UINT8 h = static_cast<UINT8>(p_msg->layer_specific);
      if (h >= BTA_BIC_MAX_REG) return false;
      if (cb.p_active == &cb.reg[h]) return true;
      // A user that does not hold the connection gets its close event straight away, and the other
      // user's connection is not touched.
      if (cb.reg[h].p_cback) {
        UINT8 reason = BTA_BIC_CLOSE_NO_RESOURCE;
        cb.reg[h].p_cback(BTA_BIC_CLOSE_EVT, &reason);
      }
      return false;
    }
    case BTA_BIC_CI_OPEN_EVT: {
      auto* m = reinterpret_cast<tBTA_FS_CI_OPEN_EVT*>(p_msg);
      GOEP_OpenRsp(static_cast<UINT32>(m->fd), m->status, m->file_size, cb.ci_evt);
      // While a file is being read, progress holds its total size, which each read completion
      // reports along with the bytes just read.
      if (m->status == BTA_FS_CO_OK) cb.progress = m->file_size;
      return false;
    }
    case BTA_BIC_CI_READ_EVT: {
      auto* m = reinterpret_cast<tBTA_FS_CI_READ_EVT*>(p_msg);
      GOEP_ReadRsp(static_cast<UINT32>(m->fd), m->status, m->num_read, cb.ci_evt);
      tBTA_BIC_PROGRESS p{cb.progress, m->num_read};
      app_evt(BTA_BIC_PROGRESS_EVT, &p);
      return false;
    }
    case BTA_BIC_CI_WRITE_EVT: {
      auto* m = reinterpret_cast<tBTA_FS_CI_WRITE_EVT*>(p_msg);
      GOEP_WriteRsp(static_cast<UINT32>(m->fd), m->status, cb.ci_evt);
      // For writes progress holds the length of the last block, set by bta_bi_write. It is
      // therefore reported as the byte count, with the object size given as unknown.
      if (cb.progress != 0xFFFFFFFF) {
        tBTA_BIC_PROGRESS p{0xFFFFFFFF, static_cast<UINT16>(cb.progress)};
        app_evt(BTA_BIC_PROGRESS_EVT, &p);
      }
      return false;
    }
    case BTA_BIC_API_REQ_EVT: {
      auto* m = reinterpret_cast<tBTA_BIC_API_REQ*>(p_msg);
      if (m->handle >= BTA_BIC_MAX_REG || !cb.reg[m->handle].p_cback) return false;
      tBTA_BIC_REG* u = &cb.reg[m->handle];
      UINT8 busy = BTA_BIC_NO_RESOURCES;
      // A non-zero service asks for a new connection. The first user to ask claims p_active; any
      // further request is refused with BTA_BIC_NO_RESOURCES in a put response, even from the user
      // already connected.
      if (m->service) {
        if (!cb.p_active) {
          cb.p_active = u;
          cb.state = BTA_BIC_IDLE_ST;
          cb.sec_mask = m->sec_mask;
          return true;
        }
        APPL_TRACE_WARNING("No resoures");
        tBIP_PUT_EVT e{nullptr, busy};
        u->p_cback(BTA_BIC_PUT_RSP_EVT, &e);
        return false;
      }
      if (cb.p_active == u) return true;
      tBIP_PUT_EVT e{nullptr, busy};
      u->p_cback(BTA_BIC_PUT_RSP_EVT, &e);
      return false;
    }
    default:
      return true;
  }
}

}  // namespace

// Events with bit 0x10, such as 0x0D13, belong to the imaging server half and go there directly.
// Events above 0x0D06 come from the initiator side and enter the machine unchecked; the others
// pass through non_sm first.
BOOLEAN bta_bic_hdl_event(BT_HDR* p_msg) {
  APPL_TRACE_DEBUG("bta_bic_hdl_event event: 0x%x", p_msg->event);
  if (p_msg->event & 0x10) {
    bta_bis_int_event(&bta_bis_cb.is, p_msg);
    return TRUE;
  }
  bool run_sm = p_msg->event > BTA_BIC_API_CLOSE_EVT || non_sm(p_msg);
  APPL_TRACE_DEBUG("run_sm:%d event: 0x%x", run_sm, p_msg->event);
  // The event is read again from the message here, because non_sm may have turned a deregistration
  // into a close.
  if (run_sm) sm_execute(p_msg->event, p_msg);
  return TRUE;
}

tBTA_BI_EVT_MSG* bta_bi_evt_msg(UINT16 event, UINT8 bi_evt, UINT8 status, UINT16 len,
                                UINT16 extra) {
  UINT32 size = offsetof(tBTA_BI_EVT_MSG, data) + len + extra + 8;
  // GKI sizes are 16 bits wide, so a larger sum would be cut by the cast and give too small a
  // buffer. Null makes the caller drop the event.
  if (size > 0xFFF0) return nullptr;
  auto* m = static_cast<tBTA_BI_EVT_MSG*>(GKI_getbuf(static_cast<UINT16>(size)));
  if (!m) return nullptr;
  // Only the part before data is cleared; the caller fills data itself. hdr.len counts the fixed
  // record without extra, and con_bi_evt takes a length of 0 as no data.
  memset(m, 0, offsetof(tBTA_BI_EVT_MSG, data));
  m->hdr.event = event;
  m->hdr.len = len;
  m->bi_evt = bi_evt;
  m->status = status;
  return m;
}

// ---- API ----
void BTA_BicInit(void) {
  memset(&bta_bic_cb, 0, sizeof(bta_bic_cb));
  bta_bic_cb.op = BIP_OP_ABORT_PENDING;  // not yet registered with the system manager
}

void BTA_BicRegister(tBTA_BIC_CBACK* p_cback, UINT8 app_id) {
  GKI_sched_lock();
  // The marker set by BTA_BicInit makes the registration with the system manager and the file
  // callbacks happen once, at the first user. The scheduler lock keeps two tasks from both seeing
  // the marker.
  if (bta_bic_cb.op == BIP_OP_ABORT_PENDING) {
    bta_bic_cb.op = BIP_OP_NONE;
    bta_sys_register(BTA_ID_BIC, &bta_bic_reg);
    bta_bi_set_fs_cbacks();
  }
  GKI_sched_unlock();
  auto* m = static_cast<tBTA_BIC_API_REG*>(GKI_getbuf(sizeof(tBTA_BIC_API_REG)));
  if (!m) return;
  m->hdr.event = BTA_BIC_API_REG_EVT;
  m->p_cback = p_cback;
  m->app_id = app_id;
  send(m);
}

void BTA_BicDeRegister(UINT8 handle) {
  auto* m = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR)));
  if (!m) return;
  m->event = BTA_BIC_API_DEREG_EVT;
  m->layer_specific = handle;
  send(m);
}

namespace {
// Operation 0 with a non-zero service marks a connection request for non_sm. Both public connect
// calls go through here and differ only in the service and the referenced-objects callback.
void connect_req(UINT8 handle, UINT8 service, UINT8 sec_mask, const BD_ADDR bd_addr, UINT8 scn,
                 tBTA_BIS_CBACK* p_ref) {
  tBTA_BIC_API_REQ* m = new_req(handle, 0);
  if (!m) return;
  m->service = service;
  m->sec_mask = sec_mask;
  m->scn = scn;
  m->p_ref_cback = p_ref;
  memcpy(m->bd_addr, bd_addr, BD_ADDR_LEN);
  send(m);
}
void op_req(UINT8 handle, UINT8 op) {
  if (tBTA_BIC_API_REQ* m = new_req(handle, op)) send(m);
}
}  // namespace

void BTA_BicImagePush(UINT8 handle, UINT8 sec_mask, const BD_ADDR bd_addr, UINT8 scn) {
  connect_req(handle, BIP_SVC_PUSH, sec_mask, bd_addr, scn, nullptr);
}

void BTA_BicAdvancedPrint(UINT8 handle, UINT8 sec_mask, const BD_ADDR bd_addr, UINT8 scn,
                          tBTA_BIS_CBACK* p_ref_cback) {
  connect_req(handle, BIP_SVC_PRINT, sec_mask, bd_addr, scn, p_ref_cback);
}

void BTA_BicImagingCapabilities(UINT8 handle) {
  op_req(handle, BIP_OP_GET_CAPS);
}
void BTA_BicGetStatus(UINT8 handle) {
  op_req(handle, BIP_OP_GET_STATUS);
}
void BTA_BicAbort(UINT8 handle) {
  op_req(handle, BIP_OP_NONE);
}

void BTA_BicPutImage(UINT8 handle, const char* p_path, const tBIP_IMAGE_DESC* p_desc) {
  tBTA_BIC_API_REQ* m = new_req(handle, BIP_OP_PUT_IMAGE);
  if (!m) return;
  if (p_desc) m->data.put_img.desc = *p_desc;
  // The image name is the part after the last separator: with '/' as separator, "/img/a.jpg" gives
  // "a.jpg". A path without a separator is used whole, and a null path leaves both strings empty.
  const char* name = p_path ? strrchr(p_path, p_bta_fs_cfg->path_separator) : nullptr;
  copy_str(m->data.put_img.img_name, sizeof(m->data.put_img.img_name), name ? name + 1 : p_path);
  copy_str(m->data.put_img.file, sizeof(m->data.put_img.file), p_path);
  send(m);
}

void BTA_BicPutThumbnail(UINT8 handle, const char* p_path, const char* p_img_hdl) {
  tBTA_BIC_API_REQ* m = new_req(handle, BIP_OP_PUT_THUMB);
  if (!m) return;
  copy_str(m->data.put_thm.file, sizeof(m->data.put_thm.file), p_path);
  copy_str(m->data.put_thm.handle, sizeof(m->data.put_thm.handle), p_img_hdl);
  send(m);
}

void BTA_BicPrintDpof(UINT8 handle, const char* p_path, tBTA_BIS_CBACK* p_ref_cback) {
  tBTA_BIC_API_REQ* m = new_req(handle, BIP_OP_START_PRINT);
  if (!m) return;
  m->p_ref_cback = p_ref_cback;
  copy_str(m->data.print.file, sizeof(m->data.print.file), p_path);
  send(m);
}

void BTA_BicAuthRsp(UINT8 handle, const char* p_password, const char* p_userid) {
  tBTA_BIC_API_REQ* m = new_req(handle, BIP_OP_NONE);
  if (!m) return;
  // Lengths are counted and cut to the buffer size, and no terminator is stored: a 20-character
  // password keeps its first 16. The request carries BIP_OP_NONE, just like an abort, so it works
  // as an answer only while the connection is being set up.
  m->auth.password_len =
      p_password ? static_cast<UINT8>(strnlen(p_password, BTA_BIC_MAX_PASSWORD)) : 0;
  m->auth.userid_len = p_userid ? static_cast<UINT8>(strnlen(p_userid, BTA_BIC_MAX_USERID)) : 0;
  if (m->auth.password_len) memcpy(m->password, p_password, m->auth.password_len);
  if (m->auth.userid_len) memcpy(m->userid, p_userid, m->auth.userid_len);
  send(m);
}

void BTA_BicClose(UINT8 handle) {
  auto* m = static_cast<BT_HDR*>(GKI_getbuf(sizeof(BT_HDR)));
  if (!m) return;
  m->event = BTA_BIC_API_CLOSE_EVT;
  m->layer_specific = handle;
  send(m);
}

// Frees the inner arrays first and then the record, and clears the caller's pointer. The event
// must be the one the data came with, as it selects the record type; with other events only the
// outer buffer is freed.
void BTA_BicFreeXmlData(UINT8 event, void** pp_data) {
  if (!pp_data || !*pp_data) return;
  switch (event) {
    case BTA_BIC_CAPABILITIES_EVT: {
      auto* k = static_cast<tBIP_IMG_CAPS*>(*pp_data);
      if (k->p_img_fmts) GKI_freebuf(k->p_img_fmts);
      if (k->p_att_fmts) GKI_freebuf(k->p_att_fmts);
      break;
    }
    case BTA_BIC_LIST_EVT: {
      auto* l = static_cast<tBTA_BIC_LIST*>(*pp_data);
      if (l->list.p_entries) GKI_freebuf(l->list.p_entries);
      break;
    }
    case BTA_BIC_PROPERTIES_EVT: {
      auto* p = static_cast<tBIP_IMG_PROPS*>(*pp_data);
      if (p->p_attachments) GKI_freebuf(p->p_attachments);
      if (p->p_variants) GKI_freebuf(p->p_variants);
      break;
    }
    default:
      break;
  }
  GKI_freebuf(*pp_data);
  *pp_data = nullptr;
}

BOOLEAN BTA_BicCheckImageFormat(const tBIP_IMG_CAPS* p_caps, tBIP_IMAGE_DESC* p_fmt) {
  if (!p_caps) {
    APPL_TRACE_WARNING("imaging capabilities is NULL!!!");
    // Without capabilities there is nothing to compare with, so the format is accepted. A missing
    // format is refused.
    return TRUE;
  }
  if (!p_fmt) return FALSE;
  p_fmt->w2 = p_fmt->h2 = 0;
  APPL_TRACE_DEBUG("img pixel is %d*%d (W*H)", p_fmt->w, p_fmt->h);
  // Takes the entry by value, so widening it below does not alter the capabilities. Encodings must
  // match exactly, including case.
  auto fits = [p_fmt](tBIP_IMAGE_DESC c) {
    if (strcmp(c.encoding, p_fmt->encoding) != 0) return false;
    // An entry with no size at all accepts sizes up to 65535 in both directions. An entry of
    // 0*0-640*480 takes a 320*240 image but not 800*600; one without an upper bound needs an exact
    // match.
    if (!c.w && !c.h && !c.w2 && !c.h2) c.w2 = c.h2 = 0xFFFF;
    APPL_TRACE_DEBUG("XML pixel is %d*%d-%d*%d", c.w, c.h, c.w2, c.h2);
    if (c.h2 && c.w2)
      // A range holds the image only inside both of its bounds.
      return p_fmt->w && p_fmt->h && p_fmt->w >= c.w && p_fmt->h >= c.h && p_fmt->w <= c.w2 &&
             p_fmt->h <= c.h2;
    return p_fmt->w == c.w && p_fmt->h == c.h;
  };
  if (p_caps->present & BIP_CAPS_PREF) {
    APPL_TRACE_DEBUG("perferred format is :%s", p_caps->preferred.encoding);
    if (fits(p_caps->preferred)) return TRUE;
  }
  for (UINT8 i = 0; p_caps->p_img_fmts && i < p_caps->num_img_fmts; i++) {
    APPL_TRACE_DEBUG("image format[%d] is :%s", i, p_caps->p_img_fmts[i].encoding);
    if (fits(p_caps->p_img_fmts[i])) return TRUE;
  }
  return FALSE;
}

// ---- The imaging layer's file callbacks ----
namespace {
// Tells which control block a file operation belongs to; base 0 stands for the client.
struct Owner {
  UINT16* p_ci;
  UINT32* p_progress;
  UINT16 base;  // module event of the open result
};
// Bits 0xC0 of the event pick the owner: 0x40 is the imaging server, 0xC0 the responder, and 0x00
// or 0x80 the client.
Owner owner_of(UINT16 evt) {
  switch (evt & 0xC0) {
    case 0x40:
      return {&bta_bis_cb.is.ci_evt, &bta_bis_cb.is.progress, BTA_BIS_IS_BASE};
    case 0xC0:
      return {&bta_bis_cb.rp.ci_evt, &bta_bis_cb.rp.progress, BTA_BIS_RP_BASE};
    default:
      return {&bta_bic_cb.ci_evt, &bta_bic_cb.progress, 0};
  }
}
// Completion events: open, read, write.
UINT16 done_evt(const Owner& o, UINT8 which) {
  // Both numberings run write, read, open, so counting down from open works for each. For a read,
  // which is 1: the client gets 0x0D04 - 1 = 0x0D03 and the imaging server 0x0D10 + 3 - 1 =
  // 0x0D12.
  if (!o.base) return static_cast<UINT16>(BTA_BIC_CI_OPEN_EVT - which);
  return static_cast<UINT16>(o.base + BTA_BIS_CI_OPEN - which);
}

void bta_bi_open(const char* p_path, UINT16 flags, UINT32 perms, UINT16 evt, UINT8 app_id) {
  // The event is stored and handed back to the object exchange layer when the file call completes.
  // Each owner has one such field, so it can have only one file operation outstanding at a time.
  Owner o = owner_of(evt);
  *o.p_ci = evt;
  bta_fs_co_open(p_path, flags, perms, done_evt(o, 0), app_id);
}
void bta_bi_close(int fd, UINT8 app_id) {
  bta_fs_co_close(fd, app_id);
}
void bta_bi_read(int fd, UINT8* p_buf, UINT16 len, UINT16 evt, UINT8 app_id) {
  Owner o = owner_of(evt);
  *o.p_ci = evt;
  bta_fs_co_read(fd, p_buf, len, done_evt(o, 1), 0, app_id);
}
void bta_bi_write(int fd, const UINT8* p_buf, UINT16 len, UINT16 evt, UINT8 app_id) {
  Owner o = owner_of(evt);
  *o.p_ci = evt;
  *o.p_progress = len;
  bta_fs_co_write(fd, p_buf, len, done_evt(o, 2), 0, app_id);
}
void bta_bi_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id) {
  bta_fs_co_seek(fd, offset, origin, app_id);
}
}  // namespace

void bta_bi_set_fs_cbacks(void) {
  static const tBIP_FS_CBACKS cb = {bta_bi_open, bta_bi_close, bta_bi_read, bta_bi_write,
                                    bta_bi_seek};
  BIP_SetFsCbacks(&cb);
}
