// A monitor's flow definition and build in the data path: the readers of the
// records the agent serialises into operation 188 (their layouts are in
// krdpa_contract.h), the queries the flow cache makes of a definition, and
// the release of both. Everything lives in the heap "netflow".
//
// The records come from another process: every reader checks the bytes it
// is given before it reads, and a failure leaves nothing allocated (a failed
// build keeps the programs read before it; kr_nf_build_delete frees them).
// Locking: none; one configuration call at a time builds and frees these,
// and the packet stages read a definition or build only while its monitor is
// installed.
#pragma once

#include <cstdint>

#include "flow_def_field.h"
#include "xty_build_program.h"

// Bit 0x80: the readers' error messages.
extern uint32_t kr_debug_print_krnfdeserialize;
// Bit 0x80: the definitions' error messages.
extern uint32_t kr_debug_print_krnetflow_flowapi;

// A monitor's flow definition. The nine words travel in this order.
struct flow_def {
    uint32_t key_offset;
    uint32_t key_fields;
    uint32_t non_key_fields;
    uint32_t internal_fields;
    uint32_t key_size;
    uint32_t non_key_size;
    uint32_t internal_size;
    uint32_t record_size;      // a whole flow record, the cache entry's header included
    uint32_t table_width;      // kept as sent, not read here
    flow_def_field_list_st *field_list;
};

struct xty_cache_t;

// Program slots of a build, in the order they travel.
enum xty_build_slot_en : uint32_t {
    XTY_INP_L2_FIRST, XTY_INP_L2_LAST, XTY_INP_MPLS_FIRST, XTY_INP_MPLS_LAST, XTY_INP_L3_FIRST, XTY_INP_L3_LAST,
    XTY_OUT_L2_FIRST, XTY_OUT_L2_LAST, XTY_OUT_MPLS_FIRST, XTY_OUT_MPLS_LAST, XTY_OUT_L3_FIRST, XTY_OUT_L3_LAST,
    XTY_BUILD_SLOTS
};
static_assert(XTY_BUILD_SLOTS == 12);

struct xty_compiled_program;

// A monitor's build: twelve programs, of which the packet stages run the
// layer-3 ones. The definition and cache are the monitor's, set at verify;
// the layer-3 programs are compiled then for that cache's record
// (krnf_packet.h), and again when the cache a build runs on changes.
struct xty_build {
    flow_def *fd;
    xty_cache_t *cache;
    xty_build_program_st program[XTY_BUILD_SLOTS];
    uint32_t lost_flows;       // temporary records the builder had to give back
    xty_compiled_program *compiled[XTY_BUILD_SLOTS];
    const xty_cache_t *compiled_for;   // the cache, and its record's size, they were compiled for
    uint64_t compiled_size;
    uint32_t input_reads_dest;         // an input program writes the frame's output interface
};

// ---- Readers ------------------------------------------------------------------------------------
// 'len' is the bytes readable from 'buf'. The out records must be empty.

// A flow definition (tag 7, not compared) and its field list: 0, or -1.
int kr_nf_flow_def_deserialize(flow_def **out, const uint8_t *buf, uint32_t len);
// A field list (tag 2) and its fields, appended in record order: 0, or -1.
// The list takes the record's id, user flags and maximum; it counts its own
// elements.
int kr_nf_flow_def_field_list_deserialize(flow_def_field_list_st **out, const uint8_t *buf, uint32_t len);
// One field (tag 1): 0, or -1.
int kr_nf_flow_def_field_deserialize(flow_def_field_st **out, const uint8_t *buf, int len);
// A build (tag 10) into the caller's zeroed record: 0, or 1.
int kr_nf_xty_build_deserialize(xty_build *build, const uint8_t *buf, uint32_t len);
// One program (tag 9) into its slot: 0, or 1. A code size of 0 still gets a
// block.
int kr_nf_xty_build_program_deserialize(xty_build_program_st *prog, const uint8_t *buf, uint32_t len);

// ---- Queries -------------------------------------------------------------------------------------

// 0 with the size in *out; 2 when either pointer is null.
uint32_t flow_def_get_record_size(const flow_def *fd, uint64_t *out);
uint32_t flow_def_get_key_size(const flow_def *fd, uint64_t *out);
// 0 with the definition's first field of that id; 2 for a null out (nothing
// written), or a null definition or an id outside 1 to 176 (*out cleared); 4
// when the definition has no such field.
uint32_t flow_def_find_field(flow_def_field_st **out, const flow_def *fd, int field_id);
// flow_def_find_field's result; on 0 the field's offset in *out (2 for a null
// out).
uint32_t flow_def_get_field_offset(const flow_def *fd, uint32_t field_id, uint32_t *out);

// ---- Release ---------------------------------------------------------------------------------------

// Clears *fd, then frees the field list and the definition: 0, or 2 when fd
// or *fd is null.
uint32_t flow_def_delete(flow_def **fd);
// Frees every field from the head, then the list; null: nothing.
void flow_def_field_list_clear_destroy(flow_def_field_list_st *list);
// Frees the field and clears *f: 0, or 2 when f or *f is null.
uint32_t flow_def_field_delete(flow_def_field_st **f);
// Frees every program's code and the record, clears *b: 0 (also when *b is
// null), 3 when b is null.
uint32_t kr_nf_build_delete(xty_build **b);
