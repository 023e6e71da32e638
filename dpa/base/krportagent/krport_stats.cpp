// Port statistics: a port's counters read from the data path and converted
// for the supervisor, their clear, the rates restored after an attach, the
// periodic rate computation, and the port-channel counters kept as a base
// that makes the channel's totals survive members joining, leaving or being
// cleared. Serves messages 9004 and 141338/141339.
#include <cstddef>
#include <cstring>

#include "kr_stats_codecs.h"
#include "kragent.h"
#include "krheap.h"
#include "krpfmagent.h"
#include "krportagent.h"
#include "vim_rix_codecs.h"

namespace {

// The counters record's indexes that matter here.
enum : uint32_t {
    // An index counts 64-bit fields, so counter i sits at byte 8 * i of the record: index 9 is the
    // eight bytes from offset 72.
    C_RX_BYTE_RATE = 9,
    C_RX_PACKET_RATE = 10,
    C_TX_BYTE_RATE = 21,
    C_TX_PACKET_RATE = 22,
    C_FIELDS = 23,
};
// 23 fields of 8 bytes make 184. Were the two to drift apart, the stack buffers below and the
// length handed to the data path would no longer fit the indexes.
static_assert(C_FIELDS * 8 == KR_PORT_COUNTERS_LEN);

// The channel's member record of operation 120: 32 sub-group member counts,
// then 32 x 8 member LTLs, then 32 pinned counts (u32, little-endian).
constexpr uint32_t PC_MEMBERS_LEN = 1280;
constexpr uint32_t PC_SUB_GROUPS = 32;
constexpr uint32_t PC_SLOTS = 8;
constexpr size_t PC_MEMBERS_LTL_OFF = 0x80;
// 128 bytes of counts (0x80) + 1024 of LTLs + 128 of pinned counts = 1280, so the member offsets
// computed below stay inside the record.
static_assert(PC_MEMBERS_LTL_OFF + 4 * PC_SUB_GROUPS * PC_SLOTS + 4 * PC_SUB_GROUPS == PC_MEMBERS_LEN);

// Each statistics field and the counter it comes from; rates are x 100 in
// the counters and whole in the statistics.
struct stat_map_t {
    size_t offset;   // in kr_stats_port_t
    uint32_t counter;
    // Set for the four rates: they are divided by 100 on the way to the statistics and multiplied
    // by 100 on the way back.
    bool rate;
};
// One table drives all three conversions, so they cannot disagree about a field. Counters 5, 6, 7,
// 16, 17 and 18 have no row: they are not reported, and they go out as 0 when statistics are
// turned back into a record.
constexpr stat_map_t stat_map[] = {
    {offsetof(kr_stats_port_t, rx_packets), 0, false},
    {offsetof(kr_stats_port_t, rx_word3), 3, false},
    {offsetof(kr_stats_port_t, rx_word2), 2, false},
    {offsetof(kr_stats_port_t, rx_bytes), 4, false},
    {offsetof(kr_stats_port_t, rx_drops), 8, false},
    {offsetof(kr_stats_port_t, rx_byte_rate), C_RX_BYTE_RATE, true},
    {offsetof(kr_stats_port_t, rx_packet_rate), C_RX_PACKET_RATE, true},
    {offsetof(kr_stats_port_t, tx_packets), 11, false},
    {offsetof(kr_stats_port_t, tx_word14), 14, false},
    {offsetof(kr_stats_port_t, tx_word13), 13, false},
    {offsetof(kr_stats_port_t, tx_bytes), 15, false},
    {offsetof(kr_stats_port_t, tx_drops), 19, false},
    {offsetof(kr_stats_port_t, tx_flood), 20, false},
    {offsetof(kr_stats_port_t, tx_byte_rate), C_TX_BYTE_RATE, true},
    {offsetof(kr_stats_port_t, tx_packet_rate), C_TX_PACKET_RATE, true},
    {offsetof(kr_stats_port_t, rx_word1), 1, false},
    {offsetof(kr_stats_port_t, tx_word12), 12, false},
};
// 17 rows for 17 eight-byte fields. A field added to the structure without a row stops the build;
// a row that repeats a field does not, since only the number is compared.
static_assert(sizeof stat_map / sizeof stat_map[0] * 8 == sizeof(kr_stats_port_t));

// The thirteen counters a member hands to its channel when it joins or the
// channel is cleared (no per-kind byte counts, no rates).
constexpr uint32_t carried[] = {0, 1, 2, 3, 4, 8, 11, 12, 13, 14, 15, 19, 20};

// Rates are kept apart because they must not be accumulated: a base that took in a rate would add
// it to the channel's totals for good.
constexpr bool is_rate(uint32_t i)
{
    return i == C_RX_BYTE_RATE || i == C_RX_PACKET_RATE || i == C_TX_BYTE_RATE || i == C_TX_PACKET_RATE;
}

uint64_t counter(const uint8_t *c, uint32_t i) { return kr_get_le64(c + 8 * i); }
void set_counter(uint8_t *c, uint32_t i, uint64_t v) { kr_put_le64(c + 8 * i, v); }

// Fields are reached by offset so that the table can drive them. memcpy moves the eight bytes
// without an aliasing or alignment problem, and the value stays in host order, unlike the
// little-endian record.
uint64_t stat(const kr_stats_port_t *s, size_t off)
{
    uint64_t v;
    memcpy(&v, reinterpret_cast<const uint8_t *>(s) + off, sizeof v);
    return v;
}
void set_stat(kr_stats_port_t *s, size_t off, uint64_t v) { memcpy(reinterpret_cast<uint8_t *>(s) + off, &v, sizeof v); }

int dpa_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    // With no data-path hook set, the answer is 2. Callers here test for non-zero only, so it
    // counts as any other failed call.
    if (kr_agent_dpa_call == nullptr) return 2;
    return kr_agent_dpa_call(op, arg, flags, buf, size, nullptr);
}

