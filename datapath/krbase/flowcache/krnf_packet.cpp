// The netflow stages and the interpreter of the monitors' build programs.
#include "krnf_packet.h"

#include <atomic>
#include <cstring>

#include "kr_bytes.h"
#include "kr_platform.h"
#include "krcard.h"
#include "krlog.h"
#include "krnf_config.h"
#include "krnf_ager.h"
#include "krporttable.h"
#include "krsched.h"

#define NFPARSER_ERR(...) KR_LOG(kr_debug_print_krnetflow, KR_LVL_LOG, __VA_ARGS__)
#define NFPARSER_TRACE(...) KR_LOG(kr_debug_print_krnetflow, KR_LVL_DEBUG, __VA_ARGS__)

namespace {

// Header bits a command asks for before reading its field.
constexpr uint32_t kHdrEth = 0x3, kHdrDst = 0x20, kHdrSrc = 0x40, kHdrProt = 0x80, kHdrTos = 0x100,
                   kHdrFrag = 0x200, kHdrDport = 0x400, kHdrSport = 0x800;

void count(uint32_t k) { kr_count_add(kr_nf_session_stats.counter[k], 1); }

struct cmd_t {
    uint32_t op, offset, size, param;
};

// One program being run on one record: the commands are read from the code
// one at a time, never past its last whole command, and fields are written
// only inside the record after the entry's header.
struct run_t {
    const uint8_t *code;
    uint32_t n;                      // whole commands in the code
    uint8_t *rec;
    uint64_t rec_size;
    kr_packet_ctx_t *pc;
    bool bad = false;                // ran past the code or out of the record
    bool timed = false;
    uint32_t time = 0;               // the supervisor's uptime, read once per run
    // The TCP flags the key section wrote: a flow's record carries the OR of
    // its packets' flags, as its counters carry their sum.
    uint32_t flag_at[2] = {};
    uint8_t flag_bits[2] = {};
    uint32_t flag_fields = 0;

