// Large frames toward service nodes, through the lanyx engine and the list
// function as the stages run them: the segmentation mark at the segment
// size, the segments of a large TCP frame with their own outer heads and
// headers (read by the service-node peer, their TCP checksums by tshark),
// checksums completed in software, the largest frame per destination, the
// two lanyx fragments the peer joins and the fragmentation limit, the
// layer-3 pre-fragments that tshark and a namespace's Linux stack take, and
// the frame dump.
#include <gtest/gtest.h>

#include <linux/if_packet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_l3_module.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krl2table.h"
#include "krlisp.h"
#include "krpacket.h"
#include "krporttable.h"
#include "krsdp_neighbours.h"
#include "krsdptun.h"
#include "lanyx_peer.h"
#include "lanyx_test_util.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;
using lanyx_test::CtxPtr;

constexpr uint32_t kVm = 60, kVeth = 61, kUplink = 17, kMember = 18, kPc = 561, kBareUplink = 19;
constexpr uint16_t kV1 = 1, kV2 = 2, kPellam = 3, kType2 = 4, kType6 = 5, kL3 = 8, kL3NoCheck = 9;
constexpr uint16_t kBd = 10;
constexpr uint32_t kV1Overhead = 22 + 52;
const Mac kPortMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x06};
const Mac kVmMac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x3c}, kOtherMac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x3d};

Mac mac_at(const uint8_t *p) { return {p[0], p[1], p[2], p[3], p[4], p[5]}; }
Mac node_mac(uint16_t n) { return {0x00, 0x0c, 0x29, 0x00, 0x00, (uint8_t)n}; }
bool have(const char *tool) { return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }
int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// tshark's fields of every frame, one line each; empty without tshark (or
// when it read nothing, which the checks then fail on).
std::string tshark(const std::vector<Bytes> &frames, const std::string &args)
{
    if (!have("tshark")) return "";
    char path[] = "/tmp/lanyx_large_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    if (!write_pcap(path, frames)) return "";
    const std::string cmd = std::string("tshark -r ") + path + " -T fields -E separator=, " + args + " 2>/dev/null";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    unlink(path);
    return out;
}

uint32_t fold(uint32_t s)
{
    while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
    return s;
}

// An IPv4 frame from the VM of 'payload' bytes behind a TCP (20 bytes) or
// UDP head; 'snap' puts it behind an 802.3 LLC/SNAP head of 22 bytes. With
// 'partial' the transport checksum holds the pseudo-header's sum only, as
// the host leaves it for the card to finish.
Bytes ip_frame(uint8_t proto, uint32_t payload, bool partial = false, bool snap = false, bool df = false)
{
    const uint32_t l3 = snap ? 22 : 14, l4 = proto == 6 ? 20 : 8;
    Bytes f(l3 + 20 + l4 + payload, 0);
    memcpy(f.data(), kOtherMac.data(), 6);
    memcpy(f.data() + 6, kVmMac.data(), 6);
    if (snap) {
        kr_put_be16(&f[12], 0);
        f[14] = f[15] = 0xAA;
        f[16] = 0x03;
        kr_put_be16(&f[20], 0x0800);
    } else {
        kr_put_be16(&f[12], 0x0800);
    }
    uint8_t *ip = &f[l3];
    ip[0] = 0x45;
    kr_put_be16(ip + 2, (uint16_t)(20 + l4 + payload));
    kr_put_be16(ip + 4, 0x1234);
    if (df) ip[6] = 0x40;
    ip[8] = 64;
    ip[9] = proto;
    kr_put_be32(ip + 12, ip4(10, 1, 0, 5));
    kr_put_be32(ip + 16, ip4(10, 1, 0, 6));
    lanyx_test::ipv4_checksum(ip);
    uint8_t *t = ip + 20;
    kr_put_be16(t, 5000);
    kr_put_be16(t + 2, 6000);
    if (proto == 6) {
        kr_put_be32(t + 4, 1000);
        kr_put_be32(t + 8, 77);
        t[12] = 0x50;
        t[13] = 0x18;   // PSH ACK
        kr_put_be16(t + 14, 8192);
    } else {
        kr_put_be16(t + 4, (uint16_t)(8 + payload));
    }
    for (uint32_t i = 0; i < payload; i++) t[l4 + i] = (uint8_t)(i * 7 + 3);
    if (partial && proto != 1) {
        const uint32_t len = l4 + payload;
        const uint32_t sum = fold(kr_get_be16(ip + 12) + kr_get_be16(ip + 14) + kr_get_be16(ip + 16) +
                                  kr_get_be16(ip + 18) + proto + len);
        kr_put_be16(t + (proto == 6 ? 16 : 6), (uint16_t)sum);
    }
    return f;
}

// The same over IPv6 (no extension headers), as a guest's stack hands it
// over with the checksum left open: 'partial' puts the IPv6 pseudo-header's
// sum into the transport checksum.
Bytes ip6_frame(uint8_t proto, uint32_t payload, bool partial = false)
{
    const uint32_t l4 = proto == 6 ? 20 : 8;
    Bytes f(14 + 40 + l4 + payload, 0);
    memcpy(f.data(), kOtherMac.data(), 6);
    memcpy(f.data() + 6, kVmMac.data(), 6);
    kr_put_be16(&f[12], 0x86DD);
    uint8_t *ip = &f[14];
    ip[0] = 0x60;
    kr_put_be16(ip + 4, (uint16_t)(l4 + payload));
    ip[6] = proto;
    ip[7] = 64;
    const uint8_t src[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 5};
    const uint8_t dst[16] = {0xfd, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 0, 0, 0, 0, 0, 6};
    memcpy(ip + 8, src, 16);
    memcpy(ip + 24, dst, 16);
    uint8_t *t = ip + 40;
    kr_put_be16(t, 5000);
    kr_put_be16(t + 2, 6000);
    if (proto == 6) {
        kr_put_be32(t + 4, 1000);
        kr_put_be32(t + 8, 77);
        t[12] = 0x50;
        t[13] = 0x18;
        kr_put_be16(t + 14, 8192);
    } else {
        kr_put_be16(t + 4, (uint16_t)(8 + payload));
    }
    for (uint32_t i = 0; i < payload; i++) t[l4 + i] = (uint8_t)(i * 5 + 1);
    if (partial) {
        uint32_t sum = proto + l4 + payload;
        for (uint32_t i = 8; i < 40; i += 2) sum += kr_get_be16(ip + i);
        kr_put_be16(t + (proto == 6 ? 16 : 6), (uint16_t)fold(sum));
    }
    return f;
}

