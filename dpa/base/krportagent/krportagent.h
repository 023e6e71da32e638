// The port agent and the port-index agent: the agent-wide state, the port
// information record, the port command records, and every operation of the
// two agents (attach records, attach notifications, port configuration, link
// state, statistics, port channels, the LTL maps and per-VLAN forwarding).
//
// Locking: none. Everything runs on the agent's main thread: handlers,
// notification callbacks and timer callbacks.
#pragma once

#include <cstddef>
#include <cstdint>

#include "if_index.h"
#include "kr_bytes.h"
#include "kr_platform.h"
#include "krbmp_template.h"
#include "krdebug.h"
#include "krdemux_api.h"
#include "krdpa_contract.h"
#include "krdovinfo_api.h"
#include "krint32list.h"
#include "krlog.h"
#include "mts.h"
#include "rix_agents_varlist.h"

struct kr_heap_t;
struct kr_mempool_t;
struct kr_attach_info;   // one attached port (krport_attach.h)

#define PORT_LOG(level, ...) KR_LOG(kr_debug_print_krportagent, level, __VA_ARGS__)
#define PIXM_LOG(level, ...) KR_LOG(kr_debug_print_krpixmagent, level, __VA_ARGS__)

// ---- Opcodes and notifications ---------------------------------------------------

constexpr uint32_t MTS_OPC_RIXMGR_SETUP = 9101;
constexpr uint32_t MTS_OPC_PORT_CMD = 148501;
constexpr uint32_t MTS_OPC_PORT_STAT_REQ = 9004;
constexpr uint32_t MTS_OPC_ATTACH_PENDING_GET_INFO = 141336;
constexpr uint32_t MTS_OPC_ATTACH_ACK = 141333;
constexpr uint32_t MTS_OPC_DETACH_ACK = 141335;
constexpr uint32_t MTS_OPC_ATTACH_UPDATE_ACK = 141346;
constexpr uint32_t MTS_OPC_VETH_STATS = 141338;
constexpr uint32_t MTS_OPC_VETH_STATS_CLEAR = 141339;
constexpr uint32_t MTS_OPC_VETH_PINNING_INFO = 141344;
constexpr uint32_t MTS_OPC_PIXM_SET_CBL = 148491;
constexpr uint32_t MTS_OPC_PIXM_PC_MEMB = 148493;
constexpr uint32_t MTS_OPC_PVLAN_TRUNK_MAPPING = 148510;

constexpr uint32_t KR_NOTIFY_LINK_STATE = 1;
constexpr uint32_t KR_NOTIFY_ATTACH = 2;
constexpr uint32_t KR_NOTIFY_ATTACH_UPDATE = 31;
constexpr uint32_t KR_LINK_NOTIFY_LEN = 16;
constexpr uint32_t KR_ATTACH_NOTIFY_LEN = KR_ATTACH_REC_SIZE;   // krdpa_contract.h

constexpr uint32_t KR_RATE_TIMER_US = 5000000;

// ---- Status codes ------------------------------------------------------------------

constexpr uint32_t KR_PORT_E_INVALID_ARGS = 0x418f0001;
constexpr uint32_t KR_PORT_E_NOT_FOUND = 0x418f000a;
constexpr uint32_t KR_PORT_E_NO_RECORD = 0x418f000c;
constexpr uint32_t KR_PORT_E_NO_SLOT = 0x418f001a;
constexpr uint32_t KR_PORT_E_BAD_COOKIE = 0x418f001b;
constexpr uint32_t KR_PORT_E_INTF_MAP = 0x418f0000;     // not entered into the interface maps
constexpr uint32_t KR_PORT_E_STATS_RESET = 0x418f000d;  // the acknowledgement's statistics reset was done

// ---- Interface-index types and LTL ranges ------------------------------------------

constexpr uint8_t KR_IFTYPE_PORT_CHANNEL = 22;
constexpr uint8_t KR_IFTYPE_ETH = 26;
constexpr uint8_t KR_IFTYPE_LVETH = 27;
constexpr uint8_t KR_IFTYPE_VETH = 28;
constexpr uint8_t KR_IFTYPE_RIX_ETH = 37;

