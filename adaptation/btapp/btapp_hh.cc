// HID host application: framework subsystem HH and the module's events.
#include <stdio.h>
#include <string.h>

#include "btapp_hh.h"
#include "kst_if_api.h"
#include "utl_api.h"

tBTAPP_HH_CB btapp_hh_cb;
std::recursive_mutex btapp_hh_lock;

namespace {

constexpr int kMaxReport = 200;
constexpr UINT16 kReportOffset = 16;
constexpr UINT16 kMaxInfoDscp = 4098;
constexpr UINT16 kCodPointing = 0x580;
constexpr UINT8 kVirtualCableUnplug = 5;

#define ADDR_FMT "[%02X:%02X:%02X:%02X:%02X:%02X]"
#define ADDR_ARGS(a) a[0], a[1], a[2], a[3], a[4], a[5]

// Event record: address, attribute mask, subclass, application id, status
// (or descriptor length), then a 16-bit 0 or the descriptor bytes.
void send_evt(UINT16 id, const BD_ADDR bda, UINT16 status, const tBTAPP_HH_DEV* p_dev = nullptr,
              const UINT8* p_dscp = nullptr, UINT16 dscp_len = 0) {
  UINT8 rec[12 + kMaxInfoDscp] = {};
  if (bda) memcpy(rec, bda, BD_ADDR_LEN);
  if (p_dev) {
    rec[6] = (UINT8)p_dev->attr_mask;
    rec[7] = (UINT8)(p_dev->attr_mask >> 8);
    rec[8] = p_dev->sub_class;
    rec[9] = p_dev->app_id;
  }
  UINT16 len = 14;
  if (id == KSTIF_HH_HID_INFO_EVT) {
    if (dscp_len > kMaxInfoDscp) dscp_len = kMaxInfoDscp;
    rec[10] = (UINT8)dscp_len;
    rec[11] = (UINT8)(dscp_len >> 8);
    if (dscp_len) memcpy(rec + 12, p_dscp, dscp_len);
    len = (UINT16)(12 + dscp_len);
  } else {
    rec[10] = (UINT8)status;
    rec[11] = (UINT8)(status >> 8);
  }
  KST_IF_CtrlSend(btapp_hh_cb.kst_if_handle, KSTIF_SUBSYSTEM_HH, id, rec, len);
}

// The bytes of a report given as hexadecimal text; 0 when none.
BT_HDR* report_buf(const UINT8* p, UINT16 len, UINT16 text_at, int* p_n) {
  *p_n = 0;
  if (len <= text_at) return nullptr;
  char text[2 * kMaxReport + 1] = {};
  size_t n = strnlen((const char*)p + text_at, len - text_at);
  memcpy(text, p + text_at, n < sizeof text - 1 ? n : sizeof text - 1);
  UINT8 bytes[kMaxReport];
  int count = scru_ascii_2_hex(text, kMaxReport, bytes);
  printf("BTAPP_HH: Hex bytes filled, hex value: %d, %d\n", count, count ? bytes[0] : 0);
  *p_n = count;
  if (count <= 0) return nullptr;
  BT_HDR* b = (BT_HDR*)GKI_getbuf((UINT16)(sizeof(BT_HDR) + kReportOffset + count));
  if (!b) return nullptr;
  memset(b, 0, sizeof(*b));
  b->offset = kReportOffset;
  b->len = (UINT16)count;
  memcpy((UINT8*)(b + 1) + kReportOffset, bytes, (size_t)count);
  return b;
}

}  // namespace

tBTAPP_HH_DEV* btapp_hh_find_unused_dev_entry(void) {
  for (auto& d : btapp_hh_cb.devices)
    if (!d.in_use) return &d;
  return nullptr;
}

tBTAPP_HH_DEV* btapp_hh_find_dev_by_handle(UINT8 handle) {
  for (auto& d : btapp_hh_cb.devices)
    if (d.in_use && d.dev_handle == handle) return &d;
  return nullptr;
}

tBTAPP_HH_DEV* btapp_hh_find_dev_by_bda(const BD_ADDR bda) {
  for (auto& d : btapp_hh_cb.devices)
    if (d.in_use && memcmp(d.bd_addr, bda, BD_ADDR_LEN) == 0) return &d;
  return nullptr;
}

