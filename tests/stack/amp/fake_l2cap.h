// A scripted L2CAP below the channel manager: records what the layers above
// ask of it and lets a test play the peer's side through the registered
// callbacks. Stack timers and trace gates are stood in for as well.
#pragma once
#include <map>
#include <set>
#include <vector>

#include "amp_api.h"
#include "btm_api.h"

struct FakeL2cap {
  std::map<UINT16, tL2CAP_APPL_INFO> reg;  // by PSM
  std::vector<UINT16> deregistered;
  std::vector<UINT16> connect_req_psm;
  std::vector<tL2CAP_ERTM_INFO> connect_req_ertm;  // preferred mode 0xEE when none given
  struct Rsp {
    UINT16 lcid, result;
  };
  std::vector<Rsp> connect_rsps;
  std::vector<UINT16> config_reqs, config_rsps, disc_reqs, disc_rsps;
  std::vector<tL2CAP_CFG_INFO> config_req_cfg, config_rsp_cfg;
  std::map<UINT16, std::vector<std::vector<UINT8>>> tx;  // frames written, per CID
  std::vector<std::vector<UINT8>> fixed_tx;
  UINT16 next_cid = 0x40;
  UINT8 dw_result = L2CAP_DW_SUCCESS;
  BOOLEAN refuse_connect = FALSE;
  std::set<TIMER_LIST_ENT*> timers;
  bool off_stack_task = false;  // the caller is another thread than the stack task
  // Called by the test as the stack task would on the pool's room event.
  std::vector<tBTU_POOL_ROOM_CBACK*> pool_room;
  int pool_short_calls = 0;  // btu_pool_short_now
  // Device manager: access checks answer sec_result at once.
  UINT8 sec_result = 0;
  int sec_requests = 0;
  std::vector<UINT8> sec_cleared;
  BOOLEAN sec_level_ok = TRUE;
  BD_ADDR local_addr = {};  // this device, for the device manager
  // Channels on the AMP: reserved and given-back CIDs, Create Channel
  // requests {CID, remote controller}, logical channels removed.
  std::vector<UINT16> reserved, unreserved, removed_ll;
  std::vector<std::pair<UINT16, UINT8>> create_chan;
  // Move Channel requests {CID, remote controller}, responses and
  // confirmations {CID, result}.
  std::vector<std::pair<UINT16, UINT8>> move_reqs;
  std::vector<std::pair<UINT16, UINT16>> move_rsps, move_cfms;
  // Channels given to a logical link {CID, handle}; the mode L2CAP settled.
  std::vector<std::pair<UINT16, UINT16>> assigned;
  UINT8 fcr_mode = L2CAP_FCR_ERTM_MODE;
  BOOLEAN refuse_reserve = FALSE;
  // Controller enable calls from the front end {index, enable}.
  std::vector<std::pair<UINT8, BOOLEAN>> amp_enable;
  int sec_l2cap_requests = 0;
  const tL2CAP_AMP_CBACKS* amp_cbacks = nullptr;
  tL2CA_FIXED_CHNL_CB* fixed_conn_cb = nullptr;
  tL2CA_FIXED_DATA_CB* fixed_data_cb = nullptr;

  const tL2CAP_APPL_INFO& cb(UINT16 psm) { return reg.at(psm); }
  // Written frames of a CID, taken out.
  std::vector<std::vector<UINT8>> take(UINT16 cid) {
    auto v = std::move(tx[cid]);
    tx[cid].clear();
    return v;
  }
  bool timer_running(const TIMER_LIST_ENT* t) const {
    return timers.count(const_cast<TIMER_LIST_ENT*>(t)) != 0;
  }
};

extern FakeL2cap fake_l2cap;
void fake_l2cap_reset(void);
// A received buffer holding the bytes, with headroom like L2CAP's.
BT_HDR* fake_l2cap_buf(const std::vector<UINT8>& bytes);

// HCI commands to the AMP controller, as {opcode, bytes after it}.
struct FakeHciCmd {
  UINT16 opcode;
  std::vector<UINT8> params;
};
extern std::vector<FakeHciCmd> fake_hci_cmds;
