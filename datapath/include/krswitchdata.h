// The supervisor's switch and host texts, the port profiles they define, and
// the VLAN programming of ports through their private settings.
//
// The switch text (one per switch) and the host text (one per host) are
// command lines that the host hands over through rq9v's switch hooks. The
// switch text sets the host card record (supervisor MACs, VLANs, domain,
// upgrade state), the tunnel module's settings, port lines and the port
// profiles; the host text sets the slot. Profiles are applied to ports by
// port-group name when ports connect and after every new switch text.
//
// Locking: the switch-text and host-text updates each run one at a time (an
// atomic in-progress flag refuses a concurrent or nested call); no lock is
// held while a text is parsed. The profile list has no lock: it is rebuilt
// only by the switch-text update and read by the applications, operations
// 300 and 301 and the text commands, which the host does not run at the same
// time as a switch-text update.
#pragma once

#include <cstddef>
#include <cstdint>

#include "bitset.h"
#include "krlist.h"
#include "krdpa_contract.h"

// ---- Port VLAN programming (plain LTLs; the private view is addressed here) ------------------

// Creates (or updates) the VLAN's bridge domain as the module's. 0, or -1.
int switch_create_vlan(uint32_t vlan);
// The same for the reserved VLANs 3968 and 3969. 0, or -1.
int switch_create_reserved_vlan_if_needed(uint32_t vlan);
// Creates the bridge domain of every space-separated word of 'text' read as
// a number (16 bits), in order, up to the first failure. Null: nothing.
void switch_create_vlans_from_words(const char *text);
// The port becomes an access port of 'vlan' in its private settings: it
// leaves its old private native VLAN and joins the new one. VLAN 1 always
// takes the whole path. 0, or -1 when 'vlan' has no bridge domain (the old
// VLAN was left already).
int switch_move_port_to_vlan(uint32_t ltl, uint32_t vlan);
// The port forwards one more VLAN (trunk: through the trunk path; access:
// joins its bridge domain). The private forwarding store's result, or -1 when
// an access port's VLAN has no bridge domain.
int dravik_activate_vlan_on_port(uint32_t ltl, uint32_t vlan);
// switch_create_vlan, then switch_move_port_to_vlan. 0, or -1.
int kr_set_port_to_vlan(uint32_t ltl, uint32_t vlan);
// LTL 17 to 568 and VLAN 1 to 4095 only; 'how' 0 moves the port into the
// VLAN, 1 activates it. 0, or -1 (also for another 'how').
int kr_add_port_to_vlan(uint32_t ltl, uint32_t vlan, uint32_t how);

// ---- Port profiles --------------------------------------------------------------------------

constexpr size_t KR_PROFILE_NAME_MAX = 80;      // characters kept of a profile name
constexpr uint32_t KR_PROFILE_NO_VLAN = 4097;   // no access or native VLAN
constexpr uint32_t KR_PROFILE_ID_WRAP = 992;    // above this the next switch text starts the ids again
constexpr uint32_t KR_PROFILE_MTU_MIN = 576;
constexpr uint32_t KR_PROFILE_MTU_MAX = 9216;

struct kr_profile_t {
    char name[KR_PROFILE_NAME_MAX + 1];
    kr_list_element_t link;   // its data is the profile
    struct {
        uint32_t size;        // 512
        uint8_t bits[512];
    } vlans;                  // trunk VLANs, a 4096-bit bitset
    uint32_t id;
    uint32_t vlan;            // access or native VLAN; 4097 none
    uint32_t duplex;          // 1 full, 0 half
    uint32_t speed;           // 1 auto, 10, 100, 1000
    uint32_t mode;            // 0 access, 1 trunk
    uint32_t mtu;
    uint32_t l3control;
    uint32_t iscsi_multipath;
    uint32_t feature_veth;
};

inline bitset_t *kr_profile_vlans(kr_profile_t *p) { return reinterpret_cast<bitset_t *>(&p->vlans); }
inline const bitset_t *kr_profile_vlans(const kr_profile_t *p)
{
    return reinterpret_cast<const bitset_t *>(&p->vlans);
}

extern kr_list_t *kr_profile_list;
extern uint32_t kr_profile_id;

// The "profile" line: NAME ATTRIBUTE [VALUE]. Always 0.
int switch_cmd_profile(const char *text);
// The first profile of that name (letters without regard to case): 1 with
// '*out' the profile or null; 0 for a null argument.
int kr_profile_lookup(kr_profile_t **out, const char *name);
// The first profile with that id: 1 with '*out', or 0 with '*out' null.
int kr_profile_lookup_by_id(kr_profile_t **out, uint32_t id);
// Frees one profile the caller took off the list. 1.
int kr_profile_delete(kr_profile_t *profile);
// Takes every profile off the list and frees it.
void kr_profile_delete_all(void);
// Operation 300: the number of profiles. Nothing for a null 'out'. 0.
int kr_get_number_of_profiles(uint32_t *out);
// Operation 301: one 600-byte record per profile, as many as fit in 'room'
// bytes. Nothing for a null 'out' or no profiles. 0.
int kr_get_system_profile_data(void *out, uint32_t room);
// Trace dumps (trace level 16 only).
void kr_dump_profile(const kr_profile_t *profile);
void kr_dump_profile_all(void);
// Applies the profile 'name' to the port. 0, or 1 when the layer-3 control
// step cannot read the port.
int dravik_port_pg_data_update(uint32_t ltl, const char *name);
// Applies the profile with that id. 0, or 1 when no profile has it.
int kr_apply_profile_to_port(uint32_t ltl, uint32_t id);
// Text commands: "profile print", "profile install LTL NAME". 0.
int dravik_cmd_profile_print(const char *text);
int dravik_cmd_profile_install(const char *text);
// Before a new switch text is parsed: ids start again above 992.
void kr_profile_id_wrap(void);

// ---- Switch and host texts -------------------------------------------------------------------

// 0 applied, 1 refused (no length, no NUL within it, no profile line), 2 an
// update runs already, 3 the same text as the stored one.
int dravik_switch_data_update(uint32_t arg, const char *data, uint32_t length);
// 0 parsed; 1 no NUL within the length, or a host text update runs already.
int dravik_host_data_update(uint32_t arg, const char *data, uint32_t length);
// Start and stop of the switch data (the data path's start table). 0, or 1.
int kr_switch_data_init(void);
int kr_switch_data_exit(void);
// Forgets the stored switch text, so that the next one is applied.
void kr_switch_data_cleanup(void);

// Line handlers the module's text commands call too.
int switch_cmd_inband_vlan(const char *text);
int switch_cmd_control_vlan(const char *text);
int switch_cmd_cp_version(const char *text);
