// sorvin's packet capture commands: the shared argument parser of the
// capture, cancel and display commands, the filter expression compiler, the
// suspension of the packet log around reading it, and the captured packet
// record that the display and the pcap export read. The handlers themselves
// are declared in rix_cmd_handlers.h.
//
// Operation numbers and record layouts of the data path as this side knows
// them (little-endian records).
#pragma once

#include <cstddef>
#include <cstdint>

#include "krdpa_contract.h"

// ---- Data-path operations ---------------------------------------------------------------------

// Sub-commands of op 264.
enum : uint32_t {
    RIX_PKTLOG_START = 1,
    RIX_PKTLOG_STOP = 2,
    RIX_PKTLOG_RESUME = 3,
    RIX_PKTLOG_CLEAR = 4,
    RIX_PKTLOG_CAPTURE_SIZE = 5,
    RIX_PKTLOG_BUFFER_SIZE = 7,
};

// Capture stages (shared with the data path).
enum : uint16_t {
    RIX_STAGE_INGRESS = 1,
    RIX_STAGE_EGRESS = 2,
    RIX_STAGE_FLOOD = 3,
    RIX_STAGE_SPAN = 4,
    RIX_STAGE_DBUS = 5,
    RIX_STAGE_CPU = 6,
    RIX_STAGE_INBAND = 7,
    RIX_STAGE_DROP = 8,
    RIX_STAGE_BAD = 9,
    RIX_STAGE_AIPC = 10,
    RIX_STAGE_ALL = 11,
    RIX_STAGE_DEBUG = 12,
    RIX_STAGE_ERROR = 13,
};

// Packet log information record (op 261).
struct kr_pkt_log_info_t {
    uint32_t avail_entries;
    uint32_t capture_size;
    uint32_t enabled;
    uint32_t mode;
    uint64_t total_entries;
    uint64_t wrapped_entries;
    uint64_t lost_entries;
    uint64_t skipped_entries;
    uint64_t stop_after;
};
// Reads it; false when the call failed.
bool rix_read_pkt_log_info(kr_pkt_log_info_t *info);

// Captured packet record (op 262): a 194-byte header, then the frame.
enum : uint32_t {
    KR_PKT_E_SEC = 0,
    KR_PKT_E_USEC = 4,
    KR_PKT_E_ENTRY = 8,          // u64
    KR_PKT_E_CPU = 22,           // u16
    KR_PKT_E_LENGTH = 24,
    KR_PKT_E_CAPTURED = 28,
    KR_PKT_E_BUFLEN = 32,
    KR_PKT_E_MAPPED = 36,
    KR_PKT_E_FIRST_SRC_LTL = 72,
    KR_PKT_E_SRC_LTL = 76,
    KR_PKT_E_SECOND_DEST = 80,
    KR_PKT_E_DEST_LTL = 84,
    KR_PKT_E_HWBD = 90,          // u16
    KR_PKT_E_VLAN = 92,
    KR_PKT_E_COS = 98,           // u8
    KR_PKT_E_STAGE = 114,        // u16
    KR_PKT_E_PKT_FLAGS = 116,    // u16
    KR_PKT_E_REC_FLAGS = 118,    // u16
    KR_PKT_E_IP_SA = 120,        // host order
    KR_PKT_E_IP_DA = 124,
    KR_PKT_E_IP_PROTO = 128,     // u8
    KR_PKT_E_IP_VALID = 129,     // u8
    KR_PKT_E_DEBUG_MSG = 130,    // 64 bytes
    KR_PKT_E_FRAME = KR_PKT_ENTRY_FRAME_OFFSET,
};

// Op 262 with the record in 'rec' (KR_PKT_ENTRY_REC_SIZE + capture size bytes):
// the status. The record's entry number is the one before the entry wanted.
int rix_read_pkt_entry(uint8_t *rec, uint32_t capture_size);

// ---- The parser ----------------------------------------------------------------------------------

struct rix_pkt_cmd_args_t {
    uint16_t kind;          // set by the caller: 1 capture, 2 display, 3 cancel
    uint16_t stage;
    uint16_t ltl;           // 0 = none
    uint16_t vlan;          // 0 = none
    uint16_t count;         // entries to display
    uint16_t format;        // 1 brief, 2 detail, 0 not given
    uint16_t entry;         // entry number minus one
    uint16_t all;
    uint16_t entry_given;
    uint16_t entry_zero;
    int32_t cookie;         // -1 = none
};
enum : uint16_t { RIX_PKT_KIND_CAPTURE = 1, RIX_PKT_KIND_DISPLAY = 2, RIX_PKT_KIND_CANCEL = 3 };

// Fills 'cmd' (kind set, the rest zeroed by the caller) from the argument
// text. 0, or -1 after the refusal's message when there is one. Resets the
// filter of a named ingress, egress or drop stage.
int kr_sorvin_parse_cmd(const char *args, rix_pkt_cmd_args_t *cmd);
// The cookie from what follows 'word' (null: nothing follows).
void kr_sorvin_set_cookie(const char *word, rix_pkt_cmd_args_t *cmd);
// The LTL of an interface name, or -1.
int32_t rix_get_ltl_from_ifname(const char *name);

// Suspends the packet log for reading: 1 when it was running and is now
// suspended. rix_pktlog_resume_internal resumes it when 'was_running' is set.
int rix_pktlog_suspend_internal(void);
void rix_pktlog_resume_internal(int was_running);

// "Ingress" ... "Error"; "" for 11 and unknown stages.
const char *rix_pkt_stage_str(uint32_t stage);

// ---- The filter compiler ---------------------------------------------------------------------------

constexpr uint32_t RIX_FILTER_MAX_TERMS = 255;
constexpr uint32_t RIX_FILTER_STREAM_SIZE = 256;
constexpr uint32_t RIX_FILTER_TEXT_SIZE = 1024;

// Compiles the expression after the word "filter" at 'text' for 'stage' and
// stores its stream (op 661) and text (op 662). 0, or -1 after a stamped
// message when the expression is refused (nothing is sent then).
int filter(uint16_t stage, const char *text);
// The compiled stream of the expression after "filter" at 'text' into
// 'out' (RIX_FILTER_STREAM_SIZE bytes), its length into '*len'; what filter()
// does short of sending. 0, or -1 after the stamped message.
int rix_filter_compile(uint16_t stage, const char *text, uint8_t *out, uint32_t *len);

// ---- Display -------------------------------------------------------------------------------------

// Prints one captured packet record: format 1 brief, 2 detailed.
void rix_pktlog_print_packet(const uint8_t *rec, uint16_t format);
void rix_pktlog_print_packet_detailed(const uint8_t *rec);
// The name of an MTS service access point, at most 49 characters, into a
// 50-byte buffer.
void kr_get_mts_sap_str(uint32_t sap, char *buffer);
