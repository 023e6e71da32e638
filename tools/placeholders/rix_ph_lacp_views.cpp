// PLACEHOLDER: the LACP view are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_show_lacp, "show lacp")