constexpr uint32_t KR_LTL_UPLINK_FIRST = 17;
constexpr uint32_t KR_LTL_UPLINK_LAST = 48;
constexpr uint32_t KR_LTL_VETH_FIRST = 49;
constexpr uint32_t KR_LTL_VETH_LAST = 560;
constexpr uint32_t KR_LTL_PC_FIRST = 561;
constexpr uint32_t KR_LTL_PC_LAST = 568;
constexpr uint32_t KR_LTL_MULTI_FIRST = 569;
constexpr uint32_t KR_LTL_MULTI_LAST = 9604;
constexpr uint32_t KR_UPLINK_PORTS = 32;
constexpr uint32_t KR_VETH_PORTS = 512;
constexpr uint32_t KR_PC_CHANNEL_FREE = 4096;

constexpr bool kr_ltl_is_uplink(uint32_t ltl) { return ltl >= KR_LTL_UPLINK_FIRST && ltl <= KR_LTL_UPLINK_LAST; }
constexpr bool kr_ltl_is_veth(uint32_t ltl) { return ltl >= KR_LTL_VETH_FIRST && ltl <= KR_LTL_VETH_LAST; }
constexpr bool kr_ltl_is_pc(uint32_t ltl) { return ltl >= KR_LTL_PC_FIRST && ltl <= KR_LTL_PC_LAST; }

// ---- Agent-wide state --------------------------------------------------------------

struct kr_port_setup_t {
    uint32_t reserved;   // 0
    uint8_t veth_type;   // interface-index type of virtual ports (27)
    uint8_t eth_type;    // interface-index type of uplinks (37)
};
extern kr_port_setup_t kr_port_setup;

constexpr uint32_t KR_ATTACH_HEAP_MIN = 102400;
constexpr uint32_t KR_ATTACH_HEAP_MAX = 512000;
constexpr uint32_t KR_ATTACH_TABLE_BUCKETS = 1024;

extern kr_heap_t *kr_attach_info_heap;          // "Att_info": the attach records
extern kr_mempool_t *attach_mem_pool;           // "PORT_ATTACH": entries of attach_info_table
extern kr_int32hash_tbl_t *attach_info_table;   // local interface index -> record
extern kr_timer_handle_t rate_timer;            // "kr_rate_timer", periodic 5 s

// What the start makes the attach heap and pool with (kr_heap_create,
// kr_int32hash_mempool_create); tests put failing ones here.
struct kr_port_agent_makers_t {
    kr_heap_t *(*heap)(const char *name, uint32_t min_bytes, uint32_t max_bytes);
    kr_mempool_t *(*pool)(const char *name, uint32_t data_size);
};
extern kr_port_agent_makers_t kr_port_agent_makers;

// The port-index agent's map of virtual ports: global interface index (type
// 28) -> local interface index (type 27).
constexpr uint32_t KR_PIXM_VETH_BUCKETS = 32;
extern kr_int32hash_tbl_t *kr_pixm_veth_table;
extern kr_mempool_t *kr_pixm_veth_pool;

// ---- The port information record ---------------------------------------------------

// Operation 44's record of one port (1044 bytes, little-endian), and after it
// the LTL its interface index mapped to. The first word of the record is the
// port's LTL; 0 means no record was read.
constexpr uint32_t KR_PORT_INFO_REC_LEN = 1044;
constexpr size_t KR_PIR_LTL = 0;           // u32
constexpr size_t KR_PIR_IF_INDEX = 4;      // u32
constexpr size_t KR_PIR_PORT_MODE = 24;    // u8: 0 access, 1 trunk, 2 PVLAN promiscuous, 3 PVLAN host
constexpr size_t KR_PIR_PORT_STATE = 26;   // u8: 1 up, 2 down
constexpr size_t KR_PIR_ADMIN_STATE = 27;  // u8
constexpr size_t KR_PIR_VLAN = 30;         // u16, access or native VLAN
constexpr size_t KR_PIR_SW_BD = 736;       // u32
constexpr size_t KR_PIR_HW_BD = 740;       // u32
constexpr size_t KR_PIR_NAME = 776;        // 64 bytes, NUL-terminated
constexpr uint32_t KR_PIR_NAME_LEN = 64;
static_assert(KR_PIR_NAME + KR_PIR_NAME_LEN <= KR_PORT_INFO_REC_LEN);

