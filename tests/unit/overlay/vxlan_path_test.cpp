// VXLAN through the overlay's own functions on the real port, bridge-domain,
// MAC, ARP and packet tables: the path MTU with its flood cache on the
// driven clock, segment preparation's decision per frame, the encapsulation
// byte by byte with its MTU, pre-fragmentation and headroom cases, the
// decapsulation's refusals and its reshaped context, and head-end
// replication's copies.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krarp.h"
#include "krbd.h"
#include "krbd_multimac.h"
#include "krcard.h"
#include "krdatapath.h"
#include "krgroup.h"
#include "krheap.h"
#include "krport_sec.h"
#include "krl2_lookup.h"
#include "krl2mcasttable.h"
#include "krl2table.h"
#include "krlisp.h"
#include "krlisp_neighbours.h"
#include "krpacket.h"
#include "krpixmtable.h"
#include "krportchannel.h"
#include "krport_link.h"
#include "krportvlan.h"
#include "krporttable.h"
#include "krsched.h"
#include "krsched_cache.h"
#include "inject_capture.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "vmksim.h"

namespace {

using Mac = std::array<uint8_t, 6>;
using Bytes = std::vector<uint8_t>;

// The numbers matter: 17 and 30 are physical ports and 17 is the lower, which decides the flood
// MTU when both are usable. 60 and 61 are virtual machine ports, 520 and 521 the encapsulation
// interfaces.
constexpr uint32_t kUplink = 17, kUplink2 = 30, kVm = 60, kVm2 = 61, kXface = 520, kXface2 = 521;
constexpr uint16_t kOuterVlan = 100;
// Three different bytes, so that a swapped or shifted segment id shows in the header. In decimal
// it is 1193046, the form tshark prints.
constexpr uint32_t kSegment = 0x123456;
constexpr uint32_t kLocalIp = 0x0A000001, kLocalIp2 = 0x0A000002, kRemoteIp = 0x0A0000C8;
constexpr uint32_t kGroup = 0xEF010203;
// The last bytes echo the port numbers: 0x0208 is 520, and 0x3c in the machine's MAC is 60.
const Mac kXfaceMac = {0x02, 0x00, 0x00, 0x00, 0x02, 0x08}, kNextHop = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Mac kVmMac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x3c}, kRemoteMac = {0x00, 0x50, 0x56, 0x00, 0x01, 0x01};

// Searches every line held since the last log_clear(), so a test that expects a message clears the
// log just before the call that should write it.
bool logged(const std::string &needle)
{
    for (const std::string &l : dp_test::log_lines())
        if (l.find(needle) != std::string::npos) return true;
    return false;
}

// An Ethernet II frame of 'len' bytes: IPv4 'proto' from src to dst (with
// ports 1234 -> 80 for UDP), or ARP-less filler when 'ipv4' is false.
Bytes frame(const Mac &dmac, const Mac &smac, uint32_t len, bool ipv4 = true, uint8_t proto = 1, uint32_t src = 0x0A000001,
            uint32_t dst = 0x0A000002, uint8_t tos = 0, bool df = false)
{
    // The buffer starts as zeros, so whatever is not set below, payload included, reads as zero.
    // Nothing checks 'len': IPv4 needs at least 34 bytes, and 42 for UDP.
    Bytes f(len, 0);
    memcpy(f.data(), dmac.data(), 6);
    memcpy(f.data() + 6, smac.data(), 6);
    if (!ipv4) {
        kr_put_be16(f.data() + 12, 0x88B5);
        return f;
    }
    kr_put_be16(f.data() + 12, 0x0800);
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    ip[1] = tos;
    // The total length leaves out the 14 bytes of Ethernet header: a frame of 1464 bytes announces
    // a datagram of 1450.
    kr_put_be16(ip + 2, (uint16_t)(len - 14));
    kr_put_be16(ip + 6, df ? 0x4000 : 0);
    ip[8] = 64;
    ip[9] = proto;
    kr_put_be32(ip + 12, src);
    kr_put_be32(ip + 16, dst);
    // Has to follow the last write to the IPv4 header. A caller that changes a header field
    // afterwards must compute the checksum again, while changes behind byte 34 do not touch it.
    ip_hdr_checksum(ip);
    if (proto == 17) {
        kr_put_be16(ip + 20, 1234);
        kr_put_be16(ip + 22, 80);
        // The UDP length is the frame less 14 bytes of Ethernet and 20 of IPv4. The checksum stays
        // zero, which over IPv4 means that none is given, so tests may rewrite the ports without
        // repairing it.
        kr_put_be16(ip + 24, (uint16_t)(len - 34));
    } else if (proto == 1) {
        // An echo request; identifier, sequence number and ICMP checksum stay zero.
        ip[20] = 8;
    }
    return f;
}

// A VXLAN frame from the remote VTEP: outer MACs, addresses and the inner frame.
Bytes tunnel(const Mac &odmac, uint32_t osrc, uint32_t odst, uint32_t vni, const Bytes &inner, uint32_t ihl = 5,
             uint16_t dport = 8472)
{
    // A header length of 6 words leaves 4 bytes of options. They stay zero, so they add nothing to
    // the header checksum and it comes out the same with or without them.
    const uint32_t opts = (ihl - 5) * 4;
    // The 50 bytes are 14 of Ethernet, 20 of IPv4, 8 of UDP and 8 of VXLAN. A 100-byte inner frame
    // without options therefore gives 150.
    Bytes f(50 + opts + inner.size(), 0);
    memcpy(f.data(), odmac.data(), 6);
    const Mac rmac = {0x00, 0x99, 0x88, 0x77, 0x66, 0x55};
    memcpy(f.data() + 6, rmac.data(), 6);
    kr_put_be16(f.data() + 12, 0x0800);
    uint8_t *ip = f.data() + 14;
    ip[0] = (uint8_t)(0x40 | ihl);
    kr_put_be16(ip + 2, (uint16_t)(f.size() - 14));
    ip[8] = 64;
    ip[9] = 17;
    kr_put_be32(ip + 12, osrc);
    kr_put_be32(ip + 16, odst);
    ip_hdr_checksum(ip);
    uint8_t *udp = ip + 20 + opts;
    kr_put_be16(udp, 61500);
    kr_put_be16(udp + 2, dport);
    // The UDP length covers its own 8 bytes, the 8 of VXLAN and the inner frame, so 100 inner
    // bytes give 116.
    kr_put_be16(udp + 4, (uint16_t)(inner.size() + 16));
    // The VXLAN header begins 8 bytes behind the UDP header. This is its flag saying that the
    // segment id is valid.
    udp[8] = 0x08;
    // The id is 24 bits, high byte first: 0x123456 becomes 12 34 56 and the byte after it stays
    // zero. Higher bits of 'vni' are cut off.
    udp[12] = (uint8_t)(vni >> 16);
    udp[13] = (uint8_t)(vni >> 8);
    udp[14] = (uint8_t)vni;
    memcpy(udp + 16, inner.data(), inner.size());
    return f;
}

// Copies the whole length, through the call that also reaches bytes that are not mapped, so tests
// can compare complete frames whatever part of them is mapped. The result stays valid after the
// packet is freed.
Bytes bytes_of(vmk_PktHandle *p)
{
    Bytes b(kr_platform_packet_length(p));
    kr_platform_copy_unmapped(p, (uint32_t)b.size(), 0, b.data());
    return b;
}

// Takes the contexts off the list in order and leaves the list empty. From here on the caller owns
// them and frees each one with free_ctx(); the packet count in TearDown finds any that are
// forgotten.
std::vector<kr_packet_ctx_t *> drain(kr_ctx_list_t &out)
{
    std::vector<kr_packet_ctx_t *> v;
    for (kr_packet_ctx_t *c = out.head; c != nullptr;) {
        kr_packet_ctx_t *n = c->next;
        v.push_back(c);
        c = n;
    }
    out.head = out.tail = nullptr;
    return v;
}

void free_ctx(kr_packet_ctx_t *c)
{
    // Freeing the list frees the packets on it. platform_pkt normally points at one of those, so
    // it is cleared before the context goes back and no pointer to a freed packet goes with it.
    if (c->pktlist != nullptr) kr_platform_pktlist_free(c->pktlist);
    c->platform_pkt = nullptr;
    kr_free_packet(c);
}

// The world the tests share is one uplink, one outer VLAN domain, one segment domain with two
// machine ports, one active interface and one remote endpoint whose MAC, next hop and uplink are
// all known. Tests spoil one part of it at a time. Much of it is written straight into the tables,
// so a new test must set both copies of a port's state where they exist.
class Vxlan : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Microseconds, so the clock starts at 1000 seconds and stands still until a test advances
        // it.
        ASSERT_TRUE(vmksim_ClockUseVirtual(1000ull * 1000000));
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true, .pvlans = true,
                                                   .packets = true, .ipsnoop = true, .destroy_ports = true,
                                                   .overlay = true}));
        ASSERT_EQ(kr_arp_init_global_info(), 0);
        // Uptime 0 is the flood cache's "never computed".
        vmksim_ClockAdvance(5ull * 1000000);
        // Unresolved addresses end up here and are recorded for the tests to look at. The lambda
        // captures nothing, which is why the vector it fills is static, and why SetUp empties it
        // for each test.
        kr_arp_request_hook = [](uint32_t, uint32_t, uint32_t tip, uint32_t, const uint8_t *, const uint8_t *) {
            g_requests.push_back(tip);
        };
        g_requests.clear();
        outer_bd_ = vlan_bd(1100, kOuterVlan);
        ASSERT_NE(outer_bd_, 0u);
        seg_bd_ = segment_bd(5000, kSegment, 0, kGroup);
        ASSERT_NE(seg_bd_, 0u);
        // Only the uplink has a real MTU. The 1 given to the virtual ports is not used as a size:
        // a virtual port that is up and forwards the VLAN answers with KR_VIRTUAL_PORT_MTU.
        uplink_ = port(kUplink, kOuterVlan, 1500);
        port(kVm, 0, 1);
        port(kVm2, 0, 1);
        kr_port_entry_t *x = port(kXface, kOuterVlan, 1);
        memcpy(x->mac, kXfaceMac.data(), 6);
        // The interface is made active by writing its table entry directly. The members not named,
        // the cached flood MTU and its time stamp among them, start at zero, so the first flood
        // lookup computes the MTU.
        kr_l2lisp_act_xfaces[0] = {kXface, kLocalIp, 0, 0, 0};
        l2lisp_num_act_xfaces = 1;
        // The outer VLAN's flood list: the uplink and the interface; the segment's: the two VMs.
        kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(outer_bd_), kUplink);
        kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(outer_bd_), kXface);
        kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(seg_bd_), kVm);
        kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(seg_bd_), kVm2);
        // The next hop of every remote VTEP is learnt behind the uplink.
        uint32_t sv = 0;
        ASSERT_EQ(bridge_rtinsert(&ft, kNextHop.data(), 0, kUplink, &sv, (uint16_t)outer_bd_), 0);
        kr_arp_in_learn(outer_bd_, kRemoteIp, kNextHop.data());
        ASSERT_EQ(kr_l2_seg_update((uint16_t)seg_bd_, kRemoteMac.data(), kUplink, kRemoteIp, 0), 0);
        ASSERT_EQ(bridge_rtinsert(&ft, kVmMac.data(), 0, kVm, &sv, (uint16_t)seg_bd_), 0);
        dp_test::log_clear();
        // Taken last, so that only packets a test creates count against it.
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        // Holds for every test of the fixture: each packet must have been freed by the code under
        // test or by free_ctx(), on the drop paths too.
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets left behind";
        // Zero is the default and means that pre-fragmentation is on; the setter takes 1 to turn
        // it off. Tests change it, so it is put back here.
        kr_lisp_prefrag_set(0);
        kr_arp_request_hook = nullptr;
        // The interface table is global and would otherwise carry active entries into the next
        // test.
        l2lisp_num_act_xfaces = 0;
        memset(kr_l2lisp_act_xfaces, 0, sizeof kr_l2lisp_act_xfaces);
        uint8_t d[4];
        kr_put_le32(d, KR_BD_CREATOR_AGENT);
        kr_destroy_hwbd(seg_bd_, d);
        kr_destroy_hwbd(outer_bd_, d);
        kr_arp_exit_global_info();
        dp_test::dp_stop();
        vmksim_ClockUseReal();
    }

    static uint32_t vlan_bd(uint32_t swbd, uint16_t vlan)
    {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = swbd;
        r.vlan = vlan;
        r.bd_type = KR_BD_TYPE_VLAN;
        // The number of the new domain is chosen by the table and comes back in the record. Zero
        // stands for a failure, which SetUp checks.
        return kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) == 0 ? r.hwbd : 0;
    }
    static uint32_t segment_bd(uint32_t swbd, uint32_t seg, uint8_t mode, uint32_t group)
    {
        kr_bd_info_t r{};
        r.vdc = 1;
        r.swbd = swbd;
        r.segment_id = seg;
        r.bd_type = KR_BD_TYPE_SEGMENT;
        r.segment_mode = mode;
        r.group_ip = group;
        if (kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) != 0) return 0;
        kr_bd_t &b = kr_bd_table[r.hwbd];
        // The group and its MAC are written into the domain's entry directly, so they hold
        // whatever creation made of the record.
        b.group_ip = group;
        const uint8_t gm[6] = {0x01, 0x00, 0x5E, (uint8_t)((group >> 16) & 0x7F), (uint8_t)(group >> 8), (uint8_t)group};
        memcpy(b.group_mac, gm, 6);
        return r.hwbd;
    }
    // A port that is up and forwards 'vlan' (an access port), with its MTU.
    static kr_port_entry_t *port(uint32_t ltl, uint16_t vlan, uint32_t mtu)
    {
        uint8_t t[4];
        // The type follows from the port number, so callers pass only the number.
        kr_put_le32(t, kr_ltl_is_phys(ltl) ? KR_PORT_TYPE_PHYS : KR_PORT_TYPE_VIRT);
        EXPECT_EQ(kr_create_port(ltl, t), 0) << ltl;
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        e->native_vlan = vlan;
        // Port state exists twice, in the entry and in its cp_info. Both are set to agree here;
        // the MTU tests later take a port down through cp_info alone, as that is the copy those
        // lookups go by.
        e->cp_info.native_vlan = vlan;
        e->port_mode = e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
        e->cp_info.cbl_state = e->cbl_state = 1;
        e->cp_info.port_state = e->port_state = KR_PORT_STATE_UP;
        e->mtu = mtu;
        return e;
    }
    static kr_packet_ctx_t *ctx_of(const Bytes &f, uint32_t src, uint16_t headroom = 64, uint32_t mapped = ~0u)
    {
        // By default the whole frame is mapped and has 64 bytes of headroom, enough for the 50
        // bytes of outer headers to be written in place. Tests pass less to force the copying and
        // mapping paths.
        vmk_PktHandle *p = vmksim_PktCreate(f.data(), (uint32_t)f.size(), mapped, headroom);
        kr_packet_ctx_t *c = kr_alloc_packet_context();
        kr_packet_setup_context(c, p, src);
        // The packet is now both the context's current packet and the only one on its list, so the
        // list's packet and byte counts have to be set by hand to match.
        kr_platform_pktlist_enqueue(c->pktlist, p, nullptr);
        c->list_pkts = 1;
        c->list_bytes = f.size();
        kr_packet_parse_header(c, KR_HDR_L2 | KR_HDR_L3 | KR_HDR_L4);
        // The addresses are copied in after the parse, because the lookups read them from the
        // context and not from the frame.
        memcpy(c->dmac, f.data(), 6);
        memcpy(c->smac, f.data() + 6, 6);
        c->src_ltl = c->act_src_ltl = src;
        return c;
    }
    // A VM frame in the segment, prepared.
    kr_packet_ctx_t *segment_frame(const Bytes &f, uint32_t *rc, uint8_t *done)
    {
        kr_packet_ctx_t *c = ctx_of(f, kVm);
        c->bd = (uint16_t)seg_bd_;
        c->segment_id = kSegment;
        *rc = kr_vnsegment_encap_prep(c, done);
        return c;
    }
    // Reads the live counter without going through the record a tool would get, so a test can also
    // see rows that have no reader.
    static uint64_t row(uint32_t ltl, uint32_t index) { return kr_l2lisp_port_stats[ltl].c[index]; }

    static std::vector<uint32_t> g_requests;
    uint32_t outer_bd_ = 0, seg_bd_ = 0;
    kr_port_entry_t *uplink_ = nullptr;
    uint64_t live_ = 0;
};
std::vector<uint32_t> Vxlan::g_requests;