void btapp_hh_init(void) {
  {
    std::lock_guard<std::recursive_mutex> g(btapp_hh_lock);
    memset(&btapp_hh_cb, 0, sizeof(btapp_hh_cb));
    for (auto& d : btapp_hh_cb.devices) d.fd = -1;
  }
  KST_IF_ServerInit();
  int handle = -1;
  int r = KST_IF_RegisterSubSystem(&handle, KSTIF_SUBSYSTEM_HH, nullptr, btapp_hh_on_rx_ctrl);
  btapp_hh_cb.kst_if_handle = handle;
  printf("BTAPP_HH: %s: KST_IF_RegisterSubSystem result = %d, kst_if_handle = %d\n", __func__, r,
         handle);
}

void btapp_hh_disable(void) {}

void btapp_hh_remove_device(const BD_ADDR a) {
  printf("BTAPP_HH: %s: bda = %02x:%02x:%02x:%02x:%02x:%02x\n", __func__, ADDR_ARGS(a));
  std::lock_guard<std::recursive_mutex> g(btapp_hh_lock);
  for (auto& e : btapp_hh_cb.added) {
    if (!e.in_use) break;
    if (memcmp(e.bd_addr, a, BD_ADDR_LEN) == 0) {
      BTA_HhRemoveDev(e.dev_handle);
      e.in_use = FALSE;
    }
  }
}

void btapp_hh_on_rx_ctrl(int handle, UINT16 msg_id, const UINT8* p, UINT16 len) {
  std::lock_guard<std::recursive_mutex> g(btapp_hh_lock);
  if (handle != btapp_hh_cb.kst_if_handle) {
    fprintf(stderr, "BTAPP_HH: %s: kst_if_handle changed, old = %d, new = %d\n", __func__,
            btapp_hh_cb.kst_if_handle, handle);
    btapp_hh_cb.kst_if_handle = handle;
  }
  if (msg_id == KSTIF_HH_ENABLE) {
    printf("BTAPP_HH: KSTIF_HH_ENABLE\n");
    BTA_HhEnable(0, btapp_hh_cback);
    return;
  }
  if (msg_id == KSTIF_HH_DISABLE) {
    printf("BTAPP_HH: KSTIF_HH_DISABLE\n");
    BTA_HhDisable();
    return;
  }
  if (len < BD_ADDR_LEN) {
    fprintf(stderr, "BTAPP_HH: %s: Unknown command %d\n", __func__, msg_id);
    return;
  }
  const UINT8* a = p;
  tBTAPP_HH_DEV* dev = btapp_hh_find_dev_by_bda(a);
  switch (msg_id) {
    case KSTIF_HH_OPEN: {
      UINT32 cod = len >= 10 ? (UINT32)(p[6] | p[7] << 8 | p[8] << 16 | (UINT32)p[9] << 24) : 0;
      printf("BTAPP_HH: KSTIF_HH_OPEN: fd = %d, cod = 0x%x, addr = " ADDR_FMT "\n", handle, cod,
             ADDR_ARGS(a));
      if (btapp_hh_cb.connected > BTAPP_HH_MAX_CONN - 1) {
        fprintf(stderr, "BTAPP_HH: Oops: Exceeded the maximum supported HID device number...\n");
        send_evt(KSTIF_HH_OPEN_EVT, a, BTAPP_HH_ST_NO_ENTRY);
        return;
      }
      BTA_HhOpen(a, BTA_HH_PROTO_RPT_MODE, (cod & 0x1FFF) == kCodPointing ? 0 : 0x37);
      return;
    }
    case KSTIF_HH_CLOSE:
    case KSTIF_HH_VUP:
      printf("BTAPP_HH: %s: addr = " ADDR_FMT "\n",
             msg_id == KSTIF_HH_CLOSE ? "KSTIF_HH_CLOSE" : "KSTIF_HH_VUP", ADDR_ARGS(a));
      if (!dev) {
        fprintf(stderr, "BTAPP_HH: Oops: Device " ADDR_FMT " not opened.\n", ADDR_ARGS(a));
        send_evt(KSTIF_HH_CLOSE_EVT, a, BTAPP_HH_ST_NOT_CONNECTED);
        return;
      }
      if (msg_id == KSTIF_HH_CLOSE)
        BTA_HhClose(dev->dev_handle);
      else
        BTA_HhSendCtrl(dev->dev_handle, kVirtualCableUnplug);
      return;
    case KSTIF_HH_HID_INFO: {
      if (len < 12) return;
      UINT16 dl = (UINT16)(p[10] | p[11] << 8);
      if (dl > kMaxInfoDscp) dl = kMaxInfoDscp;
      if (dl > len - 12) dl = (UINT16)(len - 12);
      printf("BTAPP_HH: KSTIF_HH_HID_INFO: addr = " ADDR_FMT ", dscp len = %d\n", ADDR_ARGS(a), dl);
      UINT8* copy = (UINT8*)GKI_getbuf(dl ? dl : 1);
      if (!copy) {
        fprintf(stderr, "BTAPP_HH: KSTIF_HH_HID_INFO: Failed to allocate DSCP for CB\n");
        return;
      }
      memcpy(copy, p + 12, dl);
      BTA_HhAddDev(a, (UINT16)(p[6] | p[7] << 8), p[8], p[9], dl, copy);
      GKI_freebuf(copy);
      return;
    }
    case KSTIF_HH_GET_PROTO:
      printf("BTAPP_HH: KSTIF_HH_GET_PROTO: addr = " ADDR_FMT "\n", ADDR_ARGS(a));
      if (dev) BTA_HhGetProtoMode(dev->dev_handle);
      return;
    case KSTIF_HH_SET_PROTO:
      printf("BTAPP_HH: KSTIF_HH_SET_PROTO: addr = " ADDR_FMT "\n", ADDR_ARGS(a));
      if (dev && len > 6 && p[6] <= 1) BTA_HhSetProtoMode(dev->dev_handle, p[6]);
      return;
    case KSTIF_HH_GET_RPT:
      printf("BTAPP_HH: KSTIF_HH_GET_RPT: addr = " ADDR_FMT "\n", ADDR_ARGS(a));
      if (dev && len >= 10 && p[6] >= 1 && p[6] <= 3)
        BTA_HhGetReport(dev->dev_handle, p[6], p[7], (UINT16)(p[8] | p[9] << 8));
      return;
    case KSTIF_HH_SET_RPT:
    case KSTIF_HH_SEND_DATA: {
      bool set = msg_id == KSTIF_HH_SET_RPT;
      printf("BTAPP_HH: %s: addr = " ADDR_FMT "\n", set ? "KSTIF_HH_SET_RPT" : "KSTIF_HH_SEND_DATA",
             ADDR_ARGS(a));
      if (!dev || len < 7 || (set && (p[6] < 1 || p[6] > 3))) return;
      int n;
      BT_HDR* b = report_buf(p, len, 10, &n);
      if (!set) printf("BTAPP_HH: %s: Length = %d, Offset = %d\n", __func__, n, kReportOffset);
      if (!b) return;
      if (set)
        BTA_HhSetReport(dev->dev_handle, p[6], b);
      else
        BTA_HhSendData(dev->dev_handle, b);
      return;
    }
    default:
      fprintf(stderr, "BTAPP_HH: %s: Unknown command %d\n", __func__, msg_id);
  }
}

