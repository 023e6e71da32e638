// The service-node table: node configuration (operation 697) as scenarios
// against the ARP cache, the hash and the counts per
// bridge domain; versions by type and the timer's re-arming; the query
// records; the ARP cache's notifications; the node timer on the driven
// clock; pings and version probes as they enter the switch; every one of
// 255 nodes online at once.
#include "krsdp_neighbours.h"
#include "lanyx_ctrl_util.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;

const uint32_t kIp = ip4(10, 1, 0, 5);
const Mac kMac = mac_of(0xA1), kMac2 = mac_of(0xA2);

std::string ip_hex(uint32_t ip)
{
    uint8_t b[4];
    kr_put_be32(b, ip);
    return hex(b, 4);
}

// A control frame as "type T version V bd B to MAC body HEX" (layer 2) or
// "type T version V l3 ADDRESS body HEX", the body being what follows the
// lanyx header up to the length the outer head gives (version 2: not read).
std::string describe(const lanyx_ctrl::Sent &f)
{
    const Bytes &w = f.wire;
    std::string where;
    uint32_t total = 0;
    if (f.layer3) {
        where = "l3 " + std::to_string(f.ip_dst());
        total = 14u + kr_get_be16(&w[16]);
    } else {
        const uint32_t bd = f.hwbd != 0 ? f.hwbd : kr_vlan_primary_to_hwbd(f.vlan);
        const Mac m = f.dmac();
        where = "bd " + std::to_string(bd) + " to " + hex(m.data(), 6);
        const uint16_t field = kr_get_be16(&w[12]);
        total = field <= 1500 ? 14u + field : (uint32_t)w.size();
    }
    std::string body;
    const uint32_t header = f.version() == 0 ? 8 : f.version() == 1 ? lanyx_ctrl::v1_header_len(f.type()) : 0;
    if (header != 0 && f.at + header <= total && total <= w.size()) body = hex(&w[f.at + header], total - f.at - header);
    return "type " + std::to_string(f.type()) + " version " + std::to_string(f.version()) + " " + where + " body " + body;
}

std::string probe_to(uint32_t bd, const Mac &mac)
{
    return "type 7 version 0 bd " + std::to_string(bd) + " to " + hex(mac.data(), 6) + " body ";
}

bool armed(const kr_vns_sdp_vsn_t &n) { return (n.timer.flags & AID_TIMER_ARMED) != 0; }

class Nodes : public Sdp {
protected:
    void SetUp() override
    {
        Sdp::SetUp();
        ASSERT_NO_FATAL_FAILURE(capture_.start());
        capture_.l3_reachable(kIp);
        capture_.l3_reachable(kIp + 9);
    }
    void TearDown() override
    {
        capture_.stop();
        Sdp::TearDown();
    }
    // The control frames sent since the last look ('n' of them awaited).
    Texts sent(size_t n = 0)
    {
        Texts out;
        for (const lanyx_ctrl::Sent &f : capture_.take(n)) out.push_back(describe(f));
        return out;
    }
    static bool online(uint32_t i) { return (vsn(i).flags & KR_VSN_ONLINE) != 0; }
    static Mac resolved_mac(uint32_t i)
    {
        Mac m;
        memcpy(m.data(), vsn(i).resolved_mac, 6);
        return m;
    }
    lanyx_ctrl::Capture capture_;
};

