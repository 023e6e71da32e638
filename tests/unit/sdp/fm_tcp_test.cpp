// TCP tracking through stage 2: segments written by scapy (the system's
// Python) between a VM on a bound port (host A) and a VM on another bound
// port (host B), both ports on a path of one Ferrox node, each segment handed
// to the ingress stage of its sender's port as a frame of the stand-in's
// packets. The node's TCP state checks are set (all three) or unset; what a
// case reads is the stage's verdict (redirected to the node, or dropped),
// the connection's two tracking records and the node's flow counters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <map>
#include <string>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krsdpfm.h"
#include "lanyx_test_util.h"
#include "sdp_test_util.h"

namespace {

using namespace sdp_test;
using lanyx_test::CtxPtr;

// The source MACs in the script end in 3c and 3d, which are 60 and 61; send() tells the two
// senders apart by that byte, so the numbers and the MACs must change together.
constexpr uint32_t kVm = 60, kOther = 61;
constexpr uint16_t kNode = 1, kPath = 1, kBd = 10;
constexpr uint16_t kAllChecks = 7;
const Mac kPortMac = {0x02, 0x00, 0x00, 0x00, 0x00, 0x06};
const Mac kNodeMac = {0x00, 0x0c, 0x29, 0x00, 0x00, 0x01};
const uint32_t kHostA = ip4(10, 1, 0, 5);
// Source ports 5000 to 5011. A case with several rows takes a fresh port for each, at most eight
// at present; a row beyond the twelfth would find no frame in frames_.
constexpr uint16_t kFirstPort = 5000, kPorts = 12;   // host A's source port: one connection each

// The segments, host A's port filled in per connection. A's first sequence
// number is 1000, B's 5000; the "w." segments start A at 0xFFFFFFF0, so that
// its stream crosses 2^32.
struct Seg {
    const char *name;
    bool from_a;
    const char *flags;   // scapy's letters
    // Absolute numbers as they stand in the header. They are chosen to follow from each other:
    // "back" acknowledges 1001 and offers 1000 bytes, so A may send up to 2001, and "data-past" at
    // 2002 lies just beyond.
    uint32_t seq, ack;
    uint16_t win;
    // Pasted unquoted into the script, so it must be a valid Python expression. The script takes a
    // bytes value as raw option bytes, whose length must be a multiple of 4 because the header
    // length counts 32-bit words.
    const char *options;   // a scapy option list, or the option bytes as they lie
    uint16_t dlen;
};
// Names become map keys and Python string literals, so they must be unique and hold no space or
// quote.
const Seg kSegs[] = {
    {"syn", true, "S", 1000, 0, 65535, "[('MSS', 1460), ('WScale', 7), ('SAckOK', b'')]", 0},
    {"synack", false, "SA", 5000, 1001, 65535, "[('MSS', 1400)]", 0},
    {"ack", true, "A", 1001, 5001, 100, "[]", 0},
    {"back", false, "A", 5001, 1001, 1000, "[]", 0},
    {"ack-ahead", true, "A", 1001, 5501, 100, "[]", 0},
    {"win-zero", true, "A", 1001, 5001, 0, "[]", 0},
    {"data-in", true, "PA", 1001, 5001, 100, "[]", 10},
    {"data-past", true, "PA", 2002, 5001, 100, "[]", 10},
    {"fin", true, "FA", 1001, 5001, 100, "[]", 0},
    {"fin-ack", false, "A", 5001, 1002, 1000, "[]", 0},
    {"rst", true, "R", 1001, 0, 0, "[]", 0},
    {"syn-new", true, "S", 9000, 0, 65535, "[('MSS', 1200)]", 0},
    {"synack-new", false, "SA", 7000, 9001, 65535, "[]", 0},
    {"ack-new", true, "A", 9001, 7001, 100, "[]", 0},
    {"syn-all", true, "S", 1000, 0, 65535, "bytes.fromhex('020405b4 01 030307 0402 0000')", 0},
    {"syn-bad-scale", true, "S", 1000, 0, 65535, "bytes.fromhex('020405b4 0302 0101')", 0},
    {"syn-short-len", true, "S", 1000, 0, 65535, "bytes.fromhex('1e01 020405b4 0000')", 0},
    {"syn-overrun", true, "S", 1000, 0, 65535, "bytes.fromhex('020405b4 080a 0000')", 0},
    {"w.syn", true, "S", 0xFFFFFFF0u, 0, 65535, "[]", 0},
    {"w.synack", false, "SA", 5000, 0xFFFFFFF1u, 65535, "[]", 0},
    {"w.ack", true, "A", 0xFFFFFFF1u, 5001, 100, "[]", 0},
    {"w.back", false, "A", 5001, 0xFFFFFFF1u, 1000, "[]", 0},
    {"w.ack-ahead", false, "A", 5001, 0x10, 1000, "[]", 0},   // past the wrap: bytes A never sent
    {"w.data", true, "PA", 0xFFFFFFF1u, 5001, 100, "[]", 100},
    {"w.acked", false, "A", 5001, 0x55, 1000, "[]", 0},
};

// Every segment for every connection, as "NAME/PORT HEX" lines; empty
// without scapy.
std::map<std::string, Bytes> scapy_frames()
{
    // The table is turned into Python source, so that scapy fills in lengths and checksums and the
    // tests do not build headers by hand.
    std::string script =
        "from scapy.all import Ether, IP, TCP\n"
        "A, B = ('00:50:56:00:00:3c', '10.1.0.5'), ('00:50:56:00:00:3d', '10.1.0.6')\n"
        "segs = [\n";
    for (const Seg &s : kSegs)
        script += std::string("  ('") + s.name + "', " + (s.from_a ? "True" : "False") + ", '" + s.flags + "', " +
                  std::to_string(s.seq) + ", " + std::to_string(s.ack) + ", " + std::to_string(s.win) + ", " +
                  s.options + ", " + std::to_string(s.dlen) + "),\n";
    // Raw options travel as the start of the payload, with the data offset raised to cover them,
    // so malformed bytes reach the wire unaltered: the 12 bytes of "syn-all" give an offset of 5 +
    // 3 = 8. Frames below 60 bytes are padded with zeros, so a frame can be longer than its IP
    // packet.
    script += "]\n"
              "for port in range(" + std::to_string(kFirstPort) + ", " + std::to_string(kFirstPort + kPorts) + "):\n"
              "  for name, from_a, flags, seq, ack, win, opts, dlen in segs:\n"
              "    s, d = (A, B) if from_a else (B, A)\n"
              "    sp, dp = (port, 80) if from_a else (80, port)\n"
              "    t = TCP(sport=sp, dport=dp, flags=flags, seq=seq, ack=ack, window=win)\n"
              "    if isinstance(opts, bytes):\n"
              "      t.dataofs = 5 + len(opts) // 4\n"
              "      t = t / opts\n"
              "    else:\n"
              "      t.options = opts\n"
              "    f = Ether(src=s[0], dst=d[0]) / IP(src=s[1], dst=d[1]) / t / bytes(dlen)\n"
              "    b = bytes(f)\n"
              "    print('%s/%d %s' % (name, port, (b + bytes(max(0, 60 - len(b)))).hex()))\n";
    char path[] = "/tmp/fm_tcp_XXXXXX";
    const int fd = mkstemp(path);
    // An empty map is how failure is reported; SetUp turns it into a skip.
    if (fd < 0) return {};
    FILE *f = fdopen(fd, "w");
    fputs(script.c_str(), f);
    // Closing flushes the script to disk, which has to happen before the interpreter opens it.
    fclose(f);
    std::map<std::string, Bytes> out;
    // Python's errors are discarded: without the interpreter or scapy nothing is printed, and the
    // map stays empty.
    FILE *p = popen(("/usr/bin/python3 " + std::string(path) + " 2>/dev/null").c_str(), "r");
    if (p != nullptr) {
        // One frame has to fit in a single line. The longest, "w.data", is 154 bytes, that is 308
        // hex digits plus its name and port; a much larger dlen would need a larger buffer, since
        // fgets would split the line.
        char line[512];
        while (fgets(line, sizeof line, p) != nullptr) {
            const std::string l(line);
            const size_t sp = l.find(' ');
            if (sp != std::string::npos) out[l.substr(0, sp)] = lanyx_test::unhex(l.substr(sp + 1));
        }
        pclose(p);
    }
    unlink(path);
    return out;
}

// Fixture for one node, one path and two bound ports. Cases drive it with send() and then read the
// live tables through rec(), flow_a() and counter(); the contexts of all segments stay alive until
// TearDown.
class Tcp : public Sdp {
protected:
    // Python runs once for the whole suite; send() only reads the frames afterwards, so the cases
    // can share them.
    static void SetUpTestSuite() { frames_ = scapy_frames(); }

