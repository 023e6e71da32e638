// PLACEHOLDER for the flow-monitoring cache, until it is built: the size of
// its per-LTL policy tables (4 tables x 569 entries), which the port table
// allocates and clears. The entry size is the cache's to set.
#include "krporttable.h"

const uint32_t kr_nf_port_policy_table_bytes = 4u * KR_PORT_TABLE_SIZE * 64u;
