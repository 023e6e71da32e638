// ARP inspection and IP source guard through stage 3's per-frame function:
// one table of frame, receiving port, settings and bindings to the ARP
// verdict and the pass or drop, each frame in a fresh context that the stage
// decodes itself.
#include <string>

#include "dhcp_test_util.h"
#include "krbd.h"
#include "snoop_frames.h"

using namespace dhcp_test;
using namespace snoop_frames;

namespace {

// The fixture opens ports for the first three; 70 stays without a port entry, so the last row of
// the table can reach the stage's failure return.
constexpr uint32_t kUplink = 20, kVm = 60, kOtherVm = 61, kNoEntry = 70;
constexpr uint16_t kVlan = 10;

// Rows fill this by position, so the field order is part of the table: {KR_DHCPS_UNTRUSTED, 0, 1,
// 0} turns on the destination MAC check. Moving a field silently changes what the rows test.
struct Settings {
    uint8_t trust = KR_DHCPS_TRUST_UNSET;   // the receiving port's dai_trust
    uint8_t src_mac = 0, dst_mac = 0, ip = 0;
    uint8_t filter_mode = 0;
    bool guarded = false;                  // IP source guard on the receiving port
};

struct Case {
    const char *name;
    Bytes frame;
    uint32_t ltl;
    Settings set;
    std::vector<Binding> bindings;
    // IP frames expect 0 here, because the source guard reports through the result alone.
    uint16_t verdict;                      // arp_state after the stage
    // The row for a port without an entry expects KR_DHCPS_FAIL instead of either.
    uint32_t result;                       // the stage's: 0 pass, 1 drop
};

// The rows rely on untouched Arp and Ip frames coming from kClient at kClientIp, which is why a
// binding of that pair is enough to let them pass.
const Mac kClient = host_mac(1), kOther = host_mac(2), kStranger = host_mac(3);
const uint32_t kClientIp = ip(10, 0, 0, 1), kOtherIp = ip(10, 0, 0, 2), kTarget = ip(10, 0, 0, 254);

// The Ethernet destination and the target MAC start out equal, so a reply passes the destination
// check until a case changes one of them.
Arp reply_of(uint32_t spa, uint32_t tpa)
{
    Arp a;
    a.op = 2;
    a.eth_dst = host_mac(9);
    a.tha = host_mac(9);
    a.spa = spa;
    a.tpa = tpa;
    return a;
}

class ArpAndSourceGuard : public DhcpFrames {
protected:
    void SetUp() override
    {
        // A fatal failure inside the base SetUp returns from that function alone; without the
        // wrapper this one would carry on with an incomplete setup.
        ASSERT_NO_FATAL_FAILURE(DhcpFrames::SetUp());
        port(kUplink);
        port(kVm);
        port(kOtherVm);
        kr_dhcps_vlan_policy_table_ptr->dai_vlan[kVlan].dai_enable = 1;
    }
    // The frame from 'ltl' in a context as the port's ingress leaves it.
    kr_packet_ctx_t *fresh(const Bytes &frame, uint32_t ltl)
    {
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), (uint32_t)frame.size(), 0);
        kr_packet_ctx_t *c = kr_alloc_packet_context();
        // ASSERT_NE would not compile here, since its bare return does not fit a function with a
        // result; callers get null instead.
        EXPECT_NE(c, nullptr);
        if (c == nullptr) return nullptr;
        kr_packet_setup_context(c, pkt, ltl);
        ctxs_.push_back(c);
        // The Ethernet header holds the destination in bytes 0 to 5 and the source in 6 to 11.
        // Nothing past it is filled in, so the stage has to decode the rest.
        memcpy(c->dmac, frame.data(), 6);
        memcpy(c->smac, frame.data() + 6, 6);
        c->vlan = kVlan;
        return c;
    }
    // Every setting is written each time, so nothing carries over from the previous case.
    void apply(const Settings &s)
    {
        kr_dhcps_vlan_policy_table_t *vt = kr_dhcps_vlan_policy_table_ptr;
        vt->dai_validate_src_mac = s.src_mac;
        vt->dai_validate_dst_mac = s.dst_mac;
        vt->dai_validate_ip = s.ip;
        vt->filter_mode = s.filter_mode;
        // All three ports get the same settings, the uplink included: its frames pass although its
        // dai_trust says untrusted. The entry is used without a null check, so this list may name
        // just ports that SetUp opened.
        for (uint32_t ltl : {kUplink, kVm, kOtherVm}) {
            kr_dhcps_port_policy_table_ptr->dai[ltl].dai_trust = s.trust;
            kr_port_entry_t *e = kr_get_valid_port_entry(ltl);
            // Clears the guard bit before setting it as asked, leaving the port's other flags as
            // they were.
            e->dhcps_flags = (uint8_t)((e->dhcps_flags & ~KR_DHCPS_PORT_IPSG) | (s.guarded ? KR_DHCPS_PORT_IPSG : 0));
        }
    }
};

