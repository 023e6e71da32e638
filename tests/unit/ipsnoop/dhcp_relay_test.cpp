// The DHCP relay for layer-3 ports on the scapy frames of tests/fixtures/dhcp:
// the next hop through the ARP cache, a client's request judged and rewritten
// toward the helper, a server's reply rewritten to the client in the LISP
// VLAN, and the relay's operations.
#include "dhcp_test_util.h"
#include "krarp.h"
#include "krbd.h"
#include "krplatform_vmk.h"

using namespace dhcp_test;

namespace {

// kLisp is the port the client's requests come in on and kUplink the one the server's replies come
// in on. No frame is put on kVmknic: its number goes into the relay agent's record and is read
// back from there.
constexpr uint32_t kLisp = 62, kVmknic = 63, kUplink = 20;
constexpr uint16_t kRelayVlan = 100;
const uint8_t kRelayMac[6] = {0x02, 0xaa, 0, 0, 0, 0x02};

uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
uint32_t net_of(uint32_t host)
{
    uint8_t b[4];
    kr_put_be32(b, host);
    uint32_t v;
    memcpy(&v, b, 4);
    return v;
}
Bytes mac_for(uint32_t ip) { return {0x02, 0xbb, (uint8_t)(ip >> 24), (uint8_t)(ip >> 16), (uint8_t)(ip >> 8), (uint8_t)ip}; }

struct Request {
    uint32_t ltl, sip, tip, bd;
};
std::vector<Request> g_requests;
// Takes the place of a real ARP request: the hook only notes who was asked for and where. The two
// trailing pointers are not kept.
void record_request(uint32_t ltl, uint32_t sip, uint32_t tip, uint32_t bd, const uint8_t *, const uint8_t *)
{
    g_requests.push_back({ltl, sip, tip, bd});
}

// Fixture with an ARP cache, a LISP port, a vmknic port, an uplink and a live bridge domain for
// the relay VLAN. The tests use arp() to make a next hop known, agent() to set the relay agent and
// helper() to give ports their helper, then pass a frame to the snooping call and on to the encap
// or decap call.
class DhcpRelay : public DhcpFrames {
protected:
    void SetUp() override
    {
        // A failed ASSERT in the base class returns only from the base's SetUp. The wrapper stops
        // this one as well, so nothing below runs on a half-made fixture.
        ASSERT_NO_FATAL_FAILURE(DhcpFrames::SetUp());
        vmk_TimerQueueCreateProps props{};
        props.moduleID = vmk_ModuleCurrentID;
        vmk_NameInitialize(&props.name, "kr_platform_timer_queue");
        // The queue exists before the ARP cache is initialised, and TearDown takes the two down in
        // the opposite order.
        ASSERT_EQ(vmk_TimerQueueCreate(&props, &kr_timer_queue), VMK_OK);
        ASSERT_EQ(kr_arp_init_global_info(), 0);
        port(kLisp)->is_lisp = 1;
        port(kVmknic);
        port(kUplink);
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = kRelayVlan;
        info.swbd = kRelayVlan;
        info.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        // The creation call writes the number of the new domain back into hwbd. That number is not
        // the VLAN's, so the tests compare with bd_ and not with kRelayVlan.
        bd_ = info.hwbd;
        g_requests.clear();
        kr_arp_request_hook = record_request;
    }
    void TearDown() override
    {
        // The hook is a global that outlives the fixture. It is cleared first, so neither the rest
        // of the teardown nor a later test adds to g_requests.
        kr_arp_request_hook = nullptr;
        uint32_t destroyer = KR_BD_CREATOR_AGENT;
        kr_bd_destroy(bd_, &destroyer, 0);
        kr_arp_exit_global_info();
        vmk_TimerQueueDestroy(kr_timer_queue);
        kr_timer_queue = nullptr;
        DhcpFrames::TearDown();
    }
    // Makes ip known in the relay VLAN under its mac_for() address. The record holds the address
    // at offset 4, little-endian, and the MAC at offset 10. A failed ASSERT here marks the test as
    // failed but returns only from this helper.
    static void arp(uint32_t ip)
    {
        uint8_t rec[KR_ARP_ENTRY_INFO_SIZE] = {};
        kr_put_le32(rec + 4, ip);
        const Bytes m = mac_for(ip);
        memcpy(rec + 10, m.data(), 6);
        ASSERT_EQ(kr_arp_add_entry(kRelayVlan, rec), 0u);
    }
    // Op 518's record.
    static uint32_t agent(uint32_t action, uint32_t ip, uint32_t mask, uint16_t vlan, uint32_t gw)
    {
        uint8_t b[KR_DHCPS_RELAY_CFG_SIZE] = {};
        kr_put_le32(b, action);
        kr_put_le32(b + 4, ip);
        kr_put_le32(b + 8, mask);
        memcpy(b + 12, kRelayMac, 6);
        b[18] = (uint8_t)vlan;
        b[19] = (uint8_t)(vlan >> 8);
        kr_put_le32(b + 20, gw);
        kr_put_le32(b + 24, kVmknic);
        return kr_dhcps_set_vmk_info_cfg(0, b);
    }
    // Op 517 for the LTLs, with the length word 'len' (0: the right one).
    static uint32_t helper(uint32_t state, uint32_t addr_host, std::vector<uint32_t> ltls, uint32_t len = 0)
    {
        Bytes b(KR_DHCPS_RELAY_HELPER_FIXED + 4 * ltls.size());
        kr_put_le32(&b[0], state);
        kr_put_be32(&b[4], addr_host);
        kr_put_le32(&b[8], (uint32_t)ltls.size());
        for (size_t i = 0; i < ltls.size(); i++) kr_put_le32(&b[12 + 4 * i], ltls[i]);
        uint32_t l = len != 0 ? len : (uint32_t)b.size();
        return kr_dhcps_set_relay_helper_addr(0, b.data(), &l);
    }
    uint32_t bd_ = 0;
};

TEST_F(DhcpRelay, TheNextHopIsTheHelperOnTheSubnetElseTheGateway)
{
    struct Case {
        uint32_t mask, helper, resolved;
    };
    const uint32_t gw = ip4(10, 1, 1, 1);
    const Case cases[] = {
        {ip4(255, 255, 255, 0), ip4(10, 1, 1, 5), ip4(10, 1, 1, 5)},
        {ip4(255, 255, 255, 0), ip4(192, 168, 5, 5), gw},
        {0, ip4(192, 168, 5, 5), ip4(192, 168, 5, 5)},
    };
    // All three addresses are resolvable beforehand, so a wrong choice of next hop shows as the
    // wrong MAC and not merely as a failed lookup.
    for (uint32_t ip : {ip4(10, 1, 1, 5), gw, ip4(192, 168, 5, 5)}) arp(ip);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.helper);
        ASSERT_EQ(agent(0, ip4(10, 1, 1, 2), c.mask, kRelayVlan, gw), 0u);
        uint8_t mac[6] = {};
        EXPECT_EQ(kr_dhcps_arp_resolve(net_of(c.helper), mac), 1u);
        EXPECT_EQ(Bytes(mac, mac + 6), mac_for(c.resolved));
    }
}

