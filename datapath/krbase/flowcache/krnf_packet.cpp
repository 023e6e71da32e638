// The netflow stages and the interpreter of the monitors' build programs.
#include "krnf_packet.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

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

void report_size(uint32_t w)
{
    static const char *const texts[] = {"", "cmd->size == 1", "cmd->size == 2", "", "cmd->size == 4", "", "", "",
                                        "cmd->size == 8"};
    kr_assert_bad(texts[w], __FILE__, __LINE__);
    NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s/%d: KR_ASSERT FAILURE\n", "xty_build_do_feat", __LINE__);
}

// A command of a fixed width whose size says otherwise is reported, and
// carried out at its width.
void check_size(const cmd_t &c, uint32_t w)
{
    if (c.size != w) report_size(w);
}

[[gnu::always_inline]] inline void store(uint8_t *f, uint32_t w, uint64_t v)
{
    switch (w) {
    case 1: f[0] = (uint8_t)v; break;
    case 2: kr_put_be16(f, (uint16_t)v); break;
    case 4: kr_put_be32(f, (uint32_t)v); break;
    default: kr_put_be64(f, v); break;
    }
}

[[gnu::always_inline]] inline void accumulate(uint8_t *f, uint32_t w, uint64_t v)
{
    if (w == 4)
        kr_put_be32(f, kr_get_be32(f) + (uint32_t)v);
    else
        kr_put_be64(f, kr_get_be64(f) + v);
}

void put(run_t &r, const cmd_t &c, uint32_t w, uint64_t v)
{
    check_size(c, w);
    uint8_t *f = r.field(c, w);
    if (f != nullptr) store(f, w, v);
}

void add(run_t &r, const cmd_t &c, uint32_t w, uint64_t v)
{
    check_size(c, w);
    uint8_t *f = r.field(c, w);
    if (f != nullptr) accumulate(f, w, v);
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

// Command 133's lookup of the working record: 0, or the failed lookup's
// status once the record went back.
uint32_t lookup(xty_cache_t *cache, xty_build_block *block, xty_cache_entry_t *work, xty_cache_entry_t **found)
{
    *found = nullptr;
    const uint32_t st = xty_cache_lookup_add_entry(cache, work, found);
    if (st != 0) {
        xty_cache_return_free_entry(cache, work);
        block->temp_rec = nullptr;
        return st;
    }
    block->lkup_rec = *found;
    return 0;
}

uint32_t end_owned(xty_cache_t *cache, xty_build_block *block, xty_cache_entry_t *work)
{
    block->temp_rec = nullptr;
    return xty_cache_age_immediate_entry(cache, work);
}

uint32_t end_return(xty_cache_t *cache, xty_build_block *block, xty_cache_entry_t *work)
{
    xty_cache_entry_t *spare = block->temp_rec;
    block->temp_rec = nullptr;
    const uint32_t st = xty_cache_age_immediate_entry(cache, work);
    // An immediate cache's export gives its working record, the spare
    // itself, back to the free list already.
    const bool given_back = st == XTY_STATUS_SUCCESS && cache->cache_type == XTY_CACHE_TYPE_IMMEDIATE;
    if (spare != work || !given_back) xty_cache_return_free_entry(cache, spare);
    return st;
}

// The start both forms share: a new packet takes a free entry as its
// working record and is counted as the wire carries it; the later phase
// goes on with what the first one left. kGoOn, or the status to return.
constexpr uint32_t kGoOn = UINT32_MAX;

uint32_t start_run(xty_build *build, kr_packet_ctx_t *pc, xty_build_block *block, uint32_t new_packet,
                   xty_cache_entry_t **work)
{
    xty_cache_t *cache = build->cache;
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
        *work = block->temp_rec;
    } else {
        *work = block->lkup_rec != nullptr ? block->lkup_rec : block->temp_rec;
        if (*work == nullptr) return 0;
    }
    NFPARSER_TRACE("%s: lkup_rec[%p] temp_rec[%p] pkt_size[%d]\n", "xty_build_do_feat", (void *)block->lkup_rec,
                   (void *)block->temp_rec, (int)block->pkt_size);
    return kGoOn;
}

uint32_t slot_of(uint32_t which, uint32_t feature)
{
    return feature == XTY_FEATURE_INPUT ? (which == XTY_BUILD_FIRST ? XTY_INP_L3_FIRST : XTY_INP_L3_LAST)
                                        : (which == XTY_BUILD_FIRST ? XTY_OUT_L3_FIRST : XTY_OUT_L3_LAST);
}

}  // namespace

