// The ACL-flow and ACL-log views against a scripted data path: a flow table
// served in pieces of at most 3000 behind a cookie (the key of the last flow
// returned), the flow counts, the logging configuration and both debug
// blocks; outputs compared with golden files of tests/golden/tools/acllog.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fake_dp.h"
#include "if_index.h"
#include "kr_bytes.h"
#include "rix_cmd_handlers.h"

namespace {

using bytes = std::vector<uint8_t>;

// Builds one flow record as the data path would return it, the key fields first looked up by
// offset. The record starts zeroed because whole keys are compared byte by byte later, including
// bytes that no field sets.
bytes ipv4_flow(const char *src, const char *dst, uint16_t sport, uint16_t dport, uint16_t proto, uint8_t dir,
                uint8_t action, uint64_t packets, uint32_t ifidx)
{
    bytes f(KR_ACLFLOW_DATA_SIZE, 0);
    in_addr a{}, b{};
    inet_pton(AF_INET, src, &a);
    inet_pton(AF_INET, dst, &b);
    kr_put_le32(&f[KR_ACLFLOW_KEY_SRCIP], ntohl(a.s_addr));
    kr_put_le32(&f[KR_ACLFLOW_KEY_DSTIP], ntohl(b.s_addr));
    kr_put_le16(&f[KR_ACLFLOW_KEY_SRCPORT], sport);
    kr_put_le16(&f[KR_ACLFLOW_KEY_DSTPORT], dport);
    kr_put_le16(&f[KR_ACLFLOW_KEY_PROTO], proto);
    f[KR_ACLFLOW_KEY_DIR] = dir;
    f[KR_ACLFLOW_KEY_ACTION] = action;
    // Type 1 marks an IPv4 key. The IPv6 record built further down uses 2, and the layer 2 record
    // leaves the byte at 0.
    f[KR_ACLFLOW_KEY_TYPE] = 1;
    kr_put_le64(&f[KR_ACLFLOW_DATA_PACKETS], packets);
    kr_put_le32(&f[KR_ACLFLOW_DATA_IF_INDEX], ifidx);
    return f;
}

// Makes the interface index of a virtual Ethernet port; only the third argument varies, so
// different n give the flows different interfaces.
uint32_t vnic(uint32_t n)
{
    if_index_t i = 0;
    if_index_lveth_init(&i, 3, n, 0);
    return i;
}

// The table the scripted data path serves: 652 walks it in order, after the
// flow whose key the request's cookie holds.
struct FlowDp : FakeDp {
    std::vector<bytes> flows;
    // Grows in step with replied: each accepted 652 call adds one entry to both, so request r and
    // reply r belong together.
    std::vector<bytes> requests;      // each 652 request as sent
    std::vector<uint32_t> replied;    // flows in each reply
    // The records are sized up front, and a read whose buffer has any other size is answered with
    // 2.
    bytes config = bytes(KR_ACLLOG_CONFIG_SIZE, 0), flowdbg = bytes(KR_ACLFLOW_DBGSTATS_SIZE, 0),
          helperdbg = bytes(KR_ACLLOG_DBGSTATS_SIZE, 0);
    uint16_t permits = 0, denies = 0;
    uint32_t fresh = 0;

