// The headset and hands-free AT command tables; the row index is the
// command number passed to the command callback.
#include "bta_ag_int.h"

// Lists the AT commands accepted for each service, with the argument forms allowed, the argument
// type and the range of a numeric argument. The matcher walks a table from the top until the row
// with the empty name, so that row must stay last. Because the row index is handed on as the
// command number, the order here must agree with the command enum and the event tables in the
// command code. The range is applied only to the set form of integer rows: +VGS=15 passes and
// +VGS=16 is refused, while the bounds on string rows have no effect in the matcher.
const tBTA_AG_AT_ENTRY bta_ag_hsp_cmd[] = {
    {"+CKPD", BTA_AG_AT_SET, BTA_AG_AT_INT, 200, 200},
    {"+VGS", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 15},
    {"+VGM", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 15},
    {"", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0}};

const tBTA_AG_AT_ENTRY bta_ag_hfp_cmd[] = {
    {"A", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"D", BTA_AG_AT_NONE | BTA_AG_AT_FREE, BTA_AG_AT_STR, 0, 0},
    {"+VGS", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 15},
    {"+VGM", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 15},
    {"+CCWA", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 1},
    {"+CHLD", BTA_AG_AT_SET | BTA_AG_AT_TEST, BTA_AG_AT_STR, 0, 4},
    {"+CHUP", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+CIND", BTA_AG_AT_READ | BTA_AG_AT_TEST, BTA_AG_AT_STR, 0, 0},
    {"+CLIP", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 1},
    {"+CMER", BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 0},
    {"+VTS", BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 0},
    {"+BINP", BTA_AG_AT_SET, BTA_AG_AT_INT, 1, 1},
    {"+BLDN", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+BVRA", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 1},
    {"+BRSF", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 32767},
    {"+NREC", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 0},
    {"+CNUM", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+BTRH", BTA_AG_AT_READ | BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 2},
    {"+CLCC", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+COPS", BTA_AG_AT_READ | BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 0},
    {"+CMEE", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 1},
    {"+BIA", BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 20},
    {"+CBC", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 100},
    {"+BCC", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0},
    {"+BCS", BTA_AG_AT_SET, BTA_AG_AT_INT, 0, 32767},
    {"+BAC", BTA_AG_AT_SET, BTA_AG_AT_STR, 0, 0},
    {"", BTA_AG_AT_NONE, BTA_AG_AT_STR, 0, 0}};

