// The lanyx encapsulation engine on packet contexts of the stand-in's
// packets: the 802.3/LLC/SNAP outer head byte by byte and through tshark,
// room made in place or in a clone and the failures of both without a leak,
// the nodes it refuses, sequence numbers, the length limits that leave the
// header for the list stage, the outer IPv4 lengths and checksum, the frame
// dump and the small context routines.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "kr_l3_module.h"
#include "krbd.h"
#include "krl2table.h"
#include "krlisp.h"
#include "krpacket.h"
#include "krporttable.h"
#include "krsdp_neighbours.h"
#include "krsdptun.h"
#include "lanyx_test_util.h"
#include "rq9v.h"
#include "sdp_test_util.h"
#include "unit/overlay/inject_capture.h"

namespace {

using namespace sdp_test;

constexpr uint32_t kVm = 60, kDst = 61;
constexpr uint16_t kL2 = 1, kPellam = 2, kNoVersion = 3, kUnusable = 4, kSegNode = 5, kFerrox = 6, kFerrox2 = 7;
const Mac kPortMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x06};
const Mac kVmMac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x3c}, kOtherMac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x3d};
constexpr uint32_t kV1Overhead = 22 + 52;   // outer head, version-1 request header

Mac mac_at(const uint8_t *p) { return {p[0], p[1], p[2], p[3], p[4], p[5]}; }
Mac node_mac(uint16_t n) { return {0x00, 0x0c, 0x29, 0x00, 0x00, (uint8_t)n}; }

bool have(const char *tool) { return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }

std::string write_pcap(const std::vector<Bytes> &frames)
{
    char path[] = "/tmp/lanyx_encap_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    close(fd);
    return sdp_test::write_pcap(path, frames) ? path : "";
}

// tshark's fields of every frame, one line each; empty without tshark (or
// when it read nothing, which the checks then fail on).
std::string tshark(const std::vector<Bytes> &frames, const std::string &args)
{
    if (!have("tshark")) return "";
    const std::string path = write_pcap(frames);
    const std::string cmd = "tshark -r " + path + " -T fields -E separator=, " + args + " 2>/dev/null";
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    unlink(path.c_str());
    return out;
}

// An untagged IPv4 frame of 'len' bytes from the VM, UDP unless 'proto' says otherwise.
Bytes udp_frame(uint32_t len, const Mac &smac = kVmMac, uint8_t proto = 17)
{
    Bytes f(len, 0);
    for (uint32_t i = 42; i < len; i++) f[i] = (uint8_t)i;
    memcpy(f.data(), kOtherMac.data(), 6);
    memcpy(f.data() + 6, smac.data(), 6);
    kr_put_be16(f.data() + 12, 0x0800);
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    kr_put_be16(ip + 2, (uint16_t)(len - 14));
    ip[8] = 64;
    ip[9] = proto;
    kr_put_be32(ip + 12, ip4(10, 1, 0, 5));
    kr_put_be32(ip + 16, ip4(10, 1, 0, 6));
    lanyx_test::ipv4_checksum(ip);
    kr_put_be16(ip + 20, 5000);
    kr_put_be16(ip + 22, 6000);
    if (proto == 17) kr_put_be16(ip + 24, (uint16_t)(len - 34));
    if (proto == 6) ip[32] = 0x50;   // TCP data offset 5
    return f;
}

Bytes frame_of(vmk_PktHandle *pkt)
{
    Bytes out(kr_platform_packet_length(pkt));
    EXPECT_EQ(kr_platform_copy_unmapped(pkt, (uint32_t)out.size(), 0, out.data()), 0);
    return out;
}

class Encap : public Sdp {
protected:
    void SetUp() override
    {
        Sdp::SetUp();
        memcpy(port(KR_LTL_SDP)->mac, kPortMac.data(), 6);
        kr_port_entry_t *vm = port(kVm);
        ASSERT_NE(vm, nullptr);
        vm->if_index = vm->veth_if_index = 0x1A000060;
        ASSERT_NE(port(kDst), nullptr);
        for (uint16_t n : {kL2, kPellam, kNoVersion, kFerrox, kFerrox2})
            ASSERT_NO_FATAL_FAILURE(arp_knows(10, ip4(10, 9, 0, n), node_mac(n)));
        const uint8_t types[] = {0, 4, KR_VSN_TYPE_PELLAM, 4, 4, 4, KR_VSN_TYPE_FERROX, KR_VSN_TYPE_FERROX};
        for (uint16_t n : {kL2, kPellam, kNoVersion, kFerrox, kFerrox2})
            ASSERT_EQ(cfg({.index = n, .ip = ip4(10, 9, 0, n), .type = types[n], .bd = 10}), 0u) << n;
        // A segment bridge domain: the node's MAC is configured there.
        kr_bd_info_t info{};
        info.vdc = 1;
        info.vlan = 3000;
        info.swbd = 3000;
        info.bd_type = KR_BD_TYPE_VLAN;
        info.segment_id = 5001;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &info), 0u);
        seg_bd_ = (uint16_t)kr_vlan_primary_to_hwbd(3000);
        ASSERT_NE(seg_bd_, 0);
        kr_bd_table[seg_bd_].segment_id = 5001;
        ASSERT_EQ(cfg({.index = kSegNode, .ip = ip4(10, 9, 1, 5), .type = 4, .bd = seg_bd_}), 0u);
        ASSERT_EQ(vsn_mac(kSegNode, node_mac(kSegNode)), 0u);
        for (uint16_t n : {kL2, kPellam, kSegNode, kFerrox}) vsn(n).version = 1;
        vsn(kFerrox2).version = 2;
        vsn(kNoVersion).version = 0;
        vns_tun_seqno = 0;
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        for (kr_packet_ctx_t &c : ctxs_)
            if (c.platform_pkt != nullptr) kr_platform_free_packet(c.platform_pkt);
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "a packet was leaked";
        vmksim_FailClear();
        Sdp::TearDown();
    }
    // A context on a new packet holding 'frame' with 'headroom' bytes of room.
    kr_packet_ctx_t &ctx(const Bytes &frame, uint16_t node, uint16_t headroom = 128)
    {
        ctxs_.emplace_back();
        kr_packet_ctx_t &c = ctxs_.back();
        c = kr_packet_ctx_t{};
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), (uint32_t)frame.size(), headroom);
        EXPECT_NE(pkt, nullptr);
        kr_packet_take(&c, pkt);
        memcpy(c.dmac, frame.data(), 6);
        memcpy(c.smac, frame.data() + 6, 6);
        c.src_ltl = kVm;
        c.dest_ltl = kDst;
        c.vsn_index = node;
        c.vns_flags = KR_VNS_PKT_INGRESS;
        c.vns_counters = block_;
        c.vns_profile_id = 77;
        return c;
    }

    std::deque<kr_packet_ctx_t> ctxs_;
    uint8_t block_[43] = {};
    uint16_t seg_bd_ = 0;
    uint64_t live_ = 0;
};

