// The life of a host port on the switch, as the port state hook (3) sees it:
// connect, link up and down, disconnect, a new port group; the attach and
// detach records the agent gets for it; the port-up hook (6), the port data
// hook (4), the uplink policy query (11) and the uplink timer's pass.
//
// Every function here runs inside rq9v's exclusion for the port (its port
// operations, property callbacks and the uplink timer, which takes a
// mutable handle itself) and takes no lock of its own: the host port tables
// have none.
#pragma once

#include <cstdint>

#include "kr_dp_notify.h"
#include "kr_host_ports.h"
#include "wyr_hook_records.h"

// ---- Port states (the first argument of hook 3) ---------------------------------------------

enum : uint32_t {
    KR_PORT_CONNECTED = 0,
    KR_PORT_DISCONNECTED = 1,
    KR_PORT_LINKUP = 2,
    KR_PORT_LINKDOWN = 3,
    KR_PORT_PORTGROUP = 4,
    KR_PORT_UPLINK_CONNECT = 5,
    KR_PORT_ERROR = 6,
};
// The display text of a state; "OUT OF RANGE" from 7 on.
const char *kr_port_state_text(uint32_t state);

// 0, or 0xFFFFFFFF on failure (the results of each state are those of its part).
int wyr_netif_port_state_cb(uint32_t state, wyr_port_state_t *rec);

// Texts the host gives layer-2 device ports of their kinds.
constexpr const char *KR_VNS_PLESSOR_NAME = "_$none$L2VNS";
constexpr const char *KR_ARP_PLESSOR_NAME = "_$none$L2ARP";
constexpr uint32_t KR_PLESSOR_INTERNAL_RECORD = 8;   // layer-2 device record of LTL 16

// ---- The attach record (notifications 2 and 31) ---------------------------------------------
// Its layout: krdpa_contract.h.

enum : uint8_t {
    KR_ATTACH_OP_DETACH = 2,
    KR_ATTACH_OP_UPDATE = 3,
    KR_ATTACH_KIND_UPLINK = 1,
    KR_ATTACH_KIND_VMK = 2,
    KR_ATTACH_KIND_VSWIF = 3,
    KR_ATTACH_KIND_VM = 4,
};

// Notifications of the port hooks besides attach (2) and update (31).
enum : uint32_t {
    KR_DP_NOTIFY_UPLINK_CONNECTED = 23,  // u32 LTL
    KR_DP_NOTIFY_UPLINK_UP_AGAIN = 24,   // u32 LTL, u32 0
};

// Attach status codes a port keeps of its last attach attempt.
enum : uint32_t {
    KR_ATTACH_SENT = 0,
    KR_ATTACH_AGENT_DOWN = 1,
    KR_ATTACH_MAC_READ_FAILED = 2,
    KR_ATTACH_MAC_SET_FAILED = 3,
    KR_ATTACH_ZERO_MAC = 4,
    KR_ATTACH_NO_PROFILE = 5,
    KR_ATTACH_SEND_FAILED = 6,
};

// Port kind and number of a client name "vswif"/"vmk" followed only by
// digits (kinds 3 and 2, the number kept in a byte); 0 for any other name.
uint8_t kr_attach_host_nic_kind(const char *client_name, uint8_t *number);

// ---- Port up (hook 6) and the resend of every attach (operation 154) ------------------------

int wyr_portset_notify_up(wyr_mac_update_t *rec);
// Every connected port's attach again (operation 154 with argument 2). 0.
int dravik_notify_all_connected_ports(void);
// 0 when the host kernel NIC's native VLAN is that of an uplink in its
// bridge domain, else 0xFFFFFFFF.
uint32_t wyr_check_if_vmk_vlan_is_uplink_native_vlan(uint32_t port_id);

// ---- Port data (hook 4) ----------------------------------------------------------------------

// Events 0 to 13 (interface index, configuration and state opaque data, the
// VLAN view, statistics, a new VM UUID); see the handlers.
enum : uint32_t {
    KR_PORT_DATA_IFINDEX_POLL = 0,
    KR_PORT_DATA_IFINDEX_GET = 1,
    KR_PORT_DATA_IFINDEX_SET = 2,
    KR_PORT_DATA_CONFIG_POLL = 3,
    KR_PORT_DATA_CONFIG_GET = 4,
    KR_PORT_DATA_CONFIG_SET = 5,
    KR_PORT_DATA_STATE_POLL = 6,
    KR_PORT_DATA_STATE_GET = 7,
    KR_PORT_DATA_STATE_SET = 8,
    KR_PORT_DATA_VLAN_SIZE = 9,
    KR_PORT_DATA_VLAN_GET = 10,
    KR_PORT_DATA_STATS_GET = 11,
    KR_PORT_DATA_STATS_SET = 12,
    KR_PORT_DATA_VM_UUID = 13,
};
constexpr uint32_t KR_PORT_DATA_IFINDEX_SIZE = 100;
constexpr uint32_t KR_PORT_DATA_POD_SIZE = 1024;
constexpr uint32_t KR_PORT_DATA_VLAN_HEAD = 12;   // the poll's size without ranges
constexpr uint32_t KR_PORT_DATA_STATS_SIZE = 128; // 16 u64 slots
int wyr_port_data(uint32_t event, uint32_t port_id, void *data, uint32_t *data_len);

// ---- Uplink policy query (hook 11) -------------------------------------------------------------

uint32_t wyr_port_query_cb(uint32_t port_id, void *query, uint32_t len);

// ---- Uplink timer ------------------------------------------------------------------------------

// One pass over the uplinks (the timer's expiry): 0, or -1 when the pass
// could not start or ended early.
int kr_process_uplink_timer_pass(void);