Bytes frame_of(vmk_PktHandle *pkt)
{
    Bytes out(kr_platform_packet_length(pkt));
    EXPECT_EQ(kr_platform_copy_unmapped(pkt, (uint32_t)out.size(), 0, out.data()), 0);
    return out;
}

// What the service-node peer made of frames fed in pipe mode: its answers
// and the log lines of what it received.
struct PeerRun {
    std::vector<std::vector<Bytes>> answers;
    Texts rx;
};
PeerRun run_peer(const std::vector<Bytes> &frames)
{
    PeerRun run;
    char log[] = "/tmp/lanyx_large_log_XXXXXX";
    const int fd = mkstemp(log);
    if (fd < 0) return run;
    close(fd);
    {
        lanyx_peer::Peer peer({"--mode", "pipe", "--log", log});
        for (const Bytes &f : frames) {
            std::vector<Bytes> a;
            if (!peer.exchange(f, &a)) break;
            run.answers.push_back(a);
        }
    }
    if (FILE *f = fopen(log, "r")) {
        char line[65536];
        while (fgets(line, sizeof line, f) != nullptr)
            if (strstr(line, "\"dir\": \"rx\"") != nullptr) run.rx.push_back(line);
        fclose(f);
    }
    unlink(log);
    return run;
}

// A log line's integer field, or -1.
long field(const std::string &line, const std::string &name)
{
    const size_t at = line.find("\"" + name + "\": ");
    return at == std::string::npos ? -1 : strtol(line.c_str() + at + name.size() + 4, nullptr, 10);
}

// The data path with the nodes of the cases: layer-2 nodes of version 1 and
// 2, a Pellam node and nodes of types 2 and 6, all in bridge domain 10; an
// uplink of MTU 1500, a port channel whose first member has MTU 2000, an
// uplink without an entry.
class Large : public Sdp {
protected:
    void SetUp() override
    {
        Sdp::SetUp();
        memcpy(port(KR_LTL_SDP)->mac, kPortMac.data(), 6);
        kr_port_entry_t *vm = port(kVm);
        ASSERT_NE(vm, nullptr);
        vm->if_index = vm->veth_if_index = 0x1A000060;
        ASSERT_NE(port(kVeth), nullptr);
        port(kUplink)->mtu = 1500;
        port(kMember)->mtu = 2000;
        ASSERT_NE(port(kPc), nullptr);
        const uint16_t nodes[] = {kV1, kV2, kPellam, kType2, kType6};
        const uint8_t types[] = {4, 4, KR_VSN_TYPE_PELLAM, 2, 6};
        for (size_t i = 0; i < 5; i++) {
            const uint16_t n = nodes[i];
            ASSERT_NO_FATAL_FAILURE(arp_knows(kBd, ip4(10, 9, 0, n), node_mac(n)));
            ASSERT_EQ(cfg({.index = n, .ip = ip4(10, 9, 0, n), .type = types[i], .bd = kBd}), 0u) << n;
            vsn(n).version = n == kV2 ? 2 : 1;
        }
        vns_tun_seqno = 0;
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        for (CtxPtr &c : ctxs_) {
            if (c->pktlist != nullptr && kr_platform_pktlist_size(c->pktlist) != 0)
                kr_platform_pktlist_free(c->pktlist);
            else if (c->platform_pkt != nullptr)
                kr_platform_free_packet(c->platform_pkt);
        }
        ctxs_.clear();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "a packet was leaked or freed twice";
        vmksim_FailClear();
        kr_pc_table_entry_init(0);
        Sdp::TearDown();
    }
    // A context with its own packet list over a new packet of 'frame', from
    // the VM, for 'node', on ingress.
    kr_packet_ctx_t *ctx(const Bytes &frame, uint16_t node, int mapped = -1, uint16_t headroom = 128)
    {
        size_t size = KR_PACKET_CTX_LIST_OFFSET + kr_platform_pktlist_struct_size();
        size = (size + 63) & ~(size_t)63;
        void *mem = std::aligned_alloc(64, size);
        memset(mem, 0, size);
        auto *c = static_cast<kr_packet_ctx_t *>(mem);
        kr_init_packet_context(c);
        ctxs_.emplace_back(c);
        const uint32_t m = mapped < 0 ? (uint32_t)frame.size() : (uint32_t)mapped;
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), m, headroom);
        EXPECT_NE(pkt, nullptr);
        kr_packet_setup_context(c, pkt, kVm);
        memcpy(c->dmac, frame.data(), 6);
        memcpy(c->smac, frame.data() + 6, 6);
        c->dest_ltl = kVeth;
        c->bd = kBd;
        c->vlan = kr_bd_table[kBd].vlan;
        c->vsn_index = node;
        c->vns_flags = KR_VNS_PKT_INGRESS;
        c->vns_profile_id = 77;
        c->vns_counters = block_;
        return c;
    }
    // The frame through the engine (the Pellam road's preparation for a
    // Pellam node) and the list function toward 'dest': the list function's
    // result, the frames on the list.
    uint32_t send(kr_packet_ctx_t *x, uint32_t dest, std::vector<Bytes> *out, uint8_t opt_words = 0,
                  uint32_t segment = 0, const char *fail = nullptr)
    {
        out->clear();
        if (x->vsn_index == kPellam) {
            x->vns_opt_words = opt_words;
            EXPECT_EQ(vns_tun_encap_preprocess(x), 0);
        } else {
            uint32_t status = 0;
            EXPECT_EQ(vs_tun_encap(x, &status, KR_LANYX_REQUEST), 0);
            EXPECT_EQ(status, 1u) << "left to the list stage";
            x->vns_opt_words = opt_words;
        }
        x->dest_ltl = dest;
        x->segment_id = segment;
        x->vns_counters = nullptr;
        kr_platform_pktlist_add_head(x->pktlist, x->platform_pkt);
        if (fail != nullptr) vmksim_FailNext(fail, VMK_NO_MEMORY);
        const uint32_t rc = kr_vns_sdp_encap_list_stage(x, "INGRESS");
        vmksim_FailClear();
        for (vmk_PktHandle *p = kr_platform_pktlist_head(x->pktlist); p != nullptr;
             p = kr_platform_pktlist_next(x->pktlist, p))
            out->push_back(frame_of(p));
        if (rc != 0) x->platform_pkt = nullptr;
        return rc;
    }

    std::deque<CtxPtr> ctxs_;
    uint8_t block_[43] = {};
    uint64_t live_ = 0;
};

