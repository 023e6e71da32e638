// What service nodes send back, through vs_tun_decap on contexts over the
// stand-in's packets: the outer head's checks as a table of frames written
// byte by byte (and the same heads built by scapy), the header version's
// checks, version PDUs and the version they leave a node with, the lookup of
// a node by MAC, the joining of two fragments and the removal of tuple data.
// The messages are read from the log ring with the tunnel's traces on.
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "krsdptun.h"
#include "lanyx_test_util.h"
#include "rq9v.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;
using lanyx_test::cat;
using lanyx_test::crc16;
using lanyx_test::CtxPtr;

// SetUp writes this MAC into the service port's entry, so frames built with the default head are
// addressed to that port. The scapy scripts below and one expected log line spell it out as text,
// so a change here has to be made there too.
constexpr Mac kPortMac = {0x02, 0x00, 0x00, 0x00, 0x06, 0x06};
// The default outer source of every head built here. The tests file nodes under it, by
// configuration, the ARP cache or a next hop, and the scapy scripts repeat it as text.
constexpr Mac kNodeMac = {0x00, 0x50, 0x56, 0xAA, 0x00, 0x05};
constexpr uint32_t kNodeIp = 0x0A010105;   // 10.1.1.5
// Size of the counter array handed to the stage. The slots the tests look at by number, 24 and 28,
// have to stay below it.
constexpr uint32_t kCounterSlots = 43;
// The port the layer-2 nodes send from; the service interface the layer-3
// frames are for, with its address.
constexpr uint32_t kNodePort = 62, kIntf = 520, kIntfIp = 0x0A010101;

// A packet context of the pool's shape (the embedded list behind it) for a
// data path started without the packet pool.
CtxPtr new_ctx()
{
    // Room for the context and, at its fixed offset, the platform packet list whose size is known
    // at run time alone.
    size_t size = KR_PACKET_CTX_LIST_OFFSET + kr_platform_pktlist_struct_size();
    // Rounds up to a multiple of 64, which aligned_alloc wants of a size with 64-byte alignment:
    // 200 becomes 263 and masks to 256, while 256 stays 256.
    size = (size + 63) & ~(size_t)63;
    void *mem = std::aligned_alloc(64, size);
    // The memory comes uninitialised, so it is zeroed before the context's own initialisation runs
    // over it.
    memset(mem, 0, size);
    auto *c = static_cast<kr_packet_ctx_t *>(mem);
    kr_init_packet_context(c);
    // Ownership of the memory passes to the CtxPtr. The packet a context points to is released
    // separately, by frame_ctx and TearDown.
    return CtxPtr(c);
}

// The 22-byte layer-2 head, field by field.
struct L2Head {
    Mac dst = kPortMac;
    Mac src = kNodeMac;
    // An int rather than 16 bits, so that the marker -1 stays apart from real field values. Zero
    // could not be the marker, since one case sends length 0.
    int type_len = -1;   // -1: 0x8870
    uint8_t llc[3] = {0xAA, 0xAA, 0x03};
    uint8_t oui[3] = {0x02, 0xA7, 0xC3};
    uint16_t pid = 0x0136;
    Bytes bytes() const
    {
        // 6 + 6 bytes of MACs, 2 of type or length, 3 of LLC, 3 of OUI and 2 of protocol id make
        // 22, so the lanyx header starts at byte 22.
        Bytes b(22, 0);
        memcpy(&b[0], dst.data(), 6);
        memcpy(&b[6], src.data(), 6);
        kr_put_be16(&b[12], (uint16_t)(type_len < 0 ? 0x8870 : type_len));
        memcpy(&b[14], llc, 3);
        memcpy(&b[17], oui, 3);
        kr_put_be16(&b[20], pid);
        return b;
    }
};

// Ethernet, IPv4 (no options, checksum left 0: the decapsulation reads
// neither) and UDP to 19999; 'payload' bytes follow.
Bytes l3_head(uint32_t src_ip, uint32_t dst_ip, uint32_t payload, const Mac &src = kNodeMac)
{
    // 14 bytes of Ethernet, 20 of IPv4 and 8 of UDP make 42. The destination MAC is the service
    // port's, and a caller that builds a frame in the other direction overwrites both MACs.
    Bytes b(42, 0);
    memcpy(&b[0], kPortMac.data(), 6);
    memcpy(&b[6], src.data(), 6);
    kr_put_be16(&b[12], 0x0800);
    b[14] = 0x45;
    // The IPv4 total length counts its own 20 bytes, the 8 of UDP and the payload, so a version
    // PDU of 8 bytes gives 36 here and 16 in the UDP length below.
    kr_put_be16(&b[16], (uint16_t)(28 + payload));
    b[22] = 64;
    b[23] = 17;
    kr_put_be32(&b[26], src_ip);
    kr_put_be32(&b[30], dst_ip);
    kr_put_be16(&b[34], 19999);
    kr_put_be16(&b[36], 19999);
    kr_put_be16(&b[38], (uint16_t)(8 + payload));
    return b;
}

// A version PDU: version 0, PDU type 8, the sender's bitmap.
Bytes version_pdu(uint8_t bitmap, uint8_t byte0 = 0, uint8_t type = 8)
{
    // The last five bytes stay 0. With bitmap 0x04 the PDU is 00 08 04 00 00 00 00 00, which the
    // log shows as the two words 0x00080400,0x00000000. The other parameters let a test spoil the
    // version byte or the PDU type.
    Bytes b(8, 0);
    b[0] = byte0;
    b[1] = type;
    b[2] = bitmap;
    return b;
}


// Runs /usr/bin/python3 on 'script' and gives what it printed; empty when it failed.
std::string python(const std::string &script)
{
    // mkstemp writes the unique name over the six X's, so this has to be a writable array and not
    // a pointer to a literal.
    char path[] = "/tmp/lanyx_decap_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    FILE *f = fdopen(fd, "w");
    fputs(script.c_str(), f);
    // Closing flushes the script to disk and closes the descriptor as well. It has to happen
    // before the interpreter starts, or it could read an empty or partial script.
    fclose(f);
    std::string out;
    FILE *p = popen(("/usr/bin/python3 " + std::string(path) + " 2>/dev/null").c_str(), "r");
    if (p != nullptr) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        // A failed import or an error halfway through gives a non-zero status. Dropping the
        // partial output then lets callers take an empty string as the sign to skip.
        if (pclose(p) != 0) out.clear();
    }
    unlink(path);
    return out;
}

Bytes unhex(const std::string &text)
{
    // Decodes two digits at a time and stops at the first pair that starts with something else, so
    // a line end or text behind the digits does no harm. A lone last character, such as a trailing
    // newline, is left out by the loop's bound.
    Bytes b;
    for (size_t i = 0; i + 1 < text.size(); i += 2) {
        if (!isxdigit((unsigned char)text[i])) break;
        b.push_back((uint8_t)std::stoi(text.substr(i, 2), nullptr, 16));
    }
    return b;
}

// tshark's lines for 'fields' of each frame of 'path'; empty without tshark.
std::vector<std::string> tshark(const std::string &path, const std::string &fields)
{
    // popen starts a shell, so it succeeds even when tshark is missing. The shell's complaint goes
    // to /dev/null and the result is just empty. A field that a frame lacks is printed as nothing
    // between its commas.
    std::vector<std::string> lines;
    FILE *p = popen(("tshark -r " + path + " -T fields -E separator=, " + fields + " 2>/dev/null").c_str(), "r");
    if (p == nullptr) return lines;
    char buf[1024];
    while (fgets(buf, sizeof buf, p) != nullptr) {
        std::string s(buf);
        while (!s.empty() && s.back() == '\n') s.pop_back();
        lines.push_back(s);
    }
    pclose(p);
    return lines;
}

