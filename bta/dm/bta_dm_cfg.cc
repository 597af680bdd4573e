// Static configuration of the device-management module.
#include "bta_dm_int.h"

namespace {

// Holds the fixed numbers that the module reads through the p_ pointers further down, while most
// of the tables stay private here. The power-mode tables form a chain: a service row gives an
// index into bta_dm_pm_spec, whose entry gives a subrating index and, per event, an action whose
// low four bits pick a sniff row of bta_dm_pm_md. Moving a row in one table therefore changes what
// the indexes in another one mean.
constexpr tBTA_DM_CFG bta_dm_cfg = {{0x40, 0x02, 0x0C}, 0x000F, 0x2000, 0x1F40, 1};

// Row 0: {unused, rows, master policy}.
constexpr tBTA_DM_RM bta_dm_rm_cfg[] = {{0, 3, 1}, {14, 1, 2}, {14, 2, 2}, {BTA_ID_AV, 0xFF, 1}};

// Read as a flat array through its pointer, so entry i of group g sits at g * 4 + i: the second
// BR/EDR value, 252000, is at index 5.
constexpr UINT32 bta_dm_amp_switch_cfg[12] = {100000, 225000, 400000, 950000,   // transfer size
                                              112000, 252000, 448000, 1064000,  // BR/EDR traffic
                                              40000,  90000,  160000, 380000};  // AMP traffic

// Zero lengths and null pointers make bta_dm_build_eir leave out both the flags and the
// manufacturer element.
constexpr tBTA_DM_EIR_CONF bta_dm_eir_cfg = {50, {0xFFFFFFFF, 0xFFFFFFFF}, 0, nullptr, 0, nullptr};

// Row 0: {0, rows, 0}.
constexpr tBTA_DM_RM bta_dm_pm_cfg[] = {{0, 14, 0},    {5, 0xFF, 0},  {9, 1, 1},     {21, 0xFF, 1},
                                        {4, 0xFF, 2},  {18, 0xFF, 4}, {10, 0xFF, 6}, {8, 0xFF, 7},
                                        {20, 0xFF, 3}, {23, 0xFF, 5}, {25, 0xFF, 2}, {24, 0xFF, 2},
                                        {6, 0xFF, 6},  {7, 0xFF, 7},  {28, 0xFF, 7}};

#define NA    \
  {           \
    {0, 0}, { \
      0, 0    \
    }         \
  }
// Fills the first choice and leaves the second as no action, so a service whose first choice has
// failed on a link asks for nothing there.
#define A(a, t) \
  {             \
    {a, t}, {   \
      0, 0      \
    }           \
  }
// Event kinds: open, close, app open, app close, SCO open, SCO close, idle,
// busy, channel change, 9.
constexpr tBTA_DM_PM_SPEC bta_dm_pm_spec[8] = {
    {0x30,
     2,
     {A(0x20, 5000), A(0x01, 0), NA, NA, A(0x40, 0), A(0x20, 5000), NA, A(0x40, 0), NA,
      A(0x80, 5000)}},
    {0x30,
     2,
     {A(0x10, 5000), A(0x01, 0), NA, NA, A(0x20, 5000), A(0x10, 5000), NA, NA, NA, A(0x80, 5000)}},
    {0x40, 2, {A(0x40, 0), A(0x01, 0), A(0x40, 0), NA, NA, NA, NA, NA, NA, NA}},
    {0x30, 3, {A(0x24, 5000), A(0x01, 0), NA, NA, NA, NA, A(0x22, 5000), A(0x24, 0), NA, NA}},
    {0x20, 2, {A(0x20, 5000), A(0x01, 0), NA, NA, NA, NA, A(0x20, 5000), A(0x40, 0), NA, NA}},
    {0x30, 1, {A(0x22, 7000), A(0x01, 0), NA, NA, NA, NA, A(0x22, 7000), A(0x22, 7000), NA, NA}},
    {0x20,
     2,
     {A(0x40, 0), A(0x01, 0), A(0x40, 0), NA, NA, NA, A(0x20, 5000), A(0x40, 0), A(0x20, 1000),
      NA}},
    {0x20,
     2,
     {A(0x40, 0), A(0x01, 0), A(0x40, 0), NA, NA, NA, A(0x20, 7000), A(0x40, 0), A(0x20, 2000),
      NA}},
};
#undef NA
#undef A

// Rows 0 to 4 are picked by the low bits of a sniff action, so 0x24 means row 4; row 5 must stay
// the park row, which bta_dm_pm_set_mode addresses by number.
constexpr tBTM_PM_PWR_MD bta_dm_pm_md[6] = {
    {800, 400, 4, 1, BTM_PM_MD_SNIFF}, {400, 200, 4, 1, BTM_PM_MD_SNIFF},
    {180, 150, 4, 1, BTM_PM_MD_SNIFF}, {150, 50, 4, 1, BTM_PM_MD_SNIFF},
    {54, 30, 4, 1, BTM_PM_MD_SNIFF},   {800, 400, 0, 0, BTM_PM_MD_PARK}};

constexpr tBTA_DM_SSR_SPEC bta_dm_ssr_spec[4] = {
    {0, 0, 0}, {1600, 2, 2}, {1200, 2, 2}, {360, 160, 2}};

}  // namespace

const tBTA_DM_CFG* p_bta_dm_cfg = &bta_dm_cfg;
const tBTA_DM_RM* p_bta_dm_rm_cfg = bta_dm_rm_cfg;
const UINT32* p_bta_dm_amp_switch_cfg = bta_dm_amp_switch_cfg;
const tBTA_DM_EIR_CONF* p_bta_dm_eir_cfg = &bta_dm_eir_cfg;
// The pointer carries no length, so readers take the number of rows from row 0; a new row has to
// be counted there.
const tBTA_DM_RM* p_bta_dm_pm_cfg = bta_dm_pm_cfg;
const tBTA_DM_PM_SPEC* p_bta_dm_pm_spec = bta_dm_pm_spec;
const tBTM_PM_PWR_MD* p_bta_dm_pm_md = bta_dm_pm_md;
const tBTA_DM_SSR_SPEC* p_bta_dm_ssr_spec = bta_dm_ssr_spec;

const UINT16 bta_service_id_to_uuid_lkup_tbl[BTA_MAX_SERVICE_ID] = {
    0x1200, 0x1101, 0x1103, 0x1111, 0x1102, 0x1108, 0x111E, 0x1105, 0x1106, 0x1109,
    0x1110, 0x1104, 0x1118, 0x111B, 0x1115, 0x1116, 0x1117, 0x112D, 0x110B, 0x110E,
    0x1124, 0x1304, 0x112F, 0x1112, 0x111F, 0x1132, 0x1400, 0x112E, 0};

// Ends at index 26, while the table above lists 29 values, so an id must be checked against 27
// first. Ids 18 and 21 both give 37, so the mapping can't be reversed.
const UINT8 bta_service_id_to_btm_srv_id_lkup_tbl[27] = {0,  1,  3,  11, 2,  12, 29, 6,  7,
                                                         9,  10, 4,  22, 35, 25, 27, 26, 40,
                                                         37, 39, 32, 37, 41, 8,  28, 44, 48};
