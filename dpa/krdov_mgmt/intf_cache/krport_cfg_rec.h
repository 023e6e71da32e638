// The port configuration record: the whole configuration of one port, sent to
// the data path in one call (operation 363) when the interface cache applies
// a replay, switches owners or resets a port. Each field has a change-flag
// byte; the data path applies exactly the flagged fields.
//
// The record crosses into the data-path module, so it is a byte array with a
// fixed little-endian layout (20,792 bytes, no header), written only through
// the helpers below.
//
// Locking: none; the agent's main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kr_bytes.h"
#include "krbmp_template.h"

constexpr uint32_t KR_PORT_CFG_REC_SIZE = 20792;
constexpr uint32_t KR_PORT_CFG_VLANS = 4096;
constexpr uint32_t KR_PORT_CFG_PINNED_SGIDS = 32;
constexpr uint32_t KR_PORT_CFG_NO_SGID = 32;
constexpr uint32_t KR_PORT_CFG_LOOP_CFG_SIZE = 24;
constexpr uint32_t KR_PORT_CFG_SVC_BIND_SIZE = 16;

struct kr_port_config_t {
    uint8_t bytes[KR_PORT_CFG_REC_SIZE];
};
static_assert(sizeof(kr_port_config_t) == KR_PORT_CFG_REC_SIZE);

// The change flags: flag n is the byte at KR_PCFG_FLAGS + n. Bytes 0, 35 and
// 37 to 4095 name no field.
enum : uint32_t {
    KR_PCFG_F_PORT_MODE = 1,
    KR_PCFG_F_MTU = 2,
    KR_PCFG_F_AUTONEG = 3,
    KR_PCFG_F_DUPLEX = 4,
    KR_PCFG_F_SPEED = 5,
    KR_PCFG_F_ADMIN_STATE = 6,
    KR_PCFG_F_PC_LTL = 7,
    KR_PCFG_F_PORT_VLAN = 8,
    KR_PCFG_F_VLAN_LIST = 9,
    KR_PCFG_F_PVLAN_LIST = 10,
    KR_PCFG_F_PSEC_ENABLE = 11,
    KR_PCFG_F_PSEC_LEARN = 12,
    KR_PCFG_F_PSEC_MAX_ADDR = 13,
    KR_PCFG_F_PSEC_AGE_TIME = 14,
    KR_PCFG_F_PSEC_AGE_TYPE = 15,
    KR_PCFG_F_PSEC_STICKY = 16,
    KR_PCFG_F_SGID = 17,
    KR_PCFG_F_PINNED_SGIDS = 18,
    KR_PCFG_F_DHCPS_TRUST = 19,
    KR_PCFG_F_DHCPS_RATE = 20,
    KR_PCFG_F_DAI_TRUST = 21,
    KR_PCFG_F_DAI_RATE = 22,   // rate and burst
    KR_PCFG_F_IPSG = 23,
    KR_PCFG_F_VLAN_VXLAN_MAP = 24,
    KR_PCFG_F_LISP = 25,       // enable, gateway and mask
    KR_PCFG_F_ISCSI_MP = 26,
    KR_PCFG_F_UUFB_OVERRIDE = 27,
    KR_PCFG_F_L2LISP = 28,
    KR_PCFG_F_L3VNSERVICE = 29,
    KR_PCFG_F_AUTO_SMAC_DISABLE = 30,
    KR_PCFG_F_LOOP_DETECT = 31,
    KR_PCFG_F_VNS_ORG = 32,
    KR_PCFG_F_SVC_BIND = 33,
    KR_PCFG_F_SGT = 34,
    KR_PCFG_F_MULTI_MAC = 36,
};

