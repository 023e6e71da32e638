// libFuzzer target for the agent's message decoders: every generated record
// type of the families, through its codec set's decoder, and the
// hand-written union and address converters on raw values. Input: two
// selector bytes (record and operation), then the payload as received, handed
// over with its exact length so that any read past it is an ASan finding. A
// decoded record is encoded again, which reads every element its counts name.
// A block left in the agent heap after an input is a finding too: a decoded
// record is released with the lists it owns (codec_release.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kr_codec_set.h"
#include "kr_stats_codecs.h"
#include "krdebug.h"
#include "krheap.h"
#include "l2fm_codecs.h"
#include "rix_agents_codecs.h"
#include "rix_agents_converters.h"
#include "codec_release.h"
#include "rix_agents_bd_codecs.h"
#include "rix_agents_dist_codecs.h"
#include "rix_agents_mac_codecs.h"
#include "rix_agents_vtep_codecs.h"
#include "rix_mgr_codecs.h"
#include "vim_rix_codecs.h"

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

// Through the record's codec set where it has one at this width, which also
// keeps a decoded count within the elements received.
uint32_t decode(const kr_codec_desc_t &d, void **rec, const uint8_t *payload, uint32_t len, uint32_t flags)
{
    if (d.to_struct != nullptr) return d.to_struct(rec, payload, int32_t(len), flags);
    return kr_codec_to_struct(d.prefix, d.variant, d.table, rec, payload, int32_t(len), flags);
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
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3 || size > 1 << 20) return 0;
    const kr_codec_desc_t &d = *records[data[0] % records.size()];
    const uint8_t op = data[1];
    const uint8_t *payload = data + 2;
    const uint32_t len = static_cast<uint32_t>(size - 2);

    switch (op % 3) {
    case 0: {
        void *rec = nullptr;
        if (decode(d, &rec, payload, len, 0) == 0)
            reencode(d, rec);
        // With the lists it owns, walked by its counts.
        test_release::release(d.table, rec);
        break;
    }
    case 1: {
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
    default: {
        // The converters on a raw value, into records of their own types.
        rix_agents_port_cmd_t cmd{};
        (void)rix_agents_port_cmd_param_to_struct(&cmd, payload, len, 0);
        kr_wqs_sxp_ipaddr_t sxp{};
        (void)kr_wqs_sxp_iaddr_u_to_struct(&sxp, payload, len, 0);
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
