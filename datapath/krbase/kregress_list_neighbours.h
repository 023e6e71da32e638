// What the egress list and destination-MAC rewrite stages use of parts not
// built yet: the overlay's worker choice and late segmentation, the worker
// queue's descriptor (the gateway MAC settings are the port settings'). Placeholders live in
// placeholders_egress_list_neighbours.cpp until their owners build them.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krport_link.h"

// The record LTL 7's transmit function receives with a list: the worker
// gives these back to the scheduler when it runs the list again. In-process
// only, passed by pointer.
struct kr_dp_queue_desc_t {
    uint32_t src_ltl;
    uint32_t vlan_tci;       // (cos << 13) | vlan
    uint32_t thread_index;   // kr_vxlan_get_thread
    uint32_t src_stage;
};
static_assert(sizeof(kr_dp_queue_desc_t) == 16);

// The worker thread index for the context's list (below the worker count; 0
// while there are none).
uint32_t kr_vxlan_get_thread(kr_packet_ctx_t *ctx);
// Segments the group's encapsulated large TCP packets in place in its list
// before it is handed to the port. 0.
uint32_t vxlan_late_tso(kr_packet_ctx_t *ctx);

// The gateway MAC of the destination-MAC rewrite (dorsel_gw_mac_cfged,
// dorsel_gw_mac_global): krport_link.h.
