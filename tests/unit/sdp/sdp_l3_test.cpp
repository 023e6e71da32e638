// The layer-3 service interfaces on host kernel NICs of the host stand-in:
// a sequence of operations 681 and 682 and port events with what the
// layer-3 module holds after each, the walk of operation 691 and the probe
// interface of 692, the address refresh and the MAC announcement on the
// driven clock with operation 760's period, the ARP, address and receive
// matches, the ICMP fragmentation-needed count, and operation 682's lock.
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "dravik_inject.h"
#include "kr_l3_module.h"
#include "krport_link.h"
#include "krsdp_l3.h"
#include "lanyx_test_util.h"
#include "unit/host_env.h"
#include "vmksim_port.h"

namespace {

using namespace sdp_test;
using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;   // LTL, address
using Ltls = std::vector<uint32_t>;

constexpr uint32_t kA = 100, kB = 101, kC = 102, kD = 103, kE = 104;
const uint32_t kIp1 = ip4(10, 1, 0, 1), kIp2 = ip4(10, 1, 0, 2), kIp3 = ip4(10, 1, 0, 3), kIp4 = ip4(10, 1, 0, 4);

uint32_t g_devices[KR_MAX_LTL + 1];

// The ports the data path announced, oldest first (the timers run on their own thread).
std::mutex g_announced_lock;
Ltls g_announced;

class L3 : public Sdp {
protected:
    L3() { start_ = false; }
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        // Each start registers anew and the module hands out eight ids a load.
        if (kr_current_users == 0) kr_next_appid = 0;
        ASSERT_EQ(kr_vns_sdp_init(), 0);
        started_ = true;
        ASSERT_GT(kr_vns_sdp_l3_appid, 0u);
        ASSERT_LE(kr_vns_sdp_l3_appid, KR_L3_MAX_CLIENTS);
        kr_debug_print_lanyxapi |= KR_LVL_DEBUG;
        kr_debug_print_lanyxl3 = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
        dravik_mac_move_ltl_hook = [](uint32_t ltl, const uint8_t *, uint32_t, uint32_t) {
            std::lock_guard<std::mutex> g(g_announced_lock);
            g_announced.push_back(ltl);
        };
        announced();
        dp_test::notify_take();
        dp_test::log_clear();
    }
    void TearDown() override
    {
        dravik_mac_move_ltl_hook = nullptr;
        if (started_) kr_vns_sdp_exit();
        started_ = false;
        for (uint32_t ltl = 0; ltl <= KR_MAX_LTL; ltl++)
            if (kr_port_entry_t *e = kr_get_ltl_port_entry(ltl)) e->platform_device = nullptr;
        dp_test::host_stop();
        kr_debug_print_lanyxl3 = KR_DEBUG_DEFAULT;
        Sdp::TearDown();
    }
    // A host kernel NIC "vmkLTL" behind a virtual port, in 'state'.
    static kr_port_entry_t *vmknic(uint32_t ltl, uint32_t state = KR_PORT_STATE_UP)
    {
        kr_port_entry_t *e = port(ltl);
        const vmk_PortID id = dp_test::host_port(VMKSIM_PORT_VMKNIC, "vmk" + std::to_string(ltl));
        EXPECT_NE(id, 0u);
        g_devices[ltl] = id;
        EXPECT_EQ(kr_set_port_platform_device(ltl, &g_devices[ltl]), 0);
        admin(ltl, state);
        return e;
    }
    static int admin(uint32_t ltl, uint32_t state)
    {
        uint8_t b[4];
        kr_put_le32(b, state);
        return kr_set_port_admin_state(ltl, b);
    }
    static int service(uint32_t ltl, uint32_t operation)
    {
        uint8_t b[KR_VNS_L3_IF_SIZE];
        kr_put_le32(b, operation);
        return kr_vns_sdp_set_l3_interface(ltl, b);
    }
    static int add(uint32_t ltl) { return service(ltl, 1); }
    static int remove(uint32_t ltl) { return service(ltl, 0); }
    // Operation 682 as the agent sends it: the address in network order.
    static int address(uint32_t ltl, uint32_t ip, uint8_t locked = 0)
    {
        uint8_t r[KR_VNS_L3_IP_SIZE] = {};
        kr_put_be32(r + KR_VNSL_IP, ip);
        r[KR_VNSL_LOCKED] = locked;
        return kr_vns_sdp_set_l3_interface_ip(ltl, r);
    }
    // What the layer-3 module holds for the service data path, sorted.
    static Pairs registered()
    {
        Pairs out;
        const kr_l3_intfset_t &s = kr_l3_intfset_table[kr_vns_sdp_l3_appid];
        for (uint32_t i = 0; i < kr_l3_get_num_intf(kr_vns_sdp_l3_appid); i++)
            out.push_back({(uint32_t)(s.active[i] >> 32), (uint32_t)s.active[i]});
        std::sort(out.begin(), out.end());
        return out;
    }
    // The LTLs of notification 27 since the last look.
    static Ltls asked()
    {
        Ltls out;
        for (dp_test::notice_t &n : dp_test::notify_take())
            if (n.type == 27 && n.data.size() >= 4) out.push_back(kr_get_le32(n.data.data()));
        return out;
    }
    static Ltls announced()
    {
        std::lock_guard<std::mutex> g(g_announced_lock);
        Ltls out;
        out.swap(g_announced);
        return out;
    }
    static Ltls marked()
    {
        Ltls out;
        for (uint32_t ltl : {kA, kB, kC, kD, kE})
            if (kr_get_valid_port_entry(ltl)->l3_vnservice_if != 0) out.push_back(ltl);
        return out;
    }
    // Operation 691 from 'index': its result and the record after it.
    struct Next {
        int rc;
        uint32_t index, ltl, ip;
        bool operator==(const Next &) const = default;
    };
    static Next next(uint32_t index)
    {
        uint8_t r[KR_VNS_L3_NEXT_SIZE] = {};
        kr_put_le32(r + KR_VNSN3_INDEX, index);
        const int rc = kr_vns_sdp_get_next_l3_interface(0, r);
        return {rc, kr_get_le32(r + KR_VNSN3_INDEX), kr_get_le32(r + KR_VNSN3_LTL), kr_get_le32(r + KR_VNSN3_IP)};
    }
    static int period(uint32_t seconds)
    {
        uint8_t b[KR_VNS_MAC_MOVE_TIMER_SIZE];
        kr_put_le32(b, seconds);
        return kr_set_vns_mac_move_refresh_timer_interval(0, b);
    }
    static void seconds(uint32_t n) { ASSERT_TRUE(vmksim_ClockAdvance(n * 1000000ull)); }
};

