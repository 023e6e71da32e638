// DHCP snooping's stages on the frame path: lists of frames from a port
// through the scheduler and the data path's own stages (port ingress, stage
// 3, the layer-2 lookup, flooding, the egress list stage) to the ports'
// transmit functions; the per-group counters, rate limits, port shuts and
// syslog records of stage 3's list function; stage 11's relay choice; and
// the guards of the group work, called on contexts directly.
#include <map>

#include "dhcp_test_util.h"
#include "krbd.h"
#include "krflood.h"
#include "krplatform_vmk.h"
#include "krport_sec.h"
#include "krportvlan.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "snoop_frames.h"

using namespace dhcp_test;
using namespace snoop_frames;

namespace {

constexpr uint16_t kVlan = 10, kSecondary = 2000, kPrimary = 100;
constexpr uint32_t kUplink = 20, kClient = 60, kTrustedVm = 61, kPeer = 62, kIsolated = 63, kPrimaryVm = 64;

std::map<uint32_t, uint32_t> g_sent;                // frames handed to each port's transmit function
std::map<uint32_t, std::vector<uint32_t>> g_lengths;   // and their lengths
int g_device;

uint32_t transmit(uint32_t ltl, void *, vmk_PktList list)
{
    g_sent[ltl] += kr_platform_pktlist_size(list);
    while (vmk_PktHandle *p = kr_platform_pktlist_dequeue(list, nullptr)) {
        g_lengths[ltl].push_back(kr_platform_packet_length(p));
        kr_platform_free_packet(p);
    }
    return 0;
}

struct Shut {
    uint32_t if_index, cause;
    bool operator==(const Shut &o) const { return if_index == o.if_index && cause == o.cause; }
};

class SnoopingStages : public DhcpFrames {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vmksim_ClockUseVirtual(1000 * 1000000ull));
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        ASSERT_NO_FATAL_FAILURE(DhcpFrames::SetUp());
        kr_sched_control.persist_enabled.store(0);
        bd_ = vlan_bd(kVlan);
        primary_bd_ = vlan_bd(kPrimary);
        uint8_t pv[KR_PVLAN_ENTRY_SIZE];
        kr_pvlan_entry_t e{kPrimary, kSecondary, 0};
        kr_pvlan_entry_encode(&e, pv);
        ASSERT_EQ(kr_insert_pvlan_table(0, pv), 0u);
        trunk(kUplink, kVlan, bd_);
        for (uint32_t ltl : {kClient, kTrustedVm, kPeer}) vm(ltl, kVlan, bd_);
        vm(kIsolated, kSecondary, primary_bd_);
        vm(kPrimaryVm, kPrimary, primary_bd_);
        // Inspection and snooping reach the frames of both domains through
        // stage 3, per frame and per group.
        for (uint32_t bd : {bd_, primary_bd_}) {
            kr_bd_table[bd].stage_mask |= 1u << 3;
            kr_bd_table[bd].list_stage_mask |= 1u << 3;
        }
        kr_dhcps_port_policy_table_ptr->dai[kTrustedVm].dai_trust = KR_DHCPS_TRUSTED;
        for (uint32_t ltl : {kClient, kPeer, kIsolated, kPrimaryVm})
            kr_dhcps_port_policy_table_ptr->dai[ltl].dai_trust = KR_DHCPS_UNTRUSTED;
        // The peer's address is known: frames to it are not flooded.
        send(kPeer, {ip_frame(Ip{6, 1, 2, host_mac(62), host_mac(99)})});
        g_sent.clear();
        dp_test::notify_take();
        dp_test::log_clear();
    }
    void TearDown() override
    {
        for (kr_dhcps_port_dhcp_policy_t &r : kr_dhcps_port_policy_table_ptr->dhcp)
            if (r.dhcp_policer_on != 0) kr_police_bucket_stop(&r.dhcp_policer);
        for (kr_dhcps_port_dai_policy_t &r : kr_dhcps_port_policy_table_ptr->dai)
            if (r.dai_policer_on != 0) kr_police_bucket_stop(&r.dai_policer);
        for (uint32_t bd : {bd_, primary_bd_}) {
            uint32_t destroyer = KR_BD_CREATOR_AGENT;
            kr_bd_destroy(bd, &destroyer, 0);
        }
        kr_free_trunk_cbl_state(kUplink);
        kr_cache_cleanup();
        g_sent.clear();
        g_lengths.clear();
        DhcpFrames::TearDown();
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
        vmksim_ClockUseReal();
    }

    static uint32_t vlan_bd(uint16_t vlan)
    {
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = vlan;
        info.swbd = vlan;
        info.bd_type = KR_BD_TYPE_VLAN;
        EXPECT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        return info.hwbd;
    }
    static void join(uint32_t ltl, uint32_t bd)
    {
        kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
        e->platform_device = &g_device;
        e->transmit_list = transmit;
        uint8_t b[4];
        kr_put_le32(b, ltl);
        EXPECT_EQ(kr_add_bd_port(bd, b), 0u) << ltl;
    }
    void vm(uint32_t ltl, uint16_t vlan, uint32_t bd)
    {
        kr_port_entry_t *e = port(ltl, 0x1c000000 + ltl);
        ASSERT_NE(e, nullptr);
        e->port_mode = KR_PORT_MODE_ACCESS;
        e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
        e->native_vlan = vlan;
        e->cbl_state = 1;
        e->cp_info.cbl_state = 1;
        memcpy(e->mac, host_mac((uint8_t)ltl).data(), 6);
        join(ltl, bd);
    }
    void trunk(uint32_t ltl, uint16_t vlan, uint32_t bd)
    {
        kr_port_entry_t *e = port(ltl);
        ASSERT_NE(e, nullptr);
        e->port_mode = KR_PORT_MODE_TRUNK;
        e->cp_info.port_mode = KR_PORT_MODE_TRUNK;
        e->native_vlan = vlan;
        kr_set_trunk_cbl_state(ltl, vlan, 1);
        join(ltl, bd);
    }
    // One list of 'frames' from 'ltl' through the scheduler.
    static void send(uint32_t ltl, const std::vector<Bytes> &frames)
    {
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        for (const Bytes &f : frames)
            kr_platform_pktlist_enqueue(list, vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0),
                                        nullptr);
        kr_sched_packet_list(ltl, list, 0, -1);
        kr_platform_pktlist_free(list);
        vmk_PktListFree(list);
    }
    static std::vector<Bytes> times(uint32_t n, const Bytes &f) { return std::vector<Bytes>(n, f); }
    static uint32_t sent_total()
    {
        uint32_t n = 0;
        for (const auto &[ltl, k] : g_sent) n += k;
        return n;
    }
    static uint64_t dai(uint16_t vlan, uint32_t counter)
    {
        uint64_t v;
        memcpy(&v, &kr_dhcps_vlan_policy_table_ptr->dai_vlan[vlan].dai_counters[counter], sizeof v);
        return v;
    }
    static uint32_t dhcp_stat(uint32_t i) { return kr_dhcps_vlan_policy_table_ptr->dhcp_stats[i]; }
    static std::vector<Shut> shuts(std::vector<Bytes> *syslogs = nullptr)
    {
        std::vector<Shut> out;
        for (const dp_test::notice_t &n : dp_test::notify_take()) {
            if (n.type == KR_DP_NOTIFY_DHCPS_PORT_SHUT) {
                EXPECT_EQ(n.data.size(), 8u);
                out.push_back({kr_get_le32(&n.data[0]), kr_get_le32(&n.data[4])});
            } else if (n.type == KR_DP_NOTIFY_DHCPS_SYSLOG && syslogs != nullptr) {
                syslogs->push_back(n.data);
            }
        }
        return out;
    }
    // The rate limit as the rate operations set it up: fills of 'rate' a
    // second, caps of rate x burst, started full.
    static void limit(kr_police_bucket_t *b, uint8_t *on, uint32_t rate, uint32_t burst, const char *name)
    {
        memset(b, 0, sizeof *b);
        b->fill1 = b->fill2 = rate;
        b->max1 = b->max2 = (uint64_t)rate * burst;
        ASSERT_EQ(kr_police_bucket_start(b, 1000000, name), 0);
        *on = 1;
    }
    static void arp_limit(uint32_t ltl, uint32_t rate, uint32_t burst)
    {
        kr_dhcps_port_dai_policy_t &r = kr_dhcps_port_policy_table_ptr->dai[ltl];
        r.dai_rate = rate;
        r.dai_burst = burst;
        limit(&r.dai_policer, &r.dai_policer_on, rate, burst, "DAI bucket");
    }
    static void dhcp_limit(uint32_t ltl, uint32_t rate)
    {
        kr_dhcps_port_dhcp_policy_t &r = kr_dhcps_port_policy_table_ptr->dhcp[ltl];
        r.dhcp_rate = rate;
        limit(&r.dhcp_policer, &r.dhcp_policer_on, rate, 1, "DHCPS bucket");
    }
    static void unblock(uint32_t ltl)
    {
        uint8_t all[4];
        kr_put_le32(all, KR_PORTBLOCK_ALL);
        kr_portblock_clear(ltl, all);
    }
    // A DISCOVER with other UDP ports.
    static Bytes with_ports(Bytes f, uint16_t sport, uint16_t dport)
    {
        kr_put_be16(&f[kUdp], sport);
        kr_put_be16(&f[kUdp + 2], dport);
        return f;
    }

    uint32_t bd_ = 0, primary_bd_ = 0;
};