uint32_t xty_build_interpret(xty_build *build, uint32_t which, kr_packet_ctx_t *pc, uint32_t feature,
                             xty_build_block *block, uint32_t new_packet, uint32_t ltl_a, uint32_t ltl_b)
{
    if (build == nullptr || build->cache == nullptr || block == nullptr || which > 1 || feature > 1)
        return XTY_STATUS_INV_ARG;
    xty_cache_t *cache = build->cache;
    xty_cache_entry_t *work = nullptr;
    if (const uint32_t st = start_run(build, pc, block, new_packet, &work); st != kGoOn) return st;

    const xty_build_program_st &prog = build->program[slot_of(which, feature)];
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
            if (const uint32_t st = lookup(cache, block, work, &found); st != 0) return st;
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
        case XTY_CMD_END_OWNED: return end_owned(cache, block, work);
        case XTY_CMD_END_RETURN: return end_return(cache, block, work);
        default: zero(r, c); break;
        }
        if (r.bad) return malformed(build, block, "leaves its code or its record");
    }
}

// ---- The compiled programs -------------------------------------------------------------------------------
//
// A program is compiled for one record size: each path a packet can take
// through it is laid out as operations on fields checked once, at compile
// time. A command that would leave the code or the record on a path becomes,
// on that path, the end of the measurement the interpreter reaches there,
// after the same writes and reports.

namespace {

enum xty_op_kind : uint8_t {
    OP_WANT,         // arg: header bits
    OP_REPORT,       // w: the width a command's size disagrees with
    OP_PUT,          // a: source, w: width
    OP_ADD,          // a: source, w: width
    OP_PUT_PC,       // a field of the packet's context: arg its offset, a its width; w: the record's width
    OP_PUT_BLOCK,    // a count of the block: arg its offset
    OP_ADD_BLOCK,
    // Whole commands of the usual form (fields at their widths, inside the
    // record), in one operation each: offsets are below 65,536, as records are.
    OP_KEY4,         // the IPv4 key: the addresses at off's halves, protocol and TOS at arg's
    OP_PORTS2,       // both ports: at off and arg
    OP_ADD2,         // packets (a: width) at off, bytes (w: width) at arg
    OP_ZERO,         // arg: bytes
    OP_PORT,         // a: source; a valid transport header puts w bytes, else arg bytes are zeroed
    OP_FLAGS,        // the same for the TCP flags, which are kept to be ORed into a known flow
    OP_CHECK,        // a run marked bad ends here
    OP_BAD,          // a: message
    OP_TRANSPORT,    // off: a fragment's target, arg: TCP's; the next operation holds UDP's and the rest's
    OP_TARGETS,      // never run
    OP_POST,         // arg: the first operation after the key section
    OP_LOOKUP,       // arg: a known flow's target; bad: that path leaves the code
    OP_IF_NEW,       // the same
    OP_GOTO,         // arg: target
    OP_END,
    OP_END_OWNED,
    OP_END_RETURN,
};

enum xty_src : uint8_t {
    SRC_TOS, SRC_PROT, SRC_SA, SRC_DA, SRC_SPORT, SRC_DPORT, SRC_FLAGS, SRC_IF_A, SRC_IF_B, SRC_DIR, SRC_BYTES,
    SRC_PACKETS, SRC_TIME,
};

// Of a transport field, what its command's size and offset make of each way:
// a report before the put, a put or a zero-fill that would leave the record.
constexpr uint8_t kBadPut = 1, kBadZero = 2, kReportPut = 4;

struct xty_op {
    uint8_t kind;
    uint8_t a;
    uint8_t w;
    uint8_t bad;
    uint32_t off;
    uint32_t arg;
};

constexpr uint8_t kMsgLeaves = 0, kMsgNoStop = 1;
const char *const kMessages[] = {"leaves its code or its record", "ends without a stop command"};

}  // namespace

struct xty_compiled_program {
    uint32_t entry;    // the first operation
    uint32_t count;
    xty_op ops[];
};

namespace {

constexpr uint32_t kNone = UINT32_MAX;

// The compiler walks a program as the interpreter would, emitting what the
// interpreter would do instead of doing it.
struct compiler_t {
    const uint8_t *code;
    uint32_t n;
    uint64_t rec_size;
    std::vector<xty_op> ops;
    std::vector<uint32_t> post_at;                        // command index -> its first operation after the key
    std::vector<std::pair<uint32_t, uint32_t>> pending;   // (operation to aim, command index)

