// Command Complete return parameters and the capability structures that
// completions and events carry: LMP features, supported commands, extended
// inquiry response data.
#include <string.h>

#include "trace_int.h"

namespace {
// Return parameters by completed opcode, sorted; a null name means the
// command's own name.
constexpr tHCI_DESC kCmpl[] = {
    {0x0401, nullptr, {}},
    {0x0402, nullptr, {{FK_STATUS, ""}}},
    {0x0403, nullptr, {{FK_STATUS, ""}}},
    {0x0404, nullptr, {{FK_STATUS, ""}}},
    {0x0405, nullptr, {}},
    {0x0406, nullptr, {}},
    {0x0407, nullptr, {}},
    {0x0408,
     "HCI_Create_Connection_Cancel",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR of remote device"}}},
    {0x0409, nullptr, {}},
    {0x040A, nullptr, {}},
    {0x040B,
     "HCI_Link_Key_Request_Reply",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR of link key device"}}},
    {0x040C,
     "HCI_Link_Key_Request_Negative_Reply",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR of link key device"}}},
    {0x040D,
     "HCI_Pin_Code_Request_Reply",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR of pin code device"}}},
    {0x040E,
     "HCI_Pin_Code_Request_Negative_Reply",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR of pin code device"}}},
    {0x040F, nullptr, {{FK_STATUS, ""}}},
    {0x0411, nullptr, {}},
    {0x0413, nullptr, {}},
    {0x0415, nullptr, {}},
    {0x0417, nullptr, {}},
    {0x0419, nullptr, {}},
    {0x041A,
     "HCI_Remote_Name_Request_Cancel",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR of Remote Name"}}},
    {0x041B, nullptr, {}},
    {0x041D, nullptr, {}},
    {0x041F, nullptr, {}},
    {0x0420,
     "HCI_Read_LMP_Handle",
     {{FK_STATUS, ""}, {FK_2, "Connection Handle"}, {FK_1, "LMP_Handle"}, {FK_4, "Reserved"}}},
    {0x042B,
     "HCI_IO_Capability_Response",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR in simple pairing process"}}},
    {0x042C,
     "HCI_User_Confirmation_Request_Reply",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR in simple pairing process"}}},
    {0x042D,
     "HCI_User_Confirmation_Request_Neg_Reply",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR in simple pairing process"}}},
    {0x042E,
     "HCI_User_Passkey_Request_Reply",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR in simple pairing process"}}},
    {0x042F,
     "HCI_User_Passkey_Request_Neg_Reply",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR in simple pairing process"}}},
    {0x0430,
     "HCI_Remote_OOB_Data_Request_Reply",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR in simple pairing process"}}},
    {0x0433,
     "HCI_Remote_OOB_Data_Request_Negative_Reply",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR in simple pairing process"}}},
    {0x0434,
     "HCI_IO_Capability_Request_Negative_Reply",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR in simple pairing process"}}},
    {0x043B,
     "HCI_Logical_Link_Cancel",
     {{FK_STATUS, ""}, {FK_1, "AMP Physical Link Handle"}, {FK_1, "Tx Flow ID"}}},
    {0x0801, nullptr, {}},
    {0x0803, nullptr, {}},
    {0x0804, nullptr, {}},
    {0x0805, nullptr, {}},
    {0x0806, nullptr, {}},
    {0x0807, nullptr, {}},
    {0x0809,
     "HCI_Role_Discovery",
     {{FK_STATUS, ""}, {FK_2, "Connection Handle"}, {FK_1, "Role (0 = master, 1 = slave)"}}},
    {0x080B, nullptr, {}},
    {0x080C,
     "HCI_Read_Link_Policy_Settings",
     {{FK_STATUS, ""}, {FK_2, "Connection Handle"}, {FK_POLICY, "Link Policy Settings"}}},
    {0x080D, "HCI_Write_Link_Policy_Settings", {{FK_STATUS, ""}, {FK_2, "Connection Handle"}}},
    {0x080E,
     "HCI_Read_Default_Link_Policy_Settings",
     {{FK_STATUS, ""}, {FK_POLICY, "Default Link Policy Settings"}}},
    {0x080F, nullptr, {{FK_STATUS, ""}}},
    {0x0810, nullptr, {}},
    {0x0811, "HCI_Sniff_Subrating", {{FK_STATUS, ""}, {FK_2, "Connection Handle"}}},
    {0x0C01, nullptr, {{FK_STATUS, ""}}},
    {0x0C03, nullptr, {{FK_STATUS, ""}}},
    {0x0C05, nullptr, {{FK_STATUS, ""}}},
    {0x0C08, "HCI_Flush", {{FK_STATUS, ""}, {FK_2, "Connection Handle"}}},
    {0x0C09, "HCI_Read_Pin_Type", {{FK_STATUS, ""}, {FK_1, "Pin Type (0 = variable, 1 = fixed)"}}},
    {0x0C0A, nullptr, {{FK_STATUS, ""}}},
    {0x0C0B, nullptr, {{FK_STATUS, ""}}},
    {0x0C0D,
     "HCI_Read_Stored_Link_Key",
     {{FK_STATUS, ""}, {FK_2, "Max Num of Link Keys"}, {FK_2, "Num Link Keys Read"}}},
    {0x0C11, "HCI_Write_Stored_Link_Key", {{FK_STATUS, ""}, {FK_1, "Num of Keys Written"}}},
    {0x0C12, "HCI_Delete_Stored_Link_Key", {{FK_STATUS, ""}, {FK_2, "Num of Keys Deleted"}}},
    {0x0C13, nullptr, {{FK_STATUS, ""}}},
    {0x0C14, "HCI_Read_Local_Name", {{FK_STATUS, ""}, {FK_NAME, "Local Name"}}},
    {0x0C15,
     "HCI_Read_Connection_Accept_Timeout",
     {{FK_STATUS, ""}, {FK_2, "Timeout (625us units)"}}},
    {0x0C16, nullptr, {{FK_STATUS, ""}}},
    {0x0C17, "HCI_Read_Page_Timeout", {{FK_STATUS, ""}, {FK_2, "Timeout (625us units)"}}},
    {0x0C18, nullptr, {{FK_STATUS, ""}}},
    {0x0C19, "HCI_Read_Scan_Enable", {{FK_STATUS, ""}, {FK_1, "Scan Enable"}}},
    {0x0C1A, nullptr, {{FK_STATUS, ""}}},
    {0x0C1B,
     "HCI_Read_PageScan_Activity",
     {{FK_STATUS, ""},
      {FK_2, "Page Scan Interval (625us units)"},
      {FK_2, "Page Scan Window (625us units)"}}},
    {0x0C1C, nullptr, {{FK_STATUS, ""}}},
    {0x0C1D,
     "HCI_Read_InquiryScan_Activity",
     {{FK_STATUS, ""},
      {FK_2, "Inquiry Scan Interval (625us units)"},
      {FK_2, "Inquiry Scan Window (625us units)"}}},
    {0x0C1E, nullptr, {{FK_STATUS, ""}}},
    {0x0C1F, "HCI_Read_Authentication_Enable", {{FK_STATUS, ""}, {FK_1, "Enabled (1 = enabled)"}}},
    {0x0C20, nullptr, {{FK_STATUS, ""}}},
    {0x0C21, "HCI_Read_Encryption_Mode", {{FK_STATUS, ""}, {FK_1, "Enabled (1 = enabled)"}}},
    {0x0C22, nullptr, {{FK_STATUS, ""}}},
    {0x0C23, "HCI_Read_Class_Of_Device", {{FK_STATUS, ""}, {FK_COD, "Device Class"}}},
    {0x0C24, nullptr, {{FK_STATUS, ""}}},
    {0x0C25, "HCI_Read_Voice_Settings", {{FK_STATUS, ""}, {FK_2, "Voice Settings"}}},
    {0x0C26, nullptr, {{FK_STATUS, ""}}},
    {0x0C27,
     "HCI_Read_Automatic_Flush_Timeout",
     {{FK_STATUS, ""}, {FK_2, "Connection Handle"}, {FK_2, "Timeout (625us units)"}}},
    {0x0C28, "HCI_Write_Automatic_Flush_Timeout", {{FK_STATUS, ""}, {FK_2, "Connection Handle"}}},
    {0x0C29, "HCI_Read_Num_Broadcast_Retransmissions", {{FK_STATUS, ""}, {FK_1, "Number"}}},
    {0x0C2A, nullptr, {{FK_STATUS, ""}}},
    {0x0C2B, "HCI_Read_Hold_Mode_Activity", {{FK_STATUS, ""}, {FK_1, "Activity"}}},
    {0x0C2C, nullptr, {{FK_STATUS, ""}}},
    {0x0C2D,
     "HCI_Read_Transmit_Power_Level",
     {{FK_STATUS, ""}, {FK_2, "Connection Handle"}, {FK_1, "Power Level"}}},
    {0x0C2E,
     "HCI_Read_SCO_Flow_Control_Enable",
     {{FK_STATUS, ""}, {FK_1, "Enabled (1 = enabled)"}}},
    {0x0C2F, nullptr, {{FK_STATUS, ""}}},
    {0x0C31, nullptr, {{FK_STATUS, ""}}},
    {0x0C33, nullptr, {{FK_STATUS, ""}}},
    {0x0C35, nullptr, {}},
    {0x0C36,
     "HCI_Read_Link_Supervision_Timeout",
     {{FK_STATUS, ""}, {FK_2, "Connection/Physical Link Handle"}, {FK_2, "Timeout (625us units)"}}},
    {0x0C37, "HCI_Write_Link_Supervision_Timeout", {{FK_STATUS, ""}, {FK_2, "Connection Handle"}}},
    {0x0C38, "HCI_Read_Number_Of_Supported_IAC", {{FK_STATUS, ""}, {FK_1, "Num Supported IAC"}}},
    {0x0C39,
     "HCI_Read_Current_IAC_LAP",
     {{FK_STATUS, ""}, {FK_COUNT, "Num IAC"}, {FK_GROUP, ""}, {FK_LAP, "LAP [%d]"}}},
    {0x0C3A, nullptr, {{FK_STATUS, ""}}},
    {0x0C3B, "HCI_Read_Page_Scan_Period_Mode", {{FK_STATUS, ""}, {FK_1, "Mode (P0, P1, P2)"}}},
    {0x0C3C, nullptr, {{FK_STATUS, ""}}},
    {0x0C3D, "HCI_Read_Page_Scan_Mode", {{FK_STATUS, ""}, {FK_1, "Page Scan Mode"}}},
    {0x0C3E, nullptr, {{FK_STATUS, ""}}},
    {0x0C3F, nullptr, {{FK_STATUS, ""}}},
    {0x0C42, "HCI_Read_Inquiry_Scan_Type", {{FK_STATUS, ""}, {FK_1, "Inquiry Scan Type"}}},
    {0x0C43, nullptr, {{FK_STATUS, ""}}},
    {0x0C44, "HCI_Read_Inquiry_Mode", {{FK_STATUS, ""}, {FK_1, "Inquiry Mode"}}},
    {0x0C45, nullptr, {{FK_STATUS, ""}}},
    {0x0C46, "HCI_Read_Page_Scan_Type", {{FK_STATUS, ""}, {FK_1, "Page Scan Type"}}},
    {0x0C47, nullptr, {{FK_STATUS, ""}}},
    {0x0C48,
     "HCI_Read_AFH_Channel_Assessment_Mode",
     {{FK_STATUS, ""}, {FK_1, "Channel Assessment Mode"}}},
    {0x0C49, nullptr, {{FK_STATUS, ""}}},
    {0x0C51,
     "HCI_Read_Extended_Inquiry_Result",
     {{FK_STATUS, ""}, {FK_1, "FEC Required"}, {FK_EIR, ""}}},
    {0x0C52, nullptr, {{FK_STATUS, ""}}},
    {0x0C53, nullptr, {{FK_STATUS, ""}}},
    {0x0C55, "HCI_Read_Simple_Pairing_Mode", {{FK_STATUS, ""}, {FK_1, "Simple Pairing Mode"}}},
    {0x0C56, nullptr, {{FK_STATUS, ""}}},
    {0x0C57,
     "HCI_Read_Local_OOB_Data",
     {{FK_STATUS, ""}, {FK_KEY16, "Hash C"}, {FK_KEY16, "Randomizer R"}}},
    {0x0C58, "HCI_Read_Inquiry_Response_Tx_Power_Level", {{FK_STATUS, ""}, {FK_I1, "Tx Power"}}},
    {0x0C59, nullptr, {{FK_STATUS, ""}}},
    {0x0C60,
     "HCI_Send_Keypress_Notification",
     {{FK_STATUS, ""}, {FK_ADDR, "BD_ADDR in simple pairing process"}}},
    {0x0C61,
     "HCI_Read_Logical_Link_Accept_Timeout",
     {{FK_STATUS, ""}, {FK_2, "Timeout (625us units)"}}},
    {0x0C62, nullptr, {{FK_STATUS, ""}}},
    {0x0C63, nullptr, {{FK_STATUS, ""}}},
    {0x0C64,
     "HCI_Read_Location_Data",
     {{FK_STATUS, ""},
      {FK_1, "Location Domain Aware"},
      {FK_2, "Location Domain CC"},
      {FK_1, "Location Domain CC Suffix"},
      {FK_1, "Location Options"}}},
    {0x0C66, "HCI_Read_Flow_Control_Mode", {{FK_STATUS, ""}, {FK_1, "Flow Control Mode"}}},
    {0x0C67, nullptr, {{FK_STATUS, ""}}},
    {0x0C69, "HCI_Read_BE_Flush_Tout", {{FK_STATUS, ""}, {FK_4, "Best Effort Timeout"}}},
    {0x0C6A, nullptr, {{FK_STATUS, ""}}},
    {0x1001,
     "HCI_Read_Local_Version_Info",
     {{FK_STATUS, ""},
      {FK_1, "HCI Version"},
      {FK_2, "HCI Revision"},
      {FK_1, "LMP Version"},
      {FK_MFR, "Manufacturer Name"},
      {FK_2, "LMP Subversion"}}},
    {0x1002,
     "HCI_Read_Local_Supported_Commands",
     {{FK_STATUS, ""}, {FK_COMMANDS, "Supported Commands"}}},
    {0x1003, "HCI_Read_Local_Supported_Features", {{FK_STATUS, ""}, {FK_FEATURES, "LMP Features"}}},
    {0x1004,
     "HCI_Read_Local_Extended_Features",
     {{FK_STATUS, ""},
      {FK_PAGE, "Page Number"},
      {FK_1, "Maximum Page Number"},
      {FK_EXT_FEATURES, "Extended LMP Features"}}},
    {0x1005,
     "HCI_Read_Buffer_Size",
     {{FK_STATUS, ""},
      {FK_2, "HC ACL Data Packet Length"},
      {FK_1, "HC Synchronous Data Packet Length"},
      {FK_2, "HC Total Num ACL Data Packets"},
      {FK_2, "HC Total Num Synchronous Data Packets"}}},
    {0x1007, "HCI_Read_Country_Code", {{FK_STATUS, ""}, {FK_1, "Country Code"}}},
    {0x1009, "HCI_Read_BD_Addr", {{FK_STATUS, ""}, {FK_ADDR, "BD Addr"}}},
    {0x100A,
     "HCI_Read_Data_Block_Size",
     {{FK_STATUS, ""},
      {FK_2, "Max ACL Data Packet Length"},
      {FK_2, "Data Block Length"},
      {FK_2, "Total Num Data Blocks"}}},
    {0x1401,
     "HCI_Read_Failed_Contact_Counter",
     {{FK_STATUS, ""}, {FK_2, "Connection Handle"}, {FK_2, "Failed Contact Counter"}}},
    {0x1402, "HCI_Reset_Failed_Contact_Counter", {{FK_STATUS, ""}, {FK_2, "Connection Handle"}}},
    {0x1403,
     "HCI_Get_Link_Quality\\HCI_Read_Link_Quality",
     {{FK_STATUS, ""}, {FK_2, "Connection Handle"}, {FK_1, "Link Quality"}}},
    {0x1405, "HCI_Read_RSSI", {{FK_STATUS, ""}, {FK_2, "Connection Handle"}, {FK_I1, "RSSI"}}},
    {0x1406,
     "HCI_Read_AFH_Channel_Map",
     {{FK_STATUS, ""},
      {FK_2, "Connection Handle"},
      {FK_1, "AFH Mode"},
      {FK_A10, "AFH Channel Map"}}},
    {0x1407,
     "HCI_Read_Clock",
     {{FK_STATUS, ""}, {FK_2, "Connection Handle"}, {FK_4, "Clock"}, {FK_2, "Accuracy"}}},
    {0x1409,
     "HCI_Read_Local_AMP_Info",
     {{FK_STATUS, ""},
      {FK_AMP_STATUS, ""},
      {FK_4, "Total Bandwidth"},
      {FK_4, "Max Guaranteed Bandwidth"},
      {FK_4, "Min Latency"},
      {FK_4, "Max PDU Size"},
      {FK_AMP_TYPE, ""},
      {FK_2, "PAL Capabilities"},
      {FK_2, "AMP_ASSOC_len"},
      {FK_4, "Max Flush Timeout"},
      {FK_4, "Best Effort Flush Timeout"}}},
    {0x140A,
     "HCI_Read_Local_AMP_Assoc",
     {{FK_STATUS, ""},
      {FK_1, "AMP Physical Link Handle"},
      {FK_2, "AMP_ASSOC_Remaining_Length"},
      {FK_REST, "AMP_ASSOC_Fragment"}}},
    {0x140B, "HCI_Write_Remote_AMP_Assoc", {{FK_STATUS, ""}, {FK_1, "AMP Physical Link Handle"}}},
    {0x1801, "HCI_Read_Loopback_Mode", {{FK_STATUS, ""}, {FK_1, "Mode"}}},
    {0x1802, nullptr, {{FK_STATUS, ""}}},
    {0x1803, nullptr, {{FK_STATUS, ""}}},
    {0x1804, nullptr, {{FK_STATUS, ""}}},
};
HCI_CHECK_TABLE(kCmpl);
static_assert(sizeof kCmpl / sizeof kCmpl[0] == 146, "146 completions");

constexpr const char* kSuppCmds[21][8] = {
    {"Inquiry", "Inquiry Cancel", "Periodic Inquiry Mode", "Exit Periodic Inquiry Mode",
     "Create Connection", "Disconnect", "Add SCO Connection", "Cancel Create Connection"},
    {"Accept Connection Request", "Reject Connection Request", "Link Key Request Reply",
     "Link Key Request Negative Reply", "PIN Code Request Reply", "PIN Code Request Negative Reply",
     "Change Connection Packet Type", "Authentication Request"},
    {"Set Connection Encryption", "Change Connection Link Key", "Master Link Key",
     "Remote Name Request", "Cancel Remote Name Request", "Read Remote Supported Features",
     "Read Remote Extended Features", "Read Remote Version Information"},
    {"Read Clock Offset", "Read LMP Handle", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, "Hold Mode", "Sniff Mode", "Exit Sniff Mode", "Park State", "Exit Park State",
     "QoS Setup", "Role Discovery"},
    {"Switch Role", "Read Link Policy Settings", "Write Link Policy Settings",
     "Read Default Link Policy Settings", "Write Default Link Policy Settings",
     "Flow Setup", "Set Event Mask", "Reset"},
    {"Set Event Filter", "Flush", "Read PIN Type", "Write PIN Type", "Create New Unit Key",
     "Read Stored Link Key", "Write Stored Link Key", "Delete Stored Link Key"},
    {"Write Local Name", "Read Local Name", "Read Connection Accept Timeout",
     "Write Connection Accept Timeout", "Read Page Timeout", "Write Page Timeout",
     "Read Scan Enable", "Write Scan Enable"},
    {"Read Page Scan Activity", "Write Page Scan Activity", "Read Inquiry Scan Activity",
     "Write Inquiry Scan Activity", "Read Authentication Enable", "Write Authentication Enable",
     "Read Encryption Mode", "Write Encryption Mode"},
    {"Read Class of Device", "Write Class of Device", "Read Voice Setting", "Write Voice Setting",
     "Read Automatic Flush Timeout", "Write Automatic Flush Timeout",
     "Read Num Broadcast Retransmissions", "Write Num Broadcast Retransmissions"},
    {"Read Hold Mode Activity", "Write Hold Mode Activity", "Read Transmit Power Level",
     "Read Synchronous Flow Control Enable", "Write Synchronous Flow Control Enable",
     "Set Host Controller To Host Flow Control", "Host Buffer Size",
     "Host Number Of Completed Packets"},
    {"Read Link Supervision Timeout", "Write Link Supervision Timeout",
     "Read Number of Supported IAC", "Read Current IAC LAP", "Write Current IAC LAP",
     "Read Page Scan Period Mode", "Write Page Scan Period Mode", "Read Page Scan Mode"},
    {"Write Page Scan Mode", "Set AFH Channel Classification", nullptr, nullptr,
     "Read Inquiry Scan Type", "Write Inquiry Scan Type", "Read Inquiry Mode",
     "Write Inquiry Mode"},
    {"Read Page Scan Type", "Write Page Scan Type", "Read AFH Channel Assessment Mode",
     "Write AFH Channel Assessment Mode", nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, "Read Local Version Information", nullptr,
     "Read Local Supported Features", "Read Local Extended Features", "Read Buffer Size"},
    {"Read Country Code", "Read BD Addr", "Read Failed Contact Counter",
     "Reset Failed Contact Counter", "Get Link Quality", "Read RSSI", "Read AFH Channel Map",
     "Read BD Clock"},
    {"Read Loopback Mode", "Write Loopback Mode", "Enable Device Under Test Mode",
     "Setup Synchronous Connection", "Accept Synchronous Connection",
     "Reject Synchronous Connection", nullptr, nullptr},
    {"Read Extended Inquiry Response", "Write Extended Inquiry Response", "Refresh Encryption Key",
     nullptr, "Sniff Subrating", "Read Simple Pairing Mode", "Write Simple Pairing Mode",
     "Read Local OOB Data"},
    {"Read Inquiry Response Transmit Power", "Write Inquiry Transmit Power Level",
     "Read Default Erroneous Data Reporting", "Write Default Erroneous Data Reporting", nullptr,
     nullptr, nullptr, "IO Capability Response Event"},
    {"User Confirmation Request Reply", "User Confirmation Request Negative Reply",
     "User Passkey Request Reply", "User Passkey Request Negative Reply",
     "Remote OOB Data Request Reply", "Write Simple Pairing Debug Mode", "Enhanced Flush",
     "Remote OOB Data Request Negative Reply"},
    {nullptr, nullptr, "Send Keypress Notification", "IO Capability Request Negative Reply",
     nullptr, nullptr, nullptr, nullptr},
};
constexpr const char* kFeatures[8][8] = {
    {"3 slot packets", "5 slot packets", "Encryption", "Slot offset", "Timing accuracy",
     "Role switch", "Hold mode", "Sniff mode"},
    {"Park State", "Power control requests", "Channel quality driven data rate (CQDDR)", "SCO link",
     "HV2 packets", "HV3 packets", "u-law log synchronous data", "A-law log synchronous data"},
    {"CVSD synchronous data", "Paging parameter negotiation", "Power control",
     "Transparent synchronous data", nullptr, nullptr, nullptr, "Broadcast encryption"},
    {nullptr, "Enhanced Data Rate ACL 2 Mbps", "Enhanced Data Rate ACL 3 Mbps",
     "Enhanced inquiry scan", "Interlaced inquiry scan", "Interlaced page scan",
     "RSSI with inquiry results", "Extended SCO link (EV3 packets)"},
    {"EV4 packets", "EV5 packets", nullptr, "AFH capable slave", "AFH classification slave",
     nullptr, nullptr, "3-Slot Enhanced Data Rate ACL"},
    {"5-Slot Enhanced Data Rate ACL", "Sniff Subrating", "Pause Encryption", "AFH capable master",
     "AFH classification master", "Enhanced Data Rate eSCO 2 Mbps",
     "Enhanced Data Rate eSCO 3 Mbps", "3-Slot Enhanced Data Rate eSCO"},
    {"Extended Inquiry Response", nullptr, nullptr, "Secure Simple Pairing", "Encapsulated PDU",
     "Erroneous Data Reporting", nullptr, nullptr},
    {"Link Supervision Timeout Changed Event", "Inquiry Response TX Power Level", nullptr, nullptr,
     nullptr, nullptr, nullptr, "Extended features"},
};
constexpr struct {
  UINT16 uuid;
  const char* name;
} kUuids[] = {
    {0x1000, "SERVICE_DISCOVERY_SERVER"},
    {0x1001, "BROWSE_GROUP_DESCRIPTOR"},
    {0x1002, "PUBLIC_BROWSE_GROUP"},
    {0x1101, "SERIAL_PORT"},
    {0x1102, "LAN_ACCESS_USING_PPP"},
    {0x1103, "DIALUP_NETWORKING"},
    {0x1104, "IRMC_SYNC"},
    {0x1105, "OBEX_OBJECT_PUSH"},
    {0x1106, "OBEX_FILE_TRANSFER"},
    {0x1107, "IRMC_SYNC_COMMAND"},
    {0x1108, "HEADSET"},
    {0x1109, "CORDLESS_TELEPHON"},
    {0x110A, "AUDIO_SOURCE"},
    {0x110B, "AUDIO_SINK"},
    {0x110C, "AV_REM_CTRL_TARGET"},
    {0x110D, "ADV_AUDIO_DISTRIBUTION"},
    {0x110E, "AV_REMOTE_CONTROL"},
    {0x110F, "VIDEO_CONFERENCING"},
    {0x1110, "INTERCOM"},
    {0x1111, "FAX"},
    {0x1112, "HEADSET_AUDIO_GATEWAY"},
    {0x1113, "WAP"},
    {0x1114, "WAP_CLIENT"},
    {0x1115, "PANU"},
    {0x1116, "NAP"},
    {0x1117, "GN"},
    {0x1118, "DIRECT_PRINTING"},
    {0x1119, "REFERENCE_PRINTING"},
    {0x111A, "IMAGING"},
    {0x111B, "IMAGING_RESPONDER"},
    {0x111C, "IMAGING_AUTO_ARCHIVE"},
    {0x111D, "IMAGING_REF_OBJECTS"},
    {0x111E, "HF_HANDSFREE"},
    {0x111F, "AG_HANDSFREE"},
    {0x1120, "DIR_PRT_REF_OBJ_SERVICE"},
    {0x1121, "REFLECTED_UI"},
    {0x1122, "BASIC_PRINTING"},
    {0x1123, "PRINTING_STATUS"},
    {0x1124, "HUMAN_INTERFACE"},
    {0x1125, "CABLE_REPLACEMENT"},
    {0x1126, "HCRP_PRINT"},
    {0x1127, "HCRP_SCAN"},
    {0x1128, "COMMON_ISDN_ACCESS"},
    {0x1129, "VIDEO_CONFERENCING_GW"},
    {0x112A, "UDI_MT"},
    {0x112B, "UDI_TA"},
    {0x112C, "VCP"},
    {0x112D, "SAP"},
    {0x112E, "PBAP_PCE"},
    {0x112F, "PBAP_PSE"},
    {0x1130, "TE_PHONE_ACCESS"},
    {0x1131, "HEADSET_HS"},
    {0x1132, "MESSAGE_ACCESS"},
    {0x1133, "MESSAGE_NOTIFICATION"},
    {0x1200, "PNP_INFORMATION"},
    {0x1201, "GENERIC_NETWORKING"},
    {0x1202, "GENERIC_FILETRANSFER"},
    {0x1203, "GENERIC_AUDIO"},
    {0x1204, "GENERIC_TELEPHONY"},
    {0x1205, "UPNP_SERVICE"},
    {0x1206, "UPNP_IP_SERVICE"},
    {0x1300, "ESDP_UPNP_IP_PA"},
    {0x1301, "ESDP_UPNP_IP_LAP"},
    {0x1302, "ESDP_UPNP_IP_L2CAP"},
    {0x1303, "VIDEO_SOURCE"},
    {0x1304, "VIDEO_SINK"},
    {0x1305, "VIDEO_DISTRIBUTION"},
    {0x1401, "HDP_SOURCE"},
    {0x1402, "HDP_SINK"},
    {0x110A, "AUDIO_SOURCE"},
};

const char* uuid16_name(UINT32 uuid) {
  for (const auto& u : kUuids)
    if (u.uuid == uuid) return u.name;
  return nullptr;
}

void bit_names(const UINT8 v, const char* const names[8]) {
  for (int b = 0; b < 8; b++)
    if ((v & (1 << b)) && names[b]) ScrLog(0, "%s%s", DISP_CONT, names[b]);
}

// Rows of at most 10 bytes of one structure, "%73s  %10s".
void eir_rows(const UINT8* d, UINT32 n) {
  if (n > 240) n = 240;
  for (UINT32 at = 0; at < n; at += 10) {
    char hex[64], chr[16];
    int pos = snprintf(hex, sizeof hex, "%02d: ", (int)at);
    UINT32 k = n - at < 10 ? n - at : 10;
    for (UINT32 i = 0; i < 10; i++) {
      if (i < k)
        pos += snprintf(hex + pos, sizeof hex - pos, "%02X ", d[at + i]);
      else
        pos += snprintf(hex + pos, sizeof hex - pos, "   ");
      UINT8 ch = i < k ? d[at + i] : ' ';
      chr[i] = (ch >= 0x20 && ch <= 0x7E) ? (char)ch : '.';
    }
    chr[10] = 0;
    ScrLog(0, "%73s  %10s", hex, chr);
  }
}

bool is_base_uuid(const UINT8* u) {
  // Least significant byte first; bytes 12 and 13 hold the 16-bit value.
  static const UINT8 kBase[16] = {0xFB, 0x34, 0x9B, 0x5F, 0x80, 0x00, 0x00, 0x80,
                                  0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  return memcmp(u, kBase, 12) == 0 && u[14] == 0 && u[15] == 0;
}

void eir_structure(UINT8 type, const UINT8* d, UINT32 n) {
  switch (type) {
    case 0x02:
    case 0x03:
      for (UINT32 i = 0; i + 2 <= n; i += 2) {
        const char* name = uuid16_name(disp_le16(d + i));
        ScrLog(0, "%40s :  0x%04X %s", "", disp_le16(d + i), name ? name : "");
      }
      return;
    case 0x04:
    case 0x05:
      for (UINT32 i = 0; i + 4 <= n; i += 4) {
        UINT32 u = disp_le32(d + i);
        const char* name = u <= 0xFFFF ? uuid16_name(u) : "Unknown";
        ScrLog(0, "%40s :  0x%08X %s", "", u, name ? name : "");
      }
      return;
    case 0x06:
    case 0x07:
      for (UINT32 i = 0; i + 16 <= n; i += 16) {
        const UINT8* u = d + i;
        tDISP_LINE l;
        l.add("%40s :  0x", "");
        for (int b = 15; b >= 0; b--) l.add("%02X", u[b]);
        const char* name = "Unknown";
        if (is_base_uuid(u)) {
          name = uuid16_name(disp_le16(u + 12));
          if (!name) name = "";
        }
        l.add(" %s", name);
        l.emit();
      }
      return;
    case 0x0A:
      if (n == 0) return;
      ScrLog(0, "%40s :  power = %ddBm", "", (INT8)d[0]);
      if (n > 1) {
        ScrLog(0, "%40s :  unknown extra %d bytes", "", (int)(n - 1));
        eir_rows(d + 1, n - 1);
      }
      return;
    default:
      eir_rows(d, n);
      return;
  }
}

const char* eir_type_name(UINT8 t) {
  static const char* const kNames[] = {nullptr,
                                       "Flags",
                                       "More 16-bit UUIDs available",
                                       "Complete list of 16-bit UUIDs",
                                       "More 32-bit UUIDs available",
                                       "Complete list of 32-bit UUIDs",
                                       "More 128-bit UUIDs available",
                                       "Complete list of 128-bit UUIDs",
                                       "Shortened local name",
                                       "Complete local name",
                                       "TX Power Level"};
  if (t >= 1 && t <= 0x0A) return kNames[t];
  return t == 0xFF ? "Manufacturer Specific Data" : "Unknown Type";
}
}  // namespace

const tHCI_DESC* hci_find_cmpl(UINT16 opcode) {
  return hci_find_desc(kCmpl, sizeof kCmpl / sizeof kCmpl[0], opcode);
}

namespace {
void page0_names(const UINT8* p, int count, const char* ssp) {
  for (int i = 0; i < count && i < 8; i++) {
    if (i == 2) {
      // Bits 4 to 6 of byte 2 are a number, not features.
      bit_names(p[2] & 0x0F, kFeatures[2]);
      ScrLog(0, "%sFlow control lag = %d bytes", DISP_CONT, ((p[2] >> 4) & 0x07) * 256);
      bit_names(p[2] & 0x80, kFeatures[2]);
    } else if (i == 6) {
      const char* names[8];
      memcpy(names, kFeatures[6], sizeof names);
      names[3] = ssp;
      bit_names(p[6], names);
    } else {
      bit_names(p[i], kFeatures[i]);
    }
  }
}
}  // namespace

const UINT8* HCIDispLmpFeature(const char* label, const UINT8* p, int count) {
  HCIDispArray1(label, p, count);
  page0_names(p, count, "Secure Simple Pairing");
  return p + (count > 0 ? count : 0);
}

const UINT8* HCIDispExtLmpFeature(const char* label, const UINT8* p, int count, int page) {
  HCIDispArray1(label, p, count);
  if (page == 0)
    page0_names(p, count, "Secure Simple Pairing (Controller Support)");
  else if (page == 1 && count > 0 && (p[0] & 0x01))
    ScrLog(0, "%sSecure Simple Pairing (Host Support)", DISP_CONT);
  return p + (count > 0 ? count : 0);
}

const UINT8* HCIDispLocalSuppCommands(const char* label, const UINT8* p, int count) {
  HCIDispArray1(label, p, count);
  int n = count < 21 ? count : 21;
  for (int o = 0; o < n; o++) {
    bit_names(p[o], kSuppCmds[o]);
    // Read Local Supported Commands (octet 14 bit 4) is listed after octet 16.
    if (o == 16 && (p[14] & 0x10)) ScrLog(0, "%sRead Local Supported Commands", DISP_CONT);
  }
  return p + (count > 0 ? count : 0);
}

void HCIDispEIR(tDISP_CUR& c) {
  UINT32 len = c.left();
  if (len == 0) return;
  ScrLog(0, "%40s", "Extended Inquiry Response");
  const UINT8* end = c.p + len;
  while (c.p < end) {
    UINT8 l = *c.p;
    if (l == 0) {
      c.p++;
      break;
    }
    if (end - c.p < 2) {
      c.p = end;
      break;
    }
    UINT8 t = c.p[1];
    ScrLog(0, "%40s : Length = %d, Type = 0x%02X", eir_type_name(t), l, t);
    // A structure that runs past the data shows what is inside and ends the walk.
    UINT32 n = l - 1u;
    UINT32 inside = (UINT32)(end - c.p - 2);
    eir_structure(t, c.p + 2, n < inside ? n : inside);
    if (n > inside) {
      c.p = end;
      break;
    }
    c.p += 2 + n;
  }
  // The rest of the data (zero padding after the last structure) is part of it.
  c.p = end;
}

void HCIDispCmdCompl(tDISP_CUR& c) {
  static const tHCI_FIELD kHead[] = {
      {FK_1, "Num HCI Cmd Packets"}, {FK_CMD_CODE, "Cmd Code"}, {FK_END, nullptr}};
  hci_disp_chain(c, kHead);
  if (c.cut) return;
  UINT16 opcode = disp_le16(c.p - 2);
  if (opcode == 0x0000) {
    c.p = c.end;
  } else if ((opcode & 0xFC00) == 0xFC00) {
    UINT32 n = c.left();
    c.p = HCIDispArray1("Return Parameters", c.p, (int)n);
  } else if (const tHCI_DESC* d = hci_find_cmpl(opcode)) {
    hci_disp_chain(c, d->f);
  } else {
    ScrLog(0, "Error - Unknown HCI command: %u [0x%02x]", opcode, opcode);
  }
}
