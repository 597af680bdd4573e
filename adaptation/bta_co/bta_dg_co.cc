// Call-outs of the data gateway: the port slots between an RFCOMM port and
// the application's data channels.
#include <errno.h>
#include <string.h>

#include "bt_trace.h"
#include "bta_dg_co.h"
#include "btapp_dg.h"
#include "plat_btport.h"
#include "port_api.h"

namespace {

// Gives null for an app id without a slot, so callers must test the result before use.
tBTUI_DG_APP_CB* slot(UINT8 app_id) {
  return app_id < BTUI_DG_NUM_APP ? &btui_dg_cb[app_id] : nullptr;
}

// Empties the queue and frees each buffer in it.
void free_queue(BUFFER_Q* q) {
  void* p;
  while ((p = GKI_dequeue(q)) != nullptr) GKI_freebuf(p);
}

// The redirected device of an app id, or -1.
int redir_fd(UINT8 app_id) {
  // The value 0xFFFF marks an unused redirection. Dial-up is looked at first, then the serial
  // port.
  if (btport_dun.fd != 0xFFFF && btport_dun.app_id == app_id) return btport_dun.fd;
  if (btport_spp.fd != 0xFFFF && btport_spp.app_id == app_id) return btport_spp.fd;
  return -1;
}

}  // namespace

// Notes the port handle and asks for pull mode in both directions, so data moves through
// bta_dg_co_rx_path and bta_dg_co_tx_path rather than the write call-outs.
UINT8 bta_dg_co_init(UINT16 port_handle, UINT8 app_id) {
  APPL_TRACE_DEBUG("bta_dg_co_init port_handle:%d app_id:%d", port_handle, app_id);
  if (tBTUI_DG_APP_CB* s = slot(app_id)) {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    s->port_handle = port_handle;
  }
  return BTA_DG_RX_PULL | BTA_DG_TX_PULL;
}

// Prepares the slot of a serial-port or dial-up connection. Any other service leaves the slots
// alone and just has its control lines raised.
void bta_dg_co_open(UINT16 port_handle, UINT8 app_id, tBTA_SERVICE_ID service, UINT16 mtu) {
  APPL_TRACE_DEBUG("bta_dg_co_open port_handle:%d app_id:%d service:%d mtu:%d", port_handle, app_id,
                   service, mtu);
  tBTUI_DG_APP_CB* s = slot(app_id);
  if (s && (service == BTA_SPP_SERVICE_ID || service == BTA_DUN_SERVICE_ID)) {
    if (service == BTA_DUN_SERVICE_ID)
      APPL_TRACE_EVENT("bta_dg_co_open : [DUN] app id %d, port handle %d", app_id, port_handle);
    {
      // The modem event thread also changes tx_ready, so the fields are set together under the
      // lock.
      std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
      s->mtu = mtu;
      s->port_handle = port_handle;
      s->service = service;
      s->tx_ready = 1;
      s->modem_port_off = 0;
    }
    // Data left from an earlier connection must not reach the new peer.
    free_queue(&s->queue);
  }
  // The second argument selects the lines and the third gives their values, so both pairs are
  // switched on.
  bta_dg_ci_control(port_handle, BTA_DG_DTRDSR | BTA_DG_RTSCTS, BTA_DG_DTRDSR | BTA_DG_RTSCTS);
}

// Tells the framework side first, whether or not the port is redirected, and then drops the lines
// of a redirected device.
void bta_dg_co_close(UINT16 port_handle, UINT8 app_id) {
  APPL_TRACE_DEBUG("bta_dg_co_close port_handle:%d app_id:%d", port_handle, app_id);
  btapp_dg_fw_closed(app_id);
  int fd = redir_fd(app_id);
  if (fd < 0) {
    APPL_TRACE_WARNING("bta_dg_co_close(port_handle: %d, app_id %d) NO handle for this app id",
                       port_handle, app_id);
    return;
  }
  // Selects both line pairs with the value 0, which clears them.
  tBTPORT_LINES lines = {BTA_DG_DTRDSR | BTA_DG_RTSCTS, 0};
  if (plat_btport_ioctl(fd, BTPORT_IOC_SET_LINES, &lines) < 0)
    APPL_TRACE_ERROR("bta_dg_co_close()::ioctl failed with reason %s (%d)", strerror(errno), errno);
  else
    APPL_TRACE_EVENT("bta_dg_co_close(): DSR&CTS CLEARED [DTE->DCE]");
}