    FlowDp()
    {
        // The hook below is a plain function pointer and cannot capture this, so it finds its
        // object through this static pointer. Only one FlowDp can serve calls at a time.
        current = this;
        // The previous hook has to be saved before it is replaced, otherwise the destructor would
        // put back the fake one.
        saved2_ = rix_dpa_call2;
        rix_dpa_call2 = [](uint32_t op, uint32_t, uint32_t flags, void *b1, uint32_t s1, uint32_t *, void *b2,
                           uint32_t s2, uint32_t *) -> int {
            // A request with another operation, other flags or a wrong buffer size gets result 2
            // and is not recorded, so the request counts in the tests cover well-formed requests
            // only.
            if (op != KR_OP_GET_ACLFLOWS_DETAIL || flags != 0x0B || s1 != KR_ACLFLOW_DETAIL_REQ_SIZE ||
                s2 != KR_ACLFLOW_UPDMSG_SIZE)
                return 2;
            return current->detail(static_cast<uint8_t *>(b1), static_cast<uint8_t *>(b2));
        };
        answer = [this](const fake_call_t &c, uint8_t *buf, uint32_t size) -> int {
            auto copy = [&](const bytes &rec) {
                if (size != rec.size()) return 2;
                memcpy(buf, rec.data(), size);
                return 0;
            };
            switch (c.opcode) {
            case KR_OP_GET_ACLFLOW_STATS: {
                // The record is built anew on every call from the three counters, so a test can
                // set them at any time.
                bytes s(KR_ACLFLOW_STATS_SIZE, 0);
                kr_put_le16(&s[KR_ACLFLOW_STATS_ALLOW], permits);
                kr_put_le16(&s[KR_ACLFLOW_STATS_DENY], denies);
                kr_put_le32(&s[KR_ACLFLOW_STATS_NEW], fresh);
                return copy(s);
            }
            case KR_OP_GET_ACLLOG_CONFIG: return copy(config);
            case KR_OP_GET_ACLFLOW_DBGSTATS: return copy(flowdbg);
            case KR_OP_GET_ACLLOG_DBGSTATS: return copy(helperdbg);
            case KR_OP_FLUSH_ACLFLOWS:
            case KR_OP_CLEAR_ACLFLOW_DBGSTATS:
            // Flush and clear carry no data: they succeed only with flags 16 and a null buffer.
            case KR_OP_CLEAR_ACLLOG_DBGSTATS: return c.flags == 16 && buf == nullptr ? 0 : 2;
            default: return 2;
            }
        };
    }
    ~FlowDp() { rix_dpa_call2 = saved2_; }

