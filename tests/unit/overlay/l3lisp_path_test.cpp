// Layer-3 LISP on the frame path, frame by frame: scapy's frames
// (tests/fixtures/overlay/make_l3lisp_frames.py) from a virtual machine on
// a LISP port and from another site's locator run through stage 8, stages
// 13 and 14 with their middle functions and the drop list function, on the
// real port, bridge-domain, MAC, ARP and map-cache tables. Each row gives
// the stage results, the flags, the drop reason and the counter that moved;
// the frames that leave are read back, the encapsulated ones by tshark's
// LISP-data dissector.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "kr_bytes.h"
#include "krip_cksum.h"
#include "unit/dp_lisp_notices.h"
#include "kr_platform_pkt.h"
#include "krarp.h"
#include "krbd.h"
#include "krdatapath.h"
#include "krl2table.h"
#include "krlisp.h"
#include "krlisp_l3.h"
#include "krlisp_mapcache.h"
#include "krlisp_neighbours.h"
#include "krpacket.h"
#include "krporttable.h"
#include "krsched.h"
#include "unit/dp_env.h"
#include "unit/pcap_fixture.h"
#include "unit/tso_checks.h"
#include "vmksim.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Mac = std::array<uint8_t, 6>;

constexpr uint32_t ip4(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
constexpr uint32_t kUplink = 17, kVm = 70, kLocalVm = 71;
constexpr uint32_t kRloc = ip4(192, 168, 1, 10), kRemoteRloc = ip4(192, 168, 2, 20), kDefGw = ip4(192, 168, 1, 1);
constexpr uint32_t kPetr = ip4(192, 168, 1, 99), kGateway = ip4(10, 214, 0, 1);
constexpr uint32_t kVmEid = ip4(10, 214, 0, 5), kLocalEid = ip4(10, 214, 0, 6), kRemoteEid = ip4(10, 50, 0, 9);
constexpr uint16_t kIntVlan = 3970;
const Mac kIntMac = {0x02, 0x00, 0x0c, 0x00, 0x0f, 0x82}, kRlocMac = {0x02, 0x00, 0x0c, 0x00, 0x00, 0x0a};
const Mac kRouter = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, kPetrMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x99};
const Mac kVmMac = {0x00, 0x50, 0x56, 0x00, 0x21, 0x05}, kLocalMac = {0x00, 0x50, 0x56, 0x00, 0x21, 0x06};

struct Sent {
    Bytes frame;
    uint32_t vlan;
};
std::vector<Sent> g_sent;

Bytes fixture(const std::string &name)
{
    return dp_test::pcap_first_frame(std::string(KR_TEST_SOURCE_DIR) + "/fixtures/overlay/" + name + ".pcap", true);
}

Bytes bytes_of(vmk_PktHandle *p)
{
    Bytes b(kr_platform_packet_length(p));
    kr_platform_copy_unmapped(p, (uint32_t)b.size(), 0, b.data());
    return b;
}

Mac mac_at(const Bytes &f, size_t at)
{
    Mac m{};
    if (f.size() >= at + 6) memcpy(m.data(), f.data() + at, 6);
    return m;
}

std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        while (fgets(buf, sizeof buf, p) != nullptr) out += buf;
        pclose(p);
    }
    return out;
}