// Which frames stage 3 hands to snooping and which to source guard, as the
// DHCP counter and the guarded client port's deliveries show: the client
// has no binding, so source guard drops whatever it judges except DHCP.
TEST_F(SnoopingStages, FramesGoToSnoopingOrSourceGuard)
{
    struct Case {
        const char *name;
        Bytes frame;
        uint8_t snoop_switch, snoop_vlan, relay;
        uint32_t snooped;      // added to counter 0
        bool delivered;
    };
    const Bytes discover = fixture("discover");
    const Case cases[] = {
        {"68 to 67, snooped", discover, 1, 1, 0, 1, true},
        {"68 to 68 goes to source guard", with_ports(discover, 68, 68), 1, 1, 0, 0, false},
        {"67 to 67 is DHCP", with_ports(discover, 67, 67), 1, 1, 0, 1, true},
        {"snooping and relay off: source guard passes DHCP", discover, 0, 0, 0, 0, true},
        {"snooping on, not on the VLAN, relay on", discover, 1, 0, 1, 1, true},
        {"snooping on, not on the VLAN, relay off", discover, 1, 0, 0, 0, true},
    };
    kr_get_valid_port_entry(kClient)->dhcps_flags |= KR_DHCPS_PORT_IPSG;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_dhcps_vlan_policy_table_t *vt = kr_dhcps_vlan_policy_table_ptr;
        vt->dhcp_snoop_enable = c.snoop_switch;
        vt->dhcp_vlan_enable[kVlan] = c.snoop_vlan;
        vt->relay_enable = c.relay;
        const uint32_t before = dhcp_stat(0);
        g_sent.clear();
        send(kClient, {c.frame});
        EXPECT_EQ(dhcp_stat(0) - before, c.snooped);
        EXPECT_EQ(g_sent[kUplink], c.delivered ? 1u : 0u);
        // A snooped client message reaches the trusted side only.
        EXPECT_EQ(g_sent[kPeer], c.delivered && c.snooped == 0 ? 1u : 0u);
    }
}

