// The network-state tracking views against a scripted data path: golden
// listings of show tracking and show tracking config made from the format
// strings with hand-written records, the refusals of a non-channel LTL, the
// disabled notice, the supervisor's pieces with their cookies, and the lines
// a failed read leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <tuple>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "kr_bytes.h"
#include "rix_cmd_handlers.h"

namespace {

// One port channel as the fake knows it. The keys of miss are pairs of sub-groups, giving the row
// and the column of the matrix in the op 520 record; pairs not listed are not written there.
struct Chan {
    uint32_t ltl;
    std::map<uint32_t, std::vector<uint32_t>> members;   // sub-group -> member LTLs
    uint32_t vlan, split;
    bool configured;
    std::set<uint32_t> inactive;
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> miss;
};

// Entry 0: LTL 561 with sub-groups 0, 1, 2 (asymmetric, VLAN 20 configured,
// split, sub-group 2 deactivated); entry 1: LTL 562 with one sub-group;
// entry 3: LTL 564 whose state cannot be read; entry 5: LTL 566 with two
// sub-groups on VLAN 30 chosen by the data path; the rest unused.
struct TrackingDp : FakeDp {
    // Copied to bytes 4 to 7 of the op 519 reply. The first is the on/off switch, which the tests
    // for disabled tracking set to 0.
    uint8_t cfg[4] = {1, 5, 5, 2};
    bool cfg_fails = false;
    std::map<uint32_t, Chan> chans = {
        {0, {561, {{0, {17, 18}}, {1, {19}}, {2, {20}}}, 20, 1, true, {2}, {{{0, 1}, 0}, {{0, 2}, 6}, {{1, 0}, 1}, {{1, 2}, 7}, {{2, 0}, 12}, {{2, 1}, 9}}}},
        {1, {562, {{0, {21, 22}}}, 0, 0, false, {}, {}}},
        {3, {564, {{0, {23}}, {4, {24}}}, 0, 0, false, {}, {}}},
        {5, {566, {{3, {25}}, {5, {26, 27}}}, 30, 0, false, {}, {{{3, 5}, 2}, {{5, 3}, 0}}}},
    };
    TrackingDp()
    {
        answer = [this](const fake_call_t &c, uint8_t *buf, uint32_t size) { return serve(c, buf, size); };
    }
    // Searches by LTL, since the map is keyed by table index. Returns null when no channel has it,
    // which op 526 turns into the answer 0.
    const Chan *by_ltl(uint32_t ltl) const
    {
        for (auto &[i, c] : chans)
            if (c.ltl == ltl) return &c;
        return nullptr;
    }
    // Plays the data path. The ident is a table index for ops 124, 120 and 520 but an LTL for 122
    // and 526, so the iterator looked up before the switch means something only to the first
    // group. Undersized buffers are refused in the operations that check their size.
    int serve(const fake_call_t &c, uint8_t *buf, uint32_t size)
    {
        EXPECT_EQ(c.flags, 0x01u) << "op " << c.opcode;
        auto it = chans.find(c.ident);
        switch (c.opcode) {
        case 519:
            if (cfg_fails || size < 8) return 1;
            memcpy(buf + 4, cfg, 4);
            return 0;
        // An unused index succeeds with LTL 0, so the views have to take 0 as an empty entry and
        // go on.
        case 124:
            if (size < 4) return 2;
            kr_put_le32(buf, it != chans.end() ? it->second.ltl : 0);
            return 0;
        // The reverse lookup, from LTL to index: 566 gives 5, while 567 belongs to no entry and
        // fails with 4.
        case 122: {
            for (auto &[i, ch] : chans)
                if (ch.ltl == c.ident) {
                    kr_put_le32(buf, i);
                    return 0;
                }
            return 4;
        }
        // Answers 1 only for a channel with more than one sub-group, so 562 gives 0, as does an
        // LTL without a channel.
        case 526: {
            const Chan *ch = by_ltl(c.ident);
            kr_put_le32(buf, ch != nullptr && ch->members.size() > 1 ? 1 : 0);
            return 0;
        }
        case 120:
            if (size < 1280) return 2;
            memset(buf, 0, 1280);
            if (it == chans.end()) return 0;
            // The member counts are 32-bit values from offset 0, followed from 128 by eight slots
            // for each sub-group. Sub-group 5 of LTL 566 has its count 2 at offset 20 and its
            // slots at 288, filled 26, 27, 26, 27 and so on. The repeats show up if a view reads
            // past the count. Each sub-group in the map needs at least one member, or the modulo
            // would divide by zero.
            for (auto &[sg, m] : it->second.members) {
                kr_put_le32(buf + 4 * sg, (uint32_t)m.size());
                for (uint32_t k = 0; k < 8; k++) kr_put_le32(buf + 128 + 4 * (8 * sg + k), m[k % m.size()]);
            }
            return 0;
        case 520: {
            // Index 3 is refused on purpose although it has two sub-groups; it supplies the
            // unreadable channel.
            if (size < 6028 || it == chans.end() || it->second.members.size() < 2 || c.ident == 3) return 2;
            const Chan &ch = it->second;
            // The record is not cleared first, so whatever is not written below keeps the bytes
            // the caller sent. The parts follow each other for 32 sub-groups: flags from 8, the
            // matrix from 136, 32 rows of 128 bytes, then the times from 4232, 56 bytes each, up
            // to the byte at 6024.
            kr_put_le32(buf, ch.vlan);
            kr_put_le32(buf + 4, ch.split);
            for (uint32_t sg : ch.inactive) kr_put_le32(buf + 8 + 4 * sg, 1);
            // Example: the pair (2, 0) with the count 12 lands at 136 + 256 = 392.
            for (auto &[p, n] : ch.miss) kr_put_le32(buf + 136 + 128 * p.first + 4 * p.second, n);
            // Seven 64-bit values for each sub-group, all different within a channel, so a swapped
            // row or column shows. Sub-group 2 has 3030 in its fourth value, at 4232 + 112 + 24 =
            // 4368.
            for (auto &[sg, m] : ch.members)
                for (uint32_t k = 0; k < 7; k++) kr_put_le64(buf + 4232 + 56 * sg + 8 * k, 1000ull * (sg + 1) + 10 * k);
            buf[6024] = ch.configured ? 1 : 0;
            return 0;
        }
        }
        // Each case above returns, so only an operation not listed arrives here, and it fails the
        // test.
        ADD_FAILURE() << "unexpected op " << c.opcode;
        return 2;
    }
};

// Shared helpers for local and supervisor calls. The data path is a member and is built anew for
// each test, so changes to its configuration do not carry over.
class TrackingViews : public ::testing::Test {
protected:
    // These two are global, so they are reset for the tests that run afterwards.
    void TearDown() override
    {
        rix_rcli_fromdpa = 0;
        rix_rcli_more_output = 0;
    }
    static std::pair<std::string, int> tool(const char *args)
    {
        // 99 is not a result any test expects, so it would show if the assignment did not happen.
        int rc = 99;
        std::string out = capture_rcli([&] { rc = kr_show_beacon_info(args); });
        return {out, rc};
    }
    // From the supervisor: the printed piece, the result and the cookie it left.
    static std::tuple<std::string, int, uint32_t> remote(const char *args)
    {
        rix_rcli_fromdpa = 1;
        // A marker that tells a cookie left alone from one set to 0. A finished listing writes 0,
        // while the request with no cookie value leaves 12345.
        rix_rcli_more_output = 12345;
        int rc = 99;
        std::string out = capture_rcli([&] { rc = kr_show_beacon_info(args); });
        rix_rcli_fromdpa = 0;
        return {out, rc, rix_rcli_more_output};
    }
    // Cuts one channel's section out of the golden text, from start up to the nearest following
    // marker. The search begins at at + 1 so that start does not match itself. A marker that is
    // not found gives npos, the largest value, and so loses in min. The start text has to be in
    // the golden text, otherwise substr throws.
    static std::string block(const std::string &golden, const char *start)
    {
        size_t at = golden.find(start);
        size_t end = std::string::npos;
        for (const char *next : {"Port-channel index", "Error:", " Failed"}) end = std::min(end, golden.find(next, at + 1));
        return golden.substr(at, end == std::string::npos ? std::string::npos : end - at);
    }
    TrackingDp dp_;
};

TEST_F(TrackingViews, GoldenListings)
{
    EXPECT_EQ(tool(nullptr), std::make_pair(read_golden("show_tracking.txt"), 0));
    std::string cfg = capture_rcli([] { EXPECT_EQ(kr_show_beacon_cfg(nullptr), 0); });
    EXPECT_EQ(cfg, read_golden("show_tracking_config.txt"));
}

TEST_F(TrackingViews, OnePortChannelByItsLtl)
{
    const std::string golden = read_golden("show_tracking.txt");
    EXPECT_EQ(tool("566"), std::make_pair("Network-state tracking information:\n\n" +
                                              block(golden, "Port-channel index 5"), 0));
    // 17 is outside the permitted range and is refused by number. 567 is inside it but has no
    // entry, so the failure comes from the index lookup and has its own message.
    EXPECT_EQ(tool("17"), std::make_pair(std::string("Network-state tracking information:\n\n"
                                                     "LTL number must be pc-ltl between 561 and 568 inclusive.\n"),
                                         -1));
    EXPECT_EQ(tool("567"), std::make_pair(std::string("Network-state tracking information:\n\n"
                                                      "Failed to get the port-channel index for ltl 567\n"),
                                          -1));
    // One sub-group only: nothing of it, and the closing line.
    EXPECT_EQ(tool("562"), std::make_pair(std::string("Network-state tracking information:\n\n Failed to get any "
                                                      "network-state tracking information. Please check if there are "
                                                      "any vPC-HM port-channels are operational with more than one "
                                                      "sub-group.\n"),
                                          0));
}

TEST_F(TrackingViews, DisabledTrackingStillListsAndNeverSaysNothingFound)
{
    // Switches tracking off while the channel data stays readable, so the expected text is a new
    // heading followed by the golden listing from the first channel on.
    dp_.cfg[0] = 0;
    auto [out, rc] = tool(nullptr);
    EXPECT_EQ(rc, 0);
    const std::string golden = read_golden("show_tracking.txt");
    std::string want = "Network-state tracking information:\n\nNetwork-state tracking is disabled. State information "
                       "is available only in enabled mode.\n\n" +
                       golden.substr(golden.find("Port-channel index 0"));
    EXPECT_EQ(out, want);
    EXPECT_EQ(tool("562").first, "Network-state tracking information:\n\nNetwork-state tracking is disabled. State "
                                 "information is available only in enabled mode.\n\n");
    // The switch is still 0 here, yet the error replaces the disabled notice, so the failed read
    // is handled first. The result stays 0.
    dp_.cfg_fails = true;
    EXPECT_EQ(tool(nullptr), std::make_pair(std::string("Error: api failed to get info\n\n"), 0));
    EXPECT_EQ(capture_rcli([] { kr_show_beacon_cfg(nullptr); }),
              "Network-state tracking configuration\nError: api failed to get info\n\n");
}

TEST_F(TrackingViews, SupervisorGetsOnePortChannelPerCall)
{
    const std::string golden = read_golden("show_tracking.txt");
    // No packet table for the supervisor.
    auto without_packets = [](std::string b) {
        // Keeps the newline that ends the line before the table and drops everything after it.
        size_t at = b.find("\n       Time");
        return at == std::string::npos ? b : b.substr(0, at + 1);
    };
    auto [first, rc, cookie] = remote(nullptr);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(first, "Network-state tracking information:\n\nNetwork-state tracking state information:\n\n" +
                         without_packets(block(golden, "Port-channel index 0")));
    // The cookie is the next index to look at, not the one just printed: after index 0 it is 1.
    EXPECT_EQ(cookie, 1u);
    auto [second, rc2, cookie2] = remote("cookie 1");
    EXPECT_EQ(rc2, 0);
    // Starting from index 1, the call passes over the channel with one sub-group, reports index 3
    // as unreadable and still goes on to print index 5. A failed read therefore does not use up
    // the piece, and the cookie becomes 5 + 1 = 6.
    EXPECT_EQ(second, "Error: api failed to get info(11204)\n\n" + without_packets(block(golden, "Port-channel index 5")));
    EXPECT_EQ(cookie2, 6u);
    EXPECT_EQ(remote("cookie 6"), std::make_tuple(std::string(), 0, 0u)) << "nothing more";
    // The LTLs 561 to 568 stand for the indexes 0 to 7, so 8 is past the table and ends quietly.
    EXPECT_EQ(remote("cookie 8"), std::make_tuple(std::string(), 0, 0u));
    EXPECT_EQ(remote("cookie"), std::make_tuple(std::string("Error : no cookie param received \n"), -1, 12345u));
    // A single channel asked for by LTL comes without headings and sets the cookie to 0, as
    // nothing follows.
    EXPECT_EQ(remote("566"), std::make_tuple(without_packets(block(golden, "Port-channel index 5")), 0, 0u));
    EXPECT_EQ(std::get<1>(remote("17")), -1);
    dp_.cfg[0] = 0;
    auto [off, rc3, cookie3] = remote(nullptr);
    // Compares only the text before the first channel, where the notice has to appear in both its
    // wordings.
    EXPECT_EQ(off.substr(0, off.find("Port-channel index")),
              "Network-state tracking information:\n\nNetwork-state tracking is disabled. State information is "
              "available only in enabled mode.\n\nNetwork-state tracking state information:\n\n  Network-state "
              "tracking is in disabled mode. State information is available only in enabled mode.\n\n");
    EXPECT_EQ(cookie3, 1u);
}

}  // namespace