bool have(const char *tool) { return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string write_pcap(const std::vector<Bytes> &frames)
{
    char path[] = "/tmp/kr_l3lisp_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    FILE *f = fopen(path, "wb");
    uint8_t gh[24] = {};
    kr_put_le32(gh, 0xa1b2c3d4);
    kr_put_le16(gh + 4, 2);
    kr_put_le16(gh + 6, 4);
    kr_put_le32(gh + 16, 65535);
    kr_put_le32(gh + 20, 1);
    fwrite(gh, 1, sizeof gh, f);
    for (const Bytes &b : frames) {
        uint8_t rh[16] = {};
        kr_put_le32(rh + 8, (uint32_t)b.size());
        kr_put_le32(rh + 12, (uint32_t)b.size());
        fwrite(rh, 1, sizeof rh, f);
        fwrite(b.data(), 1, b.size(), f);
    }
    fclose(f);
    return path;
}

// tshark's fields of one frame, every occurrence joined by '+', LISP data
// on 4341 and the IPv4 checksums verified (1: good).
std::string tshark(const Bytes &frame, const std::string &fields)
{
    const std::string path = write_pcap({frame});
    std::string cmd = "tshark -r " + path +
                      " -d udp.port==4341,lisp-data -o ip.check_checksum:TRUE -T fields -E separator=, "
                      "-E occurrence=a -E aggregator=+";
    size_t at = 0;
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

// What one frame came to.
struct Result {
    uint32_t rc8 = 0, rc13 = 0, rc14 = 0;
    uint32_t flags = 0;
    uint16_t reason = 0;
    uint32_t dest = 0;
    uint32_t encap_dip = 0;
    std::set<uint32_t> counted;   // kr_lisp_dpstats indices that moved
    std::vector<Bytes> out;        // the packets of the contexts that go on
    std::vector<uint32_t> mapped;  // and their mapped lengths
};

class L3Lisp : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(vmksim_ClockUseVirtual(1000ull * 1000000));
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({.heap_limit = 40960000, .macs = true, .bds = true, .pvlans = true,
                                                   .packets = true, .ipsnoop = true, .destroy_ports = true,
                                                   .overlay = true}));
        ASSERT_EQ(kr_arp_init_global_info(), 0);
        // The locator's VLAN and its bridge domain share their number here;
        // a test below gives them different ones.
        rloc_vlan_ = (uint16_t)kr_get_new_hwbd();
        rloc_bd_ = vlan_bd(1300, rloc_vlan_);
        ASSERT_EQ(rloc_bd_, rloc_vlan_);
        port(kUplink, rloc_vlan_, 1500);
        kr_port_entry_t *vm = port(kVm, 0, 1);
        memcpy(vm->mac, kVmMac.data(), 6);
        kr_port_entry_t *lv = port(kLocalVm, 0, 1);
        memcpy(lv->mac, kLocalMac.data(), 6);
        kr_lisp_cfg.rloc_ip = kRloc;
        kr_lisp_cfg.rloc_netmask = 0xFFFFFF00;
        kr_lisp_cfg.rloc_defgw = kDefGw;
        kr_lisp_cfg.rloc_vlan = rloc_vlan_;
        kr_lisp_cfg.rloc_ltl = kUplink;
        kr_lisp_cfg.rloc_link_state = kr_lisp_cfg.rloc_admin_state = KR_PORT_STATE_UP;
        kr_lisp_cfg.petr_ip = 0;
        memcpy(kr_lisp_cfg.int_mac, kIntMac.data(), 6);
        memcpy(kr_lisp_cfg.rloc_mac, kRlocMac.data(), 6);
        ASSERT_EQ(kr_lisp_set_lisp_int_vlan(kIntVlan), 0u);
        ASSERT_EQ(kr_lisp_set_enable(1), 0u);
        for (uint32_t ltl : {kVm, kLocalVm}) {
            uint8_t req[20];
            kr_put_le32(req, 1);
            kr_put_le32(req + 4, kGateway);
            kr_put_le32(req + 8, 0xFFFFFF00);
            kr_put_le32(req + 12, 1);
            kr_put_le32(req + 16, ltl);
            uint32_t len = sizeof req;
            ASSERT_EQ(kr_lisp_set_ipv4_port_config(0, req, &len), 0);
        }
        kr_arp_in_learn(rloc_bd_, kDefGw, kRouter.data());
        kr_arp_in_learn(rloc_bd_, kPetr, kPetrMac.data());
        uint32_t sv = 0;
        ASSERT_EQ(bridge_rtinsert(&ft, kRouter.data(), 0, kUplink, &sv, rloc_bd_), 0);
        ASSERT_EQ(bridge_rtinsert(&ft, kPetrMac.data(), 0, kUplink, &sv, rloc_bd_), 0);
        ASSERT_NE(lisp_mapcache, nullptr);
        ASSERT_EQ(local(kLocalEid, kLocalMac, kLocalVm), 1);
        ASSERT_EQ(remote(ip4(10, 50, 0, 0), 16, kRemoteRloc, LISP_STATE_COMPLETE), 1);
        ASSERT_EQ(remote(ip4(10, 60, 0, 0), 16, 0, LISP_STATE_FWD_NATIVE), 1);
        ASSERT_EQ(remote(ip4(10, 50, 0, 10), 32, kRemoteRloc, LISP_STATE_COMPLETE), 1);
        g_sent.clear();
        kr_lisp_l3_send_hook = [](const uint8_t *f, uint32_t len, uint32_t vlan) {
            g_sent.push_back({Bytes(f, f + len), vlan});
        };
        dp_test::lisp_calls_reset();
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "packets left behind";
        kr_lisp_l3_send_hook = nullptr;
        kr_lisp_set_enable(0);
        memset(&kr_lisp_cfg, 0, sizeof kr_lisp_cfg);
        uint8_t d[4];
        kr_put_le32(d, KR_BD_CREATOR_AGENT);
        kr_destroy_hwbd(rloc_bd_, d);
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
        return kr_create_bd_info(KR_BD_CREATOR_AGENT, &r) == 0 ? r.hwbd : 0;
    }
    static kr_port_entry_t *port(uint32_t ltl, uint16_t vlan, uint32_t mtu)
    {
        uint8_t t[4];
        kr_put_le32(t, kr_ltl_is_phys(ltl) ? KR_PORT_TYPE_PHYS : KR_PORT_TYPE_VIRT);
        EXPECT_EQ(kr_create_port(ltl, t), 0) << ltl;
        kr_port_entry_t *e = kr_get_ltl_port_entry(ltl);
        e->native_vlan = vlan;
        e->cp_info.native_vlan = vlan;
        e->port_mode = e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
        e->cp_info.cbl_state = e->cbl_state = 1;
        e->cp_info.port_state = e->port_state = KR_PORT_STATE_UP;
        e->mtu = mtu;
        return e;
    }
    static int local(uint32_t eid, const Mac &mac, uint32_t ltl)
    {
        lisp_prefix p{LISP_AF_IPV4, {}, 32};
        p.address.ip4 = eid;
        return lisp_add_mapping_local(lisp_mapcache, &p, mac.data(), 0, ltl, 1);
    }
    static int remote(uint32_t eid, uint32_t len, uint32_t rloc, uint8_t state)
    {
        lisp_prefix p{LISP_AF_IPV4, {}, len};
        p.address.ip4 = eid;
        lisp_locator l{};
        l.family = LISP_AF_IPV4;
        l.address.ip4 = rloc;
        return lisp_add_mapping_remote(lisp_mapcache, &p, &l, state, 0, 1, 60, 0, 1);
    }
    // The mapping of exactly 'eid'/32, copied, or state 0xFF when none.
    static lisp_mapping mapping(uint32_t eid)
    {
        lisp_prefix p{LISP_AF_IPV4, {}, 32};
        p.address.ip4 = eid;
        lisp_mapping copy{};
        copy.state = 0xFF;
        if (lisp_mapping *m = lisp_find_mapping(lisp_mapcache, &p, 1)) {
            copy = *m;
            lisp_unlock_cache_entry(m, 1);
        }
        return copy;
    }

    // Runs the frame through stage 8, then stages 13 and 14, their middle
    // functions and the drop list function, as the scheduler does.
    // 'trim' bytes at the end are cut off the packet but stay in its buffer.
    Result frame(const Bytes &f, uint32_t src, uint16_t vlan, uint32_t mapped = ~0u, uint32_t trim = 0)
    {
        Result r;
        EXPECT_FALSE(f.empty());
        uint64_t before[KR_LISP_DPSTATS_COUNT];
        memcpy(before, kr_lisp_dpstats, sizeof before);
        vmk_PktHandle *p = vmksim_PktCreate(f.data(), (uint32_t)f.size(), mapped, 64);
        if (trim != 0) {
            EXPECT_EQ(kr_platform_set_pkt_len(p, (uint32_t)f.size() - trim), 0);
        }
        if (mss_ != 0) kr_platform_packet_set_large_tcp(p, mss_);
        if (open_csum_) {
            EXPECT_EQ(kr_platform_packet_set_must_csum(p), VMK_OK);
        }
        kr_packet_ctx_t *c = kr_alloc_packet_context();
        kr_packet_setup_context(c, p, src);
        kr_packet_parse_header(c, KR_HDR_L2);
        memcpy(c->dmac, f.data(), 6);
        memcpy(c->smac, f.data() + 6, 6);
        c->src_ltl = c->act_src_ltl = src;
        c->vlan = vlan;
        c->hdrs_used = KR_HDR_L2 | KR_HDR_L3 | KR_HDR_L4;
        r.rc8 = kr_l3lisp_preprocess_stage(c);
        r.flags = c->lisp_flags;
        r.reason = c->lisp_drop_reason;
        r.dest = c->dest_ltl;
        r.encap_dip = c->encap_dip;
        kr_platform_pktlist_enqueue(c->pktlist, c->platform_pkt, nullptr);
        c->list_pkts = 1;
        c->list_bytes = f.size();
        kr_ctx_list_t out{nullptr, nullptr};
        if (r.rc8 == KR_STAGE_CONTINUE) {
            r.rc13 = kr_l3lisp_encap_stage(c);
            r.rc14 = r.rc13 == KR_STAGE_STOP ? 0 : kr_l3lisp_decap_stage(c);
        }
        kr_l3lisp_drop_list_stage(c);
        if (r.rc13 == KR_STAGE_STOP) {
            kr_lisp_encap_list_stage(c, &out);
        } else if (r.rc14 == KR_STAGE_STOP) {
            kr_lisp_decap_list_stage(c, &out);
        } else {
            kr_platform_pktlist_free(c->pktlist);
            c->platform_pkt = nullptr;
            kr_free_packet(c);
        }
        for (kr_packet_ctx_t *o = out.head; o != nullptr;) {
            kr_packet_ctx_t *n = o->next;
            if (r.rc8 == KR_STAGE_CONTINUE) r.flags = o->lisp_flags;
            while (vmk_PktHandle *q = kr_platform_pktlist_dequeue(o->pktlist, nullptr)) {
                r.out.push_back(bytes_of(q));
                r.mapped.push_back(kr_platform_packet_mapped_length(q));
                kr_platform_free_packet(q);
            }
            o->platform_pkt = nullptr;
            kr_free_packet(o);
            o = n;
        }
        for (uint32_t i = 0; i < KR_LISP_DPSTATS_COUNT; i++)
            if (kr_lisp_dpstats[i] != before[i]) r.counted.insert(i);
        return r;
    }
    Result vm_frame(const std::string &name) { return frame(fixture(name), kVm, 0); }
    Result rx_frame(const std::string &name, uint32_t mapped = ~0u)
    {
        return frame(fixture(name), kUplink, rloc_vlan_, mapped);
    }

    uint16_t rloc_vlan_ = 0;
    uint32_t rloc_bd_ = 0;
    uint64_t live_ = 0;
    // The offload marks the next frames come with, as a guest's virtual
    // NIC hands them over: a large TCP packet's MSS, an open checksum.
    uint32_t mss_ = 0;
    bool open_csum_ = false;
};