// A frame of the secondary VLAN 2000 is judged by the enables of its primary
// VLAN 100 and counted in VLAN 100's row.
TEST_F(SnoopingStages, ASecondaryVlanIsJudgedAsItsPrimary)
{
    kr_dhcps_vlan_policy_table_ptr->dai_vlan[kPrimary].dai_enable = 1;
    Arp unbound;
    unbound.sha = unbound.eth_src = host_mac(63);
    send(kIsolated, {arp_frame(unbound)});
    EXPECT_EQ(sent_total(), 0u) << "an unbound sender is refused";
    EXPECT_EQ(dai(kPrimary, 2), 1u);
    EXPECT_EQ(dai(kPrimary, 4), 1u);
    EXPECT_EQ(dai(kSecondary, 2) + dai(kSecondary, 4), 0u);

    ASSERT_EQ(bind({host_mac(63), unbound.spa, kIsolated, KR_DHCPS_BE_DYNAMIC, kPrimary}), 0u);
    send(kIsolated, {arp_frame(unbound)});
    EXPECT_EQ(g_sent[kPrimaryVm], 1u) << "bound in the primary VLAN, it passes";
    EXPECT_EQ(dai(kPrimary, 0), 1u);
    EXPECT_EQ(dai(kPrimary, 7), 1u);

    // Inspection on the secondary VLAN alone does not apply.
    kr_dhcps_vlan_policy_table_ptr->dai_vlan[kPrimary].dai_enable = 0;
    kr_dhcps_vlan_policy_table_ptr->dai_vlan[kSecondary].dai_enable = 1;
    unbind({host_mac(63), unbound.spa, kIsolated, KR_DHCPS_BE_DYNAMIC, kPrimary});
    g_sent.clear();
    send(kIsolated, {arp_frame(unbound)});
    EXPECT_EQ(g_sent[kPrimaryVm], 1u);
    EXPECT_EQ(dai(kSecondary, 4), 0u);
}