// The fixture keeps one context with the counters, result, type and record the stage writes to. A
// test configures nodes, builds a frame with frame_ctx, calls run (or decap for both steps) and
// then reads these members. Each new frame replaces the previous packet and context.
class Decap : public Sdp {
protected:
    void SetUp() override
    {
        Sdp::SetUp();
        // The trace levels are globals that outlive the test, so both are kept here and put back
        // in TearDown.
        saved_tun_ = kr_debug_print_lanyxtun;
        saved_v1_ = kr_debug_print_lanyxtunv1;
        // Many checks count messages in the log ring, and they would find none with the traces
        // off.
        kr_debug_print_lanyxtun = kr_debug_print_lanyxtunv1 = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
        memcpy(port(KR_LTL_SDP)->mac, kPortMac.data(), 6);
        ASSERT_NE(port(kNodePort), nullptr);
        ASSERT_NO_FATAL_FAILURE(service_interface(kIntf, kIntfIp));
        // The baseline for the leak check in TearDown, taken after the base set-up and the service
        // interface, so that packets alive by then are not held against the test.
        live_ = vmksim_PktLiveCount();
        // Set-up runs with the traces already on, so whatever it logged is dropped before a test
        // counts messages.
        dp_test::log_clear();
    }
    void TearDown() override
    {
        // A copy failure that was armed but not used up must not hit the base class's tear-down or
        // the next test.
        vmksim_PktFailClear();
        // The packet is reached through the context, so it goes first. The pointer can be null:
        // after a failed clone the stage leaves the context without a packet.
        if (ctx_ != nullptr && ctx_->platform_pkt != nullptr) kr_platform_free_packet(ctx_->platform_pkt);
        ctx_.reset();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "no packet left behind";
        kr_debug_print_lanyxtun = saved_tun_;
        kr_debug_print_lanyxtunv1 = saved_v1_;
        Sdp::TearDown();
    }

    // A layer-2 node 'index' in bridge domain 10 whose configured MAC is 'mac'.
    void l2_node(uint16_t index, const Mac &mac, uint8_t type = 1)
    {
        ASSERT_EQ(cfg({.index = index, .ip = kNodeIp + index, .type = type, .bd = 10}), 0u);
        ASSERT_EQ(vsn_mac(index, mac), 0u);
        ASSERT_NO_FATAL_FAILURE(mac_on_port(10, mac, kNodePort));
    }
    // A layer-3 node 'index' at 'ip', its frames from kNodeMac on the node's
    // port, which the ARP cache has for its address in bridge domain 10.
    void l3_node(uint16_t index, uint32_t ip, uint8_t type = 1)
    {
        // No bridge domain is given for a layer-3 node. It is found by its IPv4 address, and the
        // next hop set below is what its frames' source MAC and port are checked against.
        ASSERT_EQ(cfg({.index = index, .l3 = 1, .ip = ip, .type = type}), 0u);
        ASSERT_NO_FATAL_FAILURE(next_hop(kIntf, 10, ip, kNodeMac, kNodePort));
    }

    // The context over a fresh packet of 'frame', decoded as stage 22 gets it.
    kr_packet_ctx_t *frame_ctx(const Bytes &frame, uint32_t mapped = 0xFFFF)
    {
        // Tests push many frames through one fixture. The packet of the last one has to be
        // released before its context goes, or the leak check in TearDown fails.
        if (ctx_ != nullptr && ctx_->platform_pkt != nullptr) kr_platform_free_packet(ctx_->platform_pkt);
        ctx_ = new_ctx();
        // 'mapped' says how many bytes of the frame can be read directly. The default 0xFFFF
        // covers every frame built here, and a smaller value makes the stage clone the packet
        // first.
        vmk_PktHandle *pkt = vmksim_PktCreate(frame.data(), (uint32_t)frame.size(), mapped, 0);
        EXPECT_NE(pkt, nullptr);
        // The frame is made to come from kNodePort, the port on which l2_node and l3_node place
        // their nodes' MACs. The network-layer decoding follows the Ethernet decoding because it
        // starts from where that ended.
        kr_packet_setup_context(ctx_.get(), pkt, kNodePort);
        kr_ether_decode_encap(ctx_.get());
        kr_nh_decode_encap(ctx_.get());
        // An outer IPv4 frame is for the layer-3 service interface and the rest, including 0x8870
        // and 802.3 frames, for the service port.
        ctx_->dest_ltl = ctx_->rx_type == KR_RX_TYPE_IPV4 ? kIntf : KR_LTL_SDP;
        // The context is given pointers to the fixture's own arrays, so they are cleared per
        // frame. A value that a test wants in result_ has to be set after this call, not before.
        memset(counters_, 0, sizeof counters_);
        result_ = {};
        ctx_->vns_counters = counters_;
        ctx_->vns_result = &result_;
        return ctx_.get();
    }
    int decap(const Bytes &frame)
    {
        frame_ctx(frame);
        return run();
    }
    int run()
    {
        // A value no test expects, so a check of type_ passes just when the stage has really
        // written it.
        type_ = 0xEE;
        memset(record_, 0, sizeof record_);
        return vs_tun_decap(ctx_.get(), nullptr, &type_, record_);
    }
    // Both read the node's info bytes afresh at each call, so they show the state after the last
    // frame.
    uint8_t version_of(uint32_t index) { return info(index)[KR_VSNI_VERSION]; }
    uint8_t bitmap_of(uint32_t index) { return info(index)[KR_VSNI_VERSION_BITMAP]; }
    bool no_common(uint32_t index) { return (vsn(index).flags & KR_VSN_NO_COMMON_VER) != 0; }

    CtxPtr ctx_;
    uint8_t counters_[kCounterSlots] = {};
    kr_vns_sdp_result_t result_{};
    uint8_t type_ = 0;
    uint8_t record_[64] = {};
    // Live packets at the end of SetUp. TearDown expects the same number.
    uint64_t live_ = 0;
    uint32_t saved_tun_ = 0, saved_v1_ = 0;
};

// ---- The outer head and the header version ---------------------------------------------------------

struct HeadCase {
    // One row gives an outer head, the lanyx bytes behind it, whether the stage takes the frame,
    // and messages that must each appear exactly once.
    const char *name;
    L2Head head;
    Bytes lanyx;
    bool accepted;
    std::vector<const char *> said;   // messages that must be in the log
};