// The mark: payload and option words up to the segment size are sent whole,
// one byte more is segmented; only a TCP frame over IPv4 or IPv6 that the
// host marked large.
TEST_F(Large, SegmentationMarkAtTheSegmentSize)
{
    struct Case {
        bool v6;
        uint8_t proto;
        uint32_t payload;
        uint8_t opt_words;
        bool large;
        int marked;
    };
    const Case cases[] = {
        {false, 6, 1400, 0, true, 0}, {false, 6, 1401, 0, true, 1}, {false, 6, 1396, 1, true, 0},
        {false, 6, 1397, 1, true, 1}, {false, 6, 5000, 0, false, 0}, {false, 17, 5000, 0, true, 0},
        {true, 6, 1400, 0, true, 0},  {true, 6, 1401, 0, true, 1},  {true, 6, 1397, 1, true, 1},
        {true, 17, 5000, 0, true, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.v6 ? "IPv6 " : "") + std::to_string(c.proto) + "/" + std::to_string(c.payload) +
                     "+" + std::to_string(c.opt_words));
        kr_packet_ctx_t *x = ctx(c.v6 ? ip6_frame(c.proto, c.payload) : ip_frame(c.proto, c.payload), kV1);
        if (c.large) kr_platform_packet_set_large_tcp(x->platform_pkt, 1400);
        x->vns_opt_words = c.opt_words;
        EXPECT_EQ(vns_check_tso(x), c.marked);
        EXPECT_EQ((x->vns_flags & KR_VNS_PKT_SEGMENT) != 0, c.marked == 1);
    }
}

// A large TCP frame to a version-1 node over the 1500-byte uplink: cut into
// segments of the segment size the path allows, each with the node's outer
// head and a finished header carrying its own length; the first keeps the
// frame's sequence number, every further one a new one. The inner head the
// segmenter steps over follows the frame's saved layer-2 head type; with the
// wrong one it finds no IPv4 header and the frame is dropped as an
// encapsulation failure.
TEST_F(Large, SegmentsCarryTheirOwnHeadsAndHeaders)
{
    struct Case {
        const char *name;
        bool snap;
        int saved;   // the saved head type set by hand, -1 as decoded
        bool cut;
        bool v6 = false;
    };
    const Case cases[] = {
        {"Ethernet II, type 1", false, -1, true}, {"SNAP, type 3", true, -1, true},
        {"SNAP, type 2", true, 2, true},          {"SNAP, type 4", true, 4, true},
        {"type 0", false, 0, false},              {"SNAP read as type 1", true, 1, false},
        {"IPv6, with its checksum open", false, -1, true, true},
    };
    const uint32_t payload = 4000, mss = 1400;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vns_tun_seqno = 100;
        memset(block_, 0, sizeof block_);
        const Bytes inner = c.v6 ? ip6_frame(6, payload, true) : ip_frame(6, payload, false, c.snap);
        kr_packet_ctx_t *x = ctx(inner, kV1);
        kr_platform_packet_set_large_tcp(x->platform_pkt, mss);
        if (c.v6) kr_platform_packet_set_must_csum(x->platform_pkt);
        uint32_t status = 0;
        ASSERT_EQ(vs_tun_encap(x, &status, KR_LANYX_REQUEST), 0);
        ASSERT_EQ(status, 1u);
        if (c.saved >= 0) x->saved_l2_encap = (uint8_t)c.saved;
        x->dest_ltl = kUplink;
        kr_platform_pktlist_add_head(x->pktlist, x->platform_pkt);
        const uint32_t rc = kr_vns_sdp_encap_list_stage(x, "INGRESS");
        if (!c.cut) {
            EXPECT_EQ(rc, 1u);
            EXPECT_EQ(kr_platform_pktlist_size(x->pktlist), 0u);
            EXPECT_EQ(counters(kV1)[2], 1u) << "an encapsulation failure";
            x->platform_pkt = nullptr;
            ASSERT_EQ(vns_clear_pktstats(kV1), 0);
            continue;
        }
        ASSERT_EQ(rc, 0u);
        std::vector<Bytes> segs;
        for (vmk_PktHandle *p = kr_platform_pktlist_head(x->pktlist); p != nullptr;
             p = kr_platform_pktlist_next(x->pktlist, p)) {
            segs.push_back(frame_of(p));
            EXPECT_EQ(kr_platform_packet_is_large_tcp(p) | kr_platform_packet_is_must_csum(p), 0u) << "no mark left";
        }
        // 1514 less the overhead, the inner heads: the path's segment is below the MSS.
        const uint32_t l3 = c.snap ? 22 : 14, heads = c.v6 ? 60 : 40, seg = 1514 - kV1Overhead - l3 - heads;
        ASSERT_EQ(segs.size(), (payload + seg - 1) / seg);
        std::vector<Bytes> inners;
        uint32_t carried = 0;
        for (size_t i = 0; i < segs.size(); i++) {
            SCOPED_TRACE(i);
            const Bytes &f = segs[i];
            const uint32_t piece = i + 1 < segs.size() ? seg : payload - carried;
            carried += piece;
            ASSERT_EQ(f.size(), kV1Overhead + l3 + heads + piece);
            EXPECT_EQ(mac_at(&f[0]), node_mac(kV1));
            EXPECT_EQ(mac_at(&f[6]), kPortMac);
            EXPECT_EQ(kr_get_be16(&f[12]), f.size() - 14);
            EXPECT_EQ(f[22], 1) << "a finished version-1 header";
            EXPECT_EQ(kr_get_be32(&f[22 + 8]), i == 0 ? 101u : 101u + i) << "sequence";
            EXPECT_EQ(kr_get_be16(&f[22 + 12]), f.size() - kV1Overhead) << "payload length";
            inners.push_back(Bytes(f.begin() + kV1Overhead, f.end()));
        }
        EXPECT_EQ(carried, payload);
        if (c.snap) continue;
        // Read as the node does: each a request, its header's CRC good.
        const PeerRun run = run_peer(segs);
        ASSERT_EQ(run.rx.size(), segs.size());
        for (size_t i = 0; i < run.rx.size(); i++) {
            EXPECT_EQ(run.rx[i].find("\"error\""), std::string::npos) << run.rx[i];
            EXPECT_EQ(field(run.rx[i], "sequence"), (long)(101 + i));
            EXPECT_FALSE(run.answers[i].empty());
        }
        const std::string seen = tshark(inners, "-o tcp.check_checksum:TRUE -e tcp.seq_raw -e tcp.len -e "
                                                "tcp.checksum.status -e ip.len -e ipv6.plen");
        if (!have("tshark")) continue;
        std::string want;
        for (size_t i = 0; i < inners.size(); i++) {
            const uint32_t len = i + 1 < inners.size() ? seg : payload - seg * (uint32_t)i;
            want += std::to_string(1000 + seg * i) + "," + std::to_string(len) + ",1," +
                    (c.v6 ? "," + std::to_string(20 + len) : std::to_string(40 + len) + ",") + "\n";
        }
        EXPECT_EQ(seen, want) << "segments in order, each with a good TCP checksum";
    }
}

