// Streaming XML parser for bodies that arrive in pieces, and the XML writers.
// The parser reports names and values as slices of the caller's bytes (or of
// its own replay buffer for a construct that crossed a piece boundary); it
// keeps no element stack and converts no character set.
#pragma once
#include <stddef.h>

#include "bt_types.h"

// A slice of the input; never NUL-terminated by the parser.
typedef struct {
  char* p;
  UINT32 len;
} tXML_STR;

typedef struct {
  void* p_owner;  // ignored by the parser
  char* p_begin;
  char* p_end;
} tXML_INPUT;

enum {
  XML_TAG = 1,
  XML_TAG_END = 2,
  XML_ATTRIBUTE = 3,
  XML_CHARDATA = 4,
  XML_ETAG = 5,
  XML_PARTIAL = 6,
  XML_COPY = 7,
  XML_END = 8,
  XML_MARK = 9,
};
typedef UINT16 tXML_PARSE_EVENT;

enum {
  XML_SUCCESS = 0,
  XML_WARNING = 1,
  XML_BUSY = 3,
  XML_STOPPED = 4,
  XML_ERR = 5,
  XML_NO_END = 6,
};
typedef UINT16 tXML_RESULT;

typedef struct {
  UINT8 stack[8];  // the callback's own; zeroed at init, never touched after
  UINT16 user_word;
  // XML_TAG_END: 1 for an empty element. XML_PARTIAL: XML_STOPPED after a
  // pause, XML_NO_END when a tail was kept. XML_COPY: the result that stood
  // when the tail was kept.
  UINT16 flag;
  union {
    struct {
      tXML_STR prefix;
      tXML_STR name;
      char* p_start;  // the tag's '<'
    } tag;
    struct {
      tXML_STR prefix;
      tXML_STR name;
      tXML_STR value;
    } attr;
    struct {
      tXML_STR value;
      BOOLEAN last;
    } ch;
    struct {
      tXML_STR prefix;
      tXML_STR name;
    } etag;
  };
  // Kept apart from the union so that a paused event survives the
  // XML_PARTIAL that follows it.
  char* p_last_stm;  // XML_PARTIAL: where the parse resumes
  struct {
    char* p_begin;     // the new piece
    char* p_last_bfr;  // the replayed tail, continued by the piece's first bytes
    UINT32 used;       // bytes of the tail
  } copy;
} tXML_EVT_DATA;

// Non-zero goes on; zero pauses the parse (XML_STOPPED) at that event, which
// is reported again when the caller repeats the call with the same input.
typedef BOOLEAN (*tXML_CBACK)(tXML_PARSE_EVENT event, tXML_EVT_DATA* p_evt, void* p_usr_data);

// The longest construct the parser keeps across pieces; a longer one is a
// syntax error rather than lost text.
#define XML_MAX_TAIL (1024u * 1024u)

typedef struct {
  char* p_begin;
  char* p_end;
  char* p_cur;
  tXML_CBACK cback;
  void* p_usr_data;
  tXML_EVT_DATA evt;
  // Owner-supplied first home of a kept tail; a null p disables tails. A
  // tail that does not fit moves to p_heap (released by XML_ClosePars).
  struct {
    char* p;
    UINT16 len;
  } last_bfr;
  tXML_STR value, prefix, name;
  tXML_RESULT pars_res;
  UINT8 status;  // 0 nothing parsed, 1 before the root, 2 inside, 3 complete
  UINT32 depth;
  // Replay: the kept tail followed by the first bytes of the next piece.
  char* p_join;
  UINT32 join_cap;
  UINT32 join_len;
  UINT32 partial_len;  // bytes of p_join that came from earlier pieces
  UINT32 join_taken;   // bytes of the current piece copied behind them
  char* p_heap;
  UINT32 heap_cap;
  // A pause: where parsing resumes and inside which construct.
  char* p_stm_end;
  UINT8 resume;
  UINT8 resume_evt;
  UINT16 resume_flag;
  BOOLEAN in_join;
  BOOLEAN warned;
} tXML_PARSER_STATE;

void XML_InitPars(tXML_PARSER_STATE* p_st, tXML_CBACK cback, void* p_usr_data);
tXML_RESULT XML_MulParse(tXML_PARSER_STATE* p_st, tXML_INPUT* p_input);
// True when the slice lies in the piece being parsed, which stays where the
// owner put it. A slice of the replay buffer is valid only during its event:
// the parser moves or reuses that buffer before the call returns, so a
// callback that keeps such a slice keeps a copy.
BOOLEAN XML_InPiece(const tXML_PARSER_STATE* p_st, const tXML_STR* p_s);
// Releases what a long tail took; the state may be initialised again after.
void XML_ClosePars(tXML_PARSER_STATE* p_st);

// Writers: append at *pp_buf, leave a NUL and move the cursor onto it. Text
// and attribute values are escaped. With p_end set, a write that would not
// fit before it (NUL included) writes nothing and returns XML_BLD_NO_ROOM.
#define XML_BLD_OK 0
#define XML_BLD_MISSING 1
#define XML_BLD_NO_ROOM 2
UINT8 XML_BufAddTag(char** pp_buf, const char* prefix, const char* tag, BOOLEAN start_tag,
                    BOOLEAN open_tag, const char* p_end = NULL);
UINT8 XML_BufAddAttribute(char** pp_buf, const char* prefix, const char* attr_name,
                          const char* attr_value, UINT8 close_kind, const char* p_end = NULL);
UINT8 XML_BufAddCharData(char** pp_buf, const char* charData, const char* p_end = NULL);

#define XML_ATTR_CONT 0
#define XML_ATTR_CLOSE 1
#define XML_ATTR_ETAG 2
