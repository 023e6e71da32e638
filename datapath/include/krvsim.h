// Virtual zones: ports (members) kept behind one service VM with an inside
// and an outside port, whose frames to or from anything outside the zone the
// redirect stages send through that VM. The zone table and the port markings
// are written by the zone operations and read without a lock by the stages
// and by flooding.
#pragma once

#include <cstddef>
#include <cstdint>

struct kr_packet_ctx_t;

// Log classes: 0x80 errors ("VSIM_INTERNAL_ERR", "VSIM_NO_MEM"), 0x10 traces.
extern uint32_t kr_debug_print_krvsim;

// ---- The zone record ----------------------------------------------------------------------------

constexpr uint32_t KR_VZONE_TABLE_SIZE = 258;   // zone ids 0 to 257
constexpr uint32_t KR_VZONE_MAX_MEMBERS = 256;
constexpr uint32_t KR_VZONE_MAX_ID = 257;       // the stages' multi-destination marker, never a zone
constexpr uint32_t KR_VZONE_LAST_ID = 256;      // highest id a zone can have
constexpr uint32_t KR_VZONE_MAX_ZONES = 8;      // zones in use at once
constexpr uint8_t KR_VZONE_ACTION_DENY = 1;

// The record as the table keeps it: its layout is the 3,104-byte wire form
// of operations 338, 339 and 350, but the wire form is always read and
// written field by field (kr_vsim_vzone_read / kr_vsim_vzone_write).
struct kr_vzone_t {
    uint16_t vzone_id;          // 0: free slot
    uint16_t reserved0;
    uint32_t inside_ltl;        // the service VM's inside port, 0 none
    uint32_t outside_ltl;       // its outside port, 0 none
    uint8_t default_action;     // 1: deny redirected frames while not enabled
    uint8_t enabled;            // 1 once the zone has both service-VM ports
    uint8_t num_member_ltls;
    uint8_t reserved1;
    uint32_t member_ltl[KR_VZONE_MAX_MEMBERS];
    uint32_t member_status[KR_VZONE_MAX_MEMBERS];   // 0: configured; the agent presets 1
    uint32_t member_if_index[KR_VZONE_MAX_MEMBERS];
    uint32_t inside_if_index;
    uint32_t outside_if_index;
    uint32_t inside_status;
    uint32_t outside_status;
};

// Offsets of the little-endian wire form.
constexpr uint32_t KR_VZONE_REC_SIZE = 3104;
constexpr uint32_t KR_VZONE_OFF_ID = 0;
constexpr uint32_t KR_VZONE_OFF_INSIDE = 4;
constexpr uint32_t KR_VZONE_OFF_OUTSIDE = 8;
constexpr uint32_t KR_VZONE_OFF_ACTION = 12;
constexpr uint32_t KR_VZONE_OFF_ENABLED = 13;
constexpr uint32_t KR_VZONE_OFF_COUNT = 14;
constexpr uint32_t KR_VZONE_OFF_MEMBERS = 16;
constexpr uint32_t KR_VZONE_OFF_MEMBER_STATUS = 1040;
constexpr uint32_t KR_VZONE_OFF_MEMBER_IF_INDEX = 2064;
constexpr uint32_t KR_VZONE_OFF_INSIDE_IF_INDEX = 3088;
constexpr uint32_t KR_VZONE_OFF_OUTSIDE_IF_INDEX = 3092;
constexpr uint32_t KR_VZONE_OFF_INSIDE_STATUS = 3096;
constexpr uint32_t KR_VZONE_OFF_OUTSIDE_STATUS = 3100;
static_assert(sizeof(kr_vzone_t) == KR_VZONE_REC_SIZE);
static_assert(offsetof(kr_vzone_t, member_status) == KR_VZONE_OFF_MEMBER_STATUS);
static_assert(offsetof(kr_vzone_t, outside_status) == KR_VZONE_OFF_OUTSIDE_STATUS);

// Replies and requests of the other operations.
constexpr uint32_t KR_VZONE_DELETE_REC_SIZE = 2;     // 340 in: u16 zone id
constexpr uint32_t KR_VZONE_SVM_INFO_SIZE = 12;      // 375 out: zone id, inside LTL, outside LTL
constexpr uint32_t KR_VZONE_IS_SVM_SIZE = 1;         // 377 out: u8
constexpr uint32_t KR_VZONE_PC_REC_SIZE = 4;         // 395 in: u32 LTL
constexpr uint32_t KR_VZONE_APPEND_REC_SIZE = 8;     // 396 in: u32 zone id, u32 LTL
constexpr uint32_t KR_VZONE_APPEND_OFF_ID = 0;
constexpr uint32_t KR_VZONE_APPEND_OFF_LTL = 4;

// The heap of the records and of each insert's working copy.
constexpr uint32_t KR_VSIM_HEAP_INITIAL = 819200;
constexpr uint32_t KR_VSIM_HEAP_MAX = 1048576;

