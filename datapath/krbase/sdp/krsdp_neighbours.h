// What the service data path's parts call of each other, as they call them:
// the lanyx tunnel and its control packets, the flow manager, the layer-3
// service interfaces and the ARP cache.
#pragma once

#include <cstdint>

#include "krsdp.h"

// ---- The ARP cache's sticky entries: built (krarp.h) ---------------------------------------------
#include "krarp.h"

// ---- The lanyx tunnel and its control packets --------------------------------------------------------

// Built (krsdptun.h).
#include "krsdptun.h"

// ---- Segmentation and the list stage's completion before lanyx encapsulation -------------------------

// 1 when the frame is marked for segmentation (service flag KR_VNS_PKT_SEGMENT set).
int vns_check_tso(kr_packet_ctx_t *ctx);
// Whether the frame is IPv4 or IPv6, whose open checksums the engine completes.
bool vns_carries_ip(const kr_packet_ctx_t *ctx);
// Completes an IPv4 or IPv6 frame's open TCP or UDP checksum. 0, or negative.
int vns_handle_csum_offload(kr_packet_ctx_t *ctx);
// Prepares a frame for the list stage's encapsulation to a Pellam node. 0, or -1.
int vns_tun_encap_preprocess(kr_packet_ctx_t *ctx);
// The first half of a Pellam node's list encapsulation: the packet in
// '*slot' gets the outer head and an unfinished header. 0, or -1 with the
// packet freed and '*slot' null.
int vns_tun_encap_list(kr_packet_ctx_t *ctx, vmk_PktHandle **slot, uint8_t pdu_type);
// Finishes 'pkt' (taken off the context's list, its header unfinished) and
// puts what goes to the node on the context's list. The packet is the
// callee's whatever the result: on -1 it is freed or on the list, and the
// caller frees the list.
int vns_tun_encap_complete(kr_packet_ctx_t *ctx, vmk_PktHandle *pkt);

// ---- The flow manager -----------------------------------------------------------------------------

// Its start and stop (krsdpfm.h).
#include "krsdpfm.h"
// Zeroes a node's flow counters; empties the whole flow table and returns
// the number of flows it freed.
int vns_clear_flowstats(uint32_t index);
uint32_t vns_clear_flowtable(void);

// ---- The layer-3 service interfaces ----------------------------------------------------------------

// Built (krsdp_l3.h).
#include "krsdp_l3.h"
