// The port agent's attach records: one per port the data path attached, with
// a slot per supervisor (at most two) that tracks what that supervisor has
// acknowledged; the hash and the sorted list that hold them; the data path's
// attach and attach-update notifications that create and retire them; and
// the four messages that tell the supervisors about attaches.
//
// Locking: none. Records, slots, the hash, the list and the counters are
// touched only from the agent's main thread (handlers, notification
// callbacks, timers).
#pragma once

#include <cstdint>

#include "if_index.h"
#include "kr_platform.h"
#include "krdovinfo_api.h"
#include "krportagent.h"

// ---- The data path's attach record (notifications 2 and 31) -------------------------

// Its layout is the call contract's (krdpa_contract.h), under the agent's names.
constexpr uint32_t KR_ATT_OFF_OP = KR_ATTACH_OP_OFF, KR_ATT_OFF_UUID_TYPE = KR_ATTACH_UUID_TYPE_OFF,
                   KR_ATT_OFF_ALIAS_TYPE = KR_ATTACH_ALIAS_TYPE_OFF, KR_ATT_OFF_PORT_TYPE = KR_ATTACH_PARAM1_OFF,
                   KR_ATT_OFF_PORT_ATTR = KR_ATTACH_PARAM2_OFF, KR_ATT_OFF_DS_PORT = KR_ATTACH_DS_PORT_OFF,
                   KR_ATT_OFF_LS_PORT = KR_ATTACH_PORT_INDEX_OFF, KR_ATT_OFF_PC_LTL = KR_ATTACH_PC_LTL_OFF,
                   KR_ATT_OFF_MAC = KR_ATTACH_MAC_OFF, KR_ATT_OFF_PORT_KIND = KR_ATTACH_PORT_KIND_OFF,
                   KR_ATT_OFF_NIC_NUM = KR_ATTACH_NIC_NUMBER_OFF, KR_ATT_OFF_SEGMENT = KR_ATTACH_SEGMENT_OFF,
                   KR_ATT_OFF_VM_UUID = KR_ATTACH_UUID_OFF, KR_ATT_OFF_VM_NAME = KR_ATTACH_CLIENT_NAME_OFF,
                   KR_ATT_OFF_DS_UUID = KR_ATTACH_DS_UUID_OFF, KR_ATT_OFF_ALIAS = KR_ATTACH_PROFILE_OFF,
                   KR_ATT_OFF_STATS = KR_ATTACH_STATS_OFF;
constexpr uint32_t KR_ATT_UUID_LEN = KR_ATTACH_UUID_SIZE, KR_ATT_VM_NAME_LEN = KR_ATTACH_CLIENT_NAME_SIZE,
                   KR_ATT_ALIAS_LEN = KR_ATTACH_PROFILE_SIZE, KR_ATT_STATS_LEN = KR_ATTACH_STATS_SIZE;

enum : uint8_t { KR_ATTACH_OP_ATTACH = 1, KR_ATTACH_OP_DETACH = 2, KR_ATTACH_OP_UPDATE = 3 };
enum : uint8_t { KR_PORT_KIND_VMNIC = 1, KR_PORT_KIND_VMKNIC = 2, KR_PORT_KIND_VSWIF = 3, KR_PORT_KIND_VM = 4 };

// The 457 bytes as the data path sent them, little-endian, with readers of
// the fields the agent uses. Text fields are kept as bytes: they come from
// another process and need not end in a NUL.
struct kr_attach_notify_t {
    uint8_t b[KR_ATTACH_NOTIFY_LEN];

    uint8_t attach_op() const { return b[KR_ATT_OFF_OP]; }
    uint8_t uuid_type() const { return b[KR_ATT_OFF_UUID_TYPE]; }
    uint8_t alias_type() const { return b[KR_ATT_OFF_ALIAS_TYPE]; }
    uint8_t port_type() const { return b[KR_ATT_OFF_PORT_TYPE]; }
    uint8_t port_attr() const { return b[KR_ATT_OFF_PORT_ATTR]; }
    uint32_t ds_port() const;
    uint32_t ls_port() const;
    uint32_t pc_ltl() const;
    const uint8_t *mac() const { return b + KR_ATT_OFF_MAC; }
    uint8_t port_kind() const { return b[KR_ATT_OFF_PORT_KIND]; }
    uint8_t nic_num() const { return b[KR_ATT_OFF_NIC_NUM]; }
    uint32_t segment() const;
    const uint8_t *vm_uuid() const { return b + KR_ATT_OFF_VM_UUID; }
    const uint8_t *vm_name() const { return b + KR_ATT_OFF_VM_NAME; }
    const uint8_t *ds_uuid() const { return b + KR_ATT_OFF_DS_UUID; }
    const uint8_t *profile_alias() const { return b + KR_ATT_OFF_ALIAS; }
};
static_assert(sizeof(kr_attach_notify_t) == KR_ATTACH_NOTIFY_LEN);