// ---- Path MTU --------------------------------------------------------------------------------------

TEST_F(Vxlan, PortMtus)
{
    kr_port_entry_t *vm = kr_get_ltl_port_entry(kVm);
    // SetUp gave this port VLAN 0. It has to forward the outer VLAN before its MTU means anything
    // there.
    vm->native_vlan = vm->cp_info.native_vlan = kOuterVlan;
    EXPECT_EQ(kr_lisp_getmtu(kVm, kOuterVlan), KR_VIRTUAL_PORT_MTU);
    // The MTU is asked for per port and VLAN, and a port that is down or does not forward the VLAN
    // has none, even a virtual one.
    vm->cp_info.port_state = KR_PORT_STATE_DOWN;
    EXPECT_EQ(kr_lisp_getmtu(kVm, kOuterVlan), KR_NO_MTU);
    EXPECT_EQ(kr_lisp_getmtu(kUplink, kOuterVlan), 1500u);
    EXPECT_EQ(kr_lisp_getmtu(kUplink, 200), KR_NO_MTU) << "a VLAN it does not forward";
    port(kUplink2, kOuterVlan, 1);
    dp_test::log_clear();
    EXPECT_EQ(kr_lisp_getmtu(kUplink2, kOuterVlan), KR_NO_MTU);
    EXPECT_TRUE(logged("VXLAN_NO_MTU kr_lisp_getmtu: Could not get the mtu for the dest_ltl 30"));
    EXPECT_EQ(kr_lisp_getmtu(569, kOuterVlan), KR_NO_MTU);

    // Destinations: 0 to 568 and 9605 the unicast way, 569 to 9604 the flood way.
    kr_packet_ctx_t c{};
    // Only the interface and its VLAN are filled in; the destination comes as an argument.
    c.encap_vlan = kOuterVlan;
    c.encap_ltl = kXface;
    EXPECT_EQ(kr_l2lisp_getmtu(&c, 0), KR_NO_MTU);
    EXPECT_EQ(kr_l2lisp_getmtu(&c, kUplink), 1500u);
    EXPECT_EQ(kr_l2lisp_getmtu(&c, 9605), KR_NO_MTU);
    // On the flood way the destination number does not matter: 569 and 9604 both give the flood
    // MTU kept for the interface, which is 1500 from uplink 17.
    EXPECT_EQ(kr_l2lisp_getmtu(&c, 569), 1500u);
    EXPECT_EQ(kr_l2lisp_getmtu(&c, 9604), 1500u);
    c.encap_ltl = kXface2;
    EXPECT_EQ(kr_l2lisp_getmtu(&c, 9604), 0u) << "an interface that is not active";
}

TEST_F(Vxlan, PortChannelMtuIsItsFirstUsableMember)
{
    uint8_t t[4];
    kr_put_le32(t, KR_PORT_TYPE_CHAN);
    ASSERT_EQ(kr_create_port(561, t), 0);
    kr_port_entry_t *pc = kr_get_ltl_port_entry(561);
    // The channel port points at entry 0 of the channel table, whose members are filled in below.
    pc->pc_entry_index = 0;
    port(kUplink2, kOuterVlan, 9000);
    // The first member goes down before the question is asked, so the answer has to come from the
    // second.
    kr_get_ltl_port_entry(kUplink)->cp_info.port_state = KR_PORT_STATE_DOWN;
    uint8_t idx[4];
    kr_put_le32(idx, 0);
    ASSERT_EQ(kr_set_port_pc_entry_index(561, idx), 0);
    uint8_t m[KR_CHANNEL_MEMBERS_SIZE] = {};
    // The member record holds a count followed by port numbers of four bytes each, so the second
    // member sits four bytes behind the first.
    kr_put_le32(m + KR_CHANNEL_MEMBERS_NUM_PORTS_OFF, 2);
    kr_put_le32(m + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF, kUplink);
    kr_put_le32(m + KR_CHANNEL_MEMBERS_MEM_LLTL_OFF + 4, kUplink2);
    ASSERT_EQ(kr_set_channel_members(0, m), 0);
    kr_portchannel_table[0].num_ports[0] = 2;
    // 9000 can only come from port 30; with both members down there is no MTU to take.
    EXPECT_EQ(kr_lisp_getmtu(561, kOuterVlan), 9000u) << "the member that is up";
    kr_get_ltl_port_entry(kUplink2)->cp_info.port_state = KR_PORT_STATE_DOWN;
    EXPECT_EQ(kr_lisp_getmtu(561, kOuterVlan), KR_NO_MTU) << "no member up";
}

TEST_F(Vxlan, FloodMtuCacheOnTheDrivenClock)
{
    port(kUplink2, kOuterVlan, 9000);
    kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(outer_bd_), kUplink2);
    // Uplinks 17 (1500) and 30 (9000): the lowest LTL that is up and forwards decides.
    uplink_->cp_info.port_state = KR_PORT_STATE_DOWN;
    // Also fills the cache at the current time. Port 17 is down during this call, so 30 decides
    // with 9000, and that value should outlive the return of 17.
    EXPECT_EQ(kr_l2lisp_calcfloodmtu(0), 9000u);
    uplink_->cp_info.port_state = KR_PORT_STATE_UP;
    kr_packet_ctx_t c{};
    c.encap_ltl = kXface;
    c.encap_vlan = kOuterVlan;
    // The advances add up. After 29 seconds the cache still says 9000 although port 17 is up
    // again; one second more makes 30, the value is computed anew and port 17's 1500 shows.
    struct Step {
        uint32_t advance;   // seconds since the last computation
        uint32_t want;
    } steps[] = {{29, 9000}, {1, 1500}};
    for (const Step &s : steps) {
        vmksim_ClockAdvance((uint64_t)s.advance * 1000000);
        EXPECT_EQ(kr_l2lisp_getmtu(&c, KR_BD_FLOOD_LTL(outer_bd_)), s.want) << s.advance;
    }
    kr_l2lisp_act_xfaces[0].flood_mtu_time = 0;
    // A value no port has, so an answer of 1500 proves that the cached one was passed over.
    kr_l2lisp_act_xfaces[0].flood_mtu = 77;
    EXPECT_EQ(kr_l2lisp_getmtu(&c, KR_BD_FLOOD_LTL(outer_bd_)), 1500u) << "a stamp of 0 is always recomputed";

    // Only a virtual port left: none; two of them: no limit.
    kr_pixm_clear_list_entry(KR_BD_FLOOD_LTL(outer_bd_));
    kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(outer_bd_), kXface);
    EXPECT_EQ(kr_l2lisp_calcfloodmtu(0), KR_NO_MTU);
    kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(outer_bd_), kVm);
    EXPECT_EQ(kr_l2lisp_calcfloodmtu(0), KR_VIRTUAL_PORT_MTU);
}

TEST_F(Vxlan, MtuChangesRefreshTheFloodCache)
{
    // The marker 1 stays in place if nothing recomputes the cache, which is how the test sees that
    // port 100 is ignored.
    kr_l2lisp_act_xfaces[0].flood_mtu = 1;
    kr_l2lisp_act_xfaces[0].flood_mtu_time = 0;
    kr_l2lisp_mtu_update_cache(100);
    EXPECT_EQ(kr_l2lisp_act_xfaces[0].flood_mtu, 1u) << "a virtual port's change";
    uint8_t m[4];
    kr_put_le32(m, 9000);
    uplink_->platform_device = nullptr;
    EXPECT_EQ(kr_set_port_mtu(kUplink, m), 0);
    // No lookup and no clock step happens in between, so the refresh is done by the MTU change
    // itself and not by the cache running out.
    EXPECT_EQ(kr_l2lisp_act_xfaces[0].flood_mtu, 9000u) << "uplink 17 forwards the interface's VLAN";
    EXPECT_NE(kr_l2lisp_act_xfaces[0].flood_mtu_time, 0u);
}

TEST_F(Vxlan, IcmpTooBigCountsOnlyCode4ToAnInterface)
{
    // Code 4 of ICMP type 3 says that fragmentation was needed, the only code counted, and only
    // when the frame is for an interface. Each of the other two rows breaks one of these
    // conditions.
    struct Case {
        uint32_t dest;
        uint8_t code;
        uint64_t want;
    } cases[] = {{kXface, 4, 1}, {kXface, 3, 0}, {kVm, 4, 0}};
    for (const Case &c : cases) {
        Bytes f = frame(kXfaceMac, kNextHop, 70);
        // Byte 34 is the first behind 14 of Ethernet and 20 of IPv4, so this turns the echo
        // request into a destination unreachable message. The IPv4 checksum does not cover it and
        // stays right.
        f[34] = 3;
        f[35] = c.code;
        kr_packet_ctx_t *ctx = ctx_of(f, kUplink);
        ctx->dest_ltl = c.dest;
        // Compared by difference, since the rows share the counters and the first row has already
        // raised the interface's.
        const uint64_t before = row(c.dest, KR_L2LISP_ICMP_TOO_BIG_RX);
        kr_l2lisp_check_pkt_too_big(ctx);
        EXPECT_EQ(row(c.dest, KR_L2LISP_ICMP_TOO_BIG_RX) - before, c.want) << c.dest << " code " << (int)c.code;
        free_ctx(ctx);
    }
}

// ---- Segment preparation ------------------------------------------------------------------------------

TEST_F(Vxlan, EncapPreparationDecisions)
{
    const Mac unknown = {0x00, 0x50, 0x56, 0x77, 0x77, 0x77}, bcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Mac orphan = {0x00, 0x50, 0x56, 0x00, 0x09, 0x09};   // remote, next hop never answers
    const uint32_t orphan_ip = 0x0A0000C9;
    // Gives the MAC an endpoint but teaches no ARP entry for it, so the chain breaks at the next
    // hop.
    ASSERT_EQ(kr_l2_seg_update((uint16_t)seg_bd_, orphan.data(), kUplink, orphan_ip, 0), 0);
    // Each row sets the segment up, sends one frame and names the outcome. Among the return codes
    // 0 lets the encapsulation go ahead, 1 drops it with a reason, and 3 leaves the frame to
    // ordinary forwarding. In the expected 'dest' a zero means that it is not checked, and 'dip'
    // counts only where the code is 0.
    struct Case {
        const char *name;
        Mac dmac;
        uint32_t lisp_flags_in;
        uint32_t src;
        uint8_t mode, feature;
        uint32_t group;
        bool vteps, xface, mtu;
        uint32_t rc;
        uint8_t done;
        uint32_t flags;   // lisp_flags after (of 0x1F731)
        uint32_t dip, dest;
        uint16_t reason;
    } cases[] = {
        {"decapsulated: untouched", kRemoteMac, LISP_DECAPSULATED, kVm, 0, 0, kGroup, false, true, true, 3, 0,
         LISP_DECAPSULATED, 0, 0, 0},
        {"no-encap mark", kRemoteMac, LISP_NO_ENCAP, kVm, 0, 0, kGroup, false, true, true, 3, 0, LISP_NO_ENCAP, 0, 0,
         0},
        {"from the SPAN port", kRemoteMac, 0, 3, 0, 0, kGroup, false, true, true, 3, 0, 0, 0, 0, 0},
        {"known remote MAC: unicast to its VTEP", kRemoteMac, 0, kVm, 0, 0, kGroup, false, true, true, 0, 0,
         LISP_UCAST | LISP_L2_ENCAP_NEEDED, kRemoteIp, kUplink, 0},
        {"local MAC stays local", kVmMac, 0, kVm2, 0, 0, kGroup, false, true, true, 3, 1, 0, 0, kVm, 0},
        {"remote MAC without an interface", kRemoteMac, 0, kVm, 0, 0, kGroup, false, false, true, 1, 0,
         LISP_ENCAP_DROP, 0, 0, 3},
        {"unresolved next hop", orphan, 0, kVm, 0, 0, kGroup, false, true, true, 1, 0,
         LISP_UCAST | LISP_L2_ENCAP_NEEDED | LISP_ENCAP_DROP, 0, 0, 4},
        {"unknown MTU", kRemoteMac, 0, kVm, 0, 0, kGroup, false, true, false, 1, 0,
         LISP_UCAST | LISP_L2_ENCAP_NEEDED | LISP_ENCAP_DROP, 0, 0, 13},
        {"unknown unicast with MAC distribution: gateways only", unknown, 0, kVm, 1, 1, 0, true, true, true, 0, 0,
         LISP_UCAST | LISP_GW_ONLY | LISP_L2_ENCAP_NEEDED | LISP_REPLICATE, 0, 0, 0},
        {"gateways only without an interface", unknown, 0, kVm, 1, 1, 0, true, false, true, 1, 1,
         LISP_GW_ONLY | LISP_ENCAP_DROP, 0, 0, 3},
        {"replication mode with an empty list: local only", bcast, 0, kVm, 1, 0, 0, false, true, true, 3, 1, 0, 0, 0,
         0},
        {"replication mode", bcast, 0, kVm, 1, 0, 0, true, true, true, 0, 0,
         LISP_BCAST | LISP_L2_ENCAP_NEEDED | LISP_REPLICATE | LISP_LOCAL_FLOOD, 0, 0, 0},
        {"group mode", bcast, 0, kVm, 0, 0, kGroup, false, true, true, 0, 0,
         LISP_BCAST | LISP_L2_ENCAP_NEEDED | LISP_LOCAL_FLOOD, kGroup, 0, 0},
        {"group mode without a group", bcast, 0, kVm, 0, 0, 0, false, true, true, 1, 0,
         LISP_BCAST | LISP_L2_ENCAP_NEEDED | LISP_LOCAL_FLOOD | LISP_ENCAP_DROP, 0, 0, 5},
        {"unknown MTU with local receivers goes on", bcast, 0, kVm, 0, 0, kGroup, false, true, false, 0, 0,
         LISP_BCAST | LISP_L2_ENCAP_NEEDED | LISP_LOCAL_FLOOD, kGroup, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // All rows work on the same domain, interface and uplink, so every setting is written for
        // each row and none is taken over from the row before.
        kr_bd_t &b = kr_bd_table[seg_bd_];
        b.segment_mode = c.mode;
        b.segment_feature = c.feature;
        b.group_ip = c.group;
        uint8_t rec[KR_VTEP_REC_SIZE] = {};
        kr_put_le32(rec, kRemoteIp);
        // The endpoint list lasts from row to row. The results are ignored because the entry may
        // already be present, or already be gone.
        if (c.vteps) kr_vtep_list_add_entry(seg_bd_, rec);
        else kr_vtep_list_remove_entry(seg_bd_, rec);
        l2lisp_num_act_xfaces = c.xface ? 1 : 0;
        // An uplink MTU of 1 counts as unknown. That covers the unicast way, and taking the uplink
        // off the outer flood list covers the flood way.
        uplink_->mtu = c.mtu ? 1500 : 1;
        kr_pixm_clear_list_entry(KR_BD_FLOOD_LTL(outer_bd_));
        if (c.mtu) kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(outer_bd_), kUplink);
        // The clock does not move between rows, so without this a row would be given the MTU
        // computed for an earlier one.
        kr_l2lisp_act_xfaces[0].flood_mtu_time = 0;
        kr_packet_ctx_t *ctx = ctx_of(frame(c.dmac, kVmMac, 100), c.src);
        ctx->bd = (uint16_t)seg_bd_;
        ctx->segment_id = kSegment;
        ctx->lisp_flags = c.lisp_flags_in;
        ctx->dest_ltl = 0;
        // Neither outcome is 9, so the check below also proves that the function writes the value
        // on every path, the early returns included.
        uint8_t done = 9;
        EXPECT_EQ(kr_vnsegment_encap_prep(ctx, &done), c.rc);
        EXPECT_EQ(done, c.done);
        // The comparison covers the low 18 bits as a whole, so a mark too many fails as surely as
        // a missing one.
        EXPECT_EQ(ctx->lisp_flags & 0x3FFFF, c.flags);
        EXPECT_EQ(ctx->lisp_drop_reason, c.reason);
        // From here the encapsulation needs everything in the context, that is the interface, its
        // address, VLAN and MAC, and stage 15 marked as pending, which is bit 0x8000.
        if (c.rc == 0) {
            EXPECT_EQ(ctx->encap_dip, c.dip);
            EXPECT_NE(ctx->stage_mask & 0x8000, 0u) << "stage 15 pending";
            EXPECT_EQ(ctx->encap_ltl, kXface);
            EXPECT_EQ(ctx->encap_sip, kLocalIp);
            EXPECT_EQ(ctx->encap_vlan, kOuterVlan);
            EXPECT_EQ(Mac{}, Mac{});
            EXPECT_EQ(memcmp(ctx->lisp_smac, kXfaceMac.data(), 6), 0);
        }
        if (c.dest != 0) {
            EXPECT_EQ(ctx->dest_ltl, c.dest);
        }
        if ((c.flags & LISP_REPLICATE) != 0) {
            EXPECT_EQ(ctx->dest_ltl, KR_BD_FLOOD_LTL(outer_bd_));
        }
        // The gateways-only row is marked unicast as well but has no destination address yet.
        // Replication picks one for each copy, so there is no next hop to compare.
        if (c.rc == 0 && (c.flags & LISP_UCAST) != 0 && c.dip != 0) {
            EXPECT_EQ(memcmp(ctx->lisp_dmac, kNextHop.data(), 6), 0);
        }
        free_ctx(ctx);
    }
    EXPECT_NE(std::find(g_requests.begin(), g_requests.end(), orphan_ip), g_requests.end())
        << "the unresolved next hop is asked for";
}