// Offsets of the values.
enum : uint32_t {
    KR_PCFG_LTL = 0,               // u32, no flag
    KR_PCFG_PORT_MODE = 4,         // u32: 0 access, 1 trunk, 2 PVLAN promiscuous, 3 PVLAN host, 4 tagged native
    KR_PCFG_MTU = 8,               // u32
    KR_PCFG_AUTONEG = 12,          // u32: 0 off, 1 on
    KR_PCFG_DUPLEX = 16,           // u32: 0 half, 1 full
    KR_PCFG_SPEED = 20,            // u32: 10, 100, 1000
    KR_PCFG_ADMIN_STATE = 24,      // u32: 1 up, 2 down
    KR_PCFG_PC_LTL = 28,           // u32, 0 none
    KR_PCFG_PORT_VLAN = 32,        // u32
    KR_PCFG_PSEC_ENABLE = 36,      // u32
    KR_PCFG_PSEC_LEARN = 40,       // u32
    KR_PCFG_PSEC_MAX_ADDR = 44,    // u32
    KR_PCFG_PSEC_AGE_TIME = 48,    // u32
    KR_PCFG_PSEC_AGE_TYPE = 52,    // u32
    KR_PCFG_PSEC_STICKY = 56,      // u32
    KR_PCFG_SGID = 60,             // u32, 32 none
    KR_PCFG_VLAN_VXLAN_MAP = 64,   // u16 per VLAN 0..4095: software bridge domain, 0 none
    KR_PCFG_PINNED_SGIDS = 8256,   // u32 x 32, 32 none
    KR_PCFG_VLAN_LIST = 8384,      // u8 per VLAN, 1 = in the list
    KR_PCFG_PVLAN_LIST = 12480,    // u8 per VLAN
    KR_PCFG_FLAGS = 16576,         // u8 x 4096
    KR_PCFG_DHCPS_TRUST = 20672,   // u8
    KR_PCFG_DHCPS_RATE = 20676,    // u32
    KR_PCFG_DAI_TRUST = 20680,     // u8
    KR_PCFG_DAI_RATE = 20684,      // u32
    KR_PCFG_DAI_BURST = 20688,     // u32
    KR_PCFG_IPSG = 20692,          // u8
    KR_PCFG_LISP_ENABLE = 20693,   // u8
    KR_PCFG_LISP_GATEWAY = 20696,  // u32
    KR_PCFG_LISP_MASK = 20700,     // u32
    KR_PCFG_ISCSI_MP = 20704,      // u32
    KR_PCFG_UUFB_OVERRIDE = 20708, // u32
    KR_PCFG_L2LISP = 20712,        // u32
    KR_PCFG_L3VNSERVICE = 20716,   // u32
    KR_PCFG_AUTO_SMAC_DISABLE = 20720,   // u32
    KR_PCFG_LOOP_DETECT = 20724,   // 24-byte exemption record, starting with its u32 protocol mask
    KR_PCFG_VNS_ORG = 20748,       // u8
    KR_PCFG_SVC_BIND = 20752,      // 16 bytes as the interface cache holds them
    KR_PCFG_SGT = 20768,           // u16
    KR_PCFG_MULTI_MAC = 20788,     // u8
};

// One value slot of the record: where it is, how wide, and its flag.
struct kr_pcfg_slot_t {
    const char *name;
    uint32_t offset;
    uint32_t width;
    uint32_t flag;   // 0 for the LTL
};

