// The IP database: which IPv4 addresses live behind which port, in which
// bridge domain and with which MAC. Addresses come from DHCP snooping's
// bindings, from data traffic of tracked virtual ports, from a port's stored
// opaque data at attach and from the agent's answers; every change is told at
// once to the overlay's local mapping and to the agent (notification 16).
//
// Addresses are 32-bit numbers in host order (first octet most significant).
// The IP table has 16 buckets, the bucket of an address its low four bits,
// each with a reader/writer lock (rank 4); the port table has a row per LTL
// with its own lock (rank 5), taken inside a bucket lock, never the reverse.
// Notices go out while a bucket lock is held, so the overlay's handler must
// not call back in here.
#pragma once

#include <cstdint>

#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "vmkapi.h"

struct kr_packet_ctx_t;
struct kr_heap_t;

// Bit 0x80 errors, 0x10 traces, 0x01 the argument complaints of operation 432.
extern uint32_t kr_debug_print_kripdb;

constexpr uint32_t KR_IPDB_BUCKETS = 16;
constexpr uint32_t KR_IPDB_MAX_IPS = 512;
constexpr uint32_t KR_IPDB_PORT_MAX_ADDRS = 10;
constexpr uint32_t KR_IPDB_PORT_ROWS = 569;
constexpr uint32_t KR_IPDB_HEAP_INITIAL = 20480;
constexpr uint32_t KR_IPDB_HEAP_MAX = 102400;
constexpr uint32_t KR_IPDB_BUCKET_RANK = 4;
constexpr uint32_t KR_IPDB_ROW_RANK = 5;

// Learn reasons.
enum : uint8_t {
    KR_IPDB_REASON_DEFAULT = 0,   // traffic, stored opaque data, an agent answer
    KR_IPDB_REASON_DHCPS = 1,     // a DHCP snooping binding: never aged
};
// Notice opcodes.
enum : uint8_t {
    KR_IPDB_OP_ADD = 1,
    KR_IPDB_OP_DELETE = 2,
    KR_IPDB_OP_CHANGE = 3,        // moved to another port, or reason raised to 1
};
// The features told of changes.
enum : uint32_t {
    KR_IPDB_FEATURE_LISP = 0,     // lisp_notify_local_ip
    KR_IPDB_FEATURE_DPA = 1,      // the agent, notification 16
};

// An entry of the IP table, and the shape of a learn request (the links are
// not read; callers zero the request and fill the rest).
struct kr_ipdb_entry_t {
    kr_ipdb_entry_t *next;
    kr_ipdb_entry_t **pprev;
    uint32_t ip_addr;
    uint32_t ltl;                 // the port the address was last seen on
    uint8_t ka;                   // keepalive count 0 to 4
    uint8_t reason;
    uint32_t bd;                  // hardware bridge domain
    uint8_t mac[6];
};

// An address of a port row.
struct kr_ipdb_port_entry_t {
    kr_ipdb_port_entry_t *next;
    kr_ipdb_port_entry_t **pprev;
    uint32_t ip_addr;
    uint32_t bd;
};

// A row of the live port table or of the stored-address table: newest first.
struct kr_ipdb_port_row_t {
    uint8_t count;                // read without the lock for the limit
    vmk_Lock lock;
    kr_ipdb_port_entry_t *head;
};

struct kr_ipdb_bucket_t {
    vmk_Lock lock;
    kr_ipdb_entry_t *head;        // newest first
};

extern kr_ipdb_bucket_t kr_ipdb_ip_table[KR_IPDB_BUCKETS];
// The live rows, from which the opaque-data record is written.
extern kr_ipdb_port_row_t kr_ipdb_port_table[KR_IPDB_PORT_ROWS];
// The addresses read back from a port's opaque data until the port attaches;
// never in the IP table, never notified.
extern kr_ipdb_port_row_t kr_ipdb_port_pod_table[KR_IPDB_PORT_ROWS];
// The heap "ipdb": every entry and the detach's records.
extern kr_heap_t *kr_ipdb_heap;

// ---- The change notice (notification 16 and the overlay's argument) ----------------------------

struct kr_ipdb_notify_t {
    uint32_t ip_addr;
    uint32_t ltl;                 // the port now (for a delete: the port it was on)
    uint32_t old_ltl;             // the port before a change; 0 for add and delete
    uint32_t bd;
    uint8_t detach;               // 1 when a delete comes from a port detach
    uint8_t opcode;
    uint8_t reason;
    uint8_t mac[6];
};
// The 26 bytes of a notice, laid out by the call contract (byte 17 zero).
inline void kr_ipdb_notify_encode(const kr_ipdb_notify_t *n, uint8_t out[KR_IPDB_NOTIFY_SIZE])
{
    kr_put_le32(out + KR_IPDB_NTF_IP, n->ip_addr);
    kr_put_le32(out + KR_IPDB_NTF_LTL, n->ltl);
    kr_put_le32(out + KR_IPDB_NTF_OLD_LTL, n->old_ltl);
    kr_put_le32(out + KR_IPDB_NTF_BD, n->bd);
    out[KR_IPDB_NTF_DETACH] = n->detach;
    out[KR_IPDB_NTF_DETACH + 1] = 0;
    out[KR_IPDB_NTF_OPCODE] = n->opcode;
    out[KR_IPDB_NTF_REASON] = n->reason;
    for (int i = 0; i < 6; i++) out[KR_IPDB_NTF_MAC + i] = n->mac[i];
}