// 'c' must have room for the full 184 bytes. Callers zero it first and use it only when the call
// returned 0.
int get_counters(uint32_t ltl, uint8_t *c) { return dpa_call(45, ltl, 1, c, KR_PORT_COUNTERS_LEN); }
int set_counters(uint32_t ltl, uint8_t *c) { return dpa_call(136, ltl, 2, c, KR_PORT_COUNTERS_LEN); }
int clear_counters(uint32_t ltl) { return dpa_call(47, ltl, 2, nullptr, 0); }

// The port's LTL as its port record gives it, 0 when it has none.
uint32_t port_ltl(if_index_t if_index)
{
    kr_port_rec_t rec;
    memset(&rec, 0, sizeof rec);
    // The lookup returns no status. It sets the record's LTL to 0 before anything else, so an
    // interface that cannot be resolved shows up only as 0 here, and each caller has to test for
    // it.
    kr_get_tbl_entry_from_ifindex(if_index, &rec);
    return kr_port_rec_ltl(&rec);
}

// A channel's LTL and its members, read as the statistics walk them; false
// when the channel or its entry index is not there. 'members_read' tells
// whether the member record could be read (else the channel has none).
struct pc_view_t {
    uint32_t pc_ltl = 0;
    uint32_t entry = 0;
    bool members_read = false;
    // Starts zeroed, which reads as 32 empty sub-groups, so a walk over a view that was never
    // filled visits no member.
    uint8_t members[PC_MEMBERS_LEN] = {};
    // The count comes from the data path and bounds the callers' loops, so a value such as 9 is
    // cut to 8. Without the limit the walk would run into the next sub-group's LTLs, and for the
    // last one into the pinned counts.
    uint32_t count(uint32_t sg) const
    {
        uint32_t n = kr_get_le32(members + 4 * sg);
        return n > PC_SLOTS ? PC_SLOTS : n;   // a sub-group never has more than its slots
    }
    uint32_t member(uint32_t sg, uint32_t k) const
    {
        // The table is laid out by sub-group: sub-group 2, slot 3 is entry 19, at 128 + 4 * 19 =
        // 204. The last entry, 31/7, starts at 1148 and ends at 1152, where the pinned counts
        // begin.
        return kr_get_le32(members + PC_MEMBERS_LTL_OFF + 4 * (PC_SLOTS * sg + k));
    }
};