TEST_F(Nodes, ALayer2NodeGoesOnlineAndResolvesItsMac)
{
    arp_knows(10, kIp, kMac);
    EXPECT_EQ(cfg({.index = 5, .ip = kIp, .type = 1, .bd = 10}), 0u);
    EXPECT_TRUE(arp_sticky(10, kIp)) << "the node's entry is sticky";
    EXPECT_TRUE(arp_requests().empty()) << "known at once";
    EXPECT_TRUE(online(5));
    EXPECT_EQ(vsn(5).flags & KR_VSN_USABLE, KR_VSN_USABLE);
    EXPECT_EQ(kr_vns_sdp_vsn_table->active_count, 1);
    EXPECT_EQ(vsn(5).mac_flags, KR_VSN_MAC_RESOLVED);
    EXPECT_EQ(resolved_mac(5), kMac);
    EXPECT_EQ(vsn(5).arp_retries, 0);
    EXPECT_EQ(sent(1), Texts{probe_to(10, kMac)}) << "the MAC known at once: a version probe";
    EXPECT_EQ(kr_vns_sdp_vsn_hash_lookup(kIp, 10), 5);
    EXPECT_EQ(bd_count(10), 1);
    EXPECT_EQ(kr_vns_sdp_vsnbd(10), 1);
    EXPECT_EQ(kr_vns_sdp_vsnbd(4102), 0) << "past the last bridge domain";
    EXPECT_EQ(kr_vns_sdp_vsnbd(0xFFFFFFFF), 0);
    EXPECT_TRUE(armed(vsn(5)));
    EXPECT_EQ(dp_test::log_count("{  5} VSN is now online, active VSN count 1"), 1);
}

TEST_F(Nodes, OnlineOrNot)
{
    // A layer-3 node needs no bridge domain, and asks no ARP.
    EXPECT_EQ(cfg({.index = 6, .l3 = 1, .ip = kIp}), 0u);
    EXPECT_TRUE(online(6));
    EXPECT_EQ(kr_vns_sdp_vsn_hash_lookup(kIp, 0), 6);
    EXPECT_TRUE(arp_requests().empty());
    // Neither an address nor a configured MAC: configured, not online.
    EXPECT_EQ(cfg({.index = 7, .bd = 10}), 0u);
    EXPECT_EQ(vsn(7).flags & (KR_VSN_USABLE | KR_VSN_ONLINE), KR_VSN_USABLE);
    EXPECT_FALSE(armed(vsn(7)));
    EXPECT_EQ(bd_count(10), 1) << "counted in its bridge domain all the same";
    // A configured MAC is enough; the next configuration brings it online.
    EXPECT_EQ(vsn_mac(7, kMac2), 0u);
    EXPECT_EQ(vsn(7).mac_flags, KR_VSN_MAC_CONFIGURED);
    EXPECT_EQ(cfg({.index = 7, .bd = 10}), 0u);
    EXPECT_TRUE(online(7));
    EXPECT_EQ(kr_vns_sdp_vsn_table->active_count, 2);
    // An all-zero MAC clears the flag.
    EXPECT_EQ(vsn_mac(7, Mac{}), 0u);
    EXPECT_EQ(vsn(7).mac_flags, 0);
    EXPECT_EQ(vsn_mac(256, kMac), 2u);
    EXPECT_EQ(vsn_mac(0, kMac), 2u);
    // Out of qualification: offline, its timer gone.
    EXPECT_EQ(cfg({.index = 6, .l3 = 0, .ip = kIp}), 0u);
    EXPECT_FALSE(online(6));
    EXPECT_FALSE(armed(vsn(6)));
    EXPECT_EQ(kr_vns_sdp_vsn_table->active_count, 1);
    EXPECT_EQ(kr_vns_sdp_vsn_hash_lookup(kIp, 0), 0) << "leaving layer 3 takes its hash entry";
}