TEST_F(Decap, OuterHeadAndVersionChecks)
{
    ASSERT_NO_FATAL_FAILURE(l2_node(5, kNodeMac));
    // Gives a default head with one change applied, so that each row states just what differs from
    // a good frame.
    auto head = [](auto change) {
        L2Head h;
        change(h);
        return h;
    };
    const Bytes probe = version_pdu(0x04);   // accepted: the node gets version 2
    // The length rows sit on both sides of the limit: 0 and 1500 are taken as 802.3 lengths, while
    // 1501 and 0x86DD count as types and are refused, being other than 0x8870. A foreign OUI and a
    // foreign destination MAC are let through, the latter with a message. In the mismatch row,
    // byte 0x09 is version 1 in the low three bits plus bit 3.
    const std::vector<HeadCase> cases = {
        {"type field 0x8870", L2Head{}, probe, true, {"VER-PDU: encap0,1-0x00080400,0x00000000"}},
        {"802.3 length 1500", head([](L2Head &h) { h.type_len = 1500; }), probe, true, {}},
        {"802.3 length 0", head([](L2Head &h) { h.type_len = 0; }), probe, true, {}},
        {"802.3 length 1501", head([](L2Head &h) { h.type_len = 1501; }), probe, false,
         {"DECAP SNAP-Decap failed"}},
        {"IPv6 type", head([](L2Head &h) { h.type_len = 0x86DD; }), probe, false, {"DECAP SNAP-Decap failed"}},
        {"LLC control 0x13", head([](L2Head &h) { h.llc[2] = 0x13; }), probe, false, {"DECAP SNAP-Decap failed"}},
        {"LLC DSAP 0x42", head([](L2Head &h) { h.llc[0] = 0x42; }), probe, false, {"DECAP SNAP-Decap failed"}},
        {"another OUI", head([](L2Head &h) { memcpy(h.oui, "\x00\x00\x0C", 3); }), probe, true, {}},
        {"another PID", head([](L2Head &h) { h.pid = 0x0120; }), probe, false,
         {"Received non KR_INBAND_ETHERTYPE snap encapped packet with snap_type 120", "DECAP SNAP-Decap failed"}},
        {"another destination MAC", head([](L2Head &h) { h.dst = mac_of(0x777); }), probe, true,
         {"DECAP DMAC is !lanyx MAC 00:50:56:00:07:77; ltl 6 lanyx MAC 02:00:00:00:06:06"}},
        {"mismatch bit", L2Head{}, version_pdu(0x04, 0x09), false, {"VER-MISMATCH: encap0,1:0x09080400,0x00000000"}},
        {"version 3", L2Head{}, version_pdu(0x04, 0x03), false,
         {"DECAP INTEROP-Failure; lanyx: 2(ver-bmap:0x6) vsn: 3(0)"}},
        {"version 7", L2Head{}, version_pdu(0x04, 0x07), false, {"DECAP INTEROP-Failure"}},
        {"version PDU of type 7", L2Head{}, version_pdu(0x04, 0, 7), false,
         {"VER-PDU: ERROR encap0,1-0x00070400,0x00000000"}},
        {"version PDU without its bitmap", L2Head{}, Bytes{0x00, 0x08}, false, {}},
        {"head alone", L2Head{}, Bytes{}, false, {}},
    };
    std::vector<Bytes> frames;
    for (const HeadCase &c : cases) {
        SCOPED_TRACE(c.name);
        // An accepted probe leaves the node at version 2. Without this reset, a refused row behind
        // it could not show that the version stayed at 1.
        ASSERT_EQ(cfg({.index = 5, .ip = kNodeIp + 5, .type = 1, .bd = 10}), 0u);   // back to version 1
        ASSERT_EQ(version_of(5), 1);
        dp_test::log_clear();
        // Kept in the order of the cases, because the comparison with tshark pairs line i with
        // case i.
        frames.push_back(cat(c.head.bytes(), c.lanyx));
        const int rc = decap(frames.back());
        EXPECT_EQ(rc, c.accepted ? 0 : -1);
        if (c.accepted) {
            EXPECT_EQ(type_, KR_LANYX_VERSION_PDU);
            // The node is found from the frame's source MAC, which all rows share, and not from
            // anything in the PDU.
            EXPECT_EQ(ctx_->vsn_index, 5);
            EXPECT_EQ(version_of(5), 2);
            EXPECT_EQ(bitmap_of(5), 0x04);
            EXPECT_EQ(dp_test::log_count("DECAP SNAP-Decap failed"), 0);
        } else {
            EXPECT_EQ(version_of(5), 1) << "a refused frame changes no node";
        }
        for (const char *m : c.said) EXPECT_EQ(dp_test::log_count(m), 1) << m;
        // The row with a foreign destination is the one that may log this. In the other rows the
        // message would mean that the port's MAC was misread.
        if (strcmp(c.name, "another destination MAC") != 0) {
            EXPECT_EQ(dp_test::log_count("DMAC is !lanyx MAC"), 0);
        }
    }
    // tshark reads the heads as written: the type or length, the LLC bytes and the protocol id.
    const std::string pcap = ::testing::TempDir() + "lanyx_decap_heads.pcap";
    ASSERT_TRUE(write_pcap(pcap, frames));
    const std::vector<std::string> seen = tshark(pcap, "-e eth.len -e eth.type -e llc.dsap -e llc.control -e llc.pid");
    // The checks of the stage are complete by this point, so a machine without tshark loses just
    // the cross-check. The lines read above are then empty and must not reach the size check
    // below.
    if (system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is needed to read " << pcap;
    ASSERT_EQ(seen.size(), cases.size());
    for (size_t i = 0; i < cases.size(); i++) {
        const L2Head &h = cases[i].head;
        // Keeps the heads with type 0x8870 and with length 1500. The rows with 0, 1501 and 0x86DD
        // are passed over.
        if (h.type_len >= 0 && h.type_len != 1500) continue;   // other lengths do not fit the frame
        // tshark is expected to print a protocol id when the DSAP is 0xAA and the OUI is the lanyx
        // one; otherwise that field is empty. The row with control 0x13 still has one.
        const bool snap = h.llc[0] == 0xAA && memcmp(h.oui, KR_VNS_LANYX_OUI, 3) == 0;
        char want[96], pid[8] = "";
        if (snap) snprintf(pid, sizeof pid, "0x%04x", h.pid);
        // The default head should read ",0x8870,0xaa,0x0003,0x0136", and the one with length 1500
        // "1500,,0xaa,0x0003,0x0136". The length and the type exclude each other, so one of the
        // first two fields is empty.
        snprintf(want, sizeof want, "%s,%s,0x%02x,0x%04x,%s", h.type_len < 0 ? "" : "1500",
                 h.type_len < 0 ? "0x8870" : "", h.llc[0], h.llc[2], pid);
        EXPECT_EQ(seen[i], want) << cases[i].name;
    }
}

TEST_F(Decap, RuntFramesAreRefusedWithoutReadingPastThem)
{
    ASSERT_NO_FATAL_FAILURE(l2_node(5, kNodeMac));
    // 22 bytes of head and 8 of PDU, 30 in all. The cuts fall inside the MACs, behind the Ethernet
    // head, one byte before the end of the head, right at its end and two bytes into the PDU.
    const Bytes whole = cat(L2Head{}.bytes(), version_pdu(0x04));
    for (size_t n : {size_t{6}, size_t{14}, size_t{21}, size_t{22}, size_t{24}}) {
        SCOPED_TRACE(n);
        // Exactly 'n' bytes in the packet: ASan reports any read beyond.
        EXPECT_EQ(decap(Bytes(whole.begin(), whole.begin() + (long)n)), -1);
        EXPECT_EQ(version_of(5), 1);
    }
    // 50 bytes whole. The cuts come behind the IPv4 header (34), behind the UDP header (42) and
    // three bytes into the PDU (45).
    const Bytes l3 = cat(l3_head(kNodeIp, 0x0A010101, 8), version_pdu(0x04));
    for (size_t n : {size_t{34}, size_t{42}, size_t{45}}) {
        SCOPED_TRACE(n);
        EXPECT_EQ(decap(Bytes(l3.begin(), l3.begin() + (long)n)), -1);
    }
}

// The heads as scapy's own Dot3/Ether, LLC, SNAP and IP/UDP layers write them.
TEST_F(Decap, HeadsBuiltByScapy)
{
    // Five layer-2 frames and one at layer 3, all with the PDU that version_pdu(0x04) gives. Dot3
    // fills in the length itself, here 3 + 5 + 8 = 16. The fourth frame has another protocol id
    // and the fifth another SSAP, and these two must be refused.
    const std::string out = python(R"(
from scapy.all import Ether, Dot3, LLC, SNAP, IP, UDP, Raw
pdu = bytes([0, 8, 4, 0, 0, 0, 0, 0])
port, node = '02:00:00:00:06:06', '00:50:56:aa:00:05'
frames = [
  Ether(dst=port, src=node, type=0x8870) / LLC(dsap=0xaa, ssap=0xaa, ctrl=3) / SNAP(OUI=0x02a7c3, code=0x0136) / Raw(pdu),
  Dot3(dst=port, src=node) / LLC(dsap=0xaa, ssap=0xaa, ctrl=3) / SNAP(OUI=0x02a7c3, code=0x0136) / Raw(pdu),
  Dot3(dst=port, src=node) / LLC(dsap=0xaa, ssap=0xaa, ctrl=3) / SNAP(OUI=0x00000c, code=0x0136) / Raw(pdu),
  Dot3(dst=port, src=node) / LLC(dsap=0xaa, ssap=0xaa, ctrl=3) / SNAP(OUI=0x02a7c3, code=0x0137) / Raw(pdu),
  Dot3(dst=port, src=node) / LLC(dsap=0xaa, ssap=0xab, ctrl=3) / SNAP(OUI=0x02a7c3, code=0x0136) / Raw(pdu),
  Ether(dst=port, src=node) / IP(src='10.1.1.9', dst='10.1.1.1') / UDP(sport=19999, dport=19999) / Raw(pdu),
]
for f in frames: print(bytes(f).hex())
)");
    if (out.empty()) GTEST_SKIP() << "/usr/bin/python3 with scapy is needed to build the frames";
    ASSERT_NO_FATAL_FAILURE(l2_node(5, kNodeMac));
    ASSERT_NO_FATAL_FAILURE(l3_node(9, 0x0A010109));
    std::vector<Bytes> frames;
    // Splits the output into lines. A last line without a newline is taken to the end of the text,
    // and the position then moves to the end so that the loop stops.
    for (size_t at = 0; at < out.size();) {
        const size_t nl = out.find('\n', at);
        frames.push_back(unhex(out.substr(at, nl - at)));
        at = nl == std::string::npos ? out.size() : nl + 1;
    }
    ASSERT_EQ(frames.size(), 6u);
    const int want[] = {0, 0, 0, -1, -1, 0};
    // The zeros for the two refused frames are placeholders and are not compared.
    const uint16_t node[] = {5, 5, 5, 0, 0, 9};
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(hex(frames[i].data(), frames[i].size()));
        EXPECT_EQ(decap(frames[i]), want[i]);
        if (want[i] == 0) {
            EXPECT_EQ(ctx_->vsn_index, node[i]);
        }
    }
    EXPECT_EQ(version_of(9), 2) << "found by its IPv4 source at layer 3";
}