// Goes from interface to LTL, from LTL to entry index, and from that to the member record. A
// failed member read still returns true, because the channel itself was found; callers that need
// the members must look at 'members_read'.
bool pc_view(const char *fn, if_index_t if_index, pc_view_t *v)
{
    PORT_LOG(KR_LVL_DEBUG, "%s: if_idx %x \n", fn, (unsigned)if_index);
    v->pc_ltl = kr_ifindex_to_lltl(if_index);
    if (v->pc_ltl == 0) return false;
    PORT_LOG(KR_LVL_DEBUG, "%s: pc_ltl %d \n", fn, (int)v->pc_ltl);
    if (dpa_kr_get_port_pc_entry_index(v->pc_ltl, &v->entry) != 0) return false;
    PORT_LOG(KR_LVL_DEBUG, "%s: pc_entry_ind %d \n", fn, (int)v->entry);
    v->members_read = dpa_call(120, v->entry, 1, v->members, PC_MEMBERS_LEN) == 0;
    // Whatever a failed call left in the buffer is wiped, so no half-written count or LTL can be
    // walked.
    if (!v->members_read) memset(v->members, 0, sizeof v->members);
    return true;
}

void log_pc_totals(const kr_stats_port_t *s)
{
    // The casts only match %lld. A total that is still wrapped below zero, as a base can make it,
    // prints as a negative number.
    PORT_LOG(KR_LVL_DEBUG, "PC Ingress: PR %lld BR %lld PD %lld\n", (long long)s->rx_packets, (long long)s->rx_bytes,
             (long long)s->rx_drops);
    PORT_LOG(KR_LVL_DEBUG, "PC Egress: PT %lld BT %lld PD %lld PF %lld\n", (long long)s->tx_packets,
             (long long)s->tx_bytes, (long long)s->tx_drops, (long long)s->tx_flood);
}

// The channel's base is cleared and then set to minus its members' carried
// counters, so that its totals read 0 while the members keep theirs.
void kr_clear_pc_stats(if_index_t if_index)
{
    const char *fn = "kr_clear_pc_stats";
    pc_view_t v;
    if (!pc_view(fn, if_index, &v)) return;
    // An unread member list looks the same as an empty one. Going on would write a base of 0, and
    // the members' whole past counts would show up in totals that were meant to read 0.
    if (!v.members_read) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR Error getting PC members pce %d\n", (int)v.entry);
        return;
    }
    // The clear comes before the new base is written, since the base lives in the counters of the
    // channel's own LTL and would be wiped by a later clear.
    if (clear_counters(v.pc_ltl) != 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR Error clearing PC stats\n");
        return;
    }
    uint8_t base[KR_PORT_COUNTERS_LEN] = {};
    for (uint32_t sg = 0; sg < PC_SUB_GROUPS; sg++) {
        for (uint32_t k = 0; k < v.count(sg); k++) {
            uint32_t mbr = v.member(sg, k);
            uint8_t m[KR_PORT_COUNTERS_LEN] = {};
            bool ok = get_counters(mbr, m) == 0;
            PORT_LOG(KR_LVL_DEBUG, "%s: mbr_ltl %d \n", fn, (int)mbr);
            if (!ok) continue;
            // Unsigned arithmetic wraps modulo 2^64, so the base may stand for a negative number.
            // With members at 100 and 50 it becomes -150; once the first member reaches 130, the
            // total is 130 + 50 - 150 = 30, the traffic since the clear. Rates are not in
            // 'carried' and stay 0.
            for (uint32_t i : carried) set_counter(base, i, counter(base, i) - counter(m, i));
        }
    }
    if (set_counters(v.pc_ltl, base) != 0)
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Setting PC stats failed %d \n", fn, (int)v.pc_ltl);
}

