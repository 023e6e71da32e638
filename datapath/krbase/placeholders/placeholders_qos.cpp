// PLACEHOLDERS for the uplink class queues and the pending queue tables,
// until they are built; the pools' parts of the table switch and of the
// clean-up run the pool code already. The port table
// allocates the QoS code's per-LTL table: 4 tables x 569 rows x four slots of
// a lock and an instance pointer.
#include <string>

#include "kr_placeholders.h"
#include "krporttable.h"
#include "krqos.h"
#include "krqos_neighbours.h"

// An initialisation answers success: a missing neighbour must not stop the
// module's start.
int kr_qos_queue_init(void) { return (int)kr_placeholder_call("kr_qos_queue_init"); }
void kr_qos_queue_exit(void) { kr_placeholder_call("kr_qos_queue_exit"); }

// ---- Queues and pools -----------------------------------------------------------------------------

static std::string two(uint32_t a, uint32_t b) { return std::to_string(a) + " " + std::to_string(b); }

int kr_qosq_create_pending(uint32_t tblid)
{
    return (int)kr_placeholder_call("kr_qosq_create_pending", std::to_string(tblid).c_str());
}

// Only the pools' part of the preparation: the previous table's queue
// references stay until the pending queue tables are built.
int kr_qosq_table_switch_prep(uint32_t old_tblid)
{
    const int rc = (int)kr_placeholder_call("kr_qosq_table_switch_prep", std::to_string(old_tblid).c_str());
    kr_qosq_hold_respools();
    return rc;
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

// Only the pools' part: with 0 every pool goes (the stop runs it so).
int kr_qos_q_cleanup(uint32_t keep_pools)
{
    const int rc = (int)kr_placeholder_call("kr_qos_q_cleanup", std::to_string(keep_pools).c_str());
    if (keep_pools == 0) kr_qos_respool_cleanup();
    return rc;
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
