// Text, address and hex conversions shared by configuration, start-up and
// the protocol decoders; address helpers.
#pragma once
#include "bt_types.h"

void scru_ascii_2_uint(const char* p_ascii, UINT8 width, void* p_out);
void scru_ascii_2_bdaddr(const char* p_ascii, BD_ADDR bd_addr);
void scru_ascii_2_dev_class(const char* p_ascii, DEV_CLASS dev_class);
void scru_bdaddr_2_ascii(const BD_ADDR bd_addr, char* p_ascii);
int scru_ascii_2_hex(const char* p_ascii, int max, UINT8* p_hex);
void scru_hex_2_ascii(const UINT8* p_hex, int len, char* p_ascii);
void scru_hex_2_string(const UINT8* p_hex, int len, char* p_out);
UINT16 scru_translate_and_copy_string(const char* p_src, UINT8* p_dst);
void scru_flip_bda(BD_ADDR dst, const BD_ADDR src);
BOOLEAN scru_hci_flow_control_event(BT_HDR* p_msg);
void scr_process_peer_msg(BT_HDR* p_msg);
void dumpbin(const void* p_data, int len);
const void* scru_dump_hex(const void* p_data, const char* p_title, int len);

void bdcpy(BD_ADDR a, const BD_ADDR b);
int bdcmp(const BD_ADDR a, const BD_ADDR b);
