// Port VLANs: how each port is allowed onto each VLAN. The private-VLAN
// association of a port, its per-VLAN forwarding (CBL) state in the private,
// control-plane and actual views, its native and trunk VLANs, and the system
// VLANs that the private view protects.
//
// Views: an argument's bit 24 (KR_LTL_PRIV_FLAG) names the private view (what
// the module set itself), bit 25 (KR_LTL_ACTUAL_FLAG) the actual state (what
// the data path applies, for getters), neither the control-plane view (what
// the agent set). A setter stores into its view and then applies the merged
// value: a VLAN forwarding in the private view (a system VLAN) stays
// forwarding whatever the control plane sets.
//
// Locking: the entry's rw_lock guards the entry-held actual per-VLAN set of
// virtual ports and LTLs 6 and 16 (taken inside kr_get_trunk_cbl_state,
// kr_set_trunk_cbl_state and kr_free_trunk_cbl_state) and the pointers of the
// two private-VLAN tables the egress stage reads, pvlan_bmp and
// pvlan_promis_trunk_table: a table is hung on the entry complete and taken
// off it under the lock held exclusive, and freed only after that, while the
// egress check reads through them under the lock held shared
// (kr_port_pvlan_bmp_free, kr_port_pvlan_promis_table_free). Everything else
// is written by the agent's calls and the host's port callbacks, which do not
// overlap on one port, and read by the packet path without a lock one byte or
// one 16-bit entry at a time (the association's bits, entries and words as
// relaxed atomics). No lock is held across a call into another module's code.
//
// Operation handlers take the operation's argument and the call's buffers as
// bytes (little-endian records, field by field) and answer 0 success, 1
// failure, 2 bad argument, 3 end of a list, 4 no such port.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitset.h"
#include "krport_link.h"
#include "krport_sec.h"
#include "krportchannel.h"
#include "krporttable.h"

// ---- Values ------------------------------------------------------------------------------

constexpr uint8_t KR_CBL_BLK = 0;
constexpr uint8_t KR_CBL_FWD = 1;   // only this value forwards; other bytes are stored as given

// pvlan_type of a port, and the private-VLAN table's types of a secondary VLAN.
enum : uint32_t {
    KR_PVLAN_TYPE_NONE = 0,
    KR_PVLAN_TYPE_PROMISCUOUS = 3,
    KR_PVLAN_TYPE_ISOLATED = 4,
    KR_PVLAN_TYPE_COMMUNITY = 5,
};
constexpr bool kr_pvlan_type_is_secondary(uint32_t type)
{
    return type == KR_PVLAN_TYPE_ISOLATED || type == KR_PVLAN_TYPE_COMMUNITY;
}

constexpr uint32_t KR_VLAN_COUNT = 4096;                 // VLANs 0 to 4095
constexpr uint32_t KR_PVLAN_PROMIS_TABLE_ENTRIES = 4096; // u16 per VLAN
constexpr int KR_RESOLVE_DONE = 5;                       // the view resolvers' "done"

// ---- Records -----------------------------------------------------------------------------

// The forwarding-state request of operations 74 and 96 (6 bytes): u16 vlan,
// u8 state, u8 spare (copied through), u16 flags (KR_PIXM_CBL_PVLAN), at the
// contract's KR_CBL_REC_* offsets.
struct kr_port_cbl_state_t {
    uint16_t vlan;
    uint8_t state;
    uint8_t spare;
    uint16_t flags;
};
void kr_port_cbl_state_decode(const uint8_t in[KR_PORT_CBL_STATE_SIZE], kr_port_cbl_state_t *rec);
void kr_port_cbl_state_encode(const kr_port_cbl_state_t *rec, uint8_t out[KR_PORT_CBL_STATE_SIZE]);

