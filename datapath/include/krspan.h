// Mirroring (SPAN): the session table, the mirroring port LTL 3, the sources
// and destinations kept in the port entries, the copies the ingress and
// egress stages make for the sessions that mirror a port, and the
// encapsulation of remote (ERSPAN) copies as IPv4/GRE datagrams that leave
// through LTL 13.
//
// Locking: the session table has no lock. Operations change it in the
// caller's thread of the data-path call while the stages read it on any
// processor; the words the stages decide on (a session's id, type,
// destination list and address, a port's slots and counts, the data-path
// address) are read and written whole as relaxed atomics, so a stage sees
// either the old or the new value of each. A port's slots, counts and
// destination mark change under the entry's port_lock held exclusive (except
// in the clean-up). Member lists of the destination LTLs have their own locks.
//
// Operation handlers take the operation's argument and the call's buffer as
// raw bytes (u32 little-endian fields) and return 0, 1 or 2 (bad argument),
// and the source handlers also 0xFFFFFFFD (all four slots of the port taken)
// and 0xFFFFFFFE (the port is no source of the session).
#pragma once

#include <atomic>
#include <cstdint>

#include "krpacket.h"
#include "krporttable.h"
#include "krdpa_contract.h"

// Debug word: 0x10 traces, 0x80 errors.
extern uint32_t kr_debug_print_krspan;

// ---- Sessions -------------------------------------------------------------------------------

constexpr uint32_t KR_SPAN_MAX_SESSIONS = 65;   // numbered 0 to 64
constexpr uint32_t KR_SPAN_MAX_SSN_NO = KR_SPAN_MAX_SESSIONS - 1;
constexpr uint32_t KR_SPAN_SSN_UNUSED = 0xFFFFFFFF;
constexpr uint32_t KR_SPAN_TYPE_LOCAL = 0;
constexpr uint32_t KR_SPAN_TYPE_REMOTE = 2;
constexpr uint32_t KR_SPAN_FILTER_SIZE = 512;   // bit (v & 7) of byte (v >> 3) stands for VLAN v
constexpr uint32_t KR_SPAN_SLOTS = 4;           // mirroring slots of a port
constexpr uint16_t KR_SPAN_INTERNAL_VLAN = 3970;
constexpr uint32_t KR_LTL_ERSPAN = 13;          // remote copies leave through the tunnel module here

// Directions of a port's slot.
enum : uint32_t {
    KR_SPAN_DIR_INVALID = 0,
    KR_SPAN_DIR_RX = 1,
    KR_SPAN_DIR_TX = 2,
    KR_SPAN_DIR_BI = 3,
};

struct kr_span_session_t {
    uint32_t hw_ssn_id;    // KR_SPAN_SSN_UNUSED, else the session number
    uint32_t dst;          // local: the destination's local LTL (0 none); remote: IPv4, host order
    uint32_t dst_md_ltl;   // local: the multi-destination LTL of the destination ports, 0 none
    uint32_t ssn_type;     // KR_SPAN_TYPE_*
    uint32_t erspan_id;
    uint8_t ttl;
    uint8_t ipp;
    uint8_t dscp;
    uint32_t mtu;          // largest datagram of a remote copy, headers included
    uint8_t ssn_filter_rx[KR_SPAN_FILTER_SIZE];
    uint8_t ssn_filter_tx[KR_SPAN_FILTER_SIZE];
    uint32_t hdr_ver;      // 2 or 3
};

// The 65 sessions, from kr_datapath_heap while the feature runs, else null.
extern kr_span_session_t *sessions_array;
// The data-path IP address (network order, first octet in the lowest byte), 0 unset.
extern uint32_t dp_ipAddr;
// The mirroring VLAN the agent stores and reads back.
extern uint32_t span_vlan;

// Whole-word reads and writes of the fields that the stages and the
// operations share.
template <typename T>
inline T kr_span_ld(const T &word)
{
    return std::atomic_ref<T>(const_cast<T &>(word)).load(std::memory_order_relaxed);
}
template <typename T, typename V>
inline void kr_span_st(T &word, V value)
{
    std::atomic_ref<T>(word).store(static_cast<T>(value), std::memory_order_relaxed);
}

// Session 'ssn' when it is in use, else null (also above 64 or without a table).
kr_span_session_t *kr_span_session_in_use(uint32_t ssn);

// Whether a remote session may send to 'ip' (host order): not 0, the
// broadcast address, a multicast or a loopback address.
bool kr_span_remote_dst_ok(uint32_t ip);

// ---- Records of the operations (little-endian u32 fields) -----------------------------------
constexpr uint32_t KR_SPAN_SRC_LIST_HDR = 12;       // 481: ssn_no, direction, count, then count LTLs
constexpr uint32_t KR_SPAN_SRC_LISTING = 512;       // 632, 633: 128 LTLs
constexpr uint32_t KR_SPAN_DST_LISTING = 128;       // 576: 32 LTLs
constexpr uint32_t KR_SPAN_MAX_SRC_LISTED = KR_SPAN_SRC_LISTING / 4;
constexpr uint32_t KR_SPAN_MAX_DST_LISTED = KR_SPAN_DST_LISTING / 4;
static_assert(4 + KR_SPAN_MAX_SESSIONS * KR_SPAN_INFO_WORDS * 4 == KR_SPAN_ALL_INFO_SIZE);
static_assert(8 + KR_SPAN_FILTER_SIZE == KR_SPAN_FILTER_REC_SIZE);
static_assert(9 * 4 == KR_SPAN_DATA_SIZE);