// ---- Version PDUs -------------------------------------------------------------------------------------

TEST_F(Decap, VersionPduChoosesTheHighestCommonVersion)
{
    ASSERT_NO_FATAL_FAILURE(l2_node(5, kNodeMac));
    ASSERT_NO_FATAL_FAILURE(l3_node(9, 0x0A010109, 3));
    // Bit n of the bitmap stands for version n. The offer is masked with this host's 6 and the
    // highest bit left wins: 0x0E leaves 6 and gives version 2, 0x02 gives 1, while 0x01, 0x08 and
    // 0x00 leave nothing, which gives version 0 and sets the flag. The last row repeats the first
    // to show that a later good offer clears the flag.
    struct Row {
        uint8_t offered;
        uint8_t version;
        bool no_common;
    };
    // This host speaks versions 1 and 2 (bitmap 6).
    const Row rows[] = {{0x06, 2, false}, {0x02, 1, false}, {0x01, 0, true}, {0x08, 0, true},
                        {0x0E, 2, false}, {0x00, 0, true},  {0x06, 2, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.offered);
        dp_test::log_clear();
        ASSERT_EQ(decap(cat(L2Head{}.bytes(), version_pdu(r.offered))), 0);
        EXPECT_EQ(type_, KR_LANYX_VERSION_PDU);
        EXPECT_EQ(version_of(5), r.version);
        // The bitmap is stored as offered, not masked: 0x0E stays 0x0E although version 3 is not
        // spoken here.
        EXPECT_EQ(bitmap_of(5), r.offered);
        EXPECT_EQ(no_common(5), r.no_common) << "set and cleared again";
        char line[96];
        snprintf(line, sizeof line, "vs_update_vsn_version: Ver Update: primary-ver %d ver-bmap 0x%x vsn 5",
                 r.version, r.offered);
        EXPECT_EQ(dp_test::log_count(line), 1) << line;

        // The same offer to the layer-3 node, found by its source address 10.1.1.9. Its frame
        // carries the same source MAC as node 5's, yet node 5 must not be touched by it.
        ASSERT_EQ(decap(cat(l3_head(0x0A010109, 0x0A010101, 8), version_pdu(r.offered))), 0);
        EXPECT_EQ(ctx_->vsn_index, 9);
        EXPECT_EQ(version_of(9), r.version);
        EXPECT_EQ(bitmap_of(9), r.offered);
        EXPECT_EQ(no_common(9), r.no_common);
    }
    // The log is cleared at the start of each row, so this counts the one layer-3 frame of the
    // last row.
    EXPECT_EQ(dp_test::log_count("DECAP L3 encap"), 1);
}

TEST_F(Decap, VersionPduFromNoKnownNodeChangesNothing)
{
    ASSERT_NO_FATAL_FAILURE(l2_node(5, kNodeMac));
    ASSERT_NO_FATAL_FAILURE(l3_node(9, 0x0A010109));
    // Whole copies of both nodes' info bytes, so that a change to any field shows and not just one
    // to the version.
    const Bytes before5 = info(5), before9 = info(9);
    L2Head stranger;
    stranger.src = mac_of(0x999);
    // Bitmap 0x01 has no version in common with this host. Had the PDU reached a node by mistake,
    // its version would drop to 0 and its flag would be set, which the checks at the end would
    // see.
    EXPECT_EQ(decap(cat(stranger.bytes(), version_pdu(0x01))), -1);
    EXPECT_EQ(ctx_->vsn_index, 0);
    EXPECT_EQ(dp_test::log_count("VER-PDU: ERROR VSN not found"), 1);
    // Layer 3: the source decides, not the node's MAC in the Ethernet head.
    EXPECT_EQ(decap(cat(l3_head(0x0A0101F0, 0x0A010101, 8), version_pdu(0x01))), -1);
    // A layer-2 node's address is filed under its bridge domain, not 0.
    EXPECT_EQ(decap(cat(l3_head(kNodeIp + 5, 0x0A010101, 8), version_pdu(0x01))), -1);
    // The log is not cleared between the three frames, so the count has grown from 1 to 3, one
    // message for each.
    EXPECT_EQ(dp_test::log_count("VER-PDU: ERROR VSN not found"), 3);
    EXPECT_EQ(info(5), before5);
    EXPECT_EQ(info(9), before9);
    EXPECT_FALSE(no_common(5));
    EXPECT_FALSE(no_common(9));
}

// ---- Lookup by MAC -------------------------------------------------------------------------------------

TEST_F(Decap, LookupByMac)
{
    const Mac shared = mac_of(0x4242), resolved = mac_of(0x5151);
    // The higher index is configured first, so the answer 7 below cannot come from the order of
    // configuration.
    ASSERT_NO_FATAL_FAILURE(l2_node(40, shared));
    ASSERT_NO_FATAL_FAILURE(l2_node(7, shared));
    EXPECT_EQ(vns_lookup_vsn(shared.data()), 7u) << "two nodes with one MAC: the lower index";
    EXPECT_EQ(decap(cat(L2Head{.src = shared}.bytes(), version_pdu(0x02))), 0);
    EXPECT_EQ(ctx_->vsn_index, 7);

    // Node 3 gets no configured MAC. The cache is filled before the node is configured, and the
    // resolved MAC is then all the lookup has to go by.
    arp_knows(10, kNodeIp + 3, resolved);
    ASSERT_EQ(cfg({.index = 3, .ip = kNodeIp + 3, .type = 1, .bd = 10}), 0u);
    EXPECT_EQ(vns_lookup_vsn(resolved.data()), 3u) << "a resolved MAC counts as well";

    // 0 means that no node was found, so it cannot serve as a node's index.
    EXPECT_EQ(vns_lookup_vsn(mac_of(0x6161).data()), 0u);
    ASSERT_EQ(cfg({.index = 7, .valid = 0}), 0u);
    EXPECT_EQ(vns_lookup_vsn(shared.data()), 40u) << "a node no longer configured is passed over";
    // Node 3 has no configured MAC. A lookup that compared an unset MAC as if it were an address
    // would wrongly return it for the zero MAC.
    const Mac zero{};
    EXPECT_EQ(vns_lookup_vsn(zero.data()), 0u) << "no MAC matches a node without one";
}

// ---- Frames to make linear ---------------------------------------------------------------------------

TEST_F(Decap, AFrameNotMappedOrNotWritableIsClonedFirst)
{
    ASSERT_NO_FATAL_FAILURE(l2_node(5, kNodeMac));
    // 22 + 8 + 40 = 70 bytes. The 40 behind the PDU let the length checks show that the clone
    // takes the whole frame and not just the part that is read.
    const Bytes frame = cat(cat(L2Head{}.bytes(), version_pdu(0x04)), Bytes(40, 0x5A));
    for (int unmapped = 0; unmapped < 2; unmapped++) {
        SCOPED_TRACE(unmapped ? "not fully mapped" : "not writable");
        // Puts the node back to version 1, so that version 2 at the end of the second round comes
        // from the cloned frame of that round.
        ASSERT_EQ(cfg({.index = 5, .ip = kNodeIp + 5, .type = 1, .bd = 10}), 0u);
        // With 16 bytes mapped, even the 22-byte head is not readable in full. The other round
        // maps everything and clears the writable mark instead, so each reason for cloning is
        // tried alone.
        frame_ctx(frame, unmapped != 0 ? 16 : 0xFFFF);
        // Kept for comparing the pointers. The stage releases this packet, so it must not be read
        // through after run.
        vmk_PktHandle *orig = ctx_->platform_pkt;
        if (unmapped == 0) orig->writable = false;
        // Taken once the original exists. One clone made and one packet released leave the number
        // as it was.
        const uint64_t live = vmksim_PktLiveCount();
        ASSERT_EQ(run(), 0);
        EXPECT_NE(ctx_->platform_pkt, orig);
        EXPECT_EQ(vmksim_PktLiveCount(), live) << "the old packet is released";
        EXPECT_EQ(ctx_->length, frame.size());
        EXPECT_EQ(ctx_->mapped_len, frame.size());
        EXPECT_EQ(type_, KR_LANYX_VERSION_PDU);
        EXPECT_EQ(version_of(5), 2);
    }
}