// The 802.3 length up to 1500 and the type 0x8870 beyond, the LLC/SNAP words
// whatever the node's type, the node's MAC and the service port's; the
// context then describes the outer head.
TEST_F(Encap, OuterHeadAtTheLengthBoundary)
{
    struct Case {
        uint32_t wire_len;
        uint16_t node;
        uint16_t field;
    };
    const Case cases[] = {
        {1514, kL2, 0x05DC},
        {1515, kL2, 0x8870},
        {200, kPellam, 200 - 14},
        {1515, kPellam, 0x8870},
    };
    std::vector<Bytes> frames;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.wire_len);
        kr_packet_ctx_t &x = ctx(udp_frame(c.wire_len - kV1Overhead), c.node);
        uint32_t status = 7;
        ASSERT_EQ(vs_tun_encap(&x, &status, KR_LANYX_REQUEST), 0);
        const Bytes f = frame_of(x.platform_pkt);
        ASSERT_EQ(f.size(), c.wire_len);
        EXPECT_EQ(mac_at(&f[0]), node_mac(c.node));
        EXPECT_EQ(mac_at(&f[6]), kPortMac) << "the service port's MAC, also for a Pellam node";
        EXPECT_EQ(kr_get_be16(&f[12]), c.field);
        EXPECT_EQ(hex(&f[14], 8), "aaaa0302a7c30136");
        EXPECT_EQ(hex(&f[kV1Overhead], 14), hex(udp_frame(c.wire_len - kV1Overhead).data(), 14))
            << "the frame itself behind the overhead";
        EXPECT_EQ(x.length, c.wire_len);
        EXPECT_EQ(mac_at(x.dmac), node_mac(c.node));
        EXPECT_EQ(mac_at(x.smac), kPortMac);
        EXPECT_EQ(x.ethertype, c.field);
        EXPECT_EQ(x.hdr_len, 14);
        EXPECT_EQ(x.l2_valid | x.l3_valid | x.l4_valid, 0);
        EXPECT_EQ(x.nh.raw, nullptr);
        EXPECT_EQ(x.dest_ltl, kDst);
        frames.push_back(f);
    }
    const std::string seen = tshark(frames, "-e eth.len -e eth.type -e llc.dsap -e llc.ssap -e llc.oui -e llc.pid");
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed: the heads were checked byte by byte only";
    // tshark prints the OUI as a number: 174019 is 02-A7-C3.
    EXPECT_EQ(seen, "1500,,0xaa,0xaa,174019,0x0136\n"
                    ",0x8870,0xaa,0xaa,174019,0x0136\n"
                    "186,,0xaa,0xaa,174019,0x0136\n"
                    ",0x8870,0xaa,0xaa,174019,0x0136\n");
}

// What the service-node peer makes of the engine's frames: each request is
// taken (outer head, header and its CRC) and answered once, its sequence
// number as the engine gave it, the egress direction as sent.
std::string peer_path() { return std::string(KR_TEST_SOURCE_DIR) + "/peers/service_node/service_node.py"; }

struct PeerRun {
    Texts answers;   // per request, the answer lines before its "."
    Texts log;
};
PeerRun run_peer(const std::vector<Bytes> &frames)
{
    PeerRun run;
    char in[] = "/tmp/lanyx_peer_in_XXXXXX", log[] = "/tmp/lanyx_peer_log_XXXXXX";
    const int a = mkstemp(in), b = mkstemp(log);
    if (a < 0 || b < 0) return run;
    close(a);
    close(b);
    if (FILE *f = fopen(in, "w")) {
        for (const Bytes &x : frames) fprintf(f, "%s\n", hex(x.data(), x.size()).c_str());
        fclose(f);
    }
    const std::string cmd = "/usr/bin/python3 " + peer_path() + " --mode pipe --log " + log + " < " + in;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char line[8192];
        std::string pending;
        while (fgets(line, sizeof line, p) != nullptr) {
            std::string l = line;
            if (!l.empty() && l.back() == '\n') l.pop_back();
            if (l == ".") {
                run.answers.push_back(pending);
                pending.clear();
            } else {
                pending += (pending.empty() ? "" : " ") + l.substr(0, 24);
            }
        }
        pclose(p);
    }
    if (FILE *f = fopen(log, "r")) {
        char line[16384];
        while (fgets(line, sizeof line, f) != nullptr) run.log.push_back(line);
        fclose(f);
    }
    unlink(in);
    unlink(log);
    return run;
}