    cmd_t at(uint32_t i) const
    {
        const uint8_t *p = code + (size_t)16 * i;
        return {kr_get_le32(p), kr_get_le32(p + 4), kr_get_le32(p + 8), kr_get_le32(p + 12)};
    }
    bool field_ok(uint32_t offset, uint32_t w) const
    {
        return offset >= KR_NF_ENTRY_KEY && (uint64_t)offset + w <= rec_size;
    }
    uint32_t emit(uint8_t kind, uint8_t a = 0, uint8_t w = 0, uint8_t bad = 0, uint32_t off = 0, uint32_t arg = 0)
    {
        ops.push_back({kind, a, w, bad, off, arg});
        return (uint32_t)ops.size() - 1;
    }
    size_t fence = 0;   // operations before it may not change: a way leads to the next
    uint32_t here()
    {
        fence = ops.size();
        return (uint32_t)ops.size();
    }
    // Headers asked for one after another are asked for at once.
    void want(uint32_t bits)
    {
        if (ops.size() > fence && ops.back().kind == OP_WANT) {
            ops.back().arg |= bits;
            return;
        }
        emit(OP_WANT, 0, 0, 0, 0, bits);
    }
    void bad(uint8_t msg = kMsgLeaves) { emit(OP_BAD, msg); }
    // As put() and add(): the size's report, then the field at its width.
    // False when the field is outside the record.
    bool write(uint8_t kind, const cmd_t &c, uint32_t w, uint8_t src)
    {
        if (c.size != w) emit(OP_REPORT, 0, (uint8_t)w);
        if (!field_ok(c.offset, w)) return false;
        // The sources that are fields are read where they lie, at their widths.
        static_assert(sizeof kr_packet_ctx_t::tos == 1 && sizeof kr_packet_ctx_t::ip_proto == 1 &&
                      sizeof kr_packet_ctx_t::ip_sa == 4 && sizeof kr_packet_ctx_t::ip_da == 4 &&
                      sizeof xty_build_block::pkt_size == 4 && sizeof xty_build_block::pkt_count == 4);
        switch (src) {
        case SRC_TOS: emit(OP_PUT_PC, 1, (uint8_t)w, 0, c.offset, offsetof(kr_packet_ctx_t, tos)); break;
        case SRC_PROT: emit(OP_PUT_PC, 1, (uint8_t)w, 0, c.offset, offsetof(kr_packet_ctx_t, ip_proto)); break;
        case SRC_SA: emit(OP_PUT_PC, 4, (uint8_t)w, 0, c.offset, offsetof(kr_packet_ctx_t, ip_sa)); break;
        case SRC_DA: emit(OP_PUT_PC, 4, (uint8_t)w, 0, c.offset, offsetof(kr_packet_ctx_t, ip_da)); break;
        case SRC_BYTES:
        case SRC_PACKETS: {
            const uint32_t at = src == SRC_BYTES ? offsetof(xty_build_block, pkt_size) : offsetof(xty_build_block, pkt_count);
            emit(kind == OP_PUT ? OP_PUT_BLOCK : OP_ADD_BLOCK, 0, (uint8_t)w, 0, c.offset, at);
            break;
        }
        default: emit(kind, src, (uint8_t)w, 0, c.offset); break;
        }
        return true;
    }
    bool put(const cmd_t &c, uint32_t w, uint8_t src) { return write(OP_PUT, c, w, src); }
    bool add(const cmd_t &c, uint32_t w, uint8_t src) { return write(OP_ADD, c, w, src); }
    bool zero(const cmd_t &c)
    {
        if (c.size == 0) return true;
        if (!field_ok(c.offset, c.size)) return false;
        emit(OP_ZERO, 0, 0, 0, c.offset, c.size);
        return true;
    }
    // A transport field: put at width w from a valid header, else zeroed at
    // the command's size. False when either way can leave the record.
    bool port(uint8_t kind, const cmd_t &c, uint32_t w, uint8_t src)
    {
        uint8_t b = 0;
        if (c.size != w) b |= kReportPut;
        if (!field_ok(c.offset, w)) b |= kBadPut;
        if (c.size != 0 && !field_ok(c.offset, c.size)) b |= kBadZero;
        emit(kind, src, (uint8_t)w, b, c.offset, c.size);
        return (b & (kBadPut | kBadZero)) == 0;
    }
    void aim(uint32_t op, uint32_t i) { pending.push_back({op, i}); }

