// Phonebook database task: the state of the one operation in progress and
// the phonebook objects made from the contacts database.
#pragma once
#include "bta_op_api.h"
#include "bta_pbs_co_api.h"
#include "bta_pbs_co_db.h"

#define BTA_PBS_MAX_PROPS 25
#define BTA_PBS_CARD_MEM 65535
#define BTA_PBS_PHOTO_MAX 65535
#define BTA_PBS_PHOTO_TEXT_MAX 65534
#define BTA_PBS_MAX_ROWS 23
#define BTA_PBS_CARDS_PER_READ 7

#define BTA_PBS_OWNER_21 "/data/data/com.veltrane.bt.app.system/0_21.vcf"
#define BTA_PBS_OWNER_30 "/data/data/com.veltrane.bt.app.system/0_30.vcf"

// Request codes of mailbox 0 of the phonebook task.
#define PBS_SQL_OPEN 1
#define PBS_SQL_READ 2
#define PBS_SQL_CLOSE 3
#define PBS_SQL_GETVLIST 4

typedef struct {
  // The open object: ids in the one order that listings and pulls share.
  sqlite3* db;
  tBTA_DB_STMT_CACHE* cache;
  UINT32* ids;
  UINT32 num_ids;
  tBTA_PBS_OBJ_TYPE kind;
  tBTA_PBS_OPER oper;
  UINT8 version;  // 1 vCard 2.1, 2 vCard 3.0
  UINT32 filter;  // for this object's builds only
  UINT8* card;
  UINT32 card_size;
  UINT32 read_offset;
  UINT32 next_item;  // items: the owner card (phonebook only), then the ids
  UINT32 end_item;
  bool is_sim;
  // The listing in progress.
  char (*names)[BTA_PBS_COL_LEN];
  UINT32* positions;
  UINT32 num_names;
  UINT32 vnext;
  UINT32 vremaining;
  UINT8 search_attr;
  char search_value[BTA_PBS_COL_LEN];
  // One card's properties and their values.
  tBTA_OP_CARD_PROPERTY props[BTA_PBS_MAX_PROPS];
  UINT8 num_props;
  char vals[BTA_PBS_MAX_PROPS][BTA_PBS_COL_LEN];
  char* photo_text;
} tBTA_PBS_CO_STATE;
extern tBTA_PBS_CO_STATE bta_pbs_co_st;

// Path to object kind and entry number (-1 unless the operation is an entry pull).
bool bta_pbs_is_valid_path(const char* p_path, tBTA_PBS_OPER oper, tBTA_PBS_OBJ_TYPE* p_kind,
                           INT32* p_entry);
// Loads the ids of a kind in their one order; names too when p_names is given.
bool bta_pbs_load_entries(sqlite3* db, tBTA_PBS_OBJ_TYPE kind, UINT32** pp_ids, UINT32* p_num,
                          char (**pp_names)[BTA_PBS_COL_LEN]);
// Counts the entries of a kind; false when the statement fails.
bool bta_pbs_count(sqlite3* db, tBTA_PBS_OBJ_TYPE kind, UINT32* p_count);

// Converters: fill the state's properties with the card of one id.
bool bta_pbs_app_parse_contact_entry(UINT32 id, bool first_entry);
// The contacts a request converts, ids lo to hi in rising order, are read
// with one statement per table stepped through them; the window must end
// before the request's read lock goes.
void bta_pbs_contacts_window(UINT32 lo, UINT32 hi);
void bta_pbs_contacts_window_end(void);
bool bta_pbs_app_parse_call_entry(UINT32 id);
// Builds the properties into out with the state's version and filter.
UINT16 bta_pbs_build_card(UINT8* p_out, UINT16 room);

void bta_pbs_skip_lf(char* p_text);
// Base64 text of an image as the phonebook sends it; 0 when it does not fit.
UINT32 bta_pbs_encode_photo(const UINT8* p_img, UINT32 len, char* p_out, UINT32 room);
void bta_pbs_sort_vcard_list(UINT8 order);
// Matching of a listing entry against the search value.
bool bta_pbs_vlist_match(const char* p_name, const char* p_value);
void bta_pbs_gen_vlist(const char* p_path, tBTA_PBS_VCARDLIST_PARAMS* p_params, BOOLEAN first,
                       tBTA_PBS_VLIST_ENTRY* p_entry);
void bta_pbs_vlist_free(void);
void bta_pbs_app_clean_up(void);