// Five permitted requests of a bound client in one list are one group: 5
// on counters 0 and 7, and one type-5 record with count 5 at syslog level 6;
// the flood's copies are not counted again; at the start level 2 no record.
TEST_F(SnoopingStages, PermittedArpRequestsAreCountedPerGroup)
{
    kr_dhcps_vlan_policy_table_ptr->dai_vlan[kVlan].dai_enable = 1;
    Arp request;
    ASSERT_EQ(bind({request.sha, request.spa, kClient}), 0u);
    for (uint32_t level : {6u, 2u}) {
        SCOPED_TRACE(level);
        kr_dhcps_syslog = level;
        const uint64_t passed = dai(kVlan, 0), permitted = dai(kVlan, 7);
        g_sent.clear();
        send(kClient, times(5, arp_frame(request)));
        EXPECT_EQ(g_sent[kUplink], 5u);
        EXPECT_EQ(g_sent[kPeer], 5u);
        EXPECT_EQ(g_sent[kTrustedVm], 5u);
        EXPECT_EQ(dai(kVlan, 0) - passed, 5u);
        EXPECT_EQ(dai(kVlan, 7) - permitted, 5u);
        for (uint32_t c : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 10u, 11u, 12u, 13u, 14u}) EXPECT_EQ(dai(kVlan, c), 0u) << c;
        std::vector<Bytes> logs;
        EXPECT_TRUE(shuts(&logs).empty());
        if (level == 2) {
            EXPECT_TRUE(logs.empty());
            continue;
        }
        ASSERT_EQ(logs.size(), 1u);
        const Bytes &r = logs[0];
        ASSERT_EQ(r.size(), 48u);
        EXPECT_EQ(kr_get_le32(&r[0]), 5u) << "type";
        EXPECT_EQ(kr_get_le32(&r[4]), 6u) << "severity";
        EXPECT_EQ(kr_get_le32(&r[8]), 5u) << "count";
        EXPECT_EQ(kr_get_le32(&r[12]), 0x1c000000u + kClient) << "interface";
        EXPECT_EQ(Bytes(r.begin() + 16, r.begin() + 20), (Bytes{10, 0, 0, 1})) << "sender, as received";
        EXPECT_EQ(Bytes(r.begin() + 20, r.begin() + 24), (Bytes{10, 0, 0, 254})) << "target";
        EXPECT_EQ(Bytes(r.begin() + 24, r.begin() + 30), Bytes(request.sha.begin(), request.sha.end()));
        EXPECT_EQ(Bytes(r.begin() + 30, r.begin() + 36), Bytes(6, 0));
        EXPECT_EQ(r[36], 1) << "opcode";
        EXPECT_EQ(kr_get_le32(&r[40]), 0u) << "no time for type 5";
        EXPECT_EQ(kr_get_le16(&r[44]), kVlan);
    }
}