// ---- Operations 681 and 682 with port events ----------------------------------------------------------

TEST_F(L3, InterfacesFollowTheOperationsAndThePortStates)
{
    for (uint32_t ltl : {kA, kB, kE}) ASSERT_NE(vmknic(ltl), nullptr);
    for (uint32_t ltl : {kC, kD}) ASSERT_NE(vmknic(ltl, KR_PORT_STATE_DOWN), nullptr);
    announced();
    dp_test::notify_take();

    struct Step {
        const char *what;
        std::function<int()> act;
        int rc;
        Pairs l3;          // the layer-3 module's pairs after it, one per registered interface
        Ltls asked;        // notification 27
        Ltls announced;
        Ltls marked;
        const char *said = nullptr;
    };
    const Step steps[] = {
        {"add A", [] { return add(kA); }, 0, {}, {kA}, {kA}, {kA}},
        {"add A again", [] { return add(kA); }, 0, {}, {}, {}, {kA},
         "kr_vns_sdp_set_l3_interface: LTL 100 already exists in list"},
        {"A's address, A up", [] { return address(kA, kIp1); }, 0, {{kA, kIp1}}, {}, {}, {kA},
         "kr_vns_sdp_set_l3_interface_ip: Successfully set IP a010001 for LTL 100"},
        {"the same address again", [] { return address(kA, kIp1); }, 0, {{kA, kIp1}}, {}, {}, {kA}},
        {"a new address takes the old one's place", [] { return address(kA, kIp2); }, 0, {{kA, kIp2}}, {}, {}, {kA}},
        {"add B, C and D", [] { return add(kB) | add(kC) | add(kD); }, 0, {{kA, kIp2}}, {kB, kC, kD}, {kB, kC, kD},
         {kA, kB, kC, kD}},
        {"a fifth is refused", [] { return add(kE); }, 1, {{kA, kIp2}}, {}, {}, {kA, kB, kC, kD},
         "kr_vns_sdp_set_l3_interface: No more L3 interface allowed"},
        {"C's address while C is down", [] { return address(kC, kIp3); }, 0, {{kA, kIp2}}, {}, {}, {kA, kB, kC, kD}},
        {"C up", [] { return admin(kC, KR_PORT_STATE_UP); }, 0, {{kA, kIp2}, {kC, kIp3}}, {}, {kC},
         {kA, kB, kC, kD}, "kr_vns_sdp_set_port_state: Port state changed for LTL 102"},
        {"C up again", [] { return admin(kC, KR_PORT_STATE_UP); }, 0, {{kA, kIp2}, {kC, kIp3}}, {}, {},
         {kA, kB, kC, kD}},
        {"D up without an address", [] { return admin(kD, KR_PORT_STATE_UP); }, 0, {{kA, kIp2}, {kC, kIp3}}, {},
         {kD}, {kA, kB, kC, kD}},
        {"D's address while D is up", [] { return address(kD, kIp4); }, 0, {{kA, kIp2}, {kC, kIp3}, {kD, kIp4}}, {},
         {}, {kA, kB, kC, kD}},
        {"A down", [] { return admin(kA, KR_PORT_STATE_DOWN); }, 0, {{kC, kIp3}, {kD, kIp4}}, {}, {},
         {kB, kC, kD}},
        {"A up", [] { return admin(kA, KR_PORT_STATE_UP); }, 0, {{kA, kIp2}, {kC, kIp3}, {kD, kIp4}}, {}, {kA},
         {kA, kB, kC, kD}},
        {"an address for a port not in the table", [] { return address(kE, kIp1); }, 0,
         {{kA, kIp2}, {kC, kIp3}, {kD, kIp4}}, {}, {}, {kA, kB, kC, kD},
         "kr_vns_sdp_set_l3_interface_ip: Entry not found for LTL 104"},
        {"remove D", [] { return remove(kD); }, 0, {{kA, kIp2}, {kC, kIp3}}, {}, {}, {kA, kB, kC}},
        {"remove E, never added, whose mark is set",
         [] {
             kr_get_valid_port_entry(kE)->l3_vnservice_if = 1;
             return remove(kE);
         },
         0, {{kA, kIp2}, {kC, kIp3}}, {}, {}, {kA, kB, kC},
         "kr_vns_sdp_set_l3_interface: ltl 104 not found in L3VNSERVICE Interface List."},
        {"A leaves the host", [] { kr_l3vnservice_detach_notify(kA); return 0; }, 0, {{kC, kIp3}}, {}, {},
         {kB, kC}, "kr_l3vnservice_detach_notify: Deleted ltl 100 from the L3VNSERVICE Interface List."},
        {"room for E now", [] { return add(kE); }, 0, {{kC, kIp3}}, {kE}, {kE}, {kB, kC, kE}},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        dp_test::log_clear();
        EXPECT_EQ(s.act(), s.rc);
        EXPECT_EQ(registered(), s.l3);
        EXPECT_EQ(vmknic_count, s.l3.size());
        EXPECT_EQ(asked(), s.asked);
        EXPECT_EQ(announced(), s.announced);
        EXPECT_EQ(marked(), s.marked);
        if (s.said != nullptr) {
            EXPECT_EQ(dp_test::log_count(s.said), 1) << s.said;
        }
    }
    // The entries as the table holds them: E took A's free slot, with its host interface's name.
    const kr_vns_sdp_l3_xface_table_t &t = *kr_vns_sdp_l3_xface_table;
    EXPECT_EQ(t.count, 3);
    EXPECT_EQ(t.xface[0].ltl, kE);
    EXPECT_STREQ(t.xface[0].name, "vmk104");
    EXPECT_EQ(t.xface[0].ip, 0u);
    EXPECT_EQ(t.xface[2].ltl, kC);
    EXPECT_EQ(t.xface[2].ip, kIp3);
    EXPECT_EQ(t.xface[2].state, (uint32_t)KR_PORT_STATE_UP);
    EXPECT_EQ(t.xface[3].ltl, 0u);

    // The stop takes every registered interface out of the layer-3 module.
    kr_vns_sdp_exit();
    started_ = false;
    EXPECT_EQ(kr_current_users, 0u);
    EXPECT_EQ(vmknic_count, 0);
}

