// The flow-monitoring agent's side of the supervisor's configuration: policy
// user 5. One change of the supervisor's flow monitors is one session: open,
// change messages (a monitor, its configuration nodes, its binding to an
// interface or VLAN and the binding's removal), verify, then commit or abort.
// Each supervisor's session has one of two slots and one of the data path's
// two flow sessions; the changes are forwarded to the data path at once
// (operations 188 and 189), except masters and templates, which the agent
// keeps for the monitors' display objects. Also here: the supervisor's show
// request (MTS 9100) and its display of a monitor's cache.
//
// Return codes: the callbacks answer 0, -1 for a supervisor without a slot,
// -22 for a refused verify or commit, else the code stored as the session's
// error (1, 2, or the data path's status).
// Memory: every record comes from the agent heap.
// Locking: none; the agent's main thread only.
#pragma once

#include <cstdint>

#include "krlist.h"
#include "krnf_mon.h"
#include "kr_platform.h"
#include "krdpa_contract.h"   // KR_NF_AGED_CACHE_SIZE
#include "mts.h"

constexpr uint32_t KR_NF_MAX_SES = 2;
constexpr uint32_t KR_NF_PDL_CALLBACKS = 8;
constexpr uint32_t MTS_OPC_NF_SHOW = 9100;
constexpr int KR_NF_SES_REFUSED = -22;
constexpr uint32_t KR_NF_MIN_TEMPLATE_ID = 256;   // NetFlow v9 keeps set ids 0-255 for templates and options

// Session states.
enum : uint32_t { KR_NF_SES_IDLE = 0, KR_NF_SES_OPEN = 1, KR_NF_SES_VERIFIED = 2, KR_NF_SES_FAILED = 3 };

// The change kinds a configuration record gathers.
enum : uint32_t {
    KR_NF_DPA_SES_TYPE_ADD_MON = 2,
    KR_NF_DPA_SES_TYPE_ADD_NODE = 4,
    KR_NF_DPA_SES_TYPE_ADD_MON_INST = 8,
    KR_NF_DPA_SES_TYPE_DEL_MON_INST = 16,
};

// Data types of the data path's configuration record (operation 188).
enum : uint32_t {
    KR_NF_CONF_FLOW_DEF = 7,
    KR_NF_CONF_BUILD = 10,
    KR_NF_CONF_MONITOR = 11,
    KR_NF_CONF_INTERFACE = 12,
    KR_NF_CONF_ATTRIBUTES = 13,
};
constexpr uint32_t KR_NF_CONF_HEAD = 8;        // u32 local monitor id, u32 data type
constexpr uint32_t KR_NF_CONF_IF_BYTES = 80;   // of the binding record

// Configuration node types.
enum : uint32_t { KR_NF_NODE_ATTRIBUTES = 1, KR_NF_NODE_FLOW_DEF = 2, KR_NF_NODE_MASTER = 3, KR_NF_NODE_TEMPLATE = 4,
                  KR_NF_NODE_BUILD = 5 };

// Binding kinds.
enum : uint8_t { KR_NF_INTF_IFINDEX = 0, KR_NF_INTF_LTL = 1, KR_NF_INTF_VLAN = 2 };

struct kr_nf_dpa_ses_t {
    uint32_t dov_id;        // 0: slot free
    uint32_t tbl_id;        // the supervisor's config table
    uint32_t dp_ses_id;     // the data path's session; 0xFFFFFFFF none
    uint32_t state;
    int32_t error;          // of the last failure
    kr_list_t change_list;  // kr_nf_config_t, one per global monitor id, in arrival order
};
extern kr_nf_dpa_ses_t nf_dpa_ses_map[KR_NF_MAX_SES];

// ---- Start, stop and the table agent's requests ------------------------------------------

constexpr uint32_t KR_NOTIFY_NF_AGED = 5;             // emergency-aged records
constexpr uint32_t KR_NOTIFY_NF_DELAYED_DELETE = 7;   // {u32 monitor id, u32 config table}
constexpr uint32_t KR_NF_AGED_HEAD = 8;               // u32 config table, u32 block count
constexpr uint32_t KR_NF_AGED_BLOCK_HEAD = 12;        // u32 monitor id, u32 record count, u32 record size

// Switch states.
enum : uint32_t { KR_NF_TBLSWITCH_NONE = 0, KR_NF_TBLSWITCH_PENDING = 1, KR_NF_TBLSWITCH_DONE = 2 };
extern uint32_t krnf_tblswitch_state;
extern uint32_t nf_age;                 // the aging poll's period, ms
extern kr_timer_handle_t nf_age_timer;
extern uint8_t *kr_nf_export_data;      // the aged-record buffer

