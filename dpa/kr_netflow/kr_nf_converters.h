// The converters of the flow family's lists and pointers (tables/kr_nf.tbl):
// field lists as a list head and 44-byte field arrays, alternate groups as a
// list head and length-prefixed alternates, the template's optional objects
// behind a presence byte, a program's code as an instruction count and
// 36-byte command arrays, and a direction's six programs, each with its
// length. Decoding rebuilds the flow library's lists with its own operations.
//
// Bounds: a value whose lengths or counts do not add up to what it holds
// (a field part that is not a whole number of arrays, an alternate or a
// program running past the value, an instruction count larger than the value,
// a code size past the last instruction sent, a nested array without its
// count word) is refused with 73 and a log
// line, which fails the whole record's decode; nothing is read past a value.
// A list takes only the user bits of the sender's flags.
//
// Memory: every value and object comes from the agent heap; the release
// operations below free a decoded record with everything it owns.
// Locking: none; the agent's main thread, like every codec.
#pragma once

#include <cstdint>

struct flow_def_st;
struct flow_def_master_st;
struct flow_def_template_st;
struct flow_def_field_list_st;
struct flow_def_alternate_group_st;
struct xty_build_st;

// The refusal of every converter here.
constexpr uint32_t KR_NF_CODEC_E_INVALID = 73;

#define KR_NF_CONVERTER(X)                                                                              \
    uint32_t X##_get_tlv_data_sz(const void *record);                                                   \
    uint32_t X##_struct_to_tlv(const void *record, uint32_t convert, void **value, uint32_t *length,   \
                               uint32_t *must_free);                                                    \
    uint32_t X##_tlv_to_struct(void *record, const void *value, uint32_t length, uint32_t convert);

KR_NF_CONVERTER(kr_nf_flow_def_field_list_header)
KR_NF_CONVERTER(kr_nf_flow_def_alternate_group_alts_list)
KR_NF_CONVERTER(kr_nf_flow_def_alternate_src_fields)
KR_NF_CONVERTER(kr_nf_flow_def_alternate_dest_fields)
KR_NF_CONVERTER(kr_nf_flow_def_fields)
KR_NF_CONVERTER(kr_nf_flow_def_master_fields)
KR_NF_CONVERTER(kr_nf_flow_def_template_internal_fields)
KR_NF_CONVERTER(kr_nf_flow_def_template_propagated_alts)
KR_NF_CONVERTER(kr_nf_flow_def_template_alts)
KR_NF_CONVERTER(kr_nf_xty_build_program_code)
KR_NF_CONVERTER(kr_nf_xty_build_inp_program)
KR_NF_CONVERTER(kr_nf_xty_build_out_program)
// The binding's interface: a kind byte, then for kinds 0 and 1 the u32 value,
// for kind 2 the VLAN in 16 bits, for any other kind nothing. A value shorter
// than its kind needs is refused with 73 and fails the binding's decode.
KR_NF_CONVERTER(kr_nf_flow_mon_if_config_intf)

#undef KR_NF_CONVERTER

// Frees a decoded record with what it owns; nothing for null.
void kr_nf_codec_field_list_release(flow_def_field_list_st *list);
void kr_nf_codec_group_release(flow_def_alternate_group_st *group);
void kr_nf_codec_def_release(flow_def_st *def);
void kr_nf_codec_master_release(flow_def_master_st *master);
void kr_nf_codec_template_release(flow_def_template_st *templ);
void kr_nf_codec_build_release(xty_build_st *build);
