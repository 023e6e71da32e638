// The service-node agent: the supervisor's service nodes, service paths,
// port bindings, organisation flags and service bridge domain turned into
// the service data path's operations; its queries (nodes, paths, counters,
// connections), the ping sequences toward nodes and a version probe kept
// running for every configured node.
//
// Locking: none; the handlers, notification callbacks and timers all run on
// the agent's main thread.
#pragma once

#include <cstdint>

#include "kragent.h"
#include "mts.h"

struct kr_ipdb_notify_t;
struct kr_vns_sdp_conns_t;
struct vns_agent_dpa_sdp_vsn_stats_resp_t;

constexpr uint32_t KR_VNS_SAP = 753;              // the supervisors' service-node SAP
constexpr uint32_t KR_VNS_NTF_IPDB = 0x27806;     // address changes on the host's ports
constexpr uint32_t KR_VNS_NTF_PING = 0x27818;     // ping reports
constexpr uint32_t KR_VNS_PING_REPLY_NOTIFY = 29; // the data path's ping reply, 20 bytes
constexpr uint32_t KR_VNS_PROBE_NOTIFY = 33;      // version-probe trigger, 8 bytes
constexpr uint32_t KR_VNS_PING_CTX_MAX = 8;
// The most sequences a ping command runs: a thousand seconds, past what an
// operator watches; a command holds its slot, and a status per node and
// sequence, that long.
constexpr uint32_t KR_VNS_PING_SEQ_MAX = 1000;
constexpr uint32_t KR_VNS_PROBE_ENTRIES = 257;    // by node index 0 to 256

// ---- Start, stop, answers -------------------------------------------------------------------

int kr_vns_sdp_agent_init(void);
int kr_vns_sdp_agent_exit(void);
// The opcodes and handlers, installed and removed in this order; a row of opcode 0 ends it.
extern const kr_agent_handler_entry_t kr_vns_sdp_agent_handler[];
int kr_vns_sdp_agent_graceful_exit(uint32_t level);
int kr_vns_sdp_agent_send_common_resp(mts_msg_t *msg, uint32_t rc, uint32_t id, uint32_t extra);
// Every IP database change notice (notification 16), from the IP database agent.
int kr_vns_sdp_agent_ipdb_info(const kr_ipdb_notify_t *notice);

// ---- Configuration handlers -----------------------------------------------------------------

int kr_vns_sdp_agent_globalcfg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_vns_sdp_agent_vsn_cfg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_vns_sdp_agent_port_qbcbind_cfg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_vns_sdp_agent_debug(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_vns_sdp_agent_port_org_cfg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_vns_sdp_agent_qbcpath_cfg(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);

// ---- Queries and statistics -----------------------------------------------------------------

int kr_vns_sdp_agent_vsninfo(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_vns_sdp_agent_vsvc_info(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_vns_sdp_agent_vsn_stats(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_vns_sdp_agent_vsn_conn(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_vns_sdp_agent_vsvc_conn(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
// Encode and answer 'msg'; 0, or -1 after logging.
int kr_vns_sdp_agent_send_vsn_conn_resp(mts_msg_t *msg, const kr_vns_sdp_conns_t *conns);
int kr_vns_sdp_agent_send_vsn_stats_resp(mts_msg_t *msg, const vns_agent_dpa_sdp_vsn_stats_resp_t *stats);

// ---- Ping sequences and version probes ------------------------------------------------------

int kr_vns_sdp_agent_vsn_ping(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length);
int kr_vns_sdp_agent_vsn_ping_reply(void *data);
// Every running ping command destroyed, its pending timer cancelled first (the full shutdown).
void kr_vns_sdp_agent_ping_flush(void);
int kr_sdp_verprobe_init(void);
int kr_sdp_verprobe_graceful_exit(void);
int kr_vns_sdp_agent_vsn_trigger_ver_probe(void *data);
// kr_sdp_verprobe_start and kr_sdp_verprobe_stop: krtbl_caches.h.
