// GPS command stream carried in vendor command 0xFC89.
#pragma once
#include "hci_ext.h"

#define GPS_MAX_CMD_BYTES 199

// Results towards the command queue.
#define GPS_RETRY 0
#define GPS_STOP 1
#define GPS_SEND 2

// Stream analysis results.
#define GPS_FRAG_WHOLE 0
#define GPS_FRAG_PARTIAL 1
#define GPS_FRAG_TYPE_ONLY 2
#define GPS_FRAG_ERROR 3

BOOLEAN btu_hcif_is_gps_cmd(const BT_HDR* b);
// Position where missing bytes go, how many are missing and the length of
// the whole commands at the start.
UINT8 btu_hcif_is_gps_fragmented(BT_HDR* b, UINT16* p_pos, UINT16* p_missing, UINT16* p_whole);
UINT16 btu_hcif_get_next_gps_command(BT_HDR* b, UINT16 limit, UINT16* p_start);
BOOLEAN btu_hcif_get_gps_next_byte(BT_HDR* first, UINT8* p_byte);
UINT8 btu_hcif_get_gps_fragment(BT_HDR* first, UINT16 m, UINT8* p_out);
void btu_hcif_chop_gps_packet(BT_HDR* b, BT_HDR* n_buf, UINT16 limit);
UINT16 btu_hcif_get_next_gps_packet(BT_HDR* src, UINT16 room);