TEST_F(Nodes, MovingAnOnlineNodeToAnotherBridgeDomain)
{
    arp_knows(10, kIp, kMac);
    ASSERT_EQ(cfg({.index = 5, .ip = kIp, .bd = 10}), 0u);
    EXPECT_EQ(sent(1).size(), 1u);
    EXPECT_EQ(cfg({.index = 5, .ip = kIp, .bd = 20}), 0u);
    EXPECT_EQ(bd_count(10), 0);
    EXPECT_EQ(bd_count(20), 1);
    EXPECT_FALSE(arp_has(10, kIp)) << "its sticky entry deleted";
    EXPECT_EQ(kr_vns_sdp_vsn_hash_lookup(kIp, 10), 0);
    EXPECT_EQ(kr_vns_sdp_vsn_hash_lookup(kIp, 20), 5);
    EXPECT_EQ(vsn(5).mac_flags & KR_VSN_MAC_RESOLVED, 0);
    EXPECT_EQ(resolved_mac(5), Mac{});
    EXPECT_FALSE(arp_has(20, kIp)) << "an online node is not asked again now";
    EXPECT_EQ(dp_test::log_count("{  5} Changing VSN bd to 20 (old:10) (ref 1:0)"), 1);
    // Its timer's next period asks in bridge domain 20.
    arp_knows(20, kIp, kMac2);
    ticks(kNodePeriodTicks);
    EXPECT_TRUE(arp_sticky(20, kIp));
    EXPECT_EQ(resolved_mac(5), kMac2);
    EXPECT_EQ(vsn(5).mac_flags & KR_VSN_MAC_RESOLVED, KR_VSN_MAC_RESOLVED);
    EXPECT_EQ(dp_test::log_count("{VSN-005} ARP-RESOLVED after retry! bd 20, ip 0xa010005)"), 1);
    EXPECT_EQ(sent(1), Texts{probe_to(20, kMac2)});
}

TEST_F(Nodes, RefusalsKeepWhatWasApplied)
{
    kr_debug_print_lanyxapi |= KR_LVL_LOG;
    EXPECT_EQ(cfg({.index = 8, .ip = kIp, .bd = 4102}), 2u);
    EXPECT_EQ(dp_test::log_count("SDPAPI_INTERNAL_ERR kr_vns_sdp_vsn_cfg: Invalid VSN bd 4102"), 1);
    EXPECT_EQ(vsn(8).bd, 0);
    EXPECT_EQ(vsn(8).flags, 0u);
    // The bridge domain, layer-3 mode and address come before the type.
    EXPECT_EQ(cfg({.index = 8, .l3 = 1, .ip = kIp, .type = 7, .bd = 10}), 2u);
    EXPECT_EQ(dp_test::log_count("Invalid VSN type 7"), 1);
    EXPECT_EQ(vsn(8).bd, 10);
    EXPECT_EQ(vsn(8).ip, kIp);
    EXPECT_NE(vsn(8).flags & KR_VSN_L3, 0u);
    EXPECT_EQ(vsn(8).type, 0);
    EXPECT_EQ(vsn(8).flags & KR_VSN_CONFIGURED, 0u) << "never configured";
    EXPECT_EQ(bd_count(10), 1);
    for (uint16_t index : {0, 256, 0xFFFF}) {
        EXPECT_EQ(cfg({.index = index, .ip = kIp, .bd = 10}), 2u) << index;
        EXPECT_EQ(dp_test::log_count("Invalid VSN index " + std::to_string(index)), 1);
    }
    EXPECT_EQ(kr_vns_sdp_vsn_cfg(0, nullptr), 2u);
}

