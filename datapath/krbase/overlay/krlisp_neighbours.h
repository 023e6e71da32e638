// The overlay's stage functions, and what its frame calls of its neighbour,
// the virtual zones of the service insertion (datapath/krbase/sdp/).
// The VXLAN stages are built (krlisp_encap.cpp, krlisp_decap.cpp,
// krlisp_repl.cpp), the layer-3 LISP stages (krlisp_l3.cpp, krlisp_l3.h) and
// the map cache (krlisp_mapcache.h).
#pragma once

#include <atomic>
#include <cstdint>

#include "krpacket.h"
#include "krsched.h"

// The stages' functions.
uint32_t kr_l3lisp_preprocess_stage(kr_packet_ctx_t *ctx);
uint32_t kr_l3lisp_encap_stage(kr_packet_ctx_t *ctx);
uint32_t kr_l3lisp_decap_stage(kr_packet_ctx_t *ctx);
uint32_t kr_l3lisp_drop_list_stage(kr_packet_ctx_t *ctx);
uint32_t kr_l2lisp_encap_stage(kr_packet_ctx_t *ctx);
uint32_t kr_l2lisp_decap_stage(kr_packet_ctx_t *ctx);
uint32_t kr_l2lisp_stats_list_stage(kr_packet_ctx_t *ctx);
void kr_lisp_encap_list_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *active);
void kr_lisp_decap_list_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *active);
void kr_lisp_repl_list_stage(kr_packet_ctx_t *ctx, kr_ctx_list_t *active);

// Built: the map cache (krlisp_mapcache.h).
#include "krlisp_mapcache.h"

// The IGMP join timer (krlisp_igmp.cpp).
void kr_start_vxlan_igmp_join_timer_if_needed(void);
void kr_stop_vxlan_igmp_join_timer_if_needed(void);

// Built: whether the frame comes from a zone's inside service-VM port
// (kr_vsim_is_src_port_inside, krvsim.h).
#include "krvsim.h"