struct kr_port_rec_t {
    uint8_t info[KR_PORT_INFO_REC_LEN];
    uint32_t mapped_ltl;
};
static_assert(sizeof(kr_port_rec_t) == KR_PORT_INFO_REC_LEN + 4);

inline uint32_t kr_port_rec_ltl(const kr_port_rec_t *r) { return kr_get_le32(r->info + KR_PIR_LTL); }
inline void kr_port_rec_set_ltl(kr_port_rec_t *r, uint32_t ltl) { kr_put_le32(r->info + KR_PIR_LTL, ltl); }
inline uint32_t kr_port_rec_ifindex(const kr_port_rec_t *r) { return kr_get_le32(r->info + KR_PIR_IF_INDEX); }
inline uint8_t kr_port_rec_mode(const kr_port_rec_t *r) { return r->info[KR_PIR_PORT_MODE]; }
inline uint16_t kr_port_rec_vlan(const kr_port_rec_t *r) { return kr_get_le16(r->info + KR_PIR_VLAN); }
inline uint32_t kr_port_rec_swbd(const kr_port_rec_t *r) { return kr_get_le32(r->info + KR_PIR_SW_BD); }
inline uint32_t kr_port_rec_hwbd(const kr_port_rec_t *r) { return kr_get_le32(r->info + KR_PIR_HW_BD); }
// The port's name, cut at its field's width.
const char *kr_port_rec_name(const kr_port_rec_t *r, char *buf, size_t room);

// ---- Port commands -----------------------------------------------------------------

// The command numbers of the port command message.
enum : uint32_t {
    PORT_CMD_ENABLE = 1,
    PORT_CMD_DISABLE = 2,
    PORT_CMD_SPEED = 3,
    PORT_CMD_DUPLEX = 4,
    PORT_CMD_AUTONEG = 5,
    PORT_CMD_MTU = 6,
    PORT_CMD_ACCESS_VLAN = 7,
    PORT_CMD_PORT_MODE_ENCAP = 8,
    PORT_CMD_PORT_MODE_UNTAGGED = 9,
    PORT_CMD_PORT_MODE_1Q = 10,
    PORT_MODE_PVLAN_PROMISCUOUS = 11,
    PORT_MODE_PVLAN_HOST = 12,
    PORT_CMD_CHANNEL_INDEX = 13,
    RIX_PORT_CMD_SUB_GRP_ID = 14,
    RIX_PORT_CMD_PINNED_SUB_GRP_ID = 15,
    PORT_MODE_1Q_TAG_NATIVE = 22,
    RIX_PORT_CMD_ISCSI_MULTIPATH = 23,
    RIX_PORT_CMD_BKUP_PINNED_SGIDS = 24,
    RIX_PORT_CMD_SGID_MAC_PIN_REL = 25,
    RIX_PORT_CMD_SWBD = 26,
    RIX_PORT_CMD_VN_SEGMENT = 27,
    RIX_PORT_CMD_UUFB_DISABLE = 28,
    RIX_PORT_CMD_AUTO_SMAC_LEARN_DISABLE = 29,
    RIX_PORT_CMD_DISABLE_LOOP_DETECT = 30,
    RIX_PORT_CMD_L3VNSERVICE = 31,
    RIX_PORT_CMD_VXLAN_ENCAP = 32,
    RIX_PORT_CMD_MULTI_MAC = 33,
    RIX_PORT_CMD_TRUNK_DYNAMIC = 34,
};

// Interface sub types of the configuration cache that the port commands use.
enum : uint32_t {
    KR_INTF_SUB_MODE = 3,
    KR_INTF_SUB_MTU = 4,
    KR_INTF_SUB_AUTONEG = 5,
    KR_INTF_SUB_DUPLEX = 6,
    KR_INTF_SUB_SPEED = 7,
    KR_INTF_SUB_STATE = 8,
    KR_INTF_SUB_ACCESS_VLAN = 10,
    KR_INTF_SUB_SGID = 23,
    KR_INTF_SUB_PINNED_SGID = 24,
};

