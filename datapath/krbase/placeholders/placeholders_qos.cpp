// PLACEHOLDERS for the QoS stages, the uplink class queues, the host resource
// pools and the pending queue tables, until they are built. The port table
// allocates the QoS code's per-LTL table: 4 tables x 569 rows x four slots of
// a lock and an instance pointer.
#include <string>

#include "kr_placeholders.h"
#include "krporttable.h"
#include "krqos_neighbours.h"
#include "krsched_single_neighbours.h"

// An initialisation answers success: a missing neighbour must not stop the
// module's start.
int kr_qos_queue_init(void) { return (int)kr_placeholder_call("kr_qos_queue_init"); }
void kr_qos_queue_exit(void) { kr_placeholder_call("kr_qos_queue_exit"); }

// The QoS stage functions, which let frames go on: the single-packet path
// calls the per-packet ones; the QoS start registers them with the list
// functions as stages 6 and 25.
uint32_t kr_port_ingress_qos(kr_packet_ctx_t *ctx)
{
    return (uint32_t)kr_placeholder_call("kr_port_ingress_qos", std::to_string(ctx->src_ltl).c_str());
}

uint32_t kr_port_egress_qos(kr_packet_ctx_t *ctx)
{
    return (uint32_t)kr_placeholder_call("kr_port_egress_qos", std::to_string(ctx->dest_ltl).c_str());
}

uint32_t kr_port_ingress_qos_list(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_port_ingress_qos_list");
    return 0;
}

uint32_t kr_port_egress_qos_list(kr_packet_ctx_t *)
{
    KR_PLACEHOLDER_NOTE_ONCE("kr_port_egress_qos_list");
    return 0;
}

// ---- Queues and pools -----------------------------------------------------------------------------

static std::string two(uint32_t a, uint32_t b) { return std::to_string(a) + " " + std::to_string(b); }

int kr_qos_is_queue_supported(void) { return (int)kr_placeholder_call("kr_qos_is_queue_supported"); }

int kr_qos_add_plat_respool(uint32_t lclassid, uint32_t gclassid, uint8_t status)
{
    return (int)kr_placeholder_call("kr_qos_add_plat_respool",
                                    (two(lclassid, gclassid) + " " + std::to_string(status)).c_str());
}

int kr_qos_delete_plat_respool_entry(uint32_t lclassid, uint32_t tblid)
{
    return (int)kr_placeholder_call("kr_qos_delete_plat_respool_entry", two(lclassid, tblid).c_str());
}

void kr_qos_q_set_respool_tblid(uint32_t tblid)
{
    kr_placeholder_call("kr_qos_q_set_respool_tblid", std::to_string(tblid).c_str());
}

int kr_qosq_cleanup_rp_hold(void) { return (int)kr_placeholder_call("kr_qosq_cleanup_rp_hold"); }

int kr_qosq_create_pending(uint32_t tblid)
{
    return (int)kr_placeholder_call("kr_qosq_create_pending", std::to_string(tblid).c_str());
}

int kr_qosq_table_switch_prep(uint32_t old_tblid)
{
    return (int)kr_placeholder_call("kr_qosq_table_switch_prep", std::to_string(old_tblid).c_str());
}

int kr_qosq_delete_by_class(uint32_t lclassid)
{
    return (int)kr_placeholder_call("kr_qosq_delete_by_class", std::to_string(lclassid).c_str());
}

int kr_qosq_delete_by_table(uint32_t tblid)
{
    return (int)kr_placeholder_call("kr_qosq_delete_by_table", std::to_string(tblid).c_str());
}

int kr_qosq_delete_by_phy_ltl(uint32_t ltl, uint32_t via)
{
    return (int)kr_placeholder_call("kr_qosq_delete_by_phy_ltl", two(ltl, via).c_str());
}

int kr_qosq_delete_by_pc_ltl(uint32_t pc_ltl)
{
    return (int)kr_placeholder_call("kr_qosq_delete_by_pc_ltl", std::to_string(pc_ltl).c_str());
}

int kr_qos_upd_pc_mbr_info(const uint8_t *inst_req)
{
    const uint32_t ltl = inst_req != nullptr ? kr_get_le32(inst_req + KR_QOS_IR_PINST + KR_QOS_PI_LTL) : 0;
    return (int)kr_placeholder_call("kr_qos_upd_pc_mbr_info", std::to_string(ltl).c_str());
}

int kr_qos_init_queues(void) { return (int)kr_placeholder_call("kr_qos_init_queues"); }

int kr_qos_q_cleanup(uint32_t keep_pools)
{
    return (int)kr_placeholder_call("kr_qos_q_cleanup", std::to_string(keep_pools).c_str());
}

// A test gives a record as the placeholder's result (its address).
kr_qos_qinfo_t *kr_qos_get_reg_qinfo(uint32_t tbl, uint32_t ltl)
{
    return reinterpret_cast<kr_qos_qinfo_t *>(
        (uintptr_t)kr_placeholder_call("kr_qos_get_reg_qinfo", two(tbl, ltl).c_str()));
}

kr_qos_qinfo_t *kr_qos_get_pc_qinfo(uint32_t tbl, uint32_t pc_ltl)
{
    return reinterpret_cast<kr_qos_qinfo_t *>(
        (uintptr_t)kr_placeholder_call("kr_qos_get_pc_qinfo", two(tbl, pc_ltl).c_str()));
}