    void layer4(uint32_t i, bool tcp, bool udp);
    void ipv4(uint32_t i, bool frag);
    void post(uint32_t i);
    bool finish();
};

void compiler_t::layer4(uint32_t i, bool tcp, bool udp)
{
    for (;;) {
        if (i >= n) return bad();
        const cmd_t c = at(i++);
        if (c.op == XTY_CMD_END_SECTION) return aim(emit(OP_POST), i);
        if (!tcp && !(udp && c.op != XTY_CMD_TCP_FLAGS && c.op != XTY_CMD_TCP_FLAGS2)) {
            if (!zero(c)) return bad();
            continue;
        }
        want(c.op == XTY_CMD_DPORT || c.op == XTY_CMD_DPORT2 ? kHdrDport : kHdrSport);
        bool ok = true;
        switch (c.op) {
        case XTY_CMD_SPORT:
        case XTY_CMD_SPORT2:
            want(kHdrSport);
            ok = port(OP_PORT, c, 2, SRC_SPORT);
            break;
        case XTY_CMD_DPORT:
        case XTY_CMD_DPORT2:
            want(kHdrDport);
            ok = port(OP_PORT, c, 2, SRC_DPORT);
            break;
        case XTY_CMD_PORTS: {
            if (i >= n) return bad();
            const cmd_t d = at(i++);
            want(kHdrSport | kHdrDport);
            if (c.size == 2 && d.size == 2 && field_ok(c.offset, 2) && field_ok(d.offset, 2)) {
                emit(OP_PORTS2, 0, 0, 0, c.offset, d.offset);
                break;
            }
            ok = port(OP_PORT, c, 2, SRC_SPORT);
            ok = port(OP_PORT, d, 2, SRC_DPORT) && ok;
            break;
        }
        case XTY_CMD_TCP_FLAGS:
        case XTY_CMD_TCP_FLAGS2:
            want(kHdrSport | kHdrDport);
            ok = port(OP_FLAGS, c, 1, SRC_FLAGS);
            break;
        default:
            if (!zero(c)) return bad();
            break;
        }
        // Which way is taken, and so whether it is bad, the packet decides.
        if (!ok) emit(OP_CHECK);
    }
}

void compiler_t::ipv4(uint32_t i, bool frag)
{
    for (;;) {
        if (i >= n) return bad();
        const cmd_t c = at(i++);
        bool ok = true;
        switch (c.op) {
        case XTY_CMD_TOS: want(kHdrTos); ok = put(c, 1, SRC_TOS); break;
        case XTY_CMD_PROT: want(kHdrProt); ok = put(c, 1, SRC_PROT); break;
        case XTY_CMD_SRC: want(kHdrSrc); ok = put(c, 4, SRC_SA); break;
        case XTY_CMD_DST: want(kHdrDst); ok = put(c, 4, SRC_DA); break;
        case XTY_CMD_IPV4_KEY: {
            if (i + 2 >= n) return bad();
            const cmd_t d = at(i), p = at(i + 1), t = at(i + 2);
            i += 3;
            want(kHdrSrc | kHdrDst | kHdrProt | kHdrTos);
            if (c.size == 4 && d.size == 4 && p.size == 1 && t.size == 1 && field_ok(c.offset, 4) &&
                field_ok(d.offset, 4) && field_ok(p.offset, 1) && field_ok(t.offset, 1)) {
                emit(OP_KEY4, 0, 0, 0, c.offset | d.offset << 16, p.offset | t.offset << 16);
                break;
            }
            ok = put(c, 4, SRC_SA);
            ok = put(d, 4, SRC_DA) && ok;
            ok = put(p, 1, SRC_PROT) && ok;
            ok = put(t, 1, SRC_TOS) && ok;
            break;
        }
        case XTY_CMD_END_SECTION: return aim(emit(OP_POST), i);
        case XTY_CMD_TRANSPORT: {
            want(kHdrFrag);
            if (frag) break;
            // The packet decides: a non-first fragment goes on in this
            // section, zero-filling the transport's commands.
            const uint32_t op = emit(OP_TRANSPORT);
            const uint32_t holder = emit(OP_TARGETS);
            ops[op].off = here();
            ipv4(i, true);
            ops[op].arg = here();
            layer4(i, true, false);
            ops[holder].off = here();
            layer4(i, false, true);
            ops[holder].arg = here();
            layer4(i, false, false);
            return;
        }
        default: ok = zero(c); break;
        }
        if (!ok) return bad();
    }
}

void compiler_t::post(uint32_t i)
{
    for (;;) {
        if (i >= n) return bad(kMsgNoStop);
        if (post_at[i] != kNone) {
            emit(OP_GOTO, 0, 0, 0, 0, post_at[i]);
            return;
        }
        post_at[i] = here();
        const cmd_t c = at(i++);
        bool ok = true;
        switch (c.op) {
        case XTY_CMD_IF_A: ok = put(c, 4, SRC_IF_A); break;
        case XTY_CMD_IF_B: ok = put(c, 4, SRC_IF_B); break;
        case XTY_CMD_DIRECTION: ok = put(c, 1, SRC_DIR); break;
        case 84: ok = put(c, 4, SRC_BYTES); break;
        case 85: ok = put(c, 4, SRC_PACKETS); break;
        case 86: ok = put(c, 8, SRC_BYTES); break;
        case 87: ok = put(c, 8, SRC_PACKETS); break;
        case 98:
        case 99:
        case 100: {
            if (i >= n) return bad();
            const cmd_t d = at(i++);
            ok = put(c, c.op == 100 ? 8 : 4, SRC_PACKETS);
            ok = put(d, c.op == 98 ? 4 : 8, SRC_BYTES) && ok;
            break;
        }
        case 102: ok = add(c, 4, SRC_BYTES); break;
        case 103: ok = add(c, 4, SRC_PACKETS); break;
        case 104: ok = add(c, 8, SRC_BYTES); break;
        case 105: ok = add(c, 8, SRC_PACKETS); break;
        case 116:
        case 117:
        case 118: {
            if (i >= n) return bad();
            const cmd_t d = at(i++);
            const uint32_t wp = c.op == 118 ? 8 : 4, wb = c.op == 116 ? 4 : 8;
            if (c.size == wp && d.size == wb && field_ok(c.offset, wp) && field_ok(d.offset, wb)) {
                emit(OP_ADD2, (uint8_t)wp, (uint8_t)wb, 0, c.offset, d.offset);
                break;
            }
            ok = add(c, wp, SRC_PACKETS);
            ok = add(d, wb, SRC_BYTES) && ok;
            break;
        }
        case 120:
        case 121:
        case 122: ok = put(c, 4, SRC_TIME); break;
        case 123:
        case 124:
        case 125: {
            if (i + 1 >= n) return bad();
            const cmd_t d = at(i), e = at(i + 1);
            i += 2;
            ok = put(c, 4, SRC_TIME);
            ok = add(d, c.op == 125 ? 8 : 4, SRC_PACKETS) && ok;
            ok = add(e, c.op == 123 ? 4 : 8, SRC_BYTES) && ok;
            break;
        }
        case XTY_CMD_LOOKUP:
        case XTY_CMD_IF_NEW: {
            const uint32_t op = emit(c.op == XTY_CMD_LOOKUP ? OP_LOOKUP : OP_IF_NEW);
            // A count that would wrap round makes that way bad, not a loop.
            if (c.param > n - i)
                ops[op].bad = 1;
            else
                aim(op, i + c.param);
            break;
        }
        case XTY_CMD_END: emit(OP_END); return;
        case XTY_CMD_END_OWNED: emit(OP_END_OWNED); return;
        case XTY_CMD_END_RETURN: emit(OP_END_RETURN); return;
        default: ok = zero(c); break;
        }
        if (!ok) return bad();
    }
}

// Compiles the ways the program's skips and its key section's end lead
// to; false when the program is too long to address.
bool compiler_t::finish()
{
    while (!pending.empty()) {
        const auto [op, i] = pending.back();
        pending.pop_back();
        if (i >= n || post_at[i] == kNone) {
            const uint32_t start = here();
            post(i);
            ops[op].arg = i < n ? post_at[i] : start;
        } else {
            ops[op].arg = post_at[i];
        }
        if (ops.size() >= kNone / 2) return false;
    }
    return true;
}

}  // namespace

