// HCI command decoder: one block per command sent, its parameters named
// from the table below.
#include <algorithm>

#include "trace_int.h"

namespace {
// Opcodes with parameter decoding, sorted.
constexpr tHCI_DESC kCmds[] = {
    {0x0401,
     "HCI_Inquiry",
     {{FK_LAP, "LAP"}, {FK_1, "Inquiry Length (units 1.28 secs)"}, {FK_1, "Number of Responses"}}},
    {0x0402, "HCI_Inquiry_Cancel", {}},
    {0x0403,
     "HCI_Periodic_Inquiry_Mode",
     {{FK_2, "Max Period Length (units 1.28 secs)"},
      {FK_2, "Min Period Length (units 1.28 secs)"},
      {FK_LAP, "LAP"},
      {FK_1, "Inquiry Length (units 1.28 secs)"},
      {FK_1, "Number of Responses"}}},
    {0x0404, "HCI_Exit_Periodic_Inquiry_Mode", {}},
    {0x0405,
     "HCI_Create_Connection",
     {{FK_ADDR, "BD_ADDR of remote device"},
      {FK_PKT, "Packet Types Supported"},
      {FK_1, "Page Scan Repetition Mode"},
      {FK_1, "Page Scan Mode(BT1.1) / Reserved(BT1.2)"},
      {FK_2, "Clock Offset"},
      {FK_1, "Allow Role Switch"}}},
    {0x0406, "HCI_Disconnect", {{FK_2, "Connection Handle"}, {FK_1, "Reason"}}},
    {0x0407, "HCI_Add_SCO_Connection", {{FK_2, "Connection Handle"}, {FK_PKT, "Packet Type"}}},
    {0x0408, "HCI_Create_Connection_Cancel", {{FK_ADDR, "BD_ADDR of remote device"}}},
    {0x0409,
     "HCI_Accept_Connection_Request",
     {{FK_ADDR, "BD_ADDR of remote device"}, {FK_1, "Role (0 = master, 1 = slave)"}}},
    {0x040A,
     "HCI_Reject_Connection_Request",
     {{FK_ADDR, "BD_ADDR of remote device"}, {FK_1, "Reason"}}},
    {0x040B,
     "HCI_Link_Key_Request_Reply",
     {{FK_ADDR, "BD_ADDR of link key device"}, {FK_KEY16, "Link Key"}}},
    {0x040C, "HCI_Link_Key_Request_Negative_Reply", {{FK_ADDR, "BD_ADDR of link key device"}}},
    {0x040D,
     "HCI_Pin_Code_Request_Reply",
     {{FK_ADDR, "BD_ADDR of pin code device"}, {FK_1, "PIN Length"}, {FK_PIN, "PIN Code"}}},
    {0x040E, "HCI_Pin_Code_Request_Negative_Reply", {{FK_ADDR, "BD_ADDR of pin code device"}}},
    {0x040F,
     "HCI_Change_Connection_Packet_Type",
     {{FK_2, "Connection Handle"}, {FK_PKT, "Packet Type"}}},
    {0x0411, "HCI_Authentication_Requested", {{FK_2, "Connection Handle"}}},
    {0x0413,
     "HCI_Set_Connection_Encryption",
     {{FK_2, "Connection Handle"}, {FK_1, "Encryption Enable"}}},
    {0x0415, "HCI_Change_Connection_Link_Key", {{FK_2, "Connection Handle"}}},
    {0x0417, "HCI_Master_Link_Key", {{FK_1, "Key Flag"}}},
    {0x0419,
     "HCI_Remote_Name_Request",
     {{FK_ADDR, "BD_ADDR of remote"},
      {FK_1, "Page Scan Repetition Mode"},
      {FK_1, "Page Scan Mode(BT1.1) / Reserved(BT1.2)"},
      {FK_2, "Clock Offset"}}},
    {0x041A, "HCI_Remote_Name_Request_Cancel", {{FK_ADDR, "BD_ADDR of remote"}}},
    {0x041B, "HCI_Read_Remote_Supported_Features", {{FK_2, "Connection Handle"}}},
    {0x041C,
     "HCI_Read_Remote_Extended_Features",
     {{FK_2, "Connection Handle"}, {FK_1, "Page Number"}}},
    {0x041D, "HCI_Read_Remote_Version_Information", {{FK_2, "Connection Handle"}}},
    {0x041F, "HCI_Read_Clock_Offset", {{FK_2, "Connection Handle"}}},
    {0x0420, "HCI_Read_LMP_Handle", {{FK_2, "Connection Handle"}}},
    {0x0428,
     "HCI_Setup_Synchronous_Connection",
     {{FK_2, "Connection Handle"},
      {FK_4, "Transmit Bandwidth"},
      {FK_4, "Receive Bandwidth"},
      {FK_2, "Maximum Latency"},
      {FK_2, "Voice Settings"},
      {FK_1, "Retransmission Effort"},
      {FK_ESCO, "Packet Types"}}},
    {0x0429,
     "HCI_Accept_Synchronous_Connection_Request",
     {{FK_ADDR, "BD_ADDR of remote"},
      {FK_4, "Transmit Bandwidth"},
      {FK_4, "Receive Bandwidth"},
      {FK_2, "Maximum Latency"},
      {FK_2, "Content Format"},
      {FK_1, "Retransmission Effort"},
      {FK_ESCO, "Packet Types"}}},
    {0x042A,
     "HCI_Reject_Synchronous_Connection_Request",
     {{FK_ADDR, "BD_ADDR of remote"}, {FK_1, "Reason"}}},
    {0x042B,
     "HCI_IO_Capability_Response",
     {{FK_ADDR, "BD_ADDR of remote"},
      {FK_IOCAP, "IO Capability"},
      {FK_1, "OOB Data Present Flag"},
      {FK_MITM, "MITM Protection Flag"}}},
    {0x042C, "HCI_User_Confirmation_Request_Reply", {{FK_ADDR, "BD_ADDR of remote"}}},
    {0x042D, "HCI_User_Confirmation_Request_Neg_Reply", {{FK_ADDR, "BD_ADDR of remote"}}},
    {0x042E,
     "HCI_User_Passkey_Request_Reply",
     {{FK_ADDR, "BD_ADDR of remote"}, {FK_KEY4, "Numeric Value"}}},
    {0x042F, "HCI_User_Passkey_Request_Neg_Reply", {{FK_ADDR, "BD_ADDR of remote"}}},
    {0x0430,
     "HCI_Remote_OOB_Data_Request_Reply",
     {{FK_ADDR, "BD_ADDR of remote"}, {FK_KEY16, "Hash C"}, {FK_KEY16, "Randomizer R"}}},
    {0x0433, "HCI_Remote_OOB_Data_Request_Negative_Reply", {{FK_ADDR, "BD_ADDR of remote"}}},
    {0x0434,
     "HCI_IO_Capability_Request_Negative_Reply",
     {{FK_ADDR, "BD_ADDR of remote"}, {FK_1, "Reason"}}},
    {0x0435,
     "HCI_Create_Physical_Link",
     {{FK_1, "Physical Link Handle"},
      {FK_KEY_LEN, "Link Key Length"},
      {FK_1, "Link Key Type"},
      {FK_KEY_N, "Link Key"}}},
    {0x0436,
     "HCI_Accept_Physical_Link",
     {{FK_1, "Physical Link Handle"},
      {FK_KEY_LEN, "Link Key Length"},
      {FK_1, "Link Key Type"},
      {FK_KEY_N, "Link Key"}}},
    {0x0437, "HCI_Disconnect_Physical_Link", {{FK_1, "Physical Link Handle"}, {FK_1, "Reason"}}},
    {0x0438,
     "HCI_Create_Logical_Link",
     {{FK_1, "Physical Link Handle"}, {FK_EFS_TX, ""}, {FK_EFS_RX, ""}}},
    {0x0439,
     "HCI_Accept_Logical_Link",
     {{FK_1, "Physical Link Handle"}, {FK_EFS_TX, ""}, {FK_EFS_RX, ""}}},
    {0x043A, "HCI_Disconnect_Logical_Link", {{FK_2, "Logical Link Handle"}}},
    {0x043B,
     "HCI_Logical_Link_Cancel",
     {{FK_1, "Physical Link Handle"}, {FK_1, "TX Flow ID"}}},
    {0x043C,
     "HCI_Flow_Modify",
     {{FK_2, "Connection/Logical Link Handle"}, {FK_EFS_TX, ""}, {FK_EFS_RX, ""}}},
    {0x0801,
     "HCI_Hold_Mode",
     {{FK_2, "Connection Handle"}, {FK_2, "Max Interval"}, {FK_2, "Min Interval"}}},
    {0x0803,
     "HCI_Sniff_Mode",
     {{FK_2, "Connection Handle"},
      {FK_2, "Max Interval"},
      {FK_2, "Min Interval"},
      {FK_2, "Attempt (in 625us slots)"},
      {FK_2, "Timeout (in 625us slots)"}}},
    {0x0804, "HCI_Exit_Sniff_Mode", {{FK_2, "Connection Handle"}}},
    {0x0805,
     "HCI_Park_Mode\\HCI_Park_State",
     {{FK_2, "Connection Handle"}, {FK_2, "Beacon Max Interval"}, {FK_2, "Beacon Min Interval"}}},
    {0x0806, "HCI_Exit_Park_Mode\\HCI_Exit_Park_State", {{FK_2, "Connection Handle"}}},
    {0x0807,
     "HCI_QoS_Setup",
     {{FK_2, "Connection Handle"},
      {FK_1, "Flags (reserved)"},
      {FK_1, "Service Type"},
      {FK_4, "Token Rate"},
      {FK_4, "Peak Bandwidth"},
      {FK_4, "Latency"},
      {FK_4, "Delay Variation"}}},
    {0x0809, "HCI_Role_Discovery", {{FK_2, "Connection Handle"}}},
    {0x080B,
     "HCI_Switch_Role",
     {{FK_ADDR, "BD_ADDR of remote"}, {FK_1, "Role (0 = master, 1 = slave)"}}},
    {0x080C, "HCI_Read_Link_Policy_Settings", {{FK_2, "Connection Handle"}}},
    {0x080D,
     "HCI_Write_Link_Policy_Settings",
     {{FK_2, "Connection Handle"}, {FK_POLICY, "Link Policy Settings"}}},
    {0x080E, "HCI_Read_Default_Link_Policy_Settings", {}},
    {0x080F,
     "HCI_Write_Default_Link_Policy_Settings",
     {{FK_POLICY, "Default Link Policy Settings"}}},
    {0x0810,
     "HCI_Flow_Setup",
     {{FK_2, "Connection Handle"},
      {FK_1, "Flags (reserved)"},
      {FK_1, "Flow Direction"},
      {FK_1, "Service Type"},
      {FK_4, "Token Rate"},
      {FK_4, "Token Bucket Size"},
      {FK_4, "Peak Bandwidth"},
      {FK_4, "Access Latency"}}},
    {0x0811,
     "HCI_Sniff_Subrating",
     {{FK_2, "Connection Handle"},
      {FK_2, "Max Latency"},
      {FK_2, "Min Remote Timeout"},
      {FK_2, "Min Local Timeout"}}},
    {0x0C01, "HCI_Set_Event_Mask", {{FK_A8, "Event Mask"}}},
    {0x0C03, "HCI_Reset", {}},
    {0x0C05, "HCI_Set_Event_Filter", {{FK_EVT_FILTER, ""}}},
    {0x0C08, "HCI_Flush", {{FK_2, "Connection Handle"}}},
    {0x0C09, "HCI_Read_Pin_Type", {}},
    {0x0C0A, "HCI_Write_Pin_Type", {{FK_1, "Pin Type (0 = variable, 1 = fixed)"}}},
    {0x0C0B, "HCI_Create_New_Unit_Key", {}},
    {0x0C0D,
     "HCI_Read_Stored_Link_Key",
     {{FK_ADDR, "BD_ADDR of remote"}, {FK_1, "Read All FLag (1 = all)"}}},
    {0x0C11,
     "HCI_Write_Stored_Link_Key",
     {{FK_COUNT, "Num Keys"},
      {FK_GROUP, ""},
      {FK_ADDR, "BD Addr [%d]"},
      {FK_KEY16, "Link Key[%d]"}}},
    {0x0C12,
     "HCI_Delete_Stored_Link_Key",
     {{FK_ADDR, "BD_ADDR of remote"}, {FK_1, "Delete All Flag (1 = all)"}}},
    {0x0C13, "HCI_Change_Local_Name\\HCI_Write_Local_Name", {{FK_NAME, "Local Name"}}},
    {0x0C14, "HCI_Read_Local_Name", {}},
    {0x0C15, "HCI_Read_Connection_Accept_Timeout", {}},
    {0x0C16, "HCI_Write_Connection_Accept_Timeout", {{FK_2, "Timeout (625us units)"}}},
    {0x0C17, "HCI_Read_Page_Timeout", {}},
    {0x0C18, "HCI_Write_Page_Timeout", {{FK_2, "Timeout (625us units)"}}},
    {0x0C19, "HCI_Read_Scan_Enable", {}},
    {0x0C1A, "HCI_Write_Scan_Enable", {{FK_1, "Scan Enable"}}},
    {0x0C1B, "HCI_Read_PageScan_Activity", {}},
    {0x0C1C,
     "HCI_Write_PageScan_Activity",
     {{FK_2, "Page Scan Interval (625us units)"}, {FK_2, "Page Scan Window (625us units)"}}},
    {0x0C1D, "HCI_Read_InquiryScan_Activity", {}},
    {0x0C1E,
     "HCI_Write_InquiryScan_Activity",
     {{FK_2, "Inquiry Scan Interval (625us units)"}, {FK_2, "Inquiry Scan Window (625us units)"}}},
    {0x0C1F, "HCI_Read_Authentication_Enable", {}},
    {0x0C20, "HCI_Write_Authentication_Enable", {{FK_1, "Enabled (1 = enabled)"}}},
    {0x0C21, "HCI_Read_Encryption_Mode", {}},
    {0x0C22, "HCI_Write_Encryption_Mode", {{FK_1, "Enabled (1 = enabled)"}}},
    {0x0C23, "HCI_Read_Class_Of_Device", {}},
    {0x0C24, "HCI_Write_Class_Of_Device", {{FK_COD, "Device Class"}}},
    {0x0C25, "HCI_Read_Voice_Settings", {}},
    {0x0C26, "HCI_Write_Voice_Settings", {{FK_2, "Voice Settings"}}},
    {0x0C27, "HCI_Read_Automatic_Flush_Timeout", {{FK_2, "Connection Handle"}}},
    {0x0C28,
     "HCI_Write_Automatic_Flush_Timeout",
     {{FK_2, "Connection Handle"}, {FK_2, "Timeout (625us units)"}}},
    {0x0C29, "HCI_Read_Num_Broadcast_Retransmissions", {}},
    {0x0C2A, "HCI_Write_Num_Broadcast_Retransmissions", {{FK_1, "Number"}}},
    {0x0C2B, "HCI_Read_Hold_Mode_Activity", {}},
    {0x0C2C, "HCI_Write_Hold_Mode_Activity", {{FK_1, "Activity"}}},
    {0x0C2D,
     "HCI_Read_Transmit_Power_Level",
     {{FK_2, "Connection Handle"}, {FK_1, "Type (0 = current, 1 = max)"}}},
    {0x0C2E, "HCI_Read_SCO_Flow_Control_Enable", {}},
    {0x0C2F, "HCI_Write_SCO_Flow_Control_Enable", {{FK_1, "Enabled (1 = enabled)"}}},
    {0x0C31,
     "HCI_Set_Host_Controller_To_Host_Flow_Control",
     {{FK_1, "Value (0 = off, 1 = ACL on, 2 = SCO on, 3 = Both on)"}}},
    {0x0C33,
     "HCI_Host_Buffer_Size",
     {{FK_2, "Host ACL Pkt Len"},
      {FK_1, "Host SCO Pkt Len"},
      {FK_2, "Host Num ACL Pkts"},
      {FK_2, "Host Num SCO Pkts"}}},
    {0x0C35,
     "HCI_Host_Num_Of_Completed_Packets",
     {{FK_COUNT, "Num Handles"},
      {FK_GROUP, ""},
      {FK_2, "Connection Handle [%d]"},
      {FK_2, "Num Completed Pkts [%d]"}}},
    {0x0C36, "HCI_Read_Link_Supervision_Timeout", {{FK_2, "Connection/Physical Link Handle"}}},
    {0x0C37,
     "HCI_Write_Link_Supervision_Timeout",
     {{FK_2, "Connection/Physical Link Handle"}, {FK_2, "Timeout (625us units)"}}},
    {0x0C38, "HCI_Read_Number_Of_Supported_IAC", {}},
    {0x0C39, "HCI_Read_Current_IAC_LAP", {}},
    {0x0C3A,
     "HCI_Write_Current_IAC_LAP",
     {{FK_COUNT, "Num IAC"}, {FK_GROUP, ""}, {FK_LAP, "LAP [%d]"}}},
    {0x0C3B, "HCI_Read_Page_Scan_Period_Mode", {}},
    {0x0C3C, "HCI_Write_Page_Scan_Period_Mode", {{FK_1, "Mode (P0, P1, P2)"}}},
    {0x0C3D, "HCI_Read_Page_Scan_Mode", {}},
    {0x0C3E, "HCI_Write_Page_Scan_Mode", {{FK_1, "Page Scan Mode"}}},
    {0x0C3F,
     "HCI_Set_AFH_Host_Channel_Classification",
     {{FK_A10, "AFH Host Channel Classification"}}},
    {0x0C42, "HCI_Read_Inquiry_Scan_Type", {}},
    {0x0C43, "HCI_Write_Inquiry_Scan_Type", {{FK_1, "Inquiry Scan Type"}}},
    {0x0C44, "HCI_Read_Inquiry_Mode", {}},
    {0x0C45, "HCI_Write_Inquiry_Mode", {{FK_1, "Inquiry Mode"}}},
    {0x0C46, "HCI_Read_Page_Scan_Type", {}},
    {0x0C47, "HCI_Write_Page_Scan_Type", {{FK_1, "Page Scan Type"}}},
    {0x0C48, "HCI_Read_AFH_Channel_Assessment_Mode", {}},
    {0x0C49, "HCI_Write_AFH_Channel_Assessment_Mode", {{FK_1, "Channel Assessment Mode"}}},
    {0x0C51, "HCI_Read_Extended_Inquiry_Result", {}},
    {0x0C52, "HCI_Write_Extended_Inquiry_Result", {{FK_1, "FEC Required"}}},
    {0x0C53, "Refresh_Encryption_Key", {{FK_2, "Connection Handle"}}},
    {0x0C55, "HCI_Read_Simple_Pairing_Mode", {}},
    {0x0C56, "HCI_Write_Simple_Pairing_Mode", {{FK_1, "Simple Pairing Mode"}}},
    {0x0C57, "HCI_Read_Local_OOB_Data", {}},
    {0x0C58, "HCI_Read_Inquiry_Response_Tx_Power_Level", {}},
    {0x0C59, "HCI_Write_Inquiry_Tx_Power_Level", {{FK_I1, "Tx Power"}}},
    {0x0C5F, "HCI_Enhanced_Flush", {{FK_2, "Connection Handle"}, {FK_1, "Packet Type"}}},
    {0x0C60,
     "HCI_Send_Keypress_Notification",
     {{FK_ADDR, "BD_ADDR of remote"}, {FK_KEYPRESS, "Notification Type"}}},
    {0x0C61, "HCI_Read_Logical_Link_Accept_Timeout", {}},
    {0x0C62, "HCI_Write_Logical_Link_Accept_Timeout", {{FK_2, "Accept Timeout"}}},
    {0x0C63, "HCI_Set_Event_Mask_Page_2", {{FK_A8, "Event Mask Page 2"}}},
    {0x0C64, "HCI_Read_Location_Data", {}},
    {0x0C65,
     "HCI_Write_Location_Data",
     {{FK_1, "Location Domain Aware"},
      {FK_2, "Location Domain CC"},
      {FK_1, "Location Domain CC Suffix"},
      {FK_1, "Location Options"}}},
    {0x0C66, "HCI_Read_Flow_Control_Mode", {}},
    {0x0C67, "HCI_Write_Flow_Control_Mode", {{FK_1, "Flow Control Mode"}}},
    {0x1001, "HCI_Read_Local_Version_Info", {}},
    {0x1002, "HCI_Read_Local_Supported_Commands", {}},
    {0x1003, "HCI_Read_Local_Supported_Features", {}},
    {0x1004, "HCI_Read_Local_Extended_Features", {{FK_1, "Page Number"}}},
    {0x1005, "HCI_Read_Buffer_Size", {}},
    {0x1007, "HCI_Read_Country_Code", {}},
    {0x1009, "HCI_Read_BD_Addr", {}},
    {0x100A, "HCI_Read_Data_Block_Size", {}},
    {0x1401, "HCI_Read_Failed_Contact_Counter", {{FK_2, "Connection Handle"}}},
    {0x1402, "HCI_Reset_Failed_Contact_Counter", {{FK_2, "Connection Handle"}}},
    {0x1403, "HCI_Get_Link_Quality\\HCI_Read_Link_Quality", {{FK_2, "Connection Handle"}}},
    {0x1405, "HCI_Read_RSSI", {{FK_2, "Connection Handle"}}},
    {0x1406, "HCI_Read_AFH_Channel_Map", {{FK_2, "Connection Handle"}}},
    {0x1407, "HCI_Read_Clock", {{FK_2, "Connection Handle"}, {FK_1, "Which Clock"}}},
    {0x1409, "HCI_Read_Local_AMP_Info", {}},
    {0x140A,
     "HCI_Read_Local_AMP_Assoc",
     {{FK_1, "Physical Link Handle"}, {FK_2, "Length So Far"}, {FK_2, "Max Remote Assoc Length"}}},
    {0x140B,
     "HCI_Write_Remote_AMP_Assoc",
     {{FK_1, "Physical Link Handle"},
      {FK_2, "Length So Far"},
      {FK_2, "AMP Assoc Remaining Length"},
      {FK_REST, "Association Data Fragment"}}},
    {0x1801, "HCI_Read_Loopback_Mode", {}},
    {0x1802, "HCI_Write_Loopback_Mode", {{FK_1, "New Mode"}}},
    {0x1803, "HCI_Enable_Device_Under_Test_Mode", {}},
    {0x1804, "HCI_Write_Simple_Pairing_Debug_Mode", {{FK_1, "Debug Mode"}}},
};

HCI_CHECK_TABLE(kCmds);
static_assert(sizeof kCmds / sizeof kCmds[0] == 157, "157 decoded commands");

// Named but not decoded.
constexpr struct {
  UINT16 code;
  const char* name;
} kNamedOnly[] = {{0x0000, "HCI No Operation"},
                  {0x0C69, "HCI_Read_BE_Flush_Tout"},
                  {0x0C6A, "HCI_Write_BE_Flush_Tout"},
                  {0x0C6B, "HCI_Short_Range_Mode"}};

bool is_vendor(UINT16 opcode) {
  return (opcode & 0xFC00) == 0xFC00;
}

// Event filter lines are "%40s : %s".
void filter_line(const char* label, const char* text) {
  ScrLog(0, "%40s : %s", label, text);
}
void filter_unknown(const char* label, UINT8 v) {
  ScrLog(0, "%40s : ?? Unknown ?? (%d)", label, v);
}
}  // namespace