// The layer-2 stage hands segment frames to the preparation holding the
// frame's domain's lock; the replication mode's look at the VTEP list must
// not take that lock again.
TEST_F(Vxlan, ReplicationSegmentsThroughTheLayer2Stage)
{
    const Mac bcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // Segment mode 1 is the one that replicates to the listed endpoints; 0 sends to the group.
    kr_bd_table[seg_bd_].segment_mode = 1;
    // The empty list has to come first, because the endpoint added in the second round stays.
    for (bool vtep : {false, true}) {
        SCOPED_TRACE(vtep ? "a VTEP listed" : "no VTEP");
        if (vtep) {
            uint8_t rec[KR_VTEP_REC_SIZE] = {};
            kr_put_le32(rec, kRemoteIp);
            ASSERT_EQ(kr_vtep_list_add_entry(seg_bd_, rec), 0u);
        }
        kr_packet_ctx_t *ctx = ctx_of(frame(bcast, kVmMac, 100), kVm);
        ctx->bd = (uint16_t)seg_bd_;
        ctx->segment_id = kSegment;
        EXPECT_EQ(kr_layer2_lookup(ctx), KR_STAGE_CONTINUE);
        // With no endpoint the broadcast is flooded within the segment only, and stage 15 must not
        // be pending. With one it is bound for the outer domain's flood list.
        EXPECT_EQ((ctx->lisp_flags & LISP_REPLICATE) != 0, vtep);
        EXPECT_EQ((ctx->stage_mask & 0x8000) != 0, vtep) << "stage 15 pending";
        EXPECT_EQ(ctx->dest_ltl, vtep ? KR_BD_FLOOD_LTL(outer_bd_) : KR_BD_FLOOD_LTL(seg_bd_));
        free_ctx(ctx);
    }
}

// A group-mode segment's outer frame takes the IGMP snooping lookup of the
// outer VLAN's domain as the tunnel datagram it will be (UDP 8472 to the
// group on the interface's VLAN), whatever the inner frame is: with
// snooping on and whatever the default entry holds, every flood leaves to
// the group through the outer VLAN.
TEST_F(Vxlan, GroupModeFloodsEveryInnerFrameToTheGroup)
{
    // One entry for every possible domain, kept in static storage and off the stack. The snooping
    // code works on it through the pointer set next, which has to be taken back at the end of the
    // test.
    static kr_l2mcast_bd_t table[KR_MAX_HWBDS];
    kr_l2mcasttable_set_group_ptr(table);
    ASSERT_EQ(kr_l2mcasttable_init(), 0);
    // Snooping is on for the outer domain only, the one whose lookup the tunnel datagram takes.
    ASSERT_EQ(kr_l2mcast_config_bd(outer_bd_, 1), 0);
    const Mac bcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, unknown = {0x00, 0x50, 0x56, 0x77, 0x77, 0x77};
    auto ip_mac = [](uint32_t g) {
        return Mac{0x01, 0x00, 0x5E, (uint8_t)((g >> 16) & 0x7F), (uint8_t)(g >> 8), (uint8_t)g};
    };
    // A client without an address yet, hence source 0.0.0.0. The ports at bytes 34 and 36 become
    // 68 and 67, and the UDP checksum of zero needs no repair.
    Bytes discover = frame(bcast, kVmMac, 342, true, 17, 0, 0xFFFFFFFF);
    kr_put_be16(discover.data() + 34, 68);
    kr_put_be16(discover.data() + 36, 67);
    Bytes arp = frame(bcast, kVmMac, 60, false);
    // Only the EtherType makes this ARP, and its body stays zero. What counts is that there is no
    // IP header to look into.
    kr_put_be16(arp.data() + 12, 0x0806);
    const struct Inner {
        const char *name;
        Bytes f;
    } inners[] = {
        {"DHCP discover to 255.255.255.255", discover},
        {"unknown unicast IPv4", frame(unknown, kVmMac, 100, true, 17)},
        {"inner multicast 239.5.5.5", frame(ip_mac(0xEF050505), kVmMac, 100, true, 17, 0x0A000001, 0xEF050505)},
        {"inner multicast to the outer group's own address", frame(ip_mac(kGroup), kVmMac, 100, true, 17, 0x0A000001, kGroup)},
        {"inner link-local multicast", frame(ip_mac(0xE0000005), kVmMac, 100, true, 89, 0x0A000001, 0xE0000005)},
        {"ARP broadcast", arp},
    };
    // The rounds build on each other: a default entry, once set, stays until the next round sets
    // another. The empty one therefore has to be first.
    const struct Default {
        const char *name;
        std::vector<uint32_t> ports;   // the outer VLAN's default entry, none when empty
    } defaults[] = {{"no default entry", {}}, {"a local querier", {kVm2}}, {"the uplink a router port", {kUplink}}};
    for (const Default &d : defaults) {
        if (!d.ports.empty()) {
            // The record has 12 bytes of header, with the VLAN at byte 8 and the port count at
            // byte 10, followed by four bytes for each port. One port makes 16 bytes. The first
            // eight bytes stay zero.
            std::vector<uint8_t> b(12 + 4 * d.ports.size());
            kr_put_le16(b.data() + 8, kOuterVlan);
            kr_put_le16(b.data() + 10, (uint16_t)d.ports.size());
            for (size_t i = 0; i < d.ports.size(); i++) kr_put_le32(b.data() + 12 + 4 * i, d.ports[i]);
            uint32_t len = (uint32_t)b.size();
            ASSERT_EQ(kr_l2mcast_set_group(kOuterVlan, b.data(), &len), 0u);
        }
        for (const Inner &in : inners) {
            SCOPED_TRACE(std::string(d.name) + ", " + in.name);
            kr_packet_ctx_t *ctx = ctx_of(in.f, kVm);
            ctx->bd = (uint16_t)seg_bd_;
            ctx->segment_id = kSegment;
            EXPECT_EQ(kr_layer2_lookup(ctx), KR_STAGE_CONTINUE);
            EXPECT_NE(ctx->lisp_flags & LISP_L2_ENCAP_NEEDED, 0u);
            EXPECT_EQ(ctx->lisp_flags & LISP_ENCAP_DROP, 0u) << "drop reason " << ctx->lisp_drop_reason;
            EXPECT_EQ(ctx->encap_dip, kGroup);
            EXPECT_EQ(memcmp(ctx->lisp_dmac, kr_bd_table[seg_bd_].group_mac, 6), 0);
            // The destination is the whole flood list of the outer domain, even in the round whose
            // default entry names only a local machine's port; following that entry would keep the
            // tunnel from the uplink.
            EXPECT_EQ(ctx->dest_ltl, KR_BD_FLOOD_LTL(outer_bd_));
            EXPECT_EQ(ctx->encap_mtu, 1500u);
            // The lookup is made with the tunnel's domain and addresses, but the context must
            // still describe the inner frame afterwards, because the local flood and the
            // encapsulation go on from it.
            EXPECT_EQ(ctx->bd, seg_bd_) << "the frame's own fields stay";
            EXPECT_EQ(memcmp(ctx->dmac, in.f.data(), 6), 0);
            free_ctx(ctx);
        }
    }
    // The entries go first, then the table, and last the pointer to it, so that no one keeps the
    // static array after this test.
    kr_l2mcast_cleanup(0);
    kr_l2mcasttable_exit();
    kr_l2mcasttable_set_group_ptr(nullptr);
}

// ---- Encapsulation ------------------------------------------------------------------------------------

class Encap : public Vxlan {
protected:
    // The frame prepared and encapsulated; the contexts handed on.
    std::vector<kr_packet_ctx_t *> encap(const Bytes &f, uint16_t headroom = 64, uint32_t mapped = ~0u)
    {
        // Runs one frame through the three steps in their order: the preparation decides, the
        // stage parks the context by answering STOP, and the list stage writes the headers and
        // hands contexts on.
        kr_packet_ctx_t *ctx = ctx_of(f, kVm, headroom, mapped);
        ctx->bd = (uint16_t)seg_bd_;
        ctx->segment_id = kSegment;
        uint8_t done = 0;
        // EXPECT is used because a function that returns a value cannot use ASSERT. Frames that
        // the preparation itself refuses therefore do not belong here.
        EXPECT_EQ(kr_vnsegment_encap_prep(ctx, &done), 0u);
        EXPECT_EQ(kr_l2lisp_encap_stage(ctx), KR_STAGE_STOP);
        kr_ctx_list_t out{};
        // The list stage takes the context over. If the frame is dropped there, the result is
        // empty and there is nothing for the caller to free.
        kr_lisp_encap_list_stage(ctx, &out);
        return drain(out);
    }
    static Bytes payload(kr_packet_ctx_t *c, uint32_t i = 0)
    {
        vmk_PktHandle *p = kr_platform_pktlist_head(c->pktlist);
        while (i-- > 0) p = kr_platform_pktlist_next(c->pktlist, p);
        return bytes_of(p);
    }
};

TEST_F(Encap, UnicastOuterHeaderByteByByte)
{
    const Bytes inner = frame(kRemoteMac, kVmMac, 1000, true, 1, 0x0A000001, 0x0A000002, 0xB8);
    auto out = encap(inner);
    ASSERT_EQ(out.size(), 1u);
    kr_packet_ctx_t *c = out[0];
    const Bytes b = payload(c);
    // 1000 bytes of inner frame and 50 of outer headers.
    ASSERT_EQ(b.size(), 1050u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), Bytes(kNextHop.begin(), kNextHop.end()));
    EXPECT_EQ(Bytes(b.begin() + 6, b.begin() + 12), Bytes(kXfaceMac.begin(), kXfaceMac.end()));
    EXPECT_EQ(kr_get_be16(&b[12]), 0x0800);
    EXPECT_EQ(b[14], 0x45);
    EXPECT_EQ(b[15], 0xB8) << "TOS copied";
    // Each length is the one outside it less a header: 1050 - 14 = 1036 for the datagram, and 1036
    // - 20 = 1016 for UDP, checked at byte 38.
    EXPECT_EQ(kr_get_be16(&b[16]), 1036);
    EXPECT_EQ(kr_get_be16(&b[20]), 0x4000) << "DF";
    EXPECT_EQ(b[22], 64);
    EXPECT_EQ(b[23], 17);
    EXPECT_EQ(kr_get_be32(&b[26]), kLocalIp);
    EXPECT_EQ(kr_get_be32(&b[30]), kRemoteIp);
    // The source port is derived from the inner flow, so it is the same on every run and can be
    // compared with a fixed number. tshark is later asked for the same flow and must read the same
    // port.
    EXPECT_EQ(kr_get_be16(&b[34]), 63590) << "the ICMP 10.0.0.1 -> 10.0.0.2 flow";
    EXPECT_EQ(kr_get_be16(&b[36]), 8472);
    EXPECT_EQ(kr_get_be16(&b[38]), 1016);
    EXPECT_EQ(kr_get_be16(&b[40]), 0);
    EXPECT_EQ(b[42], 0x08);
    EXPECT_EQ(Bytes(b.begin() + 43, b.begin() + 46), Bytes(3, 0));
    EXPECT_EQ(Bytes(b.begin() + 46, b.begin() + 50), (Bytes{0x12, 0x34, 0x56, 0x00}));
    uint8_t ip[20];
    // The checksum is computed again on a copy and the whole header compared, which holds only if
    // the one in the frame was right.
    memcpy(ip, &b[14], 20);
    ip_hdr_checksum(ip);
    EXPECT_EQ(memcmp(ip, &b[14], 20), 0) << "the header checksum";
    EXPECT_EQ(Bytes(b.begin() + 50, b.end()), inner);
    // The context now describes the outer frame: it comes from the interface, in the outer domain
    // and VLAN, on its way to the uplink. Both marks asking for encapsulation must be gone, or it
    // would be wrapped a second time.
    EXPECT_EQ(c->src_ltl, kXface);
    EXPECT_EQ(c->vlan, kOuterVlan);
    EXPECT_EQ(c->bd, outer_bd_);
    EXPECT_EQ(c->dest_ltl, kUplink);
    EXPECT_NE(c->lisp_flags & LISP_ENCAPSULATED, 0u);
    EXPECT_EQ(c->lisp_flags & (LISP_ENCAP_NEEDED | LISP_L2_ENCAP_NEEDED), 0u);
    // The 64 bytes of headroom hold the 50 of headers, so nothing had to be copied.
    EXPECT_EQ(row(kVm, KR_L2LISP_HEADROOM_COPY), 0u) << "written in place";
    free_ctx(c);
}

