// PLACEHOLDERS for the overlay encapsulation's parts not built yet.
#include "kr_placeholders.h"
#include "krbd_neighbours.h"
#include "krporttable.h"

// ---- The layer-3 LISP stages ----------------------------------------------------------------------
// The stages let every frame go on.
#include "krlisp_neighbours.h"

uint32_t kr_l3lisp_preprocess_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l3lisp_preprocess_stage");
    return 0;
}

uint32_t kr_l3lisp_encap_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l3lisp_encap_stage");
    return 0;
}

uint32_t kr_l3lisp_decap_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l3lisp_decap_stage");
    return 0;
}

uint32_t kr_l3lisp_drop_list_stage(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_l3lisp_drop_list_stage");
    return 0;
}

// The LISP rate limiter: no pair is limited.
#include "krlisp_ctrl.h"

uint32_t kr_lisp_db_ratelimit_pkttoobig(uint32_t local_eid, uint32_t remote_rloc)
{
    return (uint32_t)kr_placeholder_call("kr_lisp_db_ratelimit_pkttoobig",
                                         (std::to_string(local_eid) + " " + std::to_string(remote_rloc)).c_str());
}

// The map cache's notices to the agent: registrations and subscriptions of
// EIDs. The detail is the operation and the addresses as numbers.
#include "krlisp_mapcache.h"

void kr_lisp_register_ipv4_eid(uint32_t op, uint32_t eid, uint32_t rloc)
{
    kr_placeholder_call("kr_lisp_register_ipv4_eid",
                        (std::to_string(op) + " " + std::to_string(eid) + " " + std::to_string(rloc)).c_str());
}

void kr_lisp_ipv4_cache_subscribe(uint32_t op, uint32_t eid, uint32_t local_eid)
{
    kr_placeholder_call("kr_lisp_ipv4_cache_subscribe",
                        (std::to_string(op) + " " + std::to_string(eid) + " " + std::to_string(local_eid)).c_str());
}