    void SetUp() override
    {
        // A fatal assertion in a called function returns from that function only; the wrapper
        // makes SetUp stop as well.
        ASSERT_NO_FATAL_FAILURE(Sdp::SetUp());
        if (frames_.empty()) GTEST_SKIP() << "/usr/bin/python3 with scapy is needed to write the segments";
        if (vns_flowtable == nullptr) GTEST_SKIP() << "the flow manager did not start";
        memcpy(port(KR_LTL_SDP)->mac, kPortMac.data(), 6);
        ASSERT_NE(port(kVm), nullptr);
        ASSERT_NE(port(kOther), nullptr);
        ASSERT_NO_FATAL_FAILURE(arp_knows(kBd, ip4(10, 9, 0, 1), kNodeMac));
        ASSERT_NO_FATAL_FAILURE(checks(kAllChecks));
        ASSERT_EQ(define({.index = kPath, .svcs = {{kNode, 77}}}), 0u);
        ASSERT_EQ(bind(kVm, kPath), 0);
        ASSERT_EQ(bind(kOther, kPath), 0);
        // Some cases count log lines of the TCP tracking. The debug level is added to those
        // already on, and the saved value is put back in TearDown.
        saved_tcp_ = kr_debug_print_lanyxfmtcp;
        kr_debug_print_lanyxfmtcp |= KR_LVL_DEBUG;
        // Taken last, so that packets still alive from the set-up belong to the baseline and only
        // those of the case are measured.
        live_ = vmksim_PktLiveCount();
    }
    void TearDown() override
    {
        // Packets the contexts still hold are freed before the live count is compared, otherwise
        // they would show up as leaks. A null platform_pkt leaves nothing to free here.
        for (CtxPtr &c : ctxs_)
            if (c->platform_pkt != nullptr) kr_platform_free_packet(c->platform_pkt);
        ctxs_.clear();
        EXPECT_EQ(vmksim_PktLiveCount(), live_) << "a packet was leaked or freed twice";
        EXPECT_EQ(vmksim_LockViolations(), 0u) << vmksim_LastLockViolation();
        kr_debug_print_lanyxfmtcp = saved_tcp_;
        Sdp::TearDown();
    }