// The batch of operation 483 (4104 bytes): u32 ltl, u8 selected[4096]
// (nonzero: the VLAN is in the batch), u8 state, 3 bytes of padding.
constexpr uint32_t KR_CBL_BATCH_SIZE = 4104;
constexpr size_t KR_CBL_BATCH_LTL_OFF = 0;
constexpr size_t KR_CBL_BATCH_SELECTED_OFF = 4;
constexpr size_t KR_CBL_BATCH_STATE_OFF = 4100;
static_assert(KR_CBL_BATCH_SELECTED_OFF + KR_VLAN_COUNT == KR_CBL_BATCH_STATE_OFF);
static_assert(KR_CBL_BATCH_STATE_OFF + 4 == KR_CBL_BATCH_SIZE);

// The promiscuous-trunk query of operation 165 (4 bytes): u16 value (out),
// u16 vlan (in).
constexpr uint32_t KR_PVLAN_PROMIS_REC_SIZE = 4;
constexpr size_t KR_PVLAN_PROMIS_VALUE_OFF = 0;
constexpr size_t KR_PVLAN_PROMIS_VLAN_OFF = 2;
static_assert(KR_PVLAN_PROMIS_VLAN_OFF + 2 == KR_PVLAN_PROMIS_REC_SIZE);

// Operation 169's optional buffer: u32 force.
constexpr uint32_t KR_PVLAN_CLEANUP_REC_SIZE = 4;

// Operation 426's record (KR_SYS_VLAN_REC_SIZE, 8 bytes): u32 vlan, u32 ltl.
constexpr size_t KR_SYS_VLAN_VLAN_OFF = 0;
constexpr size_t KR_SYS_VLAN_LTL_OFF = 4;
static_assert(KR_SYS_VLAN_LTL_OFF + 4 == KR_SYS_VLAN_REC_SIZE);

// The VLAN bitmaps of operations 533 and 595 are KR_VLAN_SET_BYTES (516): u32
// byte size 512, then VLAN n under 0x80 >> (n % 8) of byte 4 + n / 8.

// ---- Private-VLAN port configuration -------------------------------------------------------

// Builds up the private-VLAN association of a plain LTL from a forwarding
// request, by the port's actual mode. 0; 1 when a table could not be
// allocated (nothing else changed); 4 for an argument that is not a plain LTL
// of a valid entry (view bits count as invalid).
int kr_set_pvlan_config(uint32_t arg, const kr_port_cbl_state_t *request);
// For a private-VLAN host port: 0 with its primary and secondary VLAN; 1 when
// a pointer is missing or its association is not complete; 4 for an LTL above
// 568, an entry not valid or a port whose actual mode is not host.
int kr_get_port_pvlan_host_info(uint32_t ltl, uint16_t *primary, uint16_t *secondary);
// Clears the association and frees its tables. Null: nothing.
void kr_free_port_pvlan_info(kr_port_entry_t *entry);
// Take the promiscuous port's bitmap / the promiscuous trunk table off the
// entry under its rw_lock held exclusive and free it, so that the egress
// stage, which reads them under the lock held shared, holds none of it any
// more. Null entry or no table: nothing.
void kr_port_pvlan_bmp_free(kr_port_entry_t *entry);
void kr_port_pvlan_promis_table_free(kr_port_entry_t *entry);

// 165: 4-byte record in and out. 0; 2 no buffer or VLAN above 4095; 4 no port
// or no promiscuous trunk table.
int kr_get_port_pvlan_promiscuous_table(uint32_t ltl, void *buf);
// 169: optional u32 force. Frees the association's tables when force is 1 or
// the control-plane admin state is down; always resets the MAC table's
// private-VLAN syslog budget. 0; 4 no port.
int kr_pvlan_port_cleanup(uint32_t ltl, const void *buf);
// 533: the control-plane private-VLAN list into the 516-byte bitmap; '*count'
// must be 516. 0; 2 bad arguments; 4 no port.
int kr_get_port_cp_pvlan_list(uint32_t ltl, void *buf, uint32_t *count);

// ---- VLAN forwarding states ---------------------------------------------------------------------

