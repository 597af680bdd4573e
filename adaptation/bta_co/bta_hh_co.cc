// HID call-outs: one HID bridge descriptor per connected device, its
// report descriptor and the device's input reports.
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "btapp_hh.h"
#include "plat_bthid.h"
#include "plat_root.h"

void bta_hh_co_open(UINT8 dev_handle, UINT8 sub_class, UINT16 attr_mask, UINT8 app_id) {
  printf("BTA-CO_HH: %s: dev_handle = %d, subclass = 0x%02X, attr_mask = 0x%04X, app_id=%d\n",
         __func__, dev_handle, sub_class, attr_mask, app_id);
  std::lock_guard<std::recursive_mutex> g(btapp_hh_lock);
  tBTAPP_HH_DEV* p = btapp_hh_find_unused_dev_entry();
  if (!p) {
    fprintf(stderr, "BTA-CO_HH: %s: Oops, too many HID devices are connected\n", __func__);
    return;
  }
  p->in_use = TRUE;
  p->dev_handle = dev_handle;
  p->sub_class = sub_class;
  p->app_id = app_id;
  p->attr_mask = attr_mask;
  btapp_hh_cb.connected++;
  p->fd = plat_bthid_open(plat_path(BTAPP_HH_DEV).c_str());
  printf("BTA-CO_HH: %s: bthid fd = %d\n", __func__, p->fd);
}

void bta_hh_co_close(UINT8 dev_handle, UINT8 app_id) {
  printf("BTA-CO_HH: %s: dev_handle = %d, app_id = %d\n", __func__, dev_handle, app_id);
  std::lock_guard<std::recursive_mutex> g(btapp_hh_lock);
  tBTAPP_HH_DEV* p = btapp_hh_find_dev_by_handle(dev_handle);
  if (!p) {
    fprintf(stderr, "BTA-CO_HH: %s: Oops, unknown HID device handle %d\n", __func__, dev_handle);
    return;
  }
  printf("BTA-CO_HH: %s: bthid fd = %d\n", __func__, p->fd);
  if (p->fd >= 0) close(p->fd);
  p->fd = -1;
}

// The report bytes are keystrokes: they go to the bridge and nowhere else.
void bta_hh_co_data(UINT8 dev_handle, const UINT8* p_rpt, UINT16 len, UINT8, UINT8, UINT8, UINT8) {
  std::lock_guard<std::recursive_mutex> g(btapp_hh_lock);
  tBTAPP_HH_DEV* p = btapp_hh_find_dev_by_handle(dev_handle);
  if (!p) {
    fprintf(stderr, "BTA-CO_HH: %s: Oops, unknown HID device handle %d\n", __func__, dev_handle);
    return;
  }
  if (p->fd < 0) {
    fprintf(stderr, "BTA-CO_HH: %s: Oops, fd = %d, len = %d\n", __func__, p->fd, len);
    return;
  }
  ssize_t n = write(p->fd, p_rpt, len);
  (void)n;
}

void bta_hh_co_send_dscp(tBTAPP_HH_DEV* p_dev, UINT16 len, const UINT8* p_dscp) {
  if (len > PLAT_BTHID_DSCP_MAX) {
    fprintf(stderr, "BTA-CO_HH: %s: Oops, HID report descriptor is too large. len = %d\n", __func__,
            len);
    return;
  }
  if (p_dev->fd < 0) {
    fprintf(stderr, "BTA-CO_HH: %s: Oops, fd = %d, len = %d\n", __func__, p_dev->fd, len);
    return;
  }
  printf("BTA-CO_HH: %s: fd = %d, len = %d\n", __func__, p_dev->fd, len);
  tPLAT_BTHID_DSCP rec;
  memset(&rec, 0, sizeof rec);
  rec.len = len;
  if (len) memcpy(rec.dscp, p_dscp, len);
  int result = plat_bthid_set_dscp(p_dev->fd, &rec);
  printf("BTA-CO_HH: %s: fd = %d, len = %d, result = %d\n", __func__, p_dev->fd, len, result);
  if (result != 0) {
    fprintf(stderr, "BTA-CO_HH: %s: Oops, failed to send DSCP, result = %d\n", __func__, result);
    close(p_dev->fd);
    p_dev->fd = -1;
  }
}