using S = std::set<uint32_t>;

// The time-exceeded message built at 'ip' (its IPv4 header) from 'src' to
// 'dst' quoting a header whose TTL is 0.
void expect_time_exceeded(const uint8_t *ip, uint32_t src, uint32_t dst)
{
    EXPECT_EQ(kr_get_be32(ip + 12), src);
    EXPECT_EQ(kr_get_be32(ip + 16), dst);
    EXPECT_EQ(ip[20], 11);
    EXPECT_EQ(ip[28 + 8], 0) << "the quoted TTL";
}
constexpr uint32_t kDrop = 15;   // kr_lisp_dpstats index of drop reason 0

// Every frame's verdict: stage 8's result, the flags and drop reason it
// left, the counters that moved and how many frames went on.
TEST_F(L3Lisp, FrameToVerdict)
{
    struct Row {
        const char *what, *name;
        bool from_vm;
        uint32_t rc8;
        uint32_t flags;    // after the middle function for a frame that went on
        uint16_t reason;
        S counted;
        size_t out;
    };
    const Row rows[] = {
        {"to a remote EID: encapsulated", "l3lisp_vm_remote", true, 0, LISP_ENCAPSULATED, 0, S{1}, 1},
        {"an unknown EID: subscribe, incomplete mapping", "l3lisp_vm_unknown", true, 1, 0, 11, S{5, kDrop + 11}, 0},
        {"the same again: the incomplete mapping drops it", "l3lisp_vm_unknown", true, 1, 0, 11, S{kDrop + 11}, 0},
        {"forward-native without a PETR: sent natively", "l3lisp_vm_native", true, 0,
         LISP_NATIVE_SEND | LISP_ENCAPSULATED, 0, S{2}, 1},
        {"a local EID: native send on the internal VLAN", "l3lisp_vm_local", true, 0,
         LISP_NATIVE_SEND | LISP_ENCAPSULATED, 0, S{4}, 1},
        {"TTL 1: answered with time exceeded", "l3lisp_vm_ttl1", true, 0, 0, 0, S{29}, 0},
        {"encapsulated size equal to the MTU: sent", "l3lisp_vm_mtu", true, 0, LISP_ENCAPSULATED, 0, S{1}, 1},
        {"one byte more: the ICMP path, a too-big message counted", "l3lisp_vm_mtu_plus1", true, 0, 0, 0, S{8, 29},
         0},
        {"echo request to the gateway: answered and dropped", "l3lisp_vm_ping_gw", true, 1, 0, 0, S{}, 0},
        {"broadcast from the VM", "l3lisp_vm_bcast", true, 1, 0, 10, S{kDrop + 10}, 0},
        {"not the well-known MAC", "l3lisp_vm_other_mac", true, 1, 0, 18, S{kDrop + 18}, 0},
        {"LISP data to a local EID: decapsulated", "l3lisp_rx_local", false, 0, LISP_DECAP_NEEDED, 0, S{0}, 1},
        {"LISP data for an unknown EID: SMR, dropped", "l3lisp_rx_miss", false, 1, LISP_DECAP_NEEDED, 6,
         S{kDrop + 6}, 0},
        {"LISP data for a remote EID", "l3lisp_rx_remote_eid", false, 1, LISP_DECAP_NEEDED, 7, S{kDrop + 7}, 0},
        {"UDP 4341 for another address: ordinary", "l3lisp_rx_other_ip", false, 0, 0, 0, S{}, 0},
        {"control by source port 4342: punted", "l3lisp_rx_ctrl_sport", false, 0, 0, 0, S{7}, 0},
        {"control by destination port 4342: punted", "l3lisp_rx_ctrl_dport", false, 0, 0, 0, S{7}, 0},
        {"bad outer checksum", "l3lisp_rx_bad_cksum", false, 1, LISP_DECAP_NEEDED, 5, S{kDrop + 5}, 0},
        {"multicast outer destination", "l3lisp_rx_mcast", false, 1, LISP_DECAP_NEEDED, 4, S{kDrop + 4}, 0},
        {"outer header with options: a decapsulation failure", "l3lisp_rx_options", false, 1, LISP_DECAP_NEEDED, 19,
         S{kDrop + 19}, 0},
        {"shorter than the outer header claims", "l3lisp_rx_short", false, 1, LISP_DECAP_NEEDED, 19, S{kDrop + 19},
         0},
        {"inner length past the outer one", "l3lisp_rx_inner_long", false, 1, LISP_DECAP_NEEDED, 19, S{kDrop + 19},
         0},
        {"inner TTL 1: time exceeded through the tunnel", "l3lisp_rx_ttl1", false, 0, LISP_DECAP_NEEDED, 0, S{34}, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const Result got = r.from_vm ? vm_frame(r.name) : rx_frame(r.name);
        EXPECT_EQ(got.rc8, r.rc8);
        EXPECT_EQ(got.reason, r.reason);
        EXPECT_EQ(got.flags & ~(uint32_t)LISP_DECAP_QUEUED, r.flags);
        EXPECT_EQ(got.counted, r.counted);
        EXPECT_EQ(got.out.size(), r.out);
    }
}

TEST_F(L3Lisp, EncapsulatedFrameIsLispDataToTheLocator)
{
    const Result r = vm_frame("l3lisp_vm_tcp");
    ASSERT_EQ(r.out.size(), 1u);
    const Bytes &f = r.out[0];
    const Bytes in = fixture("l3lisp_vm_tcp");
    ASSERT_EQ(f.size(), in.size() + 36);
    EXPECT_EQ(mac_at(f, 0), kRouter) << "the next hop towards the remote locator";
    EXPECT_EQ(mac_at(f, 6), kRlocMac);
    EXPECT_EQ(r.dest, kUplink);
    // Locator-status bits 0x00000001, flags and nonce 0; the low byte of
    // the source port is the XOR of the addresses' and ports' low bytes and
    // the protocol.
    EXPECT_EQ(kr_get_be32(f.data() + 42), 0u);
    EXPECT_EQ(kr_get_be32(f.data() + 46), 1u);
    const uint8_t low = (uint8_t)(5 ^ 9 ^ 6 ^ (40000 & 0xFF) ^ 80);
    EXPECT_EQ(kr_get_be16(f.data() + 34), 0xF000 | low);
    EXPECT_EQ(f[50 + 8], 63) << "the inner TTL decremented";
    EXPECT_EQ(mapping(kRemoteEid).state, 0xFF) << "looked up by its /16, not made a /32";
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(tshark(f, "ip.ttl,ip.flags.df,ip.dsfield,ip.len,udp.dstport,udp.length,udp.checksum,lisp-data.flags,"
                        "ip.checksum.status,ip.src,ip.dst,tcp.dstport"),
              "255+63,1+0,0x20+0x20,86+50,4341,66,0x0000,0x00,1+1,192.168.1.10+10.214.0.5,"
              "192.168.2.20+10.50.0.9,80\n");
}

// The next hop is looked up in the locator VLAN's bridge domain, whose
// number is the VLAN's only by chance: with another number the frame still
// goes to the port the next hop's MAC is on, not to a flood of whatever
// domain is numbered like the VLAN.
TEST_F(L3Lisp, TheNextHopIsLookedUpInTheLocatorVlansBridgeDomain)
{
    const uint16_t vlan = (uint16_t)(kr_get_new_hwbd() + 100);
    const uint32_t bd = vlan_bd(1301, vlan);
    ASSERT_NE(bd, 0u);
    ASSERT_NE(bd, vlan);
    ASSERT_FALSE(vlan < KR_MAX_HWBDS && kr_bd_is_live(&kr_bd_table[vlan])) << "no domain numbered like the VLAN";
    kr_lisp_cfg.rloc_vlan = vlan;
    kr_arp_in_learn(bd, kDefGw, kRouter.data());
    uint32_t sv = 0;
    ASSERT_EQ(bridge_rtinsert(&ft, kRouter.data(), 0, kUplink, &sv, bd), 0);
    const Result r = vm_frame("l3lisp_vm_tcp");
    EXPECT_EQ(r.dest, kUplink);
    ASSERT_EQ(r.out.size(), 1u);
    EXPECT_EQ(mac_at(r.out[0], 0), kRouter);
    kr_lisp_cfg.rloc_vlan = rloc_vlan_;
    uint8_t d[4];
    kr_put_le32(d, KR_BD_CREATOR_AGENT);
    kr_destroy_hwbd(bd, d);
}

TEST_F(L3Lisp, APacketEndingAtItsIpHeaderHashesNoPortsFromBeyondIt)
{
    // TCP 40000 to 80 claimed, the packet ending with its 20-byte header:
    // the port bytes lie behind the frame's end, in the buffer only.
    Bytes f = fixture("l3lisp_vm_tcp");
    f.resize(14 + 24);
    kr_put_be16(f.data() + 16, 20);
    f[24] = f[25] = 0;
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += kr_get_be16(f.data() + 14 + i);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    kr_put_be16(f.data() + 24, (uint16_t)~sum);
    ASSERT_EQ(kr_get_be16(f.data() + 34), 40000);
    const Result r = frame(f, kVm, 0, ~0u, 4);
    ASSERT_EQ(r.out.size(), 1u);
    ASSERT_EQ(r.out[0].size(), 14u + 36 + 20);
    EXPECT_EQ(kr_get_be16(r.out[0].data() + 34), 0xF000 | (5 ^ 9 ^ 6)) << "the missing ports count as zero";
}

TEST_F(L3Lisp, ForwardNativeGoesToThePetrWhenOneIsSet)
{
    kr_lisp_cfg.petr_ip = kPetr;
    const Result r = vm_frame("l3lisp_vm_native");
    EXPECT_EQ(r.encap_dip, kPetr);
    EXPECT_EQ(r.counted, S{3}) << "counted as sent to the PETR";
    ASSERT_EQ(r.out.size(), 1u);
    EXPECT_EQ(mac_at(r.out[0], 0), kPetrMac);
    EXPECT_EQ(kr_get_be32(r.out[0].data() + 30), kPetr);
    // Without one the same frame leaves unwrapped, to the default gateway.
    kr_lisp_cfg.petr_ip = 0;
    const Result n = vm_frame("l3lisp_vm_native");
    EXPECT_EQ(n.encap_dip, 0u);
    ASSERT_EQ(n.out.size(), 1u);
    EXPECT_EQ(n.out[0].size(), fixture("l3lisp_vm_native").size());
    EXPECT_EQ(mac_at(n.out[0], 0), kRouter);
    EXPECT_EQ(mac_at(n.out[0], 6), kRlocMac);
}

TEST_F(L3Lisp, ALocalEidIsRewrittenInItsMacsOnly)
{
    const Bytes in = fixture("l3lisp_vm_local");
    const Result r = vm_frame("l3lisp_vm_local");
    EXPECT_EQ(r.dest, kLocalVm);
    ASSERT_EQ(r.out.size(), 1u);
    Bytes want = in;
    memcpy(want.data(), kLocalMac.data(), 6);
    memcpy(want.data() + 6, kRlocMac.data(), 6);
    EXPECT_EQ(r.out[0], want) << "TTL and checksum unchanged";
}

TEST_F(L3Lisp, AMissCreatesAnIncompleteMappingAndSubscribes)
{
    const Result r = vm_frame("l3lisp_vm_unknown");
    EXPECT_EQ(r.reason, 11);
    EXPECT_EQ(dp_test::lisp_calls("kr_lisp_ipv4_cache_subscribe"),
              std::vector<std::string>{"0 " + std::to_string(ip4(10, 70, 0, 1)) + " " + std::to_string(kVmEid)});
    const lisp_mapping m = mapping(ip4(10, 70, 0, 1));
    EXPECT_EQ(m.state, LISP_STATE_INCOMPLETE);
    EXPECT_EQ(m.local, 0);
    EXPECT_EQ(m.locator.address.ip4, 0u);
}

TEST_F(L3Lisp, TimeExceededAnswersOnTheLispVlan)
{
    for (const char *name : {"l3lisp_vm_ttl1", "l3lisp_vm_ttl0"}) {
        SCOPED_TRACE(name);
        g_sent.clear();
            const Result r = vm_frame(name);
        EXPECT_TRUE(r.out.empty());
        ASSERT_EQ(g_sent.size(), 1u);
        EXPECT_EQ(g_sent[0].vlan, kIntVlan);
        EXPECT_EQ(g_sent[0].frame.size(), 18u + 56);
        EXPECT_EQ(mac_at(g_sent[0].frame, 0), kVmMac);
        EXPECT_EQ(mac_at(g_sent[0].frame, 6), kIntMac);
        EXPECT_EQ(kr_get_be16(g_sent[0].frame.data() + 14), 0x0F82);
        // From the port's gateway to the sender, quoting the header as it
        // would have been forwarded: TTL 0 either way.
        expect_time_exceeded(g_sent[0].frame.data() + 18, kGateway, kVmEid);
    }
}

TEST_F(L3Lisp, TooBigTakesTheIcmpPathAndAnUnknownMtuSkipsTheCheck)
{
    const Result r = vm_frame("l3lisp_vm_mtu_plus1");
    EXPECT_TRUE(r.out.empty());
    EXPECT_TRUE(r.counted.count(8)) << "a fragmentation-needed message went out";
    // The uplink's MTU unknown: the same frame is sent.
    kr_get_ltl_port_entry(kUplink)->cp_info.port_state = KR_PORT_STATE_DOWN;
    const Result big = vm_frame("l3lisp_vm_mtu_plus1");
    ASSERT_EQ(big.out.size(), 1u);
    EXPECT_EQ(big.out[0].size(), 14u + 1465 + 36);
}

// A packet of a guest towards the remote EID behind a 32-byte TCP header
// (timestamps) or an 8-byte UDP one, 'payload' bytes of a counting
// pattern; its transport checksum left open (the pseudo-header's sum).
Bytes guest_packet(uint8_t proto, uint32_t payload)
{
    const uint32_t l4 = proto == 6 ? 32 : 8, total = 20 + l4 + payload;
    Bytes f(14 + total);
    memcpy(f.data(), kIntMac.data(), 6);
    memcpy(f.data() + 6, kVmMac.data(), 6);
    kr_put_be16(f.data() + 12, 0x0800);
    uint8_t *ip = f.data() + 14, *t = ip + 20;
    ip[0] = 0x45;
    kr_put_be16(ip + 2, (uint16_t)total);
    kr_put_be16(ip + 4, 0x1234);
    kr_put_be16(ip + 6, 0x4000);
    ip[8] = 64;
    ip[9] = proto;
    kr_put_be32(ip + 12, kVmEid);
    kr_put_be32(ip + 16, kRemoteEid);
    kr_ip_hdr_checksum(ip);
    kr_put_be16(t, 40000);
    kr_put_be16(t + 2, 80);
    if (proto == 6) {
        kr_put_be32(t + 4, 0xFFFFF000);   // wraps within the cut
        kr_put_be32(t + 8, 1);
        t[12] = 0x80;
        t[13] = 0x18 | 0x01;   // ACK, PSH, FIN
        kr_put_be16(t + 14, 502);
        t[20] = t[21] = 1;
        t[22] = 8;
        t[23] = 10;
    } else {
        kr_put_be16(t + 4, (uint16_t)(8 + payload));
    }
    for (uint32_t i = 0; i < payload; i++) t[l4 + i] = (uint8_t)(i * 7 + 3);
    kr_put_be16(t + (proto == 6 ? 16 : 6), kr_ip_pseudo_sum(ip));
    return f;
}

// Whether the IPv4 header at 'ip' and its TCP or UDP segment sum to 0xFFFF
// (a UDP segment without a checksum: the header only).
bool sums_hold(const uint8_t *ip)
{
    const uint32_t ihl = (ip[0] & 0xFu) * 4, total = kr_get_be16(ip + 2);
    uint32_t h = 0, l = ip[9] + (total - ihl);
    for (uint32_t i = 0; i < ihl; i += 2) h += kr_get_be16(ip + i);
    for (uint32_t i = 12; i < 20; i += 2) l += kr_get_be16(ip + i);
    for (uint32_t i = ihl; i < total; i += 2) l += (uint32_t)ip[i] << 8 | (i + 1 < total ? ip[i + 1] : 0);
    while (h >> 16) h = (h & 0xFFFF) + (h >> 16);
    while (l >> 16) l = (l & 0xFFFF) + (l >> 16);
    const bool unsummed = ip[9] == 17 && kr_get_be16(ip + ihl + 6) == 0;
    return h == 0xFFFF && (l == 0xFFFF || unsummed);
}

// A guest's large TCP packet leaves as LISP frames of its MSS, each with
// its own outer lengths and complete checksums, the payload in order, FIN
// on the last only; one whose segments would not fit the uplink is answered
// with fragmentation needed instead.
TEST_F(L3Lisp, ALargeTcpPacketLeavesAsLispFramesOfItsMss)
{
    constexpr uint32_t kPayload = 4000, kMss = 1400;
    const Bytes in = guest_packet(6, kPayload);
    mss_ = kMss;
    open_csum_ = true;
    const Result r = frame(in, kVm, 0);
    ASSERT_EQ(r.out.size(), 3u) << "4,000 bytes in pieces of 1,400";
    EXPECT_EQ(r.counted, S{KR_LISP_DPSTAT_L3_ENCAP});
    EXPECT_EQ(mapping(ip4(10, 50, 0, 0)).state, 0xFF);
    Bytes carried;
    for (size_t k = 0; k < r.out.size(); k++) {
        SCOPED_TRACE(k);
        const Bytes &f = r.out[k];
        const uint32_t len = k < 2 ? kMss : kPayload - 2 * kMss;
        ASSERT_EQ(f.size(), 14u + 36 + 52 + len);
        const uint8_t *outer = f.data() + 14, *inner = outer + 36, *tcp = inner + 20;
        EXPECT_EQ(kr_get_be16(outer + 2), 36 + 52 + len);
        EXPECT_EQ(kr_get_be16(outer + 24), 16 + 52 + len) << "the UDP length";
        EXPECT_EQ(kr_get_be32(outer + 16), kRemoteRloc);
        EXPECT_EQ(kr_get_be16(outer + 22), 4341);
        EXPECT_EQ(kr_get_be16(outer + 20), kr_get_be16(r.out[0].data() + 34)) << "one flow, one source port";
        EXPECT_EQ(kr_get_be16(inner + 2), 52 + len);
        EXPECT_EQ(inner[8], 63);
        EXPECT_EQ(kr_get_be32(tcp + 4), 0xFFFFF000u + (uint32_t)k * kMss);
        EXPECT_EQ(tcp[13], k == 2 ? 0x19 : 0x18);
        EXPECT_TRUE(sums_hold(outer)) << "the outer header";
        EXPECT_TRUE(sums_hold(inner)) << "the inner header and segment";
        carried.insert(carried.end(), f.begin() + 14 + 36 + 52, f.end());
    }
    EXPECT_TRUE(std::equal(carried.begin(), carried.end(), in.begin() + 14 + 52)) << "the payload in order";
    if (tso_checks::have("tshark")) {
        const auto lines = tso_checks::tshark({r.out[0], r.out[1], r.out[2]},
                                               "ip.checksum.status,udp.dstport,tcp.len,tcp.checksum.status");
        for (size_t k = 0; k < 3; k++) {
            EXPECT_EQ(lines.at(k), "1+1;4341;" + std::to_string(k < 2 ? kMss : kPayload - 2 * kMss) + ";1");
        }
    }

    // Segments of 1,420 bytes behind 52 of headers and 36 of LISP pass the
    // uplink's 1,500.
    mss_ = 1420;
    const Result big = frame(in, kVm, 0);
    EXPECT_TRUE(big.out.empty());
    EXPECT_TRUE(big.counted.count(8)) << "a fragmentation-needed message went out";
}

// A guest's packet whose TCP or UDP checksum is open leaves with it
// completed, the mark gone.
TEST_F(L3Lisp, AnOpenChecksumIsCompletedBeforeEncapsulation)
{
    open_csum_ = true;
    for (const uint8_t proto : {uint8_t(17), uint8_t(6)}) {
        SCOPED_TRACE(int(proto));
        const Bytes in = guest_packet(proto, 301);
        const Result r = frame(in, kVm, 0);
        ASSERT_EQ(r.out.size(), 1u);
        ASSERT_EQ(r.out[0].size(), in.size() + 36);
        EXPECT_TRUE(sums_hold(r.out[0].data() + 14 + 36));
        // The outer UDP header carries no checksum (status 3).
        if (tso_checks::have("tshark")) {
            EXPECT_EQ(tso_checks::tshark({r.out[0]}, proto == 6 ? "tcp.checksum.status" : "udp.checksum.status"),
                      std::vector<std::string>{proto == 6 ? "1" : "3+1"});
        }
    }
}

TEST_F(L3Lisp, LengthFieldsOf8023FramesMoveBy36)
{
    const Bytes in = fixture("l3lisp_vm_8023");
    const Result e = vm_frame("l3lisp_vm_8023");
    ASSERT_EQ(e.out.size(), 1u);
    EXPECT_EQ(kr_get_be16(e.out[0].data() + 12), kr_get_be16(in.data() + 12) + 36);
    EXPECT_EQ(e.out[0][22], 0x45) << "the outer header behind the SNAP header";
    EXPECT_EQ(kr_get_be16(e.out[0].data() + 22 + 22), 4341);

    const Bytes rx = fixture("l3lisp_rx_8023");
    const Result d = rx_frame("l3lisp_rx_8023");
    ASSERT_EQ(d.out.size(), 1u);
    EXPECT_EQ(kr_get_be16(d.out[0].data() + 12), kr_get_be16(rx.data() + 12) - 36);
    EXPECT_EQ(d.out[0].size(), rx.size() - 36);
    EXPECT_EQ(kr_get_be32(d.out[0].data() + 22 + 16), kLocalEid);
}

TEST_F(L3Lisp, DecapsulationDeliversTheInnerPacketToTheLocalEid)
{
    const Bytes in = fixture("l3lisp_rx_local");
    const Result r = rx_frame("l3lisp_rx_local");
    EXPECT_EQ(r.dest, kLocalVm);
    ASSERT_EQ(r.out.size(), 1u);
    const Bytes &f = r.out[0];
    ASSERT_EQ(f.size(), in.size() - 36);
    EXPECT_EQ(mac_at(f, 0), kLocalMac);
    EXPECT_EQ(mac_at(f, 6), kIntMac);
    EXPECT_EQ(f[14 + 8], 29) << "the inner TTL decremented";
    EXPECT_TRUE(std::equal(f.begin() + 14 + 20, f.end(), in.begin() + 50 + 20)) << "the inner payload";
    // The inner header's checksum still holds.
    uint32_t sum = 0;
    for (int i = 0; i < 20; i += 2) sum += f[14 + i] << 8 | f[15 + i];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    EXPECT_EQ(sum, 0xFFFFu);
}

TEST_F(L3Lisp, ADecapsulationMissSendsAnSmr)
{
    rx_frame("l3lisp_rx_miss");
    // Triggered by a remote packet: type 7, the local record first.
    EXPECT_EQ(dp_test::lisp_calls("kr_lisp_send_ipv4_smr"),
              std::vector<std::string>{"7 " + std::to_string(ip4(10, 214, 0, 99)) + " " + std::to_string(kRloc) + " " +
                                       std::to_string(kRemoteEid) + " " + std::to_string(kRemoteRloc)});
    rx_frame("l3lisp_rx_miss");
    EXPECT_EQ(dp_test::lisp_calls("kr_lisp_send_ipv4_smr").size(), 1u) << "the second is rate-limited";
}

TEST_F(L3Lisp, SmallFramesAreMappedWholeLargerOnesToTheOffsetAnd64)
{
    // Mapped only as far as stage 8 needs (the headers and 28 bytes).
    const Bytes small_in = fixture("l3lisp_rx_local"), big_in = fixture("l3lisp_rx_big");
    ASSERT_EQ(small_in.size(), 95u);
    ASSERT_GT(big_in.size(), 95u);
    const Result small = rx_frame("l3lisp_rx_local", 70);
    ASSERT_EQ(small.out.size(), 1u);
    EXPECT_EQ(small.mapped[0], 95u - 36);
    const Result big = rx_frame("l3lisp_rx_big", 70);
    ASSERT_EQ(big.out.size(), 1u);
    EXPECT_EQ(big.mapped[0], 14u + 64 - 36);
    EXPECT_EQ(big.out[0].size(), big_in.size() - 36);
    EXPECT_TRUE(std::equal(big.out[0].begin() + 14 + 20, big.out[0].end(), big_in.begin() + 50 + 20));
}

TEST_F(L3Lisp, TheInnerTtlRunningOutIsAnsweredThroughTheTunnel)
{
    const Result r = rx_frame("l3lisp_rx_ttl1");
    EXPECT_TRUE(r.out.empty());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].vlan, rloc_vlan_);
    const Bytes &f = g_sent[0].frame;
    ASSERT_EQ(f.size(), 18u + 36 + 56);
    EXPECT_EQ(mac_at(f, 0), kRouter);
    EXPECT_EQ(mac_at(f, 6), kRlocMac);
    EXPECT_EQ(kr_get_be32(f.data() + 18 + 12), kRloc) << "from the locator";
    EXPECT_EQ(kr_get_be32(f.data() + 18 + 16), kRemoteRloc) << "back to the sender's";
    EXPECT_EQ(kr_get_be16(f.data() + 18 + 22), 4341);
    expect_time_exceeded(f.data() + 18 + 36, kRloc, kRemoteEid);
}