// Passes the peer's modem signals on to the redirected device. It does nothing while redirection
// is off or when no device belongs to the app id.
void bta_dg_co_control(UINT16 port_handle, UINT8 app_id, UINT8 signals, UINT8 values) {
  if (!BTPORT_IsEnabled()) return;
  int fd = redir_fd(app_id);
  if (fd < 0) {
    APPL_TRACE_WARNING("bta_dg_co_control(port_handle: %d, app_id %d) NO handle for this app id",
                       port_handle, app_id);
    return;
  }
  APPL_TRACE_DEBUG(
      "[KERNEL[DCE] <-- USER[DTE]] bta_dg_co_control handle:%d signals:0x%x values:0x%x (fd %d)",
      port_handle, signals, values, fd);
  APPL_TRACE_EVENT((values & BTA_DG_DTRDSR) ? "[DTE] DTR SET" : "[DTE] DTR     CLR");
  APPL_TRACE_EVENT((values & BTA_DG_RTSCTS) ? "[DTE] RTS SET" : "[DTE] RTS     CLR");
  // Signals is the mask of lines that change and values holds their new state.
  tBTPORT_LINES lines = {signals, values};
  if (plat_btport_ioctl(fd, BTPORT_IOC_SET_LINES, &lines) < 0) {
    APPL_TRACE_ERROR("ioctl failed with reason %s (%d)", strerror(errno), errno);
    if (!spp_is_reserved_app_id(app_id)) {
      {
        std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
        // Stops the read loop in bta_dg_co_tx_path until a modem event with CTS set makes the slot
        // ready again.
        btui_dg_cb[app_id].tx_ready = 0;
      }
      // Both pairs are selected but just DTR/DSR is set, so RTS/CTS drops and the peer is asked to
      // hold its data.
      bta_dg_ci_control(port_handle, BTA_DG_DTRDSR | BTA_DG_RTSCTS, BTA_DG_DTRDSR);
    }
  }
}

// Moves one queued buffer from the application to the RFCOMM port per call.
void bta_dg_co_rx_path(UINT16 port_handle, UINT8 app_id, UINT16 mtu) {
  APPL_TRACE_DEBUG("bta_dg_co_rx_path port_handle:%d app_id:%d mtu:%d", port_handle, app_id, mtu);
  tBTUI_DG_APP_CB* s = slot(app_id);
  if (!s || (s->service != BTA_SPP_SERVICE_ID && s->service != BTA_DUN_SERVICE_ID)) return;
  // The server thread queues meanwhile: the count left is read under the
  // lock that guards the queue.
  GKI_disable();
  BT_HDR* p_buf = (BT_HDR*)GKI_dequeue(&s->queue);
  // Counted after the removal: with three buffers queued, left is 2.
  const UINT16 left = s->queue.count;
  GKI_enable();
  if (!p_buf) {
    // FALSE reports that nothing was there to send; the call at the end passes TRUE after a write.
    btapp_dg_close_check(app_id, FALSE);
    return;
  }
  // The bookkeeping has to look at the buffer before PORT_Write, which takes it over whatever the
  // result.
  if (s->service == BTA_SPP_SERVICE_ID)
    btapp_dg_spp_tx_dequeued(app_id, p_buf, left);
  else
    btapp_dg_dun_tx_dequeued(app_id, p_buf);
  int rc = PORT_Write(port_handle, p_buf);
  // A line error stays set in the port until PORT_ClearError reads it, so it is cleared here for
  // later calls to get through.
  if (rc == PORT_LINE_STATUS_SET) {
    UINT16 errors;
    tPORT_QUEUE_STATUS st;
    PORT_ClearError(port_handle, &errors, &st);
  }
  if (rc != PORT_SUCCESS && s->service == BTA_DUN_SERVICE_ID)
    APPL_TRACE_ERROR("DUN error : PORT_Write status %d\n", rc);
  btapp_dg_close_check(app_id, TRUE);
}

