// The service stages on packet contexts of the stand-in's packets, with the
// service data path started and a bound port whose path holds one layer-2
// node: what passes stage 2 untouched, the first frame of a bound port
// redirected in lanyx encapsulation, the verdict routine as a table, the
// egress redirection of stage 23, the unmatchable byte after a cached egress
// verdict of stage 23 or 28, stage 22 with lanyx frames written byte by
// byte as a node sends them, ping replies and notification 29, the list
// function's failures, and an over-sized frame toward a layer-3 node whose
// packet the encapsulation has already freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "kr_l3_module.h"
#include "kr_platform.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krl2table.h"
#include "krpacket.h"
#include "krpixmtable.h"
#include "krport_link.h"
#include "krporttable.h"
#include "krsdp_neighbours.h"
#include "krsdpfm.h"
#include "krsdptun.h"
#include "lanyx_ctrl_util.h"
#include "lanyx_test_util.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;
using lanyx_test::cat;
using lanyx_test::crc16;
using lanyx_test::CtxPtr;
using lanyx_test::ipv4_checksum;

// SetUp binds kVm to kPath, so a frame with kVm as its source is an ingress frame of a bound port
// and one with it as its destination an egress frame. kOther has no path unless a test binds it.
constexpr uint32_t kVm = 60, kOther = 61;
// The port node 1 sends from; a layer-3 service interface and its address.
constexpr uint32_t kNodePort = 62, kSvcIntf = 521, kSvcIp = 0x0A140002;
// Paths are numbered apart from nodes: path 1 holds node 1, path 2 of the Pellam test holds node
// 3, and path 3 of the layer-3 fixture holds node 2.
constexpr uint16_t kNode = 1, kL3Node = 2, kPellamNode = 3, kPath = 1;
constexpr uint16_t kBd = 10;
// SetUp writes this MAC into the service port's entry, which makes it the outer source of a
// redirected frame and the destination of the frames a node sends.
const Mac kPortMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x06};
// The last octet is the port number in hex: 0x3c is port 60 and 0x3d is port 61.
const Mac kVmMac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x3c}, kOtherMac = {0x00, 0x50, 0x56, 0x00, 0x00, 0x3d};
const Mac kNodeMac = {0x00, 0x0c, 0x29, 0x00, 0x00, 0x01};
// The layer-3 node's next hop, behind port kOther; the gateway, behind its own port.
const Mac kHopMac = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66}, kGwMac = {0x00, 0x00, 0x0c, 0x9f, 0xf0, 0x01};
// The gateway needs a port apart from kOther, where the next hop lives, so that a frame with the
// gateway's MAC can also be sent in on the wrong port.
constexpr uint32_t kGwPort = 63;
// SetUp maps this global number to local port kVm. Response headers carry it as the source for
// ingress and as the destination for egress, and the path is found through it.
constexpr uint32_t kVmGltl = 0x01000060;   // the bound port as a node names it
// The stage mask expected after a redirection on egress and after an injected ingress frame is
// sent on. An injected egress frame gets 0x40040080 instead, the same mask without bits 20 and 21.
constexpr uint32_t kFromLayer2 = 0x40340080, kListBase = 0x40000001;
constexpr uint8_t kFin = 0x01, kSyn = 0x02, kRst = 0x04, kAck = 0x10;

Mac mac_at(const uint8_t *p) { return {p[0], p[1], p[2], p[3], p[4], p[5]}; }

// An untagged IPv4 frame of 'len' bytes: TCP with 'tcp_flags', or another protocol.
Bytes ip_frame(uint8_t proto, uint8_t tcp_flags = kSyn, uint32_t len = 80, const Mac &smac = kVmMac,
               const Mac &dmac = kOtherMac)
{
    // The fields below are written through raw pointers, so 'len' must cover them: the TCP flags
    // are frame byte 47, which needs at least 48 bytes.
    Bytes f(len, 0);
    memcpy(f.data(), dmac.data(), 6);
    memcpy(f.data() + 6, smac.data(), 6);
    kr_put_be16(f.data() + 12, 0x0800);
    uint8_t *ip = f.data() + 14;
    ip[0] = 0x45;
    // The IP length leaves out the 14-byte Ethernet header: an 80-byte frame announces 66.
    kr_put_be16(ip + 2, (uint16_t)(len - 14));
    ip[8] = 64;
    ip[9] = proto;
    kr_put_be32(ip + 12, ip4(10, 1, 0, 5));
    kr_put_be32(ip + 16, ip4(10, 1, 0, 6));
    // The sum covers the IPv4 header alone, so it has to follow the addresses above, while the
    // transport bytes written below cannot make it stale. A test that changes an address must
    // compute it again.
    ipv4_checksum(ip);
    // The ports are written whatever the protocol. For ICMP the first two bytes are then
    // overwritten with type and code, so this has to come before the branches.
    kr_put_be16(ip + 20, 5000);
    kr_put_be16(ip + 22, 80);
    if (proto == 6) {
        // A data offset of 5 words, a 20-byte TCP header without options.
        ip[32] = 0x50;
        ip[33] = tcp_flags;
    } else if (proto == 17) {
        // The UDP length counts from the UDP header on, past 14 bytes of Ethernet and 20 of IPv4:
        // 46 for an 80-byte frame.
        kr_put_be16(ip + 24, (uint16_t)(len - 34));
    } else if (proto == 1) {
        ip[20] = 8;   // echo request
        ip[21] = 0;
    }
    return f;
}

Bytes arp_request()
{
    // The ARP fields end at byte 42 and the rest is zero padding up to the shortest Ethernet
    // frame, 60 bytes without its check sequence. The target MAC in bytes 32 to 37 stays zero, as
    // a request does not know it.
    Bytes f(60, 0);
    memset(f.data(), 0xFF, 6);
    memcpy(f.data() + 6, kVmMac.data(), 6);
    kr_put_be16(f.data() + 12, 0x0806);
    kr_put_be16(f.data() + 14, 1);
    kr_put_be16(f.data() + 16, 0x0800);
    f[18] = 6;
    f[19] = 4;
    kr_put_be16(f.data() + 20, 1);
    memcpy(f.data() + 22, kVmMac.data(), 6);
    kr_put_be32(f.data() + 28, ip4(10, 1, 0, 5));
    kr_put_be32(f.data() + 38, ip4(10, 1, 0, 6));
    return f;
}

// A version-1 header as a node writes it, in wire form, its CRC taken over
// the word-reversed form. Response fields at their wire offsets; a ping
// reply's from byte 20.
struct Header {
    // Selects both the header's length and which of the fields below bytes() writes: 2 is a
    // response and 6 a ping reply. Other types get the common fields alone, the rest of the header
    // staying zero.
    uint8_t type = 2;
    // The low three bits are the header version.
    uint8_t byte0 = 1;
    uint8_t direction = 0;    // high nibble of byte 20: 0 ingress
    uint16_t resp_flags = 0;  // bit 2: injected
    uint8_t verdict = 1;      // 2 bits: 1 permit, 0 deny
    // The port numbers of the redirected frame. The defaults describe an ingress frame from the
    // bound port; an egress case has to put kVmGltl into dst instead.
    uint32_t src = kVmGltl;
    uint32_t dst = KR_LTL_SDP;
    uint16_t node = kNode;
    uint32_t flow_id = 0;
    // Matches the default length of ip_frame(), which the response tests append behind the header.
    // An inner frame of another length needs this set as well.
    uint16_t payload_len = 80;
    // A ping reply.
    uint16_t ping_index = 0, text_len = 10, ping_bd = 0, cmd_id = 0;
    uint32_t seq = 0, ping_ip = 0;
    uint64_t sent = 0;
    Bytes bytes() const
    {
        // Bytes beyond the common 20, indexed by type minus 1. A response takes 32 more, 52 in
        // all, and a ping reply 24 more, 44 in all, which is exactly where the last field written
        // for each of them ends. A type outside 1 to 10 gets the 20 common bytes.
        static constexpr size_t ext[10] = {32, 32, 0, 8, 24, 24, 0, 0, 32, 0};
        Bytes h(20 + (type >= 1 && type <= 10 ? ext[type - 1] : 0), 0);
        h[0] = byte0;
        h[1] = type;
        kr_put_be32(&h[8], 77);
        kr_put_be16(&h[12], payload_len);
        if (type == 2) {
            // The direction goes into the high nibble, so egress (1) becomes 0x10.
            h[20] = (uint8_t)(direction << 4);
            h[21] = verdict;
            kr_put_be16(&h[22], resp_flags);
            kr_put_be32(&h[28], src);
            kr_put_be32(&h[32], dst);
            kr_put_be16(&h[36], node);
            kr_put_be32(&h[48], flow_id);
        } else if (type == 6) {
            kr_put_be16(&h[20], ping_index);
            kr_put_be16(&h[22], text_len);
            kr_put_be32(&h[24], seq);
            kr_put_be16(&h[28], ping_bd);
            kr_put_be16(&h[30], cmd_id);
            kr_put_be32(&h[32], ping_ip);
            // The 64-bit time is sent low word first, each word big-endian: 0xABCD in the upper
            // half arrives as 00 00 AB CD in bytes 40 to 43.
            kr_put_be32(&h[36], (uint32_t)sent);
            kr_put_be32(&h[40], (uint32_t)(sent >> 32));
        }
        // The CRC is taken while its own field is still zero and over a copy whose 4-byte words
        // are reversed; the result then goes into the wire form. Every header length here is a
        // multiple of four, so the loop leaves no tail unreversed. A field changed after this
        // point makes the CRC wrong, which the bad-CRC case uses.
        Bytes host = h;
        for (size_t w = 0; w + 4 <= host.size(); w += 4) std::reverse(host.begin() + (long)w, host.begin() + (long)w + 4);
        kr_put_be16(&h[16], crc16(host.data(), host.size()));
        return h;
    }
};

