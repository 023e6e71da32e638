// The netflow stages and the flow record builder: stage 9 "Ingress Netflow"
// and stage 27 "Egress Netflow" run, for each monitor installed on the
// port for their direction and IPv4, the monitor's build program, which
// fills a flow record from the packet, looks it up in the monitor's cache
// and updates the cached record's counters and times.
//
// Programs come from the agent. The interpreter never runs past a program's
// code (in whole 16-byte commands) nor writes outside the record's fields;
// a program that does either ends that packet's measurement with an error
// message, and the packet goes on.
//
// Locking: a stage holds the LTL's policy entry for reading for the whole
// packet, and each monitor's current-processor cache lock (rank 5, after the
// policy entry's rank 4) around both phases of its programs. The statistics are
// bumped without a lock.
#pragma once

#include <cstdint>

#include "krnf_cache.h"
#include "krpacket.h"

// One packet's working state, shared by the monitors of one phase.
struct xty_build_block {
    uint32_t word;                   // 1 at ingress; not read
    xty_cache_entry_t *temp_rec;     // a free entry the cache does not own (yet)
    xty_cache_entry_t *lkup_rec;     // what command 133 found or inserted
    uint32_t pkt_size;               // the IPv4 bytes the wire carries: the total length, or
                                     // a large TCP packet's segments' total lengths summed
    uint32_t pkt_count;              // packets the wire carries: a large TCP packet's segments
};

enum : uint32_t {
    XTY_BUILD_FIRST = 0,
    XTY_BUILD_LAST = 1,
    XTY_FEATURE_INPUT = 0,
    XTY_FEATURE_OUTPUT = 1,
};

// The commands of a build program.
enum : uint32_t {
    XTY_CMD_TOS = 11, XTY_CMD_PROT = 14, XTY_CMD_SRC = 33, XTY_CMD_DST = 34, XTY_CMD_IPV4_KEY = 36,
    XTY_CMD_END_SECTION = 37, XTY_CMD_TRANSPORT = 38,
    XTY_CMD_SPORT = 39, XTY_CMD_DPORT = 40, XTY_CMD_PORTS = 41, XTY_CMD_TCP_FLAGS = 42,
    XTY_CMD_SPORT2 = 46, XTY_CMD_DPORT2 = 47, XTY_CMD_TCP_FLAGS2 = 53,
    XTY_CMD_IF_A = 77, XTY_CMD_IF_B = 78, XTY_CMD_DIRECTION = 79,
    XTY_CMD_LOOKUP = 133, XTY_CMD_IF_NEW = 134, XTY_CMD_END = 135, XTY_CMD_END_OWNED = 136,
    XTY_CMD_END_RETURN = 137,
};

// The stages: always 0.
uint32_t kr_port_ingress_netflow(kr_packet_ctx_t *pc);
uint32_t kr_port_egress_netflow(kr_packet_ctx_t *pc);

// A frame that the input stage measured, while the scheduler's fourth
// control word is 0, keeps its group: the mark below in its headers used
// asks the scheduler to hand every frame that joins the group to
// kr_nf_group_member, which measures it as the stage would have, at the
// moment it would have (the frame skips the stages). Frames are measured one
// by one, so a group may hold frames of many flows. A monitor whose input
// programs write the frame's output interface, which later stages may
// change, makes the frame unmatchable instead, as before.
constexpr uint32_t KR_HDR_NF_MEMBERS = 1u << 31;
// The member's measurement at input; 'group' the group it joins. A member
// that carries the mark itself (a frame of a split group, measured with it)
// is not measured again.
void kr_nf_group_member(kr_packet_ctx_t *member, const kr_packet_ctx_t *group);

// Runs the layer-3 program 'which' (FIRST, LAST) of 'feature' (input,
// output) for one packet: 0 at its end; 2 no free entry (or no programs
// compiled for the build's cache); 1 no temporary record; a failed lookup's
// or immediate export's status; 28 a program that runs past its code or
// names a field outside the record. The caller holds the current processor's
// lock of the build's cache. It runs the program as verify compiled it.
uint32_t xty_build_do_feat(xty_build *build, uint32_t which, kr_packet_ctx_t *pc, uint32_t feature,
                           xty_build_block *block, uint32_t new_packet, uint32_t ltl_a, uint32_t ltl_b);

// The same, reading the program's commands one by one as they travel: the
// definition of what the compiled form does, kept for the tests that hold
// the two side by side. No stage calls it.
uint32_t xty_build_interpret(xty_build *build, uint32_t which, kr_packet_ctx_t *pc, uint32_t feature,
                             xty_build_block *block, uint32_t new_packet, uint32_t ltl_a, uint32_t ltl_b);

// Compiles the build's layer-3 programs for its cache's record: every field
// a command names is checked against the record once, here, and each path a
// packet can take through a program (a fragment, TCP, UDP, another
// transport; a new flow or a known one) becomes a sequence of field copies.
// 0, or 2 when the heap has no room (the build then has none). A build
// without a cache keeps none. Never while the build's monitor is installed:
// its frames run what it frees.
uint32_t xty_build_compile(xty_build *build);
// Frees what xty_build_compile made.
void xty_build_compiled_free(xty_build *build);
