// The layer-2 agent's MAC-table queries against a running host's data path:
// a listing of 1,000 to 31,000 MACs, in one VLAN and spread over 4,094 VLANs
// and 512 ports, followed page by page from each answer's cookie, by
// whole-table pages (148500) and by one-VLAN pages (148520). For each: the
// answers, the time and the data-path calls per answer, the time per answer
// in bare data-path calls (one measured in the same run), and whether every
// entry came exactly once. Figures are reported, never enforced; the line
// "target" says whether the calls per answer of the largest one-VLAN table
// stay within twice those of 1,000 MACs.
//
// A bridge domain holds at most 4,096 MACs and the table 31,000 learned ones
// beside the ports' own, so the one-VLAN table stops at 4,096 and the spread
// one at 31,000. --quick: 1,000 MACs only, 64 VLANs and 16 ports.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "aipc.h"
#include "bench_env.h"
#include "kr_bytes.h"
#include "kr_upacket.h"
#include "kragent.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krl2agent.h"
#include "mts.h"
#include "sup_msgs_l2.h"

namespace {

using clk = std::chrono::steady_clock;
using bytes = std::vector<uint8_t>;
// The card number goes into the host's options, the round count into the measurement of the bare
// call that the last but one column divides by.
constexpr uint32_t kCard = 5, kBareRounds = 20000;
constexpr uint32_t kBdLimit = 4096;

// Both counting wrappers raise this and nothing resets it, so follow() takes a reading before and
// after a listing and keeps the difference.
uint64_t calls;
int counting_call(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size, uint32_t *count)
{
    calls++;
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, count);
}
// The agent has a second entry point for calls with two buffers. It adds to the same counter, so a
// query that mixes both forms still gets one total.
int counting_call2(uint32_t op, uint32_t arg, uint32_t flags, void *b1, uint32_t s1, uint32_t *c1, void *b2,
                   uint32_t s2, uint32_t *c2)
{
    calls++;
    return kr_dpa_call_indirect2(op, arg, flags, b1, s1, c1, b2, s2, c2);
}

// Holds one answer at a time. It links the agent's send hook to follow(), which empties it before
// each request.
bytes last_answer;
// Takes the place of the agent's send. The bytes are copied, so the answer outlives the buffer the
// handler passed in, and 0 tells the handler that the send worked.
int keep_answer(mts_msg_t *, const void *p, uint32_t n)
{
    last_answer.assign(static_cast<const uint8_t *>(p), static_cast<const uint8_t *>(p) + n);
    return 0;
}

// Calls the data path directly instead of through the counting wrappers, so building and clearing
// tables does not add to the calls charged to a listing.
int dp(uint32_t op, uint32_t arg, uint32_t flags, void *buf, uint32_t size)
{
    return kr_dpa_call_indirect1(op, arg, flags, buf, size, nullptr);
}

// The new bridge domain's number comes back in the first four bytes of the request buffer. A
// result of 0 means failure, which fill() relies on.
uint32_t make_bd(uint32_t vlan)
{
    uint8_t bd[KR_BD_INFO_SIZE] = {};
    kr_put_le16(bd + KR_BDI_VLAN, (uint16_t)vlan);
    kr_put_le16(bd + KR_BDI_VDC, 1);
    kr_put_le32(bd + KR_BDI_SWBD, vlan);
    if (dp(KR_OP_CREATE_BD, 0, 3, bd, sizeof bd) != 0) return 0;
    return kr_get_le32(bd);
}

// The numbers are gathered first and the domains destroyed afterwards, so the walk never has to
// continue from a domain that is already gone.
void clear_table()
{
    std::vector<uint32_t> all;
    uint8_t w[4];
    for (uint32_t prev = 0;; ) {
        // Numbers have to rise from step to step. If the walk reads 3, then 7, then 7 again, it
        // stops there instead of looping.
        if (dp(KR_OP_GET_NEXT_HWBD, prev, 1, w, 4) != 0 || kr_get_le32(w) <= prev) break;
        prev = kr_get_le32(w);
        all.push_back(prev);
    }
    for (uint32_t hwbd : all) {
        // One four-byte buffer serves both calls: it carries the flush flags first and is set back
        // to zero for the destroy. The entries go before the domain that holds them.
        kr_put_le32(w, KR_FTE_F_ALL);
        dp(KR_OP_FLUSH_BD_FT, hwbd, 2, w, 4);
        kr_put_le32(w, 0);
        dp(KR_OP_DESTROY_HWBD, hwbd, 2, w, 4);
    }
}

