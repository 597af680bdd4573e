// Trace API of kstd: the trace type word, trace levels, LogMsg and the
// per-layer level gates.
#pragma once
#include <atomic>

#include "bt_types.h"

// tTRACE_TYPE: bits 0-7 kind, 8-15 origin, 16-23 layer id.
typedef UINT32 tTRACE_TYPE;
typedef UINT8 tTRACE_LAYER_ID;
typedef UINT8 tTRACE_LEVEL;

#define TRACE_TYPE_ERROR 0x00
#define TRACE_TYPE_WARNING 0x01
#define TRACE_TYPE_API 0x02
#define TRACE_TYPE_EVENT 0x03
#define TRACE_TYPE_DEBUG 0x04
#define TRACE_GET_TYPE(x) ((x)&0x000000FF)

#define TRACE_ORG_STACK 0x00000000
#define TRACE_ORG_APPL 0x00000500
#define TRACE_GET_ORG(x) (((x) >> 8) & 0xFF)

#define TRACE_LAYER_NONE 0x00
#define TRACE_LAYER_HCI 0x07
#define TRACE_LAYER_L2CAP 0x08
#define TRACE_LAYER_RFCOMM 0x09
#define TRACE_LAYER_SDP 0x0A
#define TRACE_LAYER_OBEX 0x0C
#define TRACE_LAYER_BTM 0x0D
#define TRACE_LAYER_GAP 0x0E
#define TRACE_LAYER_DUN 0x0F
#define TRACE_LAYER_GOEP 0x10
#define TRACE_LAYER_BPP 0x15
#define TRACE_LAYER_GKI 0x1A
#define TRACE_LAYER_BNEP 0x1B
#define TRACE_LAYER_PAN 0x1C
#define TRACE_LAYER_HID 0x1E
#define TRACE_LAYER_BIP 0x1F
#define TRACE_LAYER_AVP 0x20
#define TRACE_LAYER_A2D 0x21
#define TRACE_LAYER_SAP 0x22
#define TRACE_LAYER_AMP 0x23
#define TRACE_GET_LAYER(x) (((x) >> 16) & 0xFF)

#define TRACE_TYPE_WORD(layer, org, kind) \
  ((tTRACE_TYPE)(((UINT32)(layer) << 16) | (UINT32)(org) | (UINT32)(kind)))

// Levels: a message of kind k is written when the layer's level is > k.
#define BT_TRACE_LEVEL_NONE 0
#define BT_TRACE_LEVEL_ERROR 1
#define BT_TRACE_LEVEL_WARNING 2
#define BT_TRACE_LEVEL_API 3
#define BT_TRACE_LEVEL_EVENT 4
#define BT_TRACE_LEVEL_DEBUG 5
#define BT_TRACE_LEVEL_QUERY 255  // given to a setter: read the level

#define BT_DEFAULT_TRACE_LEVEL BT_TRACE_LEVEL_WARNING

// LogMsg formats at most this many characters (plus the NUL).
#define LOGMSG_FORMAT_SIZE 1012
#define LOGMSG_LINE_BUF 1024

void LogMsg(tTRACE_TYPE trace_set_mask, const char* fmt_str, ...)
    __attribute__((format(printf, 2, 3)));
// Names used by call sites with 0 to 6 format arguments.
#define LogMsg_0 LogMsg
#define LogMsg_1 LogMsg
#define LogMsg_2 LogMsg
#define LogMsg_3 LogMsg
#define LogMsg_4 LogMsg
#define LogMsg_5 LogMsg
#define LogMsg_6 LogMsg
// Time-stamped line of the protocol decoders.
void ScrLog(UINT32 trace_set_mask, const char* fmt_str, ...) __attribute__((format(printf, 2, 3)));

// Gate and write in one: the arguments are built only when the level lets
// the message through.
#define BT_TRACE(level, layer, org, kind, ...)                      \
  do {                                                              \
    if ((UINT8)(level) > (UINT8)(kind))                             \
      LogMsg(TRACE_TYPE_WORD((layer), (org), (kind)), __VA_ARGS__); \
  } while (0)

// Application and profile layer: set from the configuration and the
// framework while every task and the tick read it.
extern std::atomic<UINT8> appl_trace_level;
#define APPL_TRACE_ERROR(...) \
  BT_TRACE(appl_trace_level, TRACE_LAYER_NONE, TRACE_ORG_APPL, TRACE_TYPE_ERROR, __VA_ARGS__)
#define APPL_TRACE_WARNING(...) \
  BT_TRACE(appl_trace_level, TRACE_LAYER_NONE, TRACE_ORG_APPL, TRACE_TYPE_WARNING, __VA_ARGS__)
#define APPL_TRACE_API(...) \
  BT_TRACE(appl_trace_level, TRACE_LAYER_NONE, TRACE_ORG_APPL, TRACE_TYPE_API, __VA_ARGS__)
#define APPL_TRACE_EVENT(...) \
  BT_TRACE(appl_trace_level, TRACE_LAYER_NONE, TRACE_ORG_APPL, TRACE_TYPE_EVENT, __VA_ARGS__)
#define APPL_TRACE_DEBUG(...) \
  BT_TRACE(appl_trace_level, TRACE_LAYER_NONE, TRACE_ORG_APPL, TRACE_TYPE_DEBUG, __VA_ARGS__)

// Level settings {trace-module id, level}; a list ends with id 0.
typedef UINT8 tBTTRC_MODULE_ID;
typedef struct {
  UINT8 module_id;
  UINT8 level;
} tBTTRC_LEVEL_SETTING;

typedef UINT8 (*tBTTRC_SET_LEVEL)(UINT8 level);
typedef struct {
  UINT8 first_id;
  UINT8 last_id;
  tBTTRC_SET_LEVEL p_f;
  const char* trc_name;
} tBTTRC_FUNC_MAP;

#define BTTRC_ID_PROTOCOL 62
extern const tBTTRC_FUNC_MAP bttrc_set_level_map[];
extern const UINT16 bttrc_map_size;

tBTTRC_LEVEL_SETTING* BTA_SysSetTraceLevel(tBTTRC_LEVEL_SETTING* p_settings);
UINT8 BTAPP_SetTraceLevel(UINT8 new_level);
UINT8 QRE_SetProtocolTrace(UINT8 level);
// Loads levels from properties or the configuration file.
void QRE_InitTraceLevels(void);

// Protocol trace state read by the protocol trace gates.
#define QRE_TARGET_MODE_PROTO_TRACE 5
extern UINT8 qre_target_mode;
extern UINT32 qre_proto_trace_mask;
