// The overlay encapsulation interfaces: a scenario whose every step checks
// the active slots, their count, the per-domain counter blocks and the bytes
// of notification 35 as the agent gets them; refused ports; the whole-port
// configuration's overlay step; the flow-to-interface choice against the
// agent's golden vectors; the listing operations, IGMP query times and the
// 30-second address queries on the driven clock.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kr_hash_value.h"
#include "krbd.h"
#include "krlisp.h"
#include "krpacket.h"
#include "krplatform_vmk.h"
#include "krport_config.h"
#include "krport_link.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"
#include "unit/host_env.h"
#include "vmksim.h"
#include "vmksim_port.h"

namespace {

constexpr uint32_t kA = 100, kB = 101, kC = 102, kD = 103, kE = 104, kVnic = 60;
constexpr uint32_t kIp1 = 0x0A000001, kIp2 = 0x0A000002, kIp3 = 0x0A000003, kIp4 = 0x0A000004,
                   kIp5 = 0x0A000005, kIp9 = 0x0A000009;
constexpr uint32_t kGroup = 0xEF010101;

using Slots = std::vector<std::pair<uint32_t, uint32_t>>;   // LTL, address

uint32_t g_devices[KR_MAX_LTL + 1];

class Xfaces : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vmksim_ClockUseVirtual(1000000));
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true, .pvlans = true,
                                                   .destroy_ports = true, .check_clean = true, .overlay = true}));
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        dp_test::notify_tap_start();
        dp_test::log_clear();
    }
    void TearDown() override
    {
        dp_test::host_stop();
        dp_test::dp_stop();
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
        vmksim_ClockUseReal();
    }
    // A host kernel NIC (or, 'vmknic' false, a virtual machine's NIC) behind
    // a virtual port at 'ltl', up.
    static void port(uint32_t ltl, bool vmknic = true, uint16_t vlan = 0)
    {
        uint8_t t[4];
        kr_put_le32(t, KR_PORT_TYPE_VIRT);
        ASSERT_EQ(kr_create_port(ltl, t), 0);
        const vmk_PortID id =
            dp_test::host_port(vmknic ? VMKSIM_PORT_VMKNIC : VMKSIM_PORT_VNIC,
                               vmknic ? "vmk" + std::to_string(ltl) : "vm" + std::to_string(ltl) + ".eth0");
        ASSERT_NE(id, 0u);
        g_devices[ltl] = id;
        ASSERT_EQ(kr_set_port_platform_device(ltl, &g_devices[ltl]), 0);
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        e->automac_learning_disable = 1;
        if (vlan != 0) e->native_vlan = vlan;
        set_admin(ltl, 1);
    }
    static void set_admin(uint32_t ltl, uint32_t state)
    {
        uint8_t b[4];
        kr_put_le32(b, state);
        ASSERT_EQ(kr_set_port_admin_state(ltl, b), 0);
    }
    static int list(uint32_t ltl, uint32_t value = 1)
    {
        uint8_t b[4];
        kr_put_le32(b, value);
        return kr_l2lisp_set_interface(ltl, b);
    }
    static uint32_t addr(uint32_t ltl, uint32_t ip)
    {
        uint8_t r[KR_L2LISP_SET_IP_SIZE] = {};
        kr_put_le32(r, ip);
        return kr_l2lisp_set_xface_ip(ltl, r);
    }
    static Slots slots()
    {
        Slots s;
        for (uint32_t i = 0; i < l2lisp_num_act_xfaces; i++)
            s.push_back({kr_l2lisp_act_xfaces[i].ltl, kr_l2lisp_act_xfaces[i].ip});
        return s;
    }
    // The payload of notification 35 for 'expect'.
    static std::vector<uint8_t> vtep_notice(const Slots &expect)
    {
        std::vector<uint8_t> p(KR_VTEP_NOTIFY_SIZE, 0);
        kr_put_le32(p.data(), (uint32_t)expect.size());
        for (size_t i = 0; i < expect.size(); i++) {
            kr_put_le32(&p[4 + 8 * i], expect[i].first);
            kr_put_le32(&p[8 + 8 * i], expect[i].second);
        }
        return p;
    }
    static std::vector<dp_test::notice_t> take(uint32_t type)
    {
        std::vector<dp_test::notice_t> out;
        for (dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == type) out.push_back(n);
        return out;
    }
    // A mark in each slot's counter block, to see which the next step zeroes.
    static void mark_blocks()
    {
        for (kr_l2lisp_stats_t *b : kr_l2lisp_perbd_xface_stats)
            if (b != nullptr) b[7].c[0] = 77;
    }
};