    // Serves one piece of the flow table. It finds the start from the cookie, copies matching
    // flows until the requested maximum, and leaves in the reply the cookie that the next request
    // must send back.
    int detail(uint8_t *req, uint8_t *reply)
    {
        requests.emplace_back(req, req + KR_ACLFLOW_DETAIL_REQ_SIZE);
        const uint32_t filter = kr_get_le32(req + KR_ACLFLOW_DETAIL_FILTER);
        const uint32_t max = kr_get_le32(req + KR_ACLFLOW_DETAIL_COUNT);
        const uint8_t *cookie = req + KR_ACLFLOW_DETAIL_COOKIE;
        size_t i = 0;
        // A zero valid word means start at the first flow. Otherwise the walk stops at the flow
        // with the cookie's key and steps past it. An unknown key leaves the index beyond the end,
        // so the reply holds no flows.
        if (kr_get_le32(cookie + KR_ACLFLOW_COOKIE_VALID) != 0) {
            while (i < flows.size() && memcmp(flows[i].data(), cookie, KR_ACLFLOW_KEY_SIZE) != 0) i++;
            i++;
        }
        uint32_t n = 0;
        for (; i < flows.size() && n < max; i++) {
            const uint8_t action = flows[i][KR_ACLFLOW_KEY_ACTION];
            // Filter 2 takes both actions; 0 and 1 are compared with the flow's action directly. A
            // skipped flow does not use up the maximum.
            if (filter != 2 && action != filter) continue;
            memcpy(reply + KR_ACLFLOW_UPD_FLOWS + n * KR_ACLFLOW_DATA_SIZE, flows[i].data(), KR_ACLFLOW_DATA_SIZE);
            // Each copied flow overwrites the cookie, so the last one returned remains. Skipped
            // flows never become the cookie.
            memcpy(reply + KR_ACLFLOW_UPD_COOKIE, flows[i].data(), KR_ACLFLOW_KEY_SIZE);
            n++;
        }
        kr_put_le32(reply + KR_ACLFLOW_UPD_COUNT, n);
        // A full reply is taken as a sign that more may follow. With 7000 flows and a maximum of
        // 3000 the flags are 1, 1 and 0; a table of exactly 3000 would still be marked as
        // continuing, and the next reply would be empty.
        kr_put_le32(reply + KR_ACLFLOW_UPD_COOKIE + KR_ACLFLOW_COOKIE_VALID, n == max ? 1 : 0);
        replied.push_back(n);
        return 0;
    }

private:
    static inline FlowDp *current = nullptr;
    rix_dpa_call2_fn_t saved2_ = nullptr;
};

class AclflowViews : public ::testing::Test {
protected:
    // These two are globals outside the fixture, so a test that plays the supervisor would
    // otherwise change the output of the tests after it.
    void TearDown() override
    {
        rix_rcli_fromdpa = 0;
        rix_rcli_more_output = 0;
    }
    // Runs a command handler with its output captured and checks its result on the way, so callers
    // compare text only. Handlers that should refuse pass the result they expect as want.
    static std::string run(int (*fn)(const char *), const char *args, int want = 0)
    {
        return capture_rcli([&] { EXPECT_EQ(fn(args), want); });
    }
    // The framework builds a new fixture for each test, so every test starts with an empty table,
    // zeroed records and no recorded requests.
    FlowDp dp_;
};

TEST_F(AclflowViews, FlowCounts)
{
    dp_.permits = 1200;
    dp_.denies = 7;
    // 65536 does not fit in 16 bits, so this value shows that the count of new flows is read as a
    // 32-bit field, unlike the two before it.
    dp_.fresh = 65536;
    EXPECT_EQ(run(kr_show_aclflow_stats, nullptr), read_golden("acllog/show_aclflow_stats.txt"));
    EXPECT_EQ(dp_.opcodes(), std::vector<uint32_t>{KR_OP_GET_ACLFLOW_STATS});
    // A failed read prints the zeroed record.
    dp_.answer = [](const fake_call_t &, uint8_t *, uint32_t) { return 2; };
    EXPECT_EQ(run(kr_show_aclflow_stats, nullptr),
              "Current Flow stats: \n    Permit Flows:           0 \n    Deny Flows:             0 \n"
              "    Current New Flows:      0 \n");
}

TEST_F(AclflowViews, FlowsOfEveryKind)
{
    // The second flow carries the largest values for its fields, a port of 65535 and a packet
    // count of 2^64 - 1, to cover the widest output and unsigned printing.
    dp_.flows = {ipv4_flow("10.0.0.1", "10.0.0.2", 1024, 80, 6, 0, 0, 12, 0),
                 ipv4_flow("192.168.100.200", "172.16.0.255", 53, 65535, 17, 1, 1, 18446744073709551615ull, vnic(7))};
    bytes l2(KR_ACLFLOW_DATA_SIZE, 0);
    // One run of twelve bytes sets both addresses, the destination directly after the source.
    put_hex(l2.data(), KR_ACLFLOW_KEY_SMAC, "00 11 22 33 44 55 ff ee dd cc bb 0a");
    // 0x0806 is the EtherType of ARP. The key type and the action stay 0, so this is a permitted
    // layer 2 flow.
    kr_put_le16(&l2[KR_ACLFLOW_KEY_ETHERTYPE], 0x0806);
    l2[KR_ACLFLOW_KEY_DIR] = 1;
    kr_put_le64(&l2[KR_ACLFLOW_DATA_PACKETS], 3);
    kr_put_le32(&l2[KR_ACLFLOW_DATA_IF_INDEX], vnic(2));
    dp_.flows.push_back(l2);
    bytes v6(KR_ACLFLOW_DATA_SIZE, 0);
    // IPv6 addresses go into the key as inet_pton writes them, in network order, unlike the IPv4
    // ones, which are stored as little-endian numbers.
    inet_pton(AF_INET6, "2001:db8::1", &v6[0]);
    inet_pton(AF_INET6, "2001:db8::2", &v6[KR_ACLFLOW_KEY_V6_DST]);
    kr_put_le16(&v6[KR_ACLFLOW_KEY_V6_SRCPORT], 40000);
    kr_put_le16(&v6[KR_ACLFLOW_KEY_V6_DSTPORT], 443);
    kr_put_le16(&v6[KR_ACLFLOW_KEY_V6_PROTO], 6);
    v6[KR_ACLFLOW_KEY_TYPE] = 2;
    v6[KR_ACLFLOW_KEY_ACTION] = 1;
    kr_put_le64(&v6[KR_ACLFLOW_DATA_PACKETS], 5);
    dp_.flows.push_back(v6);

    const std::string all = run(kr_show_aclflow_detail, nullptr);
    EXPECT_EQ(all, read_golden("acllog/show_aclflows.txt"));
    EXPECT_NE(all.find("srcmac 001122334455 dstmac ffeeddccbb0aEgress permit pktstats 3\n"), std::string::npos)
        << "the MACs in the frame's order";
    // Four flows are fewer than the maximum, so the first reply already ends the listing.
    ASSERT_EQ(dp_.requests.size(), 1u);
    bytes first(KR_ACLFLOW_DETAIL_REQ_SIZE, 0);
    kr_put_le32(&first[KR_ACLFLOW_DETAIL_FILTER], 2);
    kr_put_le32(&first[KR_ACLFLOW_DETAIL_COUNT], 3000);
    // Comparing the whole request also catches a stray byte in a field that nobody set.
    EXPECT_EQ(dp_.requests[0], first) << "both actions, 3000 at most, a zero cookie";
}

TEST_F(AclflowViews, FilterWords)
{
    dp_.flows = {ipv4_flow("10.0.0.1", "10.0.0.2", 1, 2, 6, 0, 0, 1, 0), ipv4_flow("10.0.0.3", "10.0.0.4", 3, 4, 17, 0, 1, 1, 0)};
    const std::string golden = read_golden("acllog/show_aclflows.txt");
    // The heading is the golden file's first line with its line end, taken from there so the text
    // is not repeated here.
    const std::string heading = golden.substr(0, golden.find('\n') + 1);
    struct {
        const char *args;
        int result;
        int filter;   // -1: no request
    } cases[] = {{"permit", 0, 0}, {"permitted", 0, 0}, {"deny", 0, 1}, {"denyall", 0, 1},
                 {"", 0, 2},       {"allow", -1, -1},  {"perm", -1, -1}, {"den", -1, -1}};
    // The words match by prefix of the argument: "permitted" counts as permit, but the shortened
    // "perm" matches nothing and is refused. An empty argument selects both actions, as filter 2.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.args);
        dp_.requests.clear();
        const std::string out = run(kr_show_aclflow_detail, c.args, c.result);
        if (c.filter < 0) {
            EXPECT_EQ(out, "") << "not even the heading";
            EXPECT_TRUE(dp_.requests.empty());
            // A refused word leaves no request to look at, and the checks below would index an
            // empty vector.
            continue;
        }
        ASSERT_EQ(dp_.requests.size(), 1u);
        EXPECT_EQ(kr_get_le32(&dp_.requests[0][KR_ACLFLOW_DETAIL_FILTER]), (uint32_t)c.filter);
        // A search limited to position 0 tests whether the output starts with the heading.
        EXPECT_EQ(out.rfind(heading, 0), 0u);
        // The table has one permitted and one denied flow, so both actions give the heading and
        // two rows, a single action the heading and one.
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.filter == 2 ? 3 : 2);
    }
}