// What fill() put into the data path, kept as the reference: the VLANs drive the one-VLAN queries,
// and the MACs are compared with what the listings returned.
struct table_t {
    std::vector<uint32_t> vlans;          // every VLAN with a bridge domain
    std::set<std::array<uint8_t, 6>> macs;
};

// 'n' learned MACs over 'nvlans' VLANs (from VLAN 1) and 'nports' virtual ports.
bool fill(uint32_t n, uint32_t nvlans, uint32_t nports, table_t *t)
{
    // Every layout numbers its VLANs from 1 again, so the domains of the layout before must go
    // first.
    clear_table();
    std::vector<uint32_t> hwbd(nvlans);
    for (uint32_t v = 0; v < nvlans; v++) {
        t->vlans.push_back(v + 1);
        if ((hwbd[v] = make_bd(v + 1)) == 0) return false;
    }
    for (uint32_t i = 0; i < n; i++) {
        uint8_t e[KR_BD_FT_ENTRY_BUF_SIZE] = {};
        // Ports are dealt out in turn from LTL 49: with 512 ports, entry 511 goes to LTL 560 and
        // entry 512 back to LTL 49.
        kr_put_le32(e + KR_FTE_LTL, 49 + i % nports);
        // The index fills the last four bytes, high byte first, which makes every MAC of a table
        // different: entry 1000 becomes 02:5e:00:00:03:e8.
        std::array<uint8_t, 6> m = {0x02, 0x5e, uint8_t(i >> 24), uint8_t(i >> 16), uint8_t(i >> 8), uint8_t(i)};
        memcpy(e + KR_FTE_MAC, m.data(), 6);
        // VLANs are dealt out in turn too. 31,000 MACs over 4,094 VLANs give each one 7 or 8,
        // while 1,000 MACs leave VLANs 1001 and up empty.
        if (dp(KR_OP_ADD_BD_FT_ENTRY, hwbd[i % nvlans], 2, e, sizeof e) != 0) return false;
        t->macs.insert(m);
    }
    return true;
}

struct listing_t {
    size_t answers = 0, entries = 0;
    uint64_t calls = 0;
    double us = 0;
    bool complete = false;
};

// Follows a listing from 'first' to its end through 'handler'.
listing_t follow(kr_agent_handler_t handler, uint32_t opcode, const sup_peer::get_mac_req &first,
                 std::set<std::array<uint8_t, 6>> *seen, bool *twice)
{
    // The handler gets a message with a made-up Ethernet frame behind it: only the source address
    // at offset 6 is filled in, and the network header starts after the 14 bytes of the Ethernet
    // header.
    uint8_t frame[64] = {};
    const uint8_t sup[6] = {0x00, 0x50, 0x56, 0x0a, 0x00, 0x01};
    memcpy(frame + 6, sup, 6);
    kr_upacket_t pak{};
    pak.mac_start = frame;
    pak.network_start = frame + 14;
    mts_msg_t m{};
    m.pak = &pak;
    listing_t l;
    std::vector<sup_peer::get_mac_rsp> pages;
    const uint64_t calls0 = calls;
    auto t = clk::now();
    // Each request runs the handler to its end, and the answer it left in last_answer is returned
    // for the next step. The request is const, so the handler works on a copy. A handler that
    // sends nothing yields an empty answer, not the page before.
    l.complete = sup_peer::follow_get_mac(first, [&](const bytes &req) {
        bytes copy = req;
        last_answer.clear();
        handler(&m, opcode, copy.data(), (uint32_t)copy.size());
        return last_answer;
    }, &pages);
    l.us = bench::us_since(t);
    l.calls = calls - calls0;
    l.answers = pages.size();
    for (const sup_peer::get_mac_rsp &p : pages)
        for (const sup_peer::l2_entry &e : p.entries) {
            l.entries++;
            // The caller owns the set, so a MAC counts as repeated even when the two sightings
            // come from different listings, such as those of two VLANs.
            if (!seen->insert(e.mac).second) *twice = true;
        }
    return l;
}

struct row_t {
    const char *layout, *query;
    uint32_t macs;
    listing_t l;
    bool exact;
};

