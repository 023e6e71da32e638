// A monitor's build as the agent holds it: the twelve programs the data path
// runs on each packet, which the agent decodes from the supervisor, hands on
// serialised (flow_serial.h) and prints, but never runs or changes. Also the
// print of a flow definition.
//
// Printing goes to the agent's log output (kr_log_file_printf), each piece
// with the log's time prefix.
// Memory: programs' code and the build come from the agent heap.
// Locking: none; the agent's main thread only.
#pragma once

#include <cstdint>

#include "flow_def.h"
#include "xty_build_program.h"

constexpr uint32_t XTY_DIRECTIONS = 2;       // 0 input, 1 output
constexpr uint32_t XTY_LAYERS = 3;           // "2", "MPLS", "3"
constexpr uint32_t XTY_FEATURE_POINTS = 2;   // "FIRST", "LAST"
constexpr uint32_t XTY_PROGRAMS = XTY_DIRECTIONS * XTY_LAYERS * XTY_FEATURE_POINTS;

constexpr uint32_t KR_NF_PKT_SIZE_BUCKETS = 82;
constexpr uint32_t KR_NF_PKT_SIZE_SHOWN = 26;   // the buckets the display has columns for

// Packets per size bucket since the last clear: counter minus baseline.
struct kr_nf_pkt_size_distr_t {
    uint64_t counter[KR_NF_PKT_SIZE_BUCKETS];
    uint64_t baseline[KR_NF_PKT_SIZE_BUCKETS];
};

struct xty_build_st {
    void *dp_links[2];   // the data path's own; empty here and never sent
    xty_build_program_st inp_program[XTY_LAYERS][XTY_FEATURE_POINTS];
    xty_build_program_st out_program[XTY_LAYERS][XTY_FEATURE_POINTS];
    kr_nf_pkt_size_distr_t *pkt_size_distr;   // present while sizes are counted
    uint32_t option;     // the supervisor's word, carried unread
    uint32_t lost_flows;
};

// The program of direction d, layer l and feature point p, in the order the
// build travels (input first, layers "2", "MPLS", "3", FIRST before LAST).
inline xty_build_program_st *xty_build_program(xty_build_st *b, uint32_t d, uint32_t l, uint32_t p)
{
    return d == 0 ? &b->inp_program[l][p] : &b->out_program[l][p];
}
inline const xty_build_program_st *xty_build_program(const xty_build_st *b, uint32_t d, uint32_t l, uint32_t p)
{
    return d == 0 ? &b->inp_program[l][p] : &b->out_program[l][p];
}

// "2", "MPLS", "3"; "FIRST", "LAST"; "INVALID" beyond.
const char *kr_nf_xty_layer_get_name(uint32_t layer);
const char *kr_nf_xty_feature_point_get_name(uint32_t point);

// Lost flows when not 0, the distribution's state and the distribution, then
// the listing of every program with code: 0, 3 for a null build, or a
// listing's failure.
uint32_t kr_nf_build_show(const xty_build_st *build);

// A program's title, "<direction> program for layer <layer> in <point>
// feature point", cut to 80 characters.
constexpr uint32_t KR_NF_BUILD_TITLE_SIZE = 81;
void kr_nf_build_program_title(char (&title)[KR_NF_BUILD_TITLE_SIZE], const char *direction, const char *layer,
                               const char *point);

// "<title>: code_size[n]" and a line per whole 16-byte command: 0; 3 when
// the program, its code or the title is missing.
uint32_t kr_nf_build_compiler_disassemble_program(const xty_build_program_st *program, const char *title);

// "Log packet size distribution: ON|OFF": 0; 3 for a null build.
uint32_t kr_nf_build_pkt_size_distr_show_state(const xty_build_st *build);
// The build's distribution when it has one: 0; 3 for a null build.
uint32_t kr_nf_build_pkt_size_distr_show(const xty_build_st *build);
// The total and the share of each of the first 26 buckets in thousandths: 0;
// 3 for a null distribution.
uint32_t kr_nf_pkt_size_distr_show(const kr_nf_pkt_size_distr_t *distr);
// One row of 13 buckets from 'first' under 'header'; 'total' is not 0.
void kr_nf_pkt_size_distr_show_row(const kr_nf_pkt_size_distr_t *distr, const char *header, uint32_t first,
                                   uint64_t total);

// The definition's users, its nine values and a line per field; nothing for
// a null definition.
void kr_nf_print_flow_def(const flow_def_st *def);

// Frees the twelve programs' code and the build; nothing for null.
void kr_nf_build_free(xty_build_st *build);
