// Object formats and the file extensions that name them.
#include <string.h>
#include <strings.h>

#include "bta_op_api.h"

// Names the object formats and finds one from a file name's extension; both tables must keep the
// order of the format numbers.
const char* const bta_ops_fmt_2_string[7] = {"Other",    "vCard 2.1", "vCard 3.0", "vCal 1.0",
                                             "vCal 2.0", "vNote",     "vMessage"};

tBTA_OP_FMT bta_op_fmt_from_name(const char* p_name) {
  static const char* const ext[] = {"vcf", "vcd", "vcs", "ics", "vnt", "vmg"};
  const char* dot = p_name ? strrchr(p_name, '.') : nullptr;
  if (!dot) return BTA_OP_OTHER_FMT;
  // Index + 1 is the format: "ics" at index 3 gives 4, BTA_OP_ICAL_FMT.
  for (UINT8 i = 0; i < 6; i++)
    if (strcasecmp(dot + 1, ext[i]) == 0) return (tBTA_OP_FMT)(i + 1);
  return BTA_OP_OTHER_FMT;
}
