// The host port tables: the host's physical uplinks, virtual NICs and the
// layer-2 device ports of plessor, each joined to its LTL; what the module
// keeps per host port beside them (port-group names, converged-adapter marks,
// iSCSI pinning, opaque-data flags); and the NIC map that keeps each uplink on
// the same physical slot.
//
// Locking: the tables have no lock. They are written from the host's port and
// switch callbacks, which the host does not run at the same time for one
// switch, and read from every context, the frame receive hooks on all
// processors included; every scan runs in index order and takes the first
// match.
// An uplink's duplex, speed and link state are also written by the agent's
// calls and by link changes on the backend's own thread: they are read and
// written whole (kr_word_get, kr_word_set).
#pragma once

#include <cstddef>
#include <cstdint>

#include "krdpa_contract.h"

#include "wyr_hook_records.h"

constexpr uint32_t KR_PHYS_PORTS = 32;          // LTL 17 + slot
constexpr uint32_t KR_VETH_PORTS = 512;         // LTL 49 + slot
constexpr uint32_t KR_VETH_PLESSOR_PORTS = 9;   // LTL 8 + index
constexpr int32_t KR_MAX_VETH_PORTS_LIMIT = 300;
constexpr uint32_t KR_PHYS_LTL_BASE = 17;
constexpr uint32_t KR_VETH_LTL_BASE = 49;
constexpr uint32_t KR_VETH_PLESSOR_LTL_BASE = 8;
constexpr uint32_t KR_VNS_PLESSOR_LTL = 6;
constexpr uint32_t KR_ARP_PLESSOR_LTL = 16;
constexpr uint32_t KR_NO_DV_PORT = 0xFFFFFFFF;
constexpr uint32_t KR_NO_ATTACH_STATUS = 0xFFFFFFFF;
constexpr uint32_t KR_NO_SLOT = 0xFFFFFFFF;      // lookups and the free-slot search
constexpr uint32_t KR_SWITCH_UUID_SIZE = 48;
constexpr uint32_t KR_PORT_KIND_PHYS = 1;       // kind argument of the slot lookups
constexpr uint32_t KR_PORT_KIND_VIRT = 2;
constexpr uint32_t KR_HOST_FAIL = 0xFFFFFFFF;   // refusals of the host-facing operations
constexpr uint32_t KR_HOST_STATUS_FAILURE = 0xBAD0001;

constexpr uint32_t KR_NIC_NAME_SIZE = 64;
constexpr uint32_t KR_PG_NAME_SIZE = 81;
constexpr uint32_t KR_VM_UUID_SIZE = 48;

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
    char nic_name[KR_NIC_NAME_SIZE];
    char pg_name[KR_PG_NAME_SIZE];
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
    char client_name[KR_NIC_NAME_SIZE];
    char pg_name[KR_PG_NAME_SIZE];
    char vm_uuid[KR_VM_UUID_SIZE];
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
    char client_name[KR_NIC_NAME_SIZE];
    char pg_name[KR_PG_NAME_SIZE];
    char vm_uuid[KR_VM_UUID_SIZE];
    uint32_t dv_port_id;
    uint32_t vlan;
};

// Every entry is a platform device: a record whose first field is the host port id.
static_assert(offsetof(kr_phys_port_entry_t, port_id) == 0);
static_assert(offsetof(kr_veth_port_entry_t, port_id) == 0);
static_assert(offsetof(kr_veth_plessor_entry_t, port_id) == 0);

extern kr_phys_port_entry_t kr_phys_port_table[KR_PHYS_PORTS];
extern kr_veth_port_entry_t kr_veth_port_table[KR_VETH_PORTS];
extern kr_veth_plessor_entry_t kr_veth_plessor_table[KR_VETH_PLESSOR_PORTS];
extern kr_veth_plessor_entry_t kr_veth_vns_plessor;   // LTL 6
extern kr_veth_plessor_entry_t kr_veth_arp_plessor;   // LTL 16
// Virtual slots in use by the tables (300 at load, at most 300); every scan of
// the virtual table stops below it.
extern int32_t kr_max_veth_ports;
extern char kr_switch_uuid_cache[KR_SWITCH_UUID_SIZE];
// The VLAN each layer-2 device record holds from load on.
extern const uint32_t kr_veth_plessor_vlans[KR_VETH_PLESSOR_PORTS];

// The load values of the physical and virtual entries (module load).
void kr_host_port_tables_reset(void);

// ---- Lookups (host port id <-> LTL); 0 when not found ------------------------------------