TEST_F(ArpAndSourceGuard, EachFrameGetsItsVerdict)
{
    Arp request;
    Arp probe;
    probe.spa = 0;
    Arp stranger;
    // Both source MACs change together, so the source MAC comparison has nothing to object to and
    // the missing binding decides.
    stranger.sha = stranger.eth_src = kStranger;
    Arp gratuitous = reply_of(kClientIp, kClientIp);
    // Broadcast in both places keeps the two equal, so this reply passes even with all validations
    // on.
    gratuitous.eth_dst = gratuitous.tha = kBcast;
    Arp misaddressed = reply_of(kClientIp, kTarget);
    misaddressed.eth_dst = host_mac(8);
    // Has the same mismatch as the reply above, to show that the destination check applies to
    // replies.
    Arp request_misaddressed;
    request_misaddressed.eth_dst = host_mac(8);
    request_misaddressed.tha = host_mac(9);
    // The ARP sender stays the bound client while the Ethernet source differs, so the refusal
    // comes from the source MAC check and not from the binding.
    Arp spoofed_src = request;
    spoofed_src.eth_src = kOther;
    auto sender = [](uint32_t spa) {
        Arp a;
        a.spa = spa;
        return a;
    };
    const Binding client{kClient, kClientIp, kVm};
    const Binding client_elsewhere{kClient, kOtherIp, kVm};
    const Binding zero{kClient, 0, kVm};
    const Binding static_other{kOther, kOtherIp, kVm, KR_DHCPS_BE_STATIC};
    auto bound_at = [](uint32_t a) { return Binding{kClient, a, kVm}; };

    Ip tcp;
    // A client has no binding before its first lease, so its DHCP requests must pass a guarded
    // port unbound.
    Ip dhcp;
    dhcp.proto = 17;
    dhcp.sport = 68;
    dhcp.dport = 67;
    // The MAC has no binding, so this frame can pass on the address alone: mode 1 accepts it
    // through static_other, mode 0 does not.
    Ip from_stranger = tcp;
    from_stranger.eth_src = kStranger;
    from_stranger.src = kOtherIp;
    Ip stranger_with_client_ip = from_stranger;
    stranger_with_client_ip.src = kClientIp;

    const Settings untrusted{KR_DHCPS_UNTRUSTED};
    const Settings unset{};
    const Settings check_ip{KR_DHCPS_UNTRUSTED, 0, 0, 1};
    const Settings check_dst{KR_DHCPS_UNTRUSTED, 0, 1, 0};
    const Settings check_all{KR_DHCPS_UNTRUSTED, 1, 1, 1};
    const Settings ip_only{KR_DHCPS_UNTRUSTED, 0, 0, 0, 1};
    const Settings guarded{KR_DHCPS_UNTRUSTED, 0, 0, 0, 0, true};
    const Settings guarded_ip_only{KR_DHCPS_UNTRUSTED, 0, 0, 0, 1, true};

    // The verdict tells requests from replies: accepted after inspection they give 0x0021 and
    // 0x0022, refused by the binding check 0x0014 and 0x0018. For example, the client bound on
    // port 60 but sending its request from 61 gets 0x0014 and a drop, though MAC and address
    // match.
    const Case cases[] = {
        // Trust.
        {"a request from an uplink", arp_frame(request), kUplink, untrusted, {}, 0x0001, 0},
        {"a request from a trusted virtual port", arp_frame(stranger), kVm, {KR_DHCPS_TRUSTED}, {}, 0x0001, 0},
        {"dai_trust 2 is inspected like untrusted", arp_frame(request), kVm, unset, {}, 0x0014, 1},
        {"a bound client's request", arp_frame(request), kVm, untrusted, {client}, 0x0021, 0},
        {"a request from another port than the binding's", arp_frame(request), kOtherVm, untrusted, {client}, 0x0014,
         1},
        // Probes and the IP validation.
        {"a probe skips the binding check", arp_frame(probe), kVm, untrusted, {}, 0x0021, 0},
        {"a probe with the IP validation", arp_frame(probe), kVm, check_ip, {}, 0x0021, 0},
        {"a reply from 0.0.0.0 to an address", arp_frame(reply_of(0, kTarget)), kVm, check_ip, {zero}, 0x0408, 1},
        {"a reply from 0.0.0.0 to 0.0.0.0", arp_frame(reply_of(0, 0)), kVm, check_ip, {zero}, 0x0022, 0},
        {"sender 127.0.0.1", arp_frame(sender(ip(127, 0, 0, 1))), kVm, check_ip, {bound_at(ip(127, 0, 0, 1))},
         0x0204, 1},
        {"sender 0.1.2.3", arp_frame(sender(ip(0, 1, 2, 3))), kVm, check_ip, {bound_at(ip(0, 1, 2, 3))}, 0x0204, 1},
        {"sender 255.255.255.255", arp_frame(sender(0xFFFFFFFF)), kVm, check_ip, {bound_at(0xFFFFFFFF)}, 0x0204, 1},
        {"sender 10.1.2.3", arp_frame(sender(ip(10, 1, 2, 3))), kVm, check_ip, {bound_at(ip(10, 1, 2, 3))}, 0x0021,
         0},
        {"a reply to 127.0.0.1", arp_frame(reply_of(kClientIp, ip(127, 0, 0, 1))), kVm, check_ip, {client}, 0x0408,
         1},
        // The filter modes.
        {"mode 0: the sender's MAC bound to another address", arp_frame(reply_of(kClientIp, kTarget)), kVm,
         untrusted, {client_elsewhere, static_other}, 0x0018, 1},
        {"mode 1: a static binding of the port for the address", arp_frame(reply_of(kOtherIp, kTarget)), kVm,
         ip_only, {client, static_other}, 0x0022, 0},
        {"mode 1: a dynamic binding must match the address", arp_frame(reply_of(kOtherIp, kTarget)), kVm, ip_only,
         {client}, 0x0018, 1},
        {"mode 1: a static binding of the sender", arp_frame(stranger), kVm, ip_only,
         {{kStranger, kClientIp, kVm, KR_DHCPS_BE_STATIC}}, 0x0021, 0},
        {"mode 1: no binding and no static address", arp_frame(stranger), kVm, ip_only, {}, 0x0014, 1},
        // The MAC validations.
        {"a bound client's gratuitous reply", arp_frame(gratuitous), kVm, check_all, {client}, 0x0022, 0},
        {"a reply not to its target MAC", arp_frame(misaddressed), kVm, check_dst, {client}, 0x0108, 1},
        {"the same without the destination check", arp_frame(misaddressed), kVm, untrusted, {client}, 0x0022, 0},
        {"a request is never compared to its target", arp_frame(request_misaddressed), kVm, check_dst, {client},
         0x0021, 0},
        {"a request from another source MAC", arp_frame(spoofed_src), kVm, check_all, {client}, 0x0044, 1},
        // IP source guard.
        {"UDP 68 to 67 on a guarded port", ip_frame(dhcp), kVm, guarded, {}, 0, 0},
        {"TCP from an unbound source, guarded", ip_frame(tcp), kVm, guarded, {}, 0, 1},
        {"the same unguarded", ip_frame(tcp), kVm, untrusted, {}, 0, 0},
        {"TCP from a bound source, guarded", ip_frame(tcp), kVm, guarded, {client}, 0, 0},
        {"a bound source on another port", ip_frame(tcp), kOtherVm, guarded, {client}, 0, 1},
        {"mode 1: a static address from any MAC", ip_frame(from_stranger), kVm, guarded_ip_only, {static_other}, 0,
         0},
        {"mode 1: a dynamic binding's address from another MAC", ip_frame(stranger_with_client_ip), kVm,
         guarded_ip_only, {client}, 0, 1},
        {"mode 0: a static address from another MAC", ip_frame(from_stranger), kVm, guarded, {static_other}, 0, 1},
        {"a port without entry goes on", ip_frame(tcp), kNoEntry, guarded, {}, 0, KR_DHCPS_FAIL},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        apply(c.set);
        for (const Binding &b : c.bindings) ASSERT_EQ(bind(b), 0u);
        kr_packet_ctx_t *pc = fresh(c.frame, c.ltl);
        ASSERT_NE(pc, nullptr);
        EXPECT_EQ(kr_ingress_dhcps(pc), c.result);
        // Several checks end in the same drop; the verdict shows which one refused the frame.
        EXPECT_EQ(pc->arp_state, c.verdict);
        // Rows would otherwise affect each other. If static_other stayed after the mode 1 row that
        // passes with 0x0022, the next row, with the same frame and settings but just the client
        // bound, would pass too instead of giving 0x0018.
        for (const Binding &b : c.bindings) unbind(b);
    }
}

