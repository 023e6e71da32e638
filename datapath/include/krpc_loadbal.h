// Port-channel load balancing: the global algorithm that names a flow's
// fields, the two 64-bit keys built from them, the 8-bit shift-register hash,
// and the BEM table that turns the combined hash into a member slot (RBH,
// 0 to 7) of the sub-group a frame leaves on.
//
// Keys: byte i of a key carries weight 256^i. A MAC address fills bytes 2 to 7
// in its own order (byte 2 its first octet); an IPv4 address is a 32-bit
// number in bytes 4 to 7, an L4 port a 16-bit number in bytes 0 to 1 (or 6 to
// 7 for the port-only algorithms), the bridge domain a 16-bit number in bytes
// 2 to 3 (bytes 6 to 7 for the bridge-domain-only algorithm), the source LTL a
// 32-bit number in bytes 4 to 7.
//
// Locking: none. The algorithm is set by operation 150 (or at load); the frame
// path reads the derived selection as one word, so that each frame sees the
// whole of one selection or of the next.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kr_hash_value.h"
#include "krdpa_contract.h"
#include "krpacket.h"

// The configured algorithm, 1 to 20 (any value is stored); 2 at load.
extern uint32_t pc_load_balance_algo;
// Derived from it by kr_set_bndl_hash_sel only: the field selector (0 MAC,
// 1 IPv4 addresses, 2 L4 ports, 3 both), the direction (0 none, 1
// destination, 2 source, 3 both) and the two extra fields.
extern uint32_t rbh_bndl_sel;
extern uint32_t rbh_bndl_hash;
extern uint32_t kr_bd_include;
extern uint32_t kr_src_ltl_include;

// Row n - 1 serves a sub-group of n members; entry h is the RBH of hash h.
constexpr uint32_t KR_BEM_ROWS = 8;
constexpr uint32_t KR_BEM_ENTRIES = 256;
extern uint8_t kr_rbh_bem_tbl[KR_BEM_ROWS][KR_BEM_ENTRIES];

enum : uint32_t {
    KR_LOAD_BAL_DST_MAC = 1,
    KR_LOAD_BAL_SRC_MAC = 2,
    KR_LOAD_BAL_SRC_DST_IP = 18,
    KR_LOAD_BAL_VLAN_ONLY = 19,
    KR_LOAD_BAL_SRC_LTL_VIRT = 20,
};
constexpr uint32_t KR_LOAD_BAL_DEFAULT = KR_LOAD_BAL_SRC_MAC;

// kr_compute_hash_value, shared with the agent: kr_hash_value.h.
// Fills the BEM table. 0.
int kr_init_bem_tbl(void);
// Derives the selection from pc_load_balance_algo (an invalid value balances
// as 18) and writes the egress parse flags of the port-channel LTLs in use. 0.
int kr_set_bndl_hash_sel(void);

// The RBH of a frame leaving on a port channel whose chosen sub-group has 'n'
// members (1 to 8): parses the frame's headers when needed, records the
// fields it consulted in hdrs_used. Allocates nothing, takes no lock.
uint32_t kr_pc_get_rbh(kr_packet_ctx_t *ctx, uint32_t n);
// The two keys kr_pc_get_rbh hashes for the frame, under the current
// selection; records and returns the consulted-field bits.
uint32_t kr_pc_build_frame_keys(kr_packet_ctx_t *ctx, uint64_t *src_key, uint64_t *dst_key);

// ---- Operation 678: which member a described flow takes (its record: krdpa_contract.h) ---------


// Flow description flags.
constexpr uint32_t KR_RBH_FLAG_MCAST = 0x01;
constexpr uint32_t KR_RBH_FLAG_IPV4 = 0x02;
constexpr uint32_t KR_RBH_FLAG_L4_VALID = 0x10;
constexpr uint32_t KR_RBH_FLAG_L3_VALID = 0x20;
constexpr uint32_t KR_RBH_FLAG_VLAN = 0x80;

// Builds the two keys from the 32-byte flow description with the current
// selection (both cleared first). 0.
int kr_pc_convert_ldbal_input_hash(uint64_t *src_key, uint64_t *dst_key, const uint8_t *params);

// 150: u32 in, the algorithm (stored as given). 0.
int kr_set_port_pc_load_balance_algo(uint32_t arg, const void *buf);
// 151: u32 out, the stored algorithm. 2 without buffer.
int kr_get_port_pc_load_balance_algo(uint32_t arg, void *buf);
// 678: the 52-byte record in and out. 0; 2 without buffer, for a channel LTL
// above 568 or not in use, a channel index above 7 or a sub-group above 31.
int kr_pc_get_rbh_fwd(uint32_t arg, void *buf);
// u32 out, rbh_bndl_hash / rbh_bndl_sel. 0.
int kr_get_bndl_hash(uint32_t arg, void *out);
int kr_get_bndl_sel(uint32_t arg, void *out);
