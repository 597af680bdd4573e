// SDP PDUs and reassembled attribute lists: every data element on its own
// line, attribute ids and 16-bit UUIDs named.
#include <string.h>

#include "trace_int.h"

// Deeper sequences are not walked: a peer's nesting must not run the
// decoder's stack out.
#define SDP_DISP_MAX_DEPTH 16
#define SDP_DISP_MAX_PARAM 253
#define SDP_DISP_MAX_STRING 999

namespace {
// Decoder state kept between PDUs.
UINT8 SdpDisp_ServiceClassIdAttr;
UINT16 SdpDisp_ServiceClassId;
UINT8 VerNumItem;
UINT8 SdpDisp_HidReportDescAttr;
UINT8 current_pdu;
UINT8 BrowseGroupList;
UINT8 VerNumList;

const char* const sdp_pdu_descr[] = {" ???",
                                     "ERROR_RESPONSE",
                                     "SERVICE_SEARCH_REQ",
                                     "SERVICE_SEARCH_RSP",
                                     "SERVICE_ATTR_REQ",
                                     "SERVICE_ATTR_RSP",
                                     "SERVICE_SEARCH_ATTR_REQ",
                                     "SERVICE_SEARCH_ATTR_RSP"};
const char* const sdp_data_type_descr[] = {"Null",         "Uint",         "Two_Comp_Int",
                                           "UUID",         "Text_Str",     "Boolean",
                                           "Data_Ele_Seq", "Data_Ele_Alt", "Url"};
const char* const sdp_size_type_descr[] = {"1 byte",       "2 bytes",       "4 bytes",
                                           "8 bytes",      "16 bytes",      "In next byte",
                                           "In next word", "In next double"};

struct IdName {
  UINT16 id;
  const char* name;
};
const IdName kAttrNames[] = {
    {0x0000, "ATTR_ID_SERVICE_RECORD_HDL"},
    {0x0001, "ATTR_ID_SERVICE_CLASS_ID_LIST"},
    {0x0002, "ATTR_ID_SERVICE_RECORD_STATE"},
    {0x0003, "ATTR_ID_SERVICE_ID"},
    {0x0004, "ATTR_ID_PROTOCOL_DESC_LIST"},
    {0x0005, "ATTR_ID_BROWSE_GROUP_LIST"},
    {0x0006, "ATTR_ID_LANGUAGE_BASE_ATTR_ID_LIST"},
    {0x0007, "ATTR_ID_SERVICE_INFO_TIME_TO_LIVE"},
    {0x0008, "ATTR_ID_SERVICE_AVAILABILITY"},
    {0x0009, "ATTR_ID_BT_PROFILE_DESC_LIST"},
    {0x000a, "ATTR_ID_DOCUMENTATION_URL"},
    {0x000b, "ATTR_ID_CLIENT_EXE_URL"},
    {0x000c, "ATTR_ID_ICON_URL"},
    {0x000d, "ATTR_ID_ADDITION_PROTO_DESC_LISTS"},
    {0x0100, "ATTR_ID_SERVICE_NAME"},
    {0x0101, "ATTR_ID_SERVICE_DESCRIPTION"},
    {0x0102, "ATTR_ID_PROVIDER_NAME"},
    {0x0206, "ATTR_ID_HID_DESCRIPTOR_LIST"},
    {0x0207, "ATTR_ID_HID_LANGUAGE_ID_BASE"},
    {0x0208, "ATTR_ID_HID_SDP_DISABLE"},
    {0x0209, "ATTR_ID_HID_BATTERY_POWER"},
    {0x020a, "ATTR_ID_HID_REMOTE_WAKE"},
    {0x020b, "ATTR_ID_HID_PROFILE_VERSION"},
    {0x020c, "ATTR_ID_HID_LINK_SUPERVISION_TO"},
    {0x020d, "ATTR_ID_HID_NORMALLY_CONNECTABLE"},
    {0x020e, "ATTR_ID_HID_BOOT_DEVICE"},
    {0x0303, "ATTR_ID_FORMATS_OR_FAX_2_0"},
    {0x0304, "ATTR_ID_FAX_CLASS_2_OR_FRIENDLY_NAME"},
    {0x0305, "ATTR_ID_AUDIO_FEEDBACK_SUPPORT"},
    {0x0306, "ATTR_ID_NETADDRESS_OR_DEVLOCATION"},
    {0x0307, "ATTR_ID_WAP_GATEWAY"},
    {0x0308, "ATTR_ID_HOME_PAGE_URL"},
    {0x0309, "ATTR_ID_WAP_STACK_TYPE"},
    {0x030a, "ATTR_ID_SECURITY_DESCRIPTION"},
    {0x030b, "ATTR_ID_NET_ACCESS_TYPE"},
    {0x030c, "ATTR_ID_MAX_NET_ACCESS_RATE"},
    {0x030d, "ATTR_ID_IPV4_SUBNET"},
    {0x030e, "ATTR_ID_IPV6_SUBNET"},
    {0x0310, "ATTR_ID_SUPPORTED_CAPABILITIES"},
    {0x0311, "ATTR_ID_SUPPORTED_FEATURES"},
    {0x0312, "ATTR_ID_SUPPORTED_FUNCTIONS"},
    {0x0313, "ATTR_ID_TOTAL_IMAGING_DATA_CAPACITY"},
    {0x0350, "ATTR_ID_DOCUMENT_FORMATS_SUPPORTED"},
    {0x0352, "ATTR_ID_CHARACTER_REPERTOIRES_SUPPORTED"},
    {0x0354, "ATTR_ID_XHTML_IMAGE_FORMATS_SUPPORTED"},
    {0x0356, "ATTR_ID_COLOR_SUPPORTED"},
    {0x0358, "ATTR_ID_1284ID"},
    {0x035a, "ATTR_ID_PRINTER_NAME"},
    {0x035c, "ATTR_ID_PRINTER_LOCATION"},
    {0x035e, "ATTR_ID_DUPLEX_SUPPORTED"},
    {0x0360, "ATTR_ID_MEDIA_TYPES_SUPPORTED"},
    {0x0362, "ATTR_ID_MAX_MEDIA_WIDTH"},
    {0x0364, "ATTR_ID_MAX_MEDIA_LENGTH"},
    {0x0366, "ATTR_ID_ENHANCED_LAYOUT_SUPPORTED"},
    {0x0368, "ATTR_ID_RUI_FORMATS_SUPPORTED"},
    {0x0370, "ATTR_ID_RUI_REF_PRINTING_SUPPORTED"},
    {0x0372, "ATTR_ID_RUI_DIRECT_PRINTING_SUPPORTED"},
    {0x0374, "ATTR_ID_REF_PRINTING_TOP_URL"},
    {0x0376, "ATTR_ID_DIRECT_PRINTING_TOP_URL"},
    {0x0378, "ATTR_ID_PRINTER_ADMIN_RUI_TOP_URL"},
    {0x037a, "ATTR_ID_BPP_DEVICE_NAME"},
    {0x0400, "ATTR_ID_PAN_SECURITY"},
};

// Ids whose name depends on the remembered service class; columns: none
// seen, object exchange, 0x1124, 0x1200, 0x1400, any other class.
struct ClassNames {
  UINT16 id;
  const char* name[6];
};
#define SAME6(s) \
  { s, s, s, s, s, s }
const ClassNames kClassNames[] = {
    {0x0200,
     {"ATTR_ID_GROUP_ID, IP_SUBNET, VER_NUM_LIST, SPEC_ID, or HID_DEVICE_RELNUM",
      "ATTR_ID_OBX_OVR_L2CAP_PSM", "HID_DEVICE_RELNUM", "SPEC_ID", "SUPPORTED_FEATURES",
      "ATTR_ID_GROUP_ID, IP_SUBNET, or VER_NUM_LIST"}},
    {0x0201,
     {"ATTR_ID_SERVICE_DATABASE_STATE, VENDOR_ID, or HID_PARSER_VERSION",
      "ATTR_ID_SERVICE_DATABASE_STATE", "HID_PARSER_VERSION", "VENDOR_ID",
      "ATTR_ID_SERVICE_DATABASE_STATE", "ATTR_ID_SERVICE_DATABASE_STATE"}},
    {0x0202,
     {"DI_PRODUCT_ID or HID_DEVICE_SUBCLASS", "DI_PRODUCT_ID", "HID_DEVICE_SUBCLASS",
      "DI_PRODUCT_ID", "DI_PRODUCT_ID", "DI_PRODUCT_ID"}},
    {0x0203,
     {"DI_PRODUCT_VERSION or HID_COUNTRY_CODE", "DI_PRODUCT_VERSION", "HID_COUNTRY_CODE",
      "DI_PRODUCT_VERSION", "DI_PRODUCT_VERSION", "DI_PRODUCT_VERSION"}},
    {0x0204,
     {"DI_PRIMARY_RECORD or HID_VIRTUAL_CABLE", "DI_PRIMARY_RECORD", "HID_VIRTUAL_CABLE",
      "DI_PRIMARY_RECORD", "DI_PRIMARY_RECORD", "DI_PRIMARY_RECORD"}},
    {0x0205,
     {"DI_VENDOR_ID_SOURCE or HID_RECONN_INIT", "DI_VENDOR_ID_SOURCE",
      "ATTR_ID_HID_RECONNECT_INITIATE", "DI_VENDOR_ID_SOURCE", "DI_VENDOR_ID_SOURCE",
      "DI_VENDOR_ID_SOURCE"}},
    {0x0300,
     {"ATTR_ID_SERV_VERS_OR_1284ID", "ATTR_ID_SERVICE_VERSION", "ATTR_ID_SERVICE_VERSION",
      "ATTR_ID_SERVICE_VERSION", "ATTR_ID_SERVICE_VERSION", "ATTR_ID_SERVICE_VERSION"}},
    {0x0301,
     {"ATTR_ID_DATA_STORES_OR_NETWORK_OR_EXTERNAL_NETWORK",
      "ATTR_ID_DATA_STORES_OR_NETWORK_OR_EXTERNAL_NETWORK",
      "ATTR_ID_DATA_STORES_OR_NETWORK_OR_EXTERNAL_NETWORK",
      "ATTR_ID_DATA_STORES_OR_NETWORK_OR_EXTERNAL_NETWORK", "DATA_EXCH_SPEC",
      "ATTR_ID_DATA_STORES_OR_NETWORK_OR_EXTERNAL_NETWORK"}},
    {0x0302,
     {"ATTR_ID_FAX_1_OR_AUD_VOL_OR_DEV_NAME", "ATTR_ID_FAX_1_OR_AUD_VOL_OR_DEV_NAME",
      "ATTR_ID_FAX_1_OR_AUD_VOL_OR_DEV_NAME", "ATTR_ID_FAX_1_OR_AUD_VOL_OR_DEV_NAME",
      "MCAP_SUP_FEAT", "ATTR_ID_FAX_1_OR_AUD_VOL_OR_DEV_NAME"}},
};

const IdName kUuidNames[] = {
    {0x01, "PROTOCOL_SDP"},
    {0x02, "PROTOCOL_UDP"},
    {0x03, "PROTOCOL_RFCOMM"},
    {0x04, "PROTOCOL_TCP"},
    {0x05, "PROTOCOL_TCS_BIN"},
    {0x06, "PROTOCOL_TCS_AT"},
    {0x08, "PROTOCOL_OBEX"},
    {0x09, "PROTOCOL_IP"},
    {0x0a, "PROTOCOL_FTP"},
    {0x0c, "PROTOCOL_HTTP"},
    {0x0e, "PROTOCOL_WSP"},
    {0x0f, "PROTOCOL_BNEP"},
    {0x10, "PROTOCOL_UPNP"},
    {0x11, "PROTOCOL_HIDP"},
    {0x12, "PROTOCOL_HCRP_CTRL"},
    {0x14, "PROTOCOL_HCRP_DATA"},
    {0x16, "PROTOCOL_HCRP_NOTIF"},
    {0x17, "PROTOCOL_AVCTP"},
    {0x19, "PROTOCOL_AVDTP"},
    {0x1b, "PROTOCOL_CMTP"},
    {0x1d, "PROTOCOL_UDI"},
    {0x1e, "UUID_PROTOCOL_MCAP_CTRL"},
    {0x1f, "UUID_PROTOCOL_MCAP_DATA"},
    {0x0100, "PROTOCOL_L2CAP"},
    {0x1000, "SERVCLASS_SERVICE_DISCOVERY_SERVER"},
    {0x1001, "SERVCLASS_BROWSE_GROUP_DESCRIPTOR"},
    {0x1002, "SERVCLASS_PUBLIC_BROWSE_GROUP"},
    {0x1101, "SERVCLASS_SERIAL_PORT"},
    {0x1102, "SERVCLASS_LAN_ACCESS_USING_PPP"},
    {0x1103, "SERVCLASS_DIALUP_NETWORKING"},
    {0x1104, "SERVCLASS_IRMC_SYNC"},
    {0x1105, "SERVCLASS_OBEX_OBJECT_PUSH"},
    {0x1106, "SERVCLASS_OBEX_FILE_TRANSFER"},
    {0x1107, "SERVCLASS_IRMC_SYNC_COMMAND"},
    {0x1108, "SERVCLASS_HEADSET"},
    {0x1109, "SERVCLASS_CORDLESS_TELEPHONY"},
    {0x110a, "SERVCLASS_AUDIO_SOURCE"},
    {0x110b, "SERVCLASS_AUDIO_SINK"},
    {0x110c, "SERVCLASS_AV_REM_CTRL_TARGET"},
    {0x110d, "SERVCLASS_ADV_AUDIO_DISTRIBUTION"},
    {0x110e, "SERVCLASS_AV_REMOTE_CONTROL"},
    {0x110f, "SERVCLASS_AV_REM_CTRL_CONTROL"},
    {0x1110, "SERVCLASS_INTERCOM"},
    {0x1111, "SERVCLASS_FAX"},
    {0x1112, "SERVCLASS_HEADSET_AUDIO_GATEWAY"},
    {0x1113, "SERVCLASS_WAP"},
    {0x1114, "SERVCLASS_WAP_CLIENT"},
    {0x1115, "SERVCLASS_PANU"},
    {0x1116, "SERVCLASS_NAP"},
    {0x1117, "SERVCLASS_GN"},
    {0x1118, "SERVCLASS_DIRECT_PRINTING"},
    {0x1119, "SERVCLASS_REFERENCE_PRINTING"},
    {0x111a, "SERVCLASS_IMAGING"},
    {0x111b, "SERVCLASS_IMAGING_RESPONDER"},
    {0x111c, "SERVCLASS_IMAGING_AUTO_ARCHIVE"},
    {0x111d, "SERVCLASS_IMAGING_REF_OBJECTS"},
    {0x111e, "SERVCLASS_HF_HANDSFREE"},
    {0x111f, "SERVCLASS_AG_HANDSFREE"},
    {0x1120, "SERVCLASS_DIR_PRT_REF_OBJ_SERVICE"},
    {0x1121, "SERVCLASS_REFLECTED_UI"},
    {0x1122, "SERVCLASS_BASIC_PRINTING"},
    {0x1123, "SERVCLASS_PRINTING_STATUS"},
    {0x1124, "SERVCLASS_HUMAN_INTERFACE"},
    {0x1125, "SERVCLASS_CABLE_REPLACEMENT"},
    {0x1126, "SERVCLASS_HCRP_PRINT"},
    {0x1127, "SERVCLASS_HCRP_SCAN"},
    {0x1128, "SERVCLASS_COMMON_ISDN_ACCESS"},
    {0x1129, "SERVCLASS_VIDEO_CONFERENCING_GW"},
    {0x112a, "SERVCLASS_UDI_MT"},
    {0x112b, "SERVCLASS_UDI_TA"},
    {0x112c, "SERVCLASS_VCP"},
    {0x112d, "SERVCLASS_SAP"},
    {0x112e, "SERVCLASS_PHONEBOOK_ACCESS_PCE"},
    {0x112f, "SERVCLASS_PHONEBOOK_ACCESS_PSE"},
    {0x1130, "SERVCLASS_PHONEBOOK_ACCESS"},
    {0x1131, "SERVCLASS_HEADSET_HS"},
    {0x1132, "UUID_SERVCLASS_MESSAGE_ACCESS"},
    {0x1133, "UUID_SERVCLASS_MESSAGE_NOTIFICATION"},
    {0x1200, "SERVCLASS_PNP_INFORMATION"},
    {0x1201, "SERVCLASS_GENERIC_NETWORKING"},
    {0x1202, "SERVCLASS_GENERIC_FILE TRANSFER"},
    {0x1203, "SERVCLASS_GENERIC_AUDIO"},
    {0x1204, "SERVCLASS_GENERIC_TELEPHONY"},
    {0x1205, "SERVCLASS_UPNP_SERVICE"},
    {0x1206, "SERVCLASS_UPNP_IP_SERVICE"},
    {0x1300, "SERVCLASS_ESDP_UPNP_IP_PAN"},
    {0x1301, "SERVCLASS_ESDP_UPNP_IP_LAP"},
    {0x1302, "SERVCLASS_ESDP_UPNP_IP_L2CAP"},
    {0x1303, "SERVCLASS_VIDEO_SOURCE"},
    {0x1304, "SERVCLASS_VIDEO_SINK"},
    {0x1305, "UUID_SERVCLASS_VIDEO_DISTRIBUTION"},
    {0x1400, "UUID_SERVCLASS_HDP_PROFILE"},
    {0x1401, "UUID_SERVCLASS_HDP_SOURCE"},
    {0x1402, "UUID_SERVCLASS_HDP_SINK"},
};
static_assert(sizeof kUuidNames / sizeof kUuidNames[0] == 94, "94 UUID names");
static_assert(sizeof kAttrNames / sizeof kAttrNames[0] +
                      sizeof kClassNames / sizeof kClassNames[0] ==
                  71,
              "71 attribute ids");

const char* find_name(const IdName* t, size_t n, UINT16 id) {
  for (size_t i = 0; i < n; i++)
    if (t[i].id == id) return t[i].name;
  return "";
}

bool is_obex_class(UINT16 u) {
  return (u >= 0x1104 && u <= 0x1107) || (u >= 0x1118 && u <= 0x111D) ||
         (u >= 0x1120 && u <= 0x1123) || (u >= 0x112E && u <= 0x1130) ||
         (u >= 0x1132 && u <= 0x1134) || (u >= 0x1400 && u <= 0x1402);
}

int class_column() {
  switch (SdpDisp_ServiceClassId) {
    case 0:
      return 0;
    case 8:
      return 1;
    case 0x1124:
      return 2;
    case 0x1200:
      return 3;
    case 0x1400:
      return 4;
    default:
      return 5;
  }
}

const char* SDPGetAttrDescr(UINT16 id) {
  if (id == 0x0001) SdpDisp_ServiceClassIdAttr = 1;
  if ((id == 0x0201 && SdpDisp_ServiceClassId == 0x1124) || id == 0x020b ||
      (id == 0x0300 && SdpDisp_ServiceClassId != 0))
    VerNumItem = 1;
  if (id == 0x0206) SdpDisp_HidReportDescAttr = 1;
  for (const auto& r : kClassNames)
    if (r.id == id) return r.name[class_column()];
  return find_name(kAttrNames, sizeof kAttrNames / sizeof kAttrNames[0], id);
}

const char* SDPGetUUID16Descr(UINT16 id) {
  return find_name(kUuidNames, sizeof kUuidNames / sizeof kUuidNames[0], id);
}

void check_browse_group_list(UINT16 v) {
  if (current_pdu == 2) BrowseGroupList = v == 0x1001;
}

void SDPDisp1(tDISP_CUR& c, const char* label) {
  if (!c.need(1)) return;
  ScrLog(0, "%40s : %u (0x%02x)", label, c.p[0], c.p[0]);
  c.p++;
}

void SDPDisp2(tDISP_CUR& c, const char* label) {
  if (!c.need(2)) return;
  if (VerNumItem) {
    VerNumItem = 0;
    ScrLog(0, "%40s : (%02x.%02x) ", "Version", c.p[0], c.p[1]);
  } else {
    ScrLog(0, "%40s : %u (0x%04x)", label, disp_be16(c.p), disp_be16(c.p));
  }
  c.p += 2;
}

void SDPDisp4(tDISP_CUR& c, const char* label) {
  if (!c.need(4)) return;
  UINT32 v = disp_be32(c.p);
  check_browse_group_list((UINT16)v);
  ScrLog(0, "%40s : %u (0x%08x)", label, v, v);
  c.p += 4;
}

// One line of at most 20 bytes; the cursor moves past all `count`.
void SDPDispArray1(tDISP_CUR& c, const char* label, UINT32 count) {
  UINT32 k = disp_min(count, c.left());
  tDISP_LINE l;
  l.add("%40s : ", label);
  for (UINT32 i = 0; i < k && i < 20; i++) l.add("%02x ", c.p[i]);
  l.emit();
  c.p += k;
  if (k < count) c.cut = true;
}

void SDPDispArray1All(tDISP_CUR& c, const char* label, UINT32 count) {
  UINT32 k = disp_min(count, c.left());
  for (UINT32 shown = 0; shown < k;) {
    tDISP_LINE l;
    l.add("%40s : ", shown ? "" : label);
    for (UINT32 i = 0; i < 20 && shown < k; i++) l.add("%02x ", c.p[shown++]);
    l.emit();
  }
  c.p += k;
  if (k < count) c.cut = true;
}

void SDPDispString(tDISP_CUR& c, const char* label, UINT32 count) {
  UINT32 k = disp_min(disp_min(count, c.left()), SDP_DISP_MAX_STRING);
  ScrLog(0, "%40s : %.*s  (len: %d)", label, (int)k, (const char*)c.p, (int)k);
  UINT32 skip = disp_min(count, c.left());
  c.p += skip;
  if (skip < count) c.cut = true;
}

void skip(tDISP_CUR& c, UINT32 n) {
  if (!c.need(n)) {
    c.p = c.end;
    return;
  }
  c.p += n;
}

// Descriptor line (and length line); false when the element's header does
// not fit.
bool SDPDispDataElemDescr(tDISP_CUR& c, UINT8* type, UINT32* size) {
  if (!c.need(1)) return false;
  UINT8 d = *c.p++;
  UINT8 t = d >> 3, si = d & 7;
  ScrLog(0, "%40s : 0x%02x [%s (0x%02x)/%s (0x%02x)]", "Data Descriptor(Type/Size)", d,
         t <= 8 ? sdp_data_type_descr[t] : "Invalid", t, sdp_size_type_descr[si], si);
  static const UINT8 kFixed[] = {1, 2, 4, 8, 16};
  *type = t;
  if (si <= 4) {
    *size = kFixed[si];
    return true;
  }
  UINT32 n = si == 5 ? 1 : si == 6 ? 2 : 4;
  if (!c.need(n)) return false;
  UINT32 v = n == 1 ? c.p[0] : n == 2 ? disp_be16(c.p) : disp_be32(c.p);
  if (n == 1) ScrLog(0, "%40s : %u (0x%02x)", "Length", v, v);
  if (n == 2) ScrLog(0, "%40s : %u (0x%04x)", "Length", v, v);
  if (n == 4) ScrLog(0, "%40s : %u (0x%08x)", "Length", v, v);
  c.p += n;
  *size = n == 4 ? (v & 0xFFFF) : v;
  return true;
}

void disp_u16_attr_desc(UINT16 x) {
  if (!VerNumList || BrowseGroupList)
    ScrLog(0, "%40s : %u (0x%04x) %s", "UINT value", x, x, SDPGetAttrDescr(x));
  else if (VerNumList == 1)
    ScrLog(0, "%40s : (%02x.%02x) ", "Version", x >> 8, x & 0xFF);
  else
    ScrLog(0, "%40s : %u (0x%04x)", "UINT value", x, x);
}

void entry_line(UINT32 v, UINT32 e) {
  ScrLog(0, "%20s : %u.%u", "Sequence entry", v, e);
}

void SDPDispDataElemSeq(tDISP_CUR& c, UINT32 len, UINT32 v, UINT8 g);

// Walks the data of the element whose descriptor comes next.
void walk_value(tDISP_CUR& c, UINT32 v, UINT8 g) {
  UINT8 t;
  UINT32 s;
  if (SDPDispDataElemDescr(c, &t, &s)) SDPDispDataElemSeq(c, s, v, g);
}

void language_base(tDISP_CUR& c, UINT32 v, UINT32& e) {
  e++;
  entry_line(v, e);
  UINT8 t;
  UINT32 n;
  if (!SDPDispDataElemDescr(c, &t, &n)) return;
  if (n % 9) {
    ScrLog(0, "Bad sequence length");
    return;
  }
  tDISP_CUR in = disp_sub(c, n);
  for (UINT32 i = 0, k = 0; i < n / 9 && !in.cut; i++, k += 3) {
    UINT32 sz;
    entry_line(v + 1, k + 1);
    if (!SDPDispDataElemDescr(in, &t, &sz) || !in.need(2)) break;
    ScrLog(0, "%40s : %c%c", "Language", in.p[0], in.p[1]);
    in.p += 2;
    entry_line(v + 1, k + 2);
    if (!SDPDispDataElemDescr(in, &t, &sz) || !in.need(2)) break;
    UINT16 enc = disp_be16(in.p);
    if (enc == 106)
      ScrLog(0, "%40s : UTF-8", "Character encoding");
    else
      ScrLog(0, "%40s : MIBenum %d", "Character encoding", enc);
    in.p += 2;
    entry_line(v + 1, k + 3);
    if (!SDPDispDataElemDescr(in, &t, &sz) || !in.need(2)) break;
    UINT16 base = disp_be16(in.p);
    if (base == 0x0100)
      ScrLog(0, "%40s : %u (0x%04x) %s", "UINT value", base, base, "PRIMARY_LANGUAGE_BASE_ID");
    else
      ScrLog(0, "Bad language base attribute ID");
    in.p += 2;
  }
  // The next entry follows the value whatever its triplets held.
  c.p = in.end;
  if (in.end < in.decl) c.cut = true;
}

// The value of an attribute id: some ids get their value walked here.
void attribute_value(tDISP_CUR& c, UINT16 a, UINT32 v, UINT8 g, UINT32& e) {
  switch (a) {
    case 0x0005:
      e++;
      entry_line(v, e);
      BrowseGroupList = 1;
      walk_value(c, v + 1, g);
      BrowseGroupList = g;
      return;
    case 0x0006:
      language_base(c, v, e);
      return;
    case 0x0009:
      VerNumList = 1;
      e++;
      entry_line(v, e);
      walk_value(c, v + 1, 1);
      VerNumList = g;
      return;
    case 0x0200:
    case 0x0203: {
      if (a == 0x0200 && SdpDisp_ServiceClassId == 8) return;
      if (BrowseGroupList || !c.need(1)) return;
      UINT8 d = c.p[0];
      if ((d >> 3) == 6) {
        VerNumList = 1;
        e++;
        entry_line(v, e);
        walk_value(c, v + 1, 0);
        VerNumList = 0;
      } else if ((d & 7) == 1) {
        VerNumList = 1;
        e++;
        entry_line(v, e);
        UINT8 t;
        UINT32 s;
        if (SDPDispDataElemDescr(c, &t, &s) && c.need(2)) {
          disp_u16_attr_desc(disp_be16(c.p));
          c.p += 2;
        }
        VerNumList = 0;
      }
      return;
    }
    default:
      return;
  }
}

void element(tDISP_CUR& c, UINT8 t, UINT32 s, UINT32 v, UINT8 g, UINT32& e) {
  switch (t) {
    case 1:
      if (s == 1) {
        if (!c.need(1)) return;
        const char* n = "";
        if (SdpDisp_HidReportDescAttr == 1 && c.p[0] == 0x22) n = "Report";
        if (SdpDisp_HidReportDescAttr == 1 && c.p[0] == 0x23) n = "Physical";
        if (*n) {
          ScrLog(0, "%40s : %u (0x%02x) (%s)", "UINT value", c.p[0], c.p[0], n);
          c.p++;
        } else {
          SDPDisp1(c, "UINT value");
        }
      } else if (s == 2) {
        if (!c.need(2)) return;
        UINT16 x = disp_be16(c.p);
        if (g == 1) {
          disp_u16_attr_desc(x);
          c.p += 2;
        } else if (e % 2 == 0) {
          SDPDisp2(c, "UINT value");
        } else {
          disp_u16_attr_desc(x);
          c.p += 2;
          attribute_value(c, x, v, g, e);
        }
      } else if (s == 4) {
        SDPDisp4(c, "UINT value");
      } else if (s == 8 || s == 16) {
        SDPDispArray1(c, "UINT value", s);
      } else {
        ScrLog(0, "Invalid length for UINT_TYPE");
        skip(c, s);
      }
      return;
    case 2:
      if (s == 1)
        SDPDisp1(c, "~UINT value");
      else if (s == 2)
        SDPDisp2(c, "~UINT value");
      else if (s == 4)
        SDPDisp4(c, "~UINT value");
      else if (s == 8 || s == 16)
        SDPDispArray1(c, "~UINT value", s);
      else {
        ScrLog(0, "Invalid length for ~UINT_TYPE");
        skip(c, s);
      }
      return;
    case 3:
      if (s == 2) {
        if (!c.need(2)) return;
        UINT16 u = disp_be16(c.p);
        if (SdpDisp_ServiceClassIdAttr) {
          SdpDisp_ServiceClassIdAttr = 0;
          SdpDisp_ServiceClassId = is_obex_class(u) ? 8 : u;
        }
        check_browse_group_list(u);
        ScrLog(0, "%40s : %u (0x%04x) %s", "UUID value", u, u, SDPGetUUID16Descr(u));
        c.p += 2;
      } else if (s == 4) {
        SDPDisp4(c, "UUID value");
      } else if (s == 16) {
        if (!c.need(16)) {
          c.p = c.end;
          return;
        }
        check_browse_group_list(disp_be16(c.p + 2));
        SDPDispArray1(c, "UUID value", 16);
      } else {
        ScrLog(0, "Invalid length for UUID_TYPE");
        skip(c, s);
      }
      return;
    case 4:
      if (SdpDisp_HidReportDescAttr == 1) {
        SdpDisp_HidReportDescAttr = 0;
        SDPDispArray1All(c, "Report Desc", s);
      } else if (c.need(1) && c.p[0] >= 0x20 && c.p[0] <= 0x7E) {
        SDPDispString(c, "Text_String value", s);
      } else if (s >= 2) {
        skip(c, 2);
        SDPDispString(c, "Text_String value", s - 2);
      } else {
        skip(c, s);
      }
      return;
    case 5:
      if (s == 1) {
        SDPDisp1(c, "Boolean value");
      } else {
        ScrLog(0, "Invalid length for BOOLEAN");
        skip(c, s);
      }
      return;
    case 6:
    case 7:
      SDPDispDataElemSeq(c, s, v + 1, g);
      return;
    case 8:
      SDPDispString(c, "URL value", s);
      return;
    default:
      return;
  }
}

void SDPDispDataElemSeq(tDISP_CUR& c, UINT32 len, UINT32 v, UINT8 g) {
  tDISP_CUR in = disp_sub(c, len);
  if (v > SDP_DISP_MAX_DEPTH) {
    ScrLog(0, "Sequence nested deeper than %d levels: not shown", SDP_DISP_MAX_DEPTH);
    in.p = in.end;
  }
  UINT32 e = 0;
  while (in.p < in.end && !in.cut) {
    e++;
    entry_line(v, e);
    UINT8 t;
    UINT32 s;
    if (!SDPDispDataElemDescr(in, &t, &s)) break;
    element(in, t, s, v, g, e);
  }
  c.p = in.p;
  if (in.decl > in.end) c.cut = true;
  VerNumList = 0;
}

void continuation(tDISP_CUR& c, UINT32 limit) {
  if (!c.need(1)) return;
  UINT8 n = c.p[0];
  SDPDisp1(c, "Continuation State Len");
  if (n) SDPDispArray1(c, "Cont. State Data", disp_min(n, limit));
}

// The descriptor of a parameter list: false (after its lines) when it is
// not a sequence or longer than the parameters.
bool sequence_test(tDISP_CUR& c, UINT32 plen, UINT32* size, UINT32 dump) {
  UINT8 t;
  if (!SDPDispDataElemDescr(c, &t, size)) return false;
  if (t != 6 || *size > plen) {
    ScrLog(0, t != 6 ? "Wrong descriptor type" : "Bad sequence length");
    SDPDispArray1(c, "Next few bytes", disp_min(dump, c.left()));
    return false;
  }
  return true;
}

// Attribute list response (5 and 7): walked, or dumped when it is only
// part of the list.
void attr_list_rsp(tDISP_CUR& c, UINT32 plen, bool fragment, const char* count_label,
                   const char* heading) {
  if (!c.need(2)) return;
  UINT32 n = disp_be16(c.p);
  SDPDisp2(c, count_label);
  const UINT8* list = c.p;
  bool cont = fragment || (n < c.left() && list[n] != 0);
  if (cont) {
    SDPDispArray1(c, "List Data ...", disp_min(disp_min(n, 16), c.left()));
    c.p = list;
    if (!c.need(n)) return;
    c.p = list + n;
  } else {
    if (heading) ScrLog(0, "%s", heading);
    UINT32 s;
    if (!sequence_test(c, plen, &s, 10)) return;
    SDPDispDataElemSeq(c, s, 1, 0);
  }
  continuation(c, 16);
}

void params(tDISP_CUR& c, UINT8 id, UINT32 plen, bool fragment) {
  UINT32 s;
  switch (id) {
    case 1:
      SDPDisp2(c, "Error code");
      if (plen > 2) SDPDispArray1(c, "Error text", plen - 2);
      return;
    case 2:
      ScrLog(0, "Service Search Pattern:");
      if (!sequence_test(c, plen, &s, 10)) return;
      SDPDispDataElemSeq(c, s, 1, 0);
      SDPDisp2(c, "Max Service Record Count");
      continuation(c, 16);
      return;
    case 3: {
      SDPDisp2(c, "Total Service Record Count");
      if (!c.need(2)) return;
      UINT32 n = disp_be16(c.p);
      SDPDisp2(c, "Current Service Record Count");
      for (UINT32 i = 0; i < disp_min(n, 12) && !c.cut; i++) {
        char label[24];
        snprintf(label, sizeof label, "Handle: %d", (int)i);
        SDPDisp4(c, label);
      }
      continuation(c, 10);
      return;
    }
    case 4:
      SDPDisp4(c, "Service Record Handle");
      SDPDisp2(c, "Max Attribute Len");
      if (c.cut || !sequence_test(c, plen, &s, 10)) return;
      ScrLog(0, "Requested Attribute ID List:");
      SDPDispDataElemSeq(c, s, 1, 1);
      continuation(c, 16);
      return;
    case 5:
      attr_list_rsp(c, plen, fragment, "Attribute List Byte Count", nullptr);
      return;
    case 6: {
      if (!sequence_test(c, plen, &s, 10)) return;
      ScrLog(0, "Service Search Pattern:");
      SDPDispDataElemSeq(c, s, 1, 0);
      SDPDisp2(c, "Max Attribute Byte Count");
      if (c.cut) return;
      ScrLog(0, "Requested Attribute ID List:");
      UINT8 t;
      if (SDPDispDataElemDescr(c, &t, &s)) SDPDispDataElemSeq(c, s, 1, 1);
      continuation(c, 16);
      return;
    }
    case 7:
      attr_list_rsp(c, plen, fragment, "Attribute Lists Byte Count", "Attribute Lists:");
      return;
  }
}
}  // namespace