    bool at(uint32_t i, cmd_t *c)
    {
        if (i >= n) {
            bad = true;
            return false;
        }
        const uint8_t *p = code + (size_t)16 * i;
        *c = {kr_get_le32(p), kr_get_le32(p + 4), kr_get_le32(p + 8), kr_get_le32(p + 12)};
        return true;
    }
    // The field of a command at width w, or null (the run is bad).
    uint8_t *field(const cmd_t &c, uint32_t w)
    {
        if (c.offset < KR_NF_ENTRY_KEY || (uint64_t)c.offset + w > rec_size) {
            bad = true;
            return nullptr;
        }
        return rec + c.offset;
    }
    // Moves 'i' on by 'count' commands. A count that would wrap round makes
    // the run bad instead of a loop; one past the end is found by at().
    bool skip_by(uint32_t *i, uint32_t count)
    {
        if (count > n - *i) {
            bad = true;
            return false;
        }
        *i += count;
        return true;
    }
    void want(uint32_t bits)
    {
        if (pc != nullptr) kr_packet_request_headers(pc, bits);
    }
    // ORs the flags into an existing record's fields outside its key (a flag
    // field inside the key is part of what the record was found by).
    void or_flags(uint8_t *found, uint64_t key_end) const
    {
        for (uint32_t k = 0; k < flag_fields; k++)
            if (flag_at[k] >= key_end) found[flag_at[k]] |= flag_bits[k];
    }
};

// A command of a fixed width whose size says otherwise is reported, and
// carried out at its width.
void check_size(const cmd_t &c, uint32_t w)
{
    if (c.size == w) return;
    static const char *const texts[] = {"", "cmd->size == 1", "cmd->size == 2", "", "cmd->size == 4", "", "", "",
                                        "cmd->size == 8"};
    kr_assert_bad(texts[w], __FILE__, __LINE__);
    NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s/%d: KR_ASSERT FAILURE\n", "xty_build_do_feat", __LINE__);
}

void put(run_t &r, const cmd_t &c, uint32_t w, uint64_t v)
{
    check_size(c, w);
    uint8_t *f = r.field(c, w);
    if (f == nullptr) return;
    switch (w) {
    case 1: f[0] = (uint8_t)v; break;
    case 2: kr_put_be16(f, (uint16_t)v); break;
    case 4: kr_put_be32(f, (uint32_t)v); break;
    default: kr_put_be64(f, v); break;
    }
}

void add(run_t &r, const cmd_t &c, uint32_t w, uint64_t v)
{
    check_size(c, w);
    uint8_t *f = r.field(c, w);
    if (f == nullptr) return;
    if (w == 4)
        kr_put_be32(f, kr_get_be32(f) + (uint32_t)v);
    else
        kr_put_be64(f, kr_get_be64(f) + v);
}

void zero(run_t &r, const cmd_t &c)
{
    if (c.size == 0) return;
    uint8_t *f = r.field(c, c.size);
    if (f != nullptr) memset(f, 0, c.size);
}

// The transport section from command i: the command after its 37.
uint32_t do_layer4(run_t &r, uint32_t i)
{
    r.want(kHdrProt);
    // UDP's ports are read as TCP's are: without them every UDP flow between
    // two hosts would fold into one record. Only TCP has flags.
    const bool tcp = r.pc->ip_proto == 6, udp = r.pc->ip_proto == 17;
    cmd_t c;
    while (r.at(i, &c) && !r.bad) {
        i++;
        if (c.op == XTY_CMD_END_SECTION) return i;
        if (!tcp && !(udp && c.op != XTY_CMD_TCP_FLAGS && c.op != XTY_CMD_TCP_FLAGS2)) {
            zero(r, c);
            continue;
        }
        // Asked for before the transport kind is looked at: asking decodes it.
        r.want(c.op == XTY_CMD_DPORT || c.op == XTY_CMD_DPORT2 ? kHdrDport : kHdrSport);
        const bool ports = r.pc->l4_valid == KR_L4_VALID_TCP_UDP;
        switch (c.op) {
        // A transport header cut short leaves its fields zero: the record
        // came off the free list holding an earlier flow's.
        case XTY_CMD_SPORT:
        case XTY_CMD_SPORT2:
            r.want(kHdrSport);
            if (ports)
                put(r, c, 2, r.pc->l4_sport);
            else
                zero(r, c);
            break;
        case XTY_CMD_DPORT:
        case XTY_CMD_DPORT2:
            r.want(kHdrDport);
            if (ports)
                put(r, c, 2, r.pc->l4_dport);
            else
                zero(r, c);
            break;
        case XTY_CMD_PORTS: {
            cmd_t d;
            if (!r.at(i++, &d)) break;
            r.want(kHdrSport | kHdrDport);
            if (ports) {
                put(r, c, 2, r.pc->l4_sport);
                put(r, d, 2, r.pc->l4_dport);
            } else {
                zero(r, c);
                zero(r, d);
            }
            break;
        }
        case XTY_CMD_TCP_FLAGS:
        case XTY_CMD_TCP_FLAGS2: {
            r.want(kHdrSport | kHdrDport);
            if (!ports) {
                zero(r, c);
                break;
            }
            const uint8_t bits = (uint8_t)(r.pc->offset_flags & 0x3F);
            put(r, c, 1, bits);
            if (!r.bad && r.flag_fields < 2) {
                r.flag_at[r.flag_fields] = c.offset;
                r.flag_bits[r.flag_fields++] = bits;
            }
            break;
        }
        default: zero(r, c); break;
        }
    }
    return i;
}

// The key section from command i: the command after its end.
uint32_t do_ipv4(run_t &r, uint32_t i)
{
    cmd_t c;
    while (r.at(i, &c) && !r.bad) {
        i++;
        switch (c.op) {
        case XTY_CMD_TOS: r.want(kHdrTos); put(r, c, 1, r.pc->tos); break;
        case XTY_CMD_PROT: r.want(kHdrProt); put(r, c, 1, r.pc->ip_proto); break;
        case XTY_CMD_SRC: r.want(kHdrSrc); put(r, c, 4, r.pc->ip_sa); break;
        case XTY_CMD_DST: r.want(kHdrDst); put(r, c, 4, r.pc->ip_da); break;
        case XTY_CMD_IPV4_KEY: {
            cmd_t d, p, t;
            if (!r.at(i, &d) || !r.at(i + 1, &p) || !r.at(i + 2, &t)) break;
            i += 3;
            r.want(kHdrSrc | kHdrDst | kHdrProt | kHdrTos);
            put(r, c, 4, r.pc->ip_sa);
            put(r, d, 4, r.pc->ip_da);
            put(r, p, 1, r.pc->ip_proto);
            put(r, t, 1, r.pc->tos);
            break;
        }
        case XTY_CMD_END_SECTION: return i;
        case XTY_CMD_TRANSPORT:
            r.want(kHdrFrag);
            // A non-first fragment has no transport header: its fields are
            // zero-filled as key commands up to the 37 that ends both.
            if (!r.pc->frag) return do_layer4(r, i);
            break;
        default: zero(r, c); break;
        }
    }
    return i;
}

uint32_t uptime_ms(run_t &r)
{
    if (!r.timed) {
        uint8_t b[4] = {};
        kr_get_dov_uptime(0, b);
        r.time = kr_get_le32(b);
        r.timed = true;
    }
    return r.time;
}

uint32_t if_index_of(uint32_t ltl)
{
    uint8_t b[4] = {};
    if (kr_get_port_if_index(ltl, b) != 0) return 0;
    return kr_get_le32(b);
}

// What the packet is on the wire: a large TCP packet leaves as segments of
// its MSS, each with the headers again, so that a flow's counts do not depend
// on whether the host segments or the card does.
void count_as_wire(kr_packet_ctx_t *pc, xty_build_block *block)
{
    block->pkt_size = pc->ip_len;
    block->pkt_count = 1;
    if (pc->platform_pkt == nullptr || kr_platform_packet_is_large_tcp(pc->platform_pkt) == 0) return;
    const uint32_t mss = kr_platform_packet_get_large_tcp_mss(pc->platform_pkt);
    kr_packet_request_headers(pc, kHdrProt | kHdrSport);
    if (mss == 0 || pc->ip_proto != 6 || pc->l4_valid != KR_L4_VALID_TCP_UDP) return;
    const uint32_t headers = pc->ip_hdr_len + 4u * (pc->offset_flags >> 12);
    if (pc->ip_len <= headers) return;
    const uint32_t payload = pc->ip_len - headers;
    const uint32_t segments = (payload + mss - 1) / mss;
    block->pkt_count = segments;
    block->pkt_size = segments * headers + payload;
}

// A run that cannot go on: the temporary record goes back unless the cache
// now owns it.
uint32_t malformed(xty_build *build, xty_build_block *block, const char *what)
{
    NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s: build program %s\n", "xty_build_do_feat", what);
    if (block->temp_rec != nullptr && (block->temp_rec->flags & XTY_ENTRY_IN_HASH) == 0)
        xty_cache_return_free_entry(build->cache, block->temp_rec);
    block->temp_rec = nullptr;
    return XTY_STATUS_INV_FLOW_DEF;
}

// Gives back a temporary record the cache does not own; the caller holds
// the cache's lock.
void drop_temp(xty_cache_t *cache, xty_build_block *block)
{
    if (block->temp_rec != nullptr && (block->temp_rec->flags & XTY_ENTRY_IN_HASH) == 0)
        xty_cache_return_free_entry(cache, block->temp_rec);
    block->temp_rec = nullptr;
}

}  // namespace