void xty_build_compiled_free(xty_build *build)
{
    if (build == nullptr) return;
    for (xty_compiled_program *&p : build->compiled) {
        if (p != nullptr) kr_heap_free(kr_netflow_heap, p);
        p = nullptr;
    }
    build->compiled_for = nullptr;
    build->compiled_size = 0;
    build->input_reads_dest = 0;
}

uint32_t xty_build_compile(xty_build *build)
{
    if (build == nullptr) return XTY_STATUS_INV_ARG;
    xty_build_compiled_free(build);
    const xty_cache_t *cache = build->cache;
    if (cache == nullptr) return XTY_STATUS_SUCCESS;
    for (uint32_t slot : {XTY_INP_L3_FIRST, XTY_INP_L3_LAST, XTY_OUT_L3_FIRST, XTY_OUT_L3_LAST}) {
        const xty_build_program_st &prog = build->program[slot];
        compiler_t c{prog.code, prog.code != nullptr ? prog.code_size / 16 : 0, cache->total_entry_size, {}, {}, {}};
        c.post_at.assign(c.n, kNone);
        if (slot == XTY_INP_L3_LAST)
            c.post(0);
        else if (c.n == 0)
            c.bad();
        else
            c.ipv4(0, false);
        const bool whole = c.finish();
        const uint64_t bytes = sizeof(xty_compiled_program) + c.ops.size() * sizeof(xty_op);
        auto *p = whole && bytes <= UINT32_MAX
                      ? static_cast<xty_compiled_program *>(kr_heap_alloc(kr_netflow_heap, (uint32_t)bytes))
                      : nullptr;
        if (p == nullptr) {
            xty_build_compiled_free(build);
            return 2;
        }
        p->entry = 0;
        p->count = (uint32_t)c.ops.size();
        memcpy(p->ops, c.ops.data(), c.ops.size() * sizeof(xty_op));
        build->compiled[slot] = p;
    }
    build->input_reads_dest = 0;
    for (uint32_t slot : {XTY_INP_L3_FIRST, XTY_INP_L3_LAST}) {
        const xty_compiled_program *p = build->compiled[slot];
        for (uint32_t i = 0; i < p->count; i++)
            if (p->ops[i].kind == OP_PUT && p->ops[i].a == SRC_IF_B) build->input_reads_dest = 1;
    }
    build->compiled_for = cache;
    build->compiled_size = cache->total_entry_size;
    return XTY_STATUS_SUCCESS;
}