void RPC_DispSdp(BT_HDR* p_buf, BOOLEAN is_rcvd, BOOLEAN is_cont) {
  if (!(ScrProtocolTraceFlag & 0x10)) return;
  SdpDisp_ServiceClassId = 0;
  ScrLog(0, "--");
  const UINT8* p = disp_payload(p_buf);
  const char* dir = is_rcvd ? "Rcvd" : "Sent";
  if (p_buf->len < 5) {
    ScrLog(0, "%s SDP message.  Too short for its header: %d bytes", dir, p_buf->len);
    return;
  }
  UINT8 id = p[0];
  UINT16 tid = disp_be16(p + 1), plen = disp_be16(p + 3);
  if (id < 1 || id > 7) {
    ScrLog(0, "%s SDP message.  INVALID PDU Id: %d  Trans: %d Param Len: %d", dir, id, tid, plen);
    return;
  }
  ScrLog(0, "%s SDP message.  PDU Id: %s  (Hex: 0x%02x) Trans: %d Param Len: %d", dir,
         sdp_pdu_descr[id], id, tid, plen);
  if (plen > SDP_DISP_MAX_PARAM) {
    ScrLog(0, "Bad param length");
    return;
  }
  current_pdu = id;
  tDISP_CUR c = disp_cur(p + 5, plen, p_buf->len - 5u);
  params(c, id, plen, is_cont);
  ScrLog(0, "--");
}

void RPC_DispSdpFullList(UINT8* p_data, UINT16 len, BOOLEAN) {
  if (!(ScrProtocolTraceFlag & 0x10)) return;
  ScrLog(0, "--");
  ScrLog(0, "Full Attribute List:");
  tDISP_CUR c = disp_cur(p_data, len, len);
  UINT32 s;
  if (sequence_test(c, len, &s, 16)) SDPDispDataElemSeq(c, s, 1, 0);
  ScrLog(0, "--");
}