// Encodes and sends a 9004 answer; an empty one when 'rsp' is null.
void send_stats_answer(mts_msg_t *msg, const kr_stats_port_rsp_t *rsp)
{
    const char *fn = "kr_port_stat_req_handler";
    uint8_t *out = nullptr;
    uint32_t used = 0;
    if (rsp != nullptr) {
        uint32_t size = kr_stats_port_rsp_get_tlv_sz(rsp);
        // The signed test refuses 0 as well as sizes of 2^31 and up, before they reach the
        // allocator. 'used' is then still 0, so the requester gets an empty answer.
        if ((int32_t)size < 1) {
            PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN Invalid TLV size\n");
        } else if ((out = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size))) == nullptr) {
            PORT_LOG(KR_LVL_LOG, "DPA_NO_MEMORY no mem\n");
        } else {
            uint32_t allocated = size;
            if (kr_stats_port_rsp_to_tlv(rsp, &out, &allocated, 0, &used, TLVU_CALLER_BUFFER) != 0) {
                PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR Trouble converting krstats rsp to TLV\n");
                // A failed encoding may have set 'used' already. Zeroing it makes the send below
                // pass a null buffer instead of part of an answer.
                used = 0;
            }
        }
    }
    if (kr_port_send_response(msg, used != 0 ? out : nullptr, used) < 0)
        PORT_LOG(KR_LVL_LOG, "DPA_MTS_ERR %s: send failed\n", fn);
    // Freed only after the send has returned, whether or not it succeeded; 'out' is still null
    // when nothing was allocated.
    if (out != nullptr) kr_heap_free(kr_agent_heap, out);
}

}  // namespace

// Overwrites the statistics field by field, so they need no clearing beforehand. Rates lose their
// fraction: a counter of 12345 becomes 123.
void kr_set_stats_cp_from_dp(kr_stats_port_t *stats, const uint8_t *counters)
{
    for (const stat_map_t &m : stat_map) {
        uint64_t v = counter(counters, m.counter);
        set_stat(stats, m.offset, m.rate ? v / 100 : v);
    }
}

void kr_inc_stats_cp_from_dp(kr_stats_port_t *stats, const uint8_t *counters)
{
    for (const stat_map_t &m : stat_map) {
        uint64_t v = counter(counters, m.counter);
        // Each rate is cut to a whole number before it is added, so two members at 150 give 1 + 1
        // = 2, not 3. Plain counters add modulo 2^64, which lets a wrapped base cancel out.
        set_stat(stats, m.offset, stat(stats, m.offset) + (m.rate ? v / 100 : v));
    }
}

int kr_port_set_rate_stats(if_index_t if_index, const kr_stats_port_t *stats)
{
    const char *fn = "kr_port_set_rate_stats";
    if (stats == nullptr) return -1;
    // Zeroed because the table does not fill all 23 counters; the six without a row would
    // otherwise carry stack contents to the data path.
    uint8_t c[KR_PORT_COUNTERS_LEN] = {};
    for (const stat_map_t &m : stat_map) {
        uint64_t v = stat(stats, m.offset);
        // The inverse of the division by 100: 123 goes out as 12300. The fraction dropped when the
        // statistics were read does not come back.
        set_counter(c, m.counter, m.rate ? v * 100 : v);
    }
    uint32_t ltl = port_ltl(if_index);
    if (ltl == 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_PORT_ERR %s: port_entry not found for if_index 0x%x\n", fn, (unsigned)if_index);
        return -1;
    }
    // The whole record is passed, plain counters as well as rates. Any data-path error code is
    // folded into -1.
    return dpa_call(315, ltl, 2, c, KR_PORT_COUNTERS_LEN) == 0 ? 0 : -1;
}

int kr_port_get_stats(if_index_t if_index, kr_stats_port_t *stats)
{
    const char *fn = "kr_port_get_stats";
    if (stats == nullptr) return -1;
    uint8_t c[KR_PORT_COUNTERS_LEN] = {};
    uint32_t ltl = port_ltl(if_index);
    if (ltl == 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_PORT_ERR %s: port_entry not found for if_index 0x%x\n", fn, (unsigned)if_index);
        return -1;
    }
    PORT_LOG(KR_LVL_DEBUG, "%s: Found entry for LTL %d\n", fn, (int)ltl);
    // On this and the earlier failures 'stats' is left as the caller passed it, so a caller that
    // sends it regardless must zero it first.
    if (get_counters(ltl, c) != 0) {
        PORT_LOG(KR_LVL_DEBUG, "Cannot get port stats\n");
        return -1;
    }
    kr_set_stats_cp_from_dp(stats, c);
    PORT_LOG(KR_LVL_DEBUG, "Ingress: PR %lld BR %lld PD %lld\n", (long long)stats->rx_packets,
             (long long)stats->rx_bytes, (long long)stats->rx_drops);
    PORT_LOG(KR_LVL_DEBUG, "Egress: PT %lld BT %lld PD %lld PF %lld\n", (long long)stats->tx_packets,
             (long long)stats->tx_bytes, (long long)stats->tx_drops, (long long)stats->tx_flood);
    PORT_LOG(KR_LVL_DEBUG, "Ingress Rate: Packet %lld byte %lld\n", (long long)stats->rx_packet_rate,
             (long long)stats->rx_byte_rate);
    PORT_LOG(KR_LVL_DEBUG, "Egress Rate: Packet %lld byte %lld\n", (long long)stats->tx_packet_rate,
             (long long)stats->tx_byte_rate);
    return 0;
}

