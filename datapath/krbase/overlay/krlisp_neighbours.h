// What the overlay's frame calls of its own later parts and of its
// neighbours not built yet: the stage functions of the encapsulation,
// decapsulation, replication and layer-3 LISP, the LISP map cache, the IGMP
// join timer, the LISP switch and the virtual zones. Placeholders
// (placeholders/placeholders_overlay.cpp, placeholders_service_insertion.cpp)
// that answer as with the feature off: stages let every frame go on.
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

// The map cache's halves: made (non-null), destroyed, emptied.
void *lisp_mapcache_init(int ipv4, uint32_t limit, uint32_t prealloc);
int lisp_mapcache_destroy(int ipv4, void *mapcache);
void lisp_delete_all_mappings(void *mapcache, int ipv4);

// The IGMP join timer.
void kr_start_vxlan_igmp_join_timer_if_needed(void);
void kr_stop_vxlan_igmp_join_timer_if_needed(void);

// Whether LISP is enabled (placeholders_l2_neighbours.cpp) and what that
// placeholder answers (tests set it).
int kr_lisp_get_enable(void);
extern std::atomic<int> kr_lisp_enable_placeholder;
// Whether the frame's source port is inside a virtual zone, and what the
// placeholder answers.
bool kr_vsim_is_src_port_inside(kr_packet_ctx_t *ctx);
extern std::atomic<int> kr_vsim_src_inside_placeholder;
