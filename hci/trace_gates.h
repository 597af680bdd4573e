// Protocol trace gates: every layer hands each frame to its gate, which
// records HCI packets in the capture file and decodes when tracing is on.
#pragma once
#include "bt_types.h"

void DispHciCmd(BT_HDR* p_buf);
void DispHciEvt(BT_HDR* p_buf);
void DispHciAclData(BT_HDR* p_buf, BOOLEAN is_rcvd);
// Decodes only, for a packet whose pieces the capture already holds.
void DispHciAclDecode(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispHciScoData(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispL2CCmd(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispRFCOMMFrame(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispSdp(BT_HDR* p_buf, BOOLEAN is_rcvd, BOOLEAN is_cont);
void DispSdpFullList(UINT8* p_data, UINT16 len, BOOLEAN is_rcvd);
void DispTcsMsg(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispObxMsg(BT_HDR* p_buf, UINT16 disp_type);
void DispAMPFrame(BT_HDR* p_buf, BOOLEAN is_rcvd, const UINT8* bd_addr);
void DispBnep(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispAvdtMsg(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispAvct(BT_HDR* p_buf, BOOLEAN is_rcvd);
void DispHidFrame(BT_HDR* p_buf, BOOLEAN is_rcvd, BOOLEAN is_ctrl);
BT_HDR* DispRawFrame(BT_HDR* p_buf);
BT_HDR* DispSlipPacket(BT_HDR* p_buf);
BT_HDR* DispLMDiagEvent(BT_HDR* p_buf);