// Adds up the members and then the channel's base. The sum is built in 'stats' itself, so the
// caller must pass it zeroed; old contents would be counted in.
int kr_port_get_pc_stats(if_index_t if_index, kr_stats_port_t *stats)
{
    const char *fn = "kr_port_get_pc_stats";
    if (stats == nullptr) return -1;
    pc_view_t v;
    if (!pc_view(fn, if_index, &v)) return -1;
    for (uint32_t sg = 0; sg < PC_SUB_GROUPS; sg++) {
        for (uint32_t k = 0; k < v.count(sg); k++) {
            uint32_t mbr = v.member(sg, k);
            uint8_t m[KR_PORT_COUNTERS_LEN] = {};
            bool ok = get_counters(mbr, m) == 0;
            PORT_LOG(KR_LVL_DEBUG, "%s: mbr_ltl %d \n", fn, (int)mbr);
            if (!ok) continue;   // off by this member until the next clear
            kr_inc_stats_cp_from_dp(stats, m);
            // These are running sums without the base, so after a clear they are higher than the
            // totals logged at the end.
            log_pc_totals(stats);
            PORT_LOG(KR_LVL_DEBUG, "PC Ingress Rate: Packet %lld byte %lld\n", (long long)stats->rx_packet_rate,
                     (long long)stats->rx_byte_rate);
            PORT_LOG(KR_LVL_DEBUG, "PC Egress Rate: Packet %lld byte %lld\n", (long long)stats->tx_packet_rate,
                     (long long)stats->tx_byte_rate);
        }
    }
    uint8_t base[KR_PORT_COUNTERS_LEN] = {};
    if (get_counters(v.pc_ltl, base) != 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Getting PC stats failed pc_ltl %d \n", fn, (int)v.pc_ltl);
        // By now 'stats' holds the members' raw sum. Without the base that is not the channel's
        // total, so it is wiped rather than left for the caller to report.
        memset(stats, 0, sizeof *stats);
        return -1;
    }
    // The channel's own rates are not its traffic's: the members' are.
    for (uint32_t i : {C_RX_BYTE_RATE, C_RX_PACKET_RATE, C_TX_BYTE_RATE, C_TX_PACKET_RATE}) set_counter(base, i, 0);
    // The base may be a wrapped negative: members summing to 180 with a base of -150 give 30. It
    // also holds what members counted before they were cleared.
    kr_inc_stats_cp_from_dp(stats, base);
    PORT_LOG(KR_LVL_DEBUG, "After the base stats add\n");
    log_pc_totals(stats);
    return 0;
}

int kr_port_clear_stats(if_index_t if_index)
{
    const char *fn = "kr_port_clear_stats";
    uint32_t ltl = port_ltl(if_index);
    if (ltl == 0) {
        PORT_LOG(KR_LVL_LOG, "DPA_PORT_ERR %s: port_entry not found for if_index 0x%x\n", fn, (unsigned)if_index);
        return -1;
    }
    PORT_LOG(KR_LVL_DEBUG, "%s: Found entry for LTL %d\n", fn, (int)ltl);
    // Operation 126 gives the LTL of the channel this port belongs to. A value of 0, or a failed
    // call, is taken as no membership, and the port is simply cleared.
    uint8_t w[4] = {};
    if (dpa_call(126, ltl, 1, w, sizeof w) == 0 && kr_get_le32(w) != 0) {
        // A member's counters go to its channel's base first, so that the
        // channel's totals do not drop.
        uint32_t pc_ltl = kr_get_le32(w);
        uint8_t m[KR_PORT_COUNTERS_LEN] = {}, base[KR_PORT_COUNTERS_LEN] = {};
        // The transfer needs both records. Writing a base worked out from only one of them would
        // replace the channel's history with a wrong figure.
        if (get_counters(ltl, m) == 0 && get_counters(pc_ltl, base) == 0) {
            // With the member at 500 and the base at -200 the channel shows 300. The base becomes
            // 300 and the member drops to 0, so it still shows 300. This moves all 19 plain
            // counters, six more than 'carried'; those six have no place in the statistics.
            for (uint32_t i = 0; i < C_FIELDS; i++)
                if (!is_rate(i)) set_counter(base, i, counter(base, i) + counter(m, i));
            if (set_counters(pc_ltl, base) != 0) {
                PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: Setting PC stats failed %d \n", fn, (int)pc_ltl);
                // Returning before the clear keeps the member's counts where they are, so a base
                // that could not be written loses nothing from the channel's total.
                return -1;
            }
        }
    }
    if (clear_counters(ltl) != 0) PORT_LOG(KR_LVL_DEBUG, "Error clearing port stats\n");
    return 0;
}