// A frame marked for segmentation whose payload the segmenter finds within
// the segment size (here with the room of an option word it did not count):
// it leaves as one frame, its own outer head back in front of it, the
// header finished; a Pellam node's outer head carries the frame's own
// source MAC.
TEST_F(Large, UncutFrameGetsItsHeadBack)
{
    const Bytes inner = ip_frame(6, 1398);
    kr_packet_ctx_t *x = ctx(inner, kPellam);
    kr_platform_packet_set_large_tcp(x->platform_pkt, 1400);
    std::vector<Bytes> out;
    ASSERT_EQ(send(x, kVeth, &out, 1), 0u);
    EXPECT_NE(x->vns_flags & KR_VNS_PKT_SEGMENT, 0);
    ASSERT_EQ(out.size(), 1u);
    const Bytes &f = out[0];
    ASSERT_EQ(f.size(), inner.size() + kV1Overhead);
    EXPECT_EQ(mac_at(&f[0]), node_mac(kPellam));
    EXPECT_EQ(mac_at(&f[6]), kVmMac) << "the frame's own source MAC";
    EXPECT_EQ(kr_get_be16(&f[12]), 0x8870) << "longer than 1500 behind the head";
    EXPECT_EQ(f[22], 1) << "finished";
    EXPECT_EQ(kr_get_be16(&f[22 + 12]), inner.size());
    EXPECT_TRUE(std::equal(inner.begin(), inner.end(), f.begin() + kV1Overhead));
    EXPECT_EQ(kr_platform_packet_is_large_tcp(x->platform_pkt), 0u) << "nothing left to segment";
    const PeerRun run = run_peer(out);
    ASSERT_EQ(run.rx.size(), 1u);
    EXPECT_EQ(run.rx[0].find("\"error\""), std::string::npos) << run.rx[0];
}

// Checksums the host left to the card, finished before the frame is wrapped,
// IPv4 and IPv6 alike, by the engine and on the Pellam road: tshark accepts
// them on the inner frame; the mark goes. A frame not fully mapped is
// cloned first. Another protocol passes untouched, its mark kept.
TEST_F(Large, ChecksumsCompletedInSoftware)
{
    struct Case {
        const char *name;
        bool v6;
        uint8_t proto;
        uint32_t payload;
        int mapped;
        uint16_t node;
    };
    const Case cases[] = {
        {"UDP odd", false, 17, 333, -1, kV1},          {"UDP even", false, 17, 200, -1, kV1},
        {"TCP", false, 6, 501, -1, kV1},               {"TCP not mapped", false, 6, 900, 60, kV1},
        {"ICMP", false, 1, 40, -1, kV1},               {"IPv6 UDP odd", true, 17, 333, -1, kV1},
        {"IPv6 UDP even", true, 17, 200, -1, kV2},     {"IPv6 TCP", true, 6, 501, -1, kV1},
        {"IPv6 TCP not mapped", true, 6, 900, 70, kV2}, {"IPv6 ICMPv6", true, 58, 40, -1, kV1},
        {"IPv6 TCP, Pellam", true, 6, 700, -1, kPellam}, {"IPv4 UDP, Pellam", false, 17, 90, -1, kPellam},
    };
    std::vector<Bytes> inners;
    std::string want;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = c.v6 ? ip6_frame(c.proto, c.payload, true) : ip_frame(c.proto, c.payload, true);
        kr_packet_ctx_t *x = ctx(frame, c.node, c.mapped);
        ASSERT_EQ(kr_platform_packet_set_must_csum(x->platform_pkt), VMK_OK);
        const bool other = c.proto != 6 && c.proto != 17;
        if (c.node == kPellam) {
            ASSERT_EQ(vns_tun_encap_preprocess(x), 0);
            EXPECT_EQ(kr_platform_packet_is_must_csum(x->platform_pkt) != 0, other);
            const Bytes in = frame_of(x->platform_pkt);
            ASSERT_EQ(in.size(), frame.size());
            inners.push_back(in);
        } else {
            uint32_t status = 0;
            ASSERT_EQ(vs_tun_encap(x, &status, KR_LANYX_REQUEST), 0);
            EXPECT_EQ(status, 0u);
            EXPECT_EQ(kr_platform_packet_is_must_csum(x->platform_pkt) != 0, other);
            const Bytes f = frame_of(x->platform_pkt);
            const uint32_t overhead = c.node == kV2 ? (uint32_t)f.size() - (uint32_t)frame.size() : kV1Overhead;
            ASSERT_EQ(f.size(), frame.size() + overhead);
            const Bytes in(f.begin() + overhead, f.end());
            if (other) {
                EXPECT_EQ(in, frame) << "unchanged";
                continue;
            }
            inners.push_back(in);
        }
        want += c.proto == 6 ? ",1\n" : "1,\n";
    }
    const std::string seen = tshark(
        inners, "-o tcp.check_checksum:TRUE -o udp.check_checksum:TRUE -e udp.checksum.status -e tcp.checksum.status");
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed: the checksums were not checked";
    EXPECT_EQ(seen, want) << "status 1: good";
}

