// libFuzzer target for the agent's message decoders: every generated record
// type of the families, through its codec set's decoder, the hand-written
// codecs of the records whose entries differ in size, and the hand-written
// union and address converters on raw values. Input: two selector bytes (the
// record's low 8 bits; the operation in bits 0-1 and the record's high bits
// above), then the payload as received, handed over with its exact length so
// that any read past it is an ASan finding. A
// decoded record is encoded again, which reads every element its counts name.
// A block left in the agent heap after an input is a finding too: a decoded
// record is released with the lists it owns, by its family's free operation
// where it has one (codec_release.h for the others). The parse operations
// take the payload as a received message of one of their opcodes. The QoS
// policy items go through their hand-written decoders of both layouts, each
// into a record it allocates and into one of the size its size walk gives.
// The flow family's records are the flow library's own objects, decoded
// into records the decoder allocates and released with what they own; its
// monitor, timer, binding and show records are plain and go the same way.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kr_bytes.h"
#include "kr_codec_set.h"
#include "kr_stats_codecs.h"
#include "krdebug.h"
#include "krheap.h"
#include "kr_lisp_codecs.h"
#include "kr_wqs_sxp_codecs.h"
#include "vsim_codecs.h"
#include "l2fm_codecs.h"
#include "rix_agents_codecs.h"
#include "rix_agents_converters.h"
#include "codec_release.h"
#include "rix_agents_bd_codecs.h"
#include "rix_agents_dist_codecs.h"
#include "rix_agents_mac_codecs.h"
#include "rix_agents_msgs_codecs.h"
#include "mts.h"
#include "rix_agents_vtep_codecs.h"
#include "rix_agents_evb_codecs.h"
#include "rix_agents_ha_codecs.h"
#include "rix_agents_span_codecs.h"
#include "rix_agents_varlist.h"
#include "rix_mgr_codecs.h"
#include "vim_rix_codecs.h"
#include "kr_qos_codecs.h"
#include "kr_qos_converters.h"
#include "kr_nf_codecs.h"
#include "pc_cfg_codecs.h"
#include "kr_acllog_codecs.h"
#include "kr_dhcps_codecs.h"
#include "vns_agent_codecs.h"