// An ARP group over the port's rate shuts the port (cause 2), once per
// exceeding group, and is still counted; a trusted port's ARP is charged
// too. Rate 15 with burst 3 takes 45 at once after its quiet seconds, not 46.
TEST_F(SnoopingStages, ArpOverTheRateShutsThePort)
{
    kr_dhcps_vlan_policy_table_ptr->dai_vlan[kVlan].dai_enable = 1;
    Arp request;
    request.eth_dst = host_mac(62);
    ASSERT_EQ(bind({request.sha, request.spa, kClient}), 0u);
    arp_limit(kClient, 15, 3);
    vmksim_ClockAdvance(3 * 1000000ull);
    send(kClient, times(45, arp_frame(request)));
    EXPECT_TRUE(shuts().empty()) << "45 conform";
    EXPECT_EQ(g_sent[kPeer], 45u);
    vmksim_ClockAdvance(3 * 1000000ull);
    send(kClient, times(46, arp_frame(request)));
    EXPECT_EQ(shuts(), (std::vector<Shut>{{0x1c000000u + kClient, 2}}));
    EXPECT_EQ(kr_get_valid_port_entry(kClient)->portblock_mask, 1u);
    EXPECT_EQ(g_sent[kPeer], 45u + 46u) << "the exceeding group itself is not dropped here";
    EXPECT_EQ(dai(kVlan, 0), 91u) << "and is counted";

    // Every exceeding group shuts it again: two groups of one list (to the
    // peer and broadcast), both past the ingress before the shut.
    unblock(kClient);
    Arp broadcast;
    send(kClient, {arp_frame(request), arp_frame(broadcast), arp_frame(request), arp_frame(broadcast)});
    EXPECT_EQ(shuts(), (std::vector<Shut>(2, {0x1c000000u + kClient, 2})));
    send(kClient, {arp_frame(request)});
    EXPECT_EQ(dai(kVlan, 0), 95u) << "a blocked port's frames do not reach the stage";

    // Trusted: passed without inspection, charged all the same.
    Arp trusted;
    trusted.sha = trusted.eth_src = host_mac(61);
    trusted.eth_dst = host_mac(62);
    arp_limit(kTrustedVm, 2, 1);
    send(kTrustedVm, times(3, arp_frame(trusted)));
    EXPECT_EQ(shuts(), (std::vector<Shut>{{0x1c000000u + kTrustedVm, 2}}));
}

// A DHCP group over the rate shuts the port with cause 1: rate 10 takes 10 a
// second, a group of 11 does not, and a quiet second saves nothing up.
TEST_F(SnoopingStages, DhcpOverTheRateShutsThePort)
{
    kr_dhcps_vlan_policy_table_t *vt = kr_dhcps_vlan_policy_table_ptr;
    vt->dhcp_snoop_enable = 1;
    vt->dhcp_vlan_enable[kVlan] = 1;
    dhcp_limit(kClient, 10);
    const Bytes discover = fixture("discover");
    send(kClient, times(10, discover));
    EXPECT_TRUE(shuts().empty());
    EXPECT_EQ(g_sent[kUplink], 10u);
    EXPECT_EQ(dhcp_stat(0), 10u);
    EXPECT_EQ(dhcp_stat(1), 10u) << "forwarded";
    vmksim_ClockAdvance(2 * 1000000ull);
    send(kClient, times(11, discover));
    EXPECT_EQ(shuts(), (std::vector<Shut>{{0x1c000000u + kClient, 1}}));
    EXPECT_EQ(dhcp_stat(0), 21u);
    EXPECT_EQ(kr_get_valid_port_entry(kClient)->portblock_mask, 1u);
}

// Every DHCP message is judged on its own: the copies of one REQUEST in a
// list, unicast to a known host, each get option 82; none rides on the
// first one's group.
TEST_F(SnoopingStages, EachDhcpMessageOfAListIsJudgedAlone)
{
    kr_dhcps_vlan_policy_table_t *vt = kr_dhcps_vlan_policy_table_ptr;
    vt->dhcp_snoop_enable = 1;
    vt->dhcp_vlan_enable[kVlan] = 1;
    vt->global_opt82 = 1;
    Bytes request = fixture("request");
    memcpy(request.data(), host_mac(62).data(), 6);
    g_lengths.clear();
    send(kClient, times(3, request));
    EXPECT_EQ(g_lengths[kPeer], std::vector<uint32_t>(3, (uint32_t)request.size() + 106));
    EXPECT_EQ(dhcp_stat(0), 3u);
}

