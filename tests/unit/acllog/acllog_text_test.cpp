// The ACL-log texts of each flow type and the fill-level reports, the
// reports read back as datagrams by the tests' listener on 127.0.0.1 as the
// one configured server. No data path: the supervisor's time is "-".
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "kr_bytes.h"
#include "kracllog_int.h"
#include "kracllogagent.h"
#include "krdpa_contract.h"
#include "krdpa_thread.h"
#include "krheap.h"
#include "syslog_listener.h"

namespace {

using bytes = std::vector<uint8_t>;

// These are the real socket functions, so each report leaves as a datagram that the listener can
// receive.
const sl_ops_t kUdp = {sl_sock_open, sl_sock_close, sl_sock_send, sl_get_dov_timestamp};

// The configuration block with server slot 'slot' at 127.0.0.1:'port'.
void set_server(uint32_t slot, uint32_t type, uint16_t port, uint16_t level)
{
    // Writes straight into the agent's block. The address is stored as a host-order number in
    // little-endian bytes, and the level decides whether the slot counts as a destination.
    uint8_t *s = acllog_conf + KR_ACLLOG_C_SERVERS + slot * KR_ACLLOG_SRVR_SIZE;
    kr_put_le32(s + KR_ACLLOG_IPADDR_TYPE, type);
    kr_put_le32(s + KR_ACLLOG_IPADDR_ADDR, INADDR_LOOPBACK);
    kr_put_le16(s + KR_ACLLOG_SRVR_PORT, port);
    kr_put_le16(s + KR_ACLLOG_SRVR_LOG_LEVEL, level);
}

// kr_acllog_set_dov_ip takes the buffer over, so it must come from the agent's heap. A later call
// with null releases it, which the empty-heap check in TearDown relies on. The text has to fit
// KR_ACLLOG_DOV_IP_SIZE with its terminator.
void set_dov(const char *t)
{
    char *p = static_cast<char *>(kr_heap_alloc(kr_agent_heap, KR_ACLLOG_DOV_IP_SIZE));
    memset(p, 0, KR_ACLLOG_DOV_IP_SIZE);
    strcpy(p, t);
    kr_acllog_set_dov_ip(p);
}

// The fixture sets up by hand what the reporting functions need: heap, locks, configuration,
// syslog client and address text. The functions are then called on the test's own thread, with no
// helper running.
class AcllogText : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(kr_agent_heap_init(), 0);
        ASSERT_EQ(krdpa_mutex_create(&mutex_acllog_conf), 0);
        ASSERT_EQ(krdpa_mutex_create(&mutex_aclflow_q), 0);
        memset(acllog_conf, 0, sizeof acllog_conf);
        // The defaults have to be written before the server slot below, or they would overwrite
        // it.
        init_acllog_conf();
        ASSERT_TRUE(rx.ok());
        set_server(0, 1, rx.port(), 7);
        // The name given here is the one that appears in the header of each expected datagram.
        ASSERT_EQ(sl_open(nullptr, "rq9-acllog", nullptr, &kUdp, &acllog_sl_hdl), 0);
        kr_acllog_init();   // no data path: no UUID, levels and counters at 0
        set_dov("10.0.0.9");
    }
    void TearDown() override
    {
        // The address text, the syslog client and the queued notifications are all released before
        // the heap is checked for leftovers. The queue is emptied while its lock still exists.
        kr_acllog_set_dov_ip(nullptr);
        sl_close(acllog_sl_hdl);
        acllog_sl_hdl = nullptr;
        kr_acllog_drop_queue();
        krdpa_mutex_destroy(mutex_aclflow_q);
        mutex_aclflow_q = nullptr;
        krdpa_mutex_destroy(mutex_acllog_conf);
        mutex_acllog_conf = nullptr;
        EXPECT_EQ(kr_agent_heap->bytes, 0u);
        kr_agent_heap_exit();
    }
    static std::string text_of(const bytes &flow)
    {
        char t[KR_ACLLOG_TEXT_SIZE];
        // A refused flow becomes a marker text, so tests can compare refusals and real texts in
        // the same way.
        if (prepare_flow_message(flow.data(), t) != 0) return "<refused>";
        return t;
    }
    // The datagrams that came since the last look, as text.
    std::vector<std::string> fresh(size_t expect, int ms = 500)
    {
        // The listener's list keeps growing, so the wait is for the total, those already seen plus
        // those expected. When none is expected it still waits 30 ms, to give an unwanted datagram
        // time to arrive. Extra ones are returned too and make the caller's comparison fail.
        const auto &got = rx.wait(seen + expect, expect == 0 ? 30 : ms);
        std::vector<std::string> out;
        for (; seen < got.size(); seen++) out.push_back(got[seen].text());
        return out;
    }
    // Takes a byte offset into a copy of the counters, each 64 bits and little-endian. Per-server
    // counters follow one another 8 bytes apart.
    static uint64_t counter(uint32_t at)
    {
        uint8_t c[128];
        kr_acllog_dbgstats_copy(c);
        return kr_get_le64(c + at);
    }

    syslog_rx::listener rx;
    size_t seen = 0;
};