void print(const row_t &r, double bare)
{
    // A listing without answers prints 0 instead of dividing by zero. As an example, 3,000 us over
    // 30 answers is 100 us per answer, and with a bare call of 0.5 us the ratio shown is 200.
    const double per = r.l.answers != 0 ? r.l.us / (double)r.l.answers : 0;
    std::printf("%-22s %-10s %6u %8zu %10.1f %10.1f %12.1f %s\n", r.layout, r.query, r.macs, r.l.answers, per,
                r.l.answers != 0 ? (double)r.l.calls / (double)r.l.answers : 0, per / bare,
                r.exact ? "yes" : "NO");
}

}  // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const uint32_t vlans = quick ? 64 : 4094, ports = quick ? 16 : 512;
    const std::vector<uint32_t> one_vlan = quick ? std::vector<uint32_t>{1000} : std::vector<uint32_t>{1000, kBdLimit};
    const std::vector<uint32_t> spread = quick ? std::vector<uint32_t>{1000} : std::vector<uint32_t>{1000, 8000, 31000};
    if (!bench::host_start({.program = "l2_mac_query_bench", .root = "l2query-bench", .card = kCard, .vnics = ports,
                            .dpa_call = counting_call}))
        return 1;
    // The one-buffer wrapper went in with the host's options; this one and the send hook are set
    // here, before the first listing runs.
    kr_agent_dpa_call2 = counting_call2;
    kr_l2_send_response = keep_answer;
    kr_debug_print_krl2agent = 0;
    const double bare = bench::bare_call_us(kBareRounds);
    std::printf("one bare data-path call: %.2f us\n", bare);
    std::printf("%-22s %-10s %6s %8s %10s %10s %12s %s\n", "table", "query", "MACs", "answers", "us/answer",
                "calls/ans", "bare/answer", "each once");

    bool ok = true;
    double calls_small = 0, calls_large = 0;
    auto run = [&](const char *layout, uint32_t n, uint32_t nvlans) {
        table_t t;
        // A table that cannot be filled loses its rows, but the remaining layouts still run and
        // the program then exits with 1.
        if (!fill(n, nvlans, ports, &t)) {
            std::fprintf(stderr, "l2_mac_query_bench: the table of %u MACs was not made\n", n);
            ok = false;
            return;
        }
        {
            std::set<std::array<uint8_t, 6>> seen;
            bool twice = false;
            sup_peer::get_mac_req r;
            r.token = 1;
            row_t row{layout, "148500", n, follow(kr_l2_agent_get_mac, MTS_OPC_RIX_MGR_GET_MAC, r, &seen, &twice), false};
            // Comparing the sets catches a missing MAC as well as one that was never added; the
            // flag is needed besides because a set hides repeats.
            row.exact = row.l.complete && !twice && seen == t.macs;
            print(row, bare);
            ok = ok && row.exact;
            if (nvlans == 1) {
                const double per = (double)row.l.calls / (double)row.l.answers;
                if (n == one_vlan.front()) calls_small = per;
                if (n == one_vlan.back()) calls_large = per;
            }
        }
        {
            std::set<std::array<uint8_t, 6>> seen;
            bool twice = false;
            listing_t sum;
            // Starts true because each VLAN's result is ANDed into it; the default of false would
            // never change.
            sum.complete = true;
            // VLANs without MACs are asked as well, so their answers count in the averages. The
            // set is shared by all VLANs, since only their union can equal the table.
            for (uint32_t v : t.vlans) {
                sup_peer::get_mac_req r;
                r.token = 2;
                r.swbd_bytes = sup_peer::get_mac_vlan_bytes((uint16_t)v);
                listing_t l = follow(kr_l2_agent_get_mac_vlan, MTS_OPC_RIX_MGR_SDB_GET_MAC, r, &seen, &twice);
                sum.answers += l.answers;
                sum.entries += l.entries;
                sum.calls += l.calls;
                sum.us += l.us;
                sum.complete = sum.complete && l.complete;
            }
            row_t row{layout, "148520", n, sum, false};
            row.exact = sum.complete && !twice && seen == t.macs;
            print(row, bare);
            ok = ok && row.exact;
        }
    };
    for (uint32_t n : one_vlan) run("one VLAN", n, 1);
    for (uint32_t n : spread) run(quick ? "64 VLANs, 16 ports" : "4094 VLANs, 512 ports", n, vlans);
    // A miss changes only this line: the exit status depends on the tables being filled and the
    // listings being exact.
    if (!quick)
        std::printf("target: calls per answer at %u MACs in one VLAN %.1f, at 1000 %.1f: %s\n", one_vlan.back(),
                    calls_large, calls_small, calls_large <= 2 * calls_small ? "met" : "MISSED");
    clear_table();
    bench::host_stop();
    if (!ok) {
        std::fprintf(stderr, "l2_mac_query_bench: a listing was incomplete or listed an entry twice\n");
        return 1;
    }
    return 0;
}
