// The tunnel module's hooks as the data path keeps them: the table of
// fourteen functions that the tunnel module registers while it starts, the
// pair of message-protection functions, and the forwarders through which the
// data path hands supervisor settings and the frames of the tunnel LTLs 9 to
// 15 to the tunnel module. Every forwarder checks its slot: -1 (or its
// failure) while the tunnel module has not registered.
//
// Registration runs while the tunnel module starts or stops; the forwarders
// read the slots without a lock from the data path's contexts.
#pragma once

#include <cstdint>

#include "kr_platform_dp.h"
#include "vmkapi.h"
#include "vmkapi_pkt.h"

// The fourteen slots, in this order. Setters return 0; slot 7 returns
// nothing. Slots 11 and 12 take the tunnel port index (LTL - 9) and return 0
// (frames taken over), 0xFFFFFFFF (no such port; taken over and released) or
// 0xbad0039 (the tunnel's thread has ended; the frames stay the caller's).
// Slot 13 ignores its argument and returns the tunnel mode.
struct kr_stun_hooks_t {
    int (*set_tunnel_mode)(const char *mode);
    int (*set_cp_ip_addr)(const char *ip);
    int (*set_cp_aipc_mac_addr)(const uint8_t *mac);
    int (*set_cp_inb_mac_addr)(const uint8_t *mac);
    int (*set_cp_ip_addr_secondary)(const char *ip);
    int (*set_cp_aipc_mac_addr_secondary)(const uint8_t *mac);
    int (*set_cp_inb_mac_addr_secondary)(const uint8_t *mac);
    void (*set_l3control_if)(const char *name);
    int (*set_domain_id)(uint32_t id);
    int (*switch_dov)(uint32_t arg);
    int (*remove_secondary_dov)(uint32_t arg);
    uint32_t (*callback_pkt)(uint32_t port, vmk_PktHandle *pkt);
    uint32_t (*callback)(uint32_t port, vmk_PktList list);
    uint32_t (*get_tunnel_mode)(uint32_t unused);
};
static_assert(sizeof(kr_stun_hooks_t) == 14 * sizeof(void *), "fourteen slots");

// The message-protection pair: the enable flag's reader, then its setter;
// each ignores its first argument. 0.
struct kr_stun_funcs_t {
    int (*get_enable)(void *arg, uint32_t *value);
    int (*set_enable)(void *arg, uint32_t *value);
};

// Tunnel transport modes as slot 13 answers them.
enum : uint32_t {
    KR_STUN_MODE_L2_NO_TUNNEL = 1,
    KR_STUN_MODE_L2_TUNNEL = 2,
    KR_STUN_MODE_L3_TUNNEL = 3,
};

// Debug words of the forwarders and of the message-protection operations.
extern uint32_t kr_debug_print_krswitchdata;
extern uint32_t kr_debug_print_krstundbg;

// ---- Registration (the tunnel module's start and stop) ---------------------------------------

// Stores the table once: a null table or a second registration is refused
// (logged), the first table stays.
KR_DP_EXPORT void switch_cmd_stun_register_hooks(const kr_stun_hooks_t *hooks);
// Forgets the table and the message-protection pair: nothing calls into a
// tunnel module that has stopped.
KR_DP_EXPORT void switch_cmd_stun_clear_registered_hooks(void);
// Stores the message-protection pair (a later call overwrites it).
KR_DP_EXPORT void kr_stun_register(const kr_stun_funcs_t *funcs);
// 1 while a table is registered.
uint32_t switch_cmd_stun_hooks_registered(void);

// ---- Message protection (operations 269 and 270) -----------------------------------------------

// 270: the setter with the caller's 4-byte value. 269: the reader's value into
// the caller's 4 bytes. 0, or -1 while the tunnel module has not registered.
int kr_isec_set(uint32_t arg, const void *buf);
int kr_isec_show(uint32_t arg, void *buf);

// ---- Forwarders ---------------------------------------------------------------------------------

int switch_cmd_stun_set_cp_aipc_mac(const uint8_t *mac);
int switch_cmd_stun_set_cp_aipc_mac_secondary(const uint8_t *mac);
int switch_cmd_stun_set_cp_inb_mac(const uint8_t *mac);
int switch_cmd_stun_set_cp_inb_mac_secondary(const uint8_t *mac);
int dravik_stun_set_domain_id(uint32_t id);
int dravik_stun_switch_dov(uint32_t arg);
// Without the hook the host record's secondary layer-3 control address is
// cleared; -1.
int dravik_stun_remove_secondary_dov(uint32_t arg);
// The switch text's tunnel lines: the mode text and the primary and
// secondary supervisors' layer-3 control addresses as text. The hook's
// result, -1 without it.
int switch_cmd_stun_set_tunnel_mode(const char *mode);
int switch_cmd_stun_set_cp_ip_addr(const char *ip);
int switch_cmd_stun_set_cp_ip_addr_secondary(const char *ip);
// The layer-3 control interface's name, or null when there is none any more.
int dravik_stun_set_l3control_if(const char *name);
// The tunnel mode (-1 without the hook); in layer-3 mode '*ltl' becomes the
// layer-3 control LTL. 'other' is not used.
uint32_t switch_cmd_get_stun_mode(uint32_t *ltl, uint32_t *other);
// The transmit callbacks of the tunnel LTLs: the frames go to the tunnel
// module as port LTL - 9. Frames it does not take are released (and the list
// form counts them as not sent), and so are the tunnel's own layer-2 tunnel
// frames switched back to its internal ports 9 and 11, which would wrap them
// again. Exported for the host's test modules, which stand where the data
// path's egress stands.
KR_DP_EXPORT int dravik_stun_transmit_packet(uint32_t ltl, void *device, void *packet);
KR_DP_EXPORT uint32_t dravik_stun_transmit_packet_list(uint32_t ltl, void *arg, vmk_PktList list);
