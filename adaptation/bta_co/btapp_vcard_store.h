// vCard store: business cards between vCard files and the contacts database.
#pragma once
#include <sqlite3.h>

#include "bt_types.h"

#define BTAPP_VCARD_FAIL 0
#define BTAPP_VCARD_STORED 1
#define BTAPP_VCARD_DUPLICATE 2
#define BTAPP_VCARD_STORED_BESIDE 3
#define BTAPP_VCARD_REPLACED 4

#define BTAPP_VCARD_DUP_REPORT 0
#define BTAPP_VCARD_DUP_ADD 1
#define BTAPP_VCARD_DUP_REPLACE 2

typedef struct {
  UINT8 dup_action;
  UINT8 dup_found;
  UINT32 dup_id;
  UINT32 new_id;
  char name[513];
  UINT8 status;
} tBTAPP_VCARD_STORE_RESULT;

// Writes one contact ("obex://fdn/<number>;<name>" or ".../<people table>/<id>") as
// a vCard 2.1 file; 1 when written.
UINT8 btapp_vcard_build_vcard(const char* p_ref, const char* p_out);
// Builds the vCard of one contact of a table set into buf (8224 bytes).
UINT8 btapp_vcard_read_contact_entry(sqlite3* p_db, UINT8 tbl_set, UINT32 id, UINT8* p_buf,
                                     UINT16* p_len);
// Stores a received vCard file as a new contact, all of it or nothing.
tBTAPP_VCARD_STORE_RESULT btapp_vcard_store_vcard(const char* p_path, UINT16 dup_action);