TEST_F(Nodes, DeletingTwice)
{
    arp_knows(10, kIp, kMac);
    ASSERT_EQ(cfg({.index = 5, .ip = kIp, .bd = 10}), 0u);
    vsn(5).counters[3] = 7;
    ASSERT_NE(vns_flowstats_table.flowstatsblk[5], nullptr);
    vns_flowstats_table.flowstatsblk[5]->counter[VNS_FS_LOOKUP_HIT] = 7;
    EXPECT_EQ(cfg({.index = 5, .valid = 0}), 0u);
    EXPECT_EQ(vsn(5).flags & (KR_VSN_CONFIGURED | KR_VSN_ONLINE), 0u);
    EXPECT_EQ(vsn(5).flags & KR_VSN_ENABLED, KR_VSN_ENABLED) << "the enabled bit stays";
    EXPECT_EQ(vsn(5).counters[3], 0u);
    EXPECT_EQ(vns_flowstats_table.flowstatsblk[5]->counter[VNS_FS_LOOKUP_HIT], 0u) << "its flow counters cleared";
    EXPECT_FALSE(arp_has(10, kIp)) << "its sticky entry deleted";
    EXPECT_EQ(vsn(5).bd, 0);
    EXPECT_EQ(vsn(5).ip, 0u);
    EXPECT_EQ(bd_count(10), 0);
    EXPECT_EQ(kr_vns_sdp_vsn_hash_lookup(kIp, 10), 0);
    EXPECT_FALSE(armed(vsn(5)));
    EXPECT_EQ(kr_vns_sdp_vsn_table->active_count, 0);
    EXPECT_EQ(cfg({.index = 5, .valid = 0}), 1u);
    EXPECT_EQ(dp_test::log_count("{  5} VSN deleted already"), 1);
}

TEST_F(Nodes, AnAddressFiledUnderAnotherNode)
{
    ASSERT_EQ(cfg({.index = 9, .ip = kIp, .bd = 30}), 0u);
    EXPECT_EQ(cfg({.index = 10, .ip = kIp, .bd = 30}), 1u);
    EXPECT_EQ(dp_test::log_count("hash table inconsistent id 9"), 1);
    EXPECT_TRUE(online(10)) << "the configuration goes on";
    EXPECT_TRUE(armed(vsn(10)));
    EXPECT_EQ(kr_vns_sdp_vsn_hash_lookup(kIp, 30), 9);
    EXPECT_EQ(bd_count(30), 2);
}

TEST_F(Nodes, EveryConfigurationResetsTheVersionAndRestartsTheTimer)
{
    const uint8_t versions[7] = {0, 1, 1, 2, 2, 2, 2};
    for (uint8_t type = 0; type <= 6; type++) {
        SCOPED_TRACE("type " + std::to_string(type));
        const uint16_t index = (uint16_t)(20 + type);
        ASSERT_EQ(cfg({.index = index, .l3 = 1, .ip = kIp + type, .type = type}), 0u);
        EXPECT_EQ(vsn(index).version, versions[type]);
        EXPECT_EQ(vsn(index).version_bitmap, 1 << versions[type]);
    }
    kr_vns_sdp_vsn_t &n = vsn(23);
    ticks(10);
    n.version = 1;
    n.version_bitmap = 0x6;
    n.flags |= KR_VSN_TRAFFIC;
    const uint32_t tick = kr_vns_sdp_timer->tick;
    ASSERT_EQ(cfg({.index = 23, .l3 = 1, .ip = kIp + 3, .type = 3, .l3_port = 7}), 0u);
    EXPECT_EQ(n.version, 2);
    EXPECT_EQ(n.version_bitmap, 4);
    EXPECT_EQ(n.l3_port, 7);
    EXPECT_TRUE(armed(n));
    EXPECT_EQ(n.timer.expiry, tick + 24) << "24 ticks ahead of now";
    EXPECT_EQ(n.flags & KR_VSN_TRAFFIC, 0u);
}

// ---- Queries ------------------------------------------------------------------------------------------------