TEST_F(L3Lisp, EchoRequestToTheGatewayIsAnswered)
{
    const Bytes in = fixture("l3lisp_vm_ping_gw");
    const Result r = vm_frame("l3lisp_vm_ping_gw");
    EXPECT_EQ(r.rc8, 1u);
    EXPECT_EQ(r.reason, 0);
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].vlan, kIntVlan);
    const Bytes &f = g_sent[0].frame;
    const uint32_t total = kr_get_be16(in.data() + 16);
    ASSERT_EQ(f.size(), total + 18);
    EXPECT_EQ(mac_at(f, 0), kVmMac);
    EXPECT_EQ(mac_at(f, 6), kIntMac);
    EXPECT_EQ(kr_get_be16(f.data() + 14), 0x0F82);
    EXPECT_EQ(kr_get_be32(f.data() + 18 + 12), kGateway);
    EXPECT_EQ(kr_get_be32(f.data() + 18 + 16), kVmEid);
    EXPECT_EQ(f[18 + 8], 61) << "the TTL stays";
    EXPECT_EQ(f[18 + 20], 0) << "echo reply";
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed";
    EXPECT_EQ(tshark(f, "vlan.id,icmp.type,icmp.checksum.status,ip.checksum.status,icmp.ident,icmp.seq,data.data"),
              "3970,0,1,1,119,3,70696e672d6461746170707070707070707070707070\n");
}

}  // namespace