uint32_t xty_build_do_feat(xty_build *build, uint32_t which, kr_packet_ctx_t *pc, uint32_t feature,
                           xty_build_block *block, uint32_t new_packet, uint32_t ltl_a, uint32_t ltl_b)
{
    if (build == nullptr || build->cache == nullptr || block == nullptr || which > 1 || feature > 1)
        return XTY_STATUS_INV_ARG;
    xty_cache_t *cache = build->cache;
    xty_cache_entry_t *work = nullptr;
    if (new_packet) {
        if (pc == nullptr) return XTY_STATUS_INV_ARG;
        if (block->temp_rec != nullptr && block->temp_rec != block->lkup_rec) {
            NFPARSER_TRACE("XTY_BUILD: Lost cache entry!: lkup_rec[%p] temp_rec[%p] pkt_size[%d]\n",
                           (void *)block->lkup_rec, (void *)block->temp_rec, (int)block->pkt_size);
            count(KR_NF_STAT_LOST_FLOWS);
            kr_count_add(build->lost_flows, 1);
            xty_cache_return_free_entry(cache, block->temp_rec);
        }
        block->temp_rec = nullptr;
        block->lkup_rec = nullptr;
        block->temp_rec = xty_cache_get_free_entry(cache);
        if (block->temp_rec == nullptr) {
            count(KR_NF_STAT_NO_FREE_FLOWS);
            return 2;
        }
        // The byte count is the IPv4 total length, which the network
        // header's decoder gives.
        if ((pc->hdrs_parsed & KR_HDR_L3) != KR_HDR_L3) kr_packet_parse_header(pc, KR_HDR_L3);
        count_as_wire(pc, block);
        work = block->temp_rec;
    } else {
        work = block->lkup_rec != nullptr ? block->lkup_rec : block->temp_rec;
        if (work == nullptr) return 0;
    }
    NFPARSER_TRACE("%s: lkup_rec[%p] temp_rec[%p] pkt_size[%d]\n", __func__, (void *)block->lkup_rec,
                   (void *)block->temp_rec, (int)block->pkt_size);

    const uint32_t slot = feature == XTY_FEATURE_INPUT ? (which == XTY_BUILD_FIRST ? XTY_INP_L3_FIRST : XTY_INP_L3_LAST)
                                                       : (which == XTY_BUILD_FIRST ? XTY_OUT_L3_FIRST : XTY_OUT_L3_LAST);
    const xty_build_program_st &prog = build->program[slot];
    run_t r{prog.code, prog.code != nullptr ? prog.code_size / 16 : 0, xty_entry_bytes(work), cache->total_entry_size,
            pc};
    uint32_t i = 0;
    cmd_t c;
    const bool input_last = feature == XTY_FEATURE_INPUT && which == XTY_BUILD_LAST;
    if (!input_last) {
        if (pc == nullptr) return malformed(build, block, "reads a packet it was not given");
        if (r.at(0, &c) && c.op == XTY_CMD_END_SECTION)
            i = 1;
        else
            i = do_ipv4(r, 0);
        if (r.bad) return malformed(build, block, "leaves its code or its record");
    }
    const uint32_t bytes = block->pkt_size, packets = block->pkt_count;
    for (;;) {
        if (block->temp_rec == nullptr) {
            kr_assert_bad("block->temp_rec", __FILE__, __LINE__);
            return 1;
        }
        if (!r.at(i, &c)) return malformed(build, block, "ends without a stop command");
        i++;
        cmd_t d, e;
        switch (c.op) {
        case XTY_CMD_IF_A: put(r, c, 4, if_index_of(ltl_a)); break;
        case XTY_CMD_IF_B: put(r, c, 4, if_index_of(ltl_b)); break;
        case XTY_CMD_DIRECTION: put(r, c, 1, feature == XTY_FEATURE_OUTPUT ? 1 : 0); break;
        case 84: put(r, c, 4, bytes); break;
        case 85: put(r, c, 4, packets); break;
        case 86: put(r, c, 8, bytes); break;
        case 87: put(r, c, 8, packets); break;
        case 98:
        case 99:
        case 100:
            if (!r.at(i++, &d)) break;
            put(r, c, c.op == 100 ? 8 : 4, packets);
            put(r, d, c.op == 98 ? 4 : 8, bytes);
            break;
        case 102: add(r, c, 4, bytes); break;
        case 103: add(r, c, 4, packets); break;
        case 104: add(r, c, 8, bytes); break;
        case 105: add(r, c, 8, packets); break;
        case 116:
        case 117:
        case 118:
            if (!r.at(i++, &d)) break;
            add(r, c, c.op == 118 ? 8 : 4, packets);
            add(r, d, c.op == 116 ? 4 : 8, bytes);
            break;
        case 120:
        case 121:
        case 122: put(r, c, 4, uptime_ms(r)); break;
        case 123:
        case 124:
        case 125:
            if (!r.at(i, &d) || !r.at(i + 1, &e)) break;
            i += 2;
            put(r, c, 4, uptime_ms(r));
            add(r, d, c.op == 125 ? 8 : 4, packets);
            add(r, e, c.op == 123 ? 4 : 8, bytes);
            break;
        case XTY_CMD_LOOKUP: {
            xty_cache_entry_t *found = nullptr;
            const uint32_t st = xty_cache_lookup_add_entry(cache, work, &found);
            if (st != 0) {
                xty_cache_return_free_entry(cache, work);
                block->temp_rec = nullptr;
                return st;
            }
            block->lkup_rec = found;
            if (found != work) {
                if (!r.skip_by(&i, c.param)) break;
                r.or_flags(xty_entry_bytes(found), KR_NF_ENTRY_KEY + cache->key_entry_size);
                work = found;
                r.rec = xty_entry_bytes(work);
            }
            break;
        }
        case XTY_CMD_IF_NEW:
            if (work != block->temp_rec) (void)r.skip_by(&i, c.param);
            break;
        case XTY_CMD_END: return 0;
        case XTY_CMD_END_OWNED:
            block->temp_rec = nullptr;
            return xty_cache_age_immediate_entry(cache, work);
        case XTY_CMD_END_RETURN: {
            xty_cache_entry_t *spare = block->temp_rec;
            block->temp_rec = nullptr;
            const uint32_t st = xty_cache_age_immediate_entry(cache, work);
            // An immediate cache's export gives its working record, the
            // spare itself, back to the free list already.
            const bool given_back = st == XTY_STATUS_SUCCESS && cache->cache_type == XTY_CACHE_TYPE_IMMEDIATE;
            if (spare != work || !given_back) xty_cache_return_free_entry(cache, spare);
            return st;
        }
        default: zero(r, c); break;
        }
        if (r.bad) return malformed(build, block, "leaves its code or its record");
    }
}