TEST_F(Nodes, NodeInformationByteForByte)
{
    arp_knows(0x0123, kIp, kMac);
    ASSERT_EQ(vsn_mac(12, kMac2), 0u);
    ASSERT_EQ(cfg({.index = 12, .ip = kIp, .type = 3, .failmode = 1, .bd = 0x0123}), 0u);
    Bytes want(44, 0);
    want[0] = 1;   // configured
    want[1] = 0;   // not up
    want[2] = 1;   // online
    want[3] = 1;   // fail mode open
    kr_put_be32(&want[4], kIp);
    memcpy(&want[8], kMac2.data(), 6);
    memcpy(&want[14], kMac.data(), 6);
    want[20] = 0x23;
    want[21] = 0x01;
    want[23] = 0;   // layer 2
    want[24] = 3;
    want[25] = 2;
    want[26] = 4;
    want[27] = 1;
    EXPECT_EQ(info(12), want);
    // An unconfigured node shows no resolved MAC.
    ASSERT_EQ(cfg({.index = 12, .valid = 0}), 0u);
    const Bytes gone = info(12);
    EXPECT_EQ(Bytes(gone.begin() + 14, gone.begin() + 20), Bytes(6, 0));
    EXPECT_EQ(info(0), Bytes(44, 0));
    Bytes b(44, 0xEE);
    EXPECT_EQ(kr_vns_sdp_get_vsn_info(256, b.data()), 2u);
    EXPECT_EQ(kr_vns_sdp_get_vsn_info(1, nullptr), 2u);
}

TEST_F(Nodes, CountersAndCountsCopiedWithTheirLengths)
{
    for (uint32_t i = 0; i < 43; i++) vsn(4).counters[i] = 1000 + i;
    Bytes b(400, 0xEE);
    uint32_t len = 343;
    EXPECT_EQ(vns_sdp_get_pktstats(4, b.data(), &len), 2u);
    EXPECT_EQ(b, Bytes(400, 0xEE));
    len = 400;
    EXPECT_EQ(vns_sdp_get_pktstats(4, b.data(), &len), 0u);
    EXPECT_EQ(len, 344u);
    for (uint32_t i = 0; i < 43; i++) EXPECT_EQ(kr_get_le64(&b[8 * i]), 1000u + i);
    EXPECT_EQ(b[344], 0xEE);
    len = 344;
    EXPECT_EQ(vns_sdp_get_pktstats(256, b.data(), &len), 2u);
    EXPECT_EQ(vns_clear_pktstats(256), -1);

    ASSERT_EQ(cfg({.index = 5, .ip = kIp, .bd = 4101}), 0u);
    Bytes g(8300, 0xEE);
    len = 8203;
    EXPECT_EQ(kr_vns_sdp_get_genericdata(15, g.data(), &len), 2u);
    len = 8204;
    EXPECT_EQ(kr_vns_sdp_get_genericdata(14, g.data(), &len), 2u);
    EXPECT_EQ(g, Bytes(8300, 0xEE));
    EXPECT_EQ(kr_vns_sdp_get_genericdata(15, g.data(), &len), 0u);
    EXPECT_EQ(len, 8204u);
    EXPECT_EQ(kr_get_le16(&g[2 * 4101]), 1);
    EXPECT_EQ(g[8204], 0xEE);
}

// ---- The ARP cache's answers ---------------------------------------------------------------------------------

