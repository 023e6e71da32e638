// PLACEHOLDER: the host card, version, uptime and profile views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_card_version, "show version")
RIX_NOT_BUILT(kr_card_dump, "show card")
RIX_NOT_BUILT(kr_show_dov_uptime, "show dov uptime")
RIX_NOT_BUILT(kr_show_system_profile, "show profile")
