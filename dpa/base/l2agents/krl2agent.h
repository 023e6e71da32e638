// The layer-2 agent: its start and stop (the opcode table, the data-path
// notifications of secure MACs and VTEP lists, the MAC and ARP aging timers),
// the cleanups that the module reset and the module insertion call, the
// secure-MAC reports to the supervisors, the MAC-table queries, static and
// sticky MACs, port security and the MAC flush, and the small routines they
// share; the settings, private-VLAN, VLAN-to-segment and VTEP rows of its
// opcode table.
//
// Locking: none. Everything runs on the agent's main thread: handlers,
// notification callbacks and timer callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kr_platform.h"
#include "krdebug.h"
#include "krlog.h"
#include "mts.h"

#define L2_LOG(level, ...) KR_LOG(kr_debug_print_krl2agent, level, __VA_ARGS__)

// ---- Opcodes, in the order of the opcode table --------------------------------------

constexpr uint32_t MTS_OPC_RIX_MGR_SWBD_VTEP_INFO_UPDATE = 148553;
constexpr uint32_t MTS_OPC_RIX_MGR_DNLD_SWBD_VTEP_INFO_UPDATE = 148561;
constexpr uint32_t MTS_OPC_RIX_MGR_GET_VTEP_INFO_UPDATE = 148554;
constexpr uint32_t MTS_OPC_RIX_MGR_BD_CONFIG = 148496;
constexpr uint32_t MTS_OPC_RIX_MGR_SEG_BD_CONFIG = 148538;
constexpr uint32_t MTS_OPC_RIX_MGR_VLAN_VXLAN_MAPPING_CONFIG = 148562;
constexpr uint32_t MTS_OPC_RIX_MGR_PVLAN_ASSOCIATION_UPDATE = 148503;
constexpr uint32_t MTS_OPC_RIX_MGR_GET_MAC = 148500;
constexpr uint32_t MTS_OPC_RIX_MGR_SDB_GET_MAC = 148520;
constexpr uint32_t MTS_OPC_L2FMC_FLUSH_BD_MULTI_PORT = 148516;
constexpr uint32_t MTS_OPC_RIX_MGR_STATIC_MAC_REQ = 148498;
constexpr uint32_t MTS_OPC_RIX_MGR_DNLD_SMLIST_CFG = 148499;
constexpr uint32_t MTS_OPC_PFMCFG_PORTCH_LDSHR_CFG = 68614;
constexpr uint32_t MTS_OPC_RIX_MGR_AGING_TIME_SET = 148514;
constexpr uint32_t MTS_OPC_RIX_MGR_UUFB_SET = 148537;
constexpr uint32_t MTS_OPC_RIX_MGR_PSEC_CONFIG = 148515;
constexpr uint32_t MTS_OPC_PFMCFG_PORTCH_LDBAL_FWD = 68620;
constexpr uint32_t MTS_OPC_VFF_SET_CONFIG = 284674;
constexpr uint32_t KR_L2_AGENT_OPCODES = 18;

// What the agent sends the supervisors on its own (SAP 0).
constexpr uint32_t MTS_OPC_SECURE_NEW_LEARN_NOTIF = 21597;
constexpr uint32_t MTS_OPC_DYN_SEC_MAC_AGED_NOTIF = 25605;

// ---- Data-path notifications and their registered lengths ---------------------------

constexpr uint32_t KR_NOTIFY_SECURE_AGED = 6;
constexpr uint32_t KR_NOTIFY_SECURE_LEARN = 14;
constexpr uint32_t KR_NOTIFY_SECURE_BATCH = 17;
constexpr uint32_t KR_NOTIFY_VTEP_LIST = 35;
constexpr uint32_t KR_NOTIFY_VTEP_LIST_LEN = 36;

// ---- Statuses and limits ------------------------------------------------------------

// A static MAC list entry (or, in its own status, a static MAC request's
// entry) that could not be programmed.
constexpr uint32_t KR_L2_E_SMAC_PROGRAM = 0x4238000E;
// Entries of one MAC-table answer, and the table's size in a count-only one.
constexpr uint32_t KR_L2_MAX_TABLE_ENTRIES = 32000;
// Every bridge domain, as the aging operations take it.
constexpr uint32_t KR_L2_ALL_BDS = 65535;
// The VLAN under which the cache keeps static MACs of segments (above 4095).
constexpr uint32_t KR_L2_SEGMENT_MAC_KEY = 4040;
constexpr uint32_t KR_L2_LAST_VLAN = 4095;
constexpr uint32_t KR_L2_DEFAULT_BD_AGE = 300;