uint32_t kr_is_physical_port(uint32_t port_id);
uint32_t kr_is_virtual_port(uint32_t port_id);
uint32_t kr_phys_ltl_to_port_dev(uint32_t ltl);
uint32_t kr_phys_port_dev_to_ltl(uint32_t port_id);
// Virtual entries, then the service-node and ARP records.
uint32_t kr_veth_ltl_to_port_dev(uint32_t ltl);
// Virtual entries, the nine layer-2 device records, the service-node and ARP records.
uint32_t kr_veth_port_dev_to_ltl(uint32_t port_id);
// The first in-use physical entry with the id; when none or its LTL is 0, the virtual lookup.
uint32_t kr_port_dev_to_ltl(uint32_t port_id);
uint32_t kr_veth_plessor_to_port_dev(uint32_t ltl);
uint32_t kr_veth_dvport_to_ltl(uint32_t dv_port_id);
uint32_t kr_veth_ltl_to_dvport(uint32_t ltl);
// By range: 49-560 virtual, 17-48 physical, 8-16 layer-2 device, else the service-node record.
uint32_t kr_get_dv_port_id(uint32_t ltl);
// In-use word not tested; 0xFFFFFFFF when not found.
uint32_t kr_phys_port_get_dv_port(uint32_t port_id);
uint32_t kr_veth_port_get_dv_port(uint32_t port_id);
// The slot of the in-use entry with the id in the physical (kind 1) or virtual
// (any other kind) table; KR_NO_SLOT when none.
uint32_t kr_get_port_table_index(uint32_t port_id, uint32_t kind);
// The enabled byte of virtual LTL 49 to 560, else 0.
uint8_t kr_platform_is_veth_enabled(uint32_t ltl);

// ---- Changes --------------------------------------------------------------------------------

// A free slot: the first whose in-use word is not 1, or (for a non-zero id)
// whose host port id is 0. KR_NO_SLOT when none.
uint32_t kr_get_unused_port_number(uint32_t port_id, uint32_t kind);
// The LTL, or 0 on failure (an id already in the table gives its LTL, unchanged).
uint32_t kr_veth_port_table_add(uint32_t slot, uint32_t port_id, const uint8_t *mac);
void kr_veth_port_table_remove(int32_t slot);
// The LTL, or 0 when the uplink was not added.
uint32_t kr_phys_port_table_add(uint32_t port_id, const uint8_t *mac, const char *nic_name);
void kr_phys_port_table_remove(uint32_t slot);
void kr_veth_plessor_remove(uint32_t index);
// Destroys the port of 'ltl' when its entry is in use; mode 2 keeps the entry in use.
void kr_destroy_port_if_created(uint32_t ltl, uint32_t mode);
void wyr_update_dv_port_id(uint32_t port_id, uint32_t dv_port_id);
// The virtual ports below kr_max_veth_ports and the layer-2 device records. 0.
int kr_virtual_linecard_init(void);
// 0 when stored, 0xFFFFFFFF for a count above 300 (switch hook 15).
uint32_t wyr_set_max_ports(int32_t count);
// 0, or 0xFFFFFFFF when the port is in neither table.
uint32_t kr_set_port_attach_status(uint32_t port_id, uint32_t status);
void kr_phys_port_update_vm_info(uint32_t port_id, const char *nic_name, const char *pg_name);
void kr_veth_port_update_vm_info(uint32_t port_id, const char *client_name, const char *pg_name,
                                 const char *vm_uuid);
// Copies 'src' over 'dst' (bounded by 'size', terminated) when both are there,
// size is at least 4, src is not empty and differs within size. 1 when copied.
uint32_t kr_update_string_if_changed(char *dst, const char *src, uint32_t size);

// ---- The attach record's switch UUID and adapter number ------------------------------------

// The attach record's layout: krdpa_contract.h.
static_assert(KR_SWITCH_UUID_SIZE == KR_ATTACH_DS_UUID_SIZE);

// The switch UUID into the record (from the cache, fetched once from rq9v).
void kr_attach_fill_switch_uuid(uint8_t *rec);
// Port kind 4 and the adapter number from a client name ending in ".eth<N>"
// or " ethernet<N>" (the suffix is cut); 255 when none.
void kr_attach_parse_adapter_number(uint8_t *rec);
constexpr uint32_t KR_PORT_QUERY_NAME_SIZE = 32;   // one uplink name slot of the query
// Adds the NIC name of uplink 'ltl' to the query. 0, or 0xBAD0001 when the
// uplink is unknown or the query has no room left.
uint32_t wyr_port_query_add_phys_port(uint32_t ltl, wyr_port_query_t *query, uint32_t query_len);

// ---- Port attributes and host data -----------------------------------------------------------

// iSCSI host-profile pinning (operation 607, 132 bytes, little-endian): u32
// count (1 to 64), u8 host kernel NIC numbers[64], u8 physical NIC numbers[64].
constexpr uint32_t KR_ISCSI_PINNING_MAX = 64;
constexpr uint32_t KR_ISCSI_PINNING_REC_SIZE = 4 + 2 * KR_ISCSI_PINNING_MAX;
static_assert(KR_ISCSI_PINNING_REC_SIZE == 132);
struct kr_iscsi_pinning_t {
    uint32_t count;
    uint8_t vmk[KR_ISCSI_PINNING_MAX];
    uint8_t vmnic[KR_ISCSI_PINNING_MAX];
};
extern kr_iscsi_pinning_t iscsi_pinn_info;
// 607: 0 stored, 1 refused (count outside 1 to 64; the stored pairs stay).
int kr_set_hostprof_iscsipinning(uint32_t arg, const void *buf);