    // The node (layer 2, header version 1) with TCP state checks 'bits'; the
    // flows made from now on take them.
    void checks(uint16_t bits)
    {
        // Called again in the middle of a case to switch the checks. Connections that already
        // exist are not a test of the new bits, so a handshake on a fresh port has to follow.
        ASSERT_EQ(cfg({.index = kNode, .ip = ip4(10, 9, 0, 1), .type = KR_VSN_TYPE_FERROX, .tcp = (uint8_t)bits,
                       .bd = kBd}),
                  0u);
        ASSERT_EQ(vsn_mac(kNode, kNodeMac), 0u);
        kr_vsn_set(vsn(kNode).version, 1);
    }

    // Hands segment 'name' of connection 'port' to stage 2 of its sender's
    // port: 0 redirected to the node, 1 dropped. 'mapped' bytes of the
    // frame are mapped (all when negative).
    uint32_t send(const std::string &name, uint16_t conn_port, int mapped = -1)
    {
        const auto it = frames_.find(name + "/" + std::to_string(conn_port));
        EXPECT_NE(it, frames_.end()) << name;
        // 99 is neither verdict, so a misspelt name also fails the caller's comparison.
        if (it == frames_.end()) return 99;
        // Byte 11 is the last byte of the Ethernet source address, after six bytes of destination.
        const bool from_a = it->second[11] == 0x3c;
        size_t size = KR_PACKET_CTX_LIST_OFFSET + kr_platform_pktlist_struct_size();
        // aligned_alloc wants a size that is a multiple of the alignment, so it is rounded up: 200
        // would become 256.
        size = (size + 63) & ~(size_t)63;
        void *mem = std::aligned_alloc(64, size);
        memset(mem, 0, size);
        auto *c = static_cast<kr_packet_ctx_t *>(mem);
        kr_init_packet_context(c);
        // Ownership passes to the deque before the stage runs, so the context outlives this call
        // whatever the verdict, and last_ stays usable until TearDown.
        ctxs_.emplace_back(c);
        const Bytes &f = it->second;
        // 54 mapped bytes, for example, are 14 of Ethernet, 20 of IP and 20 of TCP: the fixed
        // headers can be read, the TCP options cannot.
        const uint32_t map = mapped < 0 ? (uint32_t)f.size() : (uint32_t)mapped;
        kr_packet_setup_context(c, vmksim_PktCreate(f.data(), (uint32_t)f.size(), map, 128), from_a ? kVm : kOther);
        c->dest_ltl = from_a ? kOther : kVm;
        c->bd = kBd;
        c->vlan = kr_bd_table[kBd].vlan;
        const uint32_t rc = kr_vns_sdp_ingress_stage(c);
        if (rc == 0) {
            // A redirected frame has grown by 74 bytes in all, padding of the original included in
            // the length compared.
            EXPECT_EQ(kr_platform_packet_length(c->platform_pkt), f.size() + 22 + 52) << name << ": wrapped for the node";
        }
        last_ = c;
        return rc;
    }
    // Leaves both streams established. Without 'back' it stops after A's ACK, so B has not yet
    // sent a plain ACK with its window of 1000.
    void handshake(uint16_t conn_port, bool back = true)
    {
        for (const char *s : {"syn", "synack", "ack", "back"}) {
            if (!back && std::string(s) == "back") break;
            ASSERT_EQ(send(s, conn_port), 0u) << s;
        }
    }

