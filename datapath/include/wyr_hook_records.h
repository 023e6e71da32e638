// The records that rq9v hands the data path's switch hooks (the hook table
// is in dravik.h). rq9v fills them; the data path reads them during the call
// only. They never leave the host, so native pointers and padding are fine.
#pragma once

#include <cstdint>

// Hook 1: switch state (0 created, 1 destroyed, 2 configuration, 3 alias).
struct wyr_switch_rec_t {
    const char *switch_name;   // the portset's name; never null
    char switch_uuid[64];
    const char *data;          // state 2: configuration text; state 3: alias text
    void *portset;             // the host's portset (state 0 only)
    uint32_t data_len;
};

// Hook 2: host state (1 configuration, 2 host data).
struct wyr_host_rec_t {
    const char *switch_name;
    const char *data;
    uint32_t data_len;
};

// Port types of wyr_port_state_t.
constexpr uint32_t WYR_PORT_TYPE_PHYSICAL = 0;
constexpr uint32_t WYR_PORT_TYPE_VIRTUAL = 1;

// Hook 3: port state (0 connected, 1 disconnected, 2 link up, 3 link down,
// 4 port group).
struct wyr_port_state_t {
    uint32_t port_id;
    uint32_t port_type;
    char client_name[64];
    char pg_name[81];
    char vm_uuid[256];
    uint8_t mac[6];
};

// Hook 5: an uplink's new link status.
struct wyr_link_rec_t {
    uint32_t port_id;
    uint32_t zero;
    uint32_t duplex;      // 0 half, 1 full
    uint32_t speed;       // Mb/s
    uint32_t link_state;  // 1 up, 2 down
};

// Hook 6: a port came up or its MAC changed.
struct wyr_mac_update_t {
    uint32_t port_id;
    uint8_t mac[6];
    uint32_t dv_port_id;  // 0xFFFFFFFF when unknown
    char client_name[64];
};

// Hook 11: the uplink-policy query the host asks about a virtual NIC (passed
// with the length 1064); the data path fills the flag, the count and the names.
struct wyr_port_query_t {
    uint32_t port_id;
    uint32_t static_pc;
    uint32_t uplink_count;
    char (*uplink_names)[32];
    uint32_t slots;
};