// Converged-adapter list: 32 names of at most 63 characters.
constexpr uint32_t KR_MORRIN_WADUS = 32;
extern char kr_morrin_wadus[KR_MORRIN_WADUS][KR_NIC_NAME_SIZE];
uint32_t kr_is_port_morrin_wadu(const char *nic_name);
// 0; 1 no in-use physical entry with the LTL (or value set without a name); 2 no value.
uint32_t kr_phys_port_update_morrin_wadu(uint32_t ltl, const char *nic_name, const uint32_t *value);
// 583 / 584 (the NIC name text, the count word its length): 0 listed / removed,
// 1 list full / not listed, 2 bad name.
int kr_set_port_morrin_wadu(uint32_t arg, const void *buf, uint32_t *len);
int kr_clear_port_morrin_wadu(uint32_t arg, const void *buf, uint32_t *len);

// Per virtual LTL: the opaque-data sequence flag and four property flags.
extern uint8_t kr_pod_seq_flag[KR_VETH_PORTS];
extern uint8_t kr_port_prop_flag[KR_VETH_PORTS][4];
// 0, or 0xFFFFFFFF for an LTL outside 17-48 and 49-560.
uint32_t kr_platform_notify_pod_change(uint32_t ltl, uint32_t unused, uint32_t kind);
void wyr_set_pod_seq_flag(uint32_t ltl, uint32_t value);
void wyr_clear_pod_seq_flag(uint32_t ltl);
void wyr_set_port_prop_flag(uint32_t ltl, uint32_t prop, uint32_t value);
// 0, or 0xFFFFFFFF when no in-use physical entry holds the id.
uint32_t wyr_set_internal_port_duplex(uint32_t port_id, uint32_t duplex);
uint32_t wyr_set_internal_port_speed(uint32_t port_id, uint32_t speed);
// 16 when layer-2 device record 8 is in use with LTL 16, else 0.
uint32_t dravik_get_l2arp_ltl(void);
void kr_get_pg_name(uint32_t ltl, char *buf, uint32_t size);
// 0 and the 81-byte name; 0xFFFFFFFF when the id is in no table.
uint32_t kr_platform_get_pg_name(uint32_t port_id, char *buf);
// Asks the agent (notification 27) for the IP address of 'ifname'.
int kr_platform_get_ip(uint32_t ltl, const char *ifname);
// The forwarding VLANs of 'ltl' as {first, last} ranges; writes those below
// 'capacity' when 'ranges' is given. The number of ranges.
struct kr_vlan_range_t {
    uint16_t first;
    uint16_t last;
};
uint32_t kr_get_port_forwarding_vlan_ranges(uint32_t ltl, kr_vlan_range_t *ranges, uint32_t capacity);
// Seeds the port's three host properties with 'text'. 0, or 0xFFFFFFFF.
uint32_t wyr_init_port_config(uint32_t port_id, const char *text, uint32_t len);

// ---- Physical slots and the NIC map ----------------------------------------------------------

constexpr uint32_t KR_PNIC_NAME_SIZE = 33;
constexpr uint32_t KR_PNIC_NO_SLOT = 0xFFFF;
// One map entry as the host-data record holds it: name (33), 3 undefined, u32 slot.
constexpr uint32_t KR_PNIC_ENTRY_SIZE = 40;
constexpr uint32_t KR_PNIC_SLOT_OFF = 36;
constexpr uint32_t KR_PNIC_MAP_SIZE = KR_PHYS_PORTS * KR_PNIC_ENTRY_SIZE;
// The PNICMAP host-data record: type 3, length 1280, the map, end marker.
constexpr uint32_t KR_PNICMAP_TYPE = 3;
constexpr uint32_t KR_PNICMAP_REC_SIZE = 8 + KR_PNIC_MAP_SIZE + 8;
static_assert(KR_PNIC_MAP_SIZE == 1280 && KR_PNICMAP_REC_SIZE == 1296);

struct kr_pnic_entry_t {
    char name[KR_PNIC_NAME_SIZE];
    uint32_t slot;
};
extern kr_pnic_entry_t pnic_array[KR_PHYS_PORTS];
extern kr_pnic_entry_t pnic_array_hd[KR_PHYS_PORTS];
extern int32_t kr_pnic_count;
extern uint32_t use_pnic_host_opaque_data;
extern uint32_t kr_pnic_host_data_ignored;

// The slot of a new uplink (by its NIC's number while the map is empty, else
// through the map); never a slot another port holds. KR_PNIC_NO_SLOT when
// none can be given.
uint32_t kr_get_phys_port_table_slot(uint32_t port_id, const char *nic_name);
// Clears the map and builds it from the host's NIC list (switch creation).
void dravik_pnicmap_init(void);
void dravik_create_pnic_index_table(void);
// Host data: 0 accepted, 0xFFFFFFFF refused; the get gives the bytes written
// (1296 or 0), or 0xFFFFFFFF.
uint32_t krplatform_host_od_pnicmap_config_set(const void *data, uint32_t len);
uint32_t krplatform_host_od_pnicmap_config_get(void *buf, uint32_t len);