// 74: sets one VLAN's state in the view of the argument's bits and applies the
// merged state with its side effects (learning, designated receiver, pinning,
// IGMP query, port block). 0 (also for skipped private-VLAN requests); 1 the
// view's or the actual per-VLAN set is missing; 2 no record; 4 no port.
int kr_set_port_cbl_state(uint32_t arg, const void *rec);
// 96: the record's VLAN's state in the view of the argument's bits, written
// back only on 0. 0; 2 no record; 4 no port, or no state for that VLAN there.
int kr_get_port_cbl_state(uint32_t arg, void *rec);
// 483: one state for a batch of VLANs of a port, and of a port channel's
// members. 0; 2 no buffer or a failing VLAN (the ones before stay changed).
int kr_batch_set_port_cbl_states(uint32_t arg, const void *buf);
// 595: the forwarding VLANs of the view of the argument's bits into the
// 516-byte bitmap; '*count' must be 516. 0; 2 bad arguments; 4 no port.
int kr_get_port_vlan_list(uint32_t arg, void *buf, uint32_t *count);

// The actual per-VLAN store of 'ltl' (uplink rows, port-channel rows, or the
// entry's own set under its read lock): 1 when the VLAN's bit is set, else 0.
// '*found' is 1 when the store exists and the entry is valid, else 0; without
// 'found' the answer is 0.
uint32_t kr_get_trunk_cbl_state(kr_ltl_t ltl, uint16_t vlan, int *found);
// Sets (state 1) or clears the VLAN's bit in the actual per-VLAN store; the
// entry's own set under its write lock. No store: nothing.
void kr_set_trunk_cbl_state(kr_ltl_t ltl, uint16_t vlan, uint8_t state);
// Releases the actual per-VLAN store: the entry's own set is freed, an uplink
// or port-channel row is emptied.
void kr_free_trunk_cbl_state(kr_ltl_t ltl);
// The private view's bit of the VLAN, with 'found' as above.
uint32_t kr_get_priv_trunk_cbl_state(kr_ltl_t ltl, uint16_t vlan, int *found);

// Stores the request in the view of the argument's bit 24 (bit 25 counts as
// the control plane) and leaves the state to apply in 'rec'. 5, or 1 when the
// view is a trunk without its set. The caller holds a valid entry.
int kr_resolve_set_port_cbl_state(uint32_t arg, kr_port_cbl_state_t *rec, kr_port_entry_t *entry);
// Fills rec->state from the view of the argument's bits. 0, or 4.
int kr_resolve_get_port_cbl_state(uint32_t arg, kr_port_cbl_state_t *rec, kr_port_entry_t *entry);
// Blocks every forwarding VLAN and private VLAN of an uplink whose link went
// down. 0, or 2.
int kr_cleanup_cbl_for_uplink(kr_port_entry_t *entry);

// ---- Native and trunk VLANs -----------------------------------------------------------------------

// 42: u32 out; 4097 reads as 1. 0; 2 no buffer; 4 no port.
int kr_get_port_native_vlan(uint32_t arg, void *buf);
// 43: u32 in, 1 to 4095. Stores into the view and moves the port (and its
// MAC) to the applied VLAN's bridge domain. 0; 1 resolve failed; 2 bad VLAN or
// no buffer; 4 no port.
int kr_set_port_native_vlan(uint32_t arg, const void *buf);
// 97 / 98: u32 in, its low 16 bits the VLAN; a plain LTL of a trunk. 0; 2 not
// a trunk, bad VLAN or the bridge domain or NIC refused; 4 no port.
int kr_add_trunk_vlan(uint32_t ltl, const void *buf);
int kr_remove_trunk_vlan(uint32_t ltl, const void *buf);
// 232: blocks and removes every forwarding VLAN of a trunk but its native one.
// 0; 2 not a trunk; 4 no port. The buffer is not read.
int kr_remove_all_trunk_vlans_except_native(uint32_t ltl, const void *buf);

