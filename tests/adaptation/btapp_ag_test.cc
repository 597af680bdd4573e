// The audio gateway application's choice of a default headset among the
// stored devices.
#include <gtest/gtest.h>
#include <string.h>

#include "btapp_ag.h"
#include "btui_api.h"

// Each check looks the record up again by address, so it reads what the database holds. Choosing
// the second headset must clear the flag on the first, or both records would count as the default.
TEST(BtappAg, OneDefaultHeadsetAtATime) {
  GKI_init();
  btui_init_device_db();
  const BD_ADDR a = {0, 1, 2, 3, 4, 5}, b = {0, 1, 2, 3, 4, 6};
  tBTUI_DEVICE_RECORD* ra = btui_alloc_device_record(a);
  tBTUI_DEVICE_RECORD* rb = btui_alloc_device_record(b);
  ASSERT_TRUE(ra && rb);
  btapp_ag_set_device_default_headset(ra);
  EXPECT_TRUE(btui_get_device_record(a)->default_headset);
  btapp_ag_set_device_default_headset(rb);
  EXPECT_FALSE(btui_get_device_record(a)->default_headset);
  EXPECT_TRUE(btui_get_device_record(b)->default_headset);
  GKI_shutdown();
}