TEST_F(Decap, ACloneFailureLeavesNoPacket)
{
    ASSERT_NO_FATAL_FAILURE(l2_node(5, kNodeMac));
    // 10 mapped bytes make the clone necessary, so the armed failure below is sure to be met.
    frame_ctx(cat(L2Head{}.bytes(), version_pdu(0x04)), 10);
    const uint64_t live = vmksim_PktLiveCount();
    vmksim_PktFailAfter("vmk_PktPartialCopyWithHeadroom", 0, 1);
    EXPECT_EQ(run(), -1);
    // The stage has released the packet and cleared the pointer. A pointer left behind would be
    // freed a second time in TearDown.
    EXPECT_EQ(ctx_->platform_pkt, nullptr);
    EXPECT_EQ(vmksim_PktLiveCount(), live - 1) << "the unmapped packet is released";
    EXPECT_EQ(dp_test::log_count("DECAP pkt clone for mapping, failed"), 1);
    EXPECT_EQ(version_of(5), 1);
}

// ---- Fragments and tuple data -----------------------------------------------------------------------

Bytes pattern(size_t n, uint8_t seed)
{
    // Each byte is the seed plus seven times its index, modulo 256: seed 1 gives 1, 8, 15 and so
    // on. Neighbouring bytes differ, so data that is shifted, dropped or swapped shows up in a
    // comparison. Bytes 12 and 13 are overwritten below.
    Bytes b(n);
    for (size_t i = 0; i < n; i++) b[i] = (uint8_t)(seed + i * 7);
    // An Ethernet head the reload can read.
    if (n >= 14) kr_put_be16(&b[12], 0x0800);
    return b;
}

TEST_F(Decap, JoiningTwoFragmentsKeepsTheirOrder)
{
    // The first fragment is the longer one, then the shorter: either may be the one copied.
    for (auto [l1, l2] : {std::pair<size_t, size_t>{100, 60}, {60, 100}, {80, 80}}) {
        SCOPED_TRACE(std::to_string(l1) + "+" + std::to_string(l2));
        // Seeds 1 and 101 make the fragments start differently, so joining them in the wrong order
        // cannot pass.
        const Bytes a = pattern(l1, 1), b = pattern(l2, 101);
        vmk_PktHandle *first = vmksim_PktCreate(a.data(), (uint32_t)l1, 0xFFFF, 0);
        vmk_PktHandle *second = vmksim_PktCreate(b.data(), (uint32_t)l2, 0xFFFF, 0);
        // The context needs a packet of its own before the join. This one of 30 bytes is neither
        // fragment, and its content does not matter.
        frame_ctx(pattern(30, 200));
        // The join puts the new packet in the context without releasing the one that was there, so
        // the test keeps this pointer and frees it itself at the end of the round.
        vmk_PktHandle *orig = ctx_->platform_pkt;
        const uint64_t live = vmksim_PktLiveCount();
        dp_test::log_clear();
        ASSERT_EQ(vns_tun_coalesce_frags(ctx_.get(), first, second, 1400, (uint32_t)l2), 0);
        // Before the call the original and two fragments are alive, after it the original and the
        // joined packet: three become two.
        EXPECT_EQ(vmksim_PktLiveCount(), live - 1) << "both fragments go, the joined packet comes";
        ASSERT_NE(ctx_->platform_pkt, nullptr);
        ASSERT_EQ(kr_platform_packet_length(ctx_->platform_pkt), l1 + l2);
        EXPECT_EQ(ctx_->length, l1 + l2);
        const uint8_t *got = kr_platform_packet_contents(ctx_->platform_pkt);
        EXPECT_EQ(hex(got, l1 + l2), hex(cat(a, b).data(), l1 + l2));
        // The last two arguments of the call come back in this message: for 100 + 60 it reads
        // "COALESCE 60B@1400".
        EXPECT_EQ(dp_test::log_count("COALESCE " + std::to_string(l2) + "B@1400"), 1);
        kr_platform_free_packet(orig);
    }
}

TEST_F(Decap, AJoinWhoseCopyFailsLeavesBothFragmentsWithTheCaller)
{
    const Bytes a = pattern(100, 1), b = pattern(100, 101);
    // One context serves both rounds, since a failed join must leave its packet in place.
    frame_ctx(pattern(30, 200));
    vmk_PktHandle *orig = ctx_->platform_pkt;
    for (int longer_second = 0; longer_second < 2; longer_second++) {
        // Lengths 100 and 60, then 60 and 100, so that the failing copy is met whichever fragment
        // is the longer.
        vmk_PktHandle *first = vmksim_PktCreate(a.data(), longer_second ? 60 : 100, 0xFFFF, 0);
        vmk_PktHandle *second = vmksim_PktCreate(b.data(), longer_second ? 100 : 60, 0xFFFF, 0);
        const uint64_t live = vmksim_PktLiveCount();
        // Armed anew in each round, because one failure is used up by one call.
        vmksim_PktFailAfter("vmk_PktPartialCopyWithHeadroom", 0, 1);
        EXPECT_EQ(vns_tun_coalesce_frags(ctx_.get(), first, second, 0, 0), -1);
        // Nothing is released on failure. The caller still owns both fragments and frees them
        // below, and a join that had freed one would lead to a double free there.
        EXPECT_EQ(vmksim_PktLiveCount(), live);
        EXPECT_EQ(ctx_->platform_pkt, orig);
        // The log is not cleared between the rounds, so the count is 1 and then 2.
        EXPECT_EQ(dp_test::log_count("vns_tun_coalesce_frags:pkt is NULL."), longer_second + 1);
        // Still whole: the caller frees them, once.
        EXPECT_EQ(kr_get_be16(kr_platform_packet_contents(first) + 12), 0x0800);
        kr_platform_free_packet(first);
        kr_platform_free_packet(second);
    }
}

// The tuple data lies at the front of the frame and residue_len says how much of it there is. The
// rows cover a normal strip, nothing to strip, a strip of the whole frame and one byte more than
// there is, which must fail and leave all 100 bytes.
TEST_F(Decap, StripTupleData)
{
    const Bytes frame = pattern(100, 3);
    struct Row {
        uint8_t residue;
        int rc;
        size_t left;
    };
    for (const Row &r : {Row{40, 0, 60}, Row{0, 0, 100}, Row{100, 0, 0}, Row{101, -1, 100}}) {
        SCOPED_TRACE(r.residue);
        frame_ctx(frame);
        // Has to come after frame_ctx, which clears the result.
        result_.residue_len = r.residue;
        EXPECT_EQ(vns_tun_strip_tupledata(ctx_.get()), r.rc);
        EXPECT_EQ(kr_platform_packet_length(ctx_->platform_pkt), r.left);
        EXPECT_EQ(ctx_->length, r.left);
        // With residue 100 nothing is left, so there are no contents to compare.
        if (r.left > 0) {
            const uint8_t *got = kr_platform_packet_contents(ctx_->platform_pkt);
            // What remains is the tail of the frame. With 40 stripped, 60 bytes are left and they
            // match the frame from byte 40 on.
            EXPECT_EQ(hex(got, r.left), hex(frame.data() + (100 - r.left), r.left));
        }
    }
}


// ---- Returned data frames (type 2) ------------------------------------------------------------------