TEST_F(Xfaces, ActiveTableScenario)
{
    for (uint32_t ltl : {kA, kB, kC, kD, kE}) ASSERT_NO_FATAL_FAILURE(port(ltl));
    // A segment in multicast mode with a port, whose group follows slot 0's address.
    kr_bd_info_t seg{};
    seg.vdc = 1;
    seg.swbd = 900;
    seg.segment_id = 9000;
    seg.group_ip = kGroup;
    seg.bd_type = KR_BD_TYPE_SEGMENT;
    ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &seg), 0u);
    ASSERT_NO_FATAL_FAILURE(port(61, false));
    uint32_t member = 61;
    ASSERT_EQ(kr_add_bd_port(seg.hwbd, &member), 0u);
    dp_test::notify_take();

    struct Step {
        const char *what;
        void (*act)();
        Slots active;
        bool notice;                 // notification 35 sent
        std::vector<bool> blocks;    // per slot: its counter block exists
        std::vector<bool> zeroed;    // per slot with a block: the step zeroed it
        std::vector<std::string> igmp;   // group moves: notification 28's words
    };
    static const std::string g = std::to_string(kGroup);
    const Step steps[] = {
        {"listed without an address", [] { EXPECT_EQ(list(kA), 0); }, {}, false, {false, false, false, false}, {}, {}},
        {"its address makes it active", [] { EXPECT_EQ(addr(kA, kIp1), 0u); }, {{kA, kIp1}}, true,
         {true, false, false, false}, {true}, {"0 " + g + " " + std::to_string(kIp1)}},
        {"listed twice", [] { EXPECT_EQ(list(kA), 0); }, {{kA, kIp1}}, false, {true, false, false, false}, {false}, {}},
        {"a second", [] { list(kB); addr(kB, kIp2); }, {{kA, kIp1}, {kB, kIp2}}, true, {true, true, false, false},
         {false, true}, {}},
        {"a third and a fourth",
         [] {
             list(kC);
             addr(kC, kIp3);
             list(kD);
             addr(kD, kIp4);
         },
         {{kA, kIp1}, {kB, kIp2}, {kC, kIp3}, {kD, kIp4}}, true, {true, true, true, true}, {false, false, true, true},
         {}},
        {"a fifth stays out", [] { list(kE); addr(kE, kIp5); }, {{kA, kIp1}, {kB, kIp2}, {kC, kIp3}, {kD, kIp4}}, false,
         {true, true, true, true}, {false, false, false, false}, {}},
        {"a new address for slot 2", [] { addr(kC, kIp9 + 1); },
         {{kA, kIp1}, {kB, kIp2}, {kC, kIp9 + 1}, {kD, kIp4}}, true, {true, true, true, true},
         {false, false, false, false}, {}},
        {"a new address for slot 0 moves the groups", [] { addr(kA, kIp9); },
         {{kA, kIp9}, {kB, kIp2}, {kC, kIp9 + 1}, {kD, kIp4}}, true, {true, true, true, true},
         {true, false, false, false},
         {"1 " + g + " " + std::to_string(kIp1), "0 " + g + " " + std::to_string(kIp9)}},
        {"address 0: the newest eligible listed interface replaces it", [] { addr(kB, 0); },
         {{kA, kIp9}, {kE, kIp5}, {kC, kIp9 + 1}, {kD, kIp4}}, true, {true, true, true, true},
         {false, true, false, false}, {}},
        {"removed with no replacement", [] { EXPECT_EQ(list(kE, 0), 0); }, {{kA, kIp9}, {kC, kIp9 + 1}, {kD, kIp4}},
         true, {true, true, true, false}, {false, true, true}, {}},
        {"slot 1 of three removed", [] { list(kC, 0); }, {{kA, kIp9}, {kD, kIp4}}, true, {true, true, false, false},
         {false, true}, {}},
        {"port down", [] { kr_lisp_set_lisp_port_state(kA, 2); }, {{kD, kIp4}}, true, {true, false, false, false},
         {true}, {"1 " + g + " " + std::to_string(kIp9), "0 " + g + " " + std::to_string(kIp4)}},
        {"port up", [] { kr_lisp_set_lisp_port_state(kA, 1); }, {{kD, kIp4}, {kA, kIp9}}, true,
         {true, true, false, false}, {false, true}, {}},
        {"detach", [] { kr_l2lisp_detach_notify(kD); }, {{kA, kIp9}}, true, {true, false, false, false}, {true},
         {"1 " + g + " " + std::to_string(kIp4), "0 " + g + " " + std::to_string(kIp9)}},
        {"no interface", [] { list(kA, 0); }, {}, true, {false, false, false, false}, {},
         {"1 " + g + " " + std::to_string(kIp9)}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        mark_blocks();
        s.act();
        EXPECT_EQ(slots(), s.active);
        uint32_t vteps[4], count = 9;
        ASSERT_EQ(kr_get_l2lisp_vteps(vteps, &count), 0);
        ASSERT_EQ(count, s.active.size());
        for (uint32_t i = 0; i < count; i++) EXPECT_EQ(vteps[i], s.active[i].second);
        std::vector<dp_test::notice_t> notices;
        std::vector<std::string> igmp;
        for (dp_test::notice_t &n : dp_test::notify_take()) {
            if (n.type == KR_DP_NOTIFY_VTEP_LIST) notices.push_back(n);
            if (n.type == KR_DP_NOTIFY_LISP_IGMP && n.data.size() == KR_LISP_IGMP_NOTIFY_SIZE)
                igmp.push_back(std::to_string(kr_get_le32(&n.data[0])) + " " + std::to_string(kr_get_le32(&n.data[4])) +
                               " " + std::to_string(kr_get_le32(&n.data[8])));
        }
        if (s.notice) {
            ASSERT_FALSE(notices.empty());
            EXPECT_EQ(notices.back().data, vtep_notice(s.active));
        } else {
            EXPECT_TRUE(notices.empty());
        }
        for (uint32_t i = 0; i < KR_L2LISP_MAX_ACT_XFACES; i++) {
            EXPECT_EQ(kr_l2lisp_perbd_xface_stats[i] != nullptr, s.blocks[i]) << "block " << i;
            if (i < s.zeroed.size() && kr_l2lisp_perbd_xface_stats[i] != nullptr) {
                EXPECT_EQ(kr_l2lisp_perbd_xface_stats[i][7].c[0], s.zeroed[i] ? 0u : 77u) << "block " << i;
            }
        }
        EXPECT_EQ(igmp, s.igmp);
    }
    EXPECT_EQ(kr_get_l2lisp_vteps(nullptr, nullptr), 2);
    uint8_t d[4];
    kr_put_le32(d, KR_BD_CREATOR_AGENT);
    kr_destroy_hwbd(seg.hwbd, d);
}