TEST_F(AclflowViews, AnEmptyTableAndOneOfSevenThousandFlows)
{
    std::string out = run(kr_show_aclflow_detail, nullptr);
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "the heading once";
    // An empty table costs one request, whose reply of 0 flows ends the loop.
    EXPECT_EQ(dp_.requests.size(), 1u);

    dp_.requests.clear();
    // The empty listing above has already recorded a reply of 0 flows, which would spoil the
    // comparison with the three expected replies.
    dp_.replied.clear();
    for (uint32_t i = 0; i < 7000; i++)
        dp_.flows.push_back(ipv4_flow("10.0.0.1", "10.0.0.2", (uint16_t)(1000 + i), 80, 6, 0, 0, i, 0));
    out = capture_stdout([&] { EXPECT_EQ(kr_show_aclflow_detail(nullptr), 0); });
    EXPECT_EQ(dp_.replied, (std::vector<uint32_t>{3000, 3000, 1000}));
    ASSERT_EQ(dp_.requests.size(), 3u);
    // Each request goes on after the last flow of the reply before it.
    for (size_t r = 1; r < 3; r++) {
        SCOPED_TRACE(r);
        // Request 1 must carry the key of flow 2999 and request 2 that of flow 5999. The source
        // ports 1000 to 7999 make every key different, so a cookie identifies exactly one flow.
        const bytes &last = dp_.flows[r * 3000 - 1];
        EXPECT_TRUE(std::equal(last.begin(), last.begin() + KR_ACLFLOW_KEY_SIZE,
                               dp_.requests[r].begin() + KR_ACLFLOW_DETAIL_COOKIE));
        EXPECT_EQ(kr_get_le32(&dp_.requests[r][KR_ACLFLOW_DETAIL_COOKIE + KR_ACLFLOW_COOKIE_VALID]), 1u);
    }
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 7001);
    // This is the last flow: index 6999 gives source port 1000 + 6999 = 7999 and 6999 packets.
    EXPECT_NE(out.find(" 7999      80     6 Ingress   permit   6999\n"), std::string::npos);

    // From the supervisor: everything at once, as far as the buffer holds, and no continuation.
    rix_rcli_fromdpa = 1;
    // A leftover value that the view must overwrite with 0, so an untouched variable cannot pass
    // for no continuation.
    rix_rcli_more_output = 77;
    out = run(kr_show_aclflow_detail, nullptr);
    EXPECT_EQ(rix_rcli_more_output, 0u);
    // The output was cut by the buffer and not earlier: less than RIX_RCLI_MIN_ROOM is left
    // unused.
    EXPECT_GT(out.size(), (size_t)RIX_RCLI_BUFFER_SIZE - RIX_RCLI_MIN_ROOM);
    // Three requests from the listing above plus three more: the whole table is still read
    // although not all of it fits.
    EXPECT_EQ(dp_.requests.size(), 6u);
}

