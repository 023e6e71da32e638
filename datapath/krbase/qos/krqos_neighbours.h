// What the QoS store and tables call of the uplink class queues, the host
// resource pools and the pending queue tables, which are not built yet
// (placeholders_qos.cpp). Each records its call and answers success, the
// host being able to queue; the pending-record getters answer none unless a
// test gives them a record.
#pragma once

#include <cstdint>

#include "krqos_table.h"

struct kr_packet_ctx_t;

// The stage functions of "Ingress QoS" (6) and "Egress QoS" (25): per packet
// and per list; until built they let frames go on.
uint32_t kr_port_ingress_qos(kr_packet_ctx_t *ctx);
uint32_t kr_port_ingress_qos_list(kr_packet_ctx_t *ctx);
uint32_t kr_port_egress_qos(kr_packet_ctx_t *ctx);
uint32_t kr_port_egress_qos_list(kr_packet_ctx_t *ctx);

// 0 when the host can queue by resource pool (op 553).
int kr_qos_is_queue_supported(void);
int kr_qos_add_plat_respool(uint32_t lclassid, uint32_t gclassid, uint8_t status);
int kr_qos_delete_plat_respool_entry(uint32_t lclassid, uint32_t tblid);
void kr_qos_q_set_respool_tblid(uint32_t tblid);
int kr_qosq_cleanup_rp_hold(void);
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
