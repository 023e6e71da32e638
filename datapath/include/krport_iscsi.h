// iSCSI multipath pinning: a host VMkernel interface (a virtual port whose
// device name begins with "vmk") is pinned to exactly one uplink in place of
// sub-group pinning; the list of NICs that do iSCSI in hardware; the
// per-frame check of frames from asymmetric port-channel members.
//
// Locking: no lock of this code guards the port-table fields. The pin list
// (key: virtual LTL, data: u32 uplink LTL) carries its own lock, taken for
// each step; walks release it between steps.
#pragma once

#include <cstdint>

#include "kr_host_ports.h"
#include "krint32list.h"
#include "krporttable.h"
#include "krdpa_contract.h"

constexpr uint32_t KR_HW_ISCSI_NICS = 32;
// KR_NIC_NAME_SIZE (64) is the host port tables'.

// Pinning sources.
enum : uint8_t {
    KR_PIN_SRC_NONE = 0,
    KR_PIN_SRC_OPAQUE = 1,
    KR_PIN_SRC_HOST_BINDING = 2,
    KR_PIN_SRC_MANUAL = 3,
    KR_PIN_SRC_AUTO = 4,
};

extern kr_int32_list_t kr_pin_veth_to_phys_table;
extern char kr_hw_iscsi_nics[KR_HW_ISCSI_NICS][KR_NIC_NAME_SIZE];

// The pin list and its pool "iSCSIMP Pool". 0, or -1.
int kr_pin_table_init(void);
void kr_pin_table_exit(void);

// 1 when the port may be pinned: in use, not a trunk, neither an uplink nor
// a channel, with a host device named "vmk...". The second also wants the
// setting on in either view.
int kr_is_port_veth_pinning_allowed(uint32_t ltl);
int kr_is_port_veth_pinning_allowed_and_configured(uint32_t ltl);
// Stores the setting in the view of bit 24: 5 apply, 1 refused (the control
// plane may not disable what the private view enabled).
int kr_resolve_set_port_veth_pinning(uint32_t arg, uint32_t value, kr_port_entry_t *entry);

// Automatic choice on 'vlan': 1 pinned (or pinned before), 0 not pinned.
int kr_pin_veth_to_phys_port(uint32_t ltl, uint32_t vlan);
// Pins to 'uplink' after the sanity check. 0, or -1.
int kr_iscsi_pin_specific_port(uint32_t ltl, uint32_t uplink);
// 1 unpinned (or tried on an unpinned port), 0 no entry.
int kr_unpin_veth_to_phys_port(uint32_t ltl);
// The host enabled the port: restores its stored pinning or chooses one. 0, or -1.
int kr_iscsi_add_pinning(uint32_t ltl);
// A port joined / left the bridge domain of 'vlan'.
int kr_check_and_add_veth_pinning(uint32_t ltl, uint32_t vlan);
int kr_check_and_remove_veth_pinning(uint32_t ltl, uint32_t vlan);
// The connected uplink of the stored device name into '*uplink' (0 when not
// connected). 0; -1 nothing stored, no entry or no buffer; 1 no memory.
int kr_iscsi_get_stored_pinned_ltl(uint32_t ltl, uint32_t *uplink);
int kr_iscsi_validate_stored_pinning(uint32_t ltl, uint32_t uplink);
int kr_iscsi_sanity_check_pinning(uint32_t ltl, uint32_t uplink);
int kr_is_port_pnic_pinning_allowed(uint32_t uplink, uint32_t vlan);
void kr_clean_iscsi_info(uint32_t ltl);
void kr_clean_iscsi_stored_info(uint32_t ltl);
uint8_t kr_iscsi_get_stored_pinning_source(uint32_t ltl);

// hw_iscsi of uplink 'ltl': cleared for flag 0, else 1 exactly when 'name' is
// listed. 2 no flag, 4 no port, 1 flag set without name, else 0.
int kr_set_port_cap_hw_iscsi(uint32_t ltl, const char *name, const uint32_t *flag);
int kr_is_port_hw_iscsi(const char *name);

// 0 pass, 1 drop, for a frame from 'src' (an asymmetric channel member) to 'dst'.
int kr_check_iscsi_vpc_hm_pinning(uint32_t src, uint32_t dst);

// Operations.
int kr_set_port_veth_to_phys_pinning(uint32_t arg, const void *buf);    // 385: u32 enable in
int kr_get_port_veth_to_phys_pinning(uint32_t arg, void *buf);          // 386: u32 uplink out
int kr_set_port_hw_iscsi(uint32_t arg, const void *buf, uint32_t *length);    // 490: 64-byte name
int kr_set_port_iscsi_pinning(uint32_t arg, const void *buf);           // 491: kr_iscsi_pin_req_t
int kr_clear_port_hw_iscsi(uint32_t arg, const void *buf, uint32_t *length);  // 567: 64-byte name