// The 22-byte layer-2 head from the node to the service port.
Bytes l2_head(const Mac &src = kNodeMac)
{
    // 14 bytes of Ethernet header, then 8 bytes that begin with the LLC/SNAP pattern AA AA 03. The
    // tests of redirected frames expect the same 8 bytes in what the stages send.
    Bytes b(22, 0);
    memcpy(&b[0], kPortMac.data(), 6);
    memcpy(&b[6], src.data(), 6);
    kr_put_be16(&b[12], 0x8870);
    b[14] = 0xAA;
    b[15] = 0xAA;
    b[16] = 0x03;
    b[17] = 0x02;
    b[18] = 0xA7;
    b[19] = 0xC3;
    kr_put_be16(&b[20], 0x0136);
    return b;
}

// The 42-byte layer-3 head from a node at 'src' to 'dst', UDP port 19999,
// with 'payload' bytes to follow, from the next hop's MAC 'smac'.
Bytes l3_head(uint32_t src, uint32_t dst, size_t payload, const Mac &smac = kHopMac)
{
    // 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP. 'payload' only enters the length fields: for
    // an 8-byte version PDU the IP length is 36 and the UDP length 16. The UDP checksum stays
    // zero, which in IPv4 means that none was computed.
    Bytes b(42, 0);
    memcpy(&b[0], kPortMac.data(), 6);
    memcpy(&b[6], smac.data(), 6);
    kr_put_be16(&b[12], 0x0800);
    uint8_t *ip = &b[14];
    ip[0] = 0x45;
    kr_put_be16(ip + 2, (uint16_t)(28 + payload));
    ip[8] = 64;
    ip[9] = 17;
    kr_put_be32(ip + 12, src);
    kr_put_be32(ip + 16, dst);
    ipv4_checksum(ip);
    kr_put_be16(ip + 20, 19999);
    kr_put_be16(ip + 22, 19999);
    kr_put_be16(ip + 24, (uint16_t)(8 + payload));
    return b;
}

// Fixture with node 1 on path 1 and port kVm bound to it. Tests get their contexts from ctx(),
// which keeps ownership, call a stage directly and then look at the packet, the context and the
// node's counters. TearDown releases what the stages left and compares the number of live packets,
// so every test here also checks packet ownership.
class Stages : public Sdp {
protected:
    void SetUp() override
    {
        Sdp::SetUp();
        memcpy(port(KR_LTL_SDP)->mac, kPortMac.data(), 6);
        ASSERT_NE(port(kVm), nullptr);
        ASSERT_NE(port(kOther), nullptr);
        ASSERT_NO_FATAL_FAILURE(arp_knows(kBd, ip4(10, 9, 0, 1), kNodeMac));
        ASSERT_EQ(cfg({.index = kNode, .ip = ip4(10, 9, 0, 1), .type = 4, .bd = kBd}), 0u);
        ASSERT_EQ(vsn_mac(kNode, kNodeMac), 0u);
        // Frames from the node are taken only when they come in on the port its MAC is known on,
        // so the stage 22 tests send theirs from kNodePort.
        ASSERT_NO_FATAL_FAILURE(mac_on_port(kBd, kNodeMac, kNodePort));
        ASSERT_NO_FATAL_FAILURE(service_interface(kSvcIntf, kSvcIp));
        // No version exchange runs here, so the header version is set by hand; a node without one
        // has its frames fail encapsulation and dropped.
        vsn(kNode).version = 1;
        // The path has to exist before the port is bound to it on the next line.
        ASSERT_EQ(define({.index = kPath, .svcs = {{kNode, 77}}}), 0u);
        ASSERT_EQ(bind(kVm, kPath), 0);
        uint8_t buf[4];
        kr_put_le32(buf, kVm);
        ASSERT_EQ(kr_pixm_gltl_set_lltl(kVmGltl, buf), 0);
        vns_tun_seqno = 0;
        // Taken last, so that packets made during the set-up do not count as leaks. A derived
        // fixture that does more set-up has to take it again.
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        // A context's packet is released in one way only. When the list is not empty the packet is
        // on it, perhaps with others, and freeing the list covers it; freeing it singly too would
        // be a double free. A null platform_pkt means that the packet is already gone.
        for (CtxPtr &c : ctxs_)
            if (c->platform_pkt != nullptr) {
                if (c->pktlist != nullptr && kr_platform_pktlist_size(c->pktlist) != 0)
                    kr_platform_pktlist_free(c->pktlist);
                else
                    kr_platform_free_packet(c->platform_pkt);
            }
        // The packet list lives inside the context's own memory, so the contexts go only after
        // their packets have been released.
        ctxs_.clear();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "a packet was leaked or freed twice";
        Sdp::TearDown();
    }
    // A context over a new packet of 'frame' from 'src' toward 'dest', in
    // bridge domain 10.
    kr_packet_ctx_t *ctx(const Bytes &frame, uint32_t src, uint32_t dest)
    {
        // The packet list sits behind the context in the same block, hence the larger size.
        // aligned_alloc needs a multiple of the alignment, so the size is rounded up to 64: 1000
        // would become 1024.
        size_t size = KR_PACKET_CTX_LIST_OFFSET + kr_platform_pktlist_struct_size();
        size = (size + 63) & ~(size_t)63;
        void *mem = std::aligned_alloc(64, size);
        memset(mem, 0, size);
        auto *c = static_cast<kr_packet_ctx_t *>(mem);
        kr_init_packet_context(c);
        // The fixture owns the context from here on. The raw pointer returned to the test stays
        // valid until TearDown.
        ctxs_.emplace_back(c);
        // The last argument is the headroom in front of the frame. The longest head these tests
        // see put there is 94 bytes, 42 of outer headers and 52 of lanyx, so 128 is enough.
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), (uint32_t)frame.size(), 128);
        EXPECT_NE(pkt, nullptr);
        kr_packet_setup_context(c, pkt, src);
        // The set-up call takes only the source port. The destination, bridge domain and VLAN that
        // the stages work with are filled in by hand.
        c->dest_ltl = dest;
        c->bd = kBd;
        c->vlan = kr_bd_table[kBd].vlan;
        return c;
    }
    static Bytes bytes_of(const kr_packet_ctx_t *c)
    {
        // Needs a context that still has its packet, so it must not be called after a stage that
        // freed it.
        Bytes out(kr_platform_packet_length(c->platform_pkt));
        EXPECT_EQ(kr_platform_copy_unmapped(c->platform_pkt, (uint32_t)out.size(), 0, out.data()), 0);
        return out;
    }
    static uint64_t total(uint32_t index)
    {
        // The counters are unsigned and cannot cancel out, so a sum of zero shows that no slot was
        // touched.
        uint64_t n = 0;
        for (uint64_t v : counters(index)) n += v;
        return n;
    }

    std::deque<CtxPtr> ctxs_;
    uint64_t live_ = 0;
};

// ---- Stage 2 ------------------------------------------------------------------------------------------