TEST_F(Encap, ServiceNodePeerTakesTheFrames)
{
    std::vector<Bytes> frames;
    for (uint32_t wire : {1514u, 1515u, 160u}) {
        kr_packet_ctx_t &x = ctx(udp_frame(wire - kV1Overhead), wire == 160 ? kPellam : kL2);
        if (wire == 160) x.vns_flags = KR_VNS_PKT_EGRESS;
        uint32_t status = 0;
        ASSERT_EQ(vs_tun_encap(&x, &status, KR_LANYX_REQUEST), 0);
        ASSERT_EQ(status, wire > 1514 ? 1u : 0u);
        // An unfinished header is the list stage's to finish before it leaves.
        if (status != 0) {
            vs_lanyxencap_t r{};
            ASSERT_EQ(vs_retrieve_ops[1](kr_platform_packet_data_header(x.platform_pkt) + 22, &r), 0);
            r.payload_length = (uint16_t)(wire - kV1Overhead);
            vs_updateheader_ops[1](&x, x.platform_pkt, 0, &r);
        }
        frames.push_back(frame_of(x.platform_pkt));
    }
    const PeerRun run = run_peer(frames);
    ASSERT_EQ(run.answers.size(), frames.size()) << "one answer block per frame";
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(run.answers[i].empty()) << "a response to each request";
    }
    size_t taken = 0;
    for (const std::string &l : run.log) {
        if (l.find("\"dir\": \"rx\"") == std::string::npos) continue;
        EXPECT_EQ(l.find("\"error\""), std::string::npos) << l;
        EXPECT_NE(l.find("\"type\": 1,"), std::string::npos) << l;
        EXPECT_NE(l.find("\"sequence\": " + std::to_string(taken + 1) + ","), std::string::npos) << l;
        EXPECT_NE(l.find(taken == 2 ? "\"direction\": 1" : "\"direction\": 0"), std::string::npos) << l;
        taken++;
    }
    EXPECT_EQ(taken, frames.size());
}

// The outer-head writer: the record's own source MAC (the list stage's road
// for Pellam nodes) or the service port's; a node without a MAC and a service
// port without an entry are refused before anything is written.
TEST_F(Encap, OuterHeadWriterSources)
{
    uint8_t head[22];
    vs_lanyxencap_t r{};
    r.pdu_type = KR_LANYX_REQUEST;
    r.node.index = kPellam;
    r.frame_len = 100;
    r.flags = KR_LANYX_F_OWN_SMAC;
    memcpy(r.mac, kVmMac.data(), 6);
    ASSERT_EQ(vns_tun_add_l2_encap(head, &r), 0);
    EXPECT_EQ(mac_at(head + 6), kVmMac);
    EXPECT_EQ(mac_at(head), node_mac(kPellam));
    EXPECT_EQ(kr_get_be16(head + 12), 86);
    r.flags = 0;
    ASSERT_EQ(vns_tun_add_l2_encap(head, &r), 0);
    EXPECT_EQ(mac_at(head + 6), kPortMac);

    memset(head, 0xEE, sizeof head);
    r.node.index = kUnusable;
    EXPECT_EQ(vns_tun_add_l2_encap(head, &r), 1) << "no MAC for the node";
    r.node.index = kL2;
    uint8_t rec[4];
    kr_put_le32(rec, 0);
    ASSERT_EQ(kr_destroy_port(KR_LTL_SDP, rec), 0);
    EXPECT_EQ(vns_tun_add_l2_encap(head, &r), 2) << "no service port";
    EXPECT_EQ(hex(head, 22), std::string(44, 'e')) << "nothing written";
}

// Room in front of the frame: in place with headroom, else a clone with 128
// bytes of room, the old packet freed; the clone's and its pull's failures
// leave the frame with the caller and leak nothing.
TEST_F(Encap, RoomInPlaceOrInAClone)
{
    const Bytes inner = udp_frame(300);
    kr_packet_ctx_t &in_place = ctx(inner, kL2, 100);
    vmk_PktHandle *before = in_place.platform_pkt;
    uint32_t status = 0;
    ASSERT_EQ(vs_tun_encap(&in_place, &status, KR_LANYX_REQUEST), 0);
    EXPECT_EQ(in_place.platform_pkt, before);
    EXPECT_EQ(vmk_PktGetHeadroomLen(before), 100 - kV1Overhead);

    kr_packet_ctx_t &cloned = ctx(inner, kL2, 0);
    const uint64_t live = vmksim_PktLiveCount();
    ASSERT_EQ(vs_tun_encap(&cloned, &status, KR_LANYX_REQUEST), 0);
    EXPECT_EQ(vmksim_PktLiveCount(), live) << "the clone replaces the packet";
    EXPECT_EQ(vmk_PktGetHeadroomLen(cloned.platform_pkt), 128 - kV1Overhead);
    const Bytes f = frame_of(cloned.platform_pkt);
    ASSERT_EQ(f.size(), inner.size() + kV1Overhead);
    EXPECT_TRUE(std::equal(inner.begin(), inner.end(), f.begin() + kV1Overhead));

    kr_debug_print_lanyxtun |= KR_LVL_DEBUG;
    struct Failure {
        const char *function;
        uint32_t count;
        const char *message;
    };
    const Failure failures[] = {
        {"vmk_PktPartialCopyWithHeadroom", 1, "{00060-->00061} ENCAP (I) New pkt-alloc failed (len 300)"},
        {"vmk_PktPullHeadroom", 1, "{00060-->00061} ENCAP (I) New pkt-pull failed"},
    };
    for (const Failure &c : failures) {
        SCOPED_TRACE(c.function);
        kr_packet_ctx_t &x = ctx(inner, kL2, 0);
        vmk_PktHandle *pkt = x.platform_pkt;
        const uint64_t n = vmksim_PktLiveCount();
        dp_test::log_clear();
        vmksim_FailNext(c.function, VMK_NO_MEMORY, c.count);
        EXPECT_EQ(vs_tun_encap(&x, &status, KR_LANYX_REQUEST), -1);
        vmksim_FailClear();
        EXPECT_EQ(x.platform_pkt, pkt) << "the frame stays with the caller";
        EXPECT_EQ(vmksim_PktLiveCount(), n);
        EXPECT_EQ(frame_of(pkt), inner);
        EXPECT_GT(dp_test::log_count(c.message), 0);
    }
    kr_debug_print_lanyxtun &= ~KR_LVL_DEBUG;
}