    // Host A's flow of connection 'port' (its own packets' flow), or null.
    static vns_flowentry_t *flow_a(uint16_t conn_port)
    {
        // A linear walk that starts at index 1 and passes over empty and unused entries. Matching
        // host A's address and port as the "a" side picks A's direction; B's own flow has them the
        // other way round.
        for (uint32_t i = 1; i < VNS_FLOW_TABLE_SIZE; i++) {
            vns_flowentry_t *fe = vns_flowtable[i];
            if (fe != nullptr && fe->in_use != 0 && fe->layer == VNS_FLOW_L4 && fe->protocol == 6 &&
                fe->addr_a == kHostA && fe->port_a == conn_port)
                return fe;
        }
        return nullptr;
    }
    // The record of host A's stream (a) or of host B's.
    static vns_tcp_track_t &rec(uint16_t conn_port, bool a)
    {
        // Stands in when the flow is missing, so the case reports a failure and goes on without
        // following a null pointer. It is shared by all calls, and what a case writes to it stays.
        static vns_tcp_track_t none{};
        vns_flowentry_t *fe = flow_a(conn_port);
        EXPECT_NE(fe, nullptr);
        if (fe == nullptr) return none;
        // The two directions occupy slots 0 and 1 of the connection, so flipping the lowest bit
        // gives the peer's. The result is a reference into the live table: a later segment changes
        // it, and a before-and-after comparison needs a copy.
        return vns_conntable[vns_id_index(fe->cid)]->fsm.tcp[a ? fe->slot : fe->slot ^ 1];
    }
    static uint64_t counter(uint32_t i) { return vns_flowstats_table.flowstatsblk[kNode]->counter[i]; }
    static int log_count(const std::string &text)
    {
        int n = 0;
        // Counts lines that contain the text, not occurrences: each comparison adds 0 or 1.
        for (const std::string &l : dp_test::log_lines()) n += l.find(text) != std::string::npos;
        return n;
    }

