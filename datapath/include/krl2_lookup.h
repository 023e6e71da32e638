// The layer-2 lookup stage (stage 7, "Layer2"): bridge-protocol and
// link-control frames, source checks, loop detection from the physical
// network, source learning and its secure new-learn notification, IGMP
// control, overlay segments, the destination lookup and the port-channel
// duplicate check; the bridge-domain accessors it shares with other stages;
// the loop-detection exemptions and the learning of overlay sources.
//
// Locking: with l2_lookup_only 0 the stage holds the frame's bridge-domain
// MAC-table lock (kr_bd_ft_lock) from its in-use check to its end; every path
// out releases it exactly once. The bridge-domain lock is always taken before
// the MAC table's own slot locks and the IGMP snooping lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "krbd.h"
#include "krl2table.h"
#include "krpacket.h"

// Log classes: 0x80 errors, 0x10 debug, 0x40 lookup.
extern uint32_t kr_debug_print_krlayer2;

// ---- Bridge-domain accessors ---------------------------------------------------------------

// The record of 'hwbd' when it is in use, else null; 4102 or more is reported
// ("hwbd < KR_MAX_HWBDS") and gives null.
static inline kr_bd_t *kr_bd_get_if_in_use(uint32_t hwbd)
{
    // Inline for the stages, which ask several times per frame; a bad
    // number goes the reporting way.
    if (hwbd >= KR_MAX_HWBDS) [[unlikely]]
        return kr_hwbd_to_bd(hwbd);
    kr_bd_t *bd = &kr_bd_table[hwbd];
    return kr_bd_is_live(bd) ? bd : nullptr;
}
// The record of 'hwbd' whatever its state; 4102 or more is reported
// ("bd < KR_MAX_HWBDS") and gives null.
kr_bd_t *kr_bd_get(uint32_t hwbd);
// Where 'mac' is known in 'hwbd': the MAC table's answer (a port, 0 for a
// static drop entry, the flood LTL when unknown) when the domain is in use,
// else the flood LTL 569 + hwbd. The caller holds the domain's lock when it
// needs the answer to stay true.
uint32_t kr_bd_mac_lookup(uint32_t hwbd, const uint8_t *mac);

// ---- The secure new-learn notification (14) ------------------------------------------------

// The 20-byte payload: u32 LTL, u32 interface index, u32 port mode, u16 VLAN,
// MAC (the layout of one record of notification 17).
using kr_smac_learn_notif_t = kr_smac_learn_rec_t;
constexpr uint32_t KR_SMAC_LEARN_NOTIF_SIZE = KR_SMAC_LEARN_REC_SIZE;
constexpr uint32_t KR_SMAC_NEW_LEARN_NOTIF = 14;

// ---- Disable-loop-detection settings (24 bytes) ---------------------------------------------

// Little-endian as the port table stores and hands them out, except dest_ip,
// which is an IPv4 address in network byte order.
struct kr_dis_loop_cfg_t {
    uint32_t protocols;      // KR_DIS_LOOP_*; 0 = loop detection not disabled
    uint8_t mac_low[6];
    uint8_t mac_high[6];     // all zero: any source
    uint16_t port_no;        // UDP destination port, 0 any
    uint16_t ip_proto;       // 0 any
    uint8_t dest_ip[4];      // 0.0.0.0 any
};
constexpr uint32_t KR_DIS_LOOP_CFG_SIZE = 24;
constexpr size_t KR_DLC_PROTOCOLS = 0;
constexpr size_t KR_DLC_MAC_LOW = 4;
constexpr size_t KR_DLC_MAC_HIGH = 10;
constexpr size_t KR_DLC_PORT_NO = 16;
constexpr size_t KR_DLC_IP_PROTO = 18;
constexpr size_t KR_DLC_DEST_IP = 20;
static_assert(KR_DLC_DEST_IP + 4 == KR_DIS_LOOP_CFG_SIZE);

enum : uint32_t {
    KR_DIS_LOOP_CUSTOM = 0x01,
    KR_DIS_LOOP_VRRP = 0x02,
    KR_DIS_LOOP_CARP = 0x04,
    KR_DIS_LOOP_HSRP = 0x08,
    KR_DIS_LOOP_QUMA = 0x10,
};

void kr_dis_loop_cfg_encode(const kr_dis_loop_cfg_t *cfg, uint8_t out[KR_DIS_LOOP_CFG_SIZE]);
void kr_dis_loop_cfg_decode(const uint8_t in[KR_DIS_LOOP_CFG_SIZE], kr_dis_loop_cfg_t *cfg);

// ---- The stage -----------------------------------------------------------------------------

// The data path's layer-2 start and stop: the MAC entry pool. The start gives
// 0 or the pool's failure.
int kr_layer2_init(void);
int kr_layer2_exit(void);

// Stage 7 for one context (the caller holds the host's portset lock). 0: go
// on (dest_ltl chosen; 1 with stage_mask reset means "to the supervisor"), 1:
// drop (dest_ltl 0), or the LACP handler's own non-zero result.
uint32_t kr_layer2_lookup(kr_packet_ctx_t *ctx);

// 1 when the settings of local port 'ltl' exempt the frame of 'ctx' from loop
// detection, 0 when it is a loop (also when the settings or the headers cannot
// be read). May decode the frame's network and transport headers.
uint32_t kr_check_disable_loop_detect(uint32_t ltl, kr_packet_ctx_t *ctx);

// Learns 'mac' of an overlay-decapsulated frame on 'ltl' in 'hwbd' with the
// remote tunnel endpoint 'remote_ip'; 'allow_move' lets a locally learned
// address move to 'ltl'. The MAC table's result (0 learned), or 0 when the
// domain is not in use or the port has no entry (nothing learned, logged).
int kr_l2_seg_update(uint16_t hwbd, const uint8_t *mac, uint32_t ltl, uint32_t remote_ip, uint32_t allow_move);
