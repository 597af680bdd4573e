// Address, class-of-device and text utilities of the profile layer.
#include "bta_sys_utl.h"

#include <string.h>

#include "btm_api.h"
#include "utl_api.h"

const BD_ADDR bd_addr_any = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

int bdcmpany(const BD_ADDR a) {
  return bdcmp(a, bd_addr_any);
}

UINT8* bdsetany(BD_ADDR a) {
  bdcpy(a, bd_addr_any);
  return a;
}

INT16 utl_str2int(const char* p_s) {
  while (*p_s == ' ') p_s++;
  if (*p_s == 0) return -1;
  INT32 v = 0;
  for (; *p_s; p_s++) {
    if (*p_s < '0' || *p_s > '9') return -1;
    v = v * 10 + (*p_s - '0');
    if (v > 32767) return -1;
  }
  return (INT16)v;
}

int utl_strucmp(const char* p_s, const char* p_t) {
  for (; *p_s; p_s++, p_t++) {
    if (*p_t == 0) return 1;
    char c = *p_t;
    if (c >= 'a' && c <= 'z') c = (char)(c - ('a' - 'A'));
    if (*p_s != c) return -1;
  }
  return 0;
}

UINT8 utl_itoa(UINT16 i, char* p_s) {
  char tmp[6];
  int n = 0;
  do {
    tmp[n++] = (char)('0' + i % 10);
    i /= 10;
  } while (i);
  for (int k = 0; k < n; k++) p_s[k] = tmp[n - 1 - k];
  p_s[n] = 0;
  return (UINT8)n;
}

BOOLEAN utl_isintstr(const char* p_s) {
  for (; *p_s; p_s++)
    if (!((*p_s >= '0' && *p_s <= '9') || *p_s == ';')) return FALSE;
  return TRUE;
}

BOOLEAN utl_isdialstr(const char* p_s) {
  for (; *p_s; p_s++)
    if (!((*p_s >= '0' && *p_s <= '9') || strchr("*#+;ABC", *p_s))) return FALSE;
  return TRUE;
}

BOOLEAN utl_set_device_class(tUTL_DEV_CLASS* p_cod, UINT8 cmd) {
  const UINT8* c = BTM_ReadDeviceClass();
  UINT16 service = (UINT16)(c[0] << 8 | (c[1] & 0xE0));
  UINT8 major = c[1] & 0x1F;
  UINT8 minor = c[2] & 0xFC;
  auto set_major_minor = [&] {
    major = p_cod->major & 0x1F;
    minor = p_cod->minor & 0xFC;
  };
  switch (cmd) {
    case UTL_SET_COD_MAJOR_MINOR:
      set_major_minor();
      break;
    case UTL_SET_COD_SERVICE_CLASS:
      p_cod->service &= 0xFFE0;
      service |= p_cod->service;
      break;
    case UTL_CLR_COD_SERVICE_CLASS:
      p_cod->service &= 0xFFE0;
      service &= (UINT16)~p_cod->service;
      break;
    case UTL_SET_COD_ALL:
      p_cod->service &= 0xFFE0;
      service |= p_cod->service;
      set_major_minor();
      break;
    case UTL_INIT_COD:
      service = p_cod->service & 0xFFE0;
      set_major_minor();
      break;
    default:
      return FALSE;
  }
  DEV_CLASS d = {(UINT8)(service >> 8), (UINT8)((service & 0xE0) | major), minor};
  return BTM_SetDeviceClass(d) == 0;
}

void utl_freebuf(void** p) {
  if (*p) {
    GKI_freebuf(*p);
    *p = nullptr;
  }
}
