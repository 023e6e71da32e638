// PLACEHOLDER: the MAC table views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_l2_table_dump_vlan, "show l2")
RIX_NOT_BUILT(kr_l2_table_dump_all, "show l2 all")
RIX_NOT_BUILT(kr_l2_table_dump_bdname, "show l2 bd-name")
RIX_NOT_BUILT(kr_l2_table_dump_segid, "show l2 segment")
RIX_NOT_BUILT(kr_l2_table_dump_slotwise, "show l2-slotwise")
RIX_NOT_BUILT(kr_l2_table_num_entries_dump, "show l2-num-entries")
RIX_NOT_BUILT(kr_show_l2_md_num, "show l2-macdistr-num")