TEST_F(Xfaces, PortsThatCannotBeInterfaces)
{
    ASSERT_NO_FATAL_FAILURE(port(kVnic, false));
    kr_port_entry_t *e = kr_get_valid_port_entry(kVnic);
    e->veth_if_index = 0x1C000050;   // Veth6 of its interface index
    EXPECT_EQ(list(kVnic), 2);
    EXPECT_NE(e->portblock_mask & (1u << KR_L2LISP_PORTBLOCK_REASON), 0u) << "blocked with reason 2";
    const auto syslog = take(KR_DP_NOTIFY_SYSLOG);
    ASSERT_EQ(syslog.size(), 1u);
    const std::string text(reinterpret_cast<const char *>(syslog[0].data.data()) + KR_SYSLOG_TEXT_OFF);
    EXPECT_EQ(text, "Blocking Non VMKNIC port Veth6 with capability vxlan ");
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(syslog[0].data.data()) + KR_SYSLOG_TAG_OFF), "krvxlan");
    EXPECT_EQ(kr_l2lisp_num_xfaces, 0u);
    // A removal passes the check and clears the block.
    EXPECT_EQ(list(kVnic, 0), 0);
    EXPECT_EQ(e->portblock_mask & (1u << KR_L2LISP_PORTBLOCK_REASON), 0u);

    struct Case {
        const char *what;
        uint32_t ltl;
        bool buffer;
        int rc;
    } cases[] = {{"no port, no device", 300, true, 2}, {"no request", kVnic, false, 2}};
    for (const Case &c : cases) {
        uint8_t one[4] = {1, 0, 0, 0};
        EXPECT_EQ(kr_l2lisp_set_interface(c.ltl, c.buffer ? one : nullptr), c.rc) << c.what;
    }
    EXPECT_EQ(kr_l2lisp_set_xface_ip(300, "\x01\0\0\0\0\0\0\0"), 0u) << "no port: logged, 0";
    EXPECT_TRUE(dp_test::log_count("VXLAN_NO_PORT kr_l2lisp_set_xface_ip: Entry not found for LTL 300") > 0);
    EXPECT_EQ(kr_l2lisp_set_xface_ip(kA, nullptr), 2u);
}