namespace {

std::vector<std::pair<uint32_t, Bytes>> g_tx_frames;
int g_dev;
uint32_t capture_tx(uint32_t ltl, void *, vmk_PktList list)
{
    while (vmk_PktHandle *p = kr_platform_pktlist_dequeue(list, nullptr)) {
        g_tx_frames.push_back({ltl, bytes_of(p)});
        kr_platform_free_packet(p);
    }
    return 0;
}

// The whole scheduler call, every stage of the pipeline: a LISP frame from
// another site leaves on the local EID's port unwrapped, and the VM's frame
// to a remote EID on the uplink wrapped.
TEST_F(L3Lisp, ThroughTheSchedulerBothWays)
{
    for (uint32_t l : {kUplink, kLocalVm, kVm}) {
        kr_port_entry_t *e = kr_get_ltl_port_entry(l);
        e->platform_device = &g_dev;
        e->transmit_list = capture_tx;
    }
    g_tx_frames.clear();
    auto send = [](const Bytes &f, uint32_t src, int32_t tci) {
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        vmk_PktHandle *p = vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, 64);
        if (tci >= 0) kr_platform_set_hw_vlan_tag(p, (uint16_t)tci);
        kr_platform_pktlist_enqueue(list, p, nullptr);
        kr_sched_packet_list(src, list, 0, -1);
        kr_platform_pktlist_free(list);
        vmk_PktListFree(list);
    };
    const Bytes rx = fixture("l3lisp_rx_local");
    send(rx, kUplink, rloc_vlan_);
    ASSERT_EQ(g_tx_frames.size(), 1u);
    EXPECT_EQ(g_tx_frames[0].first, kLocalVm);
    EXPECT_EQ(g_tx_frames[0].second.size(), 60u) << "59 bytes, padded on the way out";
    EXPECT_EQ(mac_at(g_tx_frames[0].second, 0), kLocalMac);
    EXPECT_EQ(kr_get_be32(g_tx_frames[0].second.data() + 30), kLocalEid);
    g_tx_frames.clear();
    const Bytes vm = fixture("l3lisp_vm_remote");
    send(vm, kVm, -1);
    ASSERT_EQ(g_tx_frames.size(), 1u);
    EXPECT_EQ(g_tx_frames[0].first, kUplink);
    EXPECT_EQ(g_tx_frames[0].second.size(), vm.size() + 36);
    EXPECT_EQ(kr_get_be16(g_tx_frames[0].second.data() + 36), 4341);
}

}  // namespace