// An all-zero flow record with just its type set: 0 for layer 2, 1 for IPv4, 2 for IPv6. Other
// tests rely on every field they do not fill being 0.
bytes flow(uint8_t type)
{
    bytes f(KR_ACLFLOW_DATA_SIZE, 0);
    f[KR_ACLFLOW_KEY_TYPE] = type;
    return f;
}

bytes ipv4_flow(uint16_t proto)
{
    bytes f = flow(1);
    kr_put_le32(&f[KR_ACLFLOW_KEY_SRCIP], 0x0a000001);
    kr_put_le32(&f[KR_ACLFLOW_KEY_DSTIP], 0x0a000002);
    kr_put_le16(&f[KR_ACLFLOW_KEY_SRCPORT], 1024);
    kr_put_le16(&f[KR_ACLFLOW_KEY_DSTPORT], 80);
    kr_put_le16(&f[KR_ACLFLOW_KEY_PROTO], proto);
    kr_put_le64(&f[KR_ACLFLOW_DATA_PACKETS], 12);
    return f;
}

TEST_F(AcllogText, FlowTexts)
{
    // The RIX ID is empty because no data path supplied one, and the source interface is empty
    // because this flow leaves its port field at 0. The IPv6 flow below sets 49 and gets it
    // printed.
    EXPECT_EQ(text_of(ipv4_flow(6)),
              "DOV ID: 10.0.0.9, RIX ID: \n"
              "Source IP: 10.0.0.1, Destination IP: 10.0.0.2\n"
              "Source Port: 1024, Destination Port: 80\n"
              "Source Interface: , Protocol: \"TCP\"(6), Hit-count = 12\n");
    // A protocol without a name still shows its number, so the log line stays useful.
    EXPECT_NE(text_of(ipv4_flow(141)).find("Protocol: \"unknown\"(141)"), std::string::npos);
    EXPECT_NE(text_of(ipv4_flow(17)).find("Protocol: \"UDP\"(17)"), std::string::npos);

    bytes v6 = flow(2);
    const uint8_t src[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x01};
    memcpy(&v6[0], src, 16);
    for (int i = 0; i < 16; i++) v6[KR_ACLFLOW_KEY_V6_DST + i] = (uint8_t)(0xf0 + i);
    kr_put_le16(&v6[KR_ACLFLOW_KEY_V6_SRCPORT], 5353);
    kr_put_le16(&v6[KR_ACLFLOW_KEY_V6_DSTPORT], 53);
    kr_put_le16(&v6[KR_ACLFLOW_KEY_V6_PROTO], 17);
    kr_put_le16(&v6[KR_ACLFLOW_KEY_LTL], 49);
    kr_put_le64(&v6[KR_ACLFLOW_DATA_PACKETS], 3);
    EXPECT_EQ(text_of(v6),
              "DOV ID: 10.0.0.9, RIX ID: \n"
              "Source IP: 201:DB8:00:00:00:00:00:01\n"
              "Destination IP: F0F1:F2F3:F4F5:F6F7:F8F9:FAFB:FCFD:FEFF\n"
              "Source Port: 5353, Destination Port: 53\n"
              "Source Interface: 49, Protocol: \"UDP\"(17), Hit-count = 3\n");

    // The MACs in the order the frame carried them.
    bytes l2 = flow(0);
    const uint8_t macs[12] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0x0a, 0x0b, 0x0c, 0x0d, 0xee};
    memcpy(&l2[0], macs, 12);
    kr_put_le16(&l2[KR_ACLFLOW_KEY_ETHERTYPE], 0x0806);
    kr_put_le16(&l2[KR_ACLFLOW_KEY_LTL], 50);
    kr_put_le64(&l2[KR_ACLFLOW_DATA_PACKETS], 1);
    // The EtherType is printed in decimal, so 0x0806 reads 2054. MAC bytes are in hexadecimal
    // without a leading zero.
    EXPECT_EQ(text_of(l2),
              "DOV ID: 10.0.0.9, RIX ID: \n"
              "Source MAC: 0:11:22:33:44:55\n"
              "Destination MAC: 2:A:B:C:D:EE\n"
              "Source Interface: 50, EtherType: 2054, Hit-count = 1\n");

    EXPECT_EQ(text_of(flow(3)), "<refused>");
    char t[KR_ACLLOG_TEXT_SIZE];
    EXPECT_EQ(prepare_flow_message(nullptr, t), -1);
    kr_acllog_set_dov_ip(nullptr);
    // Searching backwards from position 0 can match only at the start, so this tests the beginning
    // of the text. Without an address text the ID reads "unknown".
    EXPECT_EQ(text_of(ipv4_flow(6)).rfind("DOV ID: unknown, ", 0), 0u);
}

