// Packet capture inside the data path: the capture settings of the ten
// capture points that the stages test, the capture filters of points 1, 2
// and 8 with their evaluator, and the operations through which the capture
// tool reads and changes both and reads the packet log (KR_DATAPATH builds).
//
// The settings are plain words that the stages read without a lock; a change
// takes effect for the next frame that reaches the point. The filters are
// guarded by one reader-writer spinlock (rank 4): the evaluator reads under
// it on any processor, the operations write under it.
#pragma once

#include <atomic>
#include <cstdint>

#include "vmkapi.h"
#include "krdpa_contract.h"

extern uint32_t kr_debug_print_krfilter;

// ---- Capture points and their settings (0 at load) -----------------------------------------

enum : uint16_t {
    KR_CAP_POINT_INGRESS = 1,
    KR_CAP_POINT_EGRESS = 2,
    KR_CAP_POINT_FLOOD = 3,
    KR_CAP_POINT_SPAN = 4,
    KR_CAP_POINT_DBUS = 5,
    KR_CAP_POINT_CPU = 6,
    KR_CAP_POINT_INBAND = 7,
    KR_CAP_POINT_DROP = 8,
    KR_CAP_POINT_BAD = 9,
    KR_CAP_POINT_AIPC = 10,
    KR_CAP_POINT_ALL = 11,   // the set operation only
};

// A point's switch (1 on, 0 off) and its LTL and VLAN settings (0: any).
extern __attribute__((visibility("hidden"))) uint32_t kr_print_ingress, kr_print_ingress_ltl, kr_print_ingress_vlan;
extern __attribute__((visibility("hidden"))) uint32_t kr_print_egress, kr_print_egress_ltl, kr_print_egress_vlan;
extern uint32_t kr_print_flood;
extern uint32_t kr_print_span;
extern uint32_t kr_print_dbus;
extern uint32_t kr_print_cpu;
extern __attribute__((visibility("hidden"))) uint32_t kr_print_inband;
extern __attribute__((visibility("hidden"))) uint32_t kr_print_drop, kr_print_drop_ltl, kr_print_drop_vlan;
extern __attribute__((visibility("hidden"))) uint32_t kr_print_bad, kr_print_bad_ltl;
extern __attribute__((visibility("hidden"))) uint32_t kr_print_aipc;

enum : uint16_t {
    KR_CAPTURE_STATE_ON = 1,
    KR_CAPTURE_STATE_OFF = 3,
};

// ---- Operations ----------------------------------------------------------------------------------
// Every handler returns 2 when its buffer is missing.

int kr_get_packet_log_info(uint32_t ident, uint8_t *info);                       // 261: 56 bytes out
// 262: the entry after the record's cursor (offset 8), with at most '*count'
// frame bytes. 0; 1 while the log records; 4 when there is no newer entry.
int kr_get_packet_entry(uint32_t ident, uint8_t *rec, uint32_t *count);
int kr_get_packet_entries(uint32_t ident, void *buf, uint32_t *count);           // 263: always 2
// 264: packet-log command 'command' with the u64 value in 'value' (in, and
// out for command 2), or no value when null. 0; 2 for command 0 or above 7
// and for a capture size above the bound; 1 when the log could not be made
// with the new capture size.
int kr_set_packet_log(uint32_t command, uint8_t *value);
int kr_get_packet_capture_fields(uint32_t ident, uint8_t *rec);                 // 265: record in/out
int kr_set_packet_capture_fields(uint32_t mode, uint8_t *rec);                  // 266: record in
int kr_control_hasbel_packet_capture(uint32_t ident, uint8_t *value);           // 267: u64 0 or 1 in

// ---- Capture filters -------------------------------------------------------------------------

constexpr uint32_t KR_FILTER_STREAM_SIZE = 256;
constexpr uint32_t KR_FILTER_STRING_SIZE = 1024;
constexpr uint32_t KR_FILTER_STACK_SIZE = 64;
constexpr uint32_t KR_FILTERS = 3;
constexpr const char *KR_FILTER_UNSPECIFIED = "Unspecified";

struct kr_pkt_filter_t {
    uint32_t length;                        // bytes used in stream
    uint8_t stream[KR_FILTER_STREAM_SIZE];
    char string[KR_FILTER_STRING_SIZE];     // "Unspecified": no filter
};
extern kr_pkt_filter_t filter_data[KR_FILTERS];
extern vmk_Lock kr_filter_lock;

// Filter codes of the byte stream: each token is its operands, then the code
// as a little-endian u16; the stream is read from its end.
enum : uint16_t {
    KR_FILTER_SRC_HOST = 32,
    KR_FILTER_DST_HOST = 33,
    KR_FILTER_HOST = 34,
    KR_FILTER_SRC_NET = 35,
    KR_FILTER_DST_NET = 36,
    KR_FILTER_NET = 37,
    KR_FILTER_ETHER_SRC = 38,
    KR_FILTER_ETHER_DST = 39,
    KR_FILTER_ETHER_HOST = 40,
    KR_FILTER_SRC_PORT = 41,
    KR_FILTER_DST_PORT = 42,
    KR_FILTER_PORT = 43,
    KR_FILTER_SRC_PORTRANGE = 44,
    KR_FILTER_DST_PORTRANGE = 45,
    KR_FILTER_PORTRANGE = 46,
    KR_FILTER_IP_PROTO = 47,
    KR_FILTER_ETHER_PROTO = 48,
    KR_FILTER_IP_BROADCAST = 49,
    KR_FILTER_IP_MULTICAST = 50,
    KR_FILTER_ETHER_MULTICAST = 51,
    KR_FILTER_LESSER = 52,
    KR_FILTER_GREATER = 53,
    KR_FILTER_NOT_A_CODE = 54,
    KR_FILTER_SRC_HOSTRANGE = 55,
    KR_FILTER_DST_HOSTRANGE = 56,
    KR_FILTER_HOSTRANGE = 57,
    KR_FILTER_ETHER_BROADCAST = 58,
};

// The filter of capture point 1, 2 or 8: 0, 1 or 2; -1 (logged) for any other.
int kr_get_stage_index(uint32_t point);

struct kr_packet_ctx_t;
// Whether the frame passes the filter of 'point': 1 capture; 0 do not; 2 no
// context; 4 no filter for this point; -1 for a malformed stream, a context
// without a host packet, or a stream that leaves no result. A point without
// a filter text ("Unspecified") answers 1. Allocates nothing; any processor.
int prefix_evaluation(uint32_t point, kr_packet_ctx_t *ctx);

// Creates the lock and clears all filters (a step of the data path's start).
// 0, or -1 when the lock cannot be made.
int kr_rix_filter_init(void);
// Destroys the lock. 0.
int kr_rix_filter_exit(void);
// Every filter back to "Unspecified" with an empty stream.
void kr_clear_all_filters(void);

// 661: the stream of 'point' ('*count' bytes, at most 256).
int kr_set_packet_filter(uint32_t point, uint8_t *stream, uint32_t *count);
// 662: the text of 'point' ('*count' bytes, 1 to 1024; cut at count - 1).
int kr_set_filter_string(uint32_t point, uint8_t *text, uint32_t *count);
// 663: the text of 'point' into the buffer ('*count' bytes, its last one 0).
int kr_get_filter_string(uint32_t point, uint8_t *text, uint32_t *count);