TEST_F(Encap, SourcePortsStayInTheirRange)
{
    kr_packet_ctx_t c{};
    for (uint32_t i = 0; i < 2000; i++) {
        // The two large steps change source and destination address on every round, which spreads
        // the flows over the range.
        Bytes f = frame(kRemoteMac, kVmMac, 64, true, 17, 0x0A000000 + i * 7919, 0xC0A80000 + i * 104729);
        c.rx_type = KR_RX_TYPE_IPV4;
        // The offset and protocol are set by hand because the context has not parsed this frame;
        // the function is given only the bytes.
        c.l3_offset = 14;
        c.ip_proto = 17;
        const uint16_t p = kr_packet_alloc_udp_sport(&c, f.data(), (uint32_t)f.size());
        // Both ends are included: 61440 is 0xF000, and 65532 is the highest port allowed.
        ASSERT_GE(p, 61440);
        ASSERT_LE(p, 65532);
    }
}

// The frames of one list, of several flows in any order, each get the
// source port of their own addresses and ports, those mapped too short for
// them too (the wrapping maps them first).
TEST_F(Encap, EachFrameOfAListGetsItsOwnFlowsSourcePort)
{
    struct Frame {
        uint32_t src, dst;
        uint16_t sport;
        uint32_t mapped;
    };
    // Entries 0, 1, 4, 5 and 7 are one flow, while 2 differs in its source port, 3 in its
    // destination and 6 in its source address. A port remembered from the previous frame would
    // therefore be wrong several times. A mapping of 36 bytes ends behind the UDP source port, as
    // 14 + 20 + 2 = 36, so the destination port is out of reach until more is mapped.
    const Frame frames[] = {
        {0x0A000001, 0x0A000002, 1234, ~0u}, {0x0A000001, 0x0A000002, 1234, ~0u}, {0x0A000001, 0x0A000002, 1235, ~0u},
        {0x0A000001, 0x0A000003, 1234, ~0u}, {0x0A000001, 0x0A000002, 1234, ~0u}, {0x0A000001, 0x0A000002, 1234, 36},
        {0x0A000009, 0x0A000002, 1234, 36},  {0x0A000001, 0x0A000002, 1234, ~0u},
    };
    auto inner = [](const Frame &f) {
        Bytes b = frame(kRemoteMac, kVmMac, 100, true, 17, f.src, f.dst);
        kr_put_be16(b.data() + 34, f.sport);
        return b;
    };
    kr_packet_ctx_t *ctx = ctx_of(inner(frames[0]), kVm);
    for (size_t i = 1; i < std::size(frames); i++) {
        const Bytes b = inner(frames[i]);
        vmk_PktHandle *p = vmksim_PktCreate(b.data(), (uint32_t)b.size(), frames[i].mapped, 64);
        kr_platform_pktlist_enqueue(ctx->pktlist, p, nullptr);
        // The counts belong to the list and are kept by hand, as the packets are added behind the
        // context's back.
        ctx->list_pkts++;
        ctx->list_bytes += b.size();
    }
    ctx->bd = (uint16_t)seg_bd_;
    ctx->segment_id = kSegment;
    uint8_t done = 0;
    ASSERT_EQ(kr_vnsegment_encap_prep(ctx, &done), 0u);
    ASSERT_EQ(kr_l2lisp_encap_stage(ctx), KR_STAGE_STOP);
    // The expected ports are worked out on a copy and before the list stage, which takes the
    // original over and reshapes it for the outer frame.
    kr_packet_ctx_t c = *ctx;
    std::vector<uint16_t> want;
    for (const Frame &f : frames) {
        const Bytes b = inner(f);
        want.push_back(kr_packet_alloc_udp_sport(&c, b.data(), (uint32_t)b.size()));
    }
    // Guards the test itself: if these flows happened to share a port, the comparison below would
    // pass without proving anything.
    ASSERT_NE(want[0], want[2]);
    ASSERT_NE(want[0], want[3]);
    ASSERT_NE(want[5], want[6]);
    kr_ctx_list_t out{};
    kr_lisp_encap_list_stage(ctx, &out);
    std::vector<kr_packet_ctx_t *> got = drain(out);
    // All the frames stay together in one context and in their order, so the i-th packet answers
    // to the i-th entry.
    ASSERT_EQ(got.size(), 1u);
    ASSERT_EQ(kr_platform_pktlist_size(got[0]->pktlist), std::size(frames));
    for (size_t i = 0; i < std::size(frames); i++) {
        SCOPED_TRACE(i);
        const Bytes b = payload(got[0], (uint32_t)i);
        ASSERT_GE(b.size(), 50u);
        EXPECT_EQ(kr_get_be16(&b[34]), want[i]);
        // The inner frame begins at byte 50, and its UDP source port sits 34 bytes into it.
        EXPECT_EQ(kr_get_be16(&b[50 + 34]), frames[i].sport) << "the inner frame as it was";
    }
    free_ctx(got[0]);
}

// Encapsulation with the frames injected into the switch caught: the
// too-big answers.
class EncapInject : public Encap {
protected:
    void SetUp() override
    {
        Encap::SetUp();
        // A failed ASSERT in the base returns only from the base, so this check keeps the capture
        // from starting on a half-built fixture.
        if (HasFatalFailure()) return;
        ASSERT_NO_FATAL_FAILURE(capture_.start());
    }
    void TearDown() override
    {
        // The capture ends while the data path it listens to still exists, since the base tears
        // that down.
        capture_.stop();
        Encap::TearDown();
    }
    overlay_test::InjectCapture capture_;
};

TEST_F(EncapInject, MtuCasesAndHeadroom)
{
    struct Case {
        const char *name;
        // With 50 bytes of outer headers, 1464 makes a frame of 1514 and an outer datagram of
        // 1500, exactly the uplink's MTU. 1465 is the first length that does not fit.
        uint32_t len;
        bool ipv4, df, prefrag_off;
        uint16_t headroom;
        uint32_t contexts, packets;   // handed on, and packets of the encapsulated one
        uint32_t index;               // the count it raises, 0 none
        size_t icmp;                  // too-big answers sent
    } cases[] = {
        {"exactly the MTU less 36", 1464, true, false, false, 64, 1, 1, 0, 0},
        {"one byte more: two fragments", 1465, true, false, false, 64, 1, 2, KR_L2LISP_PREFRAG, 0},
        {"one byte more, pre-fragmentation off: ICMP", 1465, true, false, true, 64, 0, 0, KR_L2LISP_TOO_BIG_DROP, 1},
        {"one byte more with DF: ICMP", 1465, true, true, false, 64, 0, 0, KR_L2LISP_TOO_BIG_DROP, 1},
        {"too big, not IPv4, pre-fragmentation off", 1465, false, false, true, 64, 0, 0, KR_L2LISP_TOO_BIG_DROP, 0},
        {"no headroom: copied", 200, true, false, false, 0, 1, 1, KR_L2LISP_HEADROOM_COPY, 0},
    };
    uint32_t source = 0x0A000010;   // a pair of addresses per case, none rate-limited
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_lisp_prefrag_set(c.prefrag_off ? 1 : 0);
        // Each row starts from zero, so that a count of 1 belongs to that row.
        memset(&kr_l2lisp_port_stats[kVm], 0, sizeof kr_l2lisp_port_stats[kVm]);
        const Bytes inner = frame(kRemoteMac, kVmMac, c.len, c.ipv4, 1, ++source, 0x0A000002, 0, c.df);
        auto out = encap(inner, c.headroom);
        ASSERT_EQ(out.size(), c.contexts);
        if (c.index != 0) {
            EXPECT_EQ(row(kVm, c.index), 1u) << c.index;
        }
        const std::vector<overlay_test::Injected> sent = overlay_test::InjectCapture::take(c.icmp);
        // Checked in every row, so an answer sent where none is due, as for the frame that is not
        // IPv4, fails too.
        EXPECT_EQ(sent.size(), c.icmp);
        if (c.icmp != 0 && sent.size() == 1) {
            EXPECT_EQ(row(kVm, KR_L2LISP_ICMP_TOO_BIG_TX), 1u);
            // VXLAN to this host's interface around the answer to the VM.
            const Bytes &f = sent[0].frame;
            // The 70 bytes of the answer are 14 of Ethernet, 20 of IPv4, 8 of ICMP and 28 quoted.
            ASSERT_EQ(f.size(), 50u + 70u);
            EXPECT_EQ(kr_get_be32(&f[30]), kLocalIp);
            EXPECT_EQ(Bytes(f.begin() + 50, f.begin() + 56), Bytes(kVmMac.begin(), kVmMac.end()));
            // Byte 34 of the answer is the ICMP type and byte 35 the code: destination
            // unreachable, fragmentation needed.
            EXPECT_EQ(f[50 + 14 + 20], 3);
            EXPECT_EQ(f[50 + 14 + 21], 4);
            // 1500 - 50 = 1450 is the largest inner datagram that fits. With its 14 bytes of
            // Ethernet that is the 1464-byte frame of the first row.
            EXPECT_EQ(kr_get_be16(&f[50 + 14 + 26]), 1450) << "the next-hop MTU is the MTU less 50";
            // The quote runs from byte 14 to 42 of the inner frame, its 20-byte IPv4 header and
            // the 8 bytes behind it.
            EXPECT_EQ(Bytes(f.begin() + 50 + 14 + 28, f.end()), Bytes(inner.begin() + 14, inner.begin() + 42))
                << "the VM's header and 8 bytes quoted";
        }
        for (kr_packet_ctx_t *o : out) {
            EXPECT_EQ(kr_platform_pktlist_size(o->pktlist), c.packets);
            uint32_t total = 0;
            for (uint32_t i = 0; i < c.packets; i++) {
                const Bytes b = payload(o, i);
                // Measured without the Ethernet header, which does not count towards the MTU.
                EXPECT_LE(b.size() - 14, 1500u) << "each outer datagram fits the MTU";
                EXPECT_EQ(kr_get_be16(&b[16]), b.size() - 14);
                EXPECT_EQ(kr_get_be16(&b[38]), b.size() - 34);
                // Each fragment has an IPv4 header of its own, so 20 bytes are taken off each. For
                // 1465 bytes the two parts must add up to 1465 - 34 = 1431.
                total += kr_get_be16(&b[50 + 16]) - 20;
                if (c.packets == 2) {
                    // The first fragment announces another one and the last does not.
                    EXPECT_EQ((kr_get_be16(&b[50 + 20]) & 0x2000) != 0, i == 0) << "more fragments";
                }
            }
            if (c.packets == 2) {
                EXPECT_EQ(total, c.len - 34) << "the inner payload, split in two";
            }
            free_ctx(o);
        }
    }
}

TEST_F(Encap, TooBigNonIpv4WithPrefragmentationDropsAtIndex26)
{
    // Only IPv4 can be cut in two. With pre-fragmentation on, such a frame counts under its drop
    // reason; with it off, the same frame counts as too big, as the table in MtuCasesAndHeadroom
    // has it.
    auto out = encap(frame(kRemoteMac, kVmMac, 1465, false));
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(row(kVm, KR_L2LISP_DROP_REASON_BASE + KR_LISP_DROP_PREFRAG), 1u);
}

// A guest's TCP or UDP segment with its checksum left open (the field holds
// the pseudo-header's sum, as Linux's offloads leave it) over IPv4 or IPv6,
// from the VM to the remote MAC; for another EtherType only its header.
Bytes open_frame(uint16_t type, uint8_t proto, uint32_t payload)
{
    const bool v6 = type == 0x86DD;
    // Header sizes: 40 or 20 bytes of IP, then 20 of TCP or 8 of UDP.
    const uint32_t hi = v6 ? 40 : 20, hl = proto == 6 ? 20 : 8;
    Bytes f(14 + hi + hl + payload, 0);
    memcpy(f.data(), kRemoteMac.data(), 6);
    memcpy(f.data() + 6, kVmMac.data(), 6);
    kr_put_be16(f.data() + 12, type);
    // Leaves zeros behind the Ethernet header, but the frame keeps the full size, so the caller
    // can still make it look large.
    if (type != 0x0800 && !v6) return f;
    uint8_t *ip = f.data() + 14;
    // The pseudo-header starts with protocol and segment length, and the address words join in the
    // branches below. For IPv4 TCP with 1000 bytes that is 6 + 1020 = 1026, plus 5123 for the two
    // addresses, 6149 in all.
    uint32_t s = proto + hl + payload;
    if (v6) {
        ip[0] = 0x60;
        kr_put_be16(ip + 4, (uint16_t)(hl + payload));
        ip[6] = proto;
        ip[7] = 64;
        ip[8] = ip[24] = 0xFD;   // fd00::1 to fd00::2
        ip[23] = 1;
        ip[39] = 2;
        for (uint32_t i = 8; i < 40; i += 2) s += kr_get_be16(ip + i);
    } else {
        ip[0] = 0x45;
        kr_put_be16(ip + 2, (uint16_t)(hi + hl + payload));
        // Don't fragment is set.
        ip[6] = 0x40;
        ip[8] = 64;
        ip[9] = proto;
        kr_put_be32(ip + 12, 0x0A000001);
        kr_put_be32(ip + 16, 0x0A000002);
        ip_hdr_checksum(ip);
        s += 0x0A00 + 0x0001 + 0x0A00 + 0x0002;
    }
    uint8_t *l4 = ip + hi;
    kr_put_be16(l4, 40000);
    kr_put_be16(l4 + 2, 5201);
    if (proto == 6) {
        // A header of five words without options, with PSH and ACK set.
        l4[12] = 0x50;
        l4[13] = 0x18;
    } else {
        kr_put_be16(l4 + 4, (uint16_t)(hl + payload));
    }
    // A pattern in place of zeros, because bytes that are moved, lost or left out of the checksum
    // would not show in a payload of zeros.
    for (uint32_t i = 0; i < payload; i++) l4[hl + i] = (uint8_t)(i * 13 + 1);
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    // The folded sum goes in without being inverted, which is what tells an open checksum from a
    // complete one. The field is at byte 16 of a TCP header and at byte 6 of a UDP header.
    kr_put_be16(l4 + (proto == 6 ? 16 : 6), (uint16_t)s);
    return f;
}

// The TCP or UDP segment behind the IP header at 'ip' with its pseudo-header
// sums to all ones: its checksum is complete.
bool l4_sum_good(const uint8_t *ip, bool v6)
{
    const uint32_t hi = v6 ? 40 : (ip[0] & 0xFu) * 4;
    // IPv6 announces the length behind its header, whereas IPv4 includes the header, so it is
    // taken off there.
    const uint32_t len = v6 ? kr_get_be16(ip + 4) : kr_get_be16(ip + 2) - hi;
    uint32_t s = (v6 ? ip[6] : ip[9]) + len;
    for (uint32_t i = v6 ? 8 : 12; i < (v6 ? 40u : 20u); i += 2) s += kr_get_be16(ip + i);
    const uint8_t *l4 = ip + hi;
    for (uint32_t i = 0; i + 1 < len; i += 2) s += kr_get_be16(l4 + i);
    // An odd last byte is the high half of a word whose low half is zero. The row with 999 bytes
    // of UDP payload needs this.
    if (len & 1) s += (uint32_t)l4[len - 1] << 8;
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    // The checksum field itself was added in, so a complete segment folds to all ones. One left
    // open would only do so by chance.
    return s == 0xFFFF;
}

