// PLACEHOLDER: the security-group tag views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_show_wqs_config, "show wqs global")
RIX_NOT_BUILT(kr_show_wqs_ipsgt, "show wqs ipsgt")