// The names are the registry's keywords, which netbase's file carries as
// its names or aliases; the agent's own names for 4, 135 and 137, the
// numbers without a keyword, and 124, whose keyword netbase shortens, differ.
TEST_F(AcllogText, ProtocolNamesAgreeWithNetbase)
{
    std::ifstream in("/etc/protocols");
    if (!in) GTEST_SKIP() << "no /etc/protocols (netbase)";
    // The parameter is an unsigned char because tolower is undefined for negative values, which a
    // plain char may hold. Case is ignored since the two sources write their names differently.
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return (char)std::tolower(c); });
        return s;
    };
    std::map<uint32_t, std::set<std::string>> names;
    std::string line;
    while (std::getline(in, line)) {
        // Cuts the comment off. On a line without '#', find returns npos and the whole line is
        // kept.
        line = line.substr(0, line.find('#'));
        std::istringstream ls(line);
        std::string name, alias;
        uint32_t n;
        // Blank lines and lines that were only a comment have no name and number to read and are
        // passed over.
        if (!(ls >> name >> n)) continue;
        names[n].insert(lower(name));
        while (ls >> alias) names[n].insert(lower(alias));
    }
    // Guards the comparison itself: if the file were parsed into nothing, the loop below would
    // pass without checking a name.
    ASSERT_GT(names.size(), 40u);
    const std::set<uint32_t> differ = {4, 61, 63, 68, 99, 114, 124, 135, 137};
    for (const auto &[n, set] : names) {
        // Numbers above 140 are not compared, since 141 already has the name "unknown" on the
        // agent's side.
        if (n > 140 || differ.count(n) != 0) continue;
        EXPECT_EQ(set.count(lower(kr_acllog_protocol_name(n))), 1u) << n << " " << kr_acllog_protocol_name(n);
    }
    EXPECT_STREQ(kr_acllog_protocol_name(4), "IP");
    EXPECT_STREQ(kr_acllog_protocol_name(135), "Mobility Header");
    EXPECT_STREQ(kr_acllog_protocol_name(137), "MPLS in IP");
    EXPECT_STREQ(kr_acllog_protocol_name(61), "any host internal protocol");
    EXPECT_STREQ(kr_acllog_protocol_name(141), "unknown");
}