// ---- The agent's globals ------------------------------------------------------------

extern int32_t l2_age;                       // the MAC aging timer's period in seconds (30 at start)
extern kr_timer_handle_t l2_age_timer;       // "kr_l2_aging_timer", periodic
extern kr_timer_handle_t arp_age_timer;      // "kr_arp_dpa_aging_timer", periodic, 60 s
extern uint32_t kr_global_aging_disabled;    // non-zero: the MAC aging tick does nothing
extern uint32_t kr_l2_max_entries;           // entries of one MAC-table answer (32)

constexpr int32_t KR_L2_AGE_INITIAL_S = 30;
// The longest MAC aging tick: the most whole seconds of the timer's signed
// 32-bit microsecond period.
constexpr uint32_t KR_L2_AGE_MAX_TICK_S = INT32_MAX / 1000000;
constexpr uint32_t KR_ARP_AGE_PERIOD_US = 60000000;

// ---- Core: start, stop, timers, cleanups --------------------------------------------

// 0, or -1 when a notification cannot be registered (what was installed
// before stays). A handler that cannot be installed is logged and left out.
int kr_l2_agent_init(void);
// Removes every handler and notification and stops both timers; 0.
int kr_l2_agent_exit(void);
int kr_l2_agent_timer_init(void);
int kr_l2_agent_timer_exit(void);
int kr_arp_agent_timer_init(void);
int kr_arp_agent_timer_exit(void);
// Restarts the MAC aging timer for the supervisor's aging time 'age' in
// seconds: a tenth of it, at least one second and at most
// KR_L2_AGE_MAX_TICK_S; aging is enabled again. 0, or -1 (logged) when the
// timer does not start.
int kr_restart_timer(uint32_t age);
// kr_l2_aging_programmed (the agent's aging state for the aging time the
// data path was given): krdov_cache.h.
int kr_l2_aging_timer_handler(void);
int kr_arp_aging_timer_handler(void);
// kr_pvlan_cleanup, kr_psec_cleanup and kr_drop_cleanup: krdov_switchover.h.

// The entry points that nothing installs or calls; each answers 0.
int kr_l2_agent_global_cfg(void);
int kr_l2_agent_bd_cfg(void);
int kr_l2_agent_cfg_done(void);
int kr_l2_agent_flush_mac_vlan_port(void);
int kr_l2_agent_ps_enable_disable(void);
int kr_l2_agent_start_stop_new_learn(void);
int kr_l2_agent_enable_disable_sticky_sec_addr(void);
int kr_l2_agent_config_max_sec_addr(void);
int kr_l2_agent_config_aging_time_type_dyn_sec_addr(void);

// ---- Secure MACs --------------------------------------------------------------------

int kr_process_smac_new_learn_notif(void *entry);
int kr_process_batched_smac_new_learn_notif(void *batch);
int kr_process_smac_aged_notfn(void *entry);
// kr_send_smac_new_learn_notify and kr_send_smac_aged_notify (the senders of
// the version-0 table): krdemux_api.h.

// ---- MAC utilities ------------------------------------------------------------------

const char *kr_get_mac_type(uint8_t flags);
// The owner text of a MAC entry's flags byte into 'buffer' (zero-filled
// first, always terminated): "None", or "SECURE ", "PVLAN ", "DROP" in that order.
void kr_get_mac_app_owner(uint8_t flags, char *buffer, size_t length);
// With 'vlan' a secondary private VLAN: its primary into *primary and 1 into
// *is_secondary; else 0 into *is_secondary. Nothing with a null 'primary'.
void kr_get_primary_vlan_info(uint32_t vlan, uint32_t *primary, uint8_t *is_secondary);
// Operation 690: the segment bridge domain after 'hwbd' (0: the first); 0, 3 at the end.
int dpa_kr_get_next_seg_hwbd(uint32_t hwbd, uint32_t *next);
// Operation 623 with the caller's 172-byte bridge-domain record, its software
// bridge domain set and the rest zero; status 0 leaves the hardware bridge
// domain in the record's first word.
int dpa_kr_get_hwbd_for_swbd(uint8_t *bd_rec);
// The hardware bridge domain of software bridge domain 'swbd'; false when none.
bool kr_l2_hwbd_of_swbd(uint32_t swbd, uint32_t *hwbd);
// The answer flags of a MAC entry's flags byte (0x10 static, 0x20 secure, 0x2000 drop).
uint32_t kr_l2_answer_flags(uint8_t entry_flags);
// The interface index an answer names the port of 'ltl' by: its own (operation
// 27; 0 for LTL 0 or when unreadable), a local virtual port's replaced by the
// global index its acknowledged attach gave it.
uint32_t kr_l2_answer_if_index(uint32_t ltl);
const char *kr_l2_mac_text(const uint8_t *mac, char out[18]);
// Whether every TLV 'type' of the received array 'payload' (16-bit headers)
// holds a name the supervisor terminated: a zero inside its value, which is
// at most 'field' bytes. The decoder cuts a longer name to its field, so an
// unterminated one is refused here. True for an array it cannot walk (the
// decoder refuses that).
bool kr_l2_names_terminated(const uint8_t *payload, uint32_t length, uint16_t type, uint32_t field);