    static inline std::map<std::string, Bytes> frames_;
    std::deque<CtxPtr> ctxs_;
    kr_packet_ctx_t *last_ = nullptr;
    uint64_t live_ = 0;
    uint32_t saved_tcp_ = 0;
};

// Each side's options are kept in the record of the opposite stream, so the SYN fills B's record
// and the SYN-ACK fills A's. Window scaling holds only if both sides offer it; B does not, so the
// 7 learnt from A has to fall back to 0.
TEST_F(Tcp, SynOptionsAndTheHandshake)
{
    const uint16_t c = kFirstPort;
    ASSERT_EQ(send("syn", c), 0u);
    EXPECT_EQ(rec(c, false).mss, 1460) << "A's options go to B's record";
    EXPECT_EQ(rec(c, false).scale, 7);
    EXPECT_EQ(rec(c, false).sack, 1);
    EXPECT_EQ(rec(c, true).isn, 1000u);
    EXPECT_EQ(rec(c, true).nxt, 1001u) << "the SYN counts one";
    EXPECT_EQ(rec(c, true).fsm.state, VNS_TCP_S_SEEN);

    ASSERT_EQ(send("synack", c), 0u);
    EXPECT_EQ(rec(c, true).mss, 1400);
    EXPECT_EQ(rec(c, true).sack, 0);
    EXPECT_EQ(rec(c, true).scale, 0) << "no window scale in the SYN-ACK";
    EXPECT_EQ(rec(c, false).scale, 0) << "both scales 0";
    EXPECT_EQ(rec(c, false).mss, 1460);
    EXPECT_EQ(rec(c, true).fsm.state, VNS_TCP_S_AS_SEEN) << "B acknowledged A's SYN";
    EXPECT_EQ(rec(c, false).fsm.state, VNS_TCP_S_OAS_SEEN);

    ASSERT_EQ(send("ack", c), 0u);
    EXPECT_EQ(rec(c, true).fsm.state, VNS_TCP_ESTABLISHED);
    EXPECT_EQ(rec(c, false).fsm.state, VNS_TCP_ESTABLISHED);
    // The 100 is the window field of "ack" as sent; with both scales at 0 no shift applies.
    EXPECT_EQ(rec(c, false).rwnd, 100) << "A's window for B's stream";
    EXPECT_EQ(rec(c, false).rnxt, 5001u);
    EXPECT_EQ(rec(c, true).flags & 0x0025, 0x0025) << "SYN seen, acknowledged B's, B acknowledged A's";
    EXPECT_EQ(rec(c, false).flags & 0xF025, 0xF025);
}

// The SYN's option walk: what comes before a malformed option is kept; a
// SYN whose options are not mapped is cloned to read them, and is tracked
// without them when no clone can be had.
TEST_F(Tcp, SynOptionWalk)
{
    struct Row {
        const char *name;
        const char *seg;
        int mapped;
        bool clone_fails;
        uint16_t mss;
        uint8_t scale, sack;
        bool malformed;
    };
    // Where the MSS option stands decides what survives: "syn-bad-scale" and "syn-overrun" carry
    // it first and keep 1460, while "syn-short-len" opens with the bad option and keeps nothing.
    // In "syn-overrun" an option claims 10 bytes with only 4 left in the header.
    const Row rows[] = {
        {"MSS, NOP, window scale, SACK permitted", "syn-all", -1, false, 1460, 7, 1, false},
        {"a window scale of length 2 ends the walk", "syn-bad-scale", -1, false, 1460, 0, 0, true},
        {"an option of length 1 ends the walk", "syn-short-len", -1, false, 0, 0, 0, true},
        {"an option past the header ends the walk", "syn-overrun", -1, false, 1460, 0, 0, true},
        {"options not mapped: cloned", "syn-all", 54, false, 1460, 7, 1, false},
        {"options not mapped, no clone", "syn-all", 54, true, 0, 0, 0, true},
    };
    uint16_t c = kFirstPort;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        dp_test::log_clear();
        // Only the copy that would make the options readable is made to fail; the verdict must
        // still be 0.
        if (r.clone_fails) vmksim_FailNext("vmk_PktPartialCopyWithHeadroom", VMK_NO_MEMORY);
        EXPECT_EQ(send(r.seg, c, r.mapped), 0u);
        // Disarms a failure that was not used up, so that it cannot hit the next row.
        vmksim_FailClear();
        EXPECT_EQ(rec(c, false).mss, r.mss);
        EXPECT_EQ(rec(c, false).scale, r.scale);
        EXPECT_EQ(rec(c, false).sack, r.sack);
        EXPECT_EQ(rec(c, true).fsm.state, VNS_TCP_S_SEEN) << "tracked all the same";
        // The row without a clone logs the same line as a malformed option, which is why its flag
        // is true although its bytes are well formed.
        EXPECT_EQ(log_count("|OPT| (rc -1)"), r.malformed ? 1 : 0);
        c++;
    }
}