TEST_F(DhcpRelay, ARequestLeavesAsAUnicastToTheHelper)
{
    const uint32_t helper_ip = ip4(10, 1, 1, 5);
    arp(helper_ip);
    ASSERT_EQ(agent(0, ip4(10, 1, 1, 2), ip4(255, 255, 255, 0), kRelayVlan, ip4(10, 1, 1, 1)), 0u);
    ASSERT_EQ(helper(1, helper_ip, {kLisp}), 0u);
    // The VLAN's number is not its bridge domain's: the request must be
    // flooded in the VLAN's domain, not in the one its number names.
    ASSERT_NE(bd_, (uint32_t)kRelayVlan);
    struct Case {
        uint8_t hops_in, hops_out;
    };
    // The hop count is a single byte that is raised by one: 0 becomes 1, and 255 wraps to 0 with
    // the request still relayed.
    for (const Case &c : {Case{0, 1}, Case{255, 0}}) {
        SCOPED_TRACE((int)c.hops_in);
        Bytes in = fixture("discover");
        // Byte 3 of the BOOTP message is the hop count, after op, htype and hlen.
        in[kMsg + 3] = c.hops_in;
        kr_packet_ctx_t *pc = ctx(in, kLisp);
        // Bit 7 is set beforehand so that the check below can see it cleared. A relayed request
        // must trade stage 7 for stage 11.
        pc->stage_mask |= 1u << 7;
        EXPECT_EQ(kr_dhcps_snoop_pkt(pc), 0u);
        EXPECT_EQ(pc->relay_flags, KR_DHCPS_RELAY_ENCAP);
        EXPECT_EQ(pc->stage_mask & (1u << 7 | 1u << 11), 1u << 11);
        EXPECT_EQ(pc->unmatchable, 1);
        // The destination is the flood LTL of the VLAN's bridge domain. A value of 669 would mean
        // that the VLAN's number 100 had been used as the domain.
        EXPECT_EQ(pc->dest_ltl, 569u + bd_);
        EXPECT_EQ(Bytes(pc->relay_nh_mac, pc->relay_nh_mac + 6), mac_for(helper_ip));
        // The encap call needs the context as the snooping call left it, with the relay flag and
        // the next hop's MAC, so the two must run in this order. It returns the same context on
        // success.
        ASSERT_EQ(kr_dhcps_relay_encap_one_pkt(pc, pc->platform_pkt), pc);
        const Bytes out = bytes(pc);
        ASSERT_EQ(out.size(), in.size());
        EXPECT_EQ(Bytes(&out[0], &out[6]), mac_for(helper_ip));
        EXPECT_EQ(Bytes(&out[6], &out[12]), Bytes(kRelayMac, kRelayMac + 6));
        EXPECT_EQ(kr_get_be32(&out[kIp + 12]), ip4(10, 1, 1, 2));
        EXPECT_EQ(kr_get_be32(&out[kIp + 16]), helper_ip);
        // The new source and destination addresses are covered by the IPv4 header checksum, so it
        // has to be right again after the rewrite.
        EXPECT_TRUE(ip_sum_ok(out));
        EXPECT_EQ(kr_get_be16(&out[kUdp]), 68);
        EXPECT_EQ(kr_get_be16(&out[kUdp + 2]), 67);
        // A UDP checksum of 0 means none was computed, which IPv4 allows. The changed addresses,
        // hop count and giaddr therefore need no new sum.
        EXPECT_EQ(kr_get_be16(&out[kUdp + 6]), 0);
        EXPECT_EQ(out[kMsg + 3], c.hops_out);
        // Offset 24 is giaddr, which tells the server which relay agent to answer.
        EXPECT_EQ(kr_get_be32(&out[kMsg + 24]), ip4(10, 1, 1, 2));
        EXPECT_EQ(pc->vlan, kRelayVlan);
        // The comparison below starts at offset 28, the client's hardware address, since the hop
        // count and giaddr that the relay changes lie before it.
        EXPECT_EQ(pc->bd, bd_);
        // The rest of the message is the client's.
        EXPECT_TRUE(std::equal(in.begin() + kMsg + 28, in.end(), out.begin() + kMsg + 28));
    }
}

