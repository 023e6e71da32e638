// The table agent: which data-path policy table each supervisor's ACL, QoS
// and flow-monitor configuration goes into, and which table the traffic uses.
//
// Locking: none; the agent's main thread only.
#pragma once
#include <cstdint>

#include "krint32list.h"

constexpr uint32_t KR_TBLAGENT_MAX_TBL_ID = 3;
constexpr uint32_t KR_TBLAGENT_LOOKUP_KEY = 100;

extern uint8_t kr_tblagent_used_tbl_map[KR_TBLAGENT_MAX_TBL_ID + 1];
extern kr_int32_list_t kr_tblagent_dov2tbl_map;

int kr_tableagent_init(void);
void kr_tableagent_exit(void);
uint32_t kr_tableagent_get_tbl_id(uint32_t key);
uint32_t kr_tableagent_get_lookup_tbl_id(void);
int kr_tableagent_alloc_tbl_id(uint32_t key, uint32_t *id);
void kr_tableagent_cleanup(void);
int kr_table_agent_replace_dov_id_tbl_id_mapping(uint32_t old_key, uint32_t new_key);
int kr_tableagent_notify(uint32_t key, uint32_t event, uint32_t upgrade);
void kr_tableagent_dump_tables(void);

// What the table agent asks of the ACL, QoS and flow-monitor agents.
int kr_aclagent_cleanup_pinst_table(uint32_t id);
int kr_qosagent_cleanup_tbl(uint32_t id);
int kr_nfagent_cleanup_table(uint32_t id);
int kr_aclagent_switch_lookup_tbl(uint32_t new_id, uint32_t old_id, uint32_t delete_old);
int kr_qosagent_switch_lookup_tbl(uint32_t new_id, uint32_t old_id, uint32_t delete_old);
int kr_nfagent_switch_lookup_tbl(uint32_t now, uint32_t new_id, uint32_t old_id, uint32_t delete_old);
int kr_aclagent_cleanup_datapath(void);
int kr_nfagent_cleanup(void);
int kr_qosagent_cleanup_datapath(void);