// Stores the request in the view of bit 24 and replaces '*native' by the
// value to apply (the private one wins while set). 5.
int kr_resolve_set_port_native_vlan(uint32_t arg, uint32_t *native, kr_port_entry_t *entry);
// The private native VLAN becomes unset; the actual one stays.
void kr_clear_system_native_vlan(kr_ltl_t ltl);
// Both views unset, the actual native VLAN 1. 0, or -1 for a port not valid.
int kr_resolve_clear_port_native_vlan(kr_ltl_t ltl);
// The VDP station VLAN into the actual native VLAN only. 0; 2 VLAN above 4095; 4 no port.
int kr_set_vsi_port_vdp_vlan(kr_ltl_t ltl, uint32_t vlan);
// Stores bd_trunk (view bits masked off). 0, or 4.
int kr_set_bd_trunk_port(uint32_t ltl, uint32_t enable);
// Removes every trunk VLAN of the port but its system VLANs; the status of
// the last removal (0 when none).
int kr_remove_trunk_ltl_from_all_vlans(kr_ltl_t ltl);

// ---- System VLANs ------------------------------------------------------------------------------------

// 1 when the VLAN forwards in the port's private view; 0 otherwise and for an
// argument that carries bit 24.
int kr_is_port_vlan_privileged(uint32_t arg, uint32_t vlan);
// 1 when the port has any system VLAN, else 0 (also for null or not valid).
int kr_check_if_any_sys_vlan(kr_port_entry_t *entry);
// Ends every system VLAN of a trunk that 'sys_vlan_bm' (4096 bits) no longer holds.
void kr_update_system_vlans(kr_ltl_t ltl, const bitset_t *sys_vlan_bm);
// Resets a system port's private view to its unset values and takes it out of
// the in-band uplinks; the actual states are not recomputed.
void kr_make_non_system_port(kr_ltl_t ltl);

// 209: u32 out, 1 when the port has a system VLAN. 0; 2 no buffer; 4 no port.
int kr_is_priv_port(uint32_t ltl, void *buf);
// 364: a port channel 561 to 568 back to non-system state. 0, or 2.
int kr_pc_remove_priv_config(uint32_t ltl, const void *buf);
// 426: argument 1 marks the record's VLAN a system VLAN of its port, anything
// else clears it. 0, or -1 on any failure (earlier steps are not undone).
int kr_set_sys_vlan(uint32_t set, const void *rec);

// ---- Neighbours called here (their own modules) -----------------------------------------------

// MAC learning of a port's own address, plain (krport_macmove.h) and for its
// VLAN-to-segment mappings (krport_segmap.h).
#include "krport_macmove.h"
#include "krport_segmap.h"

// In-band uplinks and their receive filters: krport_inband.h.
#include "krport_inband.h"

// Pinning of virtual ports to port-channel sub-groups: krpc_pinning.h.
#include "krpc_pinning.h"

// The channel members record (operation 120): krportchannel.h. Port
// blocking (operation 562 and krportblock_*): krport_sec.h; the overlay's
// reason is bit 2 of the mask.
constexpr uint32_t KR_PORTBLOCK_VXLAN_BIT = 0x4;

// The administrative state (operation 30 and its resolver): krport_link.h.

// The MAC table and IGMP snooping.
void kr_multimac_l2bridge_delete(uint32_t *d2b_table, uint32_t ltl);
#include "krl2mcasttable.h"   // kr_l2mcast_send_query

// The host: the physical NIC's VLAN filter of an uplink (its VLAN group is
// the entry's nic_vlan_mode), the multi-MAC clean frames.
int kr_platform_add_vlan_to_nic(void *device, uint32_t vlan, uint64_t vlan_group);
int kr_platform_remove_vlan_from_nic(void *device, uint32_t vlan, uint64_t vlan_group);
void wyr_send_multi_mac_clean_pkt(uint32_t ltl);

// Port profiles: the port joins the VLAN's member set as access (0) or trunk
// (1) member. 0, or 0xFFFFFFFF.
int kr_add_port_to_vlan(uint32_t ltl, uint32_t vlan, uint32_t mode);

// The overlay's flood MTU after a forwarding change.
void kr_l2lisp_mtu_update_cache(uint32_t ltl);