// The plain value of a command: the first 32-bit word of its parameter.
inline uint32_t kr_port_cmd_value(const rix_agents_port_cmd_t *c)
{
    uint32_t v;
    __builtin_memcpy(&v, c->param, sizeof v);
    return v;
}

// One {LTL, sub-group id} pair per interface entry of a port command message.
struct kr_port_entry_info_t {
    uint32_t ltl;
    uint32_t sgid;
};
static_assert(sizeof(kr_port_entry_info_t) == 8);

// The first interface entry of a decoded port command payload, and the one
// after 'e' (entries lie back to back, each 12 + 528 x num_cmds bytes).
inline rix_agents_port_cmd_intf_entry_t *kr_port_cmd_first_entry(rix_agents_port_cmd_payld_t *p)
{
    return reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(p->entries);
}
inline rix_agents_port_cmd_intf_entry_t *kr_port_cmd_next_entry(rix_agents_port_cmd_intf_entry_t *e)
{
    return reinterpret_cast<rix_agents_port_cmd_intf_entry_t *>(reinterpret_cast<uint8_t *>(e) +
                                                               rix_agents_port_cmd_intf_entry_size(e));
}

// ---- Port agent core ---------------------------------------------------------------

int kr_port_agent_init(void);
int kr_port_agent_exit(void);
void kr_port_agent_cleanup(void);
int kr_port_rixmgr_setup_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_port_cmd_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
// How the port command's answer leaves (kr_agent_send_response); tests put their own here.
extern int (*kr_port_send_response)(mts_msg_t *msg, const void *payload, uint32_t length);
void kr_get_tbl_entry_from_ifindex(if_index_t if_index, kr_port_rec_t *record);
const char *kr_print_mac(const uint8_t *mac);
int dpa_kr_get_port_info(uint32_t ltl, uint8_t *record);
int dpa_kr_set_port_stats(uint32_t ltl, uint8_t *stats);
int dpa_kr_get_port_mode(uint32_t ltl, uint32_t *mode);
int dpa_kr_remove_bd_port(uint32_t hw_bd, uint32_t ltl);

// ---- Port configuration apply ------------------------------------------------------

uint32_t kr_port_cfg_interface(mts_msg_t *msg, rix_agents_port_cmd_intf_entry_t *entry,
                               kr_port_entry_info_t *entry_info, uint32_t entry_index, uint32_t num_entries);

// VLAN and bridge-domain moves and the mode setters.
int kr_port_cfg_move_vlan(mts_msg_t *msg, uint32_t ltl, kr_port_rec_t *record, uint32_t new_vlan);
int kr_port_cfg_swbd(mts_msg_t *msg, kr_port_rec_t *record, uint32_t new_swbd);
int kr_port_cfg_access_mode(kr_port_rec_t *record, uint32_t ltl);
int kr_port_cfg_trunk_mode(kr_port_rec_t *record, uint32_t ltl);
int kr_port_cfg_pvlan_prom_mode(kr_port_rec_t *record, uint32_t ltl);
int kr_port_cfg_pvlan_host_mode(kr_port_rec_t *record, uint32_t ltl);
// The per-port feature commands (23, 27 to 31, 33) and the sub-group commands
// (14, 15, 24, 25) of one interface entry.
void kr_port_cfg_feature_cmd(mts_msg_t *msg, uint32_t if_index, uint32_t ltl, const rix_agents_port_cmd_t *cmd);
// The per-port feature cache routines (0: program the data path now) and the
// loop-detection exemption record's printer.
int kr_update_port_iscsi_multipath_cache(mts_msg_t *msg, uint32_t ltl, uint32_t enable);
int kr_update_port_l2lisp_cache(mts_msg_t *msg, uint32_t ltl, uint32_t enable);
int kr_update_port_uufb_override(mts_msg_t *msg, uint32_t ltl, uint32_t override);
int kr_update_port_disable_smac_learning_cache(mts_msg_t *msg, uint32_t ltl, uint32_t disable);
int kr_update_port_dis_loop_detect_cache(mts_msg_t *msg, uint32_t ltl, rix_agents_loop_dis_cfg_t *record);
int kr_update_port_l3vnservice_cache(mts_msg_t *msg, uint32_t ltl, uint32_t enable);
int kr_update_port_multimac_cache(mts_msg_t *msg, uint32_t ltl, uint32_t enable);
void kr_print_dis_loop_cfg(const rix_agents_loop_dis_cfg_t *record);
void kr_port_cfg_sgid_cmd(mts_msg_t *msg, rix_agents_port_cmd_intf_entry_t *entry, uint32_t ltl,
                          const rix_agents_port_cmd_t *cmd, kr_port_entry_info_t *entry_info, uint32_t entry_index,
                          uint32_t num_entries);
