// The trace-level map and the function that applies level settings
// through it.
#include "bt_trace.h"

// Level setters owned by the layers.
UINT8 BTU_SetTraceLevel(UINT8 new_level);
UINT8 L2CA_SetTraceLevel(UINT8 new_level);
UINT8 PORT_SetTraceLevel(UINT8 new_level);
UINT8 OBX_SetTraceLevel(UINT8 new_level);
UINT8 AVDT_SetTraceLevel(UINT8 new_level);
UINT8 AVRC_SetTraceLevel(UINT8 new_level);
UINT8 A2D_SetTraceLevel(UINT8 new_level);
UINT8 BIP_SetTraceLevel(UINT8 new_level);
UINT8 BNEP_SetTraceLevel(UINT8 new_level);
UINT8 BPP_SetTraceLevel(UINT8 new_level);
UINT8 BTM_SetTraceLevel(UINT8 new_level);
UINT8 DUN_SetTraceLevel(UINT8 new_level);
UINT8 GAP_SetTraceLevel(UINT8 new_level);
UINT8 GOEP_SetTraceLevel(UINT8 new_level);
UINT8 PAN_SetTraceLevel(UINT8 new_level);
UINT8 SDP_SetTraceLevel(UINT8 new_level);
UINT8 AMP_SetTraceLevel(UINT8 new_level);

const tBTTRC_FUNC_MAP bttrc_set_level_map[] = {
    {2, 3, BTU_SetTraceLevel, "TRC_HCI"},
    {4, 4, L2CA_SetTraceLevel, "TRC_L2CAP"},
    {5, 6, PORT_SetTraceLevel, "TRC_RFCOMM"},
    {7, 7, OBX_SetTraceLevel, "TRC_OBEX"},
    {8, 8, nullptr, "TRC_AVCT"},
    {9, 9, AVDT_SetTraceLevel, "TRC_AVDT"},
    {10, 10, AVRC_SetTraceLevel, "TRC_AVRC"},
    {11, 12, nullptr, "TRC_AVDT_SCB"},
    {13, 13, A2D_SetTraceLevel, "TRC_A2D"},
    {14, 14, BIP_SetTraceLevel, "TRC_BIP"},
    {15, 15, BNEP_SetTraceLevel, "TRC_BNEP"},
    {16, 16, BPP_SetTraceLevel, "TRC_BPP"},
    {17, 22, BTM_SetTraceLevel, "TRC_BTM"},
    {23, 23, DUN_SetTraceLevel, "TRC_DUN"},
    {28, 28, GAP_SetTraceLevel, "TRC_GAP"},
    {29, 29, GOEP_SetTraceLevel, "TRC_GOEP"},
    {33, 33, PAN_SetTraceLevel, "TRC_PAN"},
    {34, 34, nullptr, "TRC_SAP"},
    {35, 35, SDP_SetTraceLevel, "TRC_SDP"},
    {39, 39, AMP_SetTraceLevel, "TRC_AMP"},
    {40, 61, BTAPP_SetTraceLevel, "TRC_BTAPP"},
    {62, 62, QRE_SetProtocolTrace, "TRC_PROTOCOL"},
    {0, 0, nullptr, ""},
};
const UINT16 bttrc_map_size = sizeof(bttrc_set_level_map) / sizeof(bttrc_set_level_map[0]);
static_assert(sizeof(bttrc_set_level_map) / sizeof(bttrc_set_level_map[0]) == 23,
              "23 rows with the closing row");

tBTTRC_LEVEL_SETTING* BTA_SysSetTraceLevel(tBTTRC_LEVEL_SETTING* p_settings) {
  if (!p_settings || bttrc_set_level_map[0].first_id == 0) return p_settings;
  for (tBTTRC_LEVEL_SETTING* p = p_settings; p->module_id != 0; p++) {
    const tBTTRC_FUNC_MAP* row = bttrc_set_level_map;
    while (row->first_id != 0 && row->last_id < p->module_id) row++;
    if (row->first_id == 0 || !row->p_f || row->first_id > p->module_id) continue;
    LogMsg(TRACE_TYPE_WORD(TRACE_LAYER_BTM, TRACE_ORG_APPL, TRACE_TYPE_DEBUG),
           "BTA_SysSetTraceLevel( id:%d, level:%d ): setting/reading", p->module_id, p->level);
    p->level = row->p_f(p->level);
  }
  return p_settings;
}