TEST_F(L3, RefusalsOfOperation681)
{
    ASSERT_NE(port(kA), nullptr);   // a port without a host interface
    struct Case {
        const char *what;
        uint32_t ltl;
        bool record;
        uint32_t operation;
        int rc;
        const char *said;
    };
    const Case cases[] = {
        {"no record", kA, false, 1, 2, nullptr},
        {"an LTL past the table", 569, true, 1, 2, "Could not get port entry for ltl 569"},
        {"a port not in use", kB, true, 1, 2, "Could not get port entry for ltl 101"},
        {"no interface name", kA, true, 1, 2, "Could not get interface name for ltl 100"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        dp_test::log_clear();
        uint8_t b[4];
        kr_put_le32(b, c.operation);
        EXPECT_EQ(kr_vns_sdp_set_l3_interface(c.ltl, c.record ? b : nullptr), c.rc);
        if (c.said != nullptr) {
            EXPECT_EQ(dp_test::log_count(c.said), 1) << c.said;
        }
        EXPECT_TRUE(asked().empty());
    }
    EXPECT_EQ(kr_vns_sdp_l3_xface_table->count, 0);
}

// ---- Operations 691 and 692 ---------------------------------------------------------------------------

TEST_F(L3, Operation691WalksTheTableAnd692NamesTheProbeInterface)
{
    uint8_t out[4] = {};
    EXPECT_EQ(kr_vns_sdp_get_probe_interface(0, out), 4) << "no interface";
    EXPECT_EQ(kr_vns_sdp_get_probe_interface(0, nullptr), 2);
    EXPECT_EQ(next(0), (Next{4, 0, 0, 0})) << "an empty table";
    for (uint32_t ltl : {kA, kB, kC, kD}) {
        ASSERT_NE(vmknic(ltl), nullptr);
        ASSERT_EQ(add(ltl), 0);
    }
    ASSERT_EQ(address(kB, kIp2), 0);
    ASSERT_EQ(remove(kC), 0);
    ASSERT_EQ(remove(kD), 0);

    struct Case {
        const char *what;
        uint32_t index;
        Next expect;
    };
    const Case cases[] = {
        {"from 0", 0, {0, 1, kA, 0}},
        {"from 1", 1, {0, 2, kB, kIp2}},
        {"from 2, past free entries 2 and 3", 2, {4, 2, 0, 0}},
        {"from 3", 3, {4, 3, 0, 0}},
        {"from 4", 4, {4, 4, 0, 0}},
        {"negative", 0xFFFFFFFF, {4, 0xFFFFFFFF, 0, 0}},
        {"the most negative", 0x80000000, {4, 0x80000000, 0, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(next(c.index), c.expect);
    }
    // A walk from 0 until the answer is not 0, as the views do it.
    Pairs walked;
    for (Next n = next(0); n.rc == 0; n = next(n.index)) walked.push_back({n.ltl, n.ip});
    EXPECT_EQ(walked, (Pairs{{kA, 0}, {kB, kIp2}}));
    EXPECT_EQ(kr_vns_sdp_get_next_l3_interface(0, nullptr), 2);

    // The probe interface: the layer-3 module's first, B with its address.
    EXPECT_EQ(kr_vns_sdp_get_probe_interface(0, out), 0);
    EXPECT_EQ(kr_get_le32(out), kB);
    ASSERT_EQ(remove(kA), 0);
    EXPECT_EQ(next(0), (Next{0, 2, kB, kIp2})) << "a free entry 0 is passed over";
}

// ---- The two timers and operation 760 ----------------------------------------------------------------

TEST_F(L3, AddressesAreAskedForEveryThirtySeconds)
{
    for (uint32_t ltl : {kA, kB}) {
        ASSERT_NE(vmknic(ltl), nullptr);
        ASSERT_EQ(add(ltl), 0);
    }
    EXPECT_EQ(asked(), (Ltls{kA, kB})) << "each add asks once";
    seconds(29);
    EXPECT_TRUE(asked().empty());
    seconds(1);
    EXPECT_EQ(asked(), (Ltls{kA, kB}));
    ASSERT_EQ(remove(kA), 0);
    seconds(30);
    EXPECT_EQ(asked(), (Ltls{kB}));
}

TEST_F(L3, PortsOfAnAnnouncingNodeAreAnnouncedEveryPeriod)
{
    // Layer-3 nodes: 1 and 2 of type 6, 3 of type 4, 4 of type 6 but not enabled.
    struct Node {
        uint16_t index;
        uint8_t type;
    };
    for (const Node &n : {Node{1, 6}, Node{2, 6}, Node{3, 4}, Node{4, 6}})
        ASSERT_EQ(cfg({.index = n.index, .l3 = 1, .ip = ip4(10, 9, 0, (uint32_t)n.index), .type = n.type}), 0u);
    vsn(4).flags &= ~KR_VSN_ENABLED;
    struct Bound {
        uint32_t ltl;
        svcpath path;
    };
    const Bound bound[] = {
        {60, {.index = 1, .svcs = {{1}, {2}}, .single = 0}},           // two announcing nodes: once
        {61, {.index = 2, .svcs = {{3}, {3}, {2}}, .single = 0}},      // one, in the third service
        {62, {.index = 3, .svcs = {{3}}}},                             // none
        {63, {.index = 4, .svcs = {{4}}}},                             // one, not enabled
        {64, {.index = 5, .svcs = {{1}}, .valid = 0}},                 // a path not valid
    };
    for (const Bound &b : bound) {
        ASSERT_NE(port(b.ltl), nullptr);
        ASSERT_EQ(define(b.path), 0u) << b.path.index;
        if (b.path.valid != 0) ASSERT_EQ(bind(b.ltl, b.path.index), 0) << b.ltl;
        else kr_get_valid_port_entry(b.ltl)->svc_path_index = b.path.index;
    }
    announced();
    seconds(179);
    EXPECT_TRUE(announced().empty());
    seconds(1);
    EXPECT_EQ(announced(), (Ltls{60, 61}));
    seconds(180);
    EXPECT_EQ(announced(), (Ltls{60, 61}));

    // Operation 760: periods whose microseconds do not fit 32 bits, and 0, are refused.
    struct Refusal {
        uint32_t seconds;
        int rc;
    };
    for (const Refusal &r : {Refusal{4295, 2}, Refusal{0xFFFFFFFF, 2}, Refusal{0, 2}}) {
        SCOPED_TRACE(r.seconds);
        EXPECT_EQ(period(r.seconds), r.rc);
    }
    EXPECT_EQ(kr_set_vns_mac_move_refresh_timer_interval(0, nullptr), 2);
    seconds(90);
    EXPECT_TRUE(announced().empty()) << "the period is still 180 s";
    EXPECT_EQ(period(4294), 0);
    EXPECT_EQ(period(90), 0);
    seconds(89);
    EXPECT_TRUE(announced().empty());
    seconds(1);
    EXPECT_EQ(announced(), (Ltls{60, 61}));
    seconds(90);
    EXPECT_EQ(announced(), (Ltls{60, 61}));
}

// ---- The frame path's matches -----------------------------------------------------------------------

TEST_F(L3, MatchesOfArpAddressesAndReceivedFrames)
{
    for (uint32_t ltl : {kA, kB}) ASSERT_NE(vmknic(ltl), nullptr);
    kr_get_valid_port_entry(kA)->native_vlan = 30;
    kr_get_valid_port_entry(kB)->native_vlan = 40;
    ASSERT_EQ(add(kA), 0);
    kr_packet_ctx_t ctx{};
    auto arp = [&](uint16_t vlan) {
        ctx.vlan = vlan;
        return kr_l3vnservice_match_arp(&ctx);
    };
    auto received = [&](uint32_t dest) {
        ctx.dest_ltl = dest;
        ctx.stage_mask = 0;
        kr_vns_sdp_l3_rcv(&ctx);
        return (ctx.stage_mask & (1u << 22)) != 0;
    };
    EXPECT_EQ(arp(30), 1) << "A's VLAN";
    EXPECT_EQ(arp(40), 0) << "B is no interface";
    EXPECT_EQ(arp(0), 0);
    EXPECT_EQ(kr_l3vnservice_match_arp(nullptr), 0);
    EXPECT_FALSE(kr_l3vnservice_match_ip(0)) << "three free entries and A without its address";
    EXPECT_TRUE(received(kA));
    EXPECT_FALSE(received(kB));
    ASSERT_EQ(address(kA, kIp1), 0);
    EXPECT_TRUE(kr_l3vnservice_match_ip(kIp1));
    EXPECT_FALSE(kr_l3vnservice_match_ip(kIp2));
    EXPECT_FALSE(kr_l3vnservice_match_ip(0));
    ASSERT_EQ(remove(kA), 0);
    EXPECT_EQ(arp(30), 0);
    EXPECT_FALSE(kr_l3vnservice_match_ip(kIp1));
    EXPECT_FALSE(received(kA));
}

// ICMP fragmentation needed (type 3, code 4) quoting a frame to 'dst'.
Bytes too_big(uint32_t dst, uint16_t mtu)
{
    Bytes f(14 + 20 + 8 + 20 + 8, 0);
    kr_put_be16(&f[12], 0x0800);
    f[14] = 0x45;
    kr_put_be16(&f[16], (uint16_t)(f.size() - 14));
    f[23] = 1;
    kr_put_be32(&f[26], ip4(10, 9, 0, 254));
    kr_put_be32(&f[30], ip4(10, 1, 0, 1));
    f[34] = 3;
    f[35] = 4;
    kr_put_be16(&f[40], mtu);
    f[42] = 0x45;
    f[51] = 17;
    kr_put_be32(&f[54], ip4(10, 1, 0, 1));
    kr_put_be32(&f[58], dst);
    return f;
}

TEST_F(L3, FragmentationNeededAboutALayer3NodeIsCounted)
{
    ASSERT_EQ(cfg({.index = 5, .l3 = 1, .ip = ip4(10, 9, 0, 5), .type = 4}), 0u);
    arp_knows(10, ip4(10, 9, 0, 6), mac_of(6));
    ASSERT_EQ(cfg({.index = 6, .ip = ip4(10, 9, 0, 6), .type = 4, .bd = 10}), 0u);
    struct Case {
        const char *what;
        Bytes frame;
        int mapped;
        int rc;
        uint64_t counted;   // node 5's slot 40
    };
    const Case cases[] = {
        {"about the layer-3 node", too_big(ip4(10, 9, 0, 5), 1400), -1, 0, 1},
        {"the quote mapped only in part", too_big(ip4(10, 9, 0, 5), 1400), 40, 0, 1},
        {"about a layer-2 node's address", too_big(ip4(10, 9, 0, 6), 1400), -1, -1, 0},
        {"about no node", too_big(ip4(10, 9, 0, 7), 1400), -1, -1, 0},
        {"cut short in the quote", [] { Bytes f = too_big(ip4(10, 9, 0, 5), 1400); f.resize(58); return f; }(), -1,
         -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(vns_clear_pktstats(5), 0);
        ASSERT_EQ(vns_clear_pktstats(6), 0);
        lanyx_test::Frame f(c.frame, c.mapped);
        f.ctx->l4_offset = 34;
        EXPECT_EQ(kr_vns_sdp_l3_handle_icmp_too_big(f.ctx.get()), c.rc);
        EXPECT_EQ(counters(5)[40], c.counted);
        EXPECT_EQ(counters(6)[40], 0u);
    }
}

// ---- Operation 682's lock ------------------------------------------------------------------------------

TEST_F(L3, Operation682TakesTheLockWhateverItsRecordSays)
{
    ASSERT_NE(vmknic(kA), nullptr);
    ASSERT_NE(vmknic(kB), nullptr);
    ASSERT_EQ(add(kA), 0);
    ASSERT_EQ(add(kB), 0);
    // A holder of the lock uses the internal entry point.
    vmk_SpinlockWriteLock(kr_vns_sdp_l3_xface_lock);
    kr_vns_sdp_set_l3_interface_ip_locked(kA, kIp1);
    std::atomic<bool> done{false};
    std::thread caller([&] {
        address(kB, kIp2, 1);
        done = true;
    });
    // However long it is given, the operation waits for the lock.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(done.load()) << "op 682 changed the table without its lock";
    vmk_SpinlockWriteUnlock(kr_vns_sdp_l3_xface_lock);
    caller.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(registered(), (Pairs{{kA, kIp1}, {kB, kIp2}}));
    EXPECT_EQ(vmknic_count, 2);
}

}  // namespace