// A port's 32 pinned sub-group slots in the sender's cache (0: program the
// data path now); kr_update_port_sgid_cache, an uplink's sub-group, is below.
int kr_update_port_pinned_sgid_cache(mts_msg_t *msg, uint32_t ltl, uint32_t *slots);

// ---- Attach records ----------------------------------------------------------------

kr_attach_info *kr_create_attach_info(uint32_t ifindex, const uint8_t *notify);
int kr_add_attach_info(kr_attach_info *record);
kr_attach_info *kr_free_attach_info(kr_attach_info *record);
void kr_attach_rix_reset(void);
int kr_update_dov_attach_info(kr_attach_info *record);
int kr_get_dov_att_info_idx(kr_attach_info *record, const uint8_t *dov_mac);
void kr_update_dov_att_info_switchover(kr_mac_t old_mac, kr_mac_t new_mac);
void kr_cleanup_dov_attach_info(kr_mac_t mac);
int kr_lveth_to_veth(uint32_t lveth_ifindex, uint32_t *veth_out);

// ---- Attach notifications and messages ---------------------------------------------

int kr_port_process_attach_notify(void *notify);
int kr_process_attach_update(void *notify);
int kr_port_commit_attach_update(kr_attach_info *record, const uint8_t *notify);
int32_t kr_send_attach_update_pending_notify(void *record, uint32_t dest_node);
int kr_vmotion_event_notify(uint32_t event, uint32_t port, uint32_t port_type, const char *ds_uuid,
                            uint32_t port_attr);
// kr_send_attach_pending_notify, kr_send_detach_pending_notify and
// kr_send_vmotion_event_notify: krdemux_api.h.

// ---- Attach state machine, acknowledgements and pending list -------------------------
// (the state machine's timers and helpers: krport_attach_sm.h)

uint32_t kr_port_check_attach(kr_attach_info *record, const uint8_t *dov_mac);
void kr_port_cleanup(kr_mac_t mac);
int kr_port_att_det_ack_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_port_att_update_ack_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_port_attach_pending_get_info_req_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload,
                                                uint32_t length);
// One entry of an attach acknowledgement from the supervisor 'dov_mac' for
// 'record': the entry's status; 'rsp' receives the port's statistics.
struct vim_rix_att_ack_req_info_t;
struct vim_rix_att_ack_rsp_info_t;
uint32_t kr_port_attach_ack_handler(mts_msg_t *msg, const vim_rix_att_ack_req_info_t *req,
                                    vim_rix_att_ack_rsp_info_t *rsp, kr_attach_info *record, const uint8_t *dov_mac);
int kr_port_debug_attach_dump(if_index_t ifindex);
void kr_port_debug_attach_print(kr_attach_info *record);
int kr_port_debug_attach_mask(if_index_t ifindex);
int kr_port_debug_attach_unmask(if_index_t ifindex);

// ---- Link state --------------------------------------------------------------------

int process_link_state_update(void *payload);
void port_timer_hdlr(void *record);
int kr_send_notif_multi(uint32_t up, const uint32_t *ifindexes, uint32_t count, uint32_t dest_node);
void kr_set_link_status_notif_entry(uint32_t up, uint32_t ifindex, uint32_t ltl, rix_agents_link_status_entry_t *entry);
void send_link_update_to_ethpm(uint32_t dest_node, rix_agents_port_cmd_payld_t *payload);
void kr_send_linkup_if_required(void);
// kr_send_notif: krdemux_api.h.

