// LACP frame hand-off between the host's uplinks, the supervisor and the
// agent: the per-uplink table with the last PDU seen in each direction and
// the host's LACP configuration, the classification of every LACP frame, the
// answers the module gives itself (a replay while headless, phased PDUs to an
// upgrading supervisor) and the offload switch. The LACPDU codec is the
// agent's (dpa/kr_lacp), built into the module too.
//
// Locking: kr_lacp_config_table_lock guards the three configuration fields of
// every row. The PDU records, upstream_mac, upgrade_notify and the offload
// switch are written and read without a lock, one frame at a time per uplink
// as the host delivers them.
#pragma once

#include <cstdint>

#include "kr_lacp_pdu_utils.h"   // the LACPDU codec, shared with the agent
#include "krdpa_contract.h"
#include "krpacket.h"
#include "krporttable.h"
#include "vmkapi.h"

extern uint32_t kr_debug_print_krlacp;

// ---- Records ---------------------------------------------------------------------------------

constexpr uint32_t KR_LACP_PORTS = 32;

// The host's LACP configuration of an uplink (operations 535 and 536, 12 bytes:
// u32 channel number, mode, port priority).
constexpr uint32_t KR_LACP_HOST_CONFIG_SIZE = KR_LACP_HOST_CFG_SIZE;
struct kr_lacp_host_config_t {
    uint32_t channel_no;
    uint32_t channel_mode;
    uint32_t port_priority;
};

struct kr_lacp_port_t {
    uint32_t channel_no;
    uint32_t channel_mode;
    uint32_t port_priority;
    kr_lacp_info_t dov_pdu[2];        // actor, partner: the supervisor's last PDU on the uplink
    kr_lacp_info_t upstream_pdu[2];   // actor, partner: the upstream switch's last PDU
    uint8_t upstream_mac[6];
    uint8_t upgrade_notify;
};

// Notification 19 (KR_LACP_PDU_NOTIF_SIZE): u32 LTL, actor, partner.
constexpr uint32_t KR_DP_NOTIFY_LACP_PDU = 19;
// Notification 20 (516 bytes): u32 count, then per entry u32 LTL, channel
// number, mode, port priority.
constexpr uint32_t KR_DP_NOTIFY_LACP_HOST_DATA = 20;
constexpr uint32_t KR_LACP_HOST_DATA_NOTIF_SIZE = KR_LACP_HOST_DATA_SIZE;
// Operation 484: KR_LACP_PORT_INFO_SIZE, four records of KR_LACP_PORT_INFO_REC_SIZE.

// Directions of an LACP frame.
enum : uint32_t {
    KR_LACP_DIR_RX = 0,      // received on an uplink
    KR_LACP_DIR_TX = 1,      // sent by a supervisor toward an uplink
    KR_LACP_DIR_AGENT = 2,   // from the agent, entering at LTL 16
};

extern uint32_t lacp_offload_enabled;
extern vmk_Lock kr_lacp_config_table_lock;

// ---- The table ----------------------------------------------------------------------------------

// Takes the table block of 32 rows (null: the module's own).
void kr_lacp_set_db_ptr(kr_lacp_port_t *block);
// kr_lacp_db_init, then makes the configuration lock. 0, or -1.
int kr_lacp_table_init(void);
// Zeroes every row and the offload switch.
void kr_lacp_db_init(void);
// Zeroes every row and destroys the lock.
void kr_lacp_table_exit(void);
// The row of an uplink 17 to 48 whose port entry is valid, else null.
kr_lacp_port_t *kr_lacp_get_port(uint32_t ltl);

// ---- Frames -----------------------------------------------------------------------------------

// 1 drop, 0 go on, 0xFFFFFFFF a copy could not be made (agent direction only).
uint32_t kr_proc_lacp_pdu(kr_packet_ctx_t *ctx, uint32_t dir, const uint8_t *dov_mac);
// The ingress stage's look: only an agent frame (LTL 16) to the LACP address
// is taken; every other frame pays one compare.
uint32_t kr_lacp_input_agent(kr_packet_ctx_t *ctx);
inline uint32_t kr_lacp_input(kr_packet_ctx_t *ctx)
{
    if (ctx != nullptr && ctx->src_ltl != KR_LTL_ARP) return 0;
    return kr_lacp_input_agent(ctx);
}
// 0 when LACP frames may pass on the uplink, 1 when not.
uint32_t kr_is_lacp_allowed(uint32_t ltl, uint32_t dir);
uint32_t kr_lacp_upgrade_notify_needed(uint32_t ltl);
uint32_t kr_lacp_upgrade_notify(uint32_t ltl, kr_packet_ctx_t *ctx);
// params: src_ltl, act_src_ltl, orig_src_ltl, dst_ltl, stage mask, list-stage
// mask, LACP flags. 0, or 0xFFFFFFFF with nothing queued.
uint32_t kr_lacp_enqueue_pdu(kr_packet_ctx_t *ctx, const uint8_t *mac, const uint32_t params[7],
                             const kr_lacp_info_t pdu[2]);
// Sends the 516-byte buffer as notification 20. 0, or -1.
int kr_datapath_lacp_host_data_update(const uint8_t *buf);

// ---- Operations --------------------------------------------------------------------------------

int kr_lacp_tx_pdu(uint32_t arg, const void *frame, uint32_t *len);   // 529
int kr_set_lacp_offload_state(uint32_t arg, const void *buf);          // 530
int kr_get_lacp_offload_state(uint32_t arg, void *buf);                // 531
int kr_lacp_set_host_config(uint32_t ltl, const void *buf);            // 535
int kr_lacp_get_host_config(uint32_t ltl, void *buf);                  // 536
// Clears an uplink's channel number, mode and priority as it leaves the host,
// without rewriting the host data: the stored settings stay for the uplink's
// return to the same distributed-switch port (a restart of the host's
// switch detaches every uplink). 0, or 1 when the LTL has no LACP entry.
int kr_lacp_clear_host_config(uint32_t ltl);
int kr_set_lacp_upgrade_notify(uint32_t ltl, const void *buf);         // 544
int kr_get_lacp_upgrade_notify(uint32_t ltl, void *buf);               // 545
int kr_get_lacp_port_info(uint32_t ltl, void *buf);                    // 484