// The start: policy user 5, the "NF MAP" pool, the aging timer, the flow
// libraries and monitor table, the show handler, notifications 5 and 7, the
// card number as the exporter's source id, the id maps, the session slots and
// the aged-record buffer: 0, or the failure (what was set up stays for the stop).
int kr_nf_agent_init(void);
// Takes all of it down again; sends nothing to the data path. 0.
int kr_nf_agent_exit(void);
uint32_t kr_nf_dpa_mon_init(void);
uint32_t kr_nf_dpa_mon_exit(void);

// The aging poll every nf_age ms: the table in force (469), its aged records
// (195) into the buffer, each handed to its monitor's exporter.
int kr_nf_agent_timer_init(void);
int kr_nf_agent_timer_exit(void);
int kr_nf_aging_timer_handler(void);
// Walks an aged-record buffer of 'length' bytes (outside input: a block
// running past it ends the walk).
void process_nf_cache_aged_entries(const uint8_t *buffer, uint32_t length);
int process_nf_cache_aged_notification(void *data);
int process_nf_delayed_delete_notification(void *data);

// The table agent: 0, -1 for a table above 3.
int kr_nfagent_cleanup_table(uint32_t table);
int kr_nfagent_cleanup(void);
// At once (op 468's status) or deferred to the end of module insertion (0).
int kr_nfagent_switch_lookup_tbl(uint32_t now, uint32_t new_table, uint32_t old_table, uint32_t delete_old);
// The end of module insertion: performs a pending switch (its status), 0 otherwise.
int kr_nfagent_get_tblswitch_status(void);

// ---- Sessions ----------------------------------------------------------------------------------

// 0 with the supervisor's slot; -1 (*ses null) when it has none.
int kr_nfagent_get_ses(uint32_t dov_id, kr_nf_dpa_ses_t **ses);
// The supervisor's slot, binding a free one: 0, or -1 when both are bound.
int kr_nfagent_alloc_ses(uint32_t dov_id, kr_nf_dpa_ses_t **ses);
// Frees the change list's records; state idle, no data-path session. The
// supervisor keeps the slot.
void kr_nf_dpa_ses_init(kr_nf_dpa_ses_t *ses);
void kr_nf_mark_session_failed(kr_nf_dpa_ses_t *ses, int32_t code);

// The session's record of that 64-bit global id: 0 found; 9 none; 1 the
// supervisor has no session; 3 no output.
uint32_t kr_nf_config_lookup(kr_nf_config_t **record, uint64_t key, uint32_t dov_id);
// Verify's update of the monitor table from the change list: 0, or the status.
uint32_t kr_nf_dpa_update_internal(kr_nf_dpa_ses_t *ses);
// The data path has finished a monitor's deletion: {u32 monitor id, u32
// config table}. The monitor object goes, whatever its references.
void process_nf_monitor_delayed_delete(const uint8_t *payload);

// ---- Policy-download callbacks (kr_pdl_callback_t) ------------------------------------------

#define KR_NF_PDL_CB(name)                                                                                   \
    int name(uint32_t dov_id, mts_msg_t *msg, uint64_t session_id, uint64_t policy_id, uint64_t node_id,     \
             uint8_t *payload, uint32_t payload_length, void **out_payload, uint32_t *out_length)
KR_NF_PDL_CB(kr_nfagent_open);
KR_NF_PDL_CB(kr_nfagent_verify);
KR_NF_PDL_CB(kr_nfagent_commit);
KR_NF_PDL_CB(kr_nfagent_abort);
KR_NF_PDL_CB(kr_nfagent_add_mon);
KR_NF_PDL_CB(kr_nfagent_add_mon_config_node);
KR_NF_PDL_CB(kr_nfagent_add_mon_to_intf);
KR_NF_PDL_CB(kr_nfagent_del_mon_from_intf);
#undef KR_NF_PDL_CB

// ---- The show request (MTS 9100) ----------------------------------------------------------

struct kr_nf_show_msg_t;
struct kr_nf_show_cookie_t;

constexpr uint32_t KR_NF_SHOW_TEXT = 1000;
constexpr int KR_NF_SHOW_UNKNOWN_LEN = 75;

// Answers every request; 0.
int kr_nf_handle_show_cli_request(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
// Renders one reply's piece into buf and moves the request's cookie on: the
// characters printed, -1 on failure, 75 for a monitor not in the table. The
// request is the packed kr_nf_show_msg_t (90 bytes) the debug command builds
// as bytes.
int kr_nf_show_monitor_display(uint8_t *request, char *buf, uint32_t len, uint32_t table);
