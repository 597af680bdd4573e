// Small utilities of the profile layer: addresses, class of device, text.
#pragma once
#include "bt_types.h"

extern const BD_ADDR bd_addr_any;

typedef struct {
  UINT8 minor;
  UINT8 major;
  UINT16 service;
} tUTL_DEV_CLASS;

#define UTL_SET_COD_MAJOR_MINOR 0x01
#define UTL_SET_COD_SERVICE_CLASS 0x02
#define UTL_CLR_COD_SERVICE_CLASS 0x04
#define UTL_SET_COD_ALL 0x08
#define UTL_INIT_COD 0x0A

int bdcmpany(const BD_ADDR a);
UINT8* bdsetany(BD_ADDR a);
INT16 utl_str2int(const char* p_s);
int utl_strucmp(const char* p_s, const char* p_t);
UINT8 utl_itoa(UINT16 i, char* p_s);
BOOLEAN utl_isintstr(const char* p_s);
BOOLEAN utl_isdialstr(const char* p_s);
BOOLEAN utl_set_device_class(tUTL_DEV_CLASS* p_cod, UINT8 cmd);
void utl_freebuf(void** p);