// ---- Statistics, pinning, station discovery ------------------------------------------

void kr_rate_timer_handler(void *arg);
int kr_port_stat_req_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_port_veth_stats_req_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
// A port's counters as the data path keeps them (operations 45, 136, 315):
// 23 little-endian u64, the four rates per second x 100.
constexpr uint32_t KR_PORT_COUNTERS_LEN = 184;
struct kr_stats_port_t;   // the supervisor's statistics record (kr_stats_codecs.h)
// Fill (set) or add to (inc) a statistics record from a counters record.
void kr_set_stats_cp_from_dp(kr_stats_port_t *stats, const uint8_t *counters);
void kr_inc_stats_cp_from_dp(kr_stats_port_t *stats, const uint8_t *counters);
// 0, or -1 when the port has no entry or its counters cannot be read (the
// record is then left as it was).
int kr_port_get_stats(if_index_t if_index, kr_stats_port_t *stats);
// A port channel's totals: its base plus its members, the members' rates
// only. The caller zeroes the record; 0, or -1.
int kr_port_get_pc_stats(if_index_t if_index, kr_stats_port_t *stats);
// Clears a port's counters, a channel member's first handed to its channel's
// base. 0, or -1 when the port has no entry or the base cannot be written.
int kr_port_clear_stats(if_index_t if_index);
// Stores only the four rates of 'stats' in the port's counters. 0, or -1.
int kr_port_set_rate_stats(if_index_t if_index, const kr_stats_port_t *stats);
int kr_port_veth_pinning_info_req_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
uint32_t kr_port_start_vdp_if_required(uint32_t ltl);
void kr_port_start_vdp_on_eligible_veths(void);

// ---- Port channels -----------------------------------------------------------------

constexpr uint32_t KR_PC_ENTRIES = 8;          // table index 0 to 7; 8 means none
constexpr uint32_t KR_PC_SUB_GROUPS = 32;      // sub-group 32 means none
constexpr uint32_t KR_PC_SLOTS = 8;            // member slots per sub-group; bundle slot 8 means none
constexpr uint32_t KR_PC_SGID_NONE = 32;
constexpr uint32_t KR_PC_BUNDLE_SLOT_NONE = 8;
constexpr uint32_t KR_PIXM_E_MEMBER = 0x42380001;   // the member could not be processed
constexpr uint32_t KR_PIXM_E_NO_PC = 0x42380006;    // no free port channel

// A channel's member record (operations 120 and 121, 1280 bytes): the
// distinct member count of each sub-group, its eight slots, and the number
// of virtual ports pinned to it (read only).
constexpr uint32_t KR_PC_MEMBERS_REC_LEN = 1280;
constexpr size_t KR_PCM_COUNT = 0, KR_PCM_SLOTS = 128, KR_PCM_PINNED = 1152;
static_assert(KR_PCM_SLOTS + 4 * KR_PC_SUB_GROUPS * KR_PC_SLOTS == KR_PCM_PINNED &&
              KR_PCM_PINNED + 4 * KR_PC_SUB_GROUPS == KR_PC_MEMBERS_REC_LEN);
struct kr_pc_members_t {
    uint32_t count[KR_PC_SUB_GROUPS];
    uint32_t slot[KR_PC_SUB_GROUPS][KR_PC_SLOTS];
    uint32_t pinned[KR_PC_SUB_GROUPS];
};
void kr_pc_members_decode(const uint8_t *rec, kr_pc_members_t *m);
void kr_pc_members_encode(const kr_pc_members_t *m, uint8_t *rec);
// Operation 120 into 'm' (cleared first); the data path's status.
int kr_pc_members_read(uint32_t index, kr_pc_members_t *m);