// Nodes the engine refuses, the frame untouched.
TEST_F(Encap, RefusedNodes)
{
    kr_debug_print_lanyxtun |= KR_LVL_DEBUG;
    struct Case {
        uint16_t node;
        const char *message;
    };
    const Case cases[] = {
        {kNoVersion, nullptr},
        {kUnusable, "{00060-->00061} ENCAP (I) vsn does not exist"},
        {256, "{00060-->00061} ENCAP (I) vsn does not exist"},
        {0, "{00060-->00061} ENCAP (I) vsn does not exist"},
    };
    const Bytes inner = udp_frame(120);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.node);
        kr_packet_ctx_t &x = ctx(inner, c.node);
        dp_test::log_clear();
        uint32_t status = 5;
        EXPECT_EQ(vs_tun_encap(&x, &status, KR_LANYX_REQUEST), -1);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(frame_of(x.platform_pkt), inner);
        if (c.message != nullptr) {
            EXPECT_GT(dp_test::log_count(c.message), 0);
        } else {
            EXPECT_EQ(dp_test::log_count("ENCAP"), 0) << "version 0 is refused without a message";
        }
    }
    kr_packet_ctx_t &none = ctx(inner, kL2);
    kr_platform_free_packet(none.platform_pkt);
    none.platform_pkt = nullptr;
    uint32_t status = 0;
    EXPECT_EQ(vs_tun_encap(&none, &status, KR_LANYX_REQUEST), -1);
    EXPECT_GT(dp_test::log_count("{00060-->00061} ENCAP Bad pkt"), 0);
    EXPECT_EQ(vns_tun_seqno.load(), 0u) << "no number spent on a refused frame";
    kr_debug_print_lanyxtun &= ~KR_LVL_DEBUG;
}

// Numbers follow one another from 1, and the header carries them.
TEST_F(Encap, ConsecutiveSequenceNumbers)
{
    uint32_t status = 0;
    for (uint32_t want = 1; want <= 3; want++) {
        kr_packet_ctx_t &x = ctx(udp_frame(100), kL2);
        ASSERT_EQ(vs_tun_encap(&x, &status, KR_LANYX_REQUEST), 0);
        EXPECT_EQ(vns_tun_seqno.load(), want);
        const Bytes f = frame_of(x.platform_pkt);
        EXPECT_EQ(kr_get_be32(&f[22 + 8]), want);
    }
    EXPECT_EQ(vns_tun_next_seqno(), 4u) << "control packets draw from the same counter";
}

// At most 1514 less the overhead fits one frame (status 0, header finished);
// one byte more is left to the list stage (status bit 0, header unfinished).
// A segment bridge domain keeps 50 bytes for the overlay head; options count
// only toward a Ferrox node of version 2 and are dropped otherwise.
TEST_F(Encap, LengthLimits)
{
    const uint32_t vlan_limit = 1514 - kV1Overhead, seg_limit = vlan_limit - 50;
    struct Case {
        uint16_t node;
        uint32_t len;
        uint8_t opt_words;
        uint32_t status;
    };
    const Case cases[] = {
        {kL2, vlan_limit, 0, 0},
        {kL2, vlan_limit + 1, 0, 1},
        {kSegNode, seg_limit, 0, 0},
        {kSegNode, seg_limit + 1, 0, 1},
        {kFerrox, vlan_limit, 3, 0},   // version 1: the options are not kept
        {kL2, 64, 2, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.node) + " " + std::to_string(c.len));
        kr_packet_ctx_t &x = ctx(udp_frame(c.len), c.node);
        x.vns_opt_words = c.opt_words;
        uint32_t status = 9;
        ASSERT_EQ(vs_tun_encap(&x, &status, KR_LANYX_REQUEST), 0);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(x.vns_opt_words, 0);
        const Bytes f = frame_of(x.platform_pkt);
        ASSERT_EQ(f.size(), c.len + kV1Overhead);
        EXPECT_EQ(mac_at(&f[0]), node_mac(c.node));
        // Finished: the version byte leads the wire form; unfinished, each
        // word is still in host order, the version byte last of its word.
        EXPECT_EQ(f[22 + (c.status != 0 ? 3 : 0)], 1) << "finished iff status 0";
    }
    // A Ferrox node at version 2 keeps its options' room: two option words
    // lower the length a frame may have by 8 bytes.
    const uint32_t v2_limit = 1514 - vs_encap_overhead(2, 0, KR_LANYX_REQUEST, 0) - 8;
    for (const uint32_t len : {v2_limit, v2_limit + 1}) {
        SCOPED_TRACE(len);
        kr_packet_ctx_t &v2 = ctx(udp_frame(len), kFerrox2);
        v2.vlan = 10;   // the platform-context block names the frame's VLAN
        v2.vns_opt_words = 2;
        uint32_t status = 9;
        ASSERT_EQ(vs_tun_encap(&v2, &status, KR_LANYX_REQUEST), 0);
        EXPECT_EQ(v2.vns_opt_words, 2);
        EXPECT_EQ(status, len > v2_limit ? 1u : 0u);
    }
    kr_packet_ctx_t &nameless = ctx(udp_frame(100), kFerrox2);
    uint32_t status = 0;
    EXPECT_EQ(vs_tun_encap(&nameless, &status, KR_LANYX_REQUEST), -1) << "no VLAN or segment for the block";
}