// ---- The stages ------------------------------------------------------------------------------------------

namespace {

kr_nf_port_policy_t *table_in_force()
{
    return std::atomic_ref<kr_nf_port_policy_t *>(kr_nf_port_policy_table_active).load(std::memory_order_relaxed);
}

void common_entry(kr_packet_ctx_t *pc)
{
    if (kr_sched_ctl(kr_sched_control.match_vacl_flow) == 0) pc->unmatchable = 1;
    kr_packet_request_headers(pc, kHdrEth);
}

void report(uint32_t r, const char *fn, const char *what)
{
    kr_assert_bad("FALSE", __FILE__, __LINE__);
    NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s: %s returned err: %d\n", fn, what, (int)r);
}

}  // namespace

uint32_t kr_port_ingress_netflow(kr_packet_ctx_t *pc)
{
    common_entry(pc);
    if (pc->rx_type != KR_RX_TYPE_IPV4) {
        count(KR_NF_STAT_IN_NON_IP);
        return 0;
    }
    if (pc->mcast) count(KR_NF_STAT_IN_MCAST);
    kr_nf_port_policy_t *table = table_in_force();
    if (table == nullptr || pc->src_ltl >= KR_NF_LTLS) {
        count(KR_NF_STAT_IN_NO_POLICY);
        return 0;
    }
    kr_nf_port_policy_t *e = &table[pc->src_ltl];
    if (e->lock == nullptr) {
        count(KR_NF_STAT_IN_LOCK_FAIL);
        return 0;
    }
    kr_nf_read_lock(e);
    const uint32_t n = e->count[0][1];
    kr_nf_applied_cfg_t *cfg = e->cfg[0][1];
    // The block carries a monitor's records from its input phase into its
    // post-input phase, so each monitor runs both before the next starts:
    // a record of one cache must never reach another's.
    for (uint32_t i = 0; cfg != nullptr && i < n; i++) {
        xty_build *build = cfg[i].monitor->build;
        if (build == nullptr || build->cache == nullptr) continue;
        xty_build_block block{};
        block.word = 1;
        NFPARSER_TRACE("Running %s input feature on LTL %d\n", "ip", (int)pc->src_ltl);
        xty_cache_lock(build->cache);
        uint32_t r = xty_build_do_feat(build, XTY_BUILD_FIRST, pc, XTY_FEATURE_INPUT, &block, 1, pc->src_ltl,
                                       pc->dest_ltl);
        xty_cache_unlock(build->cache);
        if (r == 2)
            count(KR_NF_STAT_IN_MEM_FAIL);
        else if (r == XTY_STATUS_PERMANENT_FULL)
            count(KR_NF_STAT_IN_PERM_FULL);
        else if (r == 0)
            NFPARSER_TRACE("Input Feature success\n");
        else
            report(r, "kr_nf_input_feature", "nf_build_do_inp_feat");

        NFPARSER_TRACE("Running %s post input feature on LTL %d\n", "ip", (int)pc->src_ltl);
        xty_cache_lock(build->cache);
        r = xty_build_do_feat(build, XTY_BUILD_LAST, nullptr, XTY_FEATURE_INPUT, &block, 0, pc->src_ltl,
                              pc->dest_ltl);
        const bool left = block.temp_rec != nullptr;
        // A record the program did not give up would be lost to the cache.
        if (left) drop_temp(build->cache, &block);
        xty_cache_unlock(build->cache);
        if (left) {
            kr_assert_bad("block->temp_rec == NULL", __FILE__, __LINE__);
            NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s/%d: KR_ASSERT FAILURE\n", "kr_nf_post_input_feature", __LINE__);
            continue;
        }
        if (r == XTY_STATUS_PERMANENT_FULL)
            count(KR_NF_STAT_POST_IN_PERM_FULL);
        else if (r != 0)
            report(r, "kr_nf_post_input_feature", "xty_build_do_post_inp_feat");
    }
    kr_nf_read_unlock(e);
    return 0;
}