namespace {

// A guest's large TCP packets of one flow, handed over as one list, leave
// the uplink as LISP frames in the order of their bytes, also when the
// first pass leaves each in a group of its own (here by a source MAC of its
// own, which the encapsulation replaces): the middle function puts each
// group back on the active list, where the segments of the ones before
// must not join it.
TEST_F(L3Lisp, ALargeTcpFlowLeavesInOrderThroughTheScheduler)
{
    for (uint32_t l : {kUplink, kVm}) {
        kr_port_entry_t *e = kr_get_ltl_port_entry(l);
        e->platform_device = &g_dev;
        e->transmit_list = capture_tx;
    }
    g_tx_frames.clear();
    constexpr uint32_t kPackets = 4, kPayload = 4000, kMss = 1400;
    vmk_PktList list = nullptr;
    ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
    for (uint32_t i = 0; i < kPackets; i++) {
        Bytes f = guest_packet(6, kPayload);
        uint8_t *tcp = f.data() + 14 + 20;
        kr_put_be32(tcp + 4, 1000 + i * kPayload);
        tcp[13] = 0x18;   // ACK, PSH: no FIN before the last
        f[11] = (uint8_t)(f[11] + i);
        vmk_PktHandle *p = vmksim_PktCreate(f.data(), (uint32_t)f.size(), ~0u, 64);
        kr_platform_packet_set_large_tcp(p, kMss);
        ASSERT_EQ(kr_platform_packet_set_must_csum(p), VMK_OK);
        kr_platform_pktlist_enqueue(list, p, nullptr);
    }
    kr_sched_packet_list(kVm, list, 0, -1);
    kr_platform_pktlist_free(list);
    vmk_PktListFree(list);
    std::vector<uint32_t> seqs;
    for (const auto &[ltl, f] : g_tx_frames) {
        EXPECT_EQ(ltl, kUplink);
        if (f.size() >= 14 + 36 + 20 + 8) seqs.push_back(kr_get_be32(f.data() + 14 + 36 + 20 + 4));
    }
    ASSERT_EQ(seqs.size(), kPackets * 3) << "each packet in three segments";
    for (size_t k = 0; k < seqs.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(seqs[k], 1000 + (k / 3) * kPayload + (k % 3) * kMss);
    }
}

}  // namespace