const tHCI_DESC* hci_find_desc(const tHCI_DESC* t, size_t n, UINT16 code) {
  const tHCI_DESC* e = t + n;
  const tHCI_DESC* d =
      std::lower_bound(t, e, code, [](const tHCI_DESC& a, UINT16 c) { return a.code < c; });
  return d != e && d->code == code ? d : nullptr;
}

const tHCI_DESC* hci_find_cmd(UINT16 opcode) {
  return hci_find_desc(kCmds, sizeof kCmds / sizeof kCmds[0], opcode);
}

const char* HCIGetVendorSpecDesc(UINT16) {
  return nullptr;
}

const char* HCIGetCmdDescr(UINT16 opcode) {
  if (is_vendor(opcode)) {
    const char* v = HCIGetVendorSpecDesc(opcode);
    return v ? v : "Vendor Specific";
  }
  if (const tHCI_DESC* d = hci_find_cmd(opcode)) return d->name;
  for (const auto& n : kNamedOnly)
    if (n.code == opcode) return n.name;
  return "?? Unknown ??";
}

void HCIDispEvtFilter(tDISP_CUR& c) {
  static const tHCI_FIELD kClass[] = {
      {FK_COD, "Device Class"}, {FK_COD, "Device Class Mask"}, {FK_END, nullptr}};
  static const tHCI_FIELD kAddr[] = {{FK_ADDR, "BD Addr"}, {FK_END, nullptr}};
  static const tHCI_FIELD kConnAll[] = {
      {FK_1, "Auto accept (1 = no, 2 = yes [role sw disabled], 3 = yes [role sw enabled])"},
      {FK_END, nullptr}};
  static const tHCI_FIELD kConnClass[] = {{FK_COD, "Device Class"},
                                          {FK_COD, "Device Class Mask"},
                                          {FK_1, "Auto accept (1 = no, 2 = yes)"},
                                          {FK_END, nullptr}};
  static const tHCI_FIELD kConnAddr[] = {
      {FK_ADDR, "BD Addr"}, {FK_1, "Auto accept (1 = no, 2 = yes)"}, {FK_END, nullptr}};
  if (!c.need(1)) return;
  UINT8 type = *c.p++;
  if (type == 0) {
    filter_line("Filter Type", "Clear All (0)");
    return;
  }
  if (type > 2) {
    filter_unknown("Filter Type", type);
    return;
  }
  filter_line("Filter Type", type == 1 ? "Inquiry Result (1)" : "Conn. setup (2)");
  if (!c.need(1)) return;
  UINT8 cond = *c.p++;
  static const char* const kInq[] = {"New Device (0)", "Device of Specific Class Responded",
                                     "Device of Specific BD_ADDR Responded"};
  static const char* const kConn[] = {"Accept all connections (0)",
                                      "Accept conn. from specific dev class (1)",
                                      "Accept conn. from specific BD_ADDR (2)"};
  static const tHCI_FIELD* const kInqF[] = {nullptr, kClass, kAddr};
  static const tHCI_FIELD* const kConnF[] = {kConnAll, kConnClass, kConnAddr};
  if (cond > 2) {
    filter_unknown("Condition Type", cond);
    return;
  }
  filter_line("Condition Type", type == 1 ? kInq[cond] : kConn[cond]);
  const tHCI_FIELD* f = type == 1 ? kInqF[cond] : kConnF[cond];
  if (f) hci_disp_chain(c, f);
}

