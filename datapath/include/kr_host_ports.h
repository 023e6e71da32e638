// The host port tables: the host's physical uplinks, virtual NICs and the
// layer-2 device ports of plessor, each joined to its LTL. The tables have no
// lock: they are written from the host's port and switch callbacks and read
// from every context; every scan runs in index order and takes the first match.
//
// The records and the module's load values are here; the operations on them
// are placeholders until the host port tables are built (kr_placeholders.h).
#pragma once

#include <cstdint>

constexpr uint32_t KR_PHYS_PORTS = 32;          // LTL 17 + slot
constexpr uint32_t KR_VETH_PORTS = 512;         // LTL 49 + slot
constexpr uint32_t KR_VETH_PLESSOR_PORTS = 9;   // LTL 8 + index
constexpr int32_t KR_MAX_VETH_PORTS_LIMIT = 300;
constexpr uint32_t KR_PHYS_LTL_BASE = 17;
constexpr uint32_t KR_VETH_LTL_BASE = 49;
constexpr uint32_t KR_VETH_PLESSOR_LTL_BASE = 8;
constexpr uint32_t KR_NO_DV_PORT = 0xFFFFFFFF;
constexpr uint32_t KR_NO_ATTACH_STATUS = 0xFFFFFFFF;
constexpr uint32_t KR_SWITCH_UUID_SIZE = 48;

struct kr_phys_port_entry_t {
    uint32_t port_id;          // host port id; 0 when the slot is free
    uint32_t ltl;              // 17 + slot while in use
    uint32_t in_use;
    uint32_t link_reported;
    uint32_t duplex;
    uint32_t speed;            // Mb/s
    uint32_t link_state;       // 1 up, 2 down, 0 never reported
    uint16_t attach_sent;
    uint16_t flags2;
    char nic_name[64];
    char pg_name[81];
    uint32_t dv_port_id;
    uint32_t morrin_wadu;      // converged-adapter mark
    uint32_t change_notify[4];
    uint32_t netqueue_filter;
    uint32_t port_up_notified;
    uint32_t attach_status;
};

struct kr_veth_port_entry_t {
    uint32_t port_id;
    uint32_t ltl;
    uint32_t in_use;
    uint16_t attach_sent;
    uint16_t vm_info_set;
    char client_name[64];
    char pg_name[81];
    char vm_uuid[48];
    uint32_t dv_port_id;
    uint32_t change_notify[4];
    uint32_t attach_status;
    uint8_t enabled;           // 1 enabled, 2 disabled
    uint8_t zero_mac;
};

// A layer-2 device port: the virtual entry's fields up to the DV port id, and
// its VLAN.
struct kr_veth_plessor_entry_t {
    uint32_t port_id;
    uint32_t ltl;
    uint32_t in_use;
    uint16_t attach_sent;
    uint16_t vm_info_set;
    char client_name[64];
    char pg_name[81];
    char vm_uuid[48];
    uint32_t dv_port_id;
    uint32_t vlan;
};

extern kr_phys_port_entry_t kr_phys_port_table[KR_PHYS_PORTS];
extern kr_veth_port_entry_t kr_veth_port_table[KR_VETH_PORTS];
extern kr_veth_plessor_entry_t kr_veth_plessor_table[KR_VETH_PLESSOR_PORTS];
extern kr_veth_plessor_entry_t kr_veth_vns_plessor;   // LTL 6
extern kr_veth_plessor_entry_t kr_veth_arp_plessor;   // LTL 16
// Virtual slots in use by the tables (300 at load, at most 300).
extern int32_t kr_max_veth_ports;
extern char kr_switch_uuid_cache[KR_SWITCH_UUID_SIZE];

// Lookups: the host port id of an in-use entry with that LTL, or 0.
uint32_t kr_phys_ltl_to_port_dev(uint32_t ltl);
uint32_t kr_veth_ltl_to_port_dev(uint32_t ltl);

// Removals of unload; results are not used.
void kr_veth_plessor_remove(uint32_t index);
void kr_veth_port_table_remove(int32_t slot);
void kr_phys_port_table_remove(uint32_t slot);
// The virtual ports below kr_max_veth_ports and the layer-2 device records. 0.
int kr_virtual_linecard_init(void);
