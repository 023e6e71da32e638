// What the layer-2 lookup stage calls of other subsystems, as it calls them:
// the port table's LACP, sub-group, pinning and loop-detection getters, the
// platform's neighbour-discovery transmit, the secure new-learn notification,
// IGMP snooping, the overlay and the IP database.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krport_sec.h"
#include "krportchannel.h"

// ---- Port table (subsystem 3) ------------------------------------------------------------------

// A received LACP frame (kr_proc_lacp_pdu): krlacp.h.
#include "krlacp.h"
// The sub-group getter and the broadcast flood check: krportchannel.h.
// The iSCSI and sub-group pinning check of a frame: krport_iscsi.h.
#include "krport_iscsi.h"
// The disable-loop-detection settings (operation 664): krport_sec.h.

// ---- Platform (subsystem 5) and notifications (subsystem 7) ---------------------------------------

// Type 0: a copy of the neighbour-discovery frame out of the host's
// management port; the caller keeps the packet. Non-zero on failure.
int kr_platform_transmit_platform_packet(void *device, vmk_PktHandle *pkt, uint32_t type);
// Notification 14 with the 20-byte record: kr_dp_notify.h.
#include "kr_dp_notify.h"

// ---- IGMP snooping (subsystem 4) ----------------------------------------------------------------

// Built: the lookup of a multicast frame and a domain's snooping state (krl2mcasttable.h).
#include "krl2mcasttable.h"

// ---- Overlay (subsystem 21), IP database (22), service insertion (24) ---------------------------------

int kr_l2lisp_is_igmp_rep_for_l2lisp_group(kr_packet_ctx_t *ctx);
// Built: the overlay interfaces' IGMP query times (kr_l2lisp_update_ts_if_query),
// segment preparation (kr_vnsegment_encap_prep) and whether LISP is enabled
// (kr_lisp_get_enable), krlisp.h.
#include "krlisp.h"
// Built: the IP database's learning from a frame (kr_ipdb_parse_ip, kripdb.h).
#include "kripdb.h"
// Built: the service-port MAC test (mac_addr_is_lanyx_internal_mac, krsdp.h).
#include "krsdp.h"