// A text field of 'width' bytes as a printable string: at most width - 1
// characters, cut at the first NUL. For logs only.
struct kr_att_text {
    char s[KR_ATT_ALIAS_LEN + 1];
    kr_att_text(const uint8_t *field, uint32_t width);
};

// ---- Records and slots -------------------------------------------------------------

enum : uint8_t {
    KR_ATT_DS_DETACH = 1,       // bit 0: detaching
    KR_ATT_DS_ATTACH = 2,
    KR_ATT_DS_QUEUED = 0x42,    // an attach waiting behind a detaching record
    KR_ATT_DS_MASKED = 0x80,
};
enum : uint8_t { KR_ATT_CS_NONE = 0, KR_ATT_CS_PENDING = 1, KR_ATT_CS_ATTACHED = 2 };
enum : uint16_t { KR_ATT_STATS_PENDING = 0x1, KR_ATT_ACK_PENDING = 0x2 };
constexpr uint32_t KR_MAX_DOV_SLOTS = 2;
constexpr uint32_t KR_ATT_NAME_LEN = 16;

struct kr_attach_info;

// What one supervisor has of a record.
struct dov_att_info {
    uint8_t dov_mac[6];
    uint8_t current_state;
    uint32_t cookie;
    kr_attach_info *attach;
    uint16_t flags;
    uint16_t in_use;
    uint32_t attempts;
    kr_timer_handle_t timer;
};

struct kr_attach_info {
    kr_attach_info *next;
    kr_attach_info **prev_link;
    uint32_t ifindex;
    uint32_t veth_ifindex;
    kr_attach_notify_t notify;
    uint8_t desired_state;
    uint32_t cookie;
    uint32_t update_cookie;
    kr_attach_info *pending_link;
    char name[KR_ATT_NAME_LEN];
    dov_att_info slots[KR_MAX_DOV_SLOTS];
};

extern kr_attach_info *attach_list;     // ascending ifindex; queued records are not in it
extern uint32_t attach_list_num;
extern uint32_t veth_attach_num;
extern uint32_t attach_cookie_maker;
extern uint32_t kr_free_attach_force;
extern const uint8_t notify_all[6];

constexpr uint32_t KR_VETH_USAGE_WARN_FROM = 270;   // warnings above this count, every fifth
constexpr uint32_t KR_VETH_SUPPORTED = 300;

// The record of a local index in the hash, or null.
kr_attach_info *kr_find_attach_info(uint32_t ifindex);

// The operations on records (create, add, free, reset, slots, the supervisor
// events, kr_lveth_to_veth) are declared in krportagent.h.

// ---- Notifications and messages ---------------------------------------------------

constexpr uint32_t MTS_OPC_VIM_RIX_ATTACH_PENDING = 141332;
constexpr uint32_t MTS_OPC_VIM_RIX_DETACH_PENDING = 141334;
constexpr uint32_t MTS_OPC_VIM_RIX_VMOTION_EVENT = 141337;
constexpr uint32_t MTS_OPC_VIM_RIX_ATT_UPDATE = 141345;
constexpr uint32_t KR_VIM_SAP = 403;

// The notification callbacks and the senders are declared in krportagent.h
// and krdemux_api.h: the senders answer 0, the encoder's error, or -1 when no
// buffer could be had.

// One attach-pending entry from a record (also the pending list's entry).
struct vim_rix_attach_pending_info_t;
void kr_set_vim_attach_pending_info(vim_rix_attach_pending_info_t *entry, const kr_attach_info *record);

// ---- What the port agent calls of the LACP, SPAN and port-channel cache agents ----

int kr_lacp_db_port_delete(uint32_t ltl, uint32_t delete_host_cfg);   // kr_lacp_db.h
void kr_lacp_process_link_state_chg(uint32_t ltl, uint32_t up);
void kr_span_agent_explicit_src_dest_remove(uint32_t ltl);
int kr_check_and_remove_from_pc_cache(uint32_t member_ltl, uint32_t flags);