// Reads the port and gives each buffer to the handler of its service, for as long as the slot is
// ready and the channel takes the data.
void bta_dg_co_tx_path(UINT16 port_handle, UINT8 app_id) {
  APPL_TRACE_DEBUG("bta_dg_co_tx_path port_handle:%d app_id:%d", port_handle, app_id);
  tBTUI_DG_APP_CB* s = slot(app_id);
  // Bytes a full channel did not take go before anything newer; while
  // they wait the port stays stopped and unread.
  if (s && !btapp_dg_fw_flush(app_id)) return;
  // Serial-port data waits in the port until the framework's channel is
  // there to take it (its indication calls transmit-ready), instead of
  // being read and dropped.
  if (s && s->service == BTA_SPP_SERVICE_ID) {
    std::lock_guard<std::recursive_mutex> g(btapp_dg_lock);
    // A negative data_chan means there is no framework channel yet.
    if (s->data_chan < 0) return;
  }
  // One data event may stand for several frames: the port is read until
  // it has nothing, so that no frame waits for an event that never comes.
  while (s && s->tx_ready && btapp_dg_modem_may_read(app_id)) {
    BT_HDR* p_buf = nullptr;
    int rc = PORT_Read(port_handle, &p_buf);
    if (rc != PORT_SUCCESS) {
      if (rc == PORT_LINE_STATUS_SET) {
        UINT16 errors;
        tPORT_QUEUE_STATUS st;
        PORT_ClearError(port_handle, &errors, &st);
      }
      APPL_TRACE_WARNING("PORT_ReadData error status:%d", rc);
    }
    // No buffer means the port is empty or the read failed, so the loop is done.
    if (!p_buf) return;
    if (s->service == BTA_SPP_SERVICE_ID)
      btapp_dg_spp_tx_data(app_id, p_buf);
    else if (s->service == BTA_DUN_SERVICE_ID)
      btapp_dg_dun_rx_data(app_id, p_buf);
    // A buffer that was read belongs to this function, so the handlers must copy whatever they
    // keep.
    GKI_freebuf(p_buf);
    // Stops after a port error, or as soon as the channel leaves bytes waiting, so that no more is
    // read than can be passed on.
    if (rc != PORT_SUCCESS || !btapp_dg_fw_flush(app_id)) return;
  }
}

void bta_dg_co_rx_flow(UINT16 port_handle, UINT8 app_id, BOOLEAN enable) {
  APPL_TRACE_DEBUG("bta_dg_co_rx_flow port_handle:%d app_id:%d enable:%d", port_handle, app_id,
                   enable);
}

// Just logs: pull mode was chosen in bta_dg_co_init, and the bytes are not taken.
void bta_dg_co_tx_write(UINT16 port_handle, UINT8 app_id, const UINT8*, UINT16 len) {
  APPL_TRACE_DEBUG("bta_dg_co_tx_write port_handle:%d app_id:%d len:%d", port_handle, app_id, len);
}

// The buffer comes with its ownership and is freed unsent, since it would leak otherwise.
void bta_dg_co_tx_writebuf(UINT16 port_handle, UINT8 app_id, BT_HDR* p_buf) {
  APPL_TRACE_DEBUG("bta_dg_co_tx_writebuf port_handle:%d app_id:%d", port_handle, app_id);
  GKI_freebuf(p_buf);
}