TEST_F(Stages, FramesStage2LeavesAlone)
{
    // 'marks' is the si_tag the frame arrives with: bit 0 says handled on ingress, bit 1 handled
    // on egress. Either one alone is enough for stage 2 to leave the frame alone.
    struct Case {
        const char *name;
        Bytes frame;
        uint32_t src;
        uint32_t marks;
    };
    const Case cases[] = {
        {"ARP request from the bound port", arp_request(), kVm, 0},
        {"TCP SYN sent by the service-insertion port", ip_frame(6), KR_LTL_SDP, 0},
        {"TCP SYN handled on egress already", ip_frame(6), kVm, 2},
        {"TCP SYN handled on ingress already", ip_frame(6), kVm, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_packet_ctx_t *x = ctx(c.frame, c.src, kOther);
        x->si_tag = c.marks;
        EXPECT_EQ(kr_vns_sdp_ingress_stage(x), 0u);
        // Compared from the first byte: a redirection puts its head in front, so it would show
        // here even if the original frame followed it intact.
        EXPECT_EQ(hex(bytes_of(x).data(), c.frame.size()), hex(c.frame.data(), c.frame.size())) << "not redirected";
        EXPECT_EQ(x->src_ltl, c.src);
        EXPECT_EQ(x->dest_ltl, kOther);
        // The ingress mark is set even when nothing was done, including on the frame that arrived
        // with the egress mark alone.
        EXPECT_NE(x->si_tag & 1, 0u) << "handled on ingress";
        EXPECT_EQ(total(kNode), 0u) << "nothing counted";
        EXPECT_EQ(x->vns_counters, nullptr);
        EXPECT_EQ(x->vns_result, nullptr);
    }
}

TEST_F(Stages, FirstSynOfABoundPortLeavesEncapsulatedTowardTheNode)
{
    const Bytes syn = ip_frame(6, kSyn);
    kr_packet_ctx_t *x = ctx(syn, kVm, kOther);
    // Works out to 0x40340080, the value of kFromLayer2.
    x->stage_mask = 0x40340081 & ~1u;
    const uint32_t rc = kr_vns_sdp_ingress_stage(x);
    ASSERT_EQ(rc, 0u);
    const Bytes out = bytes_of(x);
    // 80 bytes of frame, 22 of layer-2 head and 52 of request header: 154.
    ASSERT_EQ(out.size(), syn.size() + 22 + 52);
    EXPECT_EQ(mac_at(&out[0]), kNodeMac);
    EXPECT_EQ(mac_at(&out[6]), kPortMac);
    EXPECT_EQ(hex(&out[14], 8), "aaaa0302a7c30136");
    EXPECT_EQ(out[22] & 7, 1) << "header version 1";
    EXPECT_EQ(out[23], KR_LANYX_REQUEST);
    EXPECT_EQ(hex(&out[22 + 52], syn.size()), hex(syn.data(), syn.size())) << "the frame behind the header";
    EXPECT_EQ(x->vlan, kr_bd_table[kBd].vlan);
    EXPECT_EQ(x->bd, kBd);
    EXPECT_EQ(x->src_ltl, KR_LTL_SDP);
    EXPECT_EQ(x->dest_ltl, kOther) << "the destination is restored";
    EXPECT_EQ(x->cos, 6);
    EXPECT_EQ(x->orig_src_ltl, 0u);
    EXPECT_EQ(x->vns_counters, nullptr);
    EXPECT_EQ(x->vns_result, nullptr);
    EXPECT_NE(x->si_tag & 1, 0u);
    const std::vector<uint64_t> n = counters(kNode);
    // Slot 0 counts the flow manager consulted and slot 1 the redirection. Checking all 43 slots
    // also catches a frame counted somewhere it should not be.
    for (uint32_t slot = 0; slot < 43; slot++) EXPECT_EQ(n[slot], slot <= 1 ? 1u : 0u) << "slot " << slot;
    // The flow manager's slot-0 flow, its id in the request.
    EXPECT_NE(kr_get_be32(&out[22 + 48]), 0u);
    EXPECT_NE(x->vns_flags & KR_VNS_PKT_NEW_FLOW, 0);
}

// ---- The verdict ------------------------------------------------------------------------------------------

// The frame at position 0 of its one-node path, as stage 2 or 23 leaves it
// for the verdict.
struct Walked {
    // After kr_vns_sdp_pkt_init() the context works on 'block' and 'res', so a Walked has to
    // outlive the calls made on its context. The context itself stays with the fixture until
    // TearDown, which touches only its packet.
    kr_packet_ctx_t *x;
    // One byte for each counter slot, for this frame alone; the node's own counters are the 64-bit
    // ones that counters() returns.
    uint8_t block[43] = {};
    kr_vns_sdp_result_t res{};
};

TEST_F(Stages, VerdictTable)
{
    // Outside the 43 slots, so the comparison in the slot loop is false for each of them and
    // nothing is expected.
    constexpr uint32_t kNoSlot = 99;
    // One row is run in eight ways: ingress or egress, fail mode open or closed, fresh or back
    // from a node. Action 3 on a fresh ingress frame counts slot 5, and back from a node slot 3;
    // on egress these are 19 and 17. Apart from slot 31, which serves both directions, an egress
    // slot in this table is its ingress slot plus 14.
    struct Row {
        uint8_t action;
        uint32_t result_closed, result_open;
        uint32_t slot, slot_back, slot_e, slot_back_e;   // counted (ingress, egress; fresh or back from a node)
        uint32_t extra, extra_e;                         // a second slot when the node's fail mode is open
        // Whether the frame goes on to the next position of its path; otherwise it stays at
        // position 0.
        bool moves;
    };
    const Row rows[] = {
        {0, 1, 0, 31, 31, 31, 31, 1, 15, false},
        {1, 1, 1, 6, 4, 20, 18, kNoSlot, kNoSlot, false},
        {2, 1, 1, kNoSlot, kNoSlot, kNoSlot, kNoSlot, kNoSlot, kNoSlot, false},
        {3, 0, 0, 5, 3, 19, 17, kNoSlot, kNoSlot, true},
        {4, 0, 0, 13, 13, 27, 27, kNoSlot, kNoSlot, true},
        {5, 0, 0, 1, 1, 15, 15, kNoSlot, kNoSlot, false},
        {6, 1, 1, kNoSlot, kNoSlot, kNoSlot, kNoSlot, kNoSlot, kNoSlot, false},
        {9, 1, 1, kNoSlot, kNoSlot, kNoSlot, kNoSlot, kNoSlot, kNoSlot, false},
    };
    for (const Row &r : rows)
        for (bool ingress : {true, false})
            for (bool open : {false, true})
                for (bool back : {false, true}) {
                    SCOPED_TRACE("action " + std::to_string(r.action) + (ingress ? " ingress" : " egress") +
                                 (open ? " fail-open" : " fail-closed") + (back ? " back from a node" : ""));
                    // The node is shared by all combinations, so the flag is written both ways and
                    // nothing carries over from the previous one.
                    if (open)
                        kr_vsn_flags_set(vsn(kNode).flags, KR_VSN_FAILMODE_OPEN);
                    else
                        kr_vsn_flags_clear(vsn(kNode).flags, KR_VSN_FAILMODE_OPEN);
                    ASSERT_EQ(vns_clear_pktstats(kNode), 0);
                    Walked w;
                    // An egress frame swaps the MACs as well as the ports, so that it is addressed
                    // to the bound port.
                    w.x = ingress ? ctx(ip_frame(6), kVm, kOther) : ctx(ip_frame(6, kSyn, 80, kOtherMac, kVmMac), kOther, kVm);
                    ASSERT_EQ(kr_vns_sdp_pkt_init(w.x, w.block, &w.res, ingress ? 2 : 23), 0);
                    uint32_t drop = 9;
                    // Resolves position 0 of the path to its node. The verdict routine works on
                    // the vsn_index this leaves in the context.
                    ASSERT_EQ(kr_vns_sdp_svcpath_validate_vsn(w.x, ingress, &drop), 0);
                    ASSERT_EQ(w.x->vsn_index, kNode);
                    if (back) w.x->vns_flags |= KR_VNS_PKT_FROM_VSN;
                    EXPECT_EQ(kr_vns_sdp_egress_redirect_packet(w.x, r.action, ingress),
                              open ? r.result_open : r.result_closed);
                    // Ingress walks the path upwards and egress downwards. The position is an
                    // 8-bit value, so one step down from 0 gives 255.
                    const uint8_t moved = ingress ? 1 : 255;
                    EXPECT_EQ(w.x->vns_position, r.moves ? moved : 0);
                    // The action is recorded for the position the frame was at, whether or not it
                    // moved on.
                    EXPECT_EQ(w.res.cached_actions[0], r.action);
                    // A frame that moved on has its block folded into the node.
                    const std::vector<uint64_t> folded = counters(kNode);
                    const uint32_t slot = ingress ? (back ? r.slot_back : r.slot) : (back ? r.slot_back_e : r.slot_e);
                    const uint32_t extra = open ? (ingress ? r.extra : r.extra_e) : kNoSlot;
                    for (uint32_t s = 0; s < 43; s++) {
                        // Action 0 with fail-open shows both terms: a fresh egress frame expects
                        // one count in slot 31 and another in slot 15, that of a redirection.
                        const uint64_t want = (s == slot ? 1 : 0) + (s == extra ? 1 : 0);
                        // The two are added because a frame that moved on has its counts in the
                        // node, while one that stayed has them still in its block. A block folded
                        // but not cleared would show up as 2.
                        EXPECT_EQ(w.block[s] + folded[s], want) << "slot " << s;
                    }
                }
}

TEST_F(Stages, AbortLetsOnlyResetsThrough)
{
    struct Case {
        const char *name;
        Bytes frame;
        bool injected;
        uint32_t result;
    };
    // A plain frame gets past an abort only as a TCP reset. For a frame marked as injected the
    // protocol decides: TCP and ICMP pass, UDP does not.
    const Case cases[] = {
        {"TCP RST", ip_frame(6, kRst | kAck), false, 0},
        {"TCP SYN", ip_frame(6, kSyn), false, 1},
        {"UDP", ip_frame(17), false, 1},
        {"injected TCP", ip_frame(6, kAck), true, 0},
        {"injected ICMP", ip_frame(1), true, 0},
        {"injected UDP", ip_frame(17), true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Walked w;
        w.x = ctx(c.frame, kVm, kOther);
        ASSERT_EQ(kr_vns_sdp_pkt_init(w.x, w.block, &w.res, 2), 0);
        uint32_t drop = 0;
        ASSERT_EQ(kr_vns_sdp_svcpath_validate_vsn(w.x, true, &drop), 0);
        if (c.injected) w.x->vns_flags |= KR_VNS_PKT_INJECTED;
        EXPECT_EQ(kr_vns_sdp_egress_redirect_packet(w.x, VNS_ACTION_ABORT, true), c.result);
        // A frame let through moves to the next position exactly as a permitted one does; a
        // refused one stays where it was.
        EXPECT_EQ(w.x->vns_position, c.result == 0 ? 1 : 0);
    }
}

TEST_F(Stages, LocalActionOfANodesVerdict)
{
    // A verdict is two bits wide, so these four values cover it. Value 3 falls to deny, the same
    // as 0.
    const uint8_t want[4] = {VNS_ACTION_DENY, VNS_ACTION_PERMIT, VNS_ACTION_ABORT, VNS_ACTION_DENY};
    for (uint8_t v = 0; v < 4; v++) EXPECT_EQ(vns_localaction_map(v), want[v]) << (int)v;
    EXPECT_EQ(kr_vns_sdp_get_bd(kBd), &kr_bd_table[kBd]);
    EXPECT_EQ(kr_vns_sdp_get_bd(4000), nullptr) << "not in use";
    // Remembers where the log ends now, so that only lines written by the next call can satisfy
    // the search below.
    const size_t from = vmksim_LogLines("dravik").size();
    EXPECT_EQ(kr_vns_sdp_get_bd(4102), nullptr);
    const std::vector<vmksim_LogLine> lines = vmksim_LogLines("dravik");
    EXPECT_TRUE(std::any_of(lines.begin() + (long)from, lines.end(),
                            [](const vmksim_LogLine &l) { return l.text.find("hwbd < KR_MAX_HWBDS") != std::string::npos; }));
}

// ---- Stage 23 -----------------------------------------------------------------------------------------------

TEST_F(Stages, FrameToABoundPortIsRedirectedOnEgress)
{
    const Bytes syn = ip_frame(6, kSyn, 80, kOtherMac, kVmMac);
    kr_packet_ctx_t *x = ctx(syn, kOther, kVm);
    // Any value but zero will do: the redirection has to clear it, which would not show if it
    // started at zero.
    x->orig_src_ltl = 17;
    // Bit 30 is the only stage pending. The redirection replaces the mask with kFromLayer2, which
    // sends the encapsulated frame through the layer-2 lookup again.
    x->stage_mask = 1u << 30;
    const uint32_t rc = kr_vns_sdp_transp_egress_stage(x);
    ASSERT_EQ(rc, 0u);
    const Bytes out = bytes_of(x);
    ASSERT_EQ(out.size(), syn.size() + 22 + 52);
    EXPECT_EQ(mac_at(&out[0]), kNodeMac);
    EXPECT_EQ(x->stage_mask, kFromLayer2) << "again from the layer-2 lookup";
    EXPECT_EQ(x->list_stage_mask, kListBase);
    EXPECT_EQ(x->src_ltl, KR_LTL_SDP);
    EXPECT_EQ(x->bd, kBd);
    EXPECT_EQ(x->cos, 6);
    EXPECT_EQ(x->orig_src_ltl, 0u);
    EXPECT_NE(x->si_tag & 2, 0u);
    EXPECT_EQ(x->vns_counters, nullptr);
    EXPECT_EQ(x->vns_result, nullptr);
    const std::vector<uint64_t> n = counters(kNode);
    // Egress counts sit 14 above the ingress ones: 14 for the flow manager consulted and 15 for
    // redirected.
    for (uint32_t slot = 0; slot < 43; slot++) EXPECT_EQ(n[slot], slot == 14 || slot == 15 ? 1u : 0u) << slot;

    // Handled on egress: a second pass leaves it as it is.
    const uint32_t mask = x->stage_mask;
    // The egress mark left by the first pass is what stops this one; without it the frame, already
    // encapsulated, would be taken for a new one and counted again.
    EXPECT_EQ(kr_vns_sdp_transp_egress_stage(x), 0u);
    EXPECT_EQ(x->stage_mask, mask);
    EXPECT_EQ(counters(kNode)[14], 1u);
}

TEST_F(Stages, EgressToAnUnusableNodeOrAPellamNode)
{
    // A Pellam node (at layer 3, up): stage 28 finishes the frame, nothing counted yet.
    ASSERT_EQ(cfg({.index = kPellamNode, .l3 = 1, .ip = ip4(10, 9, 0, 3), .type = KR_VSN_TYPE_PELLAM}), 0u);
    // No ping reply arrives in this test to bring the node up, so the flag and the header version
    // are set by hand.
    kr_vsn_flags_set(vsn(kPellamNode).flags, KR_VSN_UP);
    vsn(kPellamNode).version = 1;
    ASSERT_EQ(define({.index = 2, .svcs = {{kPellamNode, 78}}}), 0u);
    ASSERT_EQ(bind(kOther, 2), 0);
    const Bytes f = ip_frame(6, kSyn, 80, kVmMac, mac_of(3));
    kr_packet_ctx_t *x = ctx(f, KR_LTL_SDP + 11, kOther);
    ASSERT_EQ(kr_vns_sdp_transp_egress_stage(x), 0u);
    // Stage 23 only requests stage 28 by setting its bit in the mask. The egress mark stays clear,
    // since with it stage 28 would take the frame as handled.
    EXPECT_NE(x->stage_mask & (1u << 28), 0u);
    EXPECT_EQ(x->si_tag & 2, 0u) << "left to stage 28";
    EXPECT_EQ(x->vns_counters, nullptr);
    EXPECT_EQ(x->vns_result, nullptr);
    EXPECT_EQ(total(kPellamNode), 0u);
    // Stage 28 hands it to the Pellam node's list road, whose layer-2 head a
    // layer-3 node cannot take: the list function frees it.
    EXPECT_EQ(kr_vns_sdp_term_egress_stage(x), 0u);
    // The flow manager is consulted now, in stage 28, and slot 21 for dropped frames stays at zero
    // because the failure comes later, in the list function.
    EXPECT_EQ(counters(kPellamNode)[14], 1u);
    EXPECT_EQ(counters(kPellamNode)[21], 0u);
    EXPECT_NE(x->si_tag & 2, 0u);
    // The list function works on the context's packet list, so the packet is put there by hand
    // before the call. On failure it empties the list and clears platform_pkt, which leaves
    // TearDown nothing to free.
    kr_platform_pktlist_add_head(x->pktlist, x->platform_pkt);
    EXPECT_EQ(kr_vns_sdp_encap_list_stage(x, "TERM-EGRESS"), 1u);
    EXPECT_EQ(kr_platform_pktlist_size(x->pktlist), 0u);
    EXPECT_EQ(x->platform_pkt, nullptr);

    // Stage 28 for a frame whose node went away.
    kr_packet_ctx_t *y = ctx(f, KR_LTL_SDP + 11, kOther);
    // An index without a usable node behind it, as when the node was removed between stage 23 and
    // stage 28.
    y->vsn_index = 300;
    EXPECT_EQ(kr_vns_sdp_term_egress_stage(y), 1u);
    EXPECT_EQ(y->vns_counters, nullptr);
}

// The unmatchable byte after a cached deny, permit or passthru on egress: a
// node checking TCP state keeps every segment of a connection unmatchable;
// otherwise only FIN and RST stay so. A frame sent to the node keeps it.
TEST_F(Stages, UnmatchableAfterACachedEgressVerdict)
{
    struct Frame {
        const char *name;
        uint8_t proto, flags;
        uint8_t without_check, with_check;   // the byte after an applied verdict
    };
    // Only the TCP ACK row depends on the node's check: 0 without it and 1 with it. FIN and RST
    // keep the byte in both cases, and UDP and ICMP have no TCP state to watch.
    const Frame frames[] = {
        {"TCP ACK", 6, kAck, 0, 1},
        {"TCP FIN", 6, kFin | kAck, 1, 1},
        {"TCP RST", 6, kRst, 1, 1},
        {"UDP", 17, 0, 0, 0},
        {"ICMP echo", 1, 0, 0, 0},
    };
    const uint8_t actions[] = {VNS_ACTION_DENY, VNS_ACTION_PERMIT, VNS_ACTION_PASSTHRU, VNS_ACTION_REDIRECT};
    // Rises by one for each of the 80 combinations, from 6000 to 6079. Two of them on the same
    // flow would meet the verdict that the earlier one cached.
    uint16_t sport = 6000;
    for (uint32_t stage : {23u, 28u})
        for (bool check : {false, true})
            for (const Frame &fr : frames)
                for (uint8_t action : actions) {
                    SCOPED_TRACE("stage " + std::to_string(stage) + ", " + fr.name + ", " + vns_localaction_str(action) +
                                 (check ? ", node checks TCP state" : ""));
                    // Off while the flow is made, so that the first frame is handled alike in
                    // every combination; the value under test is set just before the second frame.
                    kr_vsn_set(vsn(kNode).tcp_state_check, 0);
                    Bytes f = ip_frame(fr.proto, fr.flags, 80, kOtherMac, kVmMac);
                    // A flow of its own: the port for layer 4, the address for ICMP.
                    kr_put_be16(&f[34], sport);
                    // Byte 29 is the last octet of the source address. Over the run it takes the
                    // values 112 to 191 without a repeat, so even flows without ports stay apart.
                    f[29] = (uint8_t)(sport++ & 0xFF);
                    ipv4_checksum(&f[14]);
                    // The flow's first frame goes to the node; its verdict is
                    // then cached with offload on both sides.
                    Bytes first = f;
                    // Byte 47 holds the TCP flags. The connection has to open with a SYN whatever
                    // segment the row tests afterwards.
                    if (fr.proto == 6) first[47] = kSyn;
                    kr_packet_ctx_t *a = ctx(first, kOther, kVm);
                    ASSERT_EQ(kr_vns_sdp_transp_egress_stage(a), 0u);
                    const Bytes out = bytes_of(a);
                    // Guards the next read: the flow id is at byte 48 of the request header,
                    // behind 22 bytes of layer-2 head, so in bytes 70 to 73.
                    ASSERT_GE(out.size(), 22u + 52u);
                    const uint32_t fid = kr_get_be32(&out[22 + 48]);
                    ASSERT_TRUE(vns_fid_valid(fid)) << fid;
                    vns_flowentry_t *fe = vns_flowtable[vns_id_index(fid)];
                    ASSERT_NE(fe, nullptr);
                    // The entry is shared with the flow manager, so it is changed under the lock
                    // of its own hash bucket.
                    vns_flow_hashtable_lock(fe->hash_index);
                    for (uint32_t i = 0; i < VNS_FLOW_CACHED_SVCS; i++) {
                        // Each cached position and both sides get the same action, so the outcome
                        // does not depend on which of them the stage reads for this direction.
                        fe->actions_a[i] = fe->actions_b[i] = action;
                        fe->offload_a[i] = fe->offload_b[i] = 1;
                    }
                    vns_flow_hashtable_unlock(fe->hash_index);
                    kr_vsn_set(vsn(kNode).tcp_state_check, check ? 1 : 0);

                    kr_packet_ctx_t *x = ctx(f, kOther, kVm);
                    // Declared outside the branch because the stage 28 call works on its block and
                    // result, which have to live until that call returns.
                    Walked w;
                    uint32_t rc = 0;
                    if (stage == 23) {
                        x->stage_mask = 1u << 30;
                        rc = kr_vns_sdp_transp_egress_stage(x);
                    } else {
                        // Stage 28 on the service fields stage 23 left.
                        w.x = x;
                        ASSERT_EQ(kr_vns_sdp_pkt_init(x, w.block, &w.res, 23), 0);
                        uint32_t drop = 9;
                        ASSERT_EQ(kr_vns_sdp_svcpath_validate_vsn(x, false, &drop), 0);
                        rc = kr_vns_sdp_term_egress_stage(x);
                    }
                    // Of the four actions only the deny drops the frame. The redirect returns 0
                    // too, so the length checked below tells it from an applied verdict.
                    EXPECT_EQ(rc, action == VNS_ACTION_DENY ? 1u : 0u);
                    // A redirect is not a verdict applied here, so the frame grows from 80 to 154
                    // bytes and stays unmatchable whatever its protocol or the node's check.
                    if (action == VNS_ACTION_REDIRECT) {
                        EXPECT_EQ(kr_platform_packet_length(x->platform_pkt), f.size() + 22 + 52) << "sent to the node";
                        EXPECT_EQ(x->unmatchable, 1);
                    } else {
                        EXPECT_EQ(kr_platform_packet_length(x->platform_pkt), f.size()) << "the cached verdict";
                        EXPECT_EQ(x->unmatchable, check ? fr.with_check : fr.without_check);
                    }
                }
    kr_vsn_set(vsn(kNode).tcp_state_check, 0);
}

// ---- Stage 22 -----------------------------------------------------------------------------------------------

TEST_F(Stages, WhatTheServicePortReceives)
{
    kr_debug_print_lanyx |= KR_LVL_DEBUG;
    struct Case {
        const char *name;
        Bytes frame;
        uint32_t result;
        std::vector<uint32_t> slots;   // counted into node 1
        const char *said;
    };
    const Bytes inner = ip_frame(6, kAck, 80, kVmMac, kOtherMac);
    auto pdu = [&](uint8_t type) { return cat(cat(l2_head(), Header{.type = type}.bytes()), inner); };
    Bytes version = l2_head();
    // Written by hand because a version PDU has 8 bytes, fewer than the 20 that Header writes at
    // the least. Byte 1 is the type, 8. Byte 2 lists versions; the refusal test sends 1 there to
    // have none in common.
    version.insert(version.end(), {0, 8, 2, 0, 0, 0, 0, 0});
    // Slot 29 counts a frame recognised as lanyx, 32 one that is not, 28 a failed decapsulation
    // and 30 a frame dropped here. The bad CRC therefore counts three: recognised, failed and
    // dropped.
    const Case cases[] = {
        {"a frame not in lanyx encapsulation", arp_request(), 1, {32, 30}, nullptr},
        {"type 1", pdu(1), 1, {29, 30}, "DECAP Invalid pdu_type 1"},
        {"type 3", pdu(3), 1, {29, 30}, "DECAP Invalid pdu_type 3"},
        {"type 5", pdu(5), 1, {29, 30}, "DECAP Invalid pdu_type 5"},
        {"type 7", pdu(7), 1, {29, 30}, "DECAP Invalid pdu_type 7"},
        {"type 9", pdu(9), 1, {29, 30}, "DECAP Invalid pdu_type 9"},
        {"notification", pdu(4), 1, {29, 30}, "NOTIFICATION PDU"},
        {"version", version, 1, {29, 30}, "VERSION PDU"},
        {"error", pdu(10), 1, {29, 30}, "ERROR PDU"},
        {"a bad CRC", cat(cat(l2_head(), [] { Bytes h = Header{}.bytes(); h[16] ^= 1; return h; }()), inner), 1,
         {29, 28, 30}, "DECAP-FAILED"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(vns_clear_pktstats(kNode), 0);
        kr_packet_ctx_t *x = ctx(c.frame, kNodePort, KR_LTL_SDP);
        // Set beforehand so that the counts land on node 1 even when the frame, like the ARP
        // request, names no node.
        x->vsn_index = kNode;
        dp_test::log_clear();
        EXPECT_EQ(kr_vns_sdp_intport_egress_stage(x), c.result);
        const std::vector<uint64_t> n = counters(kNode);
        for (uint32_t s = 0; s < 43; s++)
            EXPECT_EQ(n[s], std::count(c.slots.begin(), c.slots.end(), s) != 0 ? 1u : 0u) << "slot " << s;
        if (c.said != nullptr) {
            EXPECT_GT(dp_test::log_count(c.said), 0) << c.said;
        }
        EXPECT_EQ(x->vns_counters, nullptr);
        EXPECT_EQ(x->vns_result, nullptr);
    }
}

TEST_F(Stages, ResponsesToRedirectedFrames)
{
    kr_debug_print_lanyx |= KR_LVL_DEBUG;
    const Bytes inner = ip_frame(6, kAck, 80, kVmMac, kOtherMac);
    struct Case {
        const char *name;
        Header h;
        uint32_t result;
        uint32_t slot;       // 8 ingress, 22 egress
        const char *said;
        uint32_t src, stages, lists;   // after a re-injection (0: not checked)
    };
    // The bound port is looked up by the header's source on ingress and by its destination on
    // egress, which is why the egress cases move kVmGltl to dst. The case without a path names
    // kOther, which is not bound, as an ingress source.
    const Case cases[] = {
        {"ingress response", Header{}, 0, 8, "RESP-PDU", 0, 0, 0},
        {"egress response", Header{.direction = 1, .src = kOther, .dst = kVmGltl}, 0, 22, "RESP-PDU", 0, 0, 0},
        {"denied by the node", Header{.verdict = 0}, 1, 8, "RESP-PDU", 0, 0, 0},
        {"no path", Header{.src = kOther}, 1, 8, "DECAP MISSING-ID", 0, 0, 0},
        {"injected ingress frame", Header{.resp_flags = 0x04}, 0, 8, "recirculate", KR_LTL_SDP, kFromLayer2, kListBase},
        {"injected egress frame", Header{.direction = 1, .resp_flags = 0x04, .src = kOther, .dst = kVmGltl}, 0, 22,
         "recirculate", KR_LTL_SDP, 0x40040080, kListBase},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(vns_clear_pktstats(kNode), 0);
        // Cleared for each case, so that finding it set afterwards shows that this response set
        // it.
        kr_vsn_flags_clear(vsn(kNode).flags, KR_VSN_TRAFFIC);
        kr_packet_ctx_t *x = ctx(cat(cat(l2_head(), c.h.bytes()), inner), kNodePort, KR_LTL_SDP);
        dp_test::log_clear();
        const uint32_t rc = kr_vns_sdp_intport_egress_stage(x);
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(counters(kNode)[c.slot], 1u);
        // Slot 30 counts drops, so it equals the result: 1 for a refused frame and 0 for one that
        // goes on.
        EXPECT_EQ(counters(kNode)[30], c.result);
        EXPECT_GT(dp_test::log_count(c.said), 0) << c.said;
        if (c.result == 0) {
            EXPECT_NE(vsn(kNode).flags & KR_VSN_TRAFFIC, 0u) << "traffic seen";
        }
        // An injected frame enters the switch again as if the service port had sent it. Learning
        // is turned off, since otherwise the inner source MAC would be learned on the service port
        // instead of the port it lives on.
        if (c.src != 0) {
            EXPECT_EQ(x->src_ltl, c.src);
            EXPECT_EQ(x->stage_mask, c.stages);
            EXPECT_EQ(x->list_stage_mask, c.lists);
            EXPECT_EQ(x->no_learn, 1);
        }
        EXPECT_EQ(x->vns_counters, nullptr);
        EXPECT_EQ(x->vns_result, nullptr);
    }
}

TEST_F(Stages, PingReplies)
{
    ASSERT_EQ(cfg({.index = kL3Node, .l3 = 1, .ip = ip4(10, 20, 0, 2), .type = 4}), 0u);
    ASSERT_NO_FATAL_FAILURE(next_hop(kSvcIntf, kBd, ip4(10, 20, 0, 2), kHopMac, kOther));
    // The node starts down and with a credit of 1, so that the reply has to bring about both the
    // rise to 3 and the up flag.
    kr_vsn_flags_clear(vsn(kL3Node).flags, KR_VSN_UP);
    vsn(kL3Node).ping_credit = 1;
    // Throws away notices queued by the set-up; otherwise the later checks for an empty queue and
    // for a single notice would see them.
    dp_test::notify_take();
    lanyx_ctrl::Capture capture;
    ASSERT_NO_FATAL_FAILURE(capture.start());
    // Stops the capture on every way out of the test, including the early return of a failed
    // ASSERT.
    struct Stop {
        lanyx_ctrl::Capture &c;
        ~Stop() { c.stop(); }
    } stop{capture};
    capture.l3_reachable(ip4(10, 20, 0, 2));
    // Turns the captured frames into text, so that a mismatch prints readably. Asking for none,
    // with sent(0), is how the test shows that nothing was sent.
    const auto sent = [&capture](size_t n) {
        Texts out;
        for (const lanyx_ctrl::Sent &f : capture.take(n))
            out.push_back("type " + std::to_string(f.type()) + " to " + std::to_string(f.ip_dst()));
        return out;
    };

    // A usable layer-3 node comes up and is probed.
    dp_test::log_clear();
    const auto from_node = [](const Header &h) {
        const Bytes b = h.bytes();
        return cat(l3_head(ip4(10, 20, 0, 2), kSvcIp, b.size()), b);
    };
    kr_packet_ctx_t *x = ctx(from_node(Header{.type = 6, .ping_index = kL3Node, .ping_ip = ip4(10, 20, 0, 2)}),
                             kOther, kSvcIntf);
    // The stage judges a layer-3 frame by its outer addresses, so both decoders run first, the
    // Ethernet one before the one for the network header.
    kr_ether_decode_encap(x);
    kr_nh_decode_encap(x);
    EXPECT_EQ(kr_vns_sdp_intport_egress_stage(x), 0u);
    EXPECT_EQ(vsn(kL3Node).ping_credit, 3);
    EXPECT_NE(vsn(kL3Node).flags & KR_VSN_UP, 0u);
    EXPECT_GT(dp_test::log_count("{VSN-002} is up"), 0);
    EXPECT_EQ(sent(1), Texts{"type 7 to " + std::to_string(ip4(10, 20, 0, 2))}) << "a probe at layer 3";

    // Up already: the credit only.
    vsn(kL3Node).ping_credit = 2;
    // The reply is the same as before, but the node is already up: the credit returns to 3 and no
    // new probe leaves.
    x = ctx(from_node(Header{.type = 6, .ping_index = kL3Node}), kOther, kSvcIntf);
    kr_ether_decode_encap(x);
    kr_nh_decode_encap(x);
    EXPECT_EQ(kr_vns_sdp_intport_egress_stage(x), 0u);
    EXPECT_EQ(vsn(kL3Node).ping_credit, 3);
    EXPECT_TRUE(sent(0).empty());

    // Node 300 matches nothing.
    dp_test::log_clear();
    // Compared again at the end of the test: neither the unknown index nor the agent's ping may be
    // counted against node 1.
    const std::vector<uint64_t> before = counters(kNode);
    x = ctx(cat(l2_head(), Header{.type = 6, .ping_index = 300}.bytes()), kOther, KR_LTL_SDP);
    EXPECT_EQ(kr_vns_sdp_intport_egress_stage(x), 0u);
    EXPECT_GT(dp_test::log_count("ping response 300 matches no vsn"), 0);
    EXPECT_TRUE(sent(0).empty());
    EXPECT_TRUE(dp_test::notify_take().empty());

    // The agent's ping: notification 29, the time since the ping left.
    uint32_t sec = 0, usec = 0;
    kr_platform_current_time(&sec, &usec);
    // The product wraps in 32 bits, which does no harm because the age is an unsigned difference:
    // with now at 1000 the ping left at 4294963975, and the difference is still 4321.
    const uint32_t now = sec * 1000000u + usec;
    // The upper half is filled to show that it plays no part in the age. The exact 4321 expected
    // below also needs the clock to stand still between this reading and the stage's own.
    const uint64_t sent_at = (uint64_t)0xABCD << 32 | (uint32_t)(now - 4321);
    x = ctx(cat(l2_head(), Header{.type = 6, .ping_index = 0, .text_len = 10, .ping_bd = 55, .cmd_id = 0x1234,
                                  .seq = 0x01020304, .ping_ip = ip4(10, 20, 0, 9), .sent = sent_at}
                               .bytes()),
            kOther, KR_LTL_SDP);
    EXPECT_EQ(kr_vns_sdp_intport_egress_stage(x), 0u);
    const std::vector<dp_test::notice_t> notes = dp_test::notify_take();
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].type, 29u);
    const Bytes &d = notes[0].data;
    // The fields of the notice are little-endian apart from the address at byte 4, which keeps the
    // byte order of the ping.
    ASSERT_EQ(d.size(), 20u);
    EXPECT_EQ(kr_get_le16(&d[0]), 0x1234) << "command id";
    EXPECT_EQ(kr_get_le16(&d[2]), 55) << "bridge domain";
    EXPECT_EQ(kr_get_be32(&d[4]), ip4(10, 20, 0, 9)) << "the address as the ping carried it";
    EXPECT_EQ(kr_get_le16(&d[8]), 10) << "text length";
    EXPECT_EQ(kr_get_le16(&d[10]), 0);
    EXPECT_EQ(kr_get_le32(&d[12]), 0x01020304u) << "sequence";
    EXPECT_EQ(kr_get_le32(&d[16]), 4321u) << "microseconds since the ping left";
    EXPECT_EQ(counters(kNode), before);
}

// A control frame changes its node only when the node sent it: in on the
// node's port from one of its MACs, or at layer 3 from its address to a
// service interface's, from the MAC the node is reached by (its ARP entry or
// the gateway's) in on that MAC's port. Anybody else's is dropped and
// counted against the node it claimed, whatever MAC or address it carries.
TEST_F(Stages, ControlFramesFromAnotherSenderAreRefused)
{
    const uint32_t l3_ip = ip4(10, 20, 0, 2);
    ASSERT_EQ(cfg({.index = kL3Node, .l3 = 1, .ip = l3_ip, .type = 4}), 0u);
    // Node 2 can be reached in two ways: directly through the next hop on kOther, or through the
    // gateway whose MAC is set below and known on kGwPort.
    ASSERT_NO_FATAL_FAILURE(next_hop(kSvcIntf, kBd, l3_ip, kHopMac, kOther));
    ASSERT_NO_FATAL_FAILURE(mac_on_port(kBd, kGwMac, kGwPort));
    ASSERT_EQ(kr_set_dorsel_gw_mac(0, kGwMac.data()), 0);
    // The gateway MAC is global state, so the guard clears it even when a failed ASSERT leaves the
    // test early.
    struct NoGateway {
        ~NoGateway() { kr_clear_dorsel_gw_mac(0); }
    } no_gateway;
    vsn(kL3Node).version = 1;
    const Bytes version = {0, 8, 0x01, 0, 0, 0, 0, 0};   // no version in common: the node would go unusable
    const auto l2 = [](const Bytes &pdu, const Mac &src = kNodeMac) { return cat(l2_head(src), pdu); };
    const auto l3 = [](const Bytes &pdu, uint32_t src, uint32_t dst, const Mac &smac = kHopMac) {
        return cat(l3_head(src, dst, pdu.size(), smac), pdu);
    };
    const Bytes ping1 = Header{.type = 6, .ping_index = kNode}.bytes();
    const Bytes ping3 = Header{.type = 6, .ping_index = kL3Node}.bytes();
    const Bytes permit = cat(Header{}.bytes(), ip_frame(6, kAck, 80, kVmMac, kOtherMac));
    struct Case {
        const char *name;
        Bytes frame;
        // The port the frame came in on and the one it is delivered to: the service port for layer
        // 2 and the interface kSvcIntf for layer 3.
        uint32_t src, dest;
        uint16_t node;
        const char *said;   // null: the node's own, taken
    };
    // A refused frame departs from an acceptable one in its port, its MAC, its address or the
    // layer it came over. The accepted cases at the end show that it is this departure, and not
    // the PDU itself, that gets a frame refused.
    const Case cases[] = {
        {"version PDU from the node's MAC on another port", l2(version), kOther, KR_LTL_SDP, kNode,
         "version PDU for vsn 1 from 00:0c:29:00:00:01, not on the node's port (ltl 61)"},
        {"ping reply from the node's MAC on another port", l2(ping1), kOther, KR_LTL_SDP, kNode,
         "ping reply for vsn 1 from 00:0c:29:00:00:01, not on the node's port"},
        {"ping reply from another MAC on the node's port", l2(ping1, kOtherMac), kNodePort, KR_LTL_SDP, kNode,
         "ping reply for vsn 1 from 00:50:56:00:00:3d, not a node MAC"},
        {"response from the node's MAC on another port", l2(permit), kOther, KR_LTL_SDP, kNode,
         "response for vsn 1 from 00:0c:29:00:00:01, not on the node's port"},
        {"layer-3 version PDU to the service port", l3(version, l3_ip, kSvcIp), kOther, KR_LTL_SDP, kL3Node,
         "version PDU for vsn 2 from 10.20.0.2, not to a service interface"},
        {"layer-3 version PDU to another address", l3(version, l3_ip, kSvcIp + 1), kOther, kSvcIntf, kL3Node,
         "not to a service interface"},
        {"layer-3 ping reply from another address", l3(ping3, l3_ip + 1, kSvcIp), kOther, kSvcIntf, kL3Node,
         "ping reply for vsn 2 from 10.20.0.3, not the node's address"},
        {"layer-3 node's ping reply over layer 2", l2(ping3), kNodePort, KR_LTL_SDP, kL3Node, "not a node MAC"},
        {"layer-3 version PDU from the next hop's MAC on another port", l3(version, l3_ip, kSvcIp), kVm, kSvcIntf,
         kL3Node, "version PDU for vsn 2 from 10.20.0.2, not on the next hop's port (00:11:22:33:44:66 ltl 60)"},
        {"layer-3 version PDU from another MAC on the next hop's port", l3(version, l3_ip, kSvcIp, kOtherMac), kOther,
         kSvcIntf, kL3Node, "version PDU for vsn 2 from 10.20.0.2, not the node's next hop (00:50:56:00:00:3d"},
        {"layer-3 ping reply from the gateway's MAC on another port", l3(ping3, l3_ip, kSvcIp, kGwMac), kOther,
         kSvcIntf, kL3Node, "not on the next hop's port"},
        {"layer-3 ping reply through the gateway", l3(ping3, l3_ip, kSvcIp, kGwMac), kGwPort, kSvcIntf, kL3Node,
         nullptr},
        {"version PDU from the node", l2(version), kNodePort, KR_LTL_SDP, kNode, nullptr},
        {"layer-3 version PDU from the node", l3(version, l3_ip, kSvcIp), kOther, kSvcIntf, kL3Node, nullptr},
        {"ping reply from the node", l2(ping1), kNodePort, KR_LTL_SDP, kNode, nullptr},
    };
    kr_debug_print_lanyxtun |= KR_LVL_DEBUG;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Both nodes go back to the same state before each case, since an accepted frame changes
        // its node. Starting down, with a credit of 1 and without the no-common-version flag,
        // makes the effect of either PDU visible.
        for (uint16_t i : {kNode, kL3Node}) {
            vsn(i).version = 1;
            vsn(i).version_bitmap = 2;
            vsn(i).ping_credit = 1;
            kr_vsn_flags_clear(vsn(i).flags, KR_VSN_UP | KR_VSN_NO_COMMON_VER);
        }
        // Taken after the reset, so that the comparison covers this case alone.
        const Bytes before = info(c.node);
        const uint32_t flags = vsn(c.node).flags;
        const uint64_t refusals = counters(c.node)[28];
        kr_packet_ctx_t *x = ctx(c.frame, c.src, c.dest);
        kr_ether_decode_encap(x);
        kr_nh_decode_encap(x);
        dp_test::log_clear();
        const uint32_t rc = kr_vns_sdp_intport_egress_stage(x);
        if (c.said == nullptr) {
            // One change among the three is enough, because they differ by PDU: a ping reply
            // raises the credit, while a version PDU shows in the node's flags or its information.
            EXPECT_FALSE(info(c.node) == before && vsn(c.node).flags == flags && vsn(c.node).ping_credit == 1)
                << "the node's own frame is taken";
            EXPECT_EQ(counters(c.node)[28], refusals);
            continue;
        }
        EXPECT_EQ(rc, 1u) << "dropped";
        EXPECT_GT(dp_test::log_count(c.said), 0) << c.said;
        EXPECT_EQ(info(c.node), before);
        EXPECT_EQ(vsn(c.node).flags, flags);
        EXPECT_EQ(vsn(c.node).ping_credit, 1);
        EXPECT_EQ(vsn(c.node).version, 1);
        EXPECT_GT(counters(c.node)[28], refusals) << "counted against the node it claimed";
    }
}