// The whole-port configuration's overlay step lists the port as 626 does.
TEST_F(Xfaces, WholePortConfigurationListsTheInterface)
{
    ASSERT_NO_FATAL_FAILURE(port(kA));
    std::vector<uint8_t> rec(KR_PORT_CONFIG_SIZE, 0);
    kr_put_le32(&rec[KR_PC_CFG_LTL], kA);
    rec[KR_PC_FLAG_L2LISP] = 1;
    kr_put_le32(&rec[KR_PC_CFG_L2LISP], 1);
    EXPECT_EQ(kr_set_port_config(kA, rec.data()), 0);
    kr_l2lisp_xface_t *x = nullptr;
    EXPECT_EQ(kr_l2lisp_lookup_interface_nolock(kA, &x), 1);
    EXPECT_EQ(kr_get_valid_port_entry(kA)->l2lisp_if, 1u);
    uint8_t next[4];
    EXPECT_EQ(kr_get_next_l2lisp_xface(0xFFFFFFFF, next), 3u) << "no address yet";
    ASSERT_EQ(addr(kA, kIp1), 0u);
    ASSERT_EQ(kr_get_next_l2lisp_xface(0xFFFFFFFF, next), 0u);
    EXPECT_EQ(kr_get_le32(next), kA);
    const auto queries = take(KR_DP_NOTIFY_IP_QUERY);
    ASSERT_EQ(queries.size(), 1u);
    EXPECT_EQ(kr_get_le32(queries[0].data.data()), kA);
}

struct HashVector {
    uint8_t mac[6];
    uint32_t hash, of[5];
};