// Stage 11 rewrites only what validation asked for: an encapsulation mark on
// a server's reply, or both marks at once, leave the frame as it is.
TEST_F(SnoopingStages, StageElevenDoesOnlyWhatWasAsked)
{
    for (uint32_t flags : {1u, 3u, 0u}) {
        SCOPED_TRACE(flags);
        const Bytes offer = fixture("offer");
        kr_packet_ctx_t *pc = ctx(offer, kUplink);
        ASSERT_EQ(pc->dhcp_op, 2);
        pc->relay_flags = flags;
        EXPECT_EQ(kr_decision_dhcps(pc), 0u);
        EXPECT_EQ(pc->relay_flags, flags);
        EXPECT_EQ(bytes(pc), offer);
    }
}

// The group work's guards: a flood copy is neither charged nor counted, a
// segment frame (VLAN 0) is not looked at, and a shut of an LTL without port
// entry is reported and sends nothing.
TEST_F(SnoopingStages, TheGroupWorkSkipsCopiesAndSegments)
{
    kr_dhcps_vlan_policy_table_ptr->dai_vlan[kVlan].dai_enable = 1;
    arp_limit(kClient, 1, 1);
    dhcp_limit(kClient, 1);
    kr_packet_ctx_t *pc = ctx(fixture("discover"), kClient);
    pc->arp_state = KR_DAI_V_REQ_PASSED | KR_DAI_V_PERMITTED;
    pc->dhcp_state = KR_DHCPS_V_SNOOPED | KR_DHCPS_V_FORWARDED;
    pc->list_pkts = 4;
    pc->flags |= KR_PKT_FLAG_FLOOD_COPY;
    EXPECT_EQ(kr_ingress_dhcps_list(pc), 0u);
    pc->flags &= (uint8_t)~KR_PKT_FLAG_FLOOD_COPY;
    pc->vlan = 0;
    EXPECT_EQ(kr_ingress_dhcps_list(pc), 0u);
    EXPECT_EQ(dai(kVlan, 0) + dai(kVlan, 7) + dai(0, 0) + dai(0, 7), 0u);
    EXPECT_EQ(dhcp_stat(0) + dhcp_stat(1), 0u);
    EXPECT_TRUE(shuts().empty()) << "nothing charged";

    // A segment frame passes stage 3 untouched.
    pc->relay_flags = KR_DHCPS_RELAY_ENCAP;
    pc->relay_nh_mac[0] = 0x02;
    pc->dhcp_state = 0;
    EXPECT_EQ(kr_ingress_dhcps(pc), 0u);
    EXPECT_EQ(pc->relay_flags, KR_DHCPS_RELAY_ENCAP);
    EXPECT_EQ(pc->relay_nh_mac[0], 0x02);
    EXPECT_EQ(pc->dhcp_state, 0);

    // The same group on its VLAN is counted and charged.
    pc->vlan = kVlan;
    pc->dhcp_state = KR_DHCPS_V_SNOOPED | KR_DHCPS_V_FORWARDED;
    EXPECT_EQ(kr_ingress_dhcps_list(pc), 0u);
    EXPECT_EQ(dai(kVlan, 0), 4u);
    EXPECT_EQ(dai(kVlan, 7), 4u);
    EXPECT_EQ(dhcp_stat(0), 4u);
    EXPECT_EQ(dhcp_stat(1), 4u);
    EXPECT_EQ(shuts(), (std::vector<Shut>{{0x1c000000u + kClient, 2}, {0x1c000000u + kClient, 1}}));

    dp_test::log_clear();
    kr_dhcps_intf_shut_notify(569, 1);
    EXPECT_EQ(dp_test::log_count("DHCPS_NULL_POINTER"), 1);
    EXPECT_TRUE(dp_test::notify_take().empty());
}

// A spoofed request behind a permitted one with the same Ethernet header,
// in one list: it must not ride on the first one's verdict.
TEST_F(SnoopingStages, ASpoofedRequestDoesNotJoinAPermittedGroup)
{
    kr_dhcps_vlan_policy_table_ptr->dai_vlan[kVlan].dai_enable = 1;
    Arp request;
    request.eth_dst = host_mac(62);
    ASSERT_EQ(bind({request.sha, request.spa, kClient}), 0u);
    Arp spoofed = request;
    spoofed.spa = ip(10, 0, 0, 77);
    send(kClient, {arp_frame(request), arp_frame(spoofed)});
    EXPECT_EQ(g_sent[kPeer], 1u);
    EXPECT_EQ(dai(kVlan, 4), 1u) << "the spoofed sender fails the binding check";
}
}  // namespace