// Overheads per mode and the option words of the flags.
TEST_F(Encap, OverheadsAndOptionWords)
{
    EXPECT_EQ(vs_encap_overhead(1, 0, KR_LANYX_REQUEST, 0), kV1Overhead);
    EXPECT_EQ(vs_encap_overhead(1, 1, KR_LANYX_REQUEST, 0), 42 + 52u);
    EXPECT_EQ(vs_encap_overhead(0, 0, KR_LANYX_REQUEST, 0), 0xFFFFFFFFu) << "version 0 has no header";
    EXPECT_EQ(vs_encap_overhead(5, 0, KR_LANYX_REQUEST, 0), 0xFFFFFFFFu) << "no version above 2";
    EXPECT_EQ(vs_encap_verprobe_overhead(0), 30u);
    EXPECT_EQ(vs_encap_verprobe_overhead(1), 50u);
    const std::pair<uint32_t, uint8_t> opts[] = {{0, 1}, {0x04, 2}, {0x10, 3}, {0x14, 4}, {0x0B, 1}};
    for (auto [flags, words] : opts) {
        kr_packet_ctx_t c{};
        vns_calculate_options_len(&c, flags);
        EXPECT_EQ(c.vns_opt_words, words) << flags;
    }
}

// The outer IPv4 and UDP lengths and a header checksum that tshark accepts,
// for a plain header and one with options.
TEST_F(Encap, OuterIpLengthsAndChecksum)
{
    std::vector<Bytes> frames;
    for (uint8_t ihl : {5, 6}) {
        Bytes f(42 + 4 * (ihl - 5) + 60, 0);
        memcpy(f.data(), kOtherMac.data(), 6);
        memcpy(f.data() + 6, kPortMac.data(), 6);
        kr_put_be16(&f[12], 0x0800);
        f[14] = (uint8_t)(0x40 | ihl);
        f[22] = 64;
        f[23] = 17;
        kr_put_be16(&f[24], 0xBEEF);   // stale
        kr_put_be32(&f[26], ip4(10, 0, 0, 1));
        kr_put_be32(&f[30], ip4(10, 9, 0, 1));
        if (ihl == 6) kr_put_be32(&f[34], 0x01010100);   // NOP options
        const uint32_t udp = 14 + 4 * ihl;
        kr_put_be16(&f[udp], 40000);
        kr_put_be16(&f[udp + 2], 19999);
        vmk_PktHandle *pkt = vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0);
        ASSERT_NE(pkt, nullptr);
        const uint16_t ip_len = (uint16_t)(f.size() - 14);
        vns_tun_set_outer_iplen(nullptr, pkt, ip_len);
        const Bytes out = frame_of(pkt);
        kr_platform_free_packet(pkt);
        EXPECT_EQ(kr_get_be16(&out[16]), ip_len);
        EXPECT_EQ(kr_get_be16(&out[38]), ip_len - 20) << "at bytes 38-39 whatever the header length";
        uint32_t sum = 0;
        for (uint32_t i = 0; i < 4u * ihl; i += 2) sum += kr_get_be16(&out[14 + i]);
        while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
        EXPECT_EQ(sum, 0xFFFFu) << "the header sums to all ones";
        frames.push_back(out);
    }
    const std::string seen = tshark(frames, "-o ip.check_checksum:TRUE -e ip.len -e ip.checksum.status");
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed: the checksum was checked by sum only";
    EXPECT_EQ(seen, "88,1\n92,1\n") << "status 1: good";
}

// The dump: two bytes per group, 32 bytes per line with the line's offset,
// at most 256 bytes, an empty line last; nothing without tracing.
TEST_F(Encap, HexDumpLines)
{
    Bytes data(300);
    for (size_t i = 0; i < data.size(); i++) data[i] = (uint8_t)i;
    dp_test::log_clear();
    vns_packet_hex_dump(data.data(), 35);
    EXPECT_EQ(dp_test::log_count("0000:"), 0) << "tracing is off";
    kr_debug_print_lanyxtun |= KR_LVL_DEBUG;
    vns_packet_hex_dump(data.data(), 35);
    Texts lines = dp_test::log_lines();
    ASSERT_GE(lines.size(), 3u);
    const size_t n = lines.size();
    EXPECT_NE(lines[n - 3].find("0000:0001 0203 0405 0607 0809 0a0b 0c0d 0e0f 1011 1213 1415 1617 1819 1a1b 1c1d "
                                "1e1f "),
              std::string::npos)
        << lines[n - 3];
    EXPECT_NE(lines[n - 2].find("0020:2021 22"), std::string::npos) << lines[n - 2];
    dp_test::log_clear();
    vns_packet_hex_dump(data.data(), (uint32_t)data.size());
    lines = dp_test::log_lines();
    EXPECT_GT(dp_test::log_count("00e0:e0e1 "), 0);
    EXPECT_EQ(dp_test::log_count("0100:"), 0) << "256 bytes at most";
    kr_debug_print_lanyxtun &= ~KR_LVL_DEBUG;
}

// Stripping the front of a packet, and a request for more than it holds.
TEST_F(Encap, DownsizeStripsTheFront)
{
    const Bytes inner = udp_frame(200);
    vmk_PktHandle *pkt = vmksim_PktCreate(inner.data(), 200, 200, 0);
    ASSERT_NE(pkt, nullptr);
    EXPECT_EQ(vns_tun_downsize_pkt(pkt, 201), nullptr);
    ASSERT_EQ(vns_tun_downsize_pkt(pkt, kV1Overhead), pkt);
    EXPECT_EQ(frame_of(pkt), Bytes(inner.begin() + kV1Overhead, inner.end()));
    kr_platform_free_packet(pkt);
}

}  // namespace