std::vector<HashVector> golden_vectors()
{
    std::ifstream in(std::string(KR_TEST_SOURCE_DIR) + "/fixtures/vxlan/vtep_vectors.txt");
    std::vector<HashVector> out;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream w(line);
        std::string mac, key;
        HashVector v{};
        if (!(w >> mac >> key >> v.hash >> v.of[2] >> v.of[3] >> v.of[4])) continue;
        unsigned b[6];
        if (sscanf(mac.c_str(), "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) continue;
        for (int i = 0; i < 6; i++) v.mac[i] = (uint8_t)b[i];
        out.push_back(v);
    }
    return out;
}

// The flow's interface agrees bit for bit with the vectors the agent's VTEP
// choice is checked with.
TEST_F(Xfaces, FlowChoiceFollowsTheAgentsGoldenVectors)
{
    const auto vectors = golden_vectors();
    ASSERT_GE(vectors.size(), 40u);
    const uint32_t ltls[] = {kA, kB, kC, kD};
    const uint32_t ips[] = {kIp1, kIp2, kIp3, kIp4};
    uint8_t rec[KR_L2LISP_ENCAP_INFO_SIZE] = {};
    ASSERT_EQ(kr_l2lisp_get_encap_info(0, rec), 0u);
    EXPECT_EQ(kr_get_le32(rec + 8), 0u) << "no interface";
    EXPECT_EQ(kr_get_le32(rec + 12), 0u);
    for (uint32_t n = 1; n <= 4; n++) {
        ASSERT_NO_FATAL_FAILURE(port(ltls[n - 1]));
        kr_get_valid_port_entry(ltls[n - 1])->mac[5] = (uint8_t)n;
        list(ltls[n - 1]);
        addr(ltls[n - 1], ips[n - 1]);
        for (const HashVector &v : vectors) {
            const uint32_t slot = n == 1 ? 0 : v.of[n];
            if (n == 2) {
                EXPECT_EQ(slot, v.hash % 2);
            }
            memset(rec, 0, sizeof rec);
            memcpy(rec, v.mac, 6);
            ASSERT_EQ(kr_l2lisp_get_encap_info(0, rec), 0u);
            EXPECT_EQ(kr_get_le32(rec + 8), ltls[slot]) << n << " interfaces";
            EXPECT_EQ(kr_get_le32(rec + 12), ips[slot]);
            EXPECT_EQ(rec[5], (uint8_t)(slot + 1)) << "the chosen interface's port MAC";
        }
    }
}

TEST_F(Xfaces, ListingQueryTimesAndTheTimer)
{
    uint8_t next[4], info[KR_L2LISP_XFACE_INFO_SIZE];
    EXPECT_EQ(kr_get_next_l2lisp_xface(0xFFFFFFFF, next), 3u);
    EXPECT_EQ(kr_get_l2lisp_xface_info(kA, info), 3u);
    ASSERT_NO_FATAL_FAILURE(port(kA, true, 30));
    ASSERT_NO_FATAL_FAILURE(port(kB, true, 31));
    ASSERT_NO_FATAL_FAILURE(port(kC, true, 32));
    list(kA);
    addr(kA, kIp1);
    list(kB);
    addr(kB, kIp2);
    list(kC);   // listed, no address: queried but not active
    take(KR_DP_NOTIFY_IP_QUERY);
    ASSERT_EQ(kr_get_next_l2lisp_xface(0xFFFFFFFF, next), 0u);
    EXPECT_EQ(kr_get_le32(next), kA);
    ASSERT_EQ(kr_get_next_l2lisp_xface(kA, next), 0u);
    EXPECT_EQ(kr_get_le32(next), kB);
    EXPECT_EQ(kr_get_next_l2lisp_xface(kB, next), 3u) << "the last";
    EXPECT_EQ(kr_get_next_l2lisp_xface(kC, next), 3u) << "not active";

    // Op 614's seconds since the last IGMP query; a query on the interface's
    // VLAN resets them.
    vmksim_ClockAdvance(40 * 1000000ull);
    ASSERT_EQ(kr_get_l2lisp_xface_info(kB, info), 0u);
    EXPECT_EQ(kr_get_le32(info), kB);
    EXPECT_EQ(kr_get_le32(info + 4), kIp2);
    const uint32_t before = kr_get_le32(info + 8);
    EXPECT_GE(before, 40u);
    auto ctx = std::make_unique<kr_packet_ctx_t>();
    memset(static_cast<void *>(ctx.get()), 0, sizeof *ctx);
    ctx->hdrs_parsed = 0x2080;
    ctx->ip_proto = 2;
    ctx->icmp_type = 0x11;
    ctx->vlan = 31;
    kr_l2lisp_update_ts_if_query(ctx.get());
    vmksim_ClockAdvance(5 * 1000000ull);
    ASSERT_EQ(kr_get_l2lisp_xface_info(kB, info), 0u);
    EXPECT_EQ(kr_get_le32(info + 8), 5u);
    ASSERT_EQ(kr_get_l2lisp_xface_info(kA, info), 0u);
    EXPECT_EQ(kr_get_le32(info + 8), before + 5) << "another VLAN's interface keeps its time";
    ctx->icmp_type = 0x16;   // a report, not a query
    ctx->vlan = 30;
    kr_l2lisp_update_ts_if_query(ctx.get());
    ASSERT_EQ(kr_get_l2lisp_xface_info(kA, info), 0u);
    EXPECT_EQ(kr_get_le32(info + 8), before + 5);

    // Every 30 seconds one address query per listed interface.
    take(KR_DP_NOTIFY_IP_QUERY);
    vmksim_ClockAdvance(30 * 1000000ull);
    const auto queries = take(KR_DP_NOTIFY_IP_QUERY);
    std::vector<uint32_t> asked;
    for (const auto &q : queries) asked.push_back(kr_get_le32(q.data.data()));
    std::sort(asked.begin(), asked.end());
    EXPECT_EQ(asked, (std::vector<uint32_t>{kA, kB, kC}));
}

// An IGMP frame as the host hands it over, its 802.1Q tag already taken off:
// Ethernet, IPv4 with the Router Alert option (IHL 6), and the IGMP message
// 'type' (0x11 a query, 0x16 a v2 report); 'proto' replaces IGMP's number.
std::vector<uint8_t> igmp_frame(uint8_t type, uint8_t proto = 2)
{
    std::vector<uint8_t> f = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x09, 0x08, 0x00};
    const size_t ip = f.size();
    const uint8_t hdr[24] = {0x46, 0xc0, 0x00, 32, 0x00, 0x01, 0x00, 0x00, 0x01, proto, 0x00, 0x00,
                             10,   0,    0,    254, 224, 0,    0,    1,    0x94, 0x04, 0x00, 0x00};
    f.insert(f.end(), hdr, hdr + sizeof hdr);
    const uint8_t msg[8] = {type, 100, 0x00, 0x00, 0, 0, 0, 0};
    f.insert(f.end(), msg, msg + sizeof msg);
    auto sum = [&](size_t at, size_t len) {
        uint32_t s = 0;
        for (size_t i = 0; i < len; i += 2) s += uint32_t(f[at + i] << 8 | f[at + i + 1]);
        while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
        return uint16_t(~s);
    };
    const uint16_t c4 = sum(ip, 24);
    f[ip + 10] = uint8_t(c4 >> 8), f[ip + 11] = uint8_t(c4);
    const uint16_t cm = sum(ip + 24, 8);
    f[ip + 26] = uint8_t(cm >> 8), f[ip + 27] = uint8_t(cm);
    while (f.size() < 64) f.push_back(0);
    return f;
}