// Record pointers by zone id, allocated at start and kept until stop; slots 0
// and 257 never hold a zone. Zones in use, at most 8 (tested per frame, only
// here: hidden, read without the GOT).
extern kr_vzone_t *vzone_table[KR_VZONE_TABLE_SIZE];
extern __attribute__((visibility("hidden"))) uint8_t kr_num_vzones;

// ---- The port markings (vzone_id, vzone_side of a port-table entry) -----------------------------

enum : uint8_t {
    KR_VZONE_INSIDE = 0,    // a zone's service VM, inside port
    KR_VZONE_OUTSIDE = 1,   // its outside port
    KR_VZONE_REGULAR = 2,   // no service-VM role: a member or a port of no zone
};

// ---- The wire form ------------------------------------------------------------------------------

// Reads the header, the first num_member_ltls members and the status words
// of a 3,104-byte record; the rest of 'zone' is zeroed.
void kr_vsim_vzone_read(const uint8_t *rec, kr_vzone_t *zone);
// Writes the header and the first num_member_ltls members; the rest of 'rec'
// is left as it was.
void kr_vsim_vzone_write(const kr_vzone_t *zone, uint8_t *rec);

// ---- Start and stop -----------------------------------------------------------------------------

// Start step 11: the heap "vsim", the 258 records, stages 10 and 17. 0, or -1.
int kr_vsim_init(void);
void kr_vsim_exit(void);

// ---- Operations (results 0 done, 1 failed, 2 bad argument, 3 end or no port) --------------------

uint32_t kr_vsim_insert_vzone_entry(uint32_t arg, void *request);        // 338: record in and out
uint32_t kr_vsim_modify_vzone_entry(uint32_t arg, void *request);        // 339: record in and out
uint32_t kr_vsim_delete_vzone_entry(uint32_t arg, void *request);        // 340: u16 zone id in
uint32_t kr_vsim_cleanup(void);                                          // 341
uint32_t kr_vsim_get_next_vzone(uint32_t prev, void *out);               // 350: record out
uint32_t kr_vsim_get_svm_info(uint32_t ltl, void *out);                  // 375: 12 bytes out
uint32_t kr_vsim_is_vsim_port_lltl(uint32_t ltl, uint8_t *is_vsim);      // 377: 1 byte out
int kr_vsim_remove_pc(uint32_t arg, const uint32_t *pc_ltl);             // 395: u32 LTL in
uint32_t kr_vsim_add_member_ltl_to_vzone(uint32_t arg, void *request);   // 396: 8 bytes in

// ---- Service-VM ports ---------------------------------------------------------------------------

// Removes (learns) a service-VM port's own MAC on its access VLAN and, for a
// trunk, on every VLAN it forwards: 0, 2 for another port mode (unlearn: or
// a port of no service-VM role), 4 for a missing port.
uint32_t kr_vsim_unlearn_svm_mac(uint32_t ltl);
uint32_t kr_vsim_learn_svm_mac(uint32_t ltl);
// Adds the inside and outside LTLs to the list of every IPv4 multicast group
// of 'vlan' whose list holds 'member'. 0.
uint32_t kr_vsim_add_svm_to_mcast_list(uint32_t member, uint32_t inside, uint32_t outside, uint32_t vlan);

// ---- The table ----------------------------------------------------------------------------------

uint32_t kr_vsim_vzone_init(kr_vzone_t *zone);                      // 0, 2 for null
uint32_t kr_vsim_find_vzone(uint32_t ltl);                          // first slot listing 'ltl', 0 none
void kr_vsim_remove_ltl_from_vzone(uint32_t vzone_id, uint32_t ltl);
uint32_t kr_vsim_vzone_print(const kr_vzone_t *zone);               // 0, 2 for null
void kr_vsim_dump_table(void);

// ---- Redirect stages and port hooks -------------------------------------------------------------

// Port ingress: adds stages 10 and 17 (or 17 alone) to a frame's pending
// mask by its source port's role, then sets its actual source LTL.
void kr_vsim_turn_on_stages(kr_packet_ctx_t *ctx);
void kr_vsim_set_actual_src_ltl(kr_packet_ctx_t *ctx);
// Stage 10 "VSIM Src Redir" and stage 17 "VSIM Dst Redir": 0 go on, 1 drop.
uint32_t kr_vsim_src_redirect_stage(kr_packet_ctx_t *ctx);
uint32_t kr_vsim_dst_redirect_stage(kr_packet_ctx_t *ctx);
// 1 when zone 'zone' (any id) is enabled and both its service-VM ports
// forward 'vlan', else 0.
uint32_t kr_vsim_is_vzone_enabled(uint32_t zone, uint16_t vlan);
// 1 when port 'ltl' forwards 'vlan', else 0.
uint32_t kr_vsim_is_port_up(uint32_t ltl, uint32_t vlan);
// True when the frame comes from a zone's inside service-VM port.
bool kr_vsim_is_src_port_inside(kr_packet_ctx_t *ctx);