TEST_F(Tcp, RetransmittedAndReincarnatingSyn)
{
    const uint16_t c = kFirstPort;
    ASSERT_EQ(send("syn", c), 0u);
    dp_test::log_clear();
    // The very same frame again, sequence number 1000: a retransmission, which must neither
    // reincarnate the flow nor move its state.
    ASSERT_EQ(send("syn", c), 0u);
    EXPECT_EQ(log_count("STATEFUL-CHECKS"), 1) << "the same sequence number is checked";
    EXPECT_EQ(counter(VNS_FS_TCP_REINCARNATED), 0u);
    EXPECT_EQ(rec(c, true).fsm.state, VNS_TCP_S_SEEN);

    ASSERT_NO_FATAL_FAILURE(send("synack", c));
    ASSERT_NO_FATAL_FAILURE(send("ack", c));
    ASSERT_EQ(rec(c, true).fsm.state, VNS_TCP_ESTABLISHED);
    const vns_flowentry_t *fe = flow_a(c);
    ASSERT_NE(fe, nullptr);
    // Copied by value, because the entry is reused in place and fe will show the new ids after the
    // next SYN.
    const uint32_t fid = fe->fid, cid = fe->cid;

    dp_test::log_clear();
    ASSERT_EQ(send("syn-new", c), 0u);
    EXPECT_EQ(log_count("STATEFUL-CHECKS"), 0) << "a new sequence number skips the checks";
    EXPECT_EQ(counter(VNS_FS_TCP_REINCARNATED), 1u);
    ASSERT_EQ(flow_a(c), fe) << "the same entry";
    // An id holds a table index and a part that changes per incarnation: the index has to stay,
    // the whole id has to differ. The connection's copies must follow, or the two tables would
    // name different incarnations.
    EXPECT_EQ(vns_id_index(fe->fid), vns_id_index(fid));
    EXPECT_NE(fe->fid, fid) << "a new incarnation";
    EXPECT_EQ(vns_id_index(fe->cid), vns_id_index(cid));
    EXPECT_NE(fe->cid, cid) << "the connection's too";
    EXPECT_EQ(vns_conntable[vns_id_index(cid)]->cid, fe->cid);
    EXPECT_EQ(vns_conntable[vns_id_index(cid)]->fid[fe->slot], fe->fid);
    EXPECT_EQ(rec(c, true).isn, 9000u);
    EXPECT_EQ(rec(c, true).fsm.state, VNS_TCP_S_SEEN);
    EXPECT_EQ(rec(c, false).mss, 1200);
    EXPECT_NE(rec(c, false).flags & 0x0080, 0) << "reincarnated by a SYN without ACK";
    // Offset 70 is where the last four of the 74 added bytes begin, read in network byte order.
    EXPECT_EQ(kr_get_be32(kr_platform_packet_mac_header(last_->platform_pkt) + 22 + 48), fe->fid)
        << "the request names the flow by its new id";

    // The new connection's handshake reaches both machines.
    ASSERT_EQ(send("synack-new", c), 0u);
    EXPECT_EQ(rec(c, true).fsm.state, VNS_TCP_S_AS_SEEN) << "B's SYN-ACK acknowledged A's new SYN";
    ASSERT_EQ(send("ack-new", c), 0u);
    EXPECT_EQ(rec(c, true).fsm.state, VNS_TCP_ESTABLISHED);
    EXPECT_EQ(rec(c, false).fsm.state, VNS_TCP_ESTABLISHED);
}