// ---- The list function ----------------------------------------------------------------------------------------

TEST_F(Stages, ListFunctionReleasesEachPacketOnce)
{
    ASSERT_EQ(cfg({.index = kPellamNode, .ip = ip4(10, 9, 0, 3), .type = KR_VSN_TYPE_PELLAM, .bd = kBd}), 0u);
    // 'slot' is the single counter expected in node 1, and 'left' how many packets the caller
    // still owns. A failed call normally frees its packet and leaves 0; a list that does not hold
    // exactly one packet is refused untouched, so there both remain.
    struct Case {
        const char *name;
        uint16_t node;
        uint16_t direction;
        bool header;        // an unfinished lanyx header for the completion to finish
        uint32_t packets;   // on the list
        uint32_t result;
        int slot;           // encapsulation failure counted, -1 none
        uint32_t left;      // packets still on the list
    };
    const Case cases[] = {
        // 1,574 bytes whole to a node sized for 9,000: past a standard frame.
        {"completed", kNode, KR_VNS_PKT_INGRESS, true, 1, 0, (int)KR_VNS_CNT_OVER_STANDARD, 1},
        {"completion fails on ingress", kNode, KR_VNS_PKT_INGRESS, false, 1, 1, 2, 0},
        {"completion fails on egress", kNode, KR_VNS_PKT_EGRESS, false, 1, 1, 16, 0},
        {"Pellam encapsulation fails", kPellamNode, KR_VNS_PKT_EGRESS, false, 1, 1, -1, 0},
        {"no usable node", 300, KR_VNS_PKT_INGRESS, false, 1, 1, -1, 0},
        {"two packets", kNode, KR_VNS_PKT_INGRESS, false, 2, 1, -1, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(vns_clear_pktstats(kNode), 0);
        // Taken before the context is made, so the case's own packets count on top of it:
        // afterwards the live packets must be this number plus those left on the list.
        const uint64_t live = vmksim_PktLiveCount();
        kr_packet_ctx_t *x = ctx(ip_frame(17, 0, c.header ? 1500 : 80), kVm, kOther);
        x->vsn_index = c.node;
        x->vns_flags = c.direction;
        if (c.header) {
            // Too long for one frame: the engine leaves the header to the list stage.
            uint32_t status = 0;
            // A status of 1 says that the header was written but not finished. The list function
            // depends on this step, and without such a header its completion fails, as the next
            // two cases show.
            ASSERT_EQ(vs_tun_encap(x, &status, KR_LANYX_REQUEST), 0);
            ASSERT_EQ(status, 1u);
        }
        // The context's packet has to be the head of the list. Further packets are queued behind
        // it.
        kr_platform_pktlist_add_head(x->pktlist, x->platform_pkt);
        for (uint32_t i = 1; i < c.packets; i++) {
            const Bytes f = ip_frame(17);
            kr_platform_pktlist_enqueue(x->pktlist, vmksim_PktCreate(f.data(), (uint32_t)f.size(), (uint32_t)f.size(), 0),
                                        nullptr);
        }
        uint8_t block[43] = {};
        x->vns_counters = block;
        EXPECT_EQ(kr_vns_sdp_encap_list_stage(x, "INGRESS"), c.result);
        EXPECT_EQ(kr_platform_pktlist_size(x->pktlist), c.left);
        EXPECT_EQ(vmksim_PktLiveCount(), live + c.left);
        const std::vector<uint64_t> n = counters(kNode);
        for (uint32_t s = 0; s < 43; s++) EXPECT_EQ(n[s], (int)s == c.slot ? 1u : 0u) << "slot " << s;
        // The list function has already freed this packet. Clearing the pointer keeps TearDown
        // from freeing it a second time.
        if (c.left == 0) x->platform_pkt = nullptr;
    }
}

}  // namespace

