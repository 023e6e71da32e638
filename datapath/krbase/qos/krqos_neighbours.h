// What the QoS store and tables call of the uplink class queues and the
// pending queue tables, which are not built yet
// (placeholders_qos.cpp). Each records its call and answers success, the
// host being able to queue; the pending-record getters answer none unless a
// test gives them a record.
#pragma once

#include <cstdint>

#include "krqos_table.h"

#include "krqos.h"

int kr_qosq_create_pending(uint32_t tblid);
int kr_qosq_table_switch_prep(uint32_t old_tblid);
int kr_qosq_delete_by_class(uint32_t lclassid);
int kr_qosq_delete_by_table(uint32_t tblid);
int kr_qosq_delete_by_phy_ltl(uint32_t ltl, uint32_t via);
int kr_qosq_delete_by_pc_ltl(uint32_t pc_ltl);
// The add-instance record's port-channel members.
int kr_qos_upd_pc_mbr_info(const uint8_t *inst_req);
int kr_qos_init_queues(void);
// Op 554: every queue and uplink record; with 0 the pools too.
int kr_qos_q_cleanup(uint32_t keep_pools);
// The pending record of table 'tbl' and an uplink or a port channel, or null.
kr_qos_qinfo_t *kr_qos_get_reg_qinfo(uint32_t tbl, uint32_t ltl);
kr_qos_qinfo_t *kr_qos_get_pc_qinfo(uint32_t tbl, uint32_t pc_ltl);