TEST_F(Nodes, ArpNotifications)
{
    arp_knows(10, kIp + 99, kMac2);   // bridge domain 10 in use, the node's address unknown
    ASSERT_EQ(cfg({.index = 5, .ip = kIp, .bd = 10}), 0u);
    ASSERT_EQ(cfg({.index = 6, .valid = 1, .ip = kIp + 1, .bd = 10}), 0u);
    ASSERT_EQ(cfg({.index = 6, .valid = 0}), 0u);
    uint8_t foreign = 0;
    struct Case {
        const char *name;
        uint32_t type, bd, ip;
        Mac mac;
        uint32_t app;
        const void *cookie;
        bool exiting;
        Mac expect;      // the node's resolved MAC after
        bool probe;
    };
    const void *me = &vsn(5);
    const Case cases[] = {
        {"another application", 26, 10, kIp, kMac, 0, me, false, {}, false},
        {"no cookie", 26, 10, kIp, kMac, 1, nullptr, false, {}, false},
        {"a foreign cookie", 26, 10, kIp, kMac, 1, &foreign, false, {}, false},
        {"inside an entry", 26, 10, kIp, kMac, 1, reinterpret_cast<const uint8_t *>(me) + 4, false, {}, false},
        {"an unconfigured node", 26, 10, kIp + 1, kMac, 1, &vsn(6), false, {}, false},
        {"another bridge domain", 26, 11, kIp, kMac, 1, me, false, {}, false},
        {"another address", 26, 10, kIp + 2, kMac, 1, me, false, {}, false},
        {"while stopping", 26, 10, kIp, kMac, 1, me, true, {}, false},
        {"resolved", 26, 10, kIp, kMac, 1, me, false, kMac, true},
        {"the same MAC again", 26, 10, kIp, kMac, 1, me, false, kMac, false},
        {"a new MAC", 26, 10, kIp, kMac2, 1, me, false, kMac2, true},
        {"deleted for another application", 25, 10, kIp, {}, 2, me, false, kMac2, false},
        {"deleted", 25, 10, kIp, {}, 1, me, false, {}, false},
        {"deleted again", 25, 10, kIp, {}, 1, me, false, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        kr_vns_sdp_control.exiting.store(c.exiting ? 1 : 0);
        arp_notify(c.type, c.bd, c.ip, c.mac, c.app, c.cookie);
        kr_vns_sdp_control.exiting.store(0);
        EXPECT_EQ(resolved_mac(5), c.expect);
        EXPECT_EQ((vsn(5).mac_flags & KR_VSN_MAC_RESOLVED) != 0, c.expect != Mac{});
        EXPECT_EQ(sent(c.probe ? 1 : 0), c.probe ? Texts{probe_to(10, c.expect)} : Texts{});
        if (c.probe) {
            EXPECT_EQ(dp_test::log_count("{VSN-005} ARP-RESOLVED bd 10, ip 0xa010005"), 1);
        }
    }
    EXPECT_EQ(dp_test::log_count("ARP-DELETED"), 0) << "only a valid MAC is deleted";
}

// ---- The node timer -----------------------------------------------------------------------------------------

TEST_F(Nodes, ALayer3NodeWithoutRepliesGoesDownInTheFourthPeriod)
{
    ASSERT_EQ(cfg({.index = 6, .l3 = 1, .ip = kIp, .type = 1}), 0u);
    kr_vns_sdp_vsn_t &n = vsn(6);
    // A ping reply: up, three credits.
    n.flags |= KR_VSN_UP;
    n.ping_credit = 3;
    const std::string head = "type 5 version 1 l3 " + std::to_string(kIp) + " body 000a0006" + "00000000" +
                             "0000" + "0000" + ip_hex(kIp);
    const std::string text = "41426364454666684" "94a";
    for (int period = 1; period <= 4; period++) {
        SCOPED_TRACE("period " + std::to_string(period));
        dp_test::log_clear();
        ticks(kNodePeriodTicks);
        const Texts s = sent(1);
        ASSERT_EQ(s.size(), 1u) << "a keep-alive ping every period";
        EXPECT_EQ(s[0].substr(0, head.size()), head);
        EXPECT_EQ(s[0].substr(s[0].size() - text.size()), text);
        EXPECT_EQ(s[0].size(), head.size() + 16 + text.size()) << "the send time, 8 bytes";
        EXPECT_EQ(dp_test::log_count("{VSN-006} is down"), period == 4 ? 1 : 0);
        EXPECT_EQ((n.flags & KR_VSN_UP) != 0, period < 4);
        EXPECT_EQ(n.ping_credit, period < 4 ? 3 - period : 0);
    }
    // Traffic from an up node: no ping that period, the bit taken back.
    n.flags |= KR_VSN_UP | KR_VSN_TRAFFIC;
    n.ping_credit = 3;
    EXPECT_TRUE(kr_vns_sdp_vsn_is_alive(&n));
    ticks(kNodePeriodTicks);
    EXPECT_EQ(n.ping_credit, 3);
    EXPECT_EQ(n.flags & KR_VSN_TRAFFIC, 0u);
    EXPECT_FALSE(kr_vns_sdp_vsn_is_alive(&n));
    EXPECT_FALSE(kr_vns_sdp_vsn_is_alive(nullptr));
    EXPECT_FALSE(kr_vns_sdp_vsn_is_alive(&vsn(0)));
    kr_vns_sdp_control.exiting.store(1);
    EXPECT_TRUE(kr_vns_sdp_vsn_is_alive(nullptr));
    kr_vns_sdp_control.exiting.store(0);
}

TEST_F(Nodes, ALayer2NodeWithoutItsMacAsksEveryPeriod)
{
    arp_unknown();
    ASSERT_EQ(cfg({.index = 5, .ip = kIp, .bd = 10}), 0u);
    EXPECT_EQ(vsn(5).arp_retries, 0);
    for (int period = 1; period <= 3; period++) {
        ticks(kNodePeriodTicks);
        EXPECT_EQ(vsn(5).arp_retries, period);
    }
    // A resolved node asks no more.
    arp_knows(10, kIp, kMac);
    ticks(kNodePeriodTicks);
    EXPECT_EQ(vsn(5).arp_retries, 0);
    ticks(kNodePeriodTicks);
    EXPECT_EQ(vsn(5).arp_retries, 0);
    // A node deleted while its timer is armed stops at its next firing.
    arp_unknown();
    ASSERT_EQ(cfg({.index = 5, .valid = 0}), 0u);
    ticks(2 * kNodePeriodTicks);
}

// Every node online at once, configured within one tick: all fall due in one
// spoke, and each is kept alive.
TEST_F(Nodes, TwoHundredFiftyFiveNodesAllArmed)
{
    for (uint16_t i = 1; i <= 255; i++) capture_.l3_reachable(kIp + i);
    const uint32_t tick = kr_vns_sdp_timer->tick;
    // Type 1: version 1, whose pings have a header.
    for (uint16_t i = 1; i <= 255; i++) ASSERT_EQ(cfg({.index = i, .l3 = 1, .ip = kIp + i, .type = 1}), 0u) << i;
    ASSERT_EQ(kr_vns_sdp_timer->tick, tick) << "configured within one tick";
    EXPECT_EQ(dp_test::log_count("Timer Add failed"), 0);
    for (uint16_t i = 1; i <= 255; i++) {
        EXPECT_TRUE(armed(vsn(i))) << i;
        EXPECT_EQ(vsn(i).timer.expiry, tick + 24) << i;
    }
    EXPECT_EQ(aid_heap_occupancy(&kr_vns_sdp_timer->spokes[(tick + 24) & 3].heap), 255);
    EXPECT_EQ(kr_vns_sdp_vsn_table->active_count, 255);
    ticks(kNodePeriodTicks);
    EXPECT_EQ(sent(255).size(), 255u) << "every node pinged";
    for (uint16_t i = 1; i <= 255; i++) EXPECT_TRUE(armed(vsn(i))) << i;
}

// ---- Ping and version probe ---------------------------------------------------------------------------------

class Probes : public Nodes {
protected:
    static Bytes ping_req(uint32_t cmd, uint16_t bd, uint32_t ip, uint32_t seq)
    {
        Bytes r(16, 0);
        kr_put_le32(&r[0], cmd);
        kr_put_le16(&r[6], bd);
        kr_put_be32(&r[8], ip);
        kr_put_le32(&r[12], seq);
        return r;
    }
    static Bytes probe_req(uint16_t index, uint16_t bd, uint32_t ip)
    {
        Bytes r(8, 0);
        kr_put_le16(&r[0], index);
        kr_put_le16(&r[2], bd);
        kr_put_be32(&r[4], ip);
        return r;
    }
    static uint32_t free_buffers() { return lanyx_ctrlpkt_mempool->avail_objects; }
};

TEST_F(Probes, TheAgentsPing)
{
    arp_knows(10, kIp, kMac);
    arp_knows(10, kIp + 9, kMac2);
    ASSERT_EQ(cfg({.index = 5, .ip = kIp, .type = 1, .bd = 10}), 0u);
    sent(1);
    const uint32_t buffers = free_buffers();
    struct Case {
        const char *name;
        uint16_t bd;
        uint32_t ip;
        uint32_t version;   // of the node, else the default
        std::string where;
    };
    const Case cases[] = {
        {"a usable node: its version", 10, kIp, 1, "bd 10 to " + hex(kMac.data(), 6)},
        {"no node: the default version", 10, kIp + 9, 2, "bd 10 to " + hex(kMac2.data(), 6)},
        {"layer 3", 0, kIp, 2, "l3 " + std::to_string(kIp)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes req = ping_req(0x10077, c.bd, c.ip, 0x01020304);
        EXPECT_EQ(kr_vns_sdp_vsn_ping_op(42, req.data()), 0u) << "the argument is not a node index";
        const std::vector<lanyx_ctrl::Sent> s = capture_.take(1);
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0].version(), c.version);
        EXPECT_EQ(s[0].type(), KR_LANYX_PING_REQ);
        const std::string text = describe(s[0]);
        if (c.version == 1) {
            // Body: text length, node index 0, sequence, command id (low 16 bits), bridge domain, address.
            uint8_t bd[2];
            kr_put_be16(bd, c.bd);
            EXPECT_EQ(text.substr(0, text.find(" body ") + 6 + 32),
                      "type 5 version 1 " + c.where + " body 000a0000" + "01020304" + "0077" + hex(bd, 2) + ip_hex(c.ip));
        } else {
            EXPECT_EQ(text.substr(0, text.find(" body ")), "type 5 version 2 " + c.where);
        }
        EXPECT_EQ(free_buffers(), buffers) << "the buffer goes back";
    }
    kr_debug_print_lanyx |= KR_LVL_LOG;
    // An address the ARP cache does not know: no node MAC (1).
    kr_vns_sdp_control.default_version.store(1);
    EXPECT_EQ(kr_vns_sdp_vsn_ping_op(0, ping_req(1, 10, kIp + 77, 1).data()), 1u);
    kr_vns_sdp_control.default_version.store(2);
    EXPECT_EQ(dp_test::log_count("VSN Ping encap failed, rc 1"), 1);
    EXPECT_EQ(free_buffers(), buffers);
    EXPECT_EQ(kr_vns_sdp_vsn_ping_op(0, nullptr), 2u);
}