// Open checksums and large TCP packets, over IPv4 and IPv6 alike: the
// checksum is completed here for an uplink without VXLAN offload and left to
// one with it; a large packet goes on whole past the MTU, for the late cut
// or the card. Only what is not IP is dropped, at index 13.
TEST_F(Encap, OpenChecksumsAndLargePacketsOfIpv4AndIpv6)
{
    struct Case {
        const char *name;
        uint16_t type;
        uint8_t proto;
        uint32_t payload;
        bool large, offload, sent;
    } cases[] = {
        {"IPv4 TCP, completed here", 0x0800, 6, 1000, false, false, true},
        {"IPv4 TCP, left to the uplink", 0x0800, 6, 1000, false, true, true},
        {"IPv6 TCP, completed here", 0x86DD, 6, 1000, false, false, true},
        {"IPv6 UDP of an odd length, completed here", 0x86DD, 17, 999, false, false, true},
        {"IPv6 TCP, left to the uplink", 0x86DD, 6, 1000, false, true, true},
        {"IPv4 large TCP past the MTU, whole", 0x0800, 6, 5000, true, false, true},
        {"IPv6 large TCP past the MTU, whole", 0x86DD, 6, 5000, true, false, true},
        {"IPv6 large TCP to an uplink that cuts, whole", 0x86DD, 6, 5000, true, true, true},
        {"not IP with an open checksum: dropped", 0x88B5, 6, 1000, false, false, false},
        {"not IP, large: dropped", 0x88B5, 6, 5000, true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Decides who completes the checksum: with the flag the frame leaves with it still open,
        // without it the encapsulation has to finish it.
        uplink_->uplink_offload_flags = c.offload ? 1 : 0;
        memset(&kr_l2lisp_port_stats[kVm], 0, sizeof kr_l2lisp_port_stats[kVm]);
        const Bytes inner = open_frame(c.type, c.proto, c.payload);
        kr_packet_ctx_t *ctx = ctx_of(inner, kVm);
        ctx->bd = (uint16_t)seg_bd_;
        ctx->segment_id = kSegment;
        // The open checksum is a property of the packet and cannot be told from its bytes, so it
        // has to be marked here, and so does the large packet with its segment size of 1400.
        ASSERT_EQ(kr_platform_packet_set_must_csum(ctx->platform_pkt), VMK_OK);
        if (c.large) kr_platform_packet_set_large_tcp(ctx->platform_pkt, 1400);
        uint8_t done = 0;
        ASSERT_EQ(kr_vnsegment_encap_prep(ctx, &done), 0u);
        ASSERT_EQ(kr_l2lisp_encap_stage(ctx), KR_STAGE_STOP);
        kr_ctx_list_t list{};
        kr_lisp_encap_list_stage(ctx, &list);
        std::vector<kr_packet_ctx_t *> out = drain(list);
        // Among these rows only the two that are not IP raise this count, once each. It must stay
        // at zero for the large packets, which are not failures although they exceed the MTU.
        EXPECT_EQ(row(kVm, KR_L2LISP_COPY_FAIL), c.sent ? 0u : 1u);
        if (!c.sent) {
            EXPECT_TRUE(out.empty());
            for (kr_packet_ctx_t *o : out) free_ctx(o);
            continue;
        }
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(kr_platform_pktlist_size(out[0]->pktlist), 1u);
        vmk_PktHandle *p = kr_platform_pktlist_head(out[0]->pktlist);
        const Bytes b = payload(out[0]);
        // The large IPv4 row leaves with 50 + 5054 = 5104 bytes in a single packet, far past the
        // MTU of 1500.
        ASSERT_EQ(b.size(), 50 + inner.size());
        EXPECT_EQ(kr_get_be16(&b[16]), b.size() - 14);
        EXPECT_EQ(kr_get_be16(&b[38]), b.size() - 34);
        // A large packet keeps its checksum open even without offload, as whoever cuts it has to
        // write one for each piece.
        const bool completed = !c.large && !c.offload;
        EXPECT_EQ(kr_platform_packet_is_large_tcp(p) != 0, c.large);
        EXPECT_EQ(kr_platform_packet_is_must_csum(p) != 0, !completed);
        // Where the checksum lies in the inner frame: 14 + 20 + 16 = 50 for IPv4 TCP, 70 for IPv6
        // TCP and 60 for IPv6 UDP.
        const uint32_t field = 14 + (c.type == 0x86DD ? 40 : 20) + (c.proto == 6 ? 16 : 6);
        Bytes rest(b.begin() + 50, b.end());
        if (completed) {
            // Byte 64 is the inner IP header, behind 50 bytes of outer headers and 14 of inner
            // Ethernet.
            EXPECT_TRUE(l4_sum_good(&b[64], c.type == 0x86DD)) << "the checksum is complete";
            // The open value is put back over the completed one, so that the comparison below can
            // cover the whole frame in one go.
            memcpy(&rest[field], &inner[field], 2);
        }
        EXPECT_EQ(rest, inner) << "nothing else of the inner frame changes";
        free_ctx(out[0]);
    }
    uplink_->uplink_offload_flags = 0;
}

// No hop fragments IPv6: a machine's IPv6 packet too big for the path is
// answered with ICMPv6 packet too big, pre-fragmentation on or off, and
// dropped at index 12; one that fits goes on.
TEST_F(EncapInject, TooBigIpv6IsAnsweredWithPacketTooBig)
{
    struct Case {
        const char *name;
        // 14 + 40 + 20 + 1390 = 1464, the same largest inner frame as for IPv4; one byte more is
        // too big.
        uint32_t payload;   // behind 14 + 40 + 20 bytes of headers
        bool prefrag_off;
        size_t sent;        // contexts handed on
    } cases[] = {
        {"exactly the MTU less 36", 1390, false, 1},
        {"one byte more", 1391, false, 0},
        {"one byte more, pre-fragmentation off", 1391, true, 0},
    };
    uint8_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_lisp_prefrag_set(c.prefrag_off ? 1 : 0);
        memset(&kr_l2lisp_port_stats[kVm], 0, sizeof kr_l2lisp_port_stats[kVm]);
        Bytes inner = open_frame(0x86DD, 6, c.payload);
        // This is the last byte of the source address, so the rows come from fd00::10, fd00::11
        // and fd00::12.
        inner[14 + 23] = (uint8_t)(0x10 + n++);   // a source of its own, none rate-limited
        auto out = encap(inner);
        ASSERT_EQ(out.size(), c.sent);
        for (kr_packet_ctx_t *o : out) free_ctx(o);
        const size_t answers = c.sent == 0 ? 1 : 0;
        EXPECT_EQ(row(kVm, KR_L2LISP_TOO_BIG_DROP), answers);
        EXPECT_EQ(row(kVm, KR_L2LISP_ICMP_TOO_BIG_TX), answers);
        // The frame counts as too big and not under the pre-fragmentation reason, even in the row
        // where pre-fragmentation is on.
        EXPECT_EQ(row(kVm, KR_L2LISP_DROP_REASON_BASE + KR_LISP_DROP_PREFRAG), 0u);
        const std::vector<overlay_test::Injected> got = overlay_test::InjectCapture::take(answers);
        ASSERT_EQ(got.size(), answers);
        if (answers == 0) continue;
        const Bytes &f = got[0].frame;
        // Room for the 50 bytes of tunnel, 14 of Ethernet, 40 of IPv6 and the 8 bytes that start
        // the ICMPv6 message.
        ASSERT_GE(f.size(), 50u + 14 + 48);
        EXPECT_EQ(Bytes(f.begin() + 50, f.begin() + 56), Bytes(kVmMac.begin(), kVmMac.end()));
        EXPECT_EQ(kr_get_be16(&f[50 + 12]), 0x86DD);
        // The answer's destination, bytes 24 to 40 of its IPv6 header, is the source of the
        // refused packet, bytes 8 to 24 of the header there.
        EXPECT_EQ(Bytes(f.begin() + 64 + 24, f.begin() + 64 + 40), Bytes(inner.begin() + 22, inner.begin() + 38))
            << "to the machine's address";
        EXPECT_EQ(f[64 + 40], 2) << "packet too big";
        // ICMPv6 carries the MTU as 32 bits at byte 4 of the message, where the IPv4 answer has 16
        // bits at byte 6.
        EXPECT_EQ(kr_get_be32(&f[64 + 44]), 1450u) << "the MTU less 50";
    }
}

TEST_F(Encap, LocalFloodCopyEvenWithoutAnMtu)
{
    const Mac bcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    kr_pixm_clear_list_entry(KR_BD_FLOOD_LTL(outer_bd_));
    kr_pixm_add_list_entry(KR_BD_FLOOD_LTL(outer_bd_), kUplink);
    // The cached flood MTU has not been computed yet in this test, so the lookup sees this at
    // once, without a clock step.
    uplink_->mtu = 1;   // unknown
    const Bytes inner = frame(bcast, kVmMac, 200);
    auto out = encap(inner);
    ASSERT_EQ(out.size(), 1u) << "only the local copy";
    kr_packet_ctx_t *local = out[0];
    // The copy for the local machines leaves as an ordinary frame of the segment, bound for the
    // segment's own flood list and without the marks that would have it encapsulated.
    EXPECT_EQ(local->dest_ltl, KR_BD_FLOOD_LTL(seg_bd_));
    EXPECT_EQ(local->lisp_flags & 0x8721, 0u);
    EXPECT_EQ(payload(local), inner);
    // The loss of the tunnel copy is still counted on the sender's port, although the frame itself
    // reached the local machines.
    EXPECT_EQ(row(kVm, KR_L2LISP_DROP_REASON_BASE + KR_LISP_DROP_NO_MTU), 1u);
    free_ctx(local);
}

TEST_F(Encap, GroupModeCopiesLocallyAndSendsToTheGroup)
{
    const Mac bcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes inner = frame(bcast, kVmMac, 200);
    auto out = encap(inner);
    // The local copy shares nothing with the tunnel copy that would show: its bytes are the inner
    // frame as sent, while the second context carries the outer headers.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0]->dest_ltl, KR_BD_FLOOD_LTL(seg_bd_)) << "the local copy first";
    EXPECT_EQ(payload(out[0]), inner);
    const Bytes b = payload(out[1]);
    EXPECT_EQ(kr_get_be32(&b[30]), kGroup);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), (Bytes{0x01, 0x00, 0x5E, 0x01, 0x02, 0x03}));
    EXPECT_EQ(kr_lisp_dpstats[KR_LISP_DPSTAT_VXLAN_LOCAL_COPIES], 1u);
    for (kr_packet_ctx_t *o : out) free_ctx(o);
}

TEST_F(Encap, LocallyBuiltFrames)
{
    uint8_t buf[200] = {};
    // The inner frame is put at byte 50, as the function writes the outer headers into the space
    // before it and moves nothing. The buffer must hold that space and the frame.
    for (uint32_t i = 0; i < 42; i++) buf[50 + i] = (uint8_t)i;
    uint16_t vlan = 0;
    // Returns the whole length, 42 + 50 = 92, and the VLAN to send on through the last argument.
    ASSERT_EQ(kr_vxlan_encap_local_pkt(buf, 42, 0x5001, &vlan), 92);
    EXPECT_EQ(vlan, kOuterVlan);
    uint8_t internal[6];
    ASSERT_EQ(kr_get_card_fixed_mac_address(1, internal), 0);
    EXPECT_EQ(memcmp(buf, kXfaceMac.data(), 6), 0) << "to the interface's MAC";
    EXPECT_EQ(memcmp(buf + 6, internal, 6), 0) << "from the internal MAC, never the interface's own";
    EXPECT_EQ(kr_get_be32(buf + 26), 0u) << "from 0.0.0.0";
    EXPECT_EQ(kr_get_be32(buf + 30), kLocalIp);
    // Both ports are 8472: no flow is hashed for frames built here, unlike those of a machine.
    EXPECT_EQ(kr_get_be16(buf + 34), 8472);
    EXPECT_EQ(kr_get_be16(buf + 36), 8472);
    // 42 bytes of inner frame and 16 of UDP and VXLAN headers.
    EXPECT_EQ(kr_get_be16(buf + 38), 58);
    EXPECT_EQ(buf[46] << 16 | buf[47] << 8 | buf[48], 0x5001);
    EXPECT_EQ(buf[50 + 41], 41) << "the inner frame stays";
    // Without an active interface there is no address to build for, so the call fails, with a VLAN
    // pointer or with none.
    l2lisp_num_act_xfaces = 0;
    EXPECT_EQ(kr_vxlan_encap_local_pkt(buf, 42, 0x5001, &vlan), -1);
    EXPECT_EQ(kr_vxlan_encap_local_pkt(buf, 42, 0x5001, nullptr), -1);
}

// ---- Outside checkers ----------------------------------------------------------------------------------

std::string run(const std::string &cmd)
{
    // Returns what the command prints. If it cannot be started or prints nothing, the string is
    // empty, which callers that send errors to /dev/null take to mean that the tool is missing.
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    return out;
}

// A pcap file of the frames, Ethernet link type, little-endian.
std::string write_pcap(const std::vector<Bytes> &frames)
{
    // mkstemp replaces the X characters in place, so this has to be an array of its own. The
    // caller deletes the file.
    char path[] = "/tmp/kr_vxlan_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    FILE *f = fopen(path, "wb");
    uint8_t gh[24] = {};
    // The file header holds the magic number, version 2.4, the longest record and the link type, 1
    // for Ethernet.
    kr_put_le32(gh, 0xa1b2c3d4);
    kr_put_le16(gh + 4, 2);
    kr_put_le16(gh + 6, 4);
    kr_put_le32(gh + 16, 65535);
    kr_put_le32(gh + 20, 1);
    fwrite(gh, 1, sizeof gh, f);
    for (const Bytes &b : frames) {
        uint8_t rh[16] = {};
        // The captured and the original length are equal, as no frame is cut. The time stamps stay
        // zero.
        kr_put_le32(rh + 8, (uint32_t)b.size());
        kr_put_le32(rh + 12, (uint32_t)b.size());
        fwrite(rh, 1, sizeof rh, f);
        fwrite(b.data(), 1, b.size(), f);
    }
    fclose(f);
    return path;
}

