// PLACEHOLDER: the adapter marks and iSCSI pinning commands are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_show_iscsi_pinning, "show iscsi pinning")
RIX_NOT_BUILT(kr_show_iscsi_nics, "show iscsi nics")
RIX_NOT_BUILT(kr_set_iscsi_nics, "set iscsi nic")
RIX_NOT_BUILT(kr_clear_iscsi_nics, "clear iscsi nic")
RIX_NOT_BUILT(kr_set_iscsi_pinning, "set iscsi pinning")
RIX_NOT_BUILT(dravik_cmd_set_morrin_wadu, "set morrin-wadu")
RIX_NOT_BUILT(dravik_cmd_clear_morrin_wadu, "clear morrin-wadu")
RIX_NOT_BUILT(dravik_cmd_show_morrin_wadu, "show morrin-wadu")