// A version-1 header as a node writes it: the wire form with the CRC of the
// word-reversed form at bytes 16-17.
struct Header {
    // The defaults make a response for node 5 that the stage accepts. A test changes single fields
    // and bytes() then computes a CRC that fits them, so that the changed field is what gets the
    // frame refused.
    uint8_t byte0 = 1;
    uint8_t type = 2;
    uint16_t node = 5;
    uint8_t verdict = 3;
    uint32_t src = 0;
    uint32_t dst = 6;
    uint16_t vlan = 0;
    uint32_t flow_id = 0x00012345;
    uint16_t payload_len = 64;   // the inner frame's
    // Cutting after the CRC is computed gives a header that is right except for its length.
    size_t cut = 0;   // bytes left off the end, after the CRC
    bool bad_crc = false;
    Bytes bytes() const
    {
        // The extension of each type; a request (1) and a response (2) share their offsets.
        const size_t ext = type == 1 || type == 2 ? 32 : type == 4 ? 8 : type == 5 || type == 6 ? 24 : 0;
        // 20 fixed bytes and the extension: 52 for a request or a response, 28 for type 4, 44 for
        // types 5 and 6, and 20 for the rest.
        Bytes h(20 + ext, 0);
        h[0] = byte0;
        h[1] = type;
        kr_put_be32(&h[8], 77);
        kr_put_be16(&h[12], payload_len);
        // These fields belong to the 32-byte extension. In the shorter headers the extension stays
        // zero, and writing at byte 48 would run past their end.
        if (ext == 32) {
            h[21] = verdict;
            kr_put_be32(&h[28], src);
            kr_put_be32(&h[32], dst);
            kr_put_be16(&h[36], node);
            kr_put_be16(&h[38], vlan);
            kr_put_be32(&h[48], flow_id);
        }
        // The CRC is taken over a copy in which the bytes of each 4-byte word are reversed, so a
        // first word 01 02 00 00 is summed as 00 00 02 01. Bytes 16 and 17 are still 0 in that
        // copy. They must be, because the CRC covers its own field as zero. Every header length
        // here divides by 4, so no tail is left out.
        Bytes host = h;
        for (size_t w = 0; w + 4 <= host.size(); w += 4) std::reverse(host.begin() + (long)w, host.begin() + (long)w + 4);
        // Flipping the lowest bit makes the CRC differ from the right value in every case,
        // whatever that value is.
        kr_put_be16(&h[16], (uint16_t)(crc16(host.data(), host.size()) ^ (bad_crc ? 1 : 0)));
        h.resize(h.size() - cut);
        return h;
    }
};

// The frame a node lets through: Ethernet, IPv4, UDP, 64 bytes.
Bytes inner_frame()
{
    // The lengths fit together: 64 bytes of frame less 14 of Ethernet give an IPv4 length of 50,
    // and less 20 more a UDP length of 30, which leaves 22 bytes of data from byte 42 on.
    Bytes b(64, 0);
    const Mac d = mac_of(0x100), s = mac_of(0x200);
    memcpy(&b[0], d.data(), 6);
    memcpy(&b[6], s.data(), 6);
    kr_put_be16(&b[12], 0x0800);
    b[14] = 0x45;
    kr_put_be16(&b[16], 50);
    b[22] = 64;
    b[23] = 17;
    kr_put_be32(&b[26], 0xC0A80001);
    kr_put_be32(&b[30], 0xC0A80002);
    kr_put_be16(&b[34], 1234);
    kr_put_be16(&b[36], 80);
    kr_put_be16(&b[38], 30);
    // Each data byte holds its own offset, so a strip that is off by a few bytes shows in the
    // comparison.
    for (size_t i = 42; i < b.size(); i++) b[i] = (uint8_t)i;
    return b;
}


// One way for a returned frame to come in: the layer, where the node's MAC is known from, and
// whether the packet has to be cloned before it can be read and stripped.
struct Arrival {
    const char *name;
    bool layer3;
    bool resolved;   // the node's MAC from the ARP cache, not configured
    uint32_t mapped;
    bool writable;
};

TEST_F(Decap, AReturnedFrameLeavesAsItsInnerFrame)
{
    const Bytes inner = inner_frame();
    const Arrival cases[] = {
        {"layer 2, configured MAC", false, false, 0xFFFF, true},
        {"layer 2, resolved MAC", false, true, 0xFFFF, true},
        {"layer 2, not fully mapped", false, false, 30, true},
        {"layer 2, not writable", false, false, 0xFFFF, false},
        {"layer 3", true, false, 0xFFFF, true},
        {"layer 3, not fully mapped", true, false, 50, true},
    };
    for (const Arrival &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.layer3) {
            ASSERT_NO_FATAL_FAILURE(l3_node(5, kNodeIp));
        } else if (c.resolved) {
            // The cache learns the address before the node is configured, so that the MAC comes
            // from there.
            arp_knows(10, kNodeIp, kNodeMac);
            ASSERT_EQ(cfg({.index = 5, .ip = kNodeIp, .type = 1, .bd = 10}), 0u);
            // The row before gave node 5 this same MAC by configuration. Setting it to zero leaves
            // the resolved one as the sole match.
            ASSERT_EQ(vsn_mac(5, Mac{}), 0u);
        } else {
            ASSERT_NO_FATAL_FAILURE(l2_node(5, kNodeMac));
        }
        // The layer-3 payload is the 52-byte response header and the 64-byte inner frame. The
        // stage has to take 22 + 52 = 74 bytes off the front at layer 2 and 42 + 52 = 94 at layer
        // 3.
        const Bytes outer = c.layer3 ? l3_head(kNodeIp, 0x0A010101, 52 + 64) : L2Head{}.bytes();
        frame_ctx(cat(cat(outer, Header{}.bytes()), inner), c.mapped);
        // frame_ctx makes a fresh packet for each row, so the mark has to be changed after it and
        // before run.
        if (!c.writable) ctx_->platform_pkt->writable = false;
        dp_test::log_clear();
        const int rc = run();
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(type_, KR_LANYX_RESPONSE);
        EXPECT_EQ(ctx_->vsn_index, 5);
        EXPECT_EQ(result_.flow_id, 0x00012345u);
        EXPECT_EQ(result_.verdict, 3);
        EXPECT_NE(ctx_->vns_flags & KR_VNS_PKT_FROM_VSN, 0);
        ASSERT_EQ(ctx_->length, inner.size());
        ASSERT_EQ(kr_platform_packet_length(ctx_->platform_pkt), inner.size());
        EXPECT_EQ(hex(kr_platform_packet_contents(ctx_->platform_pkt), inner.size()), hex(inner.data(), inner.size()));
        EXPECT_EQ(hex(ctx_->dmac, 6), hex(inner.data(), 6)) << "the context describes the inner frame";
        EXPECT_EQ(hex(ctx_->smac, 6), hex(inner.data() + 6, 6));
        EXPECT_EQ(ctx_->rx_type, KR_RX_TYPE_IPV4);
        EXPECT_EQ(ctx_->ip_sa, 0xC0A80001u);
        EXPECT_EQ(ctx_->l4_dport, 80);
        // Every slot must still be zero: a frame that is accepted counts in none of them.
        EXPECT_EQ(std::count(counters_, counters_ + kCounterSlots, 0), (long)kCounterSlots);
        // These nodes are of type 1, so the inner destination MAC has to stay as the node sent it.
        EXPECT_EQ(dp_test::log_count("Post L3 Decap-swapping DMAC"), 0);
        // Removes node 5, so that the next row can configure the same index afresh, be it at layer
        // 2 or layer 3.
        ASSERT_EQ(cfg({.index = 5, .valid = 0}), 0u);
    }
}

TEST_F(Decap, ANodeOfType6GetsTheOuterDestinationAsDestinationMac)
{
    ASSERT_NO_FATAL_FAILURE(l2_node(5, kNodeMac, 6));
    const Bytes inner = inner_frame();
    L2Head head;
    head.dst = mac_of(0x0ABC);   // not even the service port's MAC
    frame_ctx(cat(cat(head.bytes(), Header{}.bytes()), inner));
    const int rc = run();
    ASSERT_EQ(rc, 0);
    // The inner frame with its first six bytes replaced by the outer destination. Everything else,
    // the source MAC included, has to come through unchanged.
    Bytes want = inner;
    memcpy(want.data(), head.dst.data(), 6);
    ASSERT_EQ(ctx_->length, inner.size());
    EXPECT_EQ(hex(kr_platform_packet_contents(ctx_->platform_pkt), want.size()), hex(want.data(), want.size()));
    EXPECT_EQ(hex(ctx_->dmac, 6), hex(head.dst.data(), 6));
    EXPECT_EQ(dp_test::log_count("Post L3 Decap-swapping DMAC DA 00:50:56:00:0a:bc SA 00:50:56:00:02:00"), 1);
}

