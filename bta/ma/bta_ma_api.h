// bMessage objects: the record model, its builder and parser, and the memory
// and file streams that they, the listings and the event reports write to.
#pragma once
#include <stdio.h>

#include "bt_types.h"

typedef UINT8 tBTA_MA_STATUS;
#define BTA_MA_STATUS_OK 0
#define BTA_MA_STATUS_FAIL 1

typedef UINT8 tBTA_MA_MSG_TYPE;
#define BTA_MA_MSG_TYPE_EMAIL 0x01
#define BTA_MA_MSG_TYPE_SMS_GSM 0x02
#define BTA_MA_MSG_TYPE_SMS_CDMA 0x04
#define BTA_MA_MSG_TYPE_MMS 0x08

typedef UINT8 tBTA_MA_CHARSET;
#define BTA_MA_CHARSET_NATIVE 0
#define BTA_MA_CHARSET_UTF_8 1
#define BTA_MA_CHARSET_UNKNOWN 2

typedef UINT8 tBTA_MA_BMSG_ENCODING;
#define BTA_MA_BMSG_ENC_8BIT 0
#define BTA_MA_BMSG_ENC_MAX 14

typedef UINT8 tBTA_MA_BMSG_LANGUAGE;
#define BTA_MA_BMSG_LANG_UNSPECIFIED 0
#define BTA_MA_BMSG_LANG_MAX 11

typedef UINT8 tBTA_MA_VCARD_VERSION;
#define BTA_MA_VERSION_2_1 0
#define BTA_MA_VERSION_3_0 1

typedef UINT8 tBTA_MA_VCARD_PROP_KIND;
#define BTA_MA_VCARD_PROP_N 0
#define BTA_MA_VCARD_PROP_FN 1
#define BTA_MA_VCARD_PROP_TEL 2
#define BTA_MA_VCARD_PROP_EMAIL 3
#define BTA_MA_VCARD_PROP_MAX 4

typedef UINT8 tBTA_MA_NOTIF_TYPE;
typedef UINT8 tBTA_MA_RCV_STATUS;
typedef UINT8 tBTA_MA_MSG_HANDLE[8];

extern const char* const bmsg_body_encoding[BTA_MA_BMSG_ENC_MAX];
extern const char* const bmsg_body_language[BTA_MA_BMSG_LANG_MAX];
extern const char* const vcard_prop_name[BTA_MA_VCARD_PROP_MAX];

typedef struct t_bta_ma_vcard_prop {
  char* p_param;
  char* p_value;
  struct t_bta_ma_vcard_prop* p_next;
} tBTA_MA_VCARD_PROP;

typedef struct t_bta_ma_bmsg_vcard {
  tBTA_MA_VCARD_VERSION version;
  tBTA_MA_VCARD_PROP* p_prop[BTA_MA_VCARD_PROP_MAX];
  struct t_bta_ma_bmsg_vcard* p_next;
} tBTA_MA_BMSG_VCARD;

typedef struct t_bta_ma_bmsg_message {
  char* p_text;
  struct t_bta_ma_bmsg_message* p_next;
} tBTA_MA_BMSG_MESSAGE;

typedef struct t_bta_ma_bmsg_content {
  tBTA_MA_BMSG_MESSAGE* p_message;
  tBTA_MA_BMSG_MESSAGE* p_last;  // cursor: append point, then read position
  struct t_bta_ma_bmsg_content* p_next;
} tBTA_MA_BMSG_CONTENT;

typedef struct {
  UINT16 part_id;
  UINT8 is_multipart;
  tBTA_MA_BMSG_ENCODING encoding;
  tBTA_MA_BMSG_LANGUAGE language;
  tBTA_MA_CHARSET charset;
  tBTA_MA_BMSG_CONTENT* p_content;
} tBTA_MA_BMSG_BODY;

typedef struct t_bta_ma_bmsg_envelope {
  tBTA_MA_BMSG_VCARD* p_recip;
  struct t_bta_ma_bmsg_envelope* p_envelope;
  tBTA_MA_BMSG_BODY* p_body;
} tBTA_MA_BMSG_ENVELOPE;

typedef struct {
  UINT8 read_sts;
  tBTA_MA_MSG_TYPE msg_type;
  char* p_folder;
  tBTA_MA_BMSG_VCARD* p_orig;
  tBTA_MA_BMSG_ENVELOPE* p_envelope;
} tBTA_MA_BMSG_RECORD;

