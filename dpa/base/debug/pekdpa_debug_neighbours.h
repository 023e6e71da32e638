// What the agent debug commands call of the agent's other parts, and the
// agent state the commands set.
#pragma once

#include <cstdint>

#include "if_index.h"

// 1: agent log lines are also copied to the data path's log.
extern uint32_t kr_debug_log_to_dp;

// ---- Port agent ----
// The local LTL bound to an interface index, 0 when there is none.
uint32_t kr_ifindex_to_lltl(if_index_t ifindex);
int kr_port_debug_attach_dump(if_index_t ifindex);
int kr_port_debug_attach_mask(if_index_t ifindex);
int kr_port_debug_attach_unmask(if_index_t ifindex);

// ---- Configuration cache ----
int kr_dov_cache_control(uint32_t on);
int kr_cache_detail_debug_control(uint32_t on);
int kr_dov_cache_display(const uint8_t *mac, uint32_t cookie);
int kr_dov_info_display_all(void);

// ---- Policy agents, flow monitoring, IP database ----
int kr_aclagent_dump_gid(void);
int kr_aclagent_clear_acls(uint32_t table);
int kr_qosagent_dump_pid(void);
int kr_qosagent_dump_pnode_id(void);
int kr_ipdbagent_send_dov_query_resp(void);
// A show request: kind (1 statistics, 2 cache), status, the monitor's name,
// and the continuation state with its more-data word at byte 74.
constexpr uint32_t KR_NF_SHOW_REQ_SIZE = 128;
constexpr uint32_t KR_NF_SHOW_KIND = 0, KR_NF_SHOW_NAME = 2, KR_NF_SHOW_MORE = 74;
int kr_nf_show_monitor_display(uint8_t *request, char *text, uint32_t size, uint32_t table);
int kr_nf_show_monitor_all(uint32_t table);

// ---- LACP agent ----
int kr_lacp_debug_enable_lacp(uint32_t ltl, uint32_t channel, uint32_t mode, uint32_t priority);
int kr_lacp_debug_disable_lacp(uint32_t ltl);
int kr_lacp_debug_enable_disable_offload(uint32_t on);

// ---- LISP agent ----
int kr_restart_lisp_timer(uint32_t seconds);
// The VXLAN agent's tables, dump and retry interval: krvxlanagent.h.

// ---- EVB station ----
int krvdp_show_vsi_info(uint32_t ltl);
void kr_evb_show_urp_info(void);

// The interface index of an operator's interface name (types of the
// interface-index library, then vmnicN or ethN as an uplink of the host's
// card); true when one was produced.
bool ifname_to_ifindex(const char *name, if_index_t *index);