TEST_F(AcllogText, FillLevels)
{
    // Level 1 starts at 75 percent, 2 at 90 and 3 at 100, with nothing above 3. For a limit of
    // 1000, 749 is still level 0 and 750 is level 1. A limit of 0 gives level 0 whatever the
    // count.
    struct Case {
        uint16_t count, max, level;
    } cases[] = {{749, 1000, 0}, {750, 1000, 1}, {899, 1000, 1}, {900, 1000, 2},
                 {1000, 1000, 3}, {1200, 1000, 3}, {5000, 0, 0}, {0, 0, 0}};
    for (const Case &c : cases) {
        // Starting from 9, a value outside the range of levels, shows whether the function wrote
        // its result.
        uint16_t level = 9;
        EXPECT_EQ(kr_acllog_calc_flow_level(c.count, c.max, &level), 0);
        EXPECT_EQ(level, c.level) << c.count << " of " << c.max;
    }
    EXPECT_EQ(kr_acllog_calc_flow_level(1, 1, nullptr), -1);
}

// Each level is reported once as it is first reached, by kind.
TEST_F(AcllogText, FlowFullReportsPerCycle)
{
    struct Kind {
        const char *what, *msgid;
        uint32_t stats_at, limit_at;
    } kinds[] = {{"permit", "ACLLOG-MAX-PERMIT-FLOW-REACHED", KR_ACLFLOW_STATS_ALLOW, KR_ACLLOG_C_MAX_ALLOW},
                 {"deny", "ACLLOG-MAX-DENY-FLOW-REACHED", KR_ACLFLOW_STATS_DENY, KR_ACLLOG_C_MAX_DENY}};
    for (const Kind &k : kinds) {
        SCOPED_TRACE(k.what);
        // Both limits are raised to 5000 and then only the tested one is lowered to 1000, so the
        // other kind has no part in the reports.
        kr_put_le16(acllog_conf + KR_ACLLOG_C_MAX_ALLOW, 5000);
        kr_put_le16(acllog_conf + KR_ACLLOG_C_MAX_DENY, 5000);
        kr_put_le16(acllog_conf + k.limit_at, 1000);
        kr_acllog_reset_flowfull_limits();
        // One call stands for one look of the helper at the flow statistics. Only the tested kind
        // has a count, the other stays at 0.
        auto cycle = [&](uint16_t count) {
            uint8_t st[KR_ACLFLOW_STATS_SIZE] = {};
            kr_put_le16(st + k.stats_at, count);
            EXPECT_EQ(kr_acllog_chk_send_flowfull(st), 0);
        };
        auto percents = [&](size_t n) {
            std::vector<std::string> p;
            for (const std::string &d : fresh(n)) {
                // The priority 38 is syslog's facility times 8 plus severity, here 4 * 8 + 6. The
                // dash after the version is the missing time.
                EXPECT_EQ(d.rfind(std::string("<38>1 - 10.0.0.9 rq9-acllog - ") + k.msgid + " - The number of ACL log " +
                                      k.what + "-flows has reached ",
                                  0),
                          0u)
                    << d;
                // Skips the 8 characters of "reached " and keeps the percentage and count.
                p.push_back(d.substr(d.find("reached ") + 8));
            }
            return p;
        };
        // The counter is not reset between the two kinds, so the difference from this value is
        // checked.
        uint64_t sent = counter(KR_ACLLOG_DBG_FLOWFULL);
        // 700 is below every level, 750, 900 and 1000 each reach a new one, and 800, the second
        // 1000 and 1100 stay on a level already reported. Seven cycles thus give three reports.
        for (uint16_t c : {700, 750, 800, 900, 1000, 1000, 1100}) cycle(c);
        EXPECT_EQ(percents(3), (std::vector<std::string>{"75 percent limit (750)", "90 percent limit (900)",
                                                         "100 percent limit (1000)"}));
        EXPECT_EQ(counter(KR_ACLLOG_DBG_FLOWFULL) - sent, 3u);
        // Falling and rising again: nothing until the levels are reset.
        cycle(800);
        cycle(1000);
        EXPECT_TRUE(percents(0).empty());
        kr_acllog_reset_flowfull_limits();
        cycle(700);
        // A jump from 700 to 1000 gives one report, for the highest level reached. The 75 and 90
        // percent levels passed on the way are not sent.
        cycle(1000);
        EXPECT_EQ(percents(1), (std::vector<std::string>{"100 percent limit (1000)"}));
    }
    // Limits of 0 report nothing, whatever the counts.
    kr_put_le16(acllog_conf + KR_ACLLOG_C_MAX_ALLOW, 0);
    kr_put_le16(acllog_conf + KR_ACLLOG_C_MAX_DENY, 0);
    kr_acllog_reset_flowfull_limits();
    uint8_t st[KR_ACLFLOW_STATS_SIZE] = {};
    kr_put_le16(st + KR_ACLFLOW_STATS_ALLOW, 5000);
    kr_put_le16(st + KR_ACLFLOW_STATS_DENY, 5000);
    EXPECT_EQ(kr_acllog_chk_send_flowfull(st), 0);
    // The first payload byte, 1, marks a table-full notification. The zero limits must silence
    // this path as well as the per-cycle one, and the single check below covers both.
    uint8_t full[KR_HELPER_NTFY_PAYLOAD_SIZE] = {1};
    kr_put_le16(full + KR_ACLLOG_NTFY_PERMIT, 5000);
    kr_put_le16(full + KR_ACLLOG_NTFY_DENY, 5000);
    EXPECT_EQ(acllog_process_notification(full), 0);
    EXPECT_TRUE(fresh(0).empty());
}