// The largest frame per destination: one byte more leaves in two fragments.
// An uplink has its MTU, a port channel its first member's, another
// destination 1500 for node types 2 and 6 and 9000 otherwise, all plus 14;
// 50 bytes less in a segment, 4 less per option word. A port channel whose
// entry is not in use has MTU -1: every frame ends in the fragmentation
// limit, counted as an encapsulation failure.
TEST_F(Large, LargestFramePerDestination)
{
    // The port channel: index 0, its first member the 2000-byte uplink.
    kr_portchannel_table[0].pc_ltl = kPc;
    kr_portchannel_table[0].num_ports[3] = 1;
    kr_portchannel_table[0].mem_lltl[3][0] = kMember;
    kr_get_valid_port_entry(kPc)->pc_entry_index = 0;
    struct Case {
        const char *name;
        uint16_t node;
        uint32_t dest;
        int32_t max;   // -1: every frame dropped
        uint8_t opt_words = 0;
        uint32_t segment = 0;
    };
    const Case cases[] = {
        {"uplink", kV1, kUplink, 1514},
        {"uplink without an entry", kV1, kBareUplink, 9014},
        {"port channel", kV1, kPc, 2014},
        {"other, type 2", kType2, kVeth, 1514},
        {"other, type 6", kType6, kVeth, 1514},
        {"other, type 4", kV1, kVeth, 9014},
        {"Pellam, other", kPellam, kVeth, 9014},
        {"Pellam, uplink", kPellam, kUplink, 1514},
        {"segment", kV1, kPc, 2014 - 50, 0, 5001},
        {"options", kPellam, kUplink, 1514 - 8, 2},
        {"port channel not in use", kV1, 562, -1},
    };
    for (const Case &c : cases) {
        for (const int32_t extra : {0, 1}) {
            SCOPED_TRACE(std::string(c.name) + (extra != 0 ? " +1" : ""));
            if (c.max < 0 && extra != 0) continue;
            const int32_t total = c.max < 0 ? 200 : c.max + extra;
            if (c.node != kPellam && total <= 1514) continue;   // the engine finishes those itself
            ASSERT_EQ(vns_clear_pktstats(c.node), 0);
            const Bytes inner = ip_frame(17, (uint32_t)(total - (int32_t)kV1Overhead - 42));
            kr_packet_ctx_t *x = ctx(inner, c.node);
            dp_test::log_clear();
            std::vector<Bytes> out;
            const uint32_t rc = send(x, c.dest, &out, c.opt_words, c.segment);
            if (c.max < 0) {
                EXPECT_EQ(rc, 1u);
                EXPECT_TRUE(out.empty());
                EXPECT_EQ(counters(c.node)[2], 1u);
                EXPECT_GT(dp_test::log_count("Packet exceeds L2 fragmentation limit, dropping"), 0);
                continue;
            }
            ASSERT_EQ(rc, 0u);
            ASSERT_EQ(out.size(), extra != 0 ? 2u : 1u);
            if (extra == 0) {
                EXPECT_EQ(out[0].size(), (size_t)total);
            }
            for (const Bytes &f : out) {
                EXPECT_LE(f.size(), (size_t)c.max);
                EXPECT_EQ(mac_at(&f[6]), c.node == kPellam ? kVmMac : kPortMac) << "outer source";
            }
        }
    }
}

// A full-size frame from a VM (1,514 bytes) toward a node that is sized for
// 9,000 bytes behind a virtual port leaves whole, past a standard frame: the
// node's port at MTU 1,500 would lose it, so it is counted in slot 33. Where
// the size is 1,514 it is cut in two instead, and not counted.
TEST_F(Large, FramesPastAStandardFrameToAJumboSizedNodeAreCounted)
{
    const struct {
        const char *name;
        uint16_t node;
        uint32_t dest;
        size_t frames;
        uint64_t counted;
    } cases[] = {
        {"type 4 behind a virtual port", kV1, kVeth, 1, 1},
        {"Pellam behind a virtual port", kPellam, kVeth, 1, 1},
        {"type 2 behind a virtual port", kType2, kVeth, 2, 0},
        {"type 4 behind a 1,500-byte uplink", kV1, kUplink, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(vns_clear_pktstats(c.node), 0);
        kr_packet_ctx_t *x = ctx(ip_frame(17, 1514 - 42), c.node);
        std::vector<Bytes> out;
        ASSERT_EQ(send(x, c.dest, &out), 0u);
        ASSERT_EQ(out.size(), c.frames);
        if (c.frames == 1) {
            EXPECT_GT(out[0].size(), 1514u) << "whole";
        }
        EXPECT_EQ(counters(c.node)[KR_VNS_CNT_OVER_STANDARD], c.counted);
        EXPECT_EQ(counters(c.node)[2], 0u) << "no encapsulation failure";
    }
}

// With max 1514 and the version-1 header (fragment overhead 74) the
// fragment size is 1376: 2,752 payload bytes leave as two fragments with
// one sequence number, the second at offset 1376, which the service-node
// peer joins into one request; 2,753 bytes are dropped at the limit. At
// version 2 the fragment header carries a 48-byte flow descriptor beyond the
// data header, so the fragment size is 1344: 2,688 bytes fit, the fragments
// carry a sequence number of their own (the data header has none), and the
// peer joins them too. tshark reads each fragment's outer head with its own
// 802.3 length. Both fragments are dumped when the trace is on.
TEST_F(Large, TwoFragmentsTheNodeJoins)
{
    struct Case {
        uint16_t node;
        uint32_t payload;
        uint32_t header;     // the fragment's lanyx header
        uint32_t fragsize;   // (1514 - 22 - header) rounded down to 16, less 64
    };
    const Case cases[] = {{kV1, 2752, 52, 1376}, {kV1, 2753, 52, 1376}, {kV2, 2688, 24 + 48, 1344}, {kV2, 2689, 72, 1344}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.node) + "/" + std::to_string(c.payload));
        const Bytes inner = ip_frame(17, c.payload - 42);
        kr_packet_ctx_t *x = ctx(inner, c.node);
        ASSERT_EQ(vns_clear_pktstats(c.node), 0);
        vns_tun_seqno = 500;
        dp_test::log_clear();
        kr_debug_print_lanyxtun |= KR_LVL_DEBUG;
        std::vector<Bytes> out;
        const uint32_t rc = send(x, kUplink, &out);
        kr_debug_print_lanyxtun &= ~KR_LVL_DEBUG;
        if (c.payload > 2 * c.fragsize) {
            EXPECT_EQ(rc, 1u);
            EXPECT_EQ(counters(c.node)[2], 1u);
            EXPECT_GT(dp_test::log_count("Packet exceeds L2 fragmentation limit, dropping"), 0);
            continue;
        }
        ASSERT_EQ(rc, 0u);
        ASSERT_EQ(out.size(), 2u);
        const uint32_t frag_overhead = 22 + c.header;
        EXPECT_EQ(out[0].size(), frag_overhead + c.fragsize);
        EXPECT_EQ(out[1].size(), frag_overhead + c.payload - c.fragsize);
        for (const Bytes &f : out) {
            EXPECT_EQ(mac_at(&f[0]), node_mac(c.node));
            EXPECT_EQ(kr_get_be16(&f[12]), f.size() - 14);
        }
        Bytes joined(out[0].begin() + frag_overhead, out[0].end());
        joined.insert(joined.end(), out[1].begin() + frag_overhead, out[1].end());
        EXPECT_EQ(joined, inner) << "the two pieces are the frame";
        if (c.node == kV1) {
            EXPECT_EQ(kr_get_be32(&out[0][30]), 501u);
            EXPECT_EQ(kr_get_be32(&out[1][30]), 501u) << "one sequence number";
            EXPECT_EQ(kr_get_be16(&out[0][24]), 1) << "more fragments";
            EXPECT_EQ(kr_get_be16(&out[1][36]), 1376) << "offset";
            EXPECT_EQ(kr_get_be16(&out[1][34]), c.payload - c.fragsize);
        } else {
            EXPECT_EQ(out[0][26] & 0x40, 0x40) << "a flow descriptor";
            EXPECT_EQ(kr_get_be16(&out[0][34]) & 0x1FFF, 0x1000) << "more fragments at offset 0";
            EXPECT_EQ(kr_get_be16(&out[1][34]) & 0x0FFF, c.fragsize / 16);
            EXPECT_EQ(kr_get_be16(&out[1][36]), c.payload - c.fragsize);
            EXPECT_EQ(kr_get_be32(&out[0][38]), kr_get_be32(&out[1][38])) << "one sequence number";
            EXPECT_NE(kr_get_be32(&out[0][38]), 0u);
        }
        EXPECT_GT(dp_test::log_count("0000:"), 1) << "each fragment dumped";
        const std::string seen = tshark(out, "-e eth.len -e llc.oui -e llc.pid");
        if (have("tshark")) {
            EXPECT_EQ(seen, std::to_string(out[0].size() - 14) + ",174019,0x0136\n" +
                                std::to_string(out[1].size() - 14) + ",174019,0x0136\n")
                << "802.3 lengths of their own, the SNAP head";
        }
        const PeerRun run = run_peer(out);
        ASSERT_EQ(run.rx.size(), 2u);
        for (const std::string &l : run.rx) EXPECT_EQ(l.find("\"error\""), std::string::npos) << l;
        ASSERT_EQ(run.answers.size(), 2u);
        EXPECT_TRUE(run.answers[0].empty()) << "the first fragment waits for the second";
        EXPECT_EQ(run.answers[1].size(), 2u) << "the joined request answered, split where it was";
    }
}

