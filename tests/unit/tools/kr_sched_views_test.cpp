// The scheduler views against a scripted data path: every counter at its
// offset and width, the computed lines, the error filter, the CPU-use forms,
// and the requests of the clear and IDS commands.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "rix_cmd_handlers.h"

namespace {

// Size of the statistics record in bytes; the fake checks that op 274 is asked for exactly this
// much.
constexpr size_t STATS = 1024;

// The full fixture: every u64 counter from +48 on holds its offset / 8 in its
// first byte and 1 in its sixth (2^40), so that a wrong offset or a 32-bit
// read shows. Lists in 10, packets in 45, lists out 0, packets out 7; the u32
// maxima 0x105 and 0x207.
void put_full_stats(uint8_t *rec)
{
    memset(rec, 0, STATS);
    // Example: the counter at 48 gets 6 in its first byte and 1 in its sixth, which reads as 2^40
    // + 6 = 1099511627782. The last one, at 1016, gets 127, so the marker fits a byte and differs
    // for every counter.
    for (size_t o = 48; o < STATS; o += 8) {
        rec[o] = (uint8_t)(o / 8);
        rec[o + 5] = 1;
    }
    // These offsets all lie below 48, where the loop wrote nothing. 0a is 10 and 2d is 45; the two
    // maxima share one eight-byte slot at 40 and 44, so reading either as 64 bits would mix them.
    put_patches(rec, {{8, "0a"}, {16, "2d"}, {32, "07"}, {40, "05 01 00 00"}, {44, "07 02 00 00"}});
}

// A data path whose op 274 answers 'fill', op 588 'cps' with 'cps_status', op
// 608 the byte 'ids' with 'ids_status'.
struct SchedDp : FakeDp {
    // Tests replace this function to supply a different record; it is called only when
    // stats_status is 0.
    std::function<void(uint8_t *)> fill = put_full_stats;
    int stats_status = 0;
    const char *cps_hex = "e8 03";   // 1000
    int cps_status = 0;
    uint8_t ids = 0;
    int ids_status = 0;
    SchedDp()
    {
        // The lambda captures this and reads the members when a call arrives, so a test may set
        // them after construction. It also ties the answer to this very object, which is why each
        // test uses its SchedDp in place and does not copy it.
        answer = [this](const fake_call_t &c, uint8_t *buf, uint32_t size) {
            switch (c.opcode) {
            case 274:
                EXPECT_EQ(size, STATS);
                // On failure the buffer is left as the caller sent it, so a view that ignored the
                // status would print zeros instead of nothing.
                if (stats_status == 0) fill(buf);
                return stats_status;
            // The value is written even when the status reports failure. A caller has to judge by
            // the status, since the buffer alone looks valid; op 608 below behaves the same way.
            case 588: put_hex(buf, 0, cps_hex); return cps_status;
            case 608: buf[0] = ids; return ids_status;
            default: return 0;
            }
        };
    }
};

TEST(SchedViews, FullRecordMatchesGoldens)
{
    struct Case {
        const char *golden;
        int (*view)(const char *);
    };
    const Case cases[] = {
        {"show_sched_stats.txt", kr_show_sched_stats},
        {"show_sched_errors.txt", kr_show_sched_errors},
        {"show_sched_debug.txt", kr_show_sched_debug},
        {"show_dr_stats.txt", kr_show_dr_stats},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.golden);
        SchedDp dp;
        EXPECT_EQ(capture_rcli([&] { EXPECT_EQ(c.view(nullptr), 0); }), read_golden(c.golden));
        // Only a non-empty list is required, not a single call, because the debug view follows op
        // 274 with op 588.
        ASSERT_FALSE(dp.calls.empty());
        EXPECT_EQ(dp.calls[0].opcode, 274u);
        EXPECT_EQ(dp.calls[0].flags, 1u);
        // Comparing with a zero vector of full length checks the size and the content of the
        // request at once.
        EXPECT_EQ(dp.calls[0].sent, std::vector<uint8_t>(STATS, 0)) << "the record is zeroed before the call";
    }
}

