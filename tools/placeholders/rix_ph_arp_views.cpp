// PLACEHOLDER: the ARP cache and learnt-IP views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_show_arp_bd, "show arp")
RIX_NOT_BUILT(kr_show_arp_all, "show arp all")
RIX_NOT_BUILT(kr_show_arp_bdname, "show arp bd-name")
RIX_NOT_BUILT(kr_show_learnt_ip, "show learnt ip")
RIX_NOT_BUILT(kr_show_learnt_ip_port, "show learnt ip port")