namespace {

constexpr uint32_t kUplink = 17, kIntf = 520;
constexpr uint16_t kL3 = 8, kL3Checked = 9, kUplinkVlan = 2000;
constexpr uint32_t kIntfIp = 0x0A140001, kNodeIp = 0x0A140064, kMtu = 1500;
const Mac kIntfMac = {0x02, 0x00, 0x00, 0x00, 0x02, 0x08}, kNextHop = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint32_t kL3Overhead = 42 + 52;

int l3_receive(kr_packet_ctx_t *) { return 0; }

// Layer-3 nodes behind the real layer-3 module: the service client with one
// interface on the uplink's VLAN, the node's address known to the ARP cache
// there, the uplink's MTU 1500. Frames the engine injects are recorded as
// they enter the switch: the service port and the destination port each
// have a host port of their own.
class EncapL3 : public Encap {
protected:
    void SetUp() override
    {
        Encap::SetUp();
        ASSERT_NO_FATAL_FAILURE(capture_.start());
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
        bd_ = (uint16_t)kr_vlan_primary_to_hwbd(kUplinkVlan);
        ASSERT_NE(bd_, 0);
        l3_port(kUplink)->mtu = kMtu;
        memcpy(l3_port(kIntf)->mac, kIntfMac.data(), 6);
        uint32_t sv = 0;
        ASSERT_EQ(bridge_rtinsert(&ft, kNextHop.data(), 0, kUplink, &sv, bd_), 0);
        ASSERT_EQ(bridge_rtinsert(&ft, kIntfMac.data(), 0, kIntf, &sv, bd_), 0);
        kr_arp_in_learn(bd_, kNodeIp, kNextHop.data());
        kr_arp_in_learn(bd_, kNodeIp + 1, kNextHop.data());
        const kr_l3_intf_t intf{kIntf, kIntfIp, 0};
        ASSERT_EQ(kr_l3_add_intf((uint32_t)id, &intf), 0);
        for (uint16_t n : {kL3, kL3Checked}) {
            ASSERT_EQ(cfg({.index = n, .l3 = 1, .ip = n == kL3 ? kNodeIp : kNodeIp + 1, .type = 4}), 0u) << n;
            vsn(n).version = 1;
            vsn(n).l3_frag_check = n == kL3Checked ? 1 : 0;
        }
        // The frames' own bridge domain, where their destination is a VM.
        uint32_t sv2 = 0;
        ASSERT_EQ(bridge_rtinsert(&ft, kOtherMac.data(), 0, kDst, &sv2, 10), 0);
        for (uint32_t i = 0; i < 2; i++) {
            kr_veth_plessor_entry_t &r = kr_veth_plessor_table[KR_VETH_PLESSOR_PORTS - 2 - i];
            saved_plessor_[i] = r;
            host_ports_[i] = dp_test::host_port(VMKSIM_PORT_VNIC, i == 0 ? "sdp" : "vm61");
            ASSERT_NE(host_ports_[i], 0u);
            r.port_id = host_ports_[i];
            r.ltl = i == 0 ? KR_LTL_SDP : kDst;
            r.in_use = 1;
        }
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        for (uint32_t i = 0; i < 2; i++) kr_veth_plessor_table[KR_VETH_PLESSOR_PORTS - 2 - i] = saved_plessor_[i];
        for (uint32_t id = 1; id <= KR_L3_MAX_CLIENTS; id++)
            if (kr_l3_table[id].in_use) kr_l3_mod_exit(id);
        kr_vns_sdp_l3_appid = saved_appid_;
        capture_.stop();
        Encap::TearDown();
    }
    static kr_port_entry_t *l3_port(uint32_t ltl)
    {
        kr_port_entry_t *e = port(ltl);
        e->native_vlan = e->cp_info.native_vlan = kUplinkVlan;
        e->port_mode = e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
        e->cp_info.cbl_state = e->cbl_state = 1;
        e->cp_info.port_state = e->port_state = KR_PORT_STATE_UP;
        return e;
    }