int alloc_new_bundle(uint32_t gltl, uint32_t pc_ltl, uint32_t channel, uint32_t member_ltl, uint32_t pc_ifindex);
int add_port_to_bundle(uint32_t pc_ltl, uint32_t index, uint32_t member_ltl, uint32_t sgid);
int remove_port_from_bundle(mts_msg_t *msg, uint32_t member_ltl, uint32_t index);
int program_pc(uint32_t index, kr_pc_members_t *members);
int kr_cleanup_port_channel(uint32_t pc_ltl);
void create_unique_bundle_list(kr_pc_members_t *members);
void kr_check_and_remove_from_pc(uint32_t member_ltl, uint32_t pc_ltl);
void kr_port_pc_member_chg(uint32_t op, uint32_t pc_ltl, uint32_t member_ltl);
int kr_pixm_update_pc_cache(mts_msg_t *msg, uint32_t pc_ifindex, uint32_t channel, uint32_t pc_ifindex2,
                            uint32_t member_ltl, uint32_t sgid, uint8_t remove);
int kr_prog_pc_member_cbl(rix_agents_mod_pc_memb_payld_t *record, mts_msg_t *msg, uint32_t pc_ifindex,
                          uint32_t member_ltl);

// Neighbours the bundles use: the sub-group cache, QoS
// (member queues, channel removal, policers) and the virtual zones.
int kr_update_port_sgid_cache(mts_msg_t *msg, uint32_t ltl, uint32_t sgid);
int kr_qos_pc_member_add_notify_handler(mts_msg_t *msg, uint32_t pc_ifindex, uint32_t member_ltl);
int kr_qos_pc_member_delete_notify_handler(mts_msg_t *msg, uint32_t pc_ltl, uint32_t member_ltl);
void kr_qos_remove_pc(uint32_t pc_ltl);
void kr_qos_interface_state_chg(uint32_t ltl);
void kr_vsimagent_remove_pc(uint32_t pc_ltl);

// ---- Port-index agent --------------------------------------------------------------

int kr_pixm_agent_init(void);
int kr_pixm_agent_exit(void);
int kr_pixm_cleanup(void);
int kr_pixm_rix_reset(void);
void kr_bd_cleanup(uint32_t flag);
uint32_t kr_ifindex_to_lltl(if_index_t if_index);
int kr_veth_to_lveth(uint32_t veth_ifindex, uint32_t *lveth_out);
uint32_t kr_port_channel_to_lltl(uint32_t channel);
int kr_attach_veth(uint32_t lveth_ifindex, uint32_t veth_ifindex);
int kr_detach_veth(uint32_t veth_ifindex);
int kr_attach_eth(uint32_t eth_ifindex);
int kr_detach_eth(uint32_t eth_ifindex);
int dpa_kr_pixm_gltl_set_lltl(uint32_t gltl, uint32_t *lltl);
int dpa_kr_get_port_pc_entry_index(uint32_t ltl, uint32_t *index);
int dpa_kr_get_port_cbl_state(uint32_t ltl, uint8_t *rec);
int dpa_kr_set_channel_number(uint32_t index, uint32_t *channel);
int dpa_kr_set_channel_port_index(uint32_t index, uint32_t *pc_ltl);
int kr_pixm_set_cbl(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_pixm_upd_pc_memb(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
// How the membership message's answer leaves (kr_agent_send_response); tests put their own here.
extern int (*kr_pixm_send_response)(mts_msg_t *msg, const void *payload, uint32_t length);
int kr_pvlan_trunk_mapping(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);

// Per-VLAN forwarding states. A null message is a change no supervisor sent:
// nothing is cached and it goes to the data path at once. Flag 4 marks a
// change of a private-VLAN trunk mapping (no trunk VLAN follows it).
constexpr uint32_t KR_PIXM_CBL_PVLAN_FLAG = 4;
// 0 done or only recorded; 1 the cached port mode cannot be read; 2 a data-path step failed.
int kr_pixm_set_cbl_state(mts_msg_t *msg, uint32_t ltl, uint32_t vlan, uint32_t state, uint32_t flags);
// One state for a set of VLANs in one data-path operation. 0; 1 the cached port mode cannot be read.
int kr_pixm_batch_set_cbl_states(mts_msg_t *msg, uint32_t ltl, const bmp4096_t *vlans, uint8_t state);
void kr_pixm_print_bmp4096_dbg(const char *label, const bmp4096_t *vlans);
