// Protocol trace decoders and the HCI capture file (btsnoop).
#pragma once
#include <sys/time.h>

#include "bt_types.h"

// ---- Capture file ----
int DispBtSnoopOpen(void);
int DispBtSnoopClose(void);
int DispBtSnoopIsOpen(void);
void DispBtSnoopCmd(const UINT8* p);
void DispBtSnoopEvt(const UINT8* p);
void DispBtSnoopAclData(const UINT8* p, BOOLEAN is_rcvd);
void DispBtSnoopScoData(const UINT8* p, BOOLEAN is_rcvd);
// The wall clock the capture reads (tests replace it; null restores it).
typedef int (*tBTSNOOP_CLOCK)(struct timeval* tv);
void DispBtSnoopSetClock(tBTSNOOP_CLOCK clock);

// Zeroes the key material (link keys, PINs, passkeys, OOB values) of an
// HCI packet (without its H4 type byte) of the given length, in place.
void hci_mask_key_material(UINT8 h4_type, UINT8* p, UINT32 len);

// ---- Decoder entries ----
void RPC_DispHciCmd(BT_HDR* p_buf);
void RPC_DispHciEvt(BT_HDR* p_buf);
void RPC_DispHciAclData(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispHciScoData(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispL2CCmd(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispRFCOMMFrame(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispSdp(BT_HDR* p_buf, BOOLEAN is_rcvd, BOOLEAN is_cont);
void RPC_DispSdpFullList(UINT8* p_data, UINT16 len, BOOLEAN is_rcvd);
void RPC_DispTcsMsg(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispObxMsg(BT_HDR* p_buf, UINT16 disp_type);
void RPC_DispAMPFrame(BT_HDR* p_buf, BOOLEAN is_rcvd, const UINT8* bd_addr);
void RPC_DispBnep(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispAvdtMsg(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispAvct(BT_HDR* p_buf, BOOLEAN is_rcvd);
void RPC_DispHidFrame(BT_HDR* p_buf, BOOLEAN is_rcvd, BOOLEAN is_ctrl);
// Offered to transports that frame their traffic so; none here calls them.
void RPC_DispRawFrame(const UINT8* p, UINT32 len, BOOLEAN is_rcvd);
void RPC_DispSlipPacket(const UINT8* frame, UINT32 len, BOOLEAN is_rcvd, BOOLEAN oof_flow);
// Three-wire frame helpers; `left` counts the frame bytes not yet consumed.
int decode_slip_bytes(const UINT8* frame, UINT32 len, UINT32* left, UINT8* out, UINT32 want,
                      UINT32* got, BOOLEAN oof_flow);
int dump_slip_data(const UINT8* frame, UINT32 len, UINT32* left, const char* title, UINT32 count,
                   BOOLEAN oof_flow);
BT_HDR* thru_acl_data(BT_HDR* p_buf);
BT_HDR* thru_acl_change(BT_HDR* p_buf);

// Command names (also for Command Complete and Command Status events).
const char* HCIGetCmdDescr(UINT16 opcode);
const char* HCIGetVendorSpecDesc(UINT16 opcode);
// Event header line (and "Parameters"); returns the first parameter byte.
const UINT8* HCIDispEvtCode(const char* name, const UINT8* p, UINT8 ctrl);

// ---- Field printers of the HCI decoders ----
// Each prints one field line (or lines) and returns the pointer past it.
extern UINT32 ScrProtocolTraceFlag;
void BTDISP_LOCK_LOG(void);
void BTDISP_UNLOCK_LOG(void);
const UINT8* HCIDisp1(const char* label, const UINT8* p);
const UINT8* HCIDispI1(const char* label, const UINT8* p);
const UINT8* HCIDisp2(const char* label, const UINT8* p);
const UINT8* HCIDisp4(const char* label, const UINT8* p);
const UINT8* HCIDispArray1(const char* label, const UINT8* p, int count);
const UINT8* HCIDispArray2(const char* label, const UINT8* p, int count);
const UINT8* HCIDispArray8(const char* label, const UINT8* p);
const UINT8* HCIDispArray10(const char* label, const UINT8* p);
const UINT8* HCIDispArray16(const char* label, const UINT8* p);
const UINT8* HCIDispArray32(const char* label, const UINT8* p);
const UINT8* HCIDispBdAddr(const char* label, const UINT8* p);
const UINT8* HCIDispDevClass(const char* label, const UINT8* p);
const UINT8* HCIDispLap(const char* label, const UINT8* p);
// end: first byte past the packet, so an unterminated text is never overrun.
const UINT8* HCIDispString(const char* label, const UINT8* p, const UINT8* end);
const UINT8* HCIDispName(const char* label, const UINT8* p);
const UINT8* HCIDispPinCode(const char* label, const UINT8* p, int pin_len);
// Key material of count bytes: the label and a mask, never the bytes.
const UINT8* HCIDispKey(const char* label, const UINT8* p, int count);
const UINT8* HCIDispStatus(const UINT8* p);
const UINT8* HCIDispMode(const char* label, const UINT8* p);
const UINT8* HCIDispIOCap(const char* label, const UINT8* p);
const UINT8* HCIDispMfr(const char* label, const UINT8* p);
const UINT8* HCIDispKeypress(const char* label, const UINT8* p);
const UINT8* HCIDispMitm(const char* label, const UINT8* p);
const UINT8* HCIDispEarlyLossReason(const char* label, const UINT8* p);
const UINT8* HCIDispAMPStatus(const UINT8* p);
const UINT8* HCIDispAMPCtrlType(const UINT8* p);
const UINT8* HCIDispLinkPolicySetting(const char* label, const UINT8* p);
const UINT8* HCIDispPktType(const char* label, const UINT8* p);
const UINT8* HCIDispEscoPktType(const char* label, const UINT8* p);
const UINT8* HCIDispLmpFeature(const char* label, const UINT8* p, int count);
const UINT8* HCIDispExtLmpFeature(const char* label, const UINT8* p, int count, int page);
const UINT8* HCIDispLocalSuppCommands(const char* label, const UINT8* p, int count);

// Byte arrays of the L2CAP and A2MP decoders and the A2MP field groups.
const UINT8* L2CDispArray1(const char* label, const UINT8* p, int count);
const UINT8* AMPDispArray1(const char* label, const UINT8* p, int count);
const UINT8* AMPDispControllerList(const UINT8* p, int size);
const UINT8* AMPDispGetInfoRsp(const UINT8* p);
const UINT8* AMPDispCreatePhysLinkRsp(const UINT8* p);
extern UINT8 amp_trace_type;

// The same family with big-endian values, for the decoders of BNEP (with ARP
// and IP), SDP, OBEX and AVCTP/AVRCP.
const UINT8* BNEPDisp1(const char* label, const UINT8* p);
const UINT8* BNEPDisp2(const char* label, const UINT8* p);
const UINT8* BNEPDisp4(const char* label, const UINT8* p);
const UINT8* BNEPDisp16(const char* label, const UINT8* p);
const UINT8* BNEPDispArray1(const char* label, const UINT8* p, int count);
const UINT8* BNEPDispBdAddr(const char* label, const UINT8* p);
const UINT8* BNEPDispIpAddr(const char* label, const UINT8* p);
const UINT8* SDPDisp1(const char* label, const UINT8* p);
const UINT8* SDPDisp2(const char* label, const UINT8* p);
const UINT8* SDPDisp4(const char* label, const UINT8* p);
// One line of at most 20 items (the rest are stepped over), or lines of 20.
const UINT8* SDPDispArray1(const char* label, const UINT8* p, int count);
const UINT8* SDPDispArray2(const char* label, const UINT8* p, int count);
const UINT8* SDPDispArray1All(const char* label, const UINT8* p, int count);
// A text of len bytes, at most 999 of them shown.
const UINT8* SDPDispString(const char* label, const UINT8* p, int len);
const UINT8* OBXDisp4(const char* label, const UINT8* p);
const UINT8* Disp32(const char* prefix, const UINT8* p);