namespace {

// One compiled program's run on one record.
struct exec_t {
    kr_packet_ctx_t *pc;
    uint8_t *rec;
    xty_build_block *block;
    uint32_t feature, ltl_a, ltl_b;
    bool bad = false;
    bool timed = false;
    uint32_t time = 0;
    uint32_t flag_at[2] = {};
    uint8_t flag_bits[2] = {};
    uint32_t flag_fields = 0;

    uint64_t value(uint8_t src)
    {
        switch (src) {
        case SRC_TOS: return pc->tos;
        case SRC_PROT: return pc->ip_proto;
        case SRC_SA: return pc->ip_sa;
        case SRC_DA: return pc->ip_da;
        case SRC_SPORT: return pc->l4_sport;
        case SRC_DPORT: return pc->l4_dport;
        case SRC_IF_A: return if_index_of(ltl_a);
        case SRC_IF_B: return if_index_of(ltl_b);
        case SRC_DIR: return feature == XTY_FEATURE_OUTPUT ? 1 : 0;
        case SRC_BYTES: return block->pkt_size;
        case SRC_PACKETS: return block->pkt_count;
        default:
            if (!timed) {
                uint8_t b[4] = {};
                kr_get_dov_uptime(0, b);
                time = kr_get_le32(b);
                timed = true;
            }
            return time;
        }
    }
    // A transport field; false when the way the packet takes is bad.
    void transport_field(const xty_op &o)
    {
        if (pc->l4_valid != KR_L4_VALID_TCP_UDP) {
            if ((o.bad & kBadZero) != 0)
                bad = true;
            else if (o.arg != 0)
                memset(rec + o.off, 0, o.arg);
            return;
        }
        if ((o.bad & kReportPut) != 0) report_size(o.w);
        if ((o.bad & kBadPut) != 0) {
            bad = true;
            return;
        }
        if (o.kind == OP_PORT) {
            kr_put_be16(rec + o.off, o.a == SRC_SPORT ? pc->l4_sport : pc->l4_dport);
            return;
        }
        const uint8_t bits = (uint8_t)(pc->offset_flags & 0x3F);
        rec[o.off] = bits;
        if (flag_fields < 2) {
            flag_at[flag_fields] = o.off;
            flag_bits[flag_fields++] = bits;
        }
    }
};

}  // namespace

