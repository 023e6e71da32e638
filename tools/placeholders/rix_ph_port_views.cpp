// PLACEHOLDER: the port table, port VLAN/segment/security/flag, drop counter, dvport, LTL range and port device views are not built yet.
#include "rix_placeholder.h"

RIX_NOT_BUILT(kr_port_old_table_dump, "show port-old")
RIX_NOT_BUILT(kr_port_table_dump, "show port")
RIX_NOT_BUILT(kr_port_vlan_table_dump, "show port vlans")
RIX_NOT_BUILT(kr_port_seg_table_dump, "show port segments")
RIX_NOT_BUILT(kr_port_security_table_dump, "show port security")
RIX_NOT_BUILT(kr_port_dis_loop_detect_dump, "show port disable-loop-detect")
RIX_NOT_BUILT(kr_port_uufb_override_dump, "show port uufb-override")
RIX_NOT_BUILT(kr_port_table_mac_dump, "show portmac")
RIX_NOT_BUILT(kr_port_auto_static_mac_learning_dump, "show port auto-smac-learning")
RIX_NOT_BUILT(kr_port_drops_in_table_dump, "show port-drops ingress")
RIX_NOT_BUILT(kr_port_drops_out_table_dump, "show port-drops egress")
RIX_NOT_BUILT(kr_port_dvport_info_table_dump, "show dvport")
RIX_NOT_BUILT(kr_show_ltl_range, "show ltl range")
RIX_NOT_BUILT(kr_show_port_device_type, "show portdevice")