#define BTA_MA_STREAM_TYPE_MEMORY 0
#define BTA_MA_STREAM_TYPE_FILE 1
#define BTA_MA_STREAM_STATUS_OK 0
#define BTA_MA_STREAM_STATUS_OVERFLOW 1
#define BTA_MA_STREAM_STATUS_FAIL 2

#define BTA_MA_CO_INVALID nullptr
typedef FILE* tBTA_MA_CO_FILE;

typedef struct {
  UINT8 type;
  UINT8 status;
  UINT16 size;
  UINT8* p_buffer;
  UINT8* p_next;
  tBTA_MA_CO_FILE fd;
} tBTA_MA_OBJ_STREAM;

// Open flags, as the file-system call-outs take them.
#define BTA_MA_O_RDONLY 0x0000
#define BTA_MA_O_WRONLY 0x0001
#define BTA_MA_O_RDWR 0x0002
#define BTA_MA_O_MODE_MASK 0x0003
#define BTA_MA_O_TRUNC 0x1000

// Records.
tBTA_MA_BMSG_RECORD* BTA_MaBmsgCreate(void);
void BTA_MaBmsgFree(tBTA_MA_BMSG_RECORD* p_msg);
void BTA_MaBmsgSetFolder(tBTA_MA_BMSG_RECORD* p_msg, const char* p_folder);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgAddOrigToBmsg(tBTA_MA_BMSG_RECORD* p_msg);
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgAddEnvToBmsg(tBTA_MA_BMSG_RECORD* p_msg);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgAddRecipToEnv(tBTA_MA_BMSG_ENVELOPE* p_env);
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgAddEnvToEnv(tBTA_MA_BMSG_ENVELOPE* p_env);
tBTA_MA_BMSG_BODY* BTA_MaBmsgAddBodyToEnv(tBTA_MA_BMSG_ENVELOPE* p_env);
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgAddContentToBody(tBTA_MA_BMSG_BODY* p_body);
void BTA_MaBmsgAddMsgContent(tBTA_MA_BMSG_CONTENT* p_content, const char* p_text);
tBTA_MA_VCARD_PROP* BTA_MaBmsgAddVcardProp(tBTA_MA_BMSG_VCARD* p_vcard,
                                           tBTA_MA_VCARD_PROP_KIND kind, const char* p_value,
                                           const char* p_param);

void BTA_MaBmsgSetReadSts(tBTA_MA_BMSG_RECORD* p_msg, UINT8 read_sts);
UINT8 BTA_MaBmsgGetReadSts(const tBTA_MA_BMSG_RECORD* p_msg);
void BTA_MaBmsgSetMsgType(tBTA_MA_BMSG_RECORD* p_msg, tBTA_MA_MSG_TYPE type);
tBTA_MA_MSG_TYPE BTA_MaBmsgGetMsgType(const tBTA_MA_BMSG_RECORD* p_msg);
char* BTA_MaBmsgGetFolder(const tBTA_MA_BMSG_RECORD* p_msg);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetOrigFromBmsg(const tBTA_MA_BMSG_RECORD* p_msg);
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgGetEnv(const tBTA_MA_BMSG_RECORD* p_msg);
tBTA_MA_BMSG_ENVELOPE* BTA_MaBmsgGetNextEnv(const tBTA_MA_BMSG_ENVELOPE* p_env);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetRecipFromEnv(const tBTA_MA_BMSG_ENVELOPE* p_env);
tBTA_MA_BMSG_BODY* BTA_MaBmsgGetBodyFromEnv(const tBTA_MA_BMSG_ENVELOPE* p_env);
void BTA_MaBmsgSetBodyEncoding(tBTA_MA_BMSG_BODY* p_body, tBTA_MA_BMSG_ENCODING encoding);
tBTA_MA_BMSG_ENCODING BTA_MaBmsgGetBodyEncoding(const tBTA_MA_BMSG_BODY* p_body);
void BTA_MaBmsgSetBodyPartid(tBTA_MA_BMSG_BODY* p_body, UINT16 part_id);
UINT16 BTA_MaBmsgGetBodyPartid(const tBTA_MA_BMSG_BODY* p_body);
BOOLEAN BTA_MaBmsgIsBodyMultiPart(const tBTA_MA_BMSG_BODY* p_body);
void BTA_MaBmsgSetBodyCharset(tBTA_MA_BMSG_BODY* p_body, tBTA_MA_CHARSET charset);
tBTA_MA_CHARSET BTA_MaBmsgGetBodyCharset(const tBTA_MA_BMSG_BODY* p_body);
void BTA_MaBmsgSetBodyLanguage(tBTA_MA_BMSG_BODY* p_body, tBTA_MA_BMSG_LANGUAGE language);
tBTA_MA_BMSG_LANGUAGE BTA_MaBmsgGetBodyLanguage(const tBTA_MA_BMSG_BODY* p_body);
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgGetContentFromBody(const tBTA_MA_BMSG_BODY* p_body);
tBTA_MA_BMSG_CONTENT* BTA_MaBmsgGetNextContent(const tBTA_MA_BMSG_CONTENT* p_content);
char* BTA_MaBmsgGetMsgContent(tBTA_MA_BMSG_CONTENT* p_content);
char* BTA_MaBmsgGetNextMsgContent(tBTA_MA_BMSG_CONTENT* p_content);
tBTA_MA_BMSG_VCARD* BTA_MaBmsgGetNextVcard(const tBTA_MA_BMSG_VCARD* p_vcard);
void BTA_MaBmsgSetVcardVersion(tBTA_MA_BMSG_VCARD* p_vcard, tBTA_MA_VCARD_VERSION version);
tBTA_MA_VCARD_VERSION BTA_MaBmsgGetVcardVersion(const tBTA_MA_BMSG_VCARD* p_vcard);
tBTA_MA_VCARD_PROP* BTA_MaBmsgGetVcardProp(const tBTA_MA_BMSG_VCARD* p_vcard,
                                           tBTA_MA_VCARD_PROP_KIND kind);
