// The ARP cache: a link-layer address table per hardware bridge domain
// (if_llatbl.h), resolution for the data path's own senders, sticky entries
// of an application kept fresh on the one-second wheel "kr_arp_timer", the
// operations 420 to 422, 442, 443, 599 and 600, and the ARP input of stage 1
// with the requests the cache sends.
//
// Addresses are IPv4 numbers in host order (first octet most significant).
// Locking: a bridge domain's lock (rank 2), then its table's lock (rank 5),
// then the wheel's (rank 8). Resolves and operations hold the bridge
// domain's lock while they use its table, so that its destruction cannot
// free the table under them: never call them with that lock held.
#pragma once

#include <cstdint>

#include "if_llatbl.h"
#include "vns_utils.h"

struct kr_packet_ctx_t;

// Log words: 0x80 errors, 0x10 traces. The first the cache, resolves,
// timers and tables; the second the notifications, the entry points and
// the operations.
extern uint32_t kr_debug_print_krarp;
extern uint32_t kr_debug_print_krarp_api;

// ---- Constants --------------------------------------------------------------------------------

constexpr uint32_t KR_ARP_APPS = 2;                 // applications 0 (none) and 1 ("vns")
constexpr uint32_t KR_ARP_APP_VNS = 1;
constexpr uint32_t KR_ARP_STICKY_AGE_DEFAULT = 60;
constexpr uint32_t KR_ARP_TIMER_CAPACITY = 512;     // one spoke: 511 pending expiries
constexpr uint32_t KR_ARP_LEARNT_LIFE = 1200;       // seconds
constexpr uint32_t KR_ARP_UNRESOLVED_LIFE = 20;
// Entries of a table's bucket past which received ARPs make no new one (a
// resolve still does, and known addresses are still updated): at most 4096
// learnt per bridge domain, and a resolve walks a bounded list.
constexpr uint32_t KR_ARP_LEARN_BUCKET_MAX = 128;
constexpr uint16_t KR_ARP_PREEMPT = 5;
constexpr uint16_t KR_ARP_MAX_ASKED = 5;
constexpr uint16_t KR_ARP_STICKY_REFRESHES = 3;
constexpr uint32_t KR_ARP_OVERLAY_VLAN = 3970;
constexpr uint32_t KR_ARP_ENCAP_BUF_SIZE = 114;     // 50-byte injection header, 64-byte frame
constexpr uint32_t KR_ARP_ENCAP_HDR = 50;
constexpr uint32_t KR_ARP_FRAME_LEN = 42;

// Results of the resolve operation.
enum : int {
    KR_ARP_RESOLVED = 1,
    KR_ARP_FAILED = 0,
    KR_ARP_PENDING = -1,
    KR_ARP_NOT_ANSWERING = -2,
    KR_ARP_NO_STICKY_TIMER = -3,
    KR_ARP_STICKY_PENDING = -4,
};

// Asked before a sticky entry is refreshed: non-zero keeps it without a request.
typedef bool (*kr_arp_sticky_alive_cb_t)(void *cookie);

extern uint32_t kr_arp_sticky_age[KR_ARP_APPS];
extern kr_arp_sticky_alive_cb_t kr_arp_sticky_alive_cb[KR_ARP_APPS];
extern aid_timer_t *kr_arp_sticky_timer;

// Every request the cache sends (arprequest and the encapsulated form) is
// shown to this hook first when a test set it; null otherwise.
typedef void (*kr_arp_request_hook_t)(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t bd, const uint8_t *smac,
                                      const uint8_t *dmac);
extern kr_arp_request_hook_t kr_arp_request_hook;
// Likewise every reply that ARP input sends for the overlay's locator.
typedef void (*kr_arp_reply_hook_t)(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t vlan, const uint8_t *smac,
                                    const uint8_t *dmac);
extern kr_arp_reply_hook_t kr_arp_reply_hook;

// ---- Start and stop ----------------------------------------------------------------------------------

// The wheel, application 1's timeout 60 and no callback. 0, or 1 when the
// wheel cannot be made.
int kr_arp_init_global_info(void);
// Destroys the wheel and puts application 1's timeout back to 60. 0.
int kr_arp_exit_global_info(void);
// The table of a bridge domain, made with its domain and freed with it
// (mode 1 at the data path's shutdown: no notification). 0; 2 bad or unused
// domain; 1 no memory, or the domain went out of use meanwhile.
int kr_arp_bd_in_init(uint32_t hwbd);
int kr_arp_bd_in_exit(uint32_t hwbd, uint32_t mode);