TEST_F(DhcpRelay, AnUnresolvedNextHopDropsTheRequestAndAsks)
{
    // This address is on the agent's subnet, so it is its own next hop, and no arp() call has made
    // it known.
    const uint32_t helper_ip = ip4(10, 1, 1, 9);
    ASSERT_EQ(agent(0, ip4(10, 1, 1, 2), ip4(255, 255, 255, 0), kRelayVlan, ip4(10, 1, 1, 1)), 0u);
    ASSERT_EQ(helper(1, helper_ip, {kLisp}), 0u);
    kr_packet_ctx_t *pc = ctx(fixture("discover"), kLisp);
    EXPECT_EQ(kr_dhcps_snoop_pkt(pc), KR_DHCPS_FAIL);
    EXPECT_EQ(pc->dhcp_state, 0) << "counted neither way";
    EXPECT_EQ(pc->relay_flags, 0u);
    // The dropped request leaves one ARP request behind, for the helper itself and in the relay
    // VLAN's domain, so that a later request can find the answer in the cache.
    ASSERT_EQ(g_requests.size(), 1u);
    EXPECT_EQ(g_requests[0].tip, helper_ip);
    EXPECT_EQ(g_requests[0].bd, bd_);

    // Without helper or without the relay agent, the request is dropped and counted.
    struct Case {
        const char *name;
        bool helper, agent;
    };
    // Each row sets both the helper and the agent anew, so the second row brings back the helper
    // that the first took away. Here the drop is recorded in dhcp_state, unlike the drop for an
    // unresolved next hop above.
    for (const Case &c : {Case{"no helper", false, true}, Case{"no relay agent", true, false}}) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(helper(c.helper ? 1 : 0, helper_ip, {kLisp}), 0u);
        ASSERT_EQ(agent(c.agent ? 0 : 1, ip4(10, 1, 1, 2), 0, kRelayVlan, 0), 0u);
        kr_packet_ctx_t *p = ctx(fixture("discover"), kLisp);
        EXPECT_EQ(kr_dhcps_snoop_pkt(p), KR_DHCPS_FAIL);
        EXPECT_EQ(p->dhcp_state, KR_DHCPS_V_DROPPED);
    }
}

