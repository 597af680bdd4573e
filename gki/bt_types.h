// Basic types shared by every layer of kstd.
#pragma once
#include <stddef.h>
#include <stdint.h>

typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
typedef bool BOOLEAN;

#ifndef TRUE
#define TRUE true
#define FALSE false
#endif

// Header at the start of every message and packet buffer.
typedef struct {
  UINT16 event;           // high byte: route (tBT_MSG_CLASS) or module id
  UINT16 len;             // payload bytes
  UINT16 offset;          // payload starts offset bytes after this header
  UINT16 layer_specific;  // free for the owning layer
} BT_HDR;
static_assert(sizeof(BT_HDR) == 8, "BT_HDR is 8 bytes");

#define BT_HDR_SIZE ((UINT16)sizeof(BT_HDR))

// Routes named by the high byte of BT_HDR.event.
typedef UINT16 tBT_MSG_CLASS;
#define BT_EVT_MASK 0xFF00
#define BT_SUB_EVT_MASK 0x00FF
#define BT_EVT_TO_BTU_HCI_EVT 0x1000
#define BT_EVT_TO_BTU_HCI_ACL 0x1100
#define BT_EVT_TO_BTU_HCI_SCO 0x1200
#define BT_EVT_TO_BTU_HCIT_ERR 0x1300
#define BT_EVT_TO_BTU_SP_EVT 0x1400
#define BT_EVT_TO_BTU_SP_DATA 0x1500
#define BT_EVT_TO_BTU_HCI_CMD 0x1600
#define BT_EVT_TO_BTU_L2C_SEG_XMIT 0x1900
#define BT_EVT_TO_LM_HCI_CMD 0x2000
#define BT_EVT_TO_LM_HCI_ACL 0x2100
#define BT_EVT_TO_LM_HCI_SCO 0x2200
#define BT_EVT_TO_LM_DIAG 0x2C00
#define BT_EVT_TO_OBX_CL_MSG 0x3100
#define BT_EVT_TO_OBX_SR_MSG 0x3200
#define BT_EVT_TO_OBX_CL_L2C_MSG 0x3400
#define BT_EVT_TO_OBX_SR_L2C_MSG 0x3500
#define BT_EVT_TO_SAP_MSG 0x3A00
#define BT_EVT_TO_START_TIMER 0x3E00
#define BT_EVT_TO_START_QUICK_TIMER 0x3F00
#define BT_EVT_TO_HCISU_CTRL 0x5000
#define BT_EVT_TO_BPP_PR_CMDS 0x6100
#define BT_EVT_TO_BPP_SND_CMDS 0x6200
#define BT_EVT_TO_BIP_CMDS 0x6300

// Bluetooth device address, most significant byte first.
#define BD_ADDR_LEN 6
typedef UINT8 BD_ADDR[BD_ADDR_LEN];
#define DEV_CLASS_LEN 3
typedef UINT8 DEV_CLASS[DEV_CLASS_LEN];
typedef UINT8 tBT_DEVICE_CLASS[DEV_CLASS_LEN];

// Byte-order helpers for wire data already known to be long enough; outside
// input is read through a checked cursor instead.
#define UINT16_TO_STREAM(p, u16)  \
  do {                            \
    *(p)++ = (UINT8)(u16);        \
    *(p)++ = (UINT8)((u16) >> 8); \
  } while (0)
#define UINT8_TO_STREAM(p, u8) \
  do {                         \
    *(p)++ = (UINT8)(u8);      \
  } while (0)
#define UINT32_TO_STREAM(p, u32)   \
  do {                             \
    *(p)++ = (UINT8)(u32);         \
    *(p)++ = (UINT8)((u32) >> 8);  \
    *(p)++ = (UINT8)((u32) >> 16); \
    *(p)++ = (UINT8)((u32) >> 24); \
  } while (0)
#define STREAM_TO_UINT8(u8, p) \
  do {                         \
    (u8) = (UINT8)(*(p));      \
    (p) += 1;                  \
  } while (0)
#define STREAM_TO_UINT16(u16, p)                                      \
  do {                                                                \
    (u16) = (UINT16)((UINT16)(*(p)) + (((UINT16)(*((p) + 1))) << 8)); \
    (p) += 2;                                                         \
  } while (0)
#define STREAM_TO_UINT32(u32, p)                                                           \
  do {                                                                                     \
    (u32) = ((UINT32)(*(p)) | ((UINT32)(*((p) + 1)) << 8) | ((UINT32)(*((p) + 2)) << 16) | \
             ((UINT32)(*((p) + 3)) << 24));                                                \
    (p) += 4;                                                                              \
  } while (0)