TEST_F(AclflowViews, LoggingConfiguration)
{
    uint8_t *c = dp_.config.data();
    // The first byte is the status; setting it to 1 further down turns the printed status to
    // disabled, so 0 stands for the other state.
    c[0] = 0;
    kr_put_le16(c + 2, 4000);
    kr_put_le16(c + 4, 5000);
    kr_put_le32(c + 6, 300);
    c[10] = 23;
    c[11] = 6;
    kr_put_le32(c + 12, 1);
    kr_put_le32(c + 16, 0x0a000001);
    kr_put_le32(c + 32, 1);
    kr_put_le32(c + 36, 0xc0a80a0b);
    kr_put_le16(c + 52, 514);
    kr_put_le16(c + 54, 7);
    kr_put_le32(c + 60, 0xac100001);
    kr_put_le16(c + 78, 3);
    EXPECT_EQ(run(kr_show_acllog_config, nullptr), read_golden("acllog/show_acllog_config.txt"));
    c[0] = 1;
    const std::string off = run(kr_show_acllog_config, nullptr);
    EXPECT_NE(off.find("    Status:             disabled \n"), std::string::npos) << off;
    EXPECT_EQ(dp_.opcodes(), (std::vector<uint32_t>{KR_OP_GET_ACLLOG_CONFIG, KR_OP_GET_ACLLOG_CONFIG}));
}

TEST_F(AclflowViews, DebugCounters)
{
    uint8_t *f = dp_.flowdbg.data();
    // Each counter gets its own value, 100 plus its index, so two counters printed in each other's
    // place show up against the golden file.
    for (uint32_t i = 0; i < KR_ACLFLOW_DBG_COUNTERS; i++) kr_put_le64(f + 8 * i, 100 + i);
    // This is counter 19 (152 / 8), the divisor of the averages. It has to be cleared after the
    // loop, which set it to 119, to cover the case with nothing to divide by.
    kr_put_le64(f + 152, 0);   // no timed operations
    const uint16_t buckets[8] = {8000, 150, 30, 8, 2, 1, 0, 1};   // the last: a chain of 9
    for (int i = 0; i < 8; i++) kr_put_le16(f + KR_ACLFLOW_DBG_HIST + 2 * i, buckets[i]);
    for (uint32_t i = 0; i < 16; i++) kr_put_le64(dp_.helperdbg.data() + 8 * i, 1000 * (i + 1));
    EXPECT_EQ(run(kr_show_aclflow_dbgstats, nullptr), read_golden("acllog/show_aclflow_dbgstats.txt"));
    // One command reads both debug blocks, the flow table's first.
    EXPECT_EQ(dp_.opcodes(), (std::vector<uint32_t>{KR_OP_GET_ACLFLOW_DBGSTATS, KR_OP_GET_ACLLOG_DBGSTATS}));

    // Timed operations: the averages truncate.
    kr_put_le64(f + 152, 7);
    // 100 cycles over 7 operations give 14, and the 6 set at offset 176 give 0, so neither average
    // is rounded up.
    kr_put_le64(f + 160, 100);
    kr_put_le64(f + 176, 6);
    const std::string out = run(kr_show_aclflow_dbgstats, nullptr);
    EXPECT_NE(out.find("    FlowLookupAvgCycles :  14 \n"), std::string::npos) << out;
    EXPECT_NE(out.find("    FlowProcessAvgCycles:  0 \n"), std::string::npos) << out;
}

TEST_F(AclflowViews, FlushAndClear)
{
    EXPECT_EQ(run(kr_flush_aclflows, nullptr), "");
    EXPECT_EQ(run(kr_clear_aclflow_dbgstats, nullptr), "");
    // The flush is a single operation, while the clear command resets both debug blocks and so
    // sends two.
    EXPECT_EQ(dp_.opcodes(), (std::vector<uint32_t>{KR_OP_FLUSH_ACLFLOWS, KR_OP_CLEAR_ACLFLOW_DBGSTATS,
                                                    KR_OP_CLEAR_ACLLOG_DBGSTATS}));
    for (const fake_call_t &c : dp_.calls) EXPECT_EQ(c.flags, 16u) << c.opcode;
}

}  // namespace