uint32_t xty_build_do_feat(xty_build *build, uint32_t which, kr_packet_ctx_t *pc, uint32_t feature,
                           xty_build_block *block, uint32_t new_packet, uint32_t ltl_a, uint32_t ltl_b)
{
    if (build == nullptr || build->cache == nullptr || block == nullptr || which > 1 || feature > 1)
        return XTY_STATUS_INV_ARG;
    xty_cache_t *cache = build->cache;
    // Verify compiles a build once for its cache; one without them measures nothing.
    if (build->compiled_for != cache || build->compiled_size != cache->total_entry_size) [[unlikely]]
        return 2;
    xty_cache_entry_t *work = nullptr;
    if (const uint32_t st = start_run(build, pc, block, new_packet, &work); st != kGoOn) return st;
    const uint32_t slot = slot_of(which, feature);
    if (slot == XTY_INP_L3_LAST) {
        if (block->temp_rec == nullptr) {
            kr_assert_bad("block->temp_rec", __FILE__, __LINE__);
            return 1;
        }
    } else if (pc == nullptr) {
        return malformed(build, block, "reads a packet it was not given");
    }
    const xty_op *ops = build->compiled[slot]->ops;
    exec_t r{pc, xty_entry_bytes(work), block, feature, ltl_a, ltl_b};
    for (uint32_t ip = 0;;) {
        const xty_op &o = ops[ip++];
        switch (o.kind) {
        case OP_WANT: kr_packet_request_headers(pc, o.arg); break;
        case OP_REPORT: report_size(o.w); break;
        case OP_PUT_PC: {
            const uint8_t *f = reinterpret_cast<const uint8_t *>(pc) + o.arg;
            uint32_t v = f[0];
            if (o.a == 4) memcpy(&v, f, 4);
            store(r.rec + o.off, o.w, v);
            break;
        }
        case OP_PUT_BLOCK:
        case OP_ADD_BLOCK: {
            uint32_t v;
            memcpy(&v, reinterpret_cast<const uint8_t *>(block) + o.arg, 4);
            if (o.kind == OP_PUT_BLOCK)
                store(r.rec + o.off, o.w, v);
            else
                accumulate(r.rec + o.off, o.w, v);
            break;
        }
        case OP_KEY4:
            kr_put_be32(r.rec + (o.off & 0xFFFF), pc->ip_sa);
            kr_put_be32(r.rec + (o.off >> 16), pc->ip_da);
            r.rec[o.arg & 0xFFFF] = pc->ip_proto;
            r.rec[o.arg >> 16] = pc->tos;
            break;
        case OP_PORTS2:
            if (pc->l4_valid == KR_L4_VALID_TCP_UDP) {
                kr_put_be16(r.rec + o.off, pc->l4_sport);
                kr_put_be16(r.rec + o.arg, pc->l4_dport);
            } else {
                memset(r.rec + o.off, 0, 2);
                memset(r.rec + o.arg, 0, 2);
            }
            break;
        case OP_ADD2:
            accumulate(r.rec + o.off, o.a, block->pkt_count);
            accumulate(r.rec + o.arg, o.w, block->pkt_size);
            break;
        case OP_PUT: store(r.rec + o.off, o.w, r.value(o.a)); break;
        case OP_ADD: accumulate(r.rec + o.off, o.w, r.value(o.a)); break;
        case OP_ZERO: memset(r.rec + o.off, 0, o.arg); break;
        case OP_PORT:
        case OP_FLAGS: r.transport_field(o); break;
        case OP_CHECK:
            if (r.bad) return malformed(build, block, kMessages[kMsgLeaves]);
            break;
        case OP_BAD: return malformed(build, block, kMessages[o.a]);
        case OP_TRANSPORT:
            if (pc->frag) {
                ip = o.off;
                break;
            }
            kr_packet_request_headers(pc, kHdrProt);
            ip = pc->ip_proto == 6 ? o.arg : pc->ip_proto == 17 ? ops[ip].off : ops[ip].arg;
            break;
        case OP_POST:
            if (block->temp_rec == nullptr) {
                kr_assert_bad("block->temp_rec", __FILE__, __LINE__);
                return 1;
            }
            ip = o.arg;
            break;
        case OP_LOOKUP: {
            xty_cache_entry_t *found = nullptr;
            if (const uint32_t st = lookup(cache, block, work, &found); st != 0) return st;
            if (found == work) break;
            if (o.bad) return malformed(build, block, kMessages[kMsgLeaves]);
            uint8_t *f = xty_entry_bytes(found);
            const uint64_t key_end = KR_NF_ENTRY_KEY + cache->key_entry_size;
            for (uint32_t k = 0; k < r.flag_fields; k++)
                if (r.flag_at[k] >= key_end) f[r.flag_at[k]] |= r.flag_bits[k];
            work = found;
            r.rec = f;
            ip = o.arg;
            break;
        }
        case OP_IF_NEW:
            if (work == block->temp_rec) break;
            if (o.bad) return malformed(build, block, kMessages[kMsgLeaves]);
            ip = o.arg;
            break;
        case OP_GOTO: ip = o.arg; break;
        case OP_END: return 0;
        case OP_END_OWNED: return end_owned(cache, block, work);
        case OP_END_RETURN: return end_return(cache, block, work);
        default: return malformed(build, block, kMessages[kMsgLeaves]);   // OP_TARGETS: never reached
        }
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

// One monitor's input phases for one frame, under its cache's lock.
void input_monitor(xty_build *build, kr_packet_ctx_t *pc, uint32_t dest)
{
    xty_build_block block{};
    block.word = 1;
    NFPARSER_TRACE("Running %s input feature on LTL %d\n", "ip", (int)pc->src_ltl);
    xty_cache_lock(build->cache);
    const uint32_t first = xty_build_do_feat(build, XTY_BUILD_FIRST, pc, XTY_FEATURE_INPUT, &block, 1, pc->src_ltl, dest);
    NFPARSER_TRACE("Running %s post input feature on LTL %d\n", "ip", (int)pc->src_ltl);
    const uint32_t last = xty_build_do_feat(build, XTY_BUILD_LAST, nullptr, XTY_FEATURE_INPUT, &block, 0, pc->src_ltl, dest);
    const bool left = block.temp_rec != nullptr;
    // A record the program did not give up would be lost to the cache.
    if (left) drop_temp(build->cache, &block);
    xty_cache_unlock(build->cache);
    if (first == 2)
        count(KR_NF_STAT_IN_MEM_FAIL);
    else if (first == XTY_STATUS_PERMANENT_FULL)
        count(KR_NF_STAT_IN_PERM_FULL);
    else if (first == 0)
        NFPARSER_TRACE("Input Feature success\n");
    else
        report(first, "kr_nf_input_feature", "nf_build_do_inp_feat");
    if (left) {
        kr_assert_bad("block->temp_rec == NULL", __FILE__, __LINE__);
        NFPARSER_ERR("NFPARSER_INTERNAL_ERR %s/%d: KR_ASSERT FAILURE\n", "kr_nf_post_input_feature", __LINE__);
        return;
    }
    if (last == XTY_STATUS_PERMANENT_FULL)
        count(KR_NF_STAT_POST_IN_PERM_FULL);
    else if (last != 0)
        report(last, "kr_nf_post_input_feature", "xty_build_do_post_inp_feat");
}

// The frame's measurement by the monitors on its source port's input;
// 'dest' is the output interface the programs see. True when one of them
// writes that interface.
bool measure_input(kr_packet_ctx_t *pc, uint32_t dest)
{
    if (pc->rx_type != KR_RX_TYPE_IPV4) {
        count(KR_NF_STAT_IN_NON_IP);
        return false;
    }
    if (pc->mcast) count(KR_NF_STAT_IN_MCAST);
    kr_nf_port_policy_t *table = table_in_force();
    if (table == nullptr || pc->src_ltl >= KR_NF_LTLS) {
        count(KR_NF_STAT_IN_NO_POLICY);
        return false;
    }
    kr_nf_port_policy_t *e = &table[pc->src_ltl];
    if (e->lock == nullptr) {
        count(KR_NF_STAT_IN_LOCK_FAIL);
        return false;
    }
    bool reads_dest = false;
    kr_nf_read_lock(e);
    const uint32_t n = e->count[0][1];
    kr_nf_applied_cfg_t *cfg = e->cfg[0][1];
    // The block carries a monitor's records from its input phase into its
    // post-input phase, so each monitor runs both before the next starts:
    // a record of one cache must never reach another's.
    for (uint32_t i = 0; cfg != nullptr && i < n; i++) {
        xty_build *build = cfg[i].monitor->build;
        if (build == nullptr || build->cache == nullptr) continue;
        input_monitor(build, pc, dest);
        reads_dest = reads_dest || build->input_reads_dest != 0;
    }
    kr_nf_read_unlock(e);
    return reads_dest;
}

}  // namespace

uint32_t kr_port_ingress_netflow(kr_packet_ctx_t *pc)
{
    const bool each = kr_sched_ctl(kr_sched_control.match_vacl_flow) == 0;
    kr_packet_request_headers(pc, kHdrEth);
    const uint32_t used = pc->hdrs_used;
    const bool reads_dest = measure_input(pc, pc->dest_ltl);
    if (!each) return 0;
    // The frames that join its group are measured as they join, each by its
    // own fields: the group need not agree on the fields the programs read.
    if (reads_dest)
        pc->unmatchable = 1;
    else
        pc->hdrs_used = used | KR_HDR_NF_MEMBERS;
    return 0;
}

void kr_nf_group_member(kr_packet_ctx_t *member, const kr_packet_ctx_t *group)
{
    if ((member->hdrs_used & KR_HDR_NF_MEMBERS) != 0) return;
    kr_packet_request_headers(member, kHdrEth);
    (void)measure_input(member, group->dest_ltl);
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