// ARP inspection off for the VLAN records nothing, and a segment frame
// (VLAN 0) is not looked at.
TEST_F(ArpAndSourceGuard, UninspectedFramesAreLeftAlone)
{
    Arp request;
    apply({KR_DHCPS_UNTRUSTED});
    kr_dhcps_vlan_policy_table_ptr->dai_vlan[kVlan].dai_enable = 0;
    // An unbound request from an untrusted port would be dropped with 0x0014 if it were inspected,
    // so passing with 0 shows that the VLAN switch decides.
    kr_packet_ctx_t *pc = fresh(arp_frame(request), kVm);
    EXPECT_EQ(kr_ingress_dhcps(pc), 0u);
    EXPECT_EQ(pc->arp_state, 0);
    // Inspection is back on, so the second half depends on the frame's VLAN alone.
    kr_dhcps_vlan_policy_table_ptr->dai_vlan[kVlan].dai_enable = 1;
    pc = fresh(arp_frame(request), kVm);
    pc->vlan = 0;
    EXPECT_EQ(kr_ingress_dhcps(pc), 0u);
    EXPECT_EQ(pc->arp_state, 0);
    EXPECT_EQ(pc->hdrs_parsed & KR_HDR_L3, 0u) << "not decoded";
}

// A truncated ARP header on an untrusted port cannot be judged: it is refused
// as an unbound sender; from an uplink it passes.
TEST_F(ArpAndSourceGuard, AnUndecodableArpHeaderIsRefusedFromAnUntrustedPort)
{
    Arp request;
    Bytes f = arp_frame(request);
    // Keeps the 14-byte Ethernet header and 20 of the 28 ARP bytes. The cut falls two bytes into
    // the target MAC, so the sender's MAC and address are still whole.
    f.resize(14 + 20);
    apply({KR_DHCPS_UNTRUSTED});
    // The sender is bound on this very port, so the refusal comes from the truncation and not from
    // a missing binding.
    ASSERT_EQ(bind({kClient, kClientIp, kVm}), 0u);
    kr_packet_ctx_t *pc = fresh(f, kVm);
    EXPECT_EQ(kr_ingress_dhcps(pc), 1u);
    EXPECT_EQ(pc->arp_state, KR_DAI_V_NO_BINDING);
    // Same bytes and same untrusted setting, but the uplink is not inspected, so the short header
    // does not matter.
    pc = fresh(f, kUplink);
    EXPECT_EQ(kr_ingress_dhcps(pc), 0u);
    unbind({kClient, kClientIp, kVm});
}

}  // namespace
