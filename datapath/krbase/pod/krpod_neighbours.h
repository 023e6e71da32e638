// What the port opaque data needs of the IP database and of the overlay
// encapsulation, until those are built: their least parts live in
// placeholders_ipsnoop.cpp and placeholders_overlay.cpp.
#pragma once

#include <cstdint>
#include <shared_mutex>

#include "krpod.h"
#include "krpod_features.h"

extern const krpod_prop_reg_t krpod_ipdb_state_prop;
extern const krpod_prop_reg_t krpod_iscsi_state_prop;
extern const krpod_prop_reg_t krpod_vxlan_state_prop;

// ---- The IP database's port table: per LTL 0 to 568 the addresses learned on
// the port (at most 10), each with the bridge domain it was learned in.
constexpr uint32_t KR_IPDB_PORT_MAX_ADDRS = 10;
constexpr uint32_t KR_IPDB_PORT_ROWS = 569;

struct kr_ipdb_addr_node_t {
    uint32_t ip;                     // network byte order
    uint32_t bd;
    kr_ipdb_addr_node_t *next;
};

struct kr_ipdb_port_row_t {
    uint8_t count;                   // read without the lock
    std::shared_mutex lock;
    kr_ipdb_addr_node_t *head;
    kr_ipdb_addr_node_t nodes[KR_IPDB_PORT_MAX_ADDRS];
};
extern kr_ipdb_port_row_t kr_ipdb_port_table[KR_IPDB_PORT_ROWS];

// Learning as the IP database does it: 0, or -1 (bad LTL or the port full).
int kr_ipdb_port_learn(uint32_t ltl, uint32_t ip_net, uint32_t bd);
void kr_ipdb_port_forget(uint32_t ltl);

// The IP database entry as the restored-address table takes it.
struct kr_ipdb_entry_t {
    uint32_t ip;                     // network byte order
    uint32_t ltl;
    uint8_t flag;
    uint8_t pad[3];
    uint32_t bd;
    uint8_t rest[24];
};
static_assert(sizeof(kr_ipdb_entry_t) == 40, "40-byte IP database entry");

void kr_ipdb_add_to_port_pod_table(const kr_ipdb_entry_t *entry);
void kr_ipdb_print_table_entry(const kr_ipdb_entry_t *entry);
// Copies at most 'max' restored entries of 'ltl' in the order they came: their number.
uint32_t kr_ipdb_port_pod_table_read(uint32_t ltl, kr_ipdb_entry_t *out, uint32_t max);

// ---- The overlay encapsulation's local interfaces.
// The addresses (network byte order) of the active local encapsulation
// interfaces, at most four, and their number. 0, or 2 for a null pointer.
int kr_get_l2lisp_vteps(uint32_t *addrs, uint32_t *count);
// What the encapsulation interfaces' creation would leave: at most four kept.
void kr_l2lisp_set_local_vteps(const uint32_t *addrs_net, uint32_t count);