TEST_F(AcllogText, TableFullNotification)
{
    kr_put_le16(acllog_conf + KR_ACLLOG_C_MAX_DENY, 1000);
    kr_put_le16(acllog_conf + KR_ACLLOG_C_MAX_ALLOW, 1000);
    // 760 of 1000 is reported under the 75 percent level with its own count, while exactly 750
    // gives no report here, unlike in the per-cycle reports. When both kinds qualify, deny comes
    // before permit.
    struct Case {
        uint16_t permit, deny;
        std::vector<std::string> texts;
    } cases[] = {
        {0, 760, {"ACLLOG-MAX-DENY-FLOW-REACHED - The number of ACL log deny-flows has reached 75% limit (760)"}},
        {0, 750, {}},
        {950, 1000,
         {"ACLLOG-MAX-DENY-FLOW-REACHED - The number of ACL log deny-flows has reached 100% limit (1000)",
          "ACLLOG-MAX-PERMIT-FLOW-REACHED - The number of ACL log permit-flows has reached 90% limit (950)"}},
    };
    uint64_t sent = counter(KR_ACLLOG_DBG_FLOWFULL);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.deny);
        uint8_t p[KR_HELPER_NTFY_PAYLOAD_SIZE] = {1};
        kr_put_le16(p + KR_ACLLOG_NTFY_PERMIT, c.permit);
        kr_put_le16(p + KR_ACLLOG_NTFY_DENY, c.deny);
        EXPECT_EQ(acllog_process_notification(p), 0);
        std::vector<std::string> got;
        // Removes the header common to all reports, so that the comparison starts at the message
        // id.
        for (const std::string &d : fresh(c.texts.size())) got.push_back(d.substr(std::string("<38>1 - 10.0.0.9 rq9-acllog - ").size()));
        EXPECT_EQ(got, c.texts);
    }
    EXPECT_EQ(counter(KR_ACLLOG_DBG_FLOWFULL), sent) << "these reports count only their failures";
}

