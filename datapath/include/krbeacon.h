// Network-state tracking between the sub-groups of a port channel: the
// settings, the per-channel beacon state (in the port-channel entries), the
// operations 519 to 525, the tracking VLAN, the 92-byte beacon frame, the
// handling of beacons that reach the pipeline, and the periodic tick that
// sends them, ages the miss counters, declares a split and re-pins.
//
// Locking: none of its own. The tick (the module's timer), reception (the
// packet contexts) and the operations share the beacon fields and settings
// as single words read and written whole (relaxed); a miss counter a
// reception resets while the tick advances it loses at most one of the two
// changes, which the next tick or beacon makes good.
#pragma once

#include <cstdint>

#include "krpacket.h"
#include "krporttable.h"
#include "krdpa_contract.h"

extern uint32_t kr_debug_print_krtracking;

// ---- Settings ----------------------------------------------------------------------------------

extern __attribute__((visibility("hidden"))) uint32_t kr_beacon_on;   // beacons enabled
extern uint32_t kr_beacon_interval_us;      // 5,000,000; whole seconds 1 to 10
extern uint32_t kr_beacon_miss_threshold;   // 5; 3 to 7; a miss count above it means split
extern uint32_t kr_beacon_hist_len;         // history slots in use, set with the threshold
extern uint8_t kr_split_action;             // 1 report only, 2 also re-pin
extern uint32_t kr_beacon_seq;              // sequence number of the last tick, 0 to 1500

constexpr uint32_t KR_BEACON_SEQ_MAX = 1500;
constexpr uint32_t KR_BEACON_PORT = 16;      // the module's own beacons enter here

// ---- Records (little-endian unless said) ---------------------------------------------------------

// The beacon frame (multi-byte fields big-endian unless said).
constexpr uint32_t KR_BEACON_FRAME_SIZE = 92;
constexpr uint16_t KR_BEACON_LLC_LEN = 78;
constexpr uint16_t KR_BEACON_PID = 0x0132;
constexpr uint8_t KR_BEACON_TRANSPORT = 7;   // STUN_BEACON
constexpr uint32_t KR_BEACON_DOMAIN_OFF = 24;    // u16 little-endian
constexpr uint32_t KR_BEACON_MSG_TYPE_OFF = 26;
constexpr uint32_t KR_BEACON_MEMBER_OFF = 30;
constexpr uint32_t KR_BEACON_SEQ_OFF = 34;
constexpr uint32_t KR_BEACON_PC_LTL_OFF = 38;
constexpr uint32_t KR_BEACON_VLAN_OFF = 42;
constexpr uint32_t KR_BEACON_UUID_OFF = 44;
constexpr uint32_t KR_BEACON_UUID_SIZE = 48;
static_assert(KR_BEACON_UUID_OFF + KR_BEACON_UUID_SIZE == KR_BEACON_FRAME_SIZE);

// Builds the beacon of uplink 'member' of channel 'pc_ltl' in 'frame'. 0, or
// -1 (nothing to send: logged).
int kr_beacon_build(uint8_t frame[KR_BEACON_FRAME_SIZE], uint32_t member, uint32_t seq, uint32_t vlan);

// ---- Start, stop and the timer -------------------------------------------------------------------

int kr_beacon_init(void);
int kr_beacon_exit(void);
int kr_beacon_enable(void);
int kr_beacon_disable(void);
int kr_beacon_timer_init(void);
int kr_beacon_timer_exit(void);
void kr_beacon_timer_reset(void);
// The tick. 0.
int kr_beacon_timer_handler(void);

// ---- Frames ------------------------------------------------------------------------------------

// 1 for a beacon (the context's beacon mark set), else 0.
uint32_t kr_is_beacon_pkt(kr_packet_ctx_t *ctx);
// 0 the frame goes on, 1 drop it.
uint32_t kr_beacon_packet_handler(kr_packet_ctx_t *ctx);

// ---- Operations ----------------------------------------------------------------------------------

int kr_beacon_get_config(uint32_t arg, void *buf);              // 519
int kr_beacon_get_state(uint32_t pc_index, void *buf);          // 520
int kr_beacon_set_cfg(uint32_t arg, const void *buf);           // 521
int kr_beacon_set_cfg_defaults(uint32_t arg);                   // 522
int kr_beacon_reset_state(uint32_t arg, const void *buf);       // 523
int kr_beacon_set_beacon_vlan(uint32_t pc_ltl, const void *buf);   // 524
int kr_get_beacon_vlan(uint32_t ltl, void *vlan_out);           // 525
