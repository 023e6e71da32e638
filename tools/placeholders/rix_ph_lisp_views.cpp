// PLACEHOLDER: the IP LISP views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_show_ip_lisp, "show ip lisp")
RIX_NOT_BUILT(kr_show_ip_lisp_stats, "show ip lisp stats")
RIX_NOT_BUILT(kr_show_ip_lisp_mapcache, "show ip lisp map-cache")
RIX_NOT_BUILT(kr_show_ip_lisp_mapcache_stats, "show ip lisp map-cache-stats")
RIX_NOT_BUILT(kr_clear_ip_lisp_stats, "clear ip lisp stats")
RIX_NOT_BUILT(kr_clear_ip_lisp_mapcache, "clear ip lisp map-cache")