// Op 614's seconds for 'ltl'.
uint32_t query_age(uint32_t ltl)
{
    uint8_t info[KR_L2LISP_XFACE_INFO_SIZE];
    EXPECT_EQ(kr_get_l2lisp_xface_info(ltl, info), 0u);
    return kr_get_le32(info + 8);
}

// Frames through the header parser, the VLAN as the basic parse leaves it:
// only a query on an interface's VLAN resets that interface's time.
TEST_F(Xfaces, QueryFramesResetQueryTimes)
{
    ASSERT_NO_FATAL_FAILURE(port(kA, true, 30));
    ASSERT_NO_FATAL_FAILURE(port(kB, true, 31));
    list(kA);
    addr(kA, kIp1);
    list(kB);
    addr(kB, kIp2);
    struct Case {
        const char *what;
        uint16_t vlan;
        std::vector<uint8_t> frame;
        bool resets_a, resets_b;
    } cases[] = {
        {"a query on VLAN 31", 31, igmp_frame(0x11), false, true},
        {"a query on VLAN 30", 30, igmp_frame(0x11), true, false},
        {"a report on VLAN 30", 30, igmp_frame(0x16), false, false},
        {"a query on a VLAN without an interface", 32, igmp_frame(0x11), false, false},
        {"type 0x11 in a UDP datagram", 31, igmp_frame(0x11, 17), false, false},
    };
    for (const Case &c : cases) {
        vmksim_ClockAdvance(20 * 1000000ull);
        const uint32_t a = query_age(kA), b = query_age(kB);
        ASSERT_GE(b, 20u);
        vmk_PktHandle *pkt = vmksim_PktCreate(c.frame.data(), (uint32_t)c.frame.size(), ~0u, 0);
        ASSERT_NE(pkt, nullptr);
        auto ctx = std::make_unique<kr_packet_ctx_t>();
        memset(static_cast<void *>(ctx.get()), 0, sizeof *ctx);
        kr_init_packet_context(ctx.get());
        kr_packet_take(ctx.get(), pkt);
        ctx->src_ltl = kVnic;
        ctx->vlan = c.vlan;
        kr_l2lisp_update_ts_if_query(ctx.get());
        EXPECT_EQ(ctx->l4_offset, 38u) << c.what << ": the options are stepped over";
        kr_platform_free_packet(ctx->platform_pkt);
        EXPECT_EQ(query_age(kA), c.resets_a ? 0u : a) << c.what;
        EXPECT_EQ(query_age(kB), c.resets_b ? 0u : b) << c.what;
    }
}

}  // namespace