void kr_rate_timer_handler(void *)
{
    // One call with argument 0 covers the ports, as the log text below says. The handler keeps no
    // state, so a failed round is logged and the next timer tick tries again.
    int rc = dpa_call(314, 0, 16, nullptr, 0);
    if (rc != 0) PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN kr_update_rate_eth_veth_all : error[%d]\n", rc);
}

int kr_port_stat_req_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_port_stat_req_handler";
    // The only way out that sends no answer. From here on each path answers once, if only with an
    // empty message, and returns 0.
    if (payload == nullptr || opcode != MTS_OPC_PORT_STAT_REQ) return -1;
    if (kr_hr_mode_is_reconnect()) {
        PORT_LOG(KR_LVL_DEBUG, "HR_MODE: %s: Ignoring Port Client Config\n", fn);
        // During a reconnect the request is answered empty before it is even decoded, so a clear
        // that arrives then changes no counters.
        send_stats_answer(msg, nullptr);
        return 0;
    }
    kr_stats_port_req_t *req = nullptr;
    if (kr_stats_port_req_to_struct(&req, payload, (int32_t)length, 0) != 0 || req == nullptr) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR payload to struct returned error \n");
        // The decoder can fail after it has allocated the structure, so the request is released on
        // the error path too.
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        send_stats_answer(msg, nullptr);
        return 0;
    }
    uint8_t type = 0;
    // An interface whose type cannot be told is handled as a plain port, not as a channel.
    if (if_index_get_type(req->interface, &type) != 0) type = 0;
    bool channel = type == KR_IFTYPE_PORT_CHANNEL;
    kr_stats_port_rsp_t rsp;
    bool answer = false;
    switch (req->operation) {
    case 1:
        // The two clears differ: a plain port hands its counts to its channel and goes to 0, while
        // a channel only gets a new base and its members keep their counts. Neither sets 'answer',
        // so a clear is acknowledged with an empty message.
        if (!channel) {
            kr_port_clear_stats(req->interface);
        } else {
            PORT_LOG(KR_LVL_DEBUG, "Clear PC counters for ifidx %x\n", (unsigned)req->interface);
            kr_clear_pc_stats(req->interface);
        }
        break;
    case 0:
        // Needed for both reads: the channel's adds to what it finds, and the port's leaves the
        // structure alone when it fails. Their results are not looked at, so a failed read is
        // answered with counters of 0.
        memset(&rsp, 0, sizeof rsp);
        rsp.interface = req->interface;
        if (channel)
            kr_port_get_pc_stats(req->interface, &rsp.counters);
        else
            kr_port_get_stats(req->interface, &rsp.counters);
        answer = true;
        break;
    default:
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_WARN %s: bad operation received %u\n", fn, (unsigned)req->operation);
        break;
    }
    // Can go before the send, because the interface was copied into 'rsp'.
    kr_heap_free(kr_agent_heap, req);
    send_stats_answer(msg, answer ? &rsp : nullptr);
    return 0;
}