// One refused frame: its lanyx header, its outer source MAC, its layer, its outer source address
// (read for layer-3 rows alone), the counter it must raise and the messages it must leave.
struct Refusal {
    const char *name;
    Header header;
    Mac outer_src;
    bool layer3;
    uint32_t outer_ip;
    uint32_t slot;   // the counter it counts in, 0 none
    std::vector<const char *> said;
};

// Nothing of a refused frame may reach the flow or the pipeline: -1 is the
// stage's drop.
TEST_F(Decap, ReturnedFramesThatAreRefused)
{
    ASSERT_NO_FATAL_FAILURE(l2_node(5, kNodeMac));
    ASSERT_NO_FATAL_FAILURE(l3_node(9, 0x0A010109));
    // Node 12 exists so that one row can send node 5's response from the MAC of another configured
    // node. Being some node's MAC is not enough, it has to be that of the node the header names.
    ASSERT_NO_FATAL_FAILURE(l2_node(12, mac_of(0x1212)));
    auto with = [](auto change) {
        Header h;
        change(h);
        return h;
    };
    // Three groups of rows. A header that fails its CRC or size check raises no counter, a
    // response whose node cannot be found raises slot 24, and one whose sender does not match the
    // named node raises slot 28. At layer 3 the source address is checked and then the MAC too, so
    // the right address from a foreign MAC is still refused.
    const std::vector<Refusal> cases = {
        {"bad CRC", with([](Header &h) { h.bad_crc = true; }), kNodeMac, false, 0, 0,
         {"DECAP Bad CRC", "DECAP decap failed, decap-length -1"}},
        {"header one byte short", with([](Header &h) { h.cut = 1; }), kNodeMac, false, 0, 0,
         {"DECAP Bad size"}},
        {"no node named, none on the packet", with([](Header &h) { h.node = 0; }), kNodeMac, false, 0, 24,
         {"vs_tun_decap Cannot find VSN"}},
        {"a node not configured", with([](Header &h) { h.node = 77; }), kNodeMac, false, 0, 24,
         {"vs_tun_decap Cannot find VSN"}},
        {"spoofed MAC", Header{}, mac_of(0x6666), false, 0, 28,
         {"DECAP response for vsn 5 from 00:50:56:00:66:66, not a node MAC"}},
        {"another node's MAC", Header{}, mac_of(0x1212), false, 0, 28, {"not a node MAC"}},
        {"spoofed address", with([](Header &h) { h.node = 9; }), kNodeMac, true, 0x0A0101F0, 28,
         {"DECAP response for vsn 9 from 10.1.1.240, not the node's address"}},
        {"layer-3 node's address from another MAC", with([](Header &h) { h.node = 9; }), mac_of(0x6666), true,
         0x0A010109, 28, {"DECAP response for vsn 9 from 10.1.1.9, not the node's next hop (00:50:56:00:66:66 ltl 62)"}},
        {"layer-3 node's response over layer 2", with([](Header &h) { h.node = 9; }), kNodeMac, false, 0, 28,
         {"not a node MAC"}},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.name);
        L2Head head;
        head.src = c.outer_src;
        const Bytes h = c.header.bytes();
        const Bytes outer =
            c.layer3 ? l3_head(c.outer_ip, 0x0A010101, (uint32_t)h.size() + 64, c.outer_src) : head.bytes();
        // A shortened header goes out with nothing behind it. Had the inner frame followed, its
        // first byte would have filled the gap and the size check would have had nothing to find.
        const Bytes sent = c.header.cut != 0 ? cat(outer, h) : cat(cat(outer, h), inner_frame());
        frame_ctx(sent);
        dp_test::log_clear();
        EXPECT_EQ(run(), -1);
        for (const char *m : c.said) EXPECT_EQ(dp_test::log_count(m), 1) << m;
        // Checks all the slots, so a frame counted in the wrong place or in two places fails as
        // well. Slot 0 in a row means that no counter may move.
        for (uint32_t s = 0; s < kCounterSlots; s++) EXPECT_EQ(counters_[s], s == c.slot && s != 0 ? 1 : 0) << s;
        // On a refusal the packet stays with the context at its full length. The stage must not
        // have stripped anything before the checks were through.
        ASSERT_NE(ctx_->platform_pkt, nullptr);
        EXPECT_EQ(ctx_->length, sent.size()) << "still encapsulated";
    }
}

// A node's response as scapy lays it out, its CRC by crcmod's modbus
// function over the word-reversed header: independent of both the reader's
// CRC and the one above.
TEST_F(Decap, AResponseBuiltByScapyAndCrcmod)
{
    // The script builds the 52-byte header by hand. The pack at byte 28 holds two 4-byte and two
    // 2-byte values and 8 bytes of padding, which puts the flow id at byte 48, as in Header. The
    // CRC is taken while its field is 0. Bytes 12 and 13, which Header fills with the payload
    // length, stay 0 here and the frame must still be accepted.
    const std::string out = python(R"(
import struct, crcmod.predefined
from scapy.all import Dot3, LLC, SNAP, Raw, Ether, IP, UDP
crc = crcmod.predefined.mkCrcFun('modbus')
h = bytearray(52)
h[0], h[1] = 1, 2
struct.pack_into('>I', h, 8, 9)
h[21] = 3
struct.pack_into('>IIHHxxxxxxxxI', h, 28, 0, 6, 5, 0, 0x00abcdef)
host = b''.join(bytes(h[i:i + 4])[::-1] for i in range(0, 52, 4))
struct.pack_into('>H', h, 16, crc(host))
inner = bytes(Ether(dst='00:50:56:00:01:00', src='00:50:56:00:02:00') / IP(src='192.168.0.1', dst='192.168.0.2') / UDP(sport=1234, dport=80) / Raw(b'x' * 22))
f = Dot3(dst='02:00:00:00:06:06', src='00:50:56:aa:00:05') / LLC(dsap=0xaa, ssap=0xaa, ctrl=3) / SNAP(OUI=0x02a7c3, code=0x0136) / Raw(bytes(h) + inner)
print(bytes(f).hex())
print(inner.hex())
)");
    if (out.empty()) GTEST_SKIP() << "/usr/bin/python3 with scapy and crcmod is needed to build the frame";
    // The script prints two lines, the whole frame and then the inner frame that should be left of
    // it.
    const size_t nl = out.find('\n');
    const Bytes frame = unhex(out.substr(0, nl)), inner = unhex(out.substr(nl + 1));
    ASSERT_NO_FATAL_FAILURE(l2_node(5, kNodeMac));
    frame_ctx(frame);
    const int rc = run();
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(result_.flow_id, 0x00abcdefu);
    ASSERT_EQ(ctx_->length, inner.size());
    EXPECT_EQ(hex(kr_platform_packet_contents(ctx_->platform_pkt), inner.size()), hex(inner.data(), inner.size()));
}

// ---- Against the service-node peer ------------------------------------------------------------------

std::string peer_path() { return std::string(KR_TEST_SOURCE_DIR) + "/peers/service_node/service_node.py"; }

// The frames the peer answers 'frame' with, its options 'args'.
std::vector<Bytes> ask_peer(const std::string &args, const Bytes &frame)
{
    // The peer reads its input from this file instead of a pipe, because popen gives one direction
    // and that is used for the answers.
    char path[] = "/tmp/lanyx_peer_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return {};
    // The peer takes one frame per line in hex, so the newline is part of the message.
    const std::string line = hex(frame.data(), frame.size()) + "\n";
    const ssize_t wrote = write(fd, line.data(), line.size());
    (void)wrote;
    close(fd);
    std::vector<Bytes> out;
    FILE *p = popen(("/usr/bin/python3 " + peer_path() + " --mode pipe " + args + " < " + path).c_str(), "r");
    if (p != nullptr) {
        char buf[8192];
        // Each line is one frame in hex. The buffer of 8192 holds a line of more than 4000 frame
        // bytes, well above what these tests exchange.
        while (fgets(buf, sizeof buf, p) != nullptr) {
            std::string s(buf);
            while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
            // A line with a single dot ends the answers. A peer that has nothing to say gives an
            // empty vector, which callers catch by their check of the size.
            if (s == ".") break;
            out.push_back(unhex(s));
        }
        pclose(p);
    }
    unlink(path);
    return out;
}