// tshark's fields of every frame (the outermost of each), VXLAN on port
// 8472, checksums verified (1: good).
std::string tshark(const std::vector<Bytes> &frames, const std::string &fields)
{
    const std::string path = write_pcap(frames);
    std::string cmd = "tshark -r " + path + " -d udp.port==8472,vxlan -o ip.check_checksum:TRUE -T fields -E separator=, -E occurrence=f";
    size_t at = 0;
    // Turns the comma-separated names into one -e option each. The last name has no comma behind
    // it and ends the loop.
    while (at <= fields.size()) {
        const size_t comma = fields.find(',', at);
        cmd += " -e " + fields.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    const std::string out = run(cmd + " 2>/dev/null");
    unlink(path.c_str());
    return out;
}

bool have(const char *tool) { return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

TEST_F(Encap, TsharkAndScapyReadTheTunnelFrames)
{
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed";
    kr_lisp_prefrag_set(0);
    const Bytes inner = frame(kRemoteMac, kVmMac, 1000, true, 1, 0x0A000001, 0x0A000002, 0x10);
    auto one = encap(inner);
    ASSERT_EQ(one.size(), 1u);
    auto two = encap(frame(kRemoteMac, kVmMac, 1465));
    ASSERT_EQ(two.size(), 1u);
    // payload() copies the bytes, so the contexts can be freed before the tools run.
    std::vector<Bytes> frames = {payload(one[0]), payload(two[0], 0), payload(two[0], 1)};
    for (kr_packet_ctx_t *c : {one[0], two[0]}) free_ctx(c);
    const std::string got =
        tshark(frames, "vxlan.vni,vxlan.flags,ip.len,udp.length,ip.flags.df,ip.ttl,ip.dsfield,udp.checksum,"
                       "udp.srcport,ip.checksum.status,ip.src,ip.dst");
    std::vector<std::string> lines;
    // Splits the output into lines. The step past each line break also ends the loop when the last
    // line has none.
    for (size_t a = 0, b; a < got.size(); a = b + 1) {
        b = got.find('\n', a);
        if (b == std::string::npos) b = got.size();
        lines.push_back(got.substr(a, b - a));
    }
    ASSERT_EQ(lines.size(), 3u) << got;
    // The port is the 63590 of the byte-by-byte test, although the TOS differs, so the TOS plays
    // no part in choosing it.
    EXPECT_EQ(lines[0], "1193046,0x0800,1036,1016,1,64,0x10,0x0000,63590,1,10.0.0.1,10.0.0.200") << "segment 0x123456";
    for (const std::string &l : lines) {
        EXPECT_EQ(l.substr(0, 15), "1193046,0x0800,");
        // The UDP checksum column of zeros comes right before the source port and is eight
        // characters long with its commas; atoi stops at the comma behind the number.
        const size_t port_at = l.find(",0x0000,") + 8;
        const int port = atoi(l.c_str() + port_at);
        EXPECT_GE(port, 61440);
        EXPECT_LE(port, 65532);
    }
    // The two fragments reassemble to the original inner packet in scapy.
    if (access("/usr/bin/python3", X_OK) != 0) return;
    const std::string path = write_pcap({frames[1], frames[2]});
    const std::string out = run("/usr/bin/python3 -c \"from scapy.all import rdpcap, VXLAN, IP, defragment; "
                                "ps = [p[VXLAN].payload for p in rdpcap('" + path + "')]; "
                                "d = defragment([p for p in ps]); print(len(d), d[0][IP].len)\" 2>/dev/null");
    unlink(path.c_str());
    if (out.empty()) GTEST_SKIP() << "python3-scapy is not installed";
    // One datagram of 1451 bytes, which is the 1465-byte frame without its Ethernet header.
    EXPECT_EQ(out, "1 1451\n");
}

TEST_F(Encap, TheArpRequestOfASegmentIsArpInsideVxlan)
{
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed";
    uint8_t buf[114] = {};
    const uint8_t smac[6] = {0x02, 0, 0, 0, 0, 0x02}, tmac[6] = {0x00, 0x50, 0x56, 0, 0x20, 0x05};
    kr_arp_encap_req_build(buf, 0, 0x0A140006, smac, tmac);
    uint16_t vlan = 0;
    // 42 bytes are an Ethernet header of 14 and an ARP message of 28, which come out as 92 with
    // the tunnel around them.
    const int len = kr_vxlan_encap_local_pkt(buf, 42, kSegment, &vlan);
    ASSERT_EQ(len, 92);
    const std::string got = tshark({Bytes(buf, buf + len)}, "vxlan.vni,ip.src,ip.dst,udp.srcport,arp.opcode,arp.dst.proto_ipv4,eth.dst");
    char mac[18];
    snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", kXfaceMac[0], kXfaceMac[1], kXfaceMac[2], kXfaceMac[3],
             kXfaceMac[4], kXfaceMac[5]);
    // tshark shows the first occurrence of a field, so eth.dst is the outer destination, the
    // interface's own MAC. 0x0A140006 reads as 10.20.0.6.
    EXPECT_EQ(got, "1193046,0.0.0.0,10.0.0.1,8472,1,10.20.0.6," + std::string(mac) + "\n");
}

// ---- Decapsulation ------------------------------------------------------------------------------------

class Decap : public Vxlan {
protected:
    kr_packet_ctx_t *rx(const Bytes &f, uint32_t dest = kXface)
    {
        // Brings the context to the state in which the stage meets it: received on the uplink, in
        // the outer domain and VLAN, with the interface already chosen as destination.
        kr_packet_ctx_t *c = ctx_of(f, kUplink);
        c->dest_ltl = dest;
        c->bd = (uint16_t)outer_bd_;
        c->vlan = kOuterVlan;
        return c;
    }
};

TEST_F(Decap, RefusalsAndTheirCounters)
{
    // A second address of this host, which the own-address row uses as the sender and the
    // second-interface row as the receiver.
    kr_l2lisp_act_xfaces[1] = {kXface2, kLocalIp2, 0, 0, 0};
    l2lisp_num_act_xfaces = 2;
    port(kXface2, kOuterVlan, 1);
    const Bytes inner = frame(kVmMac, kRemoteMac, 100);
    const Mac group_mac = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
    Mac xmac;
    memcpy(xmac.data(), kXfaceMac.data(), 6);
    const Bytes good = tunnel(xmac, kRemoteIp, kLocalIp, kSegment, inner);
    // The good frame with its outer IPv4 flags and offset, UDP length or
    // IPv4 length rewritten (the header checksum made right again).
    auto outer = [&](uint16_t frag, int udp_delta, int ip_delta = 0) {
        // Works on a copy of the good frame. Byte 20 holds the fragment flags and offset, 38 the
        // UDP length and 16 the IPv4 length.
        Bytes f = good;
        kr_put_be16(f.data() + 20, frag);
        kr_put_be16(f.data() + 38, (uint16_t)(kr_get_be16(f.data() + 38) + udp_delta));
        kr_put_be16(f.data() + 16, (uint16_t)(kr_get_be16(f.data() + 16) + ip_delta));
        ip_hdr_checksum(f.data() + 14);
        return f;
    };
    // The good frame has 150 bytes, an IPv4 length of 136 and a UDP length of 116. Raising both
    // lengths by 4 keeps them in step with each other, so only a comparison with the frame itself
    // finds that row. In the ceiling row the UDP length becomes 65535, the largest the field can
    // hold.
    struct Case {
        const char *name;
        Bytes f;
        uint32_t dest;
        uint32_t stage;   // 0 go on, 1 drop, 2 to the middle function
        uint16_t reason;
    } cases[] = {
        {"don't fragment is no fragment", outer(0x4000, 0), kXface, 2, 0},
        {"first fragment", outer(0x2000, 0), kXface, 1, 6},
        {"first fragment, don't fragment too", outer(0x6000, 0), kXface, 1, 6},
        {"last fragment at offset 0 with a UDP header", outer(0x0001, 0), kXface, 0, 0},
        {"UDP length past the datagram", outer(0, 1), kXface, 1, 6},
        {"UDP length at its ceiling", outer(0, 0xFFFF - (int)(good.size() - 34)), kXface, 1, 6},
        {"UDP length short of the datagram", outer(0, -1), kXface, 1, 6},
        {"IPv4 datagram past the frame", outer(0, 4, 4), kXface, 1, 6},
        {"not for an interface", tunnel(xmac, kRemoteIp, kLocalIp, kSegment, inner), kVm, 0, 0},
        {"not VXLAN", frame(xmac, kNextHop, 100, true, 17), kXface, 0, 0},
        {"good unicast", tunnel(xmac, kRemoteIp, kLocalIp, kSegment, inner), kXface, 2, 0},
        {"IPv4 options", tunnel(xmac, kRemoteIp, kLocalIp, kSegment, inner, 6), kXface, 1, 6},
        {"another unicast address", tunnel(xmac, kRemoteIp, 0x0A000063, kSegment, inner), kXface, 1, 16},
        {"from our own address", tunnel(xmac, kLocalIp2, kLocalIp, kSegment, inner), kXface, 1, 8},
        {"no domain for the segment", tunnel(xmac, kRemoteIp, kLocalIp, 0x777, inner), kXface, 1, 9},
        {"multicast on the second interface", tunnel(group_mac, kRemoteIp, kGroup, kSegment, inner), kXface2, 1, 11},
        {"multicast to another group", tunnel(group_mac, kRemoteIp, 0xEF000009, kSegment, inner), kXface, 1, 10},
        {"multicast to the group: no address check", tunnel(group_mac, kRemoteIp, kGroup, kSegment, inner), kXface, 2,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        memset(&kr_l2lisp_port_stats[c.dest], 0, sizeof kr_l2lisp_port_stats[c.dest]);
        kr_packet_ctx_t *ctx = rx(c.f, c.dest);
        EXPECT_EQ(kr_l2lisp_decap_stage(ctx), c.stage);
        EXPECT_EQ(ctx->lisp_drop_reason, c.reason);
        if (c.stage == 1) {
            EXPECT_NE(ctx->lisp_flags & LISP_DECAP_DROP, 0u);
            ctx->list_pkts = 1;
            // The stage only notes the reason; the count is raised by this later step, by as many
            // packets as the context says it holds.
            kr_l2lisp_stats_list_stage(ctx);
            EXPECT_EQ(row(c.dest, KR_L2LISP_DROP_REASON_BASE + c.reason), 1u);
        }
        if (c.stage == 2) {
            // Bit 20 is the decapsulation's list function, the one that strips the headers.
            EXPECT_NE(ctx->mid_stage_mask & (1u << 20), 0u);
        }
        free_ctx(ctx);
    }
    // An encapsulation refused for its next hop counts at 15 on the ingress port.
    kr_packet_ctx_t *e = ctx_of(frame(kRemoteMac, kVmMac, 100), kVm);
    e->lisp_flags = LISP_ENCAP_DROP;
    e->lisp_drop_reason = 4;
    // Two packets on the list count as two, not as one refused context.
    e->list_pkts = 2;
    kr_l2lisp_stats_list_stage(e);
    EXPECT_EQ(row(kVm, 15), 2u);
    // A context without overlay marks is not counted.
    const kr_l2lisp_stats_t before = kr_l2lisp_port_stats[kVm];
    e->lisp_flags = 0;
    e->lisp_drop_reason = 0;
    kr_l2lisp_stats_list_stage(e);
    // The whole row is compared, so a count at any index would show.
    EXPECT_EQ(memcmp(&before, &kr_l2lisp_port_stats[kVm], sizeof before), 0);
    free_ctx(e);
}

// A multicast tunnel frame whose uplink is not the one its interface is
// pinned to is dropped at 12; one that passes carries the passed mark on.
// A tunnel frame offered to a tunnel group decodes its overlay header as
// the full parse would and gets the same verdict, whether its transport
// header was decoded before or not.
TEST_F(Decap, TunnelFramesAreComparedByTheirOverlayHeader)
{
    const Bytes inner = frame(kVmMac, kRemoteMac, 100);
    Mac xmac;
    memcpy(xmac.data(), kXfaceMac.data(), 6);
    const Bytes good = tunnel(xmac, kRemoteIp, kLocalIp, kSegment, inner);
    Bytes no_i = good;
    // Byte 42 holds the VXLAN flags, behind 14 + 20 + 8 bytes of headers. Clearing it leaves the
    // segment id in place but no longer valid.
    no_i[42] = 0;
    Bytes other_dmac = good, other_smac = good;
    // One bit in the last byte of the inner destination, and on the next line of the inner source.
    // Everything in the outer headers stays the same.
    other_dmac[50 + 5] ^= 1;
    other_smac[50 + 11] ^= 1;
    const struct Case {
        const char *name;
        Bytes f;
        bool match;
    } cases[] = {
        {"the group's own", good, true},
        {"another segment", tunnel(xmac, kRemoteIp, kLocalIp, kSegment + 1, inner), false},
        {"no segment flag", no_i, false},
        {"another inner destination", other_dmac, false},
        {"another inner source", other_smac, false},
        {"another UDP port", tunnel(xmac, kRemoteIp, kLocalIp, kSegment, inner, 5, 4789), false},
    };
    kr_packet_ctx_t *g = rx(good);
    ASSERT_EQ(kr_packet_parse_header(g, KR_HDR_L2LISP), 1u);
    // Names the headers the group's treatment depended on. The overlay header is among them, so a
    // frame may join only if that header matches too.
    g->hdrs_used = 0x80 | 0x400 | KR_HDR_L2LISP;
    auto offered = [&](const Bytes &f, bool l4) {
        vmk_PktHandle *p = vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, 64);
        kr_packet_ctx_t *c = kr_alloc_packet_context();
        kr_packet_setup_context(c, p, kUplink);
        kr_platform_pktlist_enqueue(c->pktlist, p, nullptr);
        kr_packet_parse_header(c, l4 ? KR_HDR_L2 | KR_HDR_L3 | KR_HDR_L4 : KR_HDR_L2 | KR_HDR_L3);
        memcpy(c->dmac, f.data(), 6);
        memcpy(c->smac, f.data() + 6, 6);
        // Domain and VLAN are taken from the group, so the verdict can differ only through the
        // frame's own headers.
        c->bd = g->bd;
        c->vlan = g->vlan;
        return c;
    };
    for (const Case &k : cases) {
        for (bool l4 : {true, false}) {
            SCOPED_TRACE(std::string(k.name) + (l4 ? ", transport decoded" : ", network header only"));
            // Two contexts of the same frame: one is decoded in full beforehand, the other leaves
            // the overlay header to the comparison. Both must get the same answer.
            kr_packet_ctx_t *ref = offered(k.f, l4);
            kr_packet_ctx_t *c = offered(k.f, l4);
            ASSERT_EQ(kr_packet_parse_header(ref, KR_HDR_L4 | KR_HDR_L2LISP), 1u);
            const uint32_t verdict = kr_sched_match_context(c, g);
            EXPECT_EQ(verdict, kr_sched_match_context(ref, g));
            EXPECT_EQ(verdict != 0, k.match);
            // A frame refused early may not have had its overlay header decoded at all, and then
            // there is nothing to compare.
            if (verdict != 0 || (c->hdrs_parsed & KR_HDR_L2LISP) == KR_HDR_L2LISP) {
                EXPECT_EQ(c->hdrs_parsed, ref->hdrs_parsed);
                EXPECT_EQ(c->l2lisp_valid, ref->l2lisp_valid);
                EXPECT_EQ(c->segment_id, ref->segment_id);
                EXPECT_EQ(memcmp(c->lisp_smac, ref->lisp_smac, 6), 0);
                EXPECT_EQ(memcmp(c->inner_dmac, ref->inner_dmac, 6), 0);
            }
            free_ctx(ref);
            free_ctx(c);
        }
    }
    free_ctx(g);
}

TEST_F(Decap, PinningOfMulticastTunnelFrames)
{
    const Mac group_mac = {0x01, 0x00, 0x5E, 0x01, 0x02, 0x03};
    struct Case {
        uint32_t member;   // the uplink it came by; 40 has no port
        uint32_t stage;
        uint16_t reason;
    } cases[] = {{kUplink, 2, 0}, {40, 1, 12}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.member);
        kr_packet_ctx_t *ctx = rx(tunnel(group_mac, kRemoteIp, kGroup, kSegment, frame(kVmMac, kRemoteMac, 100)));
        ctx->orig_src_ltl = c.member;
        // This flag asks for the pinning check. A pass clears it and sets 0x40 in its place; a
        // drop leaves it standing.
        ctx->flags |= 0x04;
        EXPECT_EQ(kr_l2lisp_decap_stage(ctx), c.stage);
        EXPECT_EQ(ctx->lisp_drop_reason, c.reason);
        EXPECT_EQ(ctx->flags & 0x04, c.stage == 2 ? 0 : 0x04);
        if (c.stage == 2) {
            EXPECT_NE(ctx->flags & 0x40, 0);
        }
        free_ctx(ctx);
    }
}