// Every value slot, in offset order.
constexpr kr_pcfg_slot_t kr_pcfg_slots[] = {
    {"ltl", KR_PCFG_LTL, 4, 0},
    {"port mode", KR_PCFG_PORT_MODE, 4, KR_PCFG_F_PORT_MODE},
    {"mtu", KR_PCFG_MTU, 4, KR_PCFG_F_MTU},
    {"autoneg", KR_PCFG_AUTONEG, 4, KR_PCFG_F_AUTONEG},
    {"duplex", KR_PCFG_DUPLEX, 4, KR_PCFG_F_DUPLEX},
    {"speed", KR_PCFG_SPEED, 4, KR_PCFG_F_SPEED},
    {"admin state", KR_PCFG_ADMIN_STATE, 4, KR_PCFG_F_ADMIN_STATE},
    {"pc ltl", KR_PCFG_PC_LTL, 4, KR_PCFG_F_PC_LTL},
    {"port vlan", KR_PCFG_PORT_VLAN, 4, KR_PCFG_F_PORT_VLAN},
    {"psec enable", KR_PCFG_PSEC_ENABLE, 4, KR_PCFG_F_PSEC_ENABLE},
    {"psec learn", KR_PCFG_PSEC_LEARN, 4, KR_PCFG_F_PSEC_LEARN},
    {"psec max addr", KR_PCFG_PSEC_MAX_ADDR, 4, KR_PCFG_F_PSEC_MAX_ADDR},
    {"psec age time", KR_PCFG_PSEC_AGE_TIME, 4, KR_PCFG_F_PSEC_AGE_TIME},
    {"psec age type", KR_PCFG_PSEC_AGE_TYPE, 4, KR_PCFG_F_PSEC_AGE_TYPE},
    {"psec sticky", KR_PCFG_PSEC_STICKY, 4, KR_PCFG_F_PSEC_STICKY},
    {"sgid", KR_PCFG_SGID, 4, KR_PCFG_F_SGID},
    {"vlan vxlan map", KR_PCFG_VLAN_VXLAN_MAP, 2 * KR_PORT_CFG_VLANS, KR_PCFG_F_VLAN_VXLAN_MAP},
    {"pinned sgids", KR_PCFG_PINNED_SGIDS, 4 * KR_PORT_CFG_PINNED_SGIDS, KR_PCFG_F_PINNED_SGIDS},
    {"vlan list", KR_PCFG_VLAN_LIST, KR_PORT_CFG_VLANS, KR_PCFG_F_VLAN_LIST},
    {"pvlan list", KR_PCFG_PVLAN_LIST, KR_PORT_CFG_VLANS, KR_PCFG_F_PVLAN_LIST},
    {"dhcps trust", KR_PCFG_DHCPS_TRUST, 1, KR_PCFG_F_DHCPS_TRUST},
    {"dhcps rate", KR_PCFG_DHCPS_RATE, 4, KR_PCFG_F_DHCPS_RATE},
    {"dai trust", KR_PCFG_DAI_TRUST, 1, KR_PCFG_F_DAI_TRUST},
    {"dai rate", KR_PCFG_DAI_RATE, 4, KR_PCFG_F_DAI_RATE},
    {"dai burst", KR_PCFG_DAI_BURST, 4, KR_PCFG_F_DAI_RATE},
    {"ipsg", KR_PCFG_IPSG, 1, KR_PCFG_F_IPSG},
    {"lisp enable", KR_PCFG_LISP_ENABLE, 1, KR_PCFG_F_LISP},
    {"lisp gateway", KR_PCFG_LISP_GATEWAY, 4, KR_PCFG_F_LISP},
    {"lisp mask", KR_PCFG_LISP_MASK, 4, KR_PCFG_F_LISP},
    {"iscsi mp", KR_PCFG_ISCSI_MP, 4, KR_PCFG_F_ISCSI_MP},
    {"uufb override", KR_PCFG_UUFB_OVERRIDE, 4, KR_PCFG_F_UUFB_OVERRIDE},
    {"l2lisp", KR_PCFG_L2LISP, 4, KR_PCFG_F_L2LISP},
    {"l3vnservice", KR_PCFG_L3VNSERVICE, 4, KR_PCFG_F_L3VNSERVICE},
    {"auto smac disable", KR_PCFG_AUTO_SMAC_DISABLE, 4, KR_PCFG_F_AUTO_SMAC_DISABLE},
    {"loop detect", KR_PCFG_LOOP_DETECT, KR_PORT_CFG_LOOP_CFG_SIZE, KR_PCFG_F_LOOP_DETECT},
    {"vns org", KR_PCFG_VNS_ORG, 1, KR_PCFG_F_VNS_ORG},
    {"service binding", KR_PCFG_SVC_BIND, KR_PORT_CFG_SVC_BIND_SIZE, KR_PCFG_F_SVC_BIND},
    {"sgt", KR_PCFG_SGT, 2, KR_PCFG_F_SGT},
    {"multi mac", KR_PCFG_MULTI_MAC, 1, KR_PCFG_F_MULTI_MAC},
};

// No slot overlaps the next, none overlaps the flag block, the last one
// leaves the record's three spare bytes, and every flag names a byte of the
// block that is not one of the three unnamed ones below 37.
constexpr bool kr_pcfg_slots_sound()
{
    constexpr size_t n = sizeof kr_pcfg_slots / sizeof kr_pcfg_slots[0];
    for (size_t i = 0; i < n; i++) {
        const kr_pcfg_slot_t &s = kr_pcfg_slots[i];
        if (i + 1 < n && s.offset + s.width > kr_pcfg_slots[i + 1].offset) return false;
        if (s.offset < KR_PCFG_FLAGS + KR_PORT_CFG_VLANS && s.offset + s.width > KR_PCFG_FLAGS) return false;
        if ((s.flag == 0) != (s.offset == KR_PCFG_LTL) || s.flag == 35 || s.flag > 36) return false;
    }
    return kr_pcfg_slots[n - 1].offset + kr_pcfg_slots[n - 1].width + 3 == KR_PORT_CFG_REC_SIZE;
}
static_assert(kr_pcfg_slots_sound());
static_assert(KR_PCFG_VLAN_VXLAN_MAP + 2 * KR_PORT_CFG_VLANS == KR_PCFG_PINNED_SGIDS);
static_assert(KR_PCFG_PINNED_SGIDS + 4 * KR_PORT_CFG_PINNED_SGIDS == KR_PCFG_VLAN_LIST);
static_assert(KR_PCFG_VLAN_LIST + KR_PORT_CFG_VLANS == KR_PCFG_PVLAN_LIST);
static_assert(KR_PCFG_PVLAN_LIST + KR_PORT_CFG_VLANS == KR_PCFG_FLAGS);
static_assert(KR_PCFG_FLAGS + KR_PORT_CFG_VLANS == KR_PCFG_DHCPS_TRUST);
static_assert(KR_PCFG_LOOP_DETECT + KR_PORT_CFG_LOOP_CFG_SIZE == KR_PCFG_VNS_ORG);
static_assert(KR_PCFG_SVC_BIND + KR_PORT_CFG_SVC_BIND_SIZE == KR_PCFG_SGT);
static_assert(KR_PCFG_MULTI_MAC + 4 == KR_PORT_CFG_REC_SIZE);