uint32_t kr_port_egress_netflow(kr_packet_ctx_t *pc)
{
    common_entry(pc);
    if (pc->rx_type != KR_RX_TYPE_IPV4) {
        count(KR_NF_STAT_OUT_NON_IP);
        return 0;
    }
    if (pc->mcast) count(KR_NF_STAT_OUT_MCAST);
    kr_nf_port_policy_t *table = table_in_force();
    if (table == nullptr || pc->dest_ltl >= KR_NF_LTLS) {
        count(KR_NF_STAT_OUT_NO_POLICY);
        return 0;
    }
    kr_nf_port_policy_t *e = &table[pc->dest_ltl];
    if (e->lock == nullptr) {
        count(KR_NF_STAT_OUT_LOCK_FAIL);
        return 0;
    }
    kr_nf_read_lock(e);
    const uint32_t n = e->count[1][1];
    kr_nf_applied_cfg_t *cfg = e->cfg[1][1];
    if (n == 0 || cfg == nullptr) {
        count(KR_NF_STAT_OUT_NO_POLICY);
        kr_nf_read_unlock(e);
        return 0;
    }
    xty_build_block block{};
    for (uint32_t i = 0; i < n; i++) {
        xty_build *build = cfg[i].monitor->build;
        if (build == nullptr || build->cache == nullptr) continue;
        NFPARSER_TRACE("Running %s output feature on LTL %d\n", "ip", (int)pc->dest_ltl);
        block.temp_rec = nullptr;
        xty_cache_lock(build->cache);
        const uint32_t r = xty_build_do_feat(build, XTY_BUILD_LAST, pc, XTY_FEATURE_OUTPUT, &block, 1,
                                             pc->act_src_ltl, pc->dest_ltl);
        // The next monitor starts without one: a spare left here goes back
        // to this cache rather than out of every list.
        drop_temp(build->cache, &block);
        xty_cache_unlock(build->cache);
        if (r == 2)
            count(KR_NF_STAT_OUT_MEM_FAIL);
        else if (r == XTY_STATUS_PERMANENT_FULL)
            count(KR_NF_STAT_OUT_PERM_FULL);
        else if (r != 0)
            report(r, "kr_nf_output_feature", "xty_build_do_out_feat");
    }
    kr_nf_read_unlock(e);
    return 0;
}