int kr_port_veth_stats_req_handler(mts_msg_t *msg, uint32_t opcode, uint8_t *payload, uint32_t length)
{
    const char *fn = "kr_port_veth_stats_req_handler";
    PORT_LOG(KR_LVL_DEBUG, "opcode %d, reqlen %d \n", (int)opcode, (int)length);
    if (payload == nullptr || (opcode != MTS_OPC_VETH_STATS && opcode != MTS_OPC_VETH_STATS_CLEAR)) return -1;
    vim_rix_stats_req_pld_t *req = nullptr;
    uint32_t rc = vim_rix_stats_req_pld_to_struct(&req, payload, (int32_t)length, 0);
    if (rc != 0 || req == nullptr) {
        PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR Error %x parsing veth stats collect request\n", (unsigned)rc);
        if (req != nullptr) kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    uint32_t n = req->num_entries;
    // Worked out in size_t and compared with UINT32_MAX below, since the allocator takes 32 bits.
    // Where size_t is wider, a large entry count is refused instead of being cut to a small buffer
    // that the loop would overrun.
    size_t rsp_size = sizeof(vim_rix_stats_rsp_pld_t) + (size_t)n * sizeof(vim_rix_stats_rsp_info_t);
    auto *rsp = static_cast<vim_rix_stats_rsp_pld_t *>(
        rsp_size > UINT32_MAX ? nullptr : kr_heap_alloc(kr_agent_heap, (uint32_t)rsp_size));
    if (rsp == nullptr) {
        PORT_LOG(KR_LVL_LOG, "DPA_NO_MEMORY No mem to create veth stats collect response\n");
        kr_heap_free(kr_agent_heap, req);
        return -1;
    }
    // Also sets num_entries to 0, which the loop relies on as its write position.
    memset(rsp, 0, rsp_size);
    for (uint32_t i = 0; i < n; i++) {
        const vim_rix_stats_req_info_t &q = req->entries[i];
        // The slot is claimed before any check, so each requested entry has an answer at the same
        // position, failed or not.
        vim_rix_stats_rsp_info_t &e = rsp->entries[rsp->num_entries++];
        e.global_ifindex = q.global_ifindex;
        e.local_ifindex = q.local_ifindex;
        // 1 is the preset for every early 'continue': no mapping, wrong mapping or failed clear.
        // Past those, the read decides between 0 and 0xFFFFFFFF.
        e.result = 1;
        uint32_t mapped = 0;
        if (kr_lveth_to_veth(q.local_ifindex, &mapped) != 0) {
            PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: veth not found (%x, %x)\n", fn, (unsigned)q.global_ifindex,
                     (unsigned)q.local_ifindex);
            continue;
        }
        // The local index must still belong to the global one the requester named. Otherwise the
        // counters read, or cleared, would be those of another virtual port.
        if (mapped != q.global_ifindex) {
            PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: veth mismatch (%x, %x)\n", fn, (unsigned)mapped,
                     (unsigned)q.global_ifindex);
            continue;
        }
        // A clear falls through to the read below, so its answer carries the counters as they
        // stand after the clear.
        if (opcode == MTS_OPC_VETH_STATS_CLEAR && kr_port_clear_stats(q.local_ifindex) != 0) {
            PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR %s: clear failed (%x, %x)\n", fn, (unsigned)q.global_ifindex,
                     (unsigned)q.local_ifindex);
            continue;
        }
        e.result = kr_port_get_stats(q.local_ifindex, &e.stats) == 0 ? 0 : 0xFFFFFFFFu;
    }
    uint32_t size = vim_rix_stats_rsp_pld_get_tlv_sz(rsp);
    auto *out = static_cast<uint8_t *>(kr_heap_alloc(kr_agent_heap, size));
    if (out == nullptr) {
        PORT_LOG(KR_LVL_LOG, "DPA_NO_MEMORY no mem\n");
    } else {
        uint32_t allocated = size, used = 0;
        if (vim_rix_stats_rsp_pld_to_tlv(rsp, &out, &allocated, 0, &used, TLVU_CALLER_BUFFER) != 0)
            PORT_LOG(KR_LVL_LOG, "DPA_INTERNAL_ERR trouble converting stats rsp to TLV\n");
        else if (kr_port_send_response(msg, out, used) < 0)
            PORT_LOG(KR_LVL_LOG, "DPA_MTS_ERR %s: send failed\n", fn);
        kr_heap_free(kr_agent_heap, out);
    }
    kr_heap_free(kr_agent_heap, rsp);
    kr_heap_free(kr_agent_heap, req);
    return 0;
}