// Tunnel frames as scapy builds them, one per reason the decapsulation
// refuses, written by a generator that shares nothing with this file's.
const char *const kScapyTunnels = R"PY(
from scapy.all import Ether, IP, IPOption_NOP, UDP, ICMP, Raw
from scapy.layers.vxlan import VXLAN
XMAC, GMAC, RMAC = "02:00:00:00:02:08", "01:00:5e:01:02:03", "00:99:88:77:66:55"
inner = Ether(dst="00:50:56:00:00:3c", src="00:50:56:00:05:07") / IP(src="10.1.0.7", dst="10.1.0.60") / ICMP() / Raw(b"x" * 40)
def t(dmac, src, dst, vni=0x123456, flags=0x08, **ip):
    return Ether(dst=dmac, src=RMAC) / IP(src=src, dst=dst, flags="DF", ttl=64, **ip) / UDP(sport=61500, dport=8472, chksum=0) / VXLAN(flags=flags, vni=vni) / inner
frames = {
    "good": t(XMAC, "10.0.0.200", "10.0.0.1"),
    "options": t(XMAC, "10.0.0.200", "10.0.0.1", options=[IPOption_NOP()] * 4),
    "no-I": t(XMAC, "10.0.0.200", "10.0.0.1", flags=0x00),
    "unknown-address": t(XMAC, "10.0.0.200", "10.0.0.3"),
    "own-source": t(XMAC, "10.0.0.2", "10.0.0.1"),
    "no-domain": t(XMAC, "10.0.0.200", "10.0.0.1", vni=0x777),
    "other-group": t("01:00:5e:00:00:09", "10.0.0.200", "239.0.0.9"),
    "second-interface": t(GMAC, "10.0.0.200", "239.1.2.3"),
    "pinning": t(GMAC, "10.0.0.200", "239.1.2.3"),
    "other-unicast": t(XMAC, "10.0.0.200", "10.0.0.99"),
}
frames["cut-short"] = Ether(bytes(frames["good"])[:48])
frames["first-fragment"] = t(XMAC, "10.0.0.200", "10.0.0.1")
frames["first-fragment"][IP].flags = "MF"
frames["udp-length-past"] = t(XMAC, "10.0.0.200", "10.0.0.1")
frames["udp-length-past"][UDP].len = len(frames["udp-length-past"][UDP]) + 8
for name, f in frames.items():
    print(name, bytes(f).hex())
)PY";

TEST_F(Decap, ScapyTunnelFramesAreCountedAtTheirDropReason)
{
    const std::string dir = ::testing::TempDir();
    // The process id keeps test runs side by side from writing over each other's script.
    const std::string script = dir + "/krvx_drop_frames_" + std::to_string(getpid()) + ".py";
    FILE *f = fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fputs(kScapyTunnels, f);
    fclose(f);
    const std::string out = run("/usr/bin/python3 " + script + " 2>/dev/null");
    unlink(script.c_str());
    if (out.empty()) GTEST_SKIP() << "python3-scapy is not installed";
    std::map<std::string, Bytes> frames;
    // Each line is a name, a space and the frame in hex. A line without a space ends the reading.
    for (size_t at = 0; at < out.size();) {
        const size_t eol = out.find('\n', at), sp = out.find(' ', at);
        if (sp == std::string::npos || sp > eol) break;
        Bytes b;
        for (size_t i = sp + 1; i + 1 < eol; i += 2) b.push_back((uint8_t)std::stoul(out.substr(i, 2), nullptr, 16));
        frames[out.substr(at, sp - at)] = b;
        at = eol + 1;
    }

    constexpr uint32_t kXface3 = 522;   // an interface whose address is not known yet
    kr_l2lisp_act_xfaces[1] = {kXface2, kLocalIp2, 0, 0, 0};
    kr_l2lisp_act_xfaces[2] = {kXface3, 0, 0, 0, 0};
    l2lisp_num_act_xfaces = 3;
    port(kXface2, kOuterVlan, 1);
    port(kXface3, kOuterVlan, 1);
    // The per-domain rows that an interface's activation gives it.
    for (kr_l2lisp_stats_t *&block : kr_l2lisp_perbd_xface_stats) {
        // The loop variable is a reference to the table's pointer, so the block allocated here
        // stays in the table, with one row for every domain. Blocks that exist already are kept.
        if (block != nullptr) continue;
        block = static_cast<kr_l2lisp_stats_t *>(kr_heap_alloc(kr_datapath_heap, KR_MAX_HWBDS * sizeof *block));
        ASSERT_NE(block, nullptr);
        memset(block, 0, KR_MAX_HWBDS * sizeof *block);
    }
    // The last column shows how far the decapsulation got. Reasons 8, 10, 11 and 12 also count in
    // the domain's row; 6, 7, 9 and 16 count on the interface alone.
    struct Case {
        const char *frame;
        uint32_t dest, member;   // the uplink it came by, with a pinning check asked for; 40 has no port
        uint16_t reason;
        bool per_domain;   // counted in the interface's row of the segment's domain too
    } cases[] = {
        {"good", kXface, 0, 0, false},
        {"options", kXface, 0, 6, false},
        {"cut-short", kXface, 0, 6, false},
        {"first-fragment", kXface, 0, 6, false},
        {"udp-length-past", kXface, 0, 6, false},
        {"no-I", kXface, 0, 9, false},   // segment 0, which no domain has
        {"unknown-address", kXface3, 0, 7, false},
        {"own-source", kXface, 0, 8, true},
        {"no-domain", kXface, 0, 9, false},
        {"other-group", kXface, 0, 10, true},
        {"second-interface", kXface2, 0, 11, true},
        {"pinning", kXface, 40, 12, true},
        {"other-unicast", kXface, 0, 16, false},
    };
    auto counter = [&](uint32_t ltl, bool per_domain, uint32_t index) -> uint64_t {
        uint8_t r[KR_L2LISP_STATS_REC_SIZE] = {}, bd[4];
        kr_put_le32(bd, seg_bd_);
        // Reads through the records a tool would get, so the test covers the reading side as well
        // as the counting.
        const uint32_t rc = per_domain ? kr_l2lisp_get_port_bd_stats(ltl, bd, r) : kr_l2lisp_get_port_stats(ltl, r);
        EXPECT_EQ(rc, 0u);
        return kr_get_le64(r + 8 * index);
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        ASSERT_EQ(frames.count(c.frame), 1u) << "scapy built it";
        const uint32_t index = KR_L2LISP_DROP_REASON_BASE + c.reason;
        const uint64_t port_before = counter(c.dest, false, index), bd_before = counter(c.dest, true, index);
        // As the scheduler runs a stage: the packet joins the context's list after it.
        kr_packet_ctx_t *ctx = rx(frames[c.frame], c.dest);
        // Only unlinks the packet. It stays alive through platform_pkt, goes through the stage,
        // and is put back on the list before the counting.
        kr_platform_pktlist_clear(ctx->pktlist);
        // A pool context keeps the domain of the last tunnel frame it held
        // (the field is not reset): here one of the segment's.
        ctx->lisp_bd = (uint16_t)seg_bd_;
        if (c.member != 0) {
            ctx->orig_src_ltl = c.member;
            ctx->flags |= 0x04;
        }
        EXPECT_EQ(kr_l2lisp_decap_stage(ctx), c.reason == 0 ? 2u : 1u);
        EXPECT_EQ(ctx->lisp_drop_reason, c.reason);
        kr_platform_pktlist_enqueue(ctx->pktlist, ctx->platform_pkt, nullptr);
        ctx->list_pkts = 1;
        kr_l2lisp_stats_list_stage(ctx);
        if (c.reason != 0) {
            // Both rows are compared in every refused case. If the domain left over from an
            // earlier frame were counted by mistake, the second line would show it.
            EXPECT_EQ(counter(c.dest, false, index), port_before + 1) << "the interface's row";
            EXPECT_EQ(counter(c.dest, true, index), bd_before + (c.per_domain ? 1 : 0)) << "its row of the domain";
        }
        free_ctx(ctx);
    }
}

TEST_F(Decap, TheInnerFrameGoesOnInItsSegment)
{
    const Bytes inner = frame(kVmMac, kRemoteMac, 100);
    Mac xmac;
    memcpy(xmac.data(), kXfaceMac.data(), 6);
    const Mac newcomer = {0x00, 0x50, 0x56, 0x00, 0x05, 0x05};
    Bytes in2 = frame(kVmMac, newcomer, 100);
    kr_packet_ctx_t *ctx = rx(tunnel(xmac, 0x0A0000CA, kLocalIp, kSegment, in2));
    ASSERT_EQ(kr_l2lisp_decap_stage(ctx), KR_STAGE_STOP);
    // Learning happens in the stage itself, before the headers are stripped by the list function
    // called further down.
    EXPECT_EQ(kr_bd_mac_lookup(seg_bd_, newcomer.data()), kUplink) << "learnt behind the uplink";
    kr_bridge_rtnode_t n;
    ASSERT_EQ(kr_ft_copy_entry(&ft, newcomer.data(), (uint16_t)seg_bd_, &n), 1);
    EXPECT_EQ(n.brt_remote_ip, 0x0A0000CAu) << "against the sender's VTEP";
    kr_ctx_list_t out{};
    kr_lisp_decap_list_stage(ctx, &out);
    auto got = drain(out);
    ASSERT_EQ(got.size(), 1u);
    kr_packet_ctx_t *c = got[0];
    // The packet now starts at the inner frame; the 50 outer bytes are gone.
    EXPECT_EQ(bytes_of(c->platform_pkt), in2);
    EXPECT_EQ(c->vlan, 0);
    // The outer destination and VLAN are wiped so that the frame is looked up afresh in the
    // segment. 0x40080 is bits 7 and 18, the stages that have to run for that.
    EXPECT_EQ(c->dest_ltl, 0u);
    EXPECT_EQ(c->bd, seg_bd_);
    EXPECT_EQ((c->stage_mask & 0x40080), 0x40080u) << "stages 7 and 18 pending";
    EXPECT_NE(c->lisp_flags & LISP_DECAPSULATED, 0u);
    EXPECT_EQ(memcmp(c->dmac, kVmMac.data(), 6), 0);
    EXPECT_EQ(memcmp(c->smac, newcomer.data(), 6), 0);
    // Never encapsulated again.
    uint8_t done = 0;
    // 3 means that the preparation leaves the frame alone; the decapsulated mark is what stops it
    // from going back into a tunnel.
    EXPECT_EQ(kr_vnsegment_encap_prep(c, &done), 3u);
    c->list_pkts = 1;
    c->list_bytes = 100;
    kr_l2lisp_stats_list_stage(c);
    EXPECT_EQ(row(kXface, KR_L2LISP_DECAP_UCAST), 1u);
    // 150 is the inner 100 bytes plus 50 of outer headers for the one packet, so the interface
    // counts what arrived on the wire.
    EXPECT_EQ(kr_get_valid_port_entry(kXface)->lisp.decap_bytes, 150u);
    free_ctx(c);
}

// A tunnel frame names its domain only by the segment id: a second domain
// that takes the id over, by its creation or by a segment change, gives it
// back to the first when it goes, and the first's frames go on arriving.
TEST_F(Decap, ASecondDomainOfTheSegmentIdGivesItBackWhenItGoes)
{
    Mac xmac;
    memcpy(xmac.data(), kXfaceMac.data(), 6);
    const Mac sender = {0x00, 0x50, 0x56, 0x00, 0x05, 0x06};
    uint8_t d[4];
    kr_put_le32(d, KR_BD_CREATOR_AGENT);
    for (bool by_change : {false, true}) {
        SCOPED_TRACE(by_change ? "by a segment change" : "by its creation");
        // For the change case the second domain starts on the next id, 0x123457, and takes the
        // shared one over a few lines down.
        const uint32_t second = segment_bd(7001, by_change ? kSegment + 1 : kSegment, 0, 0);
        ASSERT_NE(second, 0u);
        if (by_change) {
            kr_bd_info_t r{};
            // Reads the domain's present record first, so that the update changes the segment id
            // and nothing else.
            ASSERT_EQ(kr_bd_fill_info(second, &r), 0);
            r.segment_id = kSegment;
            ASSERT_EQ(kr_hwbd_update(second, &r), 0u);
        }
        // While both exist, the id leads to the one that took it last.
        EXPECT_EQ(kr_segment_to_hwbd(kSegment), second);
        kr_destroy_hwbd(second, d);
        EXPECT_EQ(kr_segment_to_hwbd(kSegment), seg_bd_);
        // The id the second domain held before its change must not lead anywhere either.
        EXPECT_EQ(kr_segment_to_hwbd(kSegment + 1), 0u);
        kr_packet_ctx_t *ctx = rx(tunnel(xmac, 0x0A0000CA, kLocalIp, kSegment, frame(kVmMac, sender, 100)));
        ASSERT_EQ(kr_l2lisp_decap_stage(ctx), KR_STAGE_STOP);
        kr_ctx_list_t out{};
        kr_lisp_decap_list_stage(ctx, &out);
        auto got = drain(out);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0]->bd, seg_bd_);
        free_ctx(got[0]);
    }
}

TEST_F(Decap, ExemptionsLetARemoteSenderTakeALocalMac)
{
    // The local port owns the MAC; a frame from a remote VTEP moves it only
    // under an exemption of that port.
    struct Case {
        const char *name;
        uint32_t protocols;
        Mac smac;
        uint8_t proto;
        uint32_t dst;
        Mac low, high;
        uint32_t want;
    } cases[] = {
        {"VRRP", KR_DIS_LOOP_VRRP, {0x00, 0x00, 0x5E, 0x00, 0x01, 0x07}, 112, 0xE0000012, {}, {}, 1},
        {"CARP", KR_DIS_LOOP_CARP, {0x00, 0x00, 0x5E, 0x00, 0x01, 0x07}, 112, 0xE0000012, {}, {}, 1},
        {"VRRP to another group", KR_DIS_LOOP_VRRP, {0x00, 0x00, 0x5E, 0x00, 0x01, 0x07}, 112, 0xE0000013, {}, {}, 0},
        {"HSRP", KR_DIS_LOOP_HSRP, {0x02, 0xA7, 0xC3, 0x07, 0xAC, 0x01}, 17, 0xE0000002, {}, {}, 1},
        {"custom, exact MAC range", KR_DIS_LOOP_CUSTOM, {0, 0, 0, 0, 0, 1}, 6, 0x0A000002, {0, 0, 0, 0, 0, 1},
         {0, 0, 0, 0, 0, 1}, 1},
        {"custom, MAC just outside", KR_DIS_LOOP_CUSTOM, {0, 0, 0, 0, 0, 2}, 6, 0x0A000002, {0, 0, 0, 0, 0, 1},
         {0, 0, 0, 0, 0, 1}, 0},
        {"not enabled", 0, {0x00, 0x00, 0x5E, 0x00, 0x01, 0x07}, 112, 0xE0000012, {}, {}, 0},
    };
    Mac xmac;
    memcpy(xmac.data(), kXfaceMac.data(), 6);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t sv = 0;
        // Rows share MACs, so the entry of an earlier one is removed first and the address starts
        // each time as kVm2's own.
        bridge_rtdaddr(&ft, c.smac.data(), 1, (uint16_t)seg_bd_);
        ASSERT_EQ(bridge_rtinsert(&ft, c.smac.data(), 0, kVm2, &sv, (uint16_t)seg_bd_), 0);
        kr_dis_loop_cfg_t cfg{};
        cfg.protocols = c.protocols;
        memcpy(cfg.mac_low, c.low.data(), 6);
        memcpy(cfg.mac_high, c.high.data(), 6);
        uint8_t rec[KR_DIS_LOOP_CFG_SIZE];
        kr_dis_loop_cfg_encode(&cfg, rec);
        // The setting belongs to the port that owns the MAC, not to the uplink the frame came by.
        ASSERT_EQ(kr_set_port_dis_loop_cfg(kVm2, rec), 0);
        Bytes inner = frame({0x01, 0x00, 0x5E, 0, 0, 0x12}, c.smac, 100, true, c.proto, 0x0A000009, c.dst);
        // HSRP is recognised by its UDP port as well, which is at byte 36 of the inner frame.
        if (c.proto == 17) kr_put_be16(&inner[36], 1985);
        kr_packet_ctx_t *ctx = rx(tunnel(xmac, kRemoteIp, kLocalIp, kSegment, inner));
        // The decapsulation stage is not run here, so the segment's domain and the inner source it
        // would have noted are set by hand.
        ctx->lisp_bd = (uint16_t)seg_bd_;
        memcpy(ctx->lisp_smac, c.smac.data(), 6);
        EXPECT_EQ(kr_check_seg_disable_loop_detect(kUplink, ctx), c.want);
        free_ctx(ctx);
    }
}