// ---- Writing and reading a record -------------------------------------------------

inline void kr_pcfg_zero(kr_port_config_t *rec) { memset(rec->bytes, 0, sizeof rec->bytes); }
inline void kr_pcfg_set_flag(kr_port_config_t *rec, uint32_t flag) { rec->bytes[KR_PCFG_FLAGS + flag] = 1; }
inline uint8_t kr_pcfg_flag(const kr_port_config_t *rec, uint32_t flag) { return rec->bytes[KR_PCFG_FLAGS + flag]; }
inline void kr_pcfg_put_u32(kr_port_config_t *rec, uint32_t off, uint32_t v) { kr_put_le32(rec->bytes + off, v); }
inline void kr_pcfg_put_u16(kr_port_config_t *rec, uint32_t off, uint16_t v) { kr_put_le16(rec->bytes + off, v); }
inline void kr_pcfg_put_u8(kr_port_config_t *rec, uint32_t off, uint8_t v) { rec->bytes[off] = v; }
inline uint32_t kr_pcfg_u32(const kr_port_config_t *rec, uint32_t off) { return kr_get_le32(rec->bytes + off); }
inline uint16_t kr_pcfg_u16(const kr_port_config_t *rec, uint32_t off) { return kr_get_le16(rec->bytes + off); }
inline uint8_t kr_pcfg_u8(const kr_port_config_t *rec, uint32_t off) { return rec->bytes[off]; }
inline void kr_pcfg_put_bytes(kr_port_config_t *rec, uint32_t off, const void *src, uint32_t n)
{
    memcpy(rec->bytes + off, src, n);
}

// A u32 field and its flag.
inline void kr_pcfg_push_u32(kr_port_config_t *rec, uint32_t off, uint32_t flag, uint32_t v)
{
    kr_pcfg_put_u32(rec, off, v);
    kr_pcfg_set_flag(rec, flag);
}

// A VLAN list (KR_PCFG_VLAN_LIST or KR_PCFG_PVLAN_LIST) from a bitmap: one
// byte per VLAN, 1 when its bit is set; a null bitmap is the empty list.
inline void kr_pcfg_put_vlans(kr_port_config_t *rec, uint32_t off, const bmp4096_t *vlans)
{
    memset(rec->bytes + off, 0, KR_PORT_CFG_VLANS);
    if (vlans == nullptr) return;
    for (int v = bmp4096_first_bit(vlans); v >= 0 && v < (int)KR_PORT_CFG_VLANS; v = bmp4096_next_bit(vlans, v))
        rec->bytes[off + (uint32_t)v] = 1;
}

// All 32 pinned sub-group ids.
inline void kr_pcfg_put_pinned_sgids(kr_port_config_t *rec, const uint32_t *ids)
{
    for (uint32_t i = 0; i < KR_PORT_CFG_PINNED_SGIDS; i++) kr_pcfg_put_u32(rec, KR_PCFG_PINNED_SGIDS + 4 * i, ids[i]);
}

// ---- Sending -------------------------------------------------------------------------

// Sends 'rec' for 'ltl' with operation 363. The operation's status (0 when
// the data path applied it).
int kr_send_port_config(kr_port_config_t *rec, uint32_t ltl);

// Traces every field of 'rec' before it is sent (bit 16 of
// kr_debug_print_krintf_cache, or the detailed cache trace).
void kr_debug_print_port_config(const kr_port_config_t *rec, uint32_t ltl);

// Resets port 'ltl' to its defaults with two records (a port channel first
// loses its system state with operation 364): lists, pinning and bindings
// cleared while the port keeps its mode, then every field to its default.
// Failures are logged, not reported.
void kr_cleanup_port_config(uint32_t ltl);