void HCIDispExtFlowSpec(tDISP_CUR& c, int tx) {
  static const char* const kService[] = {"(No traffic)", "(Best effort)", "(Guaranteed)"};
  static const tHCI_FIELD kRest[] = {{FK_2, "Max SDU Size"},
                                     {FK_4, "SDU Inter-Arrival Time (usecs)"},
                                     {FK_4, "Access Latency (usecs)"},
                                     {FK_4, "Flush Timeout (usecs)"},
                                     {FK_END, nullptr}};
  ScrLog(0, "%s", "");
  ScrLog(0, "%35s%s :", "Extended Flow Parameters", tx ? " (Tx)" : " (Rx)");
  if (!c.need(1)) return;
  c.p = HCIDisp1("Identifier", c.p);
  if (!c.need(1)) return;
  UINT8 st = *c.p++;
  ScrLog(0, "%40s : %u (0x%02x)%s", "Service Type", st, st, st < 3 ? kService[st] : "");
  hci_disp_chain(c, kRest);
}

void RPC_DispHciCmd(BT_HDR* p_buf) {
  if (!(ScrProtocolTraceFlag & 0x1) || p_buf->len < 3) return;
  const UINT8* p = disp_payload(p_buf);
  UINT16 opcode = disp_le16(p);
  UINT8 plen = p[2];
  BTDISP_LOCK_LOG();
  ScrLog(0, "--");
  ScrLog(0, "SENT Command to HCI. Name: %s  (Hex Code: 0x%04x  Param Len: %d) Ctrl(%d)",
         HCIGetCmdDescr(opcode), opcode, plen, p_buf->event & 0xFF);
  if (plen) ScrLog(0, "Parameters");
  tDISP_CUR c = disp_cur(p + 3, plen, p_buf->len - 3u);
  const tHCI_DESC* d = hci_find_cmd(opcode);
  if (d) {
    hci_disp_chain(c, d->f);
    // Only "FEC Required" of Write_Extended_Inquiry_Response is shown.
    if (opcode != 0x0C52 && !c.at_decl_end())
      ScrLog(0, "ERROR - parameter length wrong for the command opcode");
  } else if (is_vendor(opcode)) {
    HCIDispArray1("Vendor Specific Params", c.p, (int)c.left());
    c.p = c.end;
    if (!c.at_decl_end()) ScrLog(0, "ERROR - parameter length wrong for the command opcode");
  } else {
    ScrLog(0, "Error - Unknown HCI command: %u [0x%02x] Length: %d", opcode, opcode, plen);
  }
  ScrLog(0, "--");
  BTDISP_UNLOCK_LOG();
}