constexpr uint32_t KR_SPAN_SLOTS_FULL = 0xFFFFFFFD;
constexpr uint32_t KR_SPAN_NOT_SOURCE = 0xFFFFFFFE;

// ---- Start and stop ------------------------------------------------------------------------

// Allocates the session table, creates LTL 3 and sets it up. 0, or 1 with
// what was made undone.
int kr_span_init(void);
// kr_span_do_exit(0).
void kr_span_exit(void);
// Undoes the start from the step 'code' names: 0 and 4 every destination
// list, then 1 LTL 3, then 2 the table; 3 nothing. 0 for code 0, else 1.
int kr_span_do_exit(uint32_t code);

// ---- Session operations -----------------------------------------------------------------------

uint32_t kr_add_span_data(uint32_t arg, const void *buf);               // 99
uint32_t kr_remove_span_data(uint32_t ssn_no);                          // 100
uint32_t kr_get_span_vlan(uint32_t arg, void *buf);                     // 105: u32 out
uint32_t kr_set_span_vlan(uint32_t arg, const void *buf);               // 106: u32 in
uint32_t kr_get_span_mac(uint32_t arg, void *buf);                      // 107: 6 bytes out
uint32_t kr_set_span_filter(uint32_t arg, const void *buf);             // 168
uint32_t kr_span_get_all_sessions_info(uint32_t arg, void *buf, uint32_t *count);   // 305
uint32_t kr_add_erspan_data(uint32_t arg, const void *buf);             // 448
uint32_t kr_get_span_ssn_filter_rx(uint32_t ssn_no, void *buf, uint32_t *count);    // 631
uint32_t kr_get_span_ssn_filter_tx(uint32_t ssn_no, void *buf, uint32_t *count);    // 706

// The "dump span" text command: the used sessions to the host log. 0.
int kr_dump_span_sessions(const char *rest);

// ---- Sources and destinations --------------------------------------------------------------

// The port entry's write lock of the mirroring marks (port_lock).
void kr_write_lock_port(kr_port_entry_t *entry);
void kr_write_unlock_port(kr_port_entry_t *entry);

uint32_t kr_span_add_dest(uint32_t ssn_no, const void *buf);            // 158
uint32_t kr_span_remove_dest(uint32_t ssn_no, const void *buf);         // 159
uint32_t kr_span_add_source(uint32_t ssn_no, const void *buf);          // 160
uint32_t kr_span_remove_source(uint32_t ssn_no, const void *buf);       // 161
uint32_t kr_span_cleanup(uint32_t arg);                                 // 246
// 480 / 481: 'count' is the number of bytes of the record received; a
// record whose list is longer than that is refused with 2.
uint32_t kr_span_add_rem_dest_list(uint32_t remove, const void *buf, uint32_t *count);
uint32_t kr_span_add_rem_src_list(uint32_t remove, const void *buf, uint32_t *count);
uint32_t kr_get_span_ssn_dests(uint32_t md_ltl, void *buf, uint32_t *count);        // 576
uint32_t kr_get_span_ssn_rx_sources(uint32_t ssn_no, void *buf, uint32_t *count);   // 632
uint32_t kr_get_span_ssn_tx_sources(uint32_t ssn_no, void *buf, uint32_t *count);   // 633
uint32_t kr_is_span_dest_remove(uint32_t ltl);                          // 671

// ---- The copies -------------------------------------------------------------------------------

// The receive and transmit copies of the frame in 'ctx' for the sessions of
// 'port' (the receiving, respectively transmitting, port). The frame itself
// goes on unchanged. 0.
int kr_span_ingress(kr_packet_ctx_t *ctx, kr_port_entry_t *port);
int kr_span_egress(kr_packet_ctx_t *ctx, kr_port_entry_t *port);

// ---- Remote copies --------------------------------------------------------------------------

constexpr uint32_t KR_ERSPAN_II_ENCAP_LEN = 36;    // IPv4 20, GRE 8, header 8
constexpr uint32_t KR_ERSPAN_III_ENCAP_LEN = 48;   // IPv4 20, GRE 8, header 12, platform subheader 8
constexpr uint16_t KR_ERSPAN_II_PROTO = 0x88BE;
constexpr uint16_t KR_ERSPAN_III_PROTO = 0x22EB;

// The encapsulation length of header type 'hdr_ver' (3: type III, else II).
constexpr uint32_t kr_erspan_encap_len(uint32_t hdr_ver)
{
    return hdr_ver == 3 ? KR_ERSPAN_III_ENCAP_LEN : KR_ERSPAN_II_ENCAP_LEN;
}

// Wraps the remote copy 'copy' (a full copy with erspan_ssn set) of the frame
// of 'orig' received (direction 1) or transmitted (2) and sends it on LTL 13.
// Takes the copy over: it is sent or freed. 0, or -1 when it was dropped.
int kr_erspan_encap(kr_packet_ctx_t *copy, kr_packet_ctx_t *orig, uint32_t direction);
// A new packet of 'total' bytes whose first 'headroom' bytes are free and the
// rest the start of 'pkt's frame; 'pkt' is freed. Null on failure, 'pkt' kept.
vmk_PktHandle *kr_platform_erspan_encap(vmk_PktHandle *pkt, uint32_t headroom, uint32_t total);
// The tunnel module's data-path address (network order, 0 gone); changes are
// reported to the agent's syslog.
KR_DP_EXPORT void kr_span_set_dp_ip_addr(uint32_t ip);