// The three checks, each with the node's checks set (the segment dropped,
// counted, nothing learnt from it) and unset (it passes).
TEST_F(Tcp, ChecksSetAndUnset)
{
    struct Row {
        const char *name;
        bool back;          // B's first ACK gives A's stream its window
        const char *seg;
        // 0 means that the row trips no check and passes either way.
        uint32_t counter;
    };
    // After the handshake B's stream stands at 5001, so acknowledging 5501 is 500 too far.
    // "win-zero" repeats acknowledgement 5001 but takes the window from 100 to 0. "data-in" covers
    // 1001 to 1010, well below 2001.
    const Row rows[] = {
        {"an ACK ahead of the peer's nxt", false, "ack-ahead", VNS_FS_TCP_BAD_ACK},
        {"a window of 0 after 100, same acknowledgement", false, "win-zero", VNS_FS_TCP_WINDOW_VAR},
        {"a sequence past the window", true, "data-past", VNS_FS_TCP_PAST_WINDOW},
        {"data inside the window", true, "data-in", 0},
    };
    uint16_t c = kFirstPort;
    for (const bool on : {true, false})
        for (const Row &r : rows) {
            SCOPED_TRACE(std::string(r.name) + (on ? ", checks set" : ", checks unset"));
            // Set before the handshake, because a flow takes the node's bits when it is made.
            ASSERT_NO_FATAL_FAILURE(checks(on ? kAllChecks : 0));
            ASSERT_NO_FATAL_FAILURE(handshake(c, r.back));
            // Copies, since rec() gives references that the next segment may change.
            const vns_tcp_track_t a = rec(c, true), b = rec(c, false);
            // The counters add up over the rows, so each row is judged by its difference; the loop
            // below also shows that no other check fired.
            std::vector<uint64_t> before(VNS_FLOWSTATS_COUNT);
            for (uint32_t i = 0; i < VNS_FLOWSTATS_COUNT; i++) before[i] = counter(i);
            const bool fails = on && r.counter != 0;
            EXPECT_EQ(send(r.seg, c), fails ? 1u : 0u);
            for (uint32_t i : {VNS_FS_TCP_BAD_ACK, VNS_FS_TCP_PAST_WINDOW, VNS_FS_TCP_WINDOW_VAR})
                EXPECT_EQ(counter(i) - before[i], fails && i == r.counter ? 1u : 0u) << "counter " << i;
            if (fails) {
                EXPECT_EQ(memcmp(&a, &rec(c, true), sizeof a), 0) << "A's record unchanged";
                EXPECT_EQ(memcmp(&b, &rec(c, false), sizeof b), 0) << "B's record unchanged";
                EXPECT_EQ(flow_a(c)->flags & VNS_FLOW_DENY_NEXT, 0u) << "only this segment is denied";
                // Sent after the records are compared, because an accepted segment may update
                // them.
                EXPECT_EQ(send("ack", c), 0u) << "the next segment passes";
            }
            if (!on && std::string(r.seg) == "win-zero") {
                EXPECT_EQ(rec(c, false).rwnd, 0);
            }
            c++;
        }
}