TEST_F(DhcpRelay, AReplyLeavesAsABroadcastToTheClient)
{
    ASSERT_EQ(agent(0, ip4(10, 1, 1, 2), ip4(255, 255, 255, 0), kRelayVlan, ip4(10, 1, 1, 1)), 0u);
    // Precondition: the LISP VLAN has no live bridge domain here. That is why the reply is
    // expected on the fixed KR_LISP_FLOOD_LTL at the end, and not on a domain's own flood LTL.
    ASSERT_FALSE(kr_bd_is_live(&kr_bd_table[KR_LISP_VLAN]));
    Bytes in = fixture("offer");
    kr_put_be32(&in[kMsg + 24], ip4(10, 1, 1, 2));   // giaddr: the relay agent
    kr_packet_ctx_t *pc = ctx(in, kUplink);
    pc->stage_mask |= 1u << 7;
    EXPECT_EQ(kr_dhcps_snoop_pkt(pc), 0u);
    EXPECT_EQ(pc->relay_flags, KR_DHCPS_RELAY_DECAP);
    EXPECT_EQ(pc->stage_mask & (1u << 7 | 1u << 11), 1u << 11);
    EXPECT_EQ(pc->unmatchable, 1);
    ASSERT_EQ(kr_dhcps_relay_decap_one_pkt(pc), 1u);
    const Bytes out = bytes(pc);
    ASSERT_EQ(out.size(), in.size());
    // The hardware address takes six bytes from offset 28 of the message, and they become the
    // frame's destination MAC.
    EXPECT_EQ(Bytes(&out[0], &out[6]), Bytes(&in[kMsg + 28], &in[kMsg + 34])) << "to chaddr";
    EXPECT_EQ(Bytes(&out[6], &out[12]), Bytes(&in[6], &in[12])) << "source unchanged";
    // The IP destination is the limited broadcast address, since the client may not have an
    // address of its own yet. Port 68 is the client's.
    EXPECT_EQ(kr_get_be32(&out[kIp + 16]), 0xFFFFFFFFu);
    EXPECT_EQ(kr_get_be16(&out[kUdp + 2]), 68);
    EXPECT_EQ(kr_get_be16(&out[kUdp + 6]), 0);
    EXPECT_TRUE(ip_sum_ok(out));
    EXPECT_EQ(pc->vlan, KR_LISP_VLAN);
    EXPECT_EQ(pc->dest_ltl, KR_LISP_FLOOD_LTL);
}