TEST(SchedViews, FailedStatisticsCallPrintsNothing)
{
    for (int (*view)(const char *) : {kr_show_sched_stats, kr_show_sched_errors, kr_show_sched_debug, kr_show_dr_stats}) {
        SchedDp dp;
        dp.stats_status = 2;
        // The views return 0 although the statistics could not be read; the lack of output is the
        // only sign.
        EXPECT_EQ(capture_rcli([&] { EXPECT_EQ(view(nullptr), 0); }), "");
        // The debug view is in this list too, so it must give up before asking for the cycles per
        // second.
        EXPECT_EQ(dp.opcodes(), std::vector<uint32_t>{274});
    }
}

TEST(SchedViews, ErrorsShowOnlyNonZeroCounters)
{
    struct Case {
        const char *name;
        std::vector<hex_patch_t> patches;
        const char *expect;
    };
    // In the third row the fifth byte at 128 is set, giving 2^32 = 4294967296, which a 32-bit read
    // would show as 0 and filter out. Its line comes before the one for offset 104, so the order
    // of the view's table decides and not the offset. The last row sets counters that the filter
    // has to pass over.
    const Case cases[] = {
        {"all zero", {}, "No errors found!\n"},
        {"only the last", {{736, "03"}}, "IDS L3 v4 DA is class E network: 3\n"},
        {"two, in table order not offset order",
         {{104, "01"}, {128, "00 00 00 00 01"}},
         "BD Inj Pkts on Non-Virt Ports:   4294967296\nPackets w/o mapped header:       1\n"},
        {"traffic counters are no errors", {{8, "05"}, {480, "09"}}, "No errors found!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SchedDp dp;
        // Clears the record before patching, so the counters named in the row are the only ones
        // that are not zero. Capturing c by reference works because dp ends with each pass of the
        // loop.
        dp.fill = [&c](uint8_t *rec) {
            memset(rec, 0, STATS);
            put_patches(rec, c.patches);
        };
        EXPECT_EQ(capture_rcli([] { kr_show_sched_errors(nullptr); }), c.expect);
    }
}

TEST(SchedViews, DebugCpuUseForms)
{
    struct Case {
        const char *name;
        const char *total_hex;   // +464
        const char *cps_hex;
        int cps_status;
        const char *expect;      // the lines between the counters and the maximum
    };
    // The bytes e8 03 are 1000 cycles and 00 ca 9a 3b is 1000000000 per second, so that run lasted
    // one microsecond and is shown as plain cycles. In the last row 384307168 seconds are 4447
    // days with 86368 seconds left over, which is 23 hours, 59 minutes and 28 seconds.
    const Case cases[] = {
        {"no cycles per second", "e8 03", "00", 0, "Total cpu cycles:                1000\n"},
        {"op 588 fails", "e8 03", "00 ca 9a 3b", 2, "Total cpu cycles:                1000\n"},
        {"under a millisecond", "e8 03", "00 ca 9a 3b", 0,
         "Total cpu usage (cycles):        1000\nCycles per second:               1000000000\n"},
        // 2^60 cycles at 3 GHz: 384307168202 ms, past what a 64-bit product holds.
        {"long uptime", "00 00 00 00 00 00 00 10", "00 5e d0 b2", 0,
         "\nTotal cpu usage: 4447 days 23 hours 59 mins 28 secs 202 millisecs\n"
         "Cycles per second:               3000000000\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SchedDp dp;
        dp.fill = [&c](uint8_t *rec) {
            memset(rec, 0, STATS);
            put_hex(rec, 464, c.total_hex);
        };
        dp.cps_hex = c.cps_hex;
        dp.cps_status = c.cps_status;
        std::string out = capture_rcli([] { kr_show_sched_debug(nullptr); });
        // Cuts out the text between two fixed lines, so the case compares the CPU-use part alone
        // and the other counters need no expectation. Both markers must be found first, as the
        // positions are used in substr.
        size_t from = out.find("Transmit packets dropped:        0\n");
        size_t to = out.find("Max cycles in one sched run:");
        ASSERT_NE(from, std::string::npos);
        ASSERT_NE(to, std::string::npos);
        from += strlen("Transmit packets dropped:        0\n");
        EXPECT_EQ(out.substr(from, to - from), c.expect);
        // The record holds nothing but the total cycles, so the list count is 0 and the average
        // must come out as 0.
        EXPECT_NE(out.find("Average cycles/pktlist in:       0\n"), std::string::npos) << "no division by zero";
        EXPECT_EQ(dp.calls[1].opcode, 588u);
        EXPECT_EQ(dp.calls[1].sent.size(), 8u);
    }
}

TEST(SchedViews, IdsState)
{
    struct Case {
        const char *name;
        uint8_t byte;
        int status;
        int result;
        const char *expect;
    };
    // The byte 0x80 catches a view that tests only the lowest bit or compares with 1. The last row
    // pairs the byte 1 with a failing status, so printing Enabled there would mean the status was
    // ignored.
    const Case cases[] = {
        {"on", 1, 0, 0, "Intrusion Detection System (IDS) state: Enabled\n"},
        {"any non-zero byte", 0x80, 0, 0, "Intrusion Detection System (IDS) state: Enabled\n"},
        {"off", 0, 0, 0, "Intrusion Detection System (IDS) state: Disabled\n"},
        {"unreadable", 1, 2, -1, "kr_show_sched_ids_state: Error getting IDS state\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SchedDp dp;
        dp.ids = c.byte;
        dp.ids_status = c.status;
        EXPECT_EQ(capture_rcli([&] { EXPECT_EQ(kr_show_sched_ids_state(nullptr), c.result); }), c.expect);
        ASSERT_EQ(dp.calls.size(), 1u);
        EXPECT_EQ(dp.calls[0].opcode, 608u);
        EXPECT_EQ(dp.calls[0].flags, 1u);
        // The request is a single byte and must be zero when sent.
        EXPECT_EQ(dp.calls[0].sent, std::vector<uint8_t>{0});
    }
}

TEST(SchedViews, SetIdsAndClearSendTheSchedulerRequest)
{
    struct Case {
        const char *name;
        int (*handler)(const char *);
        const char *args;
        int result;
        const char *output;
        // The request number expected in the ident of op 276: 12 for the IDS switch, 10 for
        // clearing.
        int sub;                 // -1: no call
        std::vector<uint8_t> value;
    };
    // The value is eight bytes wide with the least significant first, so on is the number 1.
    // Clearing sends the same eight zero bytes as off and differs from it only in the request
    // number.
    const std::vector<uint8_t> on = {1, 0, 0, 0, 0, 0, 0, 0}, off(8, 0);
    // The word is matched by its beginning and with regard to case: ena, enable and enabled pass,
    // while en and Enable do not. An unknown word still returns 0, whereas a missing one returns
    // -1; neither may reach the data path.
    const Case cases[] = {
        {"enable", kr_set_sched_ids_state, "enable", 0, "", 12, on},
        {"enabled", kr_set_sched_ids_state, "enabled", 0, "", 12, on},
        {"ena", kr_set_sched_ids_state, "ena", 0, "", 12, on},
        {"disable", kr_set_sched_ids_state, "disable", 0, "", 12, off},
        {"capital E is unknown", kr_set_sched_ids_state, "Enable", 0, "kr_set_sched_ids_state: Error: Unknown option",
         -1, {}},
        {"too short", kr_set_sched_ids_state, "en", 0, "kr_set_sched_ids_state: Error: Unknown option", -1, {}},
        {"missing", kr_set_sched_ids_state, nullptr, -1, "Enable/disable missing from the command\n", -1, {}},
        {"clear", kr_clear_sched_stats, nullptr, 0, "", 10, off},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SchedDp dp;
        EXPECT_EQ(capture_rcli([&] { EXPECT_EQ(c.handler(c.args), c.result); }), c.output);
        // Rows without a call end here, because the checks below index the first call and convert
        // sub to unsigned.
        if (c.sub < 0) {
            EXPECT_TRUE(dp.calls.empty());
            continue;
        }
        ASSERT_EQ(dp.calls.size(), 1u);
        EXPECT_EQ(dp.calls[0].opcode, 276u);
        EXPECT_EQ(dp.calls[0].ident, (uint32_t)c.sub);
        EXPECT_EQ(dp.calls[0].flags, 3u);
        EXPECT_EQ(dp.calls[0].sent, c.value);
    }
}

}  // namespace