    overlay_test::InjectCapture capture_;
    uint16_t bd_ = 0;
    uint32_t saved_appid_ = 0;
    kr_veth_plessor_entry_t saved_plessor_[2]{};
    vmk_PortID host_ports_[2]{};
};

// Ethernet, IPv4 and UDP to the node on port 19999 in front of the lanyx
// header at byte 42; the frame keeps its destination LTL.
TEST_F(EncapL3, UdpHeadToTheNode)
{
    std::vector<Bytes> frames;
    for (uint32_t len : {64u, 1000u}) {
        SCOPED_TRACE(len);
        const Bytes inner = udp_frame(len);
        kr_packet_ctx_t &x = ctx(inner, kL3);
        uint32_t status = 3;
        ASSERT_EQ(vs_tun_encap(&x, &status, KR_LANYX_REQUEST), 0);
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(x.dest_ltl, kDst);
        const Bytes f = frame_of(x.platform_pkt);
        ASSERT_EQ(f.size(), len + kL3Overhead);
        EXPECT_EQ(mac_at(&f[0]), kNextHop);
        EXPECT_EQ(mac_at(&f[6]), kIntfMac);
        EXPECT_EQ(kr_get_be16(&f[12]), 0x0800);
        EXPECT_EQ(kr_get_be16(&f[16]), f.size() - 14);
        EXPECT_EQ(kr_get_be32(&f[26]), kIntfIp);
        EXPECT_EQ(kr_get_be32(&f[30]), kNodeIp);
        EXPECT_EQ(kr_get_be16(&f[36]), 19999);
        EXPECT_EQ(kr_get_be16(&f[38]), f.size() - 14 - 20);
        EXPECT_TRUE(std::equal(inner.begin(), inner.end(), f.begin() + kL3Overhead));
        EXPECT_EQ(x.ethertype, 0x0800);
        EXPECT_EQ(f[42], 1) << "the finished version-1 header at byte 42";
        EXPECT_EQ(f[43], KR_LANYX_REQUEST);
        frames.push_back(f);
    }
    const std::string seen =
        tshark(frames, "-o ip.check_checksum:TRUE -e ip.dst -e udp.dstport -e ip.len -e udp.length -e ip.checksum.status");
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed: the heads were checked byte by byte only";
    EXPECT_EQ(seen, "10.20.0.100,19999,144,124,1\n10.20.0.100,19999,1080,1060,1\n");
}

int sh(const std::string &cmd) { return system((cmd + " >/dev/null 2>&1").c_str()); }

// The Linux stack of a namespace holding the node's address takes the frame
// on the far end of a veth as the uplink's wire: a UDP socket bound to
// port 19999 there receives the lanyx header and the frame, from the
// interface's address. A wrong length or header checksum would be dropped.
// The service-node peer, bound there in its layer-3 mode, then takes the
// same datagram as a request.
TEST_F(EncapL3, LinuxStackOfTheNodeReceivesTheDatagram)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
    if (sh("command -v ip") != 0) GTEST_SKIP() << "iproute2 (ip) is not installed";
    const std::string id = std::to_string(getpid()), ns = "lxn" + id, near = "lxh" + id;
    ASSERT_EQ(sh("ip netns add " + ns), 0);
    struct Cleanup {
        std::string ns, near;
        int sock = -1;
        FILE *peer = nullptr;
        ~Cleanup()
        {
            if (sock >= 0) close(sock);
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
    char mac_text[32] = {};
    if (FILE *m = popen(("ip netns exec " + ns + " cat /sys/class/net/" + ns + "/address").c_str(), "r")) {
        if (fgets(mac_text, sizeof mac_text, m) == nullptr) mac_text[0] = 0;
        pclose(m);
    }
    unsigned v[6];
    ASSERT_EQ(sscanf(mac_text, "%x:%x:%x:%x:%x:%x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]), 6) << mac_text;

    const int sock = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
    ASSERT_GE(sock, 0);
    cleanup.sock = sock;
    sockaddr_ll sll{};
    sll.sll_family = AF_PACKET;
    sll.sll_protocol = htons(ETH_P_ALL);
    sll.sll_ifindex = (int)if_nametoindex(near.c_str());
    ASSERT_GT(sll.sll_ifindex, 0);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr *>(&sll), sizeof sll), 0);

    const std::string receiver =
        "import socket\n"
        "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
        "s.bind(('10.20.0.100', 19999))\n"
        "s.settimeout(5)\n"
        "print('READY', flush=True)\n"
        "try:\n"
        "    d, a = s.recvfrom(65535)\n"
        "    print(a[0], d.hex(), flush=True)\n"
        "except socket.timeout:\n"
        "    print('TIMEOUT', flush=True)\n";
    cleanup.peer = popen(("ip netns exec " + ns + " /usr/bin/python3 -c \"" + receiver + "\"").c_str(), "r");
    ASSERT_NE(cleanup.peer, nullptr);
    std::string line(4096 * 2, '\0');
    ASSERT_NE(fgets(line.data(), (int)line.size(), cleanup.peer), nullptr);
    ASSERT_EQ(std::string(line.c_str()), "READY\n");

    const Bytes inner = udp_frame(300);
    kr_packet_ctx_t &x = ctx(inner, kL3);
    uint32_t status = 0;
    ASSERT_EQ(vs_tun_encap(&x, &status, KR_LANYX_REQUEST), 0);
    Bytes f = frame_of(x.platform_pkt);
    for (int i = 0; i < 6; i++) f[i] = (uint8_t)v[i];   // the next hop is the namespace
    ASSERT_EQ(send(sock, f.data(), f.size(), 0), (ssize_t)f.size());

    ASSERT_NE(fgets(line.data(), (int)line.size(), cleanup.peer), nullptr);
    std::string got = line.c_str();
    if (!got.empty() && got.back() == '\n') got.pop_back();
    EXPECT_EQ(got, "10.20.0.1 " + hex(&f[42], f.size() - 42)) << "the lanyx header and the frame, from the interface";

    // The service-node peer in the namespace's place takes the request.
    char log[] = "/tmp/lanyx_l3_log_XXXXXX";
    const int lf = mkstemp(log);
    ASSERT_GE(lf, 0);
    close(lf);
    FILE *node = popen(("sh -c 'echo $$; exec timeout 20 ip netns exec " + ns + " /usr/bin/python3 " + peer_path() +
                        " --mode l3 --bind 10.20.0.100 --log " + log + "'")
                           .c_str(),
                       "r");
    ASSERT_NE(node, nullptr);
    char pid_line[32] = {}, ready[32] = {};
    const bool started = fgets(pid_line, sizeof pid_line, node) != nullptr && fgets(ready, sizeof ready, node) != nullptr;
    const pid_t node_pid = (pid_t)atoi(pid_line);
    std::string rx;
    if (started && std::string(ready) == "ready\n") {
        EXPECT_EQ(send(sock, f.data(), f.size(), 0), (ssize_t)f.size());
        for (int i = 0; i < 50 && rx.empty(); i++) {
            usleep(100000);
            if (FILE *l = fopen(log, "r")) {
                char line[16384];
                while (fgets(line, sizeof line, l) != nullptr)
                    if (strstr(line, "\"dir\": \"rx\"") != nullptr) rx = line;
                fclose(l);
            }
        }
    }
    if (node_pid > 0) kill(node_pid, SIGTERM);
    pclose(node);
    unlink(log);
    ASSERT_EQ(std::string(ready), "ready\n");
    EXPECT_EQ(rx.find("\"error\""), std::string::npos) << rx;
    EXPECT_NE(rx.find("\"type\": 1,"), std::string::npos) << rx;
    EXPECT_NE(rx.find("\"source\": \"10.20.0.1\""), std::string::npos) << rx;
}

// Past the uplink's MTU: a node without the fragmentation check has the
// sender told the MTU left after the overhead (ICMP 3/4, entering from the
// frame's destination port when that is a VM's, else from the service port),
// counted in slot 39, the frame freed. A node with the check, or a large TCP
// frame due for segmentation, is encapsulated for the list stage instead;
// anything else over the MTU is refused and left with the caller.
TEST_F(EncapL3, TooBigForTheUplink)
{
    const uint32_t fits = kMtu - 28 - 52;   // UDP and IPv4 heads, lanyx header
    struct Case {
        const char *name;
        uint16_t node;
        uint16_t bd;
        uint8_t proto;
        bool tso;
        int rc;
        uint32_t status;
        int icmp_port;   // index into host_ports_, -1 none
    };
    const Case cases[] = {
        {"fits", kL3, 10, 17, false, 0, 0, -1},
        {"answered from the VM's port", kL3, 10, 17, false, -1, 0, 1},
        {"answered from the service port", kL3, 0, 17, false, -1, 0, 0},
        {"checked node", kL3Checked, 10, 17, false, 0, 1, -1},
        {"segmented TCP", kL3, 10, 6, true, 0, 1, -1},
    };
    kr_debug_print_lanyxtun |= KR_LVL_DEBUG;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t len = c.rc == 0 && c.status == 0 ? fits : fits + 1;
        const Bytes inner = udp_frame(len, kVmMac, c.proto);
        kr_packet_ctx_t &x = ctx(inner, c.node);
        x.bd = c.bd;
        if (c.tso) {
            // As the segmentation check marks a large TCP frame.
            kr_platform_packet_set_large_tcp(x.platform_pkt, 1400);
            x.vns_flags |= KR_VNS_PKT_SEGMENT;
        }
        memset(block_, 0, sizeof block_);
        const uint64_t live = vmksim_PktLiveCount();
        uint32_t status = 9;
        dp_test::log_clear();
        EXPECT_EQ(vs_tun_encap(&x, &status, KR_LANYX_REQUEST), c.rc);
        EXPECT_EQ(status, c.status);
        const std::vector<overlay_test::Injected> got = overlay_test::InjectCapture::take(c.icmp_port >= 0 ? 1 : 0);
        if (c.icmp_port < 0) {
            EXPECT_TRUE(got.empty());
            ASSERT_NE(x.platform_pkt, nullptr);
            EXPECT_EQ(frame_of(x.platform_pkt).size(), len + kL3Overhead);
            EXPECT_EQ(block_[39], 0);
            continue;
        }
        EXPECT_EQ(x.platform_pkt, nullptr) << "the frame is freed";
        EXPECT_EQ(vmksim_PktLiveCount(), live - 1);
        EXPECT_EQ(block_[39], 1);
        EXPECT_GT(dp_test::log_count("ENCAP (I) sending ICMP too big"), 0);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].port, host_ports_[c.icmp_port]);
        const Bytes &f = got[0].frame;
        ASSERT_EQ(f.size(), 14u + 20 + 8 + 20 + 8);
        EXPECT_EQ(mac_at(&f[0]), kVmMac);
        EXPECT_EQ(mac_at(&f[6]), kIntfMac);
        EXPECT_EQ(kr_get_be32(&f[26]), kIntfIp);
        EXPECT_EQ(kr_get_be32(&f[30]), ip4(10, 1, 0, 5));
        EXPECT_EQ(f[34], 3);
        EXPECT_EQ(f[35], 4);
        EXPECT_EQ(kr_get_be16(&f[40]), kMtu - kL3Overhead) << "the MTU less the overhead";
        EXPECT_EQ(hex(&f[42], 28), hex(&inner[14], 28)) << "the frame's IPv4 header and 8 bytes quoted";
        const std::string seen =
            tshark({f}, "-o ip.check_checksum:TRUE -e icmp.type -e icmp.code -e icmp.mtu -e ip.checksum.status");
        if (have("tshark")) {
            // The answer's header checksum, then the quoted one's.
            EXPECT_EQ(seen, "3,4," + std::to_string(kMtu - kL3Overhead) + ",1,1\n");
        }
    }
    kr_debug_print_lanyxtun &= ~KR_LVL_DEBUG;

    // A frame of a segment without a VM behind its destination: the answer
    // is wrapped for the segment and enters from the service port on the
    // overlay interface's VLAN.
    kr_l2lisp_act_xfaces[0] = {kIntf, kIntfIp, 0, 0, 0};
    l2lisp_num_act_xfaces = 1;
    {
        const Bytes inner = udp_frame(fits + 1);
        kr_packet_ctx_t &x = ctx(inner, kL3);
        x.bd = 0;
        x.segment_id = 5001;
        memset(block_, 0, sizeof block_);
        uint32_t status = 0;
        EXPECT_EQ(vs_tun_encap(&x, &status, KR_LANYX_REQUEST), -1);
        EXPECT_EQ(x.platform_pkt, nullptr);
        EXPECT_EQ(block_[39], 1);
        const std::vector<overlay_test::Injected> got = overlay_test::InjectCapture::take(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].port, host_ports_[0]);
        EXPECT_EQ(got[0].vlan, kUplinkVlan);
        const Bytes &f = got[0].frame;
        ASSERT_EQ(f.size(), 50u + 70);
        EXPECT_EQ(f[42], 0x08) << "a VXLAN header with its segment";
        EXPECT_EQ(kr_get_be32(&f[46]) >> 8, 5001u) << "the frame's segment";
        EXPECT_EQ(mac_at(&f[50]), kVmMac);
        EXPECT_EQ(f[50 + 34], 3);
        EXPECT_EQ(f[50 + 35], 4);
        EXPECT_EQ(kr_get_be16(&f[50 + 40]), kMtu - kL3Overhead);
    }
    l2lisp_num_act_xfaces = 0;
    memset(kr_l2lisp_act_xfaces, 0, sizeof kr_l2lisp_act_xfaces);

    // Not IPv4: refused with the module's result, the frame left as it was.
    Bytes other = udp_frame(fits + 1);
    kr_put_be16(&other[12], 0x88B5);
    kr_packet_ctx_t &x = ctx(other, kL3);
    uint32_t status = 0;
    kr_debug_print_lanyxtun |= KR_LVL_DEBUG;
    EXPECT_EQ(vs_tun_encap(&x, &status, KR_LANYX_REQUEST), -1);
    kr_debug_print_lanyxtun &= ~KR_LVL_DEBUG;
    EXPECT_GT(dp_test::log_count("ENCAP (I) ERROR adding l3 encap 13"), 0);
    ASSERT_NE(x.platform_pkt, nullptr);
}

}  // namespace
