// Discovery state set-up at stack start and after a device reset.
#include <string.h>

#include "btm_sdp_wrap.h"

void btm_discovery_db_init(void) {
  memset(&btm_disc_cb, 0, sizeof(btm_disc_cb));
  btm_disc_cb.p_disc_db = &btm_disc_cb.disc_db.db;
  btm_disc_cb.num_uuid_filters = 1;
  btm_disc_cb.uuid_filters[0].len = 2;
  btm_disc_cb.uuid_filters[0].uu.uuid16 = UUID_SERVCLASS_PUBLIC_BROWSE_GROUP;
  SDP_InitDiscoveryDb(btm_disc_cb.p_disc_db, BTM_DISC_DB_SIZE, 1, btm_disc_cb.uuid_filters, 0,
                      nullptr);
}