// ---- Applications --------------------------------------------------------------------------------

// 1 for application 1, else 0.
int kr_arp_set_global_sticky_alive_callback(kr_arp_sticky_alive_cb_t callback, uint32_t application);
int kr_arp_set_global_sticky_age(uint32_t seconds, uint32_t application);
// 0 with the MAC copied; 1 not known yet, not resolvable, or a bad bridge
// domain; 2 no output. Application 0 resolves without a sticky entry;
// above 1 is refused with 2.
int kr_arp_sticky_resolve(uint32_t ltl, uint32_t sip, uint32_t bd, uint32_t ip, uint32_t application,
                          void *cookie, uint8_t *mac);
// Removes the owner's sticky entry of (bd, the address at byte 4 of 'key').
// 0 deleted, 1 not (or a bad bridge domain), 2 no key.
int kr_arp_sticky_del_entry(uint32_t bd, const uint8_t *key, uint32_t application, void *cookie);
constexpr uint32_t KR_ARP_STICKY_KEY_SIZE = 32;
constexpr uint32_t KR_ARP_STICKY_KEY_IP = 4;
// Resolves in the VLAN's bridge domain without application: as above, 1
// also for a VLAN outside 1 to 4094 or without bridge domain.
int kr_arp_resolve(uint32_t ltl, uint32_t sip, uint16_t vlan, uint32_t tip, uint8_t *mac);

// Notifications 26 and 25 of an entry. 0, or 2 for a null entry.
int kr_arp_entry_resolved_notify(const llentry *entry);
int kr_arp_entry_deleted_notify(const llentry *entry);
// The 32 bytes of either notification.
void kr_arp_notify_encode(const llentry *entry, uint8_t out[32]);

// Called with the entry's table write-locked. Start: 1 started or nothing
// to do, 0 not started. Stop: 1, 0 for a null entry.
int kr_arp_in_lltable_sticky_timer_start(llentry *entry);
int kr_arp_in_lltable_sticky_timer_stop(llentry *entry);
// The wheel's expiry handler: 'key' is the entry's sticky key.
void kr_arp_in_sticky_timer_handler(aid_timer_entry_t *record, void *key);

// ---- Operations ----------------------------------------------------------------------------------

uint32_t kr_arp_add_entry(uint32_t vlan, const void *buf);                 // 420: 28 bytes in
uint32_t kr_arp_del_entry(uint32_t vlan, const void *buf);                 // 421: 28 bytes in
uint32_t kr_arp_get_next_entry(uint32_t bd, const void *in, void *out);    // 422: u32 in, 28 bytes out
uint32_t kr_arp_get_entry(uint32_t bd, void *buf);                         // 442: 28 bytes in/out
uint32_t kr_arp_age(uint32_t bd);                                          // 443: 65535 all
uint32_t kr_arp_test_sticky_resolve(uint32_t arg, void *buf, uint32_t *count);   // 599: 28 bytes in/out
uint32_t kr_arp_set_sticky_age(uint32_t seconds, const void *buf);         // 600: u32 application in

// ---- The wire --------------------------------------------------------------------------------------

// Stage 1 "ARP": 0 the frame goes on, 1 drop it (answered).
uint32_t kr_arp_input(kr_packet_ctx_t *ctx);
// Learns a sender (address, MAC) into a bridge domain's table, as ARP
// input does for the frames it lets learn.
void kr_arp_in_learn(uint32_t hwbd, uint32_t sip, const uint8_t *sha);
// A broadcast request from the port of 'ltl' in bridge domain 'bd'.
void arprequest(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t bd, const uint8_t *smac);
// The 114-byte injected request of a segment (null 'dmac': broadcast).
void kr_arp_send_hwbd_arp_req(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t bd, const uint8_t *smac,
                              const uint8_t *dmac);
// Writes the inner 64-byte frame of that request at 'buf' + 50 (the buffer
// is 114 bytes, zeroed by the caller).
void kr_arp_encap_req_build(uint8_t *buf, uint32_t sip, uint32_t tip, const uint8_t *smac, const uint8_t *dmac);