// A host call that fails on the way: the frame is dropped as an
// encapsulation failure, and every packet made so far, on the list or not,
// is released exactly once (the fixture's packet count and ASan see a leak
// or a second release).
TEST_F(Large, FailuresReleaseEachPacketOnce)
{
    struct Case {
        const char *name;
        uint16_t node;
        uint8_t proto;
        uint32_t payload;
        uint16_t headroom;
        const char *fail;
        const char *message;
    };
    const Case cases[] = {
        {"second fragment", kV1, 17, 2000, 128, "vmk_PktAlloc", "vns_handle_l2frag: ERROR allocating packet."},
        {"room for the fragment header", kV2, 17, 2000, 46 + 8, "vmk_PktPartialCopyWithHeadroom",
         "L2-FRAGMENT pkt-alloc failed"},
        {"Pellam frame without room", kPellam, 17, 2000, 0, "vmk_PktPartialCopyWithHeadroom",
         "ENCAP (I) Failed to allocate new packet len"},
        {"segmenter", kV1, 6, 4000, 128, "vmk_PktAlloc", "TSO split failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(vns_clear_pktstats(c.node), 0);
        const uint64_t live = vmksim_PktLiveCount();
        kr_packet_ctx_t *x = ctx(ip_frame(c.proto, c.payload), c.node, -1, c.headroom);
        if (c.proto == 6) kr_platform_packet_set_large_tcp(x->platform_pkt, 1400);
        dp_test::log_clear();
        kr_debug_print_lanyxtun |= KR_LVL_DEBUG;
        std::vector<Bytes> out;
        // The Pellam road's copy is made by the list function itself.
        const uint32_t rc = c.node == kPellam ? [&] {
            EXPECT_EQ(vns_tun_encap_preprocess(x), 0);
            kr_platform_pktlist_add_head(x->pktlist, x->platform_pkt);
            vmksim_FailNext(c.fail, VMK_NO_MEMORY);
            const uint32_t r = kr_vns_sdp_encap_list_stage(x, "INGRESS");
            vmksim_FailClear();
            x->platform_pkt = nullptr;
            return r;
        }()
                                              : send(x, kUplink, &out, 0, 0, c.fail);
        kr_debug_print_lanyxtun &= ~KR_LVL_DEBUG;
        EXPECT_EQ(rc, 1u);
        EXPECT_EQ(kr_platform_pktlist_size(x->pktlist), 0u);
        EXPECT_EQ(vmksim_PktLiveCount(), live);
        EXPECT_GT(dp_test::log_count(c.message), 0);
        EXPECT_EQ(counters(c.node)[2], c.node == kPellam ? 0u : 1u) << "the completion's failure counted";
    }
}

// ---- Layer 3 ---------------------------------------------------------------------------------------------

constexpr uint32_t kIntf = 520;
constexpr uint16_t kUplinkVlan = 2000;
constexpr uint32_t kIntfIp = 0x0A140001, kNodeIp = 0x0A140064;
const Mac kIntfMac = {0x02, 0x00, 0x00, 0x00, 0x02, 0x08}, kNextHop = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

int l3_receive(kr_packet_ctx_t *) { return 0; }

// Layer-3 nodes behind the layer-3 module: one interface on the uplink's
// VLAN, the nodes' next hop known there, the uplink's MTU 1500; one node
// with the fragmentation check, one without.
class LargeL3 : public Large {
protected:
    void SetUp() override
    {
        Large::SetUp();
        for (uint32_t id = 1; id <= KR_L3_MAX_CLIENTS; id++)
            if (kr_l3_table[id].in_use) kr_l3_mod_exit(id);
        kr_next_appid = 0;
        const int id = kr_l3_mod_init(l3_receive, kr_vns_sdp_l3_port);
        ASSERT_GE(id, 1);
        saved_appid_ = kr_vns_sdp_l3_appid;
        kr_vns_sdp_l3_appid = (uint32_t)id;
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = kUplinkVlan;
        info.swbd = kUplinkVlan;
        info.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        const uint16_t bd = (uint16_t)kr_vlan_primary_to_hwbd(kUplinkVlan);
        ASSERT_NE(bd, 0);
        for (uint32_t ltl : {kUplink, kIntf}) {
            kr_port_entry_t *e = ltl == kUplink ? kr_get_valid_port_entry(ltl) : port(ltl);
            e->native_vlan = e->cp_info.native_vlan = kUplinkVlan;
            e->port_mode = e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
            e->cp_info.cbl_state = e->cbl_state = 1;
            e->cp_info.port_state = e->port_state = KR_PORT_STATE_UP;
        }
        memcpy(kr_get_valid_port_entry(kIntf)->mac, kIntfMac.data(), 6);
        uint32_t sv = 0;
        ASSERT_EQ(bridge_rtinsert(&ft, kNextHop.data(), 0, kUplink, &sv, bd), 0);
        ASSERT_EQ(bridge_rtinsert(&ft, kIntfMac.data(), 0, kIntf, &sv, bd), 0);
        kr_arp_in_learn(bd, kNodeIp, kNextHop.data());
        const kr_l3_intf_t intf{kIntf, kIntfIp, 0};
        ASSERT_EQ(kr_l3_add_intf((uint32_t)id, &intf), 0);
        ASSERT_EQ(cfg({.index = kL3, .l3 = 1, .ip = kNodeIp, .type = 4, .frag = 1}), 0u);
        kr_arp_in_learn(bd, kNodeIp + 1, kNextHop.data());
        ASSERT_EQ(cfg({.index = kL3NoCheck, .l3 = 1, .ip = kNodeIp + 1, .type = 4}), 0u);
        vsn(kL3).version = vsn(kL3NoCheck).version = 1;
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        for (uint32_t id = 1; id <= KR_L3_MAX_CLIENTS; id++)
            if (kr_l3_table[id].in_use) kr_l3_mod_exit(id);
        kr_vns_sdp_l3_appid = saved_appid_;
        Large::TearDown();
    }
    // The frame wrapped for a layer-3 node and finished by the list function.
    uint32_t send_l3(kr_packet_ctx_t *x, std::vector<Bytes> *out)
    {
        out->clear();
        uint32_t status = 0;
        EXPECT_EQ(vs_tun_encap(x, &status, KR_LANYX_REQUEST), 0);
        EXPECT_EQ(status, 1u);
        kr_platform_pktlist_add_head(x->pktlist, x->platform_pkt);
        const uint32_t rc = kr_vns_sdp_encap_list_stage(x, "INGRESS");
        for (vmk_PktHandle *p = kr_platform_pktlist_head(x->pktlist); p != nullptr;
             p = kr_platform_pktlist_next(x->pktlist, p))
            out->push_back(frame_of(p));
        if (rc != 0) x->platform_pkt = nullptr;
        return rc;
    }
    uint32_t saved_appid_ = 0;
};

// Over the uplink's MTU toward a node with the fragmentation check: two
// frames, the inner IPv4 packet split between them, each with its own outer
// IPv4 and UDP lengths and header checksum, which tshark validates, and a
// header announcing the payload its own datagram carries, which the
// service-node peer takes as a request. Toward
// a node without the check the frame is dropped as an encapsulation
// failure rather than silently. A frame that may not be fragmented is
// dropped the same way.
TEST_F(LargeL3, PreFragmentsWithTheirOwnOuterLengths)
{
    const Bytes inner = ip_frame(17, 2000);
    kr_packet_ctx_t *x = ctx(inner, kL3);
    std::vector<Bytes> out;
    ASSERT_EQ(send_l3(x, &out), 0u);
    ASSERT_EQ(out.size(), 2u);
    for (const Bytes &f : out) {
        EXPECT_LE(f.size(), 1514u);
        EXPECT_EQ(kr_get_be16(&f[16]), f.size() - 14);
        EXPECT_EQ(kr_get_be16(&f[38]), f.size() - 34);
        EXPECT_EQ(f[42], 1) << "a finished version-1 header";
    }
    EXPECT_EQ(kr_get_be16(&out[0][42 + 52 + 14 + 6]) & 0x2000, 0x2000) << "inner: more fragments";
    for (const Bytes &f : out) EXPECT_EQ(kr_get_be16(&f[42 + 12]), f.size() - 42 - 52) << "the datagram's own payload";
    const PeerRun run = run_peer(out);
    ASSERT_EQ(run.rx.size(), 2u);
    for (const std::string &l : run.rx) {
        EXPECT_EQ(l.find("\"error\""), std::string::npos) << l;
        EXPECT_NE(l.find("\"type\": 1,"), std::string::npos) << l;
    }
    const std::string seen = tshark(out, "-o ip.check_checksum:TRUE -e ip.len -e udp.length -e ip.checksum.status");
    if (have("tshark")) {
        std::string want;
        for (const Bytes &f : out) want += std::to_string(f.size() - 14) + "," + std::to_string(f.size() - 34) + ",1\n";
        EXPECT_EQ(seen, want) << "outer lengths and header checksums good";
        // The inner packet's two fragments behind the heads, cut out.
        std::vector<Bytes> inners;
        for (const Bytes &f : out) inners.push_back(Bytes(f.begin() + 42 + 52, f.end()));
        EXPECT_EQ(tshark(inners, "-o ip.check_checksum:TRUE -o ip.defragment:TRUE -e ip.flags.mf -e ip.frag_offset "
                                 "-e ip.checksum.status -e udp.length"),
                  "1,0,1,\n0," + std::to_string((out[0].size() - 42 - 52 - 34) / 8) + ",1,2008\n")
            << "the inner fragments, joined into the whole datagram";
    }

    struct Drop {
        const char *name;
        uint16_t node;
        bool df;
    };
    for (const Drop &d : {Drop{"no check", kL3NoCheck, false}, Drop{"DF", kL3, true}}) {
        SCOPED_TRACE(d.name);
        ASSERT_EQ(vns_clear_pktstats(d.node), 0);
        kr_packet_ctx_t *y = ctx(ip_frame(17, 2000, false, false, d.df), d.node);
        if (d.node == kL3NoCheck) {
            // As a node's check switched off after the engine wrapped the frame.
            vsn(d.node).l3_frag_check = 1;
            uint32_t status = 0;
            ASSERT_EQ(vs_tun_encap(y, &status, KR_LANYX_REQUEST), 0);
            ASSERT_EQ(status, 1u);
            vsn(d.node).l3_frag_check = 0;
            kr_platform_pktlist_add_head(y->pktlist, y->platform_pkt);
            EXPECT_EQ(kr_vns_sdp_encap_list_stage(y, "INGRESS"), 1u);
            y->platform_pkt = nullptr;
        } else {
            EXPECT_EQ(send_l3(y, &out), 1u);
        }
        EXPECT_EQ(kr_platform_pktlist_size(y->pktlist), 0u);
        EXPECT_EQ(counters(d.node)[2], 1u) << "an encapsulation failure";
    }
}

// A large TCP frame toward a layer-3 node: every segment gets an outer
// Ethernet, IPv4 and UDP head of its own from the layer-3 module, lengths
// and header checksum that tshark validates, and the frame's lanyx header
// finished behind it with its own length and sequence number.
TEST_F(LargeL3, SegmentsEachGetTheirOwnOuterHead)
{
    for (const uint16_t node : {kL3, kL3NoCheck}) {
        SCOPED_TRACE(node);
        vns_tun_seqno = 40;
        const uint32_t payload = 3000;
        kr_packet_ctx_t *x = ctx(ip_frame(6, payload), node);
        kr_platform_packet_set_large_tcp(x->platform_pkt, 1400);
        std::vector<Bytes> out;
        ASSERT_EQ(send_l3(x, &out), 0u);
        // 1514 less the overheads and the inner heads.
        const uint32_t seg = 1514 - 42 - 52 - 54;
        ASSERT_EQ(out.size(), (payload + seg - 1) / seg);
        std::string want;
        for (size_t i = 0; i < out.size(); i++) {
            SCOPED_TRACE(i);
            const Bytes &f = out[i];
            const uint32_t piece = i + 1 < out.size() ? seg : payload - seg * (uint32_t)i;
            ASSERT_EQ(f.size(), 42 + 52 + 54 + piece);
            EXPECT_EQ(mac_at(&f[0]), kNextHop);
            EXPECT_EQ(kr_get_be32(&f[30]), node == kL3 ? kNodeIp : kNodeIp + 1);
            EXPECT_EQ(kr_get_be16(&f[36]), 19999);
            EXPECT_EQ(f[42], 1) << "a finished version-1 header";
            EXPECT_EQ(kr_get_be32(&f[42 + 8]), 41u + i) << "sequence";
            EXPECT_EQ(kr_get_be16(&f[42 + 12]), f.size() - 42 - 52) << "payload length";
            want += std::to_string(f.size() - 14) + "," + std::to_string(f.size() - 34) + ",1\n";
        }
        const std::string seen = tshark(out, "-o ip.check_checksum:TRUE -e ip.len -e udp.length -e ip.checksum.status");
        if (have("tshark")) {
            EXPECT_EQ(seen, want);
        }
    }
}

// The two frames on the wire of a namespace holding the node's address: its
// Linux stack takes both (lengths and checksums good), joins the inner
// packet's fragments behind the lanyx header of each datagram and hands the
// UDP socket on port 19999 two datagrams from the interface's address.
TEST_F(LargeL3, LinuxStackOfTheNodeReceivesBothFrames)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (sh("command -v ip") != 0) GTEST_SKIP() << "iproute2 (ip) is not installed";
    const Bytes inner = ip_frame(17, 2000);
    kr_packet_ctx_t *x = ctx(inner, kL3);
    std::vector<Bytes> out;
    ASSERT_EQ(send_l3(x, &out), 0u);
    ASSERT_EQ(out.size(), 2u);

    const std::string id = std::to_string(getpid()), ns = "lgn" + id, near = "lgh" + id;
    ASSERT_EQ(sh("ip netns add " + ns), 0);
    struct Cleanup {
        std::string ns, near;
        FILE *peer = nullptr;
        ~Cleanup()
        {
            if (peer != nullptr) pclose(peer);
            sh("ip link del " + near);
            sh("ip netns del " + ns);
        }
    } cleanup{ns, near};
    ASSERT_EQ(sh("ip link add " + near + " type veth peer name " + ns), 0);
    ASSERT_EQ(sh("ip link set " + ns + " netns " + ns), 0);
    sh("sysctl -w net.ipv6.conf." + near + ".disable_ipv6=1");
    ASSERT_EQ(sh("ip link set " + near + " up"), 0);
    ASSERT_EQ(sh("ip -n " + ns + " addr add 10.20.0.100/24 dev " + ns), 0);
    ASSERT_EQ(sh("ip -n " + ns + " link set " + ns + " up"), 0);
    unsigned v[6] = {};
    if (FILE *m = popen(("ip netns exec " + ns + " cat /sys/class/net/" + ns + "/address").c_str(), "r")) {
        char text[32] = {};
        if (fgets(text, sizeof text, m) != nullptr) sscanf(text, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
        pclose(m);
    }
    const std::string receiver = "import socket\n"
                                 "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                                 "s.bind(('10.20.0.100', 19999))\n"
                                 "s.settimeout(5)\n"
                                 "print('READY', flush=True)\n"
                                 "try:\n"
                                 "    for i in range(2):\n"
                                 "        d, a = s.recvfrom(65535)\n"
                                 "        print(a[0], len(d), flush=True)\n"
                                 "except socket.timeout:\n"
                                 "    print('TIMEOUT', flush=True)\n";
    cleanup.peer = popen(("ip netns exec " + ns + " /usr/bin/python3 -c \"" + receiver + "\"").c_str(), "r");
    ASSERT_NE(cleanup.peer, nullptr);
    char line[256] = {};
    ASSERT_NE(fgets(line, sizeof line, cleanup.peer), nullptr);
    ASSERT_STREQ(line, "READY\n");

    const int sock = socket(AF_PACKET, SOCK_RAW, 0);
    ASSERT_GE(sock, 0);
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_ifindex = (int)if_nametoindex(near.c_str());
    ASSERT_GT(sll.sll_ifindex, 0);
    sll.sll_halen = 6;
    for (Bytes f : out) {
        for (int i = 0; i < 6; i++) f[i] = (uint8_t)v[i];   // the next hop is the namespace
        EXPECT_EQ(sendto(sock, f.data(), f.size(), 0, reinterpret_cast<sockaddr *>(&sll), sizeof sll),
                  (ssize_t)f.size());
    }
    close(sock);
    for (size_t i = 0; i < 2; i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(fgets(line, sizeof line, cleanup.peer), nullptr);
        EXPECT_EQ(std::string(line), "10.20.0.1 " + std::to_string(out[i].size() - 42) + "\n");
    }
}

}  // namespace