// The LISP VLAN's bridge domain, as LISP makes it, is seldom numbered 3970:
// the reply floods in that domain, not in the one 3970 names.
TEST_F(DhcpRelay, AReplyFloodsInTheLispVlansBridgeDomain)
{
    kr_bd_info_t info{};
    info.vdc = 1;
    info.vlan = KR_LISP_VLAN;
    info.swbd = KR_LISP_VLAN;
    info.bd_type = KR_BD_TYPE_VLAN;
    ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
    const uint32_t lisp_bd = info.hwbd;
    // If the two numbers were equal, flooding by VLAN number and by domain would look the same and
    // the checks below would prove nothing.
    ASSERT_NE(lisp_bd, (uint32_t)KR_LISP_VLAN);
    ASSERT_EQ(agent(0, ip4(10, 1, 1, 2), ip4(255, 255, 255, 0), kRelayVlan, ip4(10, 1, 1, 1)), 0u);
    Bytes in = fixture("offer");
    kr_put_be32(&in[kMsg + 24], ip4(10, 1, 1, 2));
    kr_packet_ctx_t *pc = ctx(in, kUplink);
    pc->stage_mask |= 1u << 7;
    EXPECT_EQ(kr_dhcps_snoop_pkt(pc), 0u);
    EXPECT_EQ(kr_dhcps_relay_decap_one_pkt(pc), 1u);
    EXPECT_EQ(pc->bd, lisp_bd);
    EXPECT_EQ(pc->dest_ltl, 569u + lisp_bd) << "the client's MAC is not known: the domain's flood";
    // TearDown destroys only the relay VLAN's domain, so this one has to go here. Left alive it
    // would break the precondition of the test before it.
    uint32_t destroyer = KR_BD_CREATOR_AGENT;
    kr_bd_destroy(lisp_bd, &destroyer, 0);
}