TEST_F(Decap, CleanFramesWithinTheRecord)
{
    Mac xmac;
    memcpy(xmac.data(), kXfaceMac.data(), 6);
    // The frame states how many addresses it carries, and that number is believed only if it is
    // within the record's limit and the frame is long enough. The limit itself passes; one more is
    // refused although all the addresses are there; and 3 announced with 2 carried is refused for
    // its length.
    struct Case {
        uint16_t announced;
        uint32_t carried;
        uint32_t want;
    } cases[] = {{KR_MM_MAX_VTEPS, KR_MM_MAX_VTEPS, 1}, {KR_MM_MAX_VTEPS + 1, KR_MM_MAX_VTEPS + 1, 0}, {3, 2, 0},
                 {0xFFFF, 4, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.announced);
        dp_test::log_clear();
        // The addresses start at byte 34 and take four bytes each, so two of them make 42 bytes.
        // The count before them is little-endian, the addresses are big-endian.
        Bytes inner(34 + 4 * c.carried, 0);
        const uint8_t dmac[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x0E};
        memcpy(inner.data(), dmac, 6);
        inner[6] = 0x03;
        kr_put_le32(&inner[26], 7);
        kr_put_le16(&inner[30], c.announced);
        for (uint32_t i = 0; i < c.carried; i++) kr_put_be32(&inner[34 + 4 * i], 0x0B000001 + i);
        kr_packet_ctx_t *ctx = rx(tunnel(xmac, kRemoteIp, kLocalIp, kSegment, inner));
        ctx->lisp_bd = (uint16_t)seg_bd_;
        EXPECT_EQ(kr_parse_multi_mac_clean_pkt(ctx), c.want);
        // The message belongs to counts above the limit. The row that is merely too short is
        // refused as well, but is not expected to log it.
        if (c.announced > KR_MM_MAX_VTEPS) {
            EXPECT_TRUE(logged("clean frame announces"));
        }
        free_ctx(ctx);
    }
}

std::map<uint32_t, std::vector<Bytes>> g_port_frames;   // what each port was handed, in order
int g_port_dev;
uint32_t port_frames(uint32_t ltl, void *, vmk_PktList list)
{
    // Stands in for a port's transmit function and so owns the packets it is given: each is
    // copied, then freed, which keeps the count in TearDown even.
    while (vmk_PktHandle *p = kr_platform_pktlist_dequeue(list, nullptr)) {
        g_port_frames[ltl].push_back(bytes_of(p));
        kr_platform_free_packet(p);
    }
    return 0;
}

// A burst of broadcasts from a remote VTEP, its tunnel frames handed over
// as one list, reaches every port of the segment in the order it was sent:
// each decapsulated broadcast stops for its flood in a group of its own,
// and the copies of one must not join the next one's.
TEST_F(Decap, ABurstOfBroadcastsReachesThePortsInOrder)
{
    for (uint32_t l : {kVm, kVm2}) {
        kr_port_entry_t *e = kr_get_ltl_port_entry(l);
        // Any address other than null will do as a device, because the function set next takes the
        // packets and does not look at it.
        e->platform_device = &g_port_dev;
        e->transmit_list = port_frames;
    }
    g_port_frames.clear();
    uint32_t sv = 0;
    // This test enters at the scheduler, so the outer lookup has to find the interface by its MAC;
    // the others set the destination by hand.
    ASSERT_EQ(bridge_rtinsert(&ft, kXfaceMac.data(), 0, kXface, &sv, (uint16_t)outer_bd_), 0);
    Mac xmac;
    memcpy(xmac.data(), kXfaceMac.data(), 6);
    const Mac bcast = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    for (uint8_t i = 1; i <= 8; i++) {
        Bytes inner = frame(bcast, kRemoteMac, 100, true, 17);
        // Byte 60 lies in the payload, behind the 42 bytes of headers, and carries the frame's
        // place in the burst.
        inner[60] = i;
        const Bytes f = tunnel(xmac, kRemoteIp, kLocalIp, kSegment, inner);
        kr_platform_pktlist_enqueue(list, vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, 64), nullptr);
    }
    kr_sched_packet_list(kUplink, list, 0, -1);
    // Frees any packet still on the list, and then the list itself.
    kr_platform_pktlist_free(list);
    vmk_PktListFree(list);
    kr_cache_cleanup();
    for (uint32_t l : {kVm, kVm2}) {
        SCOPED_TRACE(l);
        std::vector<uint8_t> order;
        // A frame too short to carry a number is recorded as 0 and so breaks the comparison. Loss,
        // doubling and swapping show up in the same way.
        for (const Bytes &f : g_port_frames[l]) order.push_back(f.size() > 60 ? f[60] : 0);
        EXPECT_EQ(order, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        kr_port_entry_t *e = kr_get_ltl_port_entry(l);
        e->platform_device = nullptr;
        e->transmit_list = nullptr;
    }
}

// ---- Head-end replication --------------------------------------------------------------------------------

class Repl : public Encap {
protected:
    // Endpoints added oldest first, each (address, gateway); the addresses
    // that resolve learnt behind the uplink with MAC ..:ip.
    void endpoints(const std::vector<std::pair<uint32_t, bool>> &eps, uint32_t unresolved = 0)
    {
        for (auto [ip, gw] : eps) {
            uint8_t rec[KR_VTEP_REC_SIZE] = {};
            kr_put_le32(rec, ip);
            kr_put_le32(rec + 4, gw ? KR_VTEP_FLAG_GATEWAY : 0);
            ASSERT_EQ(kr_vtep_list_add_entry(seg_bd_, rec), 0u);
            const uint8_t mac[6] = {0x00, 0xAA, 0, 0, 0, (uint8_t)ip};
            // The address left out here stays on the endpoint list but has no next hop. The
            // default of 0 matches no endpoint.
            if (ip != unresolved) kr_arp_in_learn(outer_bd_, ip, mac);
        }
    }
    std::vector<kr_packet_ctx_t *> replicate(const Bytes &inner)
    {
        auto enc = encap(inner);
        std::vector<kr_packet_ctx_t *> all;
        for (kr_packet_ctx_t *c : enc) {
            // Bit 16 marks the contexts that still have to be replicated. The local copy does not
            // carry it and is passed on as it is.
            if ((c->mid_stage_mask & (1u << 16)) == 0) {
                all.push_back(c);
                continue;
            }
            // Cleared as done before the function runs, so that the contexts it hands on do not
            // ask for replication again.
            c->mid_stage_mask &= ~(1u << 16);
            kr_ctx_list_t out{};
            kr_lisp_repl_list_stage(c, &out);
            for (kr_packet_ctx_t *r : drain(out)) all.push_back(r);
        }
        return all;
    }
};

TEST_F(Repl, CopiesPerEndpoint)
{
    const uint32_t A = 0x0A0000A1, B = 0x0A0000B1, C = 0x0A0000C1, D = 0x0A0000D1;
    const Mac unknown = {0x00, 0x50, 0x56, 0x77, 0x77, 0x77}, bcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // More endpoints than the walk copies out per hold of the list's lock.
    std::vector<std::pair<uint32_t, bool>> many;
    std::vector<uint32_t> many_to;
    // Every third of the forty is a gateway, which makes 13 of them. The first one added is not,
    // and it is the last in the walk.
    for (uint32_t i = 1; i <= 40; i++) many.push_back({0x0A000100 + i, i % 3 == 0});
    // The walk goes from the newest endpoint to the oldest, hence the reversed order.
    for (auto it = many.rbegin(); it != many.rend(); ++it) many_to.push_back(it->first);
    std::vector<uint32_t> many_gw;
    for (uint32_t ip : many_to)
        if ((ip & 0xFF) % 3 == 0) many_gw.push_back(ip);
    struct Case {
        const char *name;
        std::vector<std::pair<uint32_t, bool>> eps;   // oldest first
        uint32_t unresolved;
        bool gw_only;
        std::vector<uint32_t> to;   // copies in order
        // Every endpoint but the last in the walk gets a copy, and the last gets the incoming
        // packets themselves. If that oldest one is no gateway or has no next hop, the incoming
        // packets have nowhere to go and count as one drop. That is why the rows whose oldest
        // endpoint cannot be served expect 1.
        uint64_t drops;
    } cases[] = {
        {"one endpoint", {{A, false}}, 0, false, {A}, 0},
        {"A newest, B, C oldest", {{C, false}, {B, false}, {A, false}}, 0, false, {A, B, C}, 0},
        {"gateways only, the newer ones", {{C, false}, {B, true}, {A, true}}, 0, true, {A, B}, 1},
        {"gateways only, none", {{C, false}, {B, false}}, 0, true, {}, 1},
        {"unresolved last endpoint", {{D, false}, {B, false}, {A, false}}, D, false, {A, B}, 1},
        {"forty endpoints", many, 0, false, many_to, 0},
        {"forty endpoints, gateways only, the oldest not one", many, 0, true, many_gw, 1},
    };
    // Resolving a next hop takes the underlay domain's lock, ranked below the list's.
    const uint64_t violations = vmksim_LockViolations();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_bd_t &b = kr_bd_table[seg_bd_];
        b.segment_mode = 1;
        // The feature restricts unknown unicast to gateways, so those rows send to an unknown MAC
        // and the others send a broadcast.
        b.segment_feature = c.gw_only ? 1 : 0;
        kr_vtep_list_t *l = kr_vtep_bd_get_list(seg_bd_);
        kr_vtep_list_clean(l);
        // Gives back what kr_vtep_bd_get_list() handed out, once the list has been emptied for
        // this row.
        kr_vtep_list_put(l);
        endpoints(c.eps, c.unresolved);
        memset(&kr_l2lisp_port_stats[kVm], 0, sizeof kr_l2lisp_port_stats[kVm]);
        const Bytes inner = frame(c.gw_only ? unknown : bcast, kVmMac, 300);
        auto got = replicate(inner);
        std::vector<uint32_t> to;
        for (kr_packet_ctx_t *r : got) {
            const Bytes o = payload(r);
            // A broadcast also yields the copy for the local machines, which has no outer header
            // to look at and is only freed.
            if (r->lisp_flags & LISP_ENCAPSULATED) {
                to.push_back(kr_get_be32(&o[30]));
                EXPECT_EQ(o[5], (uint8_t)kr_get_be32(&o[30])) << "its own next hop";
                EXPECT_EQ(memcmp(r->dmac, o.data(), 6), 0) << "the layer-2 pass forwards by the copy's MAC";
                uint8_t ip[20];
                memcpy(ip, &o[14], 20);
                ip_hdr_checksum(ip);
                EXPECT_EQ(memcmp(ip, &o[14], 20), 0) << "checksum over 20 bytes";
                EXPECT_EQ(Bytes(o.begin() + 50, o.end()), inner);
                // The gateways-only mark has done its work once the endpoints are chosen and must
                // not travel on with a copy.
                EXPECT_EQ(r->lisp_flags & LISP_GW_ONLY, 0u);
                EXPECT_EQ(r->stage_mask & 0x40080, 0x40080u);
            }
            free_ctx(r);
        }
        EXPECT_EQ(to, c.to);
        EXPECT_EQ(row(kVm, KR_L2LISP_REPL_DROPS), c.drops);
        // Counts the endpoints served, the one that got the incoming packets included.
        EXPECT_EQ(row(kVm, KR_L2LISP_REPL_COPIES), c.to.size());
    }
    // The walk has to let go of the list's lock before it resolves a next hop. Forty endpoints
    // make it do so more than once.
    EXPECT_EQ(vmksim_LockViolations(), violations) << vmksim_LastLockViolation();
}

TEST_F(Repl, CopiesKeepTheSourceAndUdpHeader)
{
    const uint32_t A = 0x0A0000A1, B = 0x0A0000B1;
    kr_bd_table[seg_bd_].segment_mode = 1;
    endpoints({{B, false}, {A, false}});
    const Mac bcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    auto enc = encap(frame(bcast, kVmMac, 300));
    kr_packet_ctx_t *in = nullptr;
    for (kr_packet_ctx_t *c : enc)
        if (c->lisp_flags & LISP_ENCAPSULATED) in = c;
        else free_ctx(c);
    ASSERT_NE(in, nullptr);
    // Copied before the replication, which rewrites the addresses in these same packets.
    const Bytes before = payload(in);
    // A copy for A is handed on first, then the incoming packets go to B.
    in->mid_stage_mask &= ~(1u << 16);
    kr_ctx_list_t out{};
    kr_lisp_repl_list_stage(in, &out);
    auto got = drain(out);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0], in);
    // The incoming context itself comes out last, readdressed to B, so only one copy was made for
    // two endpoints.
    EXPECT_EQ(got[1], in);
    const Bytes a = payload(got[0]), b = payload(got[1]);
    // The UDP header, with the source port taken from the inner flow, is the same as before, so
    // all copies of one flow keep one port.
    EXPECT_EQ(Bytes(a.begin() + 34, a.begin() + 42), Bytes(before.begin() + 34, before.begin() + 42)) << "UDP";
    EXPECT_EQ(kr_get_be32(&a[30]), A);
    EXPECT_EQ(kr_get_be32(&b[30]), B);
    // From the UDP header to the end the two are alike; they differ only in their Ethernet and
    // IPv4 headers.
    EXPECT_EQ(Bytes(a.begin() + 34, a.end()), Bytes(b.begin() + 34, b.end()));
    for (kr_packet_ctx_t *c : got) free_ctx(c);
}

TEST_F(Repl, ShortPacketsAreDropped)
{
    kr_bd_table[seg_bd_].segment_mode = 1;
    endpoints({{0x0A0000A1, false}});
    // Only 20 of the 60 bytes are mapped, fewer than the 50 of outer headers that the replication
    // has to rewrite.
    kr_packet_ctx_t *ctx = ctx_of(Bytes(60, 0), kVm, 64, 20);
    // Replication finds the endpoint list through the frame's original domain, and the interface
    // and VLAN for the next hop, all of which the encapsulation would have filled in.
    ctx->orig_bd = (uint16_t)seg_bd_;
    ctx->encap_ltl = kXface;
    ctx->encap_vlan = kOuterVlan;
    kr_ctx_list_t out{};
    kr_lisp_repl_list_stage(ctx, &out);
    // Nothing is handed on and nothing is freed here: the function disposes of the context and its
    // packet itself, which the count in TearDown confirms.
    EXPECT_EQ(out.head, nullptr);
    EXPECT_EQ(row(kVm, KR_L2LISP_REPL_DROPS), 1u);
}

}  // namespace
