// What the queue sources of the QoS code share: their log lines, gated by
// kr_debug_print_krqosqueue (errors 0x80, traces 0x10), and the assertion
// source name their messages carry.
#pragma once

#include "kr_platform.h"
#include "krlog.h"
#include "krqos_queue.h"

#define QQ_ERR(...) KR_LOG(kr_debug_print_krqosqueue, KR_LVL_LOG, __VA_ARGS__)
#define QQ_TRACE(...) KR_LOG(kr_debug_print_krqosqueue, KR_LVL_DEBUG, __VA_ARGS__)

constexpr const char *KR_QOSQ_SOURCE = "datapath/krbase/krqos_queue";

// The uplink record of 'ltl', null for none or an LTL past the table.
inline kr_qos_uplink_q_t *qq_uplink(uint32_t ltl) { return ltl < KR_QOS_LTL_TABLE_SIZE ? kr_qos_ltl_table[ltl] : nullptr; }
// The pool record of a class, null for none.
inline kr_qos_respool_t *qq_pool(uint32_t lclassid)
{
    return lclassid < KR_QOS_MAX_NODES_PER_LC ? kr_qos_respool_table.respool[lclassid] : nullptr;
}