void btapp_hh_cback(tBTA_HH_EVT event, tBTA_HH* p_data) {
  std::lock_guard<std::recursive_mutex> g(btapp_hh_lock);
  switch (event) {
    case BTA_HH_ENABLE_EVT:
    case BTA_HH_DISABLE_EVT:
      printf("BTAPP_HH: %s: status = %d\n",
             event == BTA_HH_ENABLE_EVT ? "BTA_HH_ENABLE_EVT" : "BTA_HH_DISABLE_EVT",
             p_data->status);
      send_evt(event == BTA_HH_ENABLE_EVT ? KSTIF_HH_ENABLE_EVT : KSTIF_HH_DISABLE_EVT, nullptr,
               p_data->status);
      return;
    case BTA_HH_OPEN_EVT: {
      tBTA_HH_CONN& c = p_data->conn;
      printf(
          "BTAPP_HH: BTA_HH_OPEN_EVT: status = %d, handle = %d, bda = "
          "%02x:%02x:%02x:%02x:%02x:%02x\n",
          c.status, c.handle, ADDR_ARGS(c.bda));
      UINT16 status = c.status;
      tBTAPP_HH_DEV* dev = nullptr;
      if (status == BTA_HH_OK) {
        dev = btapp_hh_find_dev_by_handle(c.handle);
        if (!dev) {
          printf("BTAPP_HH: Oops: Can not find device with handle %d\n", c.handle);
          BTA_HhClose(c.handle);
          status = BTAPP_HH_ST_NO_ENTRY;
        } else {
          memcpy(dev->bd_addr, c.bda, BD_ADDR_LEN);
          if (dev->fd >= 0)
            BTA_HhSetIdle(c.handle, 0);
          else
            status = BTAPP_HH_ST_NO_BRIDGE;
        }
      }
      send_evt(KSTIF_HH_OPEN_EVT, c.bda, status, dev);
      return;
    }
    case BTA_HH_CLOSE_EVT:
    case BTA_HH_VC_UNPLUG_EVT: {
      bool close = event == BTA_HH_CLOSE_EVT;
      const char* name = close ? "BTA_HH_CLOSE_EVT" : "BTA_HH_VC_UNPLUG_EVT";
      printf("BTAPP_HH: %s: status = %d, handle = %d\n", name, p_data->dev_status.status,
             p_data->dev_status.handle);
      tBTAPP_HH_DEV* dev = btapp_hh_find_dev_by_handle(p_data->dev_status.handle);
      if (!dev) {
        printf("BTAPP_HH: Oops: Can not find device with handle %d\n", p_data->dev_status.handle);
        return;
      }
      dev->in_use = FALSE;
      if (btapp_hh_cb.connected > 0) btapp_hh_cb.connected--;
      if (btapp_hh_cb.connected == 0) printf("BTAPP_HH: %s: connected_dev_num = 0\n", name);
      if (btapp_hh_cb.p_curr_dev == dev) btapp_hh_cb.p_curr_dev = nullptr;
      send_evt(close ? KSTIF_HH_CLOSE_EVT : KSTIF_HH_VUP_EVT, dev->bd_addr,
               p_data->dev_status.status, dev);
      return;
    }
    case BTA_HH_SET_IDLE_EVT:
      printf("BTAPP_HH: BTA_HH_SET_IDLE_EVT: status = %d, handle = %d\n", p_data->dev_status.status,
             p_data->dev_status.handle);
      btapp_hh_cb.p_curr_dev = btapp_hh_find_dev_by_handle(p_data->dev_status.handle);
      BTA_HhGetDscpInfo(p_data->dev_status.handle);
      return;
    case BTA_HH_GET_DSCP_EVT: {
      tBTAPP_HH_DEV* dev = btapp_hh_cb.p_curr_dev;
      if (!dev) {
        printf("BTAPP_HH: BTA_HH_GET_DSCP_EVT: No HID device is currently connected\n");
        return;
      }
      UINT16 dl = p_data->dscp_info.dl_len;
      const UINT8* ds = p_data->dscp_info.dsc_list;
      printf("BTAPP_HH: BTA_HH_GET_DSCP_EVT: len = %d\n", dl);
      bta_hh_co_send_dscp(dev, dl, ds);
      if (dev->fd >= 0) {
        BTA_HhAddDev(dev->bd_addr, dev->attr_mask, dev->sub_class, dev->app_id, dl, ds);
        send_evt(KSTIF_HH_HID_INFO_EVT, dev->bd_addr, 0, dev, ds, dl);
      } else {
        send_evt(KSTIF_HH_HID_INFO_EVT, dev->bd_addr, 0, dev, nullptr, 0);
      }
      return;
    }
    case BTA_HH_ADD_DEV_EVT:
      printf("BTAPP_HH: BTA_HH_ADD_DEV_EVT: status = %d, handle = %d\n", p_data->dev_info.status,
             p_data->dev_info.handle);
      if (p_data->dev_info.status == BTA_HH_OK && !btapp_hh_cb.added[0].in_use) {
        btapp_hh_cb.added[0].in_use = TRUE;
        btapp_hh_cb.added[0].dev_handle = p_data->dev_info.handle;
        memcpy(btapp_hh_cb.added[0].bd_addr, p_data->dev_info.bda, BD_ADDR_LEN);
      }
      return;
    case BTA_HH_GET_PROTO_EVT:
      printf("BTAPP_HH: BTA_HH_GET_PROTO_EVT: status = %d, handle = %d, mode = %s\n",
             p_data->hs_data.status, p_data->hs_data.handle,
             p_data->hs_data.rsp_data.proto_mode == BTA_HH_PROTO_RPT_MODE    ? "Report Mode"
             : p_data->hs_data.rsp_data.proto_mode == BTA_HH_PROTO_BOOT_MODE ? "Boot Mode"
                                                                             : "Unsupported");
      return;
    case BTA_HH_GET_RPT_EVT:
    case BTA_HH_SET_RPT_EVT:
    case BTA_HH_SET_PROTO_EVT:
    case BTA_HH_GET_IDLE_EVT:
    case BTA_HH_RMV_DEV_EVT:
      printf("BTAPP_HH: event %d: status = %d, handle = %d\n", event, p_data->dev_status.status,
             p_data->dev_status.handle);
      return;
    case BTA_HH_API_ERR_EVT:
      printf("BTAPP_HH: BTA_HH API_ERR\n");
      return;
    default:
      printf("BTAPP_HH: %s: Unknown event\n", __func__);
  }
}