namespace {

std::vector<const kr_codec_desc_t *> records;

void add(const kr_codec_desc_t *family, uint32_t n)
{
    for (uint32_t i = 0; i < n; i++) records.push_back(&family[i]);
}

void reencode(const kr_codec_desc_t &d, const void *rec)
{
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    uint32_t sized = d.variant == 32 ? tlvu32_table_size(d.table, rec) : tlvu_table_size(d.table, rec);
    if (kr_codec_to_tlv(d.prefix, d.variant, d.table, rec, &arr, &alloc, 0, &used, 0) == 0 && used != sized) {
        std::fprintf(stderr, "%s: encoded %u bytes, sized %u\n", d.type_name, used, sized);
        std::abort();
    }
    if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
}

// The flow family's records are the flow library's objects, which own
// lists of its own: each goes with its release operation.
bool flow_record(const kr_codec_desc_t &d)
{
    for (uint32_t i = 0; i < kr_nf_codec_catalogue_len; i++)
        if (d.table == kr_nf_codec_catalogue[i].table) return true;
    return false;
}

void release_flow_record(const kr_codec_desc_t &d, void *rec)
{
    if (d.table == kr_nf_flow_def_field_list_tbl)
        kr_nf_codec_field_list_release(static_cast<flow_def_field_list_st *>(rec));
    else if (d.table == flow_def_alternate_group_tbl)
        kr_nf_codec_group_release(static_cast<flow_def_alternate_group_st *>(rec));
    else if (d.table == kr_nf_flow_def_alternate_tbl) {
        auto *alt = static_cast<flow_def_alternate_st *>(rec);
        if (alt != nullptr) {
            kr_nf_codec_field_list_release(alt->source);
            kr_nf_codec_field_list_release(alt->destination);
        }
        if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
    } else if (d.table == kr_nf_flow_def_template_tbl)
        kr_nf_codec_template_release(static_cast<flow_def_template_st *>(rec));
    else if (d.table == kr_nf_flow_def_master_tbl)
        kr_nf_codec_master_release(static_cast<flow_def_master_st *>(rec));
    else if (d.table == kr_nf_flow_def_tbl)
        kr_nf_codec_def_release(static_cast<flow_def_st *>(rec));
    else if (d.table == kr_nf_xty_build_tbl)
        kr_nf_codec_build_release(static_cast<xty_build_st *>(rec));
    else if (d.table == kr_nf_xty_build_program_tbl) {
        auto *p = static_cast<xty_build_program_st *>(rec);
        if (p != nullptr && p->code != nullptr) kr_heap_free(kr_agent_heap, p->code);
        if (rec != nullptr) kr_heap_free(kr_agent_heap, rec);
    } else if (rec != nullptr)
        kr_heap_free(kr_agent_heap, rec);
}

// A decoded record with everything it owns.
void release_record(const kr_codec_desc_t &d, void *rec)
{
    if (flow_record(d))
        release_flow_record(d, rec);
    else if (d.table == rix_agents_mac_update_tbl)
        rix_agents_free_mac_update(static_cast<rix_agents_mac_update_t *>(rec));
    else if (d.table == rix_agents_mac_update_rsp_tbl)
        rix_agents_free_mac_update_rsp(static_cast<rix_agents_mac_update_rsp_t *>(rec));
    else if (d.table == rix_agents_swbd_vtep_update_req_tbl)
        rix_agents_free_swbd_vtep_update_req_payld(static_cast<rix_agents_swbd_vtep_update_req_t *>(rec));
    else
        test_release::release(d.table, rec);
}

// The payload as a received message of 'opcode' through a parse operation:
// a failure hands back no record; a record goes with the operation's free.
void parse_msg(const rix_agents_parse_desc_t &p, uint32_t opcode, const uint8_t *payload, uint32_t len)
{
    std::vector<uint8_t> buf(MTS_HDR_LEN + len);
    kr_put_be32(buf.data() + MTS_OFF_OPCODE, opcode);
    std::memcpy(buf.data() + MTS_HDR_LEN, payload, len);
    kr_upacket_t pak{};
    pak.data_start = pak.network_start = buf.data();
    pak.length = static_cast<uint32_t>(buf.size());
    mts_msg_t msg{MTS_MSG_MAGIC, &pak, 0, 0};
    uint32_t size = 0;
    void *rec = nullptr;
    uint32_t rc = p.parse(&msg, &size, &rec);
    if (rc != 0 && rec != nullptr) {
        std::fprintf(stderr, "%s: failed with 0x%x and handed back a record\n", p.name, rc);
        std::abort();
    }
    if (rec != nullptr) p.release(rec);
}

// Through the record's codec set where it has one at this width, which also
// keeps a decoded count within the elements received.
uint32_t decode(const kr_codec_desc_t &d, void **rec, const uint8_t *payload, uint32_t len, uint32_t flags)
{
    if (d.to_struct != nullptr) return d.to_struct(rec, payload, int32_t(len), flags);
    return kr_codec_to_struct(d.prefix, d.variant, d.table, rec, payload, int32_t(len), flags);
}

// The hand-written codec sets, by their bytes.
struct handwritten {
    uint32_t (*to_struct)(void **, const uint8_t *, int32_t, uint32_t);
    int32_t (*get_struct_sz)(const uint8_t *, int32_t);
    uint32_t (*get_tlv_sz)(const void *);
    uint32_t (*to_tlv)(const void *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t);
};

template <class T, uint32_t (*DEC)(T **, const tlv_array_t *, int32_t, uint32_t),
          int32_t (*SSZ)(const tlv_array_t *, int32_t), uint32_t (*SZ)(const T *),
          uint32_t (*ENC)(const T *, uint8_t **, uint32_t *, uint32_t, uint32_t *, uint32_t)>
constexpr handwritten hw()
{
    return {[](void **r, const uint8_t *a, int32_t l, uint32_t f) {
                T *p = static_cast<T *>(*r);
                uint32_t rc = DEC(&p, a, l, f);
                *r = p;
                return rc;
            },
            SSZ, [](const void *r) { return SZ(static_cast<const T *>(r)); },
            [](const void *r, uint8_t **a, uint32_t *al, uint32_t h, uint32_t *u, uint32_t f) {
                return ENC(static_cast<const T *>(r), a, al, h, u, f);
            }};
}

#define KR_HW(P, T) hw<T, P##_to_struct, P##_get_struct_sz, P##_get_tlv_sz, P##_to_tlv>()
const handwritten handwritten_sets[] = {
    KR_HW(rix_agents_hulvey_fabv_pcinfo, rix_agents_hulvey_fabv_pcinfo_t),
    KR_HW(rix_agents_hulvey_fabv_pc_pinning_info, rix_agents_hulvey_fabv_pc_pinning_info_t),
    KR_HW(rix_agents_get_lacp_channel_info_rsp, rix_agents_get_lacp_channel_info_rsp_t),
    KR_HW(rix_agents_port_cmd_payld, rix_agents_port_cmd_payld_t),
    KR_HW(rix_agents_snoop_v4_group_payld, rix_agents_snoop_v4_group_payld_t),
    KR_HW(rix_agents_set_cbl_req_payld, rix_agents_set_cbl_req_payld_t),
};
#undef KR_HW

// A decoded record encodes again, walking its entries by their counts, to
// the size its sizing gives.
void reencode_hw(const handwritten &h, const void *rec)
{
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    uint32_t sized = h.get_tlv_sz(rec);
    if (h.to_tlv(rec, &arr, &alloc, 0, &used, 0) == 0 && used != sized) {
        std::fprintf(stderr, "hand-written codec: encoded %u bytes, sized %u\n", used, sized);
        std::abort();
    }
    if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
}

// A decoded node encodes again to the size its sizing gives.
void reencode_node(const kr_qos_policy_node_t *r)
{
    uint8_t *arr = nullptr;
    uint32_t alloc = 0, used = 0;
    const uint32_t sized = kr_qos_policy_node_get_tlv_sz(r);
    if (kr_qos_policy_node_to_tlv(r, &arr, &alloc, 0, &used, 0) == 0 && used != sized) {
        std::fprintf(stderr, "policy node: encoded %u bytes, sized %u\n", used, sized);
        std::abort();
    }
    if (arr != nullptr) kr_heap_free(kr_agent_heap, arr);
}

// The QoS item decoders written by hand, into an allocated record and into
// a caller's record of the size their walk asks for.
void qos_item(uint32_t which, const uint8_t *payload, uint32_t len)
{
    const int32_t l = int32_t(len);
    switch (which % 6) {
    case 0:
    case 1: {
        const bool older = which % 6 == 1;
        kr_qos_policy_node_t *r = nullptr;
        if ((older ? kr_qos_policy_node_to_struct_av(&r, payload, l, 0) : kr_qos_policy_node_to_struct(&r, payload, l, 0)) ==
            0)
            reencode_node(r);
        if (r != nullptr) kr_heap_free(kr_agent_heap, r);
        const int32_t need = older ? kr_qos_policy_node_get_struct_sz_av(payload, l)
                                   : kr_qos_policy_node_get_struct_sz_sup1sf(payload, l);
        if (need < 76 || need > (1 << 22)) break;
        std::vector<uint8_t> rec(static_cast<size_t>(need), 0);
        kr_qos_policy_node_t *p = reinterpret_cast<kr_qos_policy_node_t *>(rec.data());
        if (older)
            (void)kr_qos_policy_node_to_struct_av(&p, payload, l, TLVU_CALLER_RECORD);
        else
            (void)kr_qos_policy_node_to_struct(&p, payload, l, TLVU_CALLER_RECORD);
        break;
    }
    case 2: {
        kr_qos_pinst_t *r = nullptr;
        if (kr_qos_pinst_to_struct_av(&r, payload, l, 0) == 0) kr_heap_free(kr_agent_heap, r);
        break;
    }
    case 3: {
        kr_qos_stats_req_t *r = nullptr;
        if (kr_qos_stats_req_to_struct(&r, payload, l, 0) == 0) {
            uint8_t *arr = nullptr;
            uint32_t alloc = 0, used = 0;
            if (kr_qos_stats_req_to_tlv(r, &arr, &alloc, 0, &used, 0) == 0) kr_heap_free(kr_agent_heap, arr);
            kr_heap_free(kr_agent_heap, r);
        }
        const int32_t need = kr_qos_stats_req_get_struct_sz(payload, l);
        if (need < int32_t(KR_QOS_STATS_REQ_HDR) || need > (1 << 22)) break;
        std::vector<uint8_t> rec(static_cast<size_t>(need), 0);
        kr_qos_stats_req_t *p = reinterpret_cast<kr_qos_stats_req_t *>(rec.data());
        (void)kr_qos_stats_req_to_struct(&p, payload, l, TLVU_CALLER_RECORD);
        break;
    }
    case 4: {
        kr_qos_policy_t *r = nullptr;
        if (kr_qos_policy_to_struct_av(&r, payload, l, 0) == 0) kr_heap_free(kr_agent_heap, r);
        kr_qos_classmap_t *c = nullptr;
        if (kr_qos_classmap_to_struct_av(&c, payload, l, 0) == 0) kr_heap_free(kr_agent_heap, c);
        break;
    }
    default: {
        // The converters on a raw value, into records of their own types.
        uint8_t node[76 + 64] = {};
        (void)kr_qos_policy_node_p_to_struct(node, payload, len, 0);
        uint8_t cm[3 + 26] = {};
        (void)kr_qos_filter_dynamic_array_to_struct(cm, payload, len, 0);
        uint8_t filter[26] = {};
        (void)kr_qos_filter_match_params_to_struct(filter, payload, len, 0);
        uint8_t sa[28] = {};
        (void)kr_qos_set_action_u_to_struct(sa, payload, len, 0);
        break;
    }
    }
}

}   // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The codecs report failures on the standard output, which nobody reads here.
    kr_debug_print_misc = KR_LVL_ERROR;
    if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
    if (kr_heap_init() != 0 || kr_agent_heap_init() != 0) std::abort();
    add(rix_mgr_codec_catalogue, rix_mgr_codec_catalogue_len);
    add(kr_stats_codec_catalogue, kr_stats_codec_catalogue_len);
    add(vim_rix_codec_catalogue, vim_rix_codec_catalogue_len);
    add(l2fm_codec_catalogue, l2fm_codec_catalogue_len);
    add(rix_agents_codec_catalogue, rix_agents_codec_catalogue_len);
    add(rix_agents_mac_codec_catalogue, rix_agents_mac_codec_catalogue_len);
    add(rix_agents_bd_codec_catalogue, rix_agents_bd_codec_catalogue_len);
    add(rix_agents_vtep_codec_catalogue, rix_agents_vtep_codec_catalogue_len);
    add(rix_agents_dist_codec_catalogue, rix_agents_dist_codec_catalogue_len);
    add(rix_agents_port_codec_catalogue, rix_agents_port_codec_catalogue_len);
    add(rix_agents_lacp_codec_catalogue, rix_agents_lacp_codec_catalogue_len);
    add(rix_agents_igmp_codec_catalogue, rix_agents_igmp_codec_catalogue_len);
    add(rix_agents_span_codec_catalogue, rix_agents_span_codec_catalogue_len);
    add(rix_agents_hulvey_codec_catalogue, rix_agents_hulvey_codec_catalogue_len);
    add(rix_agents_evb_codec_catalogue, rix_agents_evb_codec_catalogue_len);
    add(rix_agents_ha_codec_catalogue, rix_agents_ha_codec_catalogue_len);
    add(vsim_codec_catalogue, vsim_codec_catalogue_len);
    add(kr_lisp_codec_catalogue, kr_lisp_codec_catalogue_len);
    add(kr_wqs_sxp_codec_catalogue, kr_wqs_sxp_codec_catalogue_len);
    add(kr_qos_codec_catalogue, kr_qos_codec_catalogue_len);
    add(kr_nf_codec_catalogue, kr_nf_codec_catalogue_len);
    add(pc_cfg_codec_catalogue, pc_cfg_codec_catalogue_len);
    add(kr_acllog_codec_catalogue, kr_acllog_codec_catalogue_len);
    add(kr_dhcps_codec_catalogue, kr_dhcps_codec_catalogue_len);
    add(vns_agent_codec_catalogue, vns_agent_codec_catalogue_len);
    if (kr_list_init() != 0) std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > 1 << 20) return 0;
    const uint8_t op = data[1];
    const uint32_t which = data[0] + 256u * (op >> 2);
    const kr_codec_desc_t &d = *records[which % records.size()];
    const uint8_t *payload = data + 2;
    const uint32_t len = static_cast<uint32_t>(size - 2);

    switch (op & 3) {
    case 0: {
        void *rec = nullptr;
        if (decode(d, &rec, payload, len, 0) == 0)
            reencode(d, rec);
        // With the lists it owns, walked by its counts.
        release_record(d, rec);
        break;
    }
    case 1: {
        // The flow library's objects are never decoded into a caller's bytes.
        if (flow_record(d)) break;
        // Into a caller's record of the size the bounded walk asks for.
        int32_t need = kr_codec_get_struct_sz(d.prefix, d.variant, d.table, payload, int32_t(len));
        if (need <= 0 || need > (1 << 22)) break;
        // A record that owns lists starts zeroed, as the agents' records do,
        // so that an element the decode gave up on holds no stray pointer.
        std::vector<uint8_t> rec(static_cast<size_t>(need), test_release::owns_lists(d.table) ? 0 : 0xA5);
        void *p = rec.data();
        if (decode(d, &p, payload, len, TLVU_CALLER_RECORD) == 0)
            reencode(d, rec.data());
        if (test_release::owns_lists(d.table)) test_release::release_fields(d.table, rec.data());
        break;
    }
    case 3: {
        const handwritten &h = handwritten_sets[which % (sizeof handwritten_sets / sizeof handwritten_sets[0])];
        void *rec = nullptr;
        if (h.to_struct(&rec, payload, int32_t(len), 0) == 0) {
            reencode_hw(h, rec);
            kr_heap_free(kr_agent_heap, rec);
        }
        // Into a caller's record of the size the bounded walk asks for.
        int32_t need = h.get_struct_sz(payload, int32_t(len));
        if (need <= 0 || need > (1 << 22)) break;
        std::vector<uint8_t> buf(static_cast<size_t>(need), 0xA5);
        void *p = buf.data();
        if (h.to_struct(&p, payload, int32_t(len), TLVU_CALLER_RECORD) == 0) reencode_hw(h, buf.data());
        break;
    }
    default: {
        if ((op & 12) == 8) {
            qos_item(which, payload, len);
            break;
        }
        if ((op & 4) != 0) {
            const rix_agents_parse_desc_t &p = rix_agents_msgs_parse_catalogue[which % rix_agents_msgs_parse_catalogue_len];
            uint32_t opcode = p.num_opcodes != 0 ? p.opcodes[(op >> 3) % p.num_opcodes] : 0x24400u + op;
            parse_msg(p, opcode, payload, len);
            break;
        }
        // The converters on a raw value, into records of their own types.
        rix_agents_port_cmd_t cmd{};
        (void)rix_agents_port_cmd_param_to_struct(&cmd, payload, len, 0);
        kr_wqs_sxp_ipaddr_t sxp{};
        (void)kr_wqs_sxp_iaddr_u_to_struct(&sxp, payload, len, 0);
        kr_acllog_ipaddr_t acl{};
        (void)kr_acllog_ipaddr_u_to_struct(&acl, payload, len, 0);
        inet_addr_t addr{};
        addr.af = 1 + (op / 3) % 2;
        (void)rix_agents_inet_addr_a_from_data_buf(&addr, payload, len, 1);
        uint8_t name_rec[157] = {};
        (void)bd_name_tlv_to_struct(name_rec, payload, len, 1);
        if (bd_name_get_tlv_data_sz(name_rec) > 129) std::abort();
        break;
    }
    }

    if (kr_agent_heap->objects != 0) {
        std::fprintf(stderr, "agent heap holds %u blocks after an input\n", kr_agent_heap->objects);
        std::abort();
    }
    return 0;
}