// ---- Handlers of the opcode table ---------------------------------------------------

// How the handlers' answers leave (kr_agent_send_response); tests and
// benchmarks put their own here.
extern int (*kr_l2_send_response)(mts_msg_t *msg, const void *payload, uint32_t length);

int kr_l2_agent_get_mac(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_l2_agent_get_mac_vlan(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_l2_agent_flush_mac(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_l2_agent_rix_static_mac_req(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_l2_agent_rix_dnld_smlist_cfg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_l2_agent_config_psec(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);

// Appends the entries of bridge domain 'hwbd' (kind 0 VLAN, 1 segment) after
// the 6-byte 'cookie' address to 'answer' (a rix_agents_get_mac_rsp_msg_t
// with room for kr_l2_max_entries), through 'filter' of 'request'; 'count'
// is the answer's running count and 'bd' the domain's 172-byte record. 0.
struct rix_agents_get_mac_req_msg_t;
struct rix_agents_get_mac_rsp_msg_t;
int kr_l2_agent_copy_mac(uint32_t kind, uint32_t hwbd, uint8_t *cookie, uint8_t *entry,
                         const rix_agents_get_mac_req_msg_t *request, rix_agents_get_mac_rsp_msg_t *answer,
                         uint32_t *count, const uint8_t *bd);

// The VTEP rows (krl2_vtep.cpp): the remote VTEPs of a segment (148553,
// 148561; 0, or 1 for a wrong opcode or an undecodable payload; no answer)
// and the host's VTEP interfaces asked for (148554, answered; 0).
int kr_l2_agent_vtep_update(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_l2_agent_vtep_get_update(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
// Reports the 36-byte raw VTEP list (u32 count, then {LTL, IPv4 address})
// to the supervisors as 148552 (a null 'msg') or as the answer to 'msg',
// and hands it to the MAC-distribution agent.
void kr_send_vtep_list(const void *list, mts_msg_t *msg);
// The callback of notification 35 (the host's VTEP list).
int kr_process_vtep_list_notif(void *notify);

// Bridge domains and segment settings (krl2_bd_config.cpp).
int kr_l2_agent_bd_config(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_l2_agent_seg_bd_config(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
// Private-VLAN association and VLAN-to-segment maps (krl2_pvlan_map.cpp).
int kr_l2_agent_rix_mgr_vlan_vxlan_mapping_config(mts_msg_t *msg, uint32_t opcode, uint8_t *payload,
                                                  uint32_t length);
int kr_l2_agent_pvlan_associate(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
// Aging, flood blocking and the VFF gateway (krl2_settings.cpp); port-channel
// load balancing (krl2_pc_lb.cpp).
int kr_l2_agent_pc_set_load_balance(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_l2_agent_aging_cfg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_l2_agent_uufb_cfg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_l2_agent_show_pc_ldbal_fwd(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_l2_agent_set_vff_config(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);

// ---- The data path, as the agent's parts reach it -----------------------------------

// One buffer of 'size' bytes through the agent's data-path call; 2 when there is none.
int kr_l2_dpa_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size);
// A 4-byte value handed in (call form 2).
int kr_l2_dpa_set32(uint32_t op, uint32_t arg, uint32_t value);
// A 4-byte value read back (call form 1); *value untouched on failure.
int kr_l2_dpa_get32(uint32_t op, uint32_t arg, uint32_t *value);