// ---- Start and stop -----------------------------------------------------------------------------------

// The heap, the 16 bucket locks and both port tables. 0, or -1 (nothing is
// left behind) when the heap or a lock cannot be made.
int kr_ipdb_init(void);
// Frees every entry and both port tables (marking the opaque data of every
// virtual port changed), the locks and the heap. 0.
int kr_ipdb_exit(void);

// ---- Learning ----------------------------------------------------------------------------------------

// Learns, moves or upgrades the request's address; every change is notified.
// Always 0: refusals (limits, memory) are logged.
int kr_ipdb_learn_ip(const kr_ipdb_entry_t *request);
// Forgets the request's address on its port and in the IP table, then sends
// a delete notice (also when nothing was there). Always 0.
int kr_ipdb_unlearn_ip(const kr_ipdb_entry_t *request);
// Learns the sender of a frame from a virtual port: its IPv4 source or ARP
// sender address, with the frame's LTL, bridge domain and source MAC.
void kr_ipdb_parse_ip(kr_packet_ctx_t *ctx);
// The 457-byte attach record, once its notification was sent: an attach
// learns the port's stored addresses, a detach forgets the live ones.
void kr_ipdb_attach_notify(const uint8_t *record);
// Replays an add notice of every entry on port 'ltl' (0: every port) to one
// feature (0 the overlay, 1 the agent; others get nothing).
void kr_ipdb_renotify(uint32_t feature, uint32_t ltl);

// ---- Port rows ----------------------------------------------------------------------------------------

// The first address of 'bd' (low 16 bits compared) in row 'ltl' of 'table',
// copied into '*out'. 0, or 1 (LTL above 568, no out, none).
int kr_ipdb_get_port_table_entry_by_bd(kr_ipdb_port_row_t *table, uint32_t ltl, uint16_t bd,
                                       kr_ipdb_port_entry_t *out);
// Adds the record's address and bridge domain to its LTL's stored-address row.
void kr_ipdb_add_to_port_pod_table(const kr_ipdb_entry_t *record);
// Frees every stored address of the port (LTL above 568: nothing).
void kr_ipdb_port_pod_table_cleanup(uint32_t ltl);
// Copies at most 'max' stored addresses of 'ltl' (ip_addr, bd, ltl), newest
// first, into 'out': their number. For inspection.
uint32_t kr_ipdb_port_pod_table_read(uint32_t ltl, kr_ipdb_entry_t *out, uint32_t max);
// Entries in the IP table.
uint32_t kr_ipdb_total_ips(void);
// Trace line of one entry.
void kr_ipdb_print_table_entry(const kr_ipdb_entry_t *entry);

// ---- Data-path operations ------------------------------------------------------------------------------

// 432: the address of the port (record's ltl) in the bridge domain (record's
// bd) into the record's ip_addr. 0 (also when there is none); 1 without a
// record or for an LTL above 568.
uint32_t kr_ipdb_get_ip_table_info(uint32_t arg, void *record);
// 433: the entry after the record's (ip_addr, bd), the first for ip_addr 0.
// 0; 2 without a record; 4 when none follows.
uint32_t kr_ipdb_get_next_ip_table_entry(uint32_t arg, void *record);
// 751: ten port records, the row of record 0's ltl. 4 after the copy; 1 for
// an LTL above 568; 2 without a buffer.
uint32_t kr_ipdb_get_port_table(uint32_t arg, void *records, uint32_t *length);
// 445: one aging pass. An address not seen again is left at the first pass,
// probed at the second to the fourth and deleted at the fifth, with the
// query of notification 18 for its port; DHCP's addresses are never aged. 0.
uint32_t kr_ipdb_timer_notify(uint32_t arg);
// 501: the supervisor's answers, 8-byte elements {dvport, address} (the
// count is the buffer's length in bytes; a remainder is ignored); those of
// connected virtual ports are learnt. 0; 2 without buffer or length.
uint32_t kr_ipdb_dov_resp_port_info(uint32_t arg, const void *buf, uint32_t *length);
// The probe of an address: an ARP request from the host's fixed MAC 2 with
// sender 0.0.0.0 to the port's MAC, plain, through the overlay's
// encapsulation or injected into the bridge domain by its segment's mode.
void kr_ipdb_send_arp(uint32_t ip, uint32_t bd, uint32_t port);
// A test's look at each probe of a segment as it is queued (null: none).
extern void (*kr_ipdb_probe_hook)(uint32_t ltl, const uint8_t *frame, uint32_t len, uint16_t vlan);
void kr_ipdb_vxlan_encap_arp_request(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t segment, const uint8_t *smac,
                                     const uint8_t *tmac);
// Notification 18 asking for the addresses of 'dvport'; the LTL is not used.
void kr_ipdb_query_dov_port_info(uint32_t ltl, uint32_t dvport);
// 498 to 500 over the module's 1000-byte record buffer (argument the LTL). 0.
int kr_ipdb_pod_get(uint32_t ltl);
int kr_ipdb_pod_set(uint32_t ltl);
int kr_ipdb_pod_show(uint32_t ltl);