TEST_F(DhcpRelay, Operations)
{
    port(60);
    // The debug word is a global, so it is put back once the warning has been counted.
    const uint32_t saved_word = kr_debug_print_krdhcps_config;
    kr_debug_print_krdhcps_config |= 0x08;   // warnings
    // Op 517: 700 names no port; 60 gets the helper, its flag and stage 3.
    ASSERT_EQ(helper(1, ip4(10, 1, 1, 5), {60, 700}), 0u);
    kr_port_entry_t *e = kr_get_valid_port_entry(60);
    EXPECT_EQ(e->relay_helper_addr, net_of(ip4(10, 1, 1, 5)));
    EXPECT_EQ(e->dhcps_flags & KR_DHCPS_PORT_RELAY_HELPER, KR_DHCPS_PORT_RELAY_HELPER);
    // 8 is bit 3, the mark that sends the port's frames through stage 3.
    EXPECT_EQ(e->ingress_stages & 8u, 8u);
    EXPECT_EQ(dp_test::log_count("doesnt hv valid port entry"), 1);
    kr_debug_print_krdhcps_config = saved_word;
    // A wrong length word changes nothing.
    EXPECT_EQ(helper(0, 0, {60, 61}, 16), KR_DHCPS_FAIL);
    EXPECT_EQ(e->relay_helper_addr, net_of(ip4(10, 1, 1, 5)));
    uint32_t len = 12;
    EXPECT_EQ(kr_dhcps_set_relay_helper_addr(0, nullptr, &len), KR_DHCPS_FAIL);
    // Resetting keeps stage 3 while IP source guard needs it.
    struct Reset {
        const char *name;
        bool ipsg;
        uint32_t stage3_after;
    };
    // Both rows use port 60. Each gives it the helper again, turns the source guard flag on or off
    // and then resets the helper. Bit 3 of the stages may go only when neither feature is left.
    for (const Reset &r : {Reset{"source guard on", true, 8u}, Reset{"source guard off", false, 0u}}) {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(helper(1, ip4(10, 1, 1, 5), {60}), 0u);
        if (r.ipsg)
            e->dhcps_flags |= KR_DHCPS_PORT_IPSG;
        else
            e->dhcps_flags &= (uint8_t)~KR_DHCPS_PORT_IPSG;
        ASSERT_EQ(helper(0, 0, {60}), 0u);
        EXPECT_EQ(e->relay_helper_addr, 0u);
        EXPECT_EQ(e->dhcps_flags & KR_DHCPS_PORT_RELAY_HELPER, 0);
        EXPECT_EQ(e->ingress_stages & 8u, r.stage3_after);
    }

    // Op 518 sets the record and stage 3 on the relay VLAN's bridge domain,
    // and clears both.
    uint8_t rec[KR_DHCPS_RELAY_CFG_SIZE];
    ASSERT_EQ(agent(0, ip4(10, 1, 1, 2), ip4(255, 255, 255, 0), kRelayVlan, ip4(10, 1, 1, 1)), 0u);
    EXPECT_EQ(kr_bd_table[bd_].stage_mask & 8u, 8u);
    ASSERT_EQ(kr_dhcps_relay_get_config(0, rec), 0u);
    EXPECT_EQ(kr_get_le32(rec + 4), ip4(10, 1, 1, 2));
    EXPECT_EQ(rec[18] | rec[19] << 8, kRelayVlan);
    EXPECT_EQ(kr_get_le32(rec + 24), kVmknic);
    // Every field differs from the stored record, so a single one written by mistake would show in
    // the comparison.
    ASSERT_EQ(agent(2, 1, 2, 3, 4), 0u);
    Bytes again(KR_DHCPS_RELAY_CFG_SIZE);
    ASSERT_EQ(kr_dhcps_relay_get_config(0, again.data()), 0u);
    EXPECT_EQ(again, Bytes(rec, rec + sizeof rec)) << "action 2 changes nothing";
    // This call names VLAN 0, yet the stage bit must go from the relay VLAN's domain. The clearing
    // therefore has to go by the VLAN in the stored record and not by the one passed in.
    ASSERT_EQ(agent(1, 0, 0, 0, 0), 0u);
    EXPECT_EQ(kr_bd_table[bd_].stage_mask & 8u, 0u);
    ASSERT_EQ(kr_dhcps_relay_get_config(0, rec), 0u);
    EXPECT_EQ(Bytes(rec, rec + sizeof rec), Bytes(sizeof rec, 0));
    dp_test::log_clear();
    // VLAN 0 has no bridge domain on which to set the stage. That is only logged: the call returns
    // 0 and the record is kept.
    ASSERT_EQ(agent(0, ip4(10, 1, 1, 2), 0, 0, 0), 0u);
    EXPECT_EQ(dp_test::log_count("kr_dhcps_set_vmk_info_cfg : kr_bd_t invalid for vlan 0"), 1);
    ASSERT_EQ(kr_dhcps_relay_get_config(0, rec), 0u);
    EXPECT_EQ(kr_get_le32(rec + 4), ip4(10, 1, 1, 2)) << "stored all the same";
    EXPECT_EQ(kr_dhcps_set_vmk_info_cfg(0, nullptr), KR_DHCPS_FAIL);
    EXPECT_EQ(kr_dhcps_relay_get_config(0, nullptr), 2u);

    // Op 514 and 543.
    for (uint8_t v : {7, 0}) {
        ASSERT_EQ(kr_dhcps_enable_dhcp_relay(0, &v), 0u);
        // 0xEE is neither of the two answers, so a getter that wrote nothing would be noticed.
        uint8_t got = 0xEE;
        EXPECT_EQ(kr_dhcps_relay_get_state(0, &got), 0u);
        EXPECT_EQ(got, v != 0 ? 1 : 0);
    }
    EXPECT_EQ(kr_dhcps_enable_dhcp_relay(0, nullptr), KR_DHCPS_FAIL);
    // A null pointer gives 0 here, while the reader of the relay record above answers 2.
    EXPECT_EQ(kr_dhcps_relay_get_state(0, nullptr), 0u);
}

}  // namespace