// This host's version probe at layer 2 (to the node's MAC) or layer 3.
Bytes version_probe(bool layer3, uint32_t node_ip)
{
    // Version 0, PDU type 7 and this host's bitmap 6. The node answers it with a PDU of type 8,
    // the kind version_pdu builds.
    Bytes h = {0x00, 0x07, 0x06, 0x00, 0x00, 0x00, 0x01, 0x01};
    if (layer3) {
        Bytes o = l3_head(0x0A010101, node_ip, 8);
        // l3_head writes the MACs for a frame from the node to this host. This one goes the other
        // way, so both are overwritten.
        memcpy(&o[0], kNodeMac.data(), 6);
        memcpy(&o[6], kPortMac.data(), 6);
        return cat(o, h);
    }
    L2Head head;
    head.dst = kNodeMac;
    head.src = kPortMac;
    // An 802.3 length counts what follows the 14 bytes of MACs and length field: 22 + 8 - 14 = 16,
    // which is 8 bytes of LLC and SNAP and 8 of PDU.
    head.type_len = 22 + 8 - 14;
    return cat(head.bytes(), h);
}

// A request (type 1) carrying 'inner', as the engine sends it.
Bytes request(bool layer3, uint32_t node_ip, const Bytes &inner)
{
    // The flow id keeps its default 0x00012345, which the tests look for in the peer's response.
    Header h;
    h.type = 1;
    // A request names no node and carries no verdict. Both are filled in by the node in its
    // response.
    h.node = 0;
    h.verdict = 0;
    h.payload_len = (uint16_t)inner.size();
    const Bytes lanyx = cat(h.bytes(), inner);
    if (layer3) {
        Bytes o = l3_head(0x0A010101, node_ip, (uint32_t)lanyx.size());
        memcpy(&o[0], kNodeMac.data(), 6);
        memcpy(&o[6], kPortMac.data(), 6);
        return cat(o, lanyx);
    }
    L2Head head;
    head.dst = kNodeMac;
    head.src = kPortMac;
    // With the 64-byte inner frame this is 22 + 116 - 14 = 124. An inner frame so long that the
    // sum passed 1500 would no longer read as an 802.3 length.
    head.type_len = (int)(22 + lanyx.size() - 14);
    return cat(head.bytes(), lanyx);
}

TEST_F(Decap, VersionsNegotiatedWithThePeer)
{
    ASSERT_NO_FATAL_FAILURE(l2_node(5, kNodeMac));
    ASSERT_NO_FATAL_FAILURE(l3_node(9, 0x0A010109));
    struct Row {
        uint8_t offered;
        uint8_t version;
        bool no_common;
    };
    // The nodes are not reset between rows. Each answer has to overwrite the version, bitmap and
    // flag that the row before left behind.
    for (const Row &r : {Row{0x06, 2, false}, Row{0x02, 1, false}, Row{0x01, 0, true}, Row{0x08, 0, true}}) {
        for (const bool layer3 : {false, true}) {
            SCOPED_TRACE(std::to_string(r.offered) + (layer3 ? " layer 3" : " layer 2"));
            const uint32_t index = layer3 ? 9 : 5;
            char versions[16];
            snprintf(versions, sizeof versions, "0x%02x", r.offered);
            // The option sets which versions the peer claims to speak. The address given for layer
            // 2 has no effect, as version_probe uses it at layer 3 alone.
            const std::vector<Bytes> got = ask_peer(std::string("--versions ") + versions,
                                                    version_probe(layer3, layer3 ? 0x0A010109 : kNodeIp + 5));
            ASSERT_EQ(got.size(), 1u);
            ASSERT_EQ(decap(got[0]), 0);
            EXPECT_EQ(type_, KR_LANYX_VERSION_PDU);
            EXPECT_EQ(ctx_->vsn_index, index);
            // One copy of the node's info for both checks. The index is 9 or 5 by layer, although
            // both answers come from the same peer program.
            const Bytes i = info(index);
            EXPECT_EQ(i[KR_VSNI_VERSION], r.version);
            EXPECT_EQ(i[KR_VSNI_VERSION_BITMAP], r.offered);
            EXPECT_EQ(no_common(index), r.no_common);
        }
    }
}

TEST_F(Decap, ThePeersMalformedFramesAreRefused)
{
    // The good request is the same for every row. It is the peer's answer that is spoiled, in the
    // way the option names.
    ASSERT_NO_FATAL_FAILURE(l2_node(5, kNodeMac));
    const struct {
        const char *malform;
        const char *said;
    } rows[] = {
        {"crc", "DECAP Bad CRC"},       {"llc", "DECAP SNAP-Decap failed"}, {"pid", "snap_type 137"},
        {"len1501", "DECAP SNAP-Decap failed"}, {"verbit3", "VER-MISMATCH"}, {"ver3", "DECAP INTEROP-Failure"},
        {"short", "DECAP Bad size"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.malform);
        const Bytes ask = request(false, 0, inner_frame());
        const std::vector<Bytes> got = ask_peer(std::string("--node-index 5 --malform ") + r.malform, ask);
        ASSERT_EQ(got.size(), 1u);
        dp_test::log_clear();
        EXPECT_EQ(decap(got[0]), -1);
        EXPECT_EQ(dp_test::log_count(r.said), 1) << r.said;
        // Not one of these frames may move the node off version 1, whatever version its own header
        // claims.
        EXPECT_EQ(version_of(5), 1);
    }
}

// A node's permit from somebody else's MAC or address, or at layer 3 from
// the node's address and somebody else's MAC, reaches neither the flow nor
// the pipeline; the same from the node does.
TEST_F(Decap, SpoofedPermitsFromThePeerAreDropped)
{
    ASSERT_NO_FATAL_FAILURE(l2_node(5, kNodeMac));
    ASSERT_NO_FATAL_FAILURE(l3_node(9, 0x0A010109));
    const Bytes inner = inner_frame();
    // The permits from the node itself are there as a control: they show that the spoofed rows
    // fail for their sender and not for some flaw in the frame. The last row has the right address
    // and the wrong MAC, which a check of the address alone would let through.
    const struct {
        const char *name;
        bool layer3;
        const char *args;
        int rc;
        const char *said;
    } rows[] = {
        {"layer 2 from the node", false, "--node-index 5", 0, nullptr},
        {"layer 2 from a spoofed MAC", false, "--node-index 5 --spoof-mac 00:50:56:00:66:66", -1, "not a node MAC"},
        {"layer 3 from the node", true, "--node-index 9", 0, nullptr},
        {"layer 3 from a spoofed address", true, "--node-index 9 --spoof-ip 10.1.1.66", -1, "not the node's address"},
        {"layer 3 from the node's address and a spoofed MAC", true,
         "--node-index 9 --spoof-mac 00:50:56:00:66:66", -1, "not the node's next hop"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name);
        // The address is the layer-3 node's and is ignored in the layer-2 rows. The peer turns the
        // request round, so its answer comes from the address and MAC the request was sent to
        // unless an option replaces them.
        const std::vector<Bytes> got = ask_peer(r.args, request(r.layer3, 0x0A010109, inner));
        ASSERT_EQ(got.size(), 1u);
        frame_ctx(got[0]);
        const int rc = run();
        ASSERT_EQ(rc, r.rc);
        if (r.rc == 0) {
            EXPECT_EQ(type_, KR_LANYX_RESPONSE);
            // This is the id that request left in the header by default, so the peer's answer
            // belongs to the flow that was asked about.
            EXPECT_EQ(result_.flow_id, 0x00012345u) << "echoed";
            ASSERT_EQ(ctx_->length, inner.size());
            EXPECT_EQ(hex(kr_platform_packet_contents(ctx_->platform_pkt), inner.size()),
                      hex(inner.data(), inner.size()));
            EXPECT_EQ(counters_[28], 0);
        } else {
            // Slot 28 counts responses whose sender does not match the node they name. All three
            // kinds of spoofing end up in it, and the message tells them apart.
            EXPECT_EQ(counters_[28], 1);
            EXPECT_EQ(dp_test::log_count(r.said), 1) << r.said;
            EXPECT_EQ(ctx_->length, got[0].size()) << "left encapsulated for the drop";
        }
    }
}

}  // namespace
