// PLACEHOLDER: the SPAN view are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_show_span_info, "show span")
