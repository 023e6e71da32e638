// PLACEHOLDER: the ACL views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_show_acl, "show acl")
RIX_NOT_BUILT(kr_show_acl_pinst, "show acl pinst")
RIX_NOT_BUILT(kr_show_acl_policy, "dump acl policy")
RIX_NOT_BUILT(kr_acl_show_pinst_tbl, "show acl pinst tables")
RIX_NOT_BUILT(kr_acl_show_pacl_entry, "dump pacl entry")