TEST_F(Probes, VersionProbes)
{
    arp_knows(10, kIp, kMac);
    const uint32_t buffers = free_buffers();
    EXPECT_EQ(vsn_mac(9, kMac2), 0u);
    EXPECT_EQ(kr_vns_sdp_vsn_version_probe(0, probe_req(9, 10, kIp).data()), 0u);
    EXPECT_EQ(sent(1), Texts{probe_to(10, kMac2)}) << "the node's MAC, whatever the address";
    kr_vns_sdp_control.default_version.store(1);
    EXPECT_EQ(kr_vns_sdp_vsn_version_probe(0, probe_req(255, 0, kIp).data()), 0u);
    EXPECT_EQ(sent(1), Texts{"type 7 version 0 l3 " + std::to_string(kIp) + " body "});
    kr_vns_sdp_control.default_version.store(2);
    // A node index past the table: the tunnel would look its MAC up there.
    EXPECT_EQ(kr_vns_sdp_vsn_version_probe(0, probe_req(256, 10, kIp).data()), 2u);
    kr_debug_print_lanyx |= KR_LVL_LOG;
    // A node without a MAC: 1.
    EXPECT_EQ(kr_vns_sdp_vsn_version_probe(0, probe_req(8, 10, kIp).data()), 1u);
    EXPECT_EQ(dp_test::log_count("VSN Version Probe encap failed, rc 1"), 1);
    EXPECT_EQ(free_buffers(), buffers);
}

}  // namespace