// A slot of address type 2, or whose log level is below the configured
// severity, is no destination: no datagram and no counter.
TEST_F(AcllogText, ServersThatGetNothing)
{
    // Each slot gets a listener and port of its own, so a datagram sent to the wrong server would
    // be seen.
    syslog_rx::listener two, three;
    set_server(0, 2, rx.port(), 7);
    set_server(1, 1, two.port(), 5);    // below severity 6
    set_server(2, 1, three.port(), 6);
    kr_acllog_cur_config c;
    // Slots that are no destination come out of the configuration snapshot with address 0. Only
    // the third, whose level 6 equals the severity, keeps its address.
    ASSERT_EQ(kr_acllog_get_curr_config(&c), 0);
    EXPECT_EQ(c.dest[0].addr, 0u);
    EXPECT_EQ(c.dest[1].addr, 0u);
    EXPECT_EQ(c.dest[2].addr, (uint32_t)INADDR_LOOPBACK);
    EXPECT_EQ(kr_acllog_send_all(c, "ID", "x", nullptr, KR_ACLLOG_DBG_NEWFLOWS), 0);
    // The datagram that must arrive is awaited first. Once it is here the sending has happened,
    // and the two silent listeners can be checked.
    EXPECT_EQ(three.wait(1).size(), 1u);
    EXPECT_TRUE(fresh(0).empty());
    EXPECT_TRUE(two.poll().empty());
    EXPECT_EQ(counter(KR_ACLLOG_DBG_NEWFLOWS), 0u);
    EXPECT_EQ(counter(KR_ACLLOG_DBG_NEWFLOWS + 8), 0u);
    // Offset 16 is the third slot's counter, at 8 bytes a slot. The failure counters have the same
    // layout, and this slot's must stay 0.
    EXPECT_EQ(counter(KR_ACLLOG_DBG_NEWFLOWS + 16), 1u);
    EXPECT_EQ(counter(KR_ACLLOG_DBG_FAILURES + 16), 0u);
}

// The notify function queues well-formed payloads only, and no more than
// the helper may take in one look.
TEST_F(AcllogText, NotificationsQueue)
{
    bytes m(KR_HELPER_NTFY_SIZE, 0);
    m[0] = 1;
    kr_put_le16(&m[KR_HELPER_NTFY_LEN], 80);
    bytes short_len = m;
    // A payload length other than 80 is refused even though the frame itself has its full size.
    kr_put_le16(&short_len[KR_HELPER_NTFY_LEN], 79);
    EXPECT_EQ(kr_acllog_ntfy(nullptr, 0), -1);
    EXPECT_EQ(kr_acllog_ntfy(short_len.data(), (uint32_t)short_len.size()), -1);
    EXPECT_EQ(kr_acllog_ntfy(m.data(), 95), -1);   // payload cut short
    EXPECT_EQ(kr_acllog_queued(), 0u);
    // 96 bytes are the shortest frame accepted here: 16 of header and the 80 of payload that the
    // length field announces.
    EXPECT_EQ(kr_acllog_ntfy(m.data(), 96), 0);
    EXPECT_EQ(kr_acllog_queued(), 1u);
    uint32_t dropped = kr_acllog_dropped(), refused = 0;
    for (uint32_t i = 0; i < 2 * KR_ACLLOG_QUEUE_MAX; i++)
        if (kr_acllog_ntfy(m.data(), (uint32_t)m.size()) != 0) refused++;
    EXPECT_EQ(kr_acllog_queued(), KR_ACLLOG_QUEUE_MAX);
    // One notification is already queued, so of the 2 * KR_ACLLOG_QUEUE_MAX offered only
    // KR_ACLLOG_QUEUE_MAX - 1 fit and the other KR_ACLLOG_QUEUE_MAX + 1 are refused.
    EXPECT_EQ(refused, KR_ACLLOG_QUEUE_MAX + 1);
    // Each refusal for a full queue is also counted as a drop. The starting value is subtracted
    // because the counter may not begin at 0.
    EXPECT_EQ(kr_acllog_dropped() - dropped, refused);
    kr_acllog_drop_queue();
    EXPECT_EQ(kr_acllog_queued(), 0u);
}

}  // namespace