tBTA_MA_VCARD_PROP* BTA_MaBmsgGetNextVcardProp(const tBTA_MA_VCARD_PROP* p_prop);
char* BTA_MaBmsgGetVcardPropValue(const tBTA_MA_VCARD_PROP* p_prop);
char* BTA_MaBmsgGetVcardPropParam(const tBTA_MA_VCARD_PROP* p_prop);

// Builder and parser.
tBTA_MA_STATUS BTA_MaBuildMapBmsgObj(tBTA_MA_BMSG_RECORD* p_msg, tBTA_MA_OBJ_STREAM* p_stream);
tBTA_MA_STATUS BTA_MaParseMapBmsgObj(tBTA_MA_BMSG_RECORD* p_msg, tBTA_MA_OBJ_STREAM* p_stream);

// Streams.
BOOLEAN BTA_MaInitMemStream(tBTA_MA_OBJ_STREAM* p_stream, UINT8* p_buffer, UINT16 size);
BOOLEAN BTA_MaInitFileStream(tBTA_MA_OBJ_STREAM* p_stream, const char* p_path, UINT16 flags);
void BTA_MaCloseStream(tBTA_MA_OBJ_STREAM* p_stream);
BOOLEAN bta_ma_stream_str(tBTA_MA_OBJ_STREAM* p_stream, const char* p_str);
BOOLEAN bta_ma_stream_buf(tBTA_MA_OBJ_STREAM* p_stream, UINT16 len, const UINT8* p_buf);
BOOLEAN bta_ma_stream_value(tBTA_MA_OBJ_STREAM* p_stream, UINT32 value);
BOOLEAN bta_ma_stream_boolean_yes_no(tBTA_MA_OBJ_STREAM* p_stream, BOOLEAN flag);
BOOLEAN bta_ma_stream_handle(tBTA_MA_OBJ_STREAM* p_stream, const tBTA_MA_MSG_HANDLE handle);
UINT16 bta_ma_stream_used_size(const tBTA_MA_OBJ_STREAM* p_stream);
BOOLEAN bta_ma_stream_ok(const tBTA_MA_OBJ_STREAM* p_stream);
// One character; false at the end of input (the character is then 0).
BOOLEAN bta_ma_get_char(tBTA_MA_OBJ_STREAM* p_stream, char* p_c);

// File call-outs of the streams.
tBTA_MA_CO_FILE bta_ma_co_open(const char* p_path, UINT16 flags);
int bta_ma_co_read(tBTA_MA_CO_FILE fd, void* p_buf, size_t len);
int bta_ma_co_write(tBTA_MA_CO_FILE fd, const void* p_buf, size_t len);
void bta_ma_co_close(tBTA_MA_CO_FILE fd);

// Conversions; null for a value without a name.
const char* bta_ma_msg_typ_to_string(tBTA_MA_MSG_TYPE type);
const char* bta_ma_evt_typ_to_string(tBTA_MA_NOTIF_TYPE type);
const char* bta_ma_rcv_status_to_string(tBTA_MA_RCV_STATUS status);
void bta_ma_convert_hex_str_to_64bit_handle(const char* p_hex_str, tBTA_MA_MSG_HANDLE handle);