// One ACK from B must move both machines: B's own record notes that it acknowledged the FIN, and
// A's notes that its FIN was acknowledged. The FIN at 1001 carries no data, so the 1002 in
// "fin-ack" covers exactly it.
TEST_F(Tcp, FinAndItsAcknowledgement)
{
    const uint16_t c = kFirstPort;
    ASSERT_NO_FATAL_FAILURE(handshake(c));
    ASSERT_EQ(send("fin", c), 0u);
    EXPECT_EQ(rec(c, true).fsm.last_event, VNS_TCPEV_FIN);
    EXPECT_EQ(rec(c, true).fsm.state, VNS_TCP_F_SEEN);
    EXPECT_EQ(rec(c, true).nxt, 1002u) << "the FIN counts one";

    ASSERT_EQ(send("fin-ack", c), 0u);
    EXPECT_EQ(rec(c, false).fsm.last_event, VNS_TCPEV_OACKFORFIN);
    EXPECT_EQ(rec(c, false).fsm.state, VNS_TCP_OAF_SEEN);
    EXPECT_NE(rec(c, false).flags & 0x0008, 0);
    EXPECT_EQ(rec(c, true).fsm.last_event, VNS_TCPEV_ACKFORFIN) << "returned for the sender's flow";
    EXPECT_EQ(rec(c, true).fsm.state, VNS_TCP_F_AF_SEEN);
    EXPECT_EQ(rec(c, true).flags & 0x0042, 0x0042);
}

TEST_F(Tcp, ASecondRstCranksNothing)
{
    const uint16_t c = kFirstPort;
    ASSERT_NO_FATAL_FAILURE(handshake(c));
    ASSERT_EQ(send("rst", c), 0u);
    EXPECT_EQ(rec(c, true).fsm.last_event, VNS_TCPEV_RST);
    EXPECT_EQ(rec(c, true).fsm.state, VNS_TCP_TIMEWAIT);
    EXPECT_EQ(rec(c, false).fsm.last_event, VNS_TCPEV_RST) << "and the reverse flow's";
    EXPECT_NE(rec(c, false).flags & 0x0010, 0);
    // Cleared by hand in the live records, so that any event from the second RST would show;
    // without this the old value would look the same as a new one.
    rec(c, true).fsm.last_event = 0;
    rec(c, false).fsm.last_event = 0;
    ASSERT_EQ(send("rst", c), 0u);
    EXPECT_EQ(rec(c, true).fsm.last_event, 0);
    EXPECT_EQ(rec(c, false).fsm.last_event, 0);
}

// Sequence numbers compared as signed 32-bit differences: an acknowledgement
// just past 2^32 for bytes A never sent is refused though it is numerically
// smaller; the data that does cross the wrap is acknowledged.
TEST_F(Tcp, AcrossTheWrap)
{
    const uint16_t c = kFirstPort;
    for (const char *s : {"w.syn", "w.synack", "w.ack", "w.back"}) ASSERT_EQ(send(s, c), 0u) << s;
    ASSERT_EQ(rec(c, true).fsm.state, VNS_TCP_ESTABLISHED);
    // A's stream stands at 0xFFFFFFF1 and the segment acknowledges 0x10. The 32-bit difference is
    // 0x1F, so it is 31 bytes ahead, while a plain comparison would take it for an old one.
    EXPECT_EQ(send("w.ack-ahead", c), 1u);
    EXPECT_EQ(counter(VNS_FS_TCP_BAD_ACK), 1u);
    EXPECT_EQ(send("w.data", c), 0u);
    // 0xFFFFFFF1 plus 100 bytes is 0x100000055, which leaves 0x55 in 32 bits.
    EXPECT_EQ(rec(c, true).nxt, 0x55u);
    EXPECT_EQ(send("w.acked", c), 0u);
    EXPECT_EQ(rec(c, true).una, 0x55u);
    EXPECT_EQ(rec(c, true).rnxt, 0x55u);
    // Still the one refusal from before: the valid acknowledgement across the wrap added none.
    EXPECT_EQ(counter(VNS_FS_TCP_BAD_ACK), 1u);
}

}  // namespace