// ---- An over-sized frame toward a layer-3 node ------------------------------------------------------------------

namespace {

constexpr uint32_t kUplink = 17, kIntf = 520;
constexpr uint16_t kUplinkVlan = 2000;
constexpr uint32_t kIntfIp = 0x0A140001, kL3Ip = 0x0A140064, kMtu = 1500;
const Mac kIntfMac = {0x02, 0x00, 0x00, 0x00, 0x02, 0x08}, kNextHop = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

// Fills the receive callback that a client has to register; these tests send toward the node and
// take nothing in through it.
int l3_receive(kr_packet_ctx_t *) { return 0; }

// A layer-3 node behind the layer-3 module's service client: one interface
// on the uplink's VLAN, the node's next hop known there, the uplink's MTU 1500.
class StagesL3 : public Stages {
protected:
    void SetUp() override
    {
        Stages::SetUp();
        // Client ids start at 1. Clients left from an earlier set-up are removed and the counter
        // below reset, so that this one registers into a clean table.
        for (uint32_t id = 1; id <= KR_L3_MAX_CLIENTS; id++)
            if (kr_l3_table[id].in_use) kr_l3_mod_exit(id);
        kr_next_appid = 0;
        const int id = kr_l3_mod_init(l3_receive, kr_vns_sdp_l3_port);
        ASSERT_GE(id, 1);
        // The service's client id is global, so the old value is kept for TearDown to put back.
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
        // This MTU decides whether an encapsulated frame fits, and the boundary in the test below
        // is worked out from it.
        l3_port(kUplink)->mtu = kMtu;
        memcpy(l3_port(kIntf)->mac, kIntfMac.data(), 6);
        uint32_t sv = 0;
        // The next hop's MAC leads to the uplink and the interface's own MAC to the interface.
        // With the ARP entry learned below, the encapsulation has its next hop without having to
        // resolve it.
        ASSERT_EQ(bridge_rtinsert(&ft, kNextHop.data(), 0, kUplink, &sv, bd), 0);
        ASSERT_EQ(bridge_rtinsert(&ft, kIntfMac.data(), 0, kIntf, &sv, bd), 0);
        kr_arp_in_learn(bd, kL3Ip, kNextHop.data());
        const kr_l3_intf_t intf{kIntf, kIntfIp, 0};
        ASSERT_EQ(kr_l3_add_intf((uint32_t)id, &intf), 0);
        ASSERT_EQ(cfg({.index = kL3Node, .l3 = 1, .ip = kL3Ip, .type = 4}), 0u);
        vsn(kL3Node).version = 1;
        // Fail-open: redirected whatever the flow manager makes of the frame.
        kr_vsn_flags_set(vsn(kL3Node).flags, KR_VSN_UP | KR_VSN_FAILMODE_OPEN);
        ASSERT_EQ(define({.index = 3, .svcs = {{kL3Node, 79}}}), 0u);
        // Moves kVm from the base fixture's path 1 to path 3, so its frames now go to the layer-3
        // node.
        ASSERT_EQ(bind(kVm, 3), 0);
        // Replaces the base fixture's count, which was taken before this set-up ran.
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        // The layer-3 client goes first, while the ports and tables it was set up on still exist;
        // the base fixture takes those down afterwards.
        for (uint32_t id = 1; id <= KR_L3_MAX_CLIENTS; id++)
            if (kr_l3_table[id].in_use) kr_l3_mod_exit(id);
        kr_vns_sdp_l3_appid = saved_appid_;
        Stages::TearDown();
    }
    static kr_port_entry_t *l3_port(uint32_t ltl)
    {
        // Each setting goes into both the running entry and its cp_info copy, so that the two
        // agree: an access port on VLAN 2000, up and forwarding.
        kr_port_entry_t *e = port(ltl);
        e->native_vlan = e->cp_info.native_vlan = kUplinkVlan;
        e->port_mode = e->cp_info.port_mode = KR_PORT_MODE_ACCESS;
        e->cp_info.cbl_state = e->cbl_state = 1;
        e->cp_info.port_state = e->port_state = KR_PORT_STATE_UP;
        return e;
    }
    uint32_t saved_appid_ = 0;
};

// The frame the encapsulation answered with ICMP is gone: the stage drops
// the context alone and frees nothing again (the packet count shows a
// double free, ASan a use after it).
TEST_F(StagesL3, AFrameAnsweredWithIcmpIsDroppedWithoutItsPacket)
{
    // The MTU limits the outer IP packet: 20 bytes of IPv4, 8 of UDP and 52 of lanyx leave 1420
    // for the inner frame with its own Ethernet header. The outer Ethernet header does not count.
    const uint32_t fits = kMtu - 28 - 52;
    // The two sides of the boundary: 1420 bytes go to the node and 1421 are one too many.
    for (uint32_t len : {fits, fits + 1}) {
        SCOPED_TRACE(len);
        ASSERT_EQ(vns_clear_pktstats(kL3Node), 0);
        const uint64_t live = vmksim_PktLiveCount();
        kr_packet_ctx_t *x = ctx(ip_frame(17, 0, len), kVm, kOther);
        const uint32_t rc = kr_vns_sdp_ingress_stage(x);
        const std::vector<uint64_t> n = counters(kL3Node);
        if (len == fits) {
            EXPECT_EQ(rc, 0u);
            ASSERT_NE(x->platform_pkt, nullptr);
            // 1420 + 42 + 52 is 1514, a full 1500-byte IP packet behind its 14-byte Ethernet
            // header.
            EXPECT_EQ(kr_platform_packet_length(x->platform_pkt), len + 42 + 52);
            EXPECT_EQ(x->src_ltl, kIntf) << "re-homed on the layer-3 interface";
            EXPECT_EQ(x->vlan, kUplinkVlan);
            EXPECT_EQ(n[1], 1u);
            continue;
        }
        EXPECT_EQ(rc, 1u);
        // The null pointer is how the encapsulation tells the stage that the packet is gone; the
        // stage must look at it before freeing anything.
        EXPECT_EQ(x->platform_pkt, nullptr);
        // Being back at the count from before ctx() also means that the ICMP answer is no longer
        // held.
        EXPECT_EQ(vmksim_PktLiveCount(), live) << "freed once, by the encapsulation";
        // One over-sized frame is counted in three slots: the ICMP answer, the encapsulation that
        // failed because of it, and the drop by the stage.
        EXPECT_EQ(n[39], 1u) << "answered with ICMP";
        EXPECT_EQ(n[2], 1u) << "an encapsulation failure";
        EXPECT_EQ(n[7], 1u) << "dropped by the stage";
        EXPECT_EQ(x->vns_counters, nullptr);
    }
}

}  // namespace
