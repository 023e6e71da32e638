// The tunnel module over the data path: its settings and hooks, the frames it
// builds towards the supervisor at layer 2 and layer 3 (byte for byte), what
// it accepts from the supervisor, message protection checked against the
// openssl command line, and the module's commands. The test drives the
// tunnel's passes itself; no tunnel thread runs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "kr_platform_pkt.h"
#include "krstun_hooks.h"
#include "plessor.h"
#include "stun_internal.h"
#include "unit/dp_env.h"
#include "vmkapi_pkt.h"
#include "vmksim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The first octet 0x02 leaves the group bit clear, so this is a unicast address. The start()
// helper registers the two supervisor addresses below but not this one, which is why resolving it
// gives 0.
constexpr uint8_t kHostMac[6] = {0x02, 0x00, 0x00, 0x00, 0x01, 0x01};
constexpr uint8_t kSupAipcMac[6] = {0x00, 0x05, 0x73, 0x00, 0x00, 0x0a};
constexpr uint8_t kSupInbMac[6] = {0x00, 0x05, 0x73, 0x00, 0x00, 0x0b};
// 300 is 0x012C, so the transport header carries it little-endian as 2C 01. Both bytes are
// non-zero and differ, so a swapped byte order would show.
constexpr uint32_t kDomain = 300;
// Bytes in wire order. Read as a 32-bit word on a little-endian host they give 0x0302010a, and the
// supervisor's address below gives 0x070200c0, the forms in which later tests compare them.
const uint8_t kHostIp[4] = {10, 1, 2, 3};
const uint8_t kSupIp[4] = {192, 0, 2, 7};

// A 60-byte in-band frame towards the supervisor's in-band MAC.
Bytes inband_frame()
{
    Bytes f(60);
    memcpy(f.data(), kSupInbMac, 6);
    memcpy(f.data() + 6, kHostMac, 6);
    f[12] = 0x08;
    f[13] = 0x00;
    // The fill pattern wraps at 256: byte 14 is 98, byte 59 is 413 - 256 = 157. Neighbouring bytes
    // differ, so a payload shifted by one byte does not compare equal.
    for (size_t i = 14; i < f.size(); i++) f[i] = static_cast<uint8_t>(i * 7);
    return f;
}

// An AIPC frame: 802.3 header, LLC/SNAP with protocol 0x0120, the 40-byte
// AIPC header and (when 'opcode' is not 0) an MTS header with that opcode.
Bytes aipc_frame(size_t length, uint32_t opcode = 0x1234, const uint8_t *dst = kSupAipcMac)
{
    // The length must be at least 30, because the AIPC length field is written at bytes 26 to 29
    // without a check.
    Bytes f(length);
    memcpy(f.data(), dst, 6);
    memcpy(f.data() + 6, kHostMac, 6);
    // The 802.3 length counts what follows the 14-byte header: a frame of 120 bytes stores 106,
    // bytes 00 6A.
    f[12] = static_cast<uint8_t>((length - 14) >> 8);
    f[13] = static_cast<uint8_t>(length - 14);
    const uint8_t snap[8] = {0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x20};
    memcpy(f.data() + 14, snap, 8);
    for (size_t i = 22; i < f.size(); i++) f[i] = static_cast<uint8_t>(i * 13 + 1);
    // With an opcode the AIPC length covers everything from byte 22 on, 98 for a frame of 120
    // bytes. With opcode 0 it is just the 40 bytes of the header, which says that no message
    // follows.
    uint32_t aipc_len = opcode != 0 ? static_cast<uint32_t>(length - 22) : 40;
    for (int i = 0; i < 4; i++) f[22 + 4 + i] = static_cast<uint8_t>(aipc_len >> (24 - 8 * i));
    // The MTS header starts at 22 + 40 = 62 and its opcode lies 20 bytes in, at 82 to 85, most
    // significant byte first. A frame shorter than 106 bytes keeps the fill pattern there,
    // whatever opcode was asked for.
    if (opcode != 0 && length >= 106)
        for (int i = 0; i < 4; i++) f[62 + 20 + i] = static_cast<uint8_t>(opcode >> (24 - 8 * i));
    return f;
}

// The caller owns the returned packet until it hands it to the tunnel or appends it to a list. The
// checks are EXPECT and not ASSERT because a fatal assertion cannot be used in a function that
// returns a value.
vmk_PktHandle *make_pkt(const Bytes &b)
{
    vmk_PktHandle *p = nullptr;
    EXPECT_EQ(vmk_PktAlloc(static_cast<uint32_t>(b.size()), &p), VMK_OK);
    EXPECT_EQ(vmk_PktFrameLenSet(p, static_cast<uint32_t>(b.size())), VMK_OK);
    memcpy(vmk_PktFrameMappedPointerGet(p), b.data(), b.size());
    return p;
}

// Copies the frame and leaves the packet with the caller, so take() still has to release it
// afterwards.
Bytes bytes_of(vmk_PktHandle *p)
{
    Bytes b(vmk_PktFrameLenGet(p));
    EXPECT_EQ(vmk_PktCopyBytesOut(b.data(), static_cast<uint32_t>(b.size()), 0, p), VMK_OK);
    return b;
}

// Frames are compared as hex text, so that a mismatch prints both byte strings in full. The buffer
// needs three bytes: two digits and the terminator.
std::string hex(const Bytes &b)
{
    std::string s;
    char t[4];
    for (uint8_t c : b) {
        snprintf(t, sizeof t, "%02x", c);
        s += t;
    }
    return s;
}

// Joins the pieces in order, which lets an expected frame be written one header per line.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes ip4(const uint8_t a[4]) { return Bytes(a, a + 4); }

// Fixture for one tunnel module per test. Tests put a frame in with send(), which stops after the
// receive half, and read the result off the transmit queues with take(), so nothing is forwarded
// in between. The module's state is global, which is why start() sets it up anew and stop() undoes
// it.
class StunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A fatal assertion inside dp_start would end just that function. The wrapper carries the
        // failure over, so that SetUp stops here as well.
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start({}));
        // It has to be a writable array, because mkdtemp replaces the six X characters in place.
        char tmpl[] = "/tmp/stun-test-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root_ = tmpl;
        ASSERT_EQ(mkdir((root_ + "/etc").c_str(), 0700), 0);
        // The root is set before start(), so that the module looks for its key file below the
        // temporary directory, where write_key_file() puts it.
        vmksim_SetRoot(root_.c_str());
        start();
    }
    void TearDown() override
    {
        // The reverse of SetUp: the module goes down while its root and the data path still exist,
        // then the directory is removed, and the data path stops last.
        stop();
        vmksim_SetRoot("");
        std::string cmd = "rm -rf '" + root_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
        dp_test::dp_stop();
    }
    void start()
    {
        stun_module.moduleID = vmk_ModuleCurrentID;
        stun_info.lock = nullptr;
        stun_init_info();
        ASSERT_EQ(stun_init_ports(), 0);
        // The flag must be 1 before frames are handed in. With 0 the callback refuses them with
        // VMK_SHUTTING_DOWN, and the send() helper would fail its assertion.
        stun_module.runFlag.store(1);
        stun_set_domain_id(kDomain);
        stun_set_cp_aipc_mac_addr(kSupAipcMac);
        stun_set_cp_inb_mac_addr(kSupInbMac);
        char sup[16];
        snprintf(sup, sizeof sup, "%d.%d.%d.%d", kSupIp[0], kSupIp[1], kSupIp[2], kSupIp[3]);
        stun_set_cp_ip_addr(sup);
        // The host's address: through "L3IP" and a control interface, as the
        // agent and the data path set them, so that the timer keeps it.
        ASSERT_EQ(stun_command("L3IP 10.1.2.3", 13), VMK_OK);
        // Naming an interface keeps the address just written by the command. A null name clears it
        // to 0, and SPAN datagrams are then dropped for want of a source address.
        stun_set_l3control_if("vmk1");
    }
    void stop()
    {
        stun_module.runFlag.store(0);
        stun_cleanup_ports();
        stun_cleanup_info();
        // One test lowers this global limit to 2. Without the reset, later tests in the same
        // process would lose frames to full queues.
        queueMax = STUN_QUEUE_MAX_DEFAULT;
    }
    // Restarts protection with the key file now in place.
    void reload_key()
    {
        // The number of loaded keys changes with the file only across this exit and init pair, so
        // a test must write the file first and then call this.
        isec_exit();
        isec_init();
    }
    void write_key_file(const std::string &text, mode_t mode)
    {
        std::string path = root_ + "/etc/" ISEC_KEY_FILE;
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before its mode is changed. The chmod sets the mode exactly, independent of the
        // umask, and that matters because 0644 is refused where 0600 is accepted.
        std::ofstream(path) << text;
        ASSERT_EQ(chmod(path.c_str(), mode), 0);
    }
    // Hands a frame to tunnel port 'port' as the data path does and runs the
    // receive half of one pass.
    void send(uint32_t port, const Bytes &frame)
    {
        // A return of 0 means that the tunnel took the packet over, so nothing is released here.
        // All ports are then run and not just the one that got the frame. Results stay on the
        // transmit queues until take() or drain_all() removes them.
        ASSERT_EQ(stun_callback_pkt(port, make_pkt(frame)), 0u);
        for (stun_port_t &p : stun_ports) stun_process_port_rx(&p);
    }
    // The frames queued for transmission on 'port', taken off the queue.
    std::vector<Bytes> take(uint32_t port)
    {
        std::vector<Bytes> out;
        // Dequeuing moves ownership to this loop, so each packet is released once its bytes are
        // copied. A second call for the same port returns an empty vector.
        while (vmk_PktHandle *p = kr_platform_pktlist_dequeue(stun_ports[port].tx_queue, nullptr)) {
            out.push_back(bytes_of(p));
            vmk_PktRelease(p);
        }
        return out;
    }
    // Every transmit queue's frames, dropped; the count.
    size_t drain_all()
    {
        size_t n = 0;
        for (uint32_t i = 0; i < STUN_PORTS; i++) n += take(i).size();
        return n;
    }
    // The one frame that 'frame' on 'in' puts on 'out'; fails otherwise.
    Bytes through(uint32_t in, const Bytes &frame, uint32_t out)
    {
        // The expected port is emptied first, so the count from drain_all() covers frames that
        // went astray to other ports. With no frame at all an empty vector comes back and the
        // failure is recorded without ending the test, so callers that index the result should
        // check its size.
        send(in, frame);
        std::vector<Bytes> got = take(out);
        size_t others = drain_all();
        EXPECT_EQ(got.size(), 1u);
        EXPECT_EQ(others, 0u);
        return got.empty() ? Bytes{} : got[0];
    }
    // A layer-2 tunnel frame as the supervisor sends it: the host's frame
    // with the source bit of the transport header set.
    static Bytes from_cp_l2(Bytes tunnel)
    {
        // Byte 23 is the second byte of the transport header: 14 bytes of outer 802.3 header and 8
        // of LLC/SNAP come before it. A protected frame goes from 0x01 to 0x81. The argument is
        // taken by value, so the caller's copy stays as sent.
        tunnel[23] |= 0x80;
        return tunnel;
    }
    // A layer-3 tunnel datagram as it arrives from the supervisor, in an
    // Ethernet frame: network-order total length, from the supervisor to the
    // host, with the source bit set.
    static Bytes from_cp_l3(Bytes d)
    {
        // The host queues its datagram with the total length in little-endian order, 60 00 for 96
        // bytes, and this rewrites it to 00 60. The checksum fields are left as they were.
        d[2] = static_cast<uint8_t>(d.size() >> 8);
        d[3] = static_cast<uint8_t>(d.size());
        memcpy(d.data() + 12, kSupIp, 4);
        memcpy(d.data() + 16, kHostIp, 4);
        // In the datagram the transport header follows 20 bytes of IP and 8 of UDP, so the byte
        // with the source bit is number 29, where the layer-2 form has it at 23.
        d[29] |= 0x80;
        // The vector starts out zeroed, so setting byte 12 alone completes the IPv4 ethertype
        // 0x0800.
        Bytes eth(14);
        memcpy(eth.data(), kHostMac, 6);
        memcpy(eth.data() + 6, kSupAipcMac, 6);
        eth[12] = 0x08;
        return cat({eth, d});
    }

    std::string root_;
};

// ---- Frames to the supervisor ---------------------------------------------------------------

TEST_F(StunTest, InbandFrameBecomesLayer2TunnelFrameOf90Bytes)
{
    Bytes inner = inband_frame();
    Bytes got = through(STUN_PORT_INBD_INT, inner, STUN_PORT_INBD_EXT);
    // The length field 0x004C is 76: 8 bytes of LLC/SNAP, 4 of transport header, 4 of protection
    // header and the 60-byte inner frame. With the 14-byte outer header that makes 90.
    Bytes expect = cat({Bytes(kSupInbMac, kSupInbMac + 6), Bytes(kHostMac, kHostMac + 6),
                        {0x00, 0x4C, 0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x32},
                        {0x01, 0x01, 0x2C, 0x01},   // in-band, passed protection, domain 300 little-endian
                        {0x11, 0x00, 0x00, 0x00},   // the plain protection header
                        inner});
    EXPECT_EQ(hex(got), hex(expect));
}

TEST_F(StunTest, InbandFrameBecomesLayer3TunnelDatagramOf96Bytes)
{
    stun_set_tunnel_mode("L3");
    Bytes inner = inband_frame();
    Bytes got = through(STUN_PORT_INBD_INT, inner, STUN_PORT_SOCKET_EXT);
    // What is queued starts at the IP header, with no Ethernet header. 20 + 8 + 4 + 4 + 60 gives
    // 96, and the UDP length 0x004C is 76, the same sum without the IP header. Both UDP ports are
    // 0x12B1, which is 4785.
    Bytes expect = cat({{0x45, 0x00, 0x60, 0x00, 0, 0, 0, 0, 0xFF, 0x11, 0, 0}, ip4(kHostIp), ip4(kSupIp),
                        {0x12, 0xB1, 0x12, 0xB1, 0x00, 0x4C, 0x00, 0x00},
                        {0x01, 0x01, 0x2C, 0x01},
                        {0x11, 0x00, 0x00, 0x00},
                        inner});
    EXPECT_EQ(hex(got), hex(expect));
}

// Where a frame goes by tunnel mode, receiving port and protocol.
TEST_F(StunTest, ModeTable)
{
    // The cases for the direction from the supervisor need real tunnel frames, so these are built
    // first, each in its own mode. The mode left over here does not matter, since the loop sets it
    // for each case.
    stun_set_tunnel_mode("L2");
    Bytes l2_aipc = through(STUN_PORT_AIPC_INT, aipc_frame(120), STUN_PORT_AIPC_EXT);
    Bytes l2_inb = through(STUN_PORT_INBD_INT, inband_frame(), STUN_PORT_INBD_EXT);
    stun_set_tunnel_mode("L3");
    Bytes l3_aipc = through(STUN_PORT_AIPC_INT, aipc_frame(120), STUN_PORT_SOCKET_EXT);
    Bytes span(60, 0);
    // The smallest header the SPAN cases use: IPv4 with 5 words of header, and protocol 47, which
    // is GRE.
    span[0] = 0x45;
    span[9] = 47;
    struct Case {
        const char *name;
        const char *mode;
        uint32_t port;
        Bytes frame;
        uint32_t dest;   // STUN_PORT_INVALID: dropped
    };
    const Case cases[] = {
        {"L2 AIPC to peer", "L2", STUN_PORT_AIPC_INT, aipc_frame(120), STUN_PORT_AIPC_EXT},
        {"no tunnel AIPC to peer", "X", STUN_PORT_AIPC_INT, aipc_frame(120), STUN_PORT_AIPC_EXT},
        {"L3 AIPC to peer", "L3", STUN_PORT_AIPC_INT, aipc_frame(120), STUN_PORT_SOCKET_EXT},
        {"L2 in-band to peer", "L2", STUN_PORT_INBD_INT, inband_frame(), STUN_PORT_INBD_EXT},
        {"L3 in-band to peer", "L3", STUN_PORT_INBD_INT, inband_frame(), STUN_PORT_SOCKET_EXT},
        {"L2 SPAN to peer", "L2", STUN_PORT_SPAN_INT, span, STUN_PORT_SOCKET_GRE_EXT},
        {"L2 AIPC from peer", "L2", STUN_PORT_AIPC_EXT, from_cp_l2(l2_aipc), STUN_PORT_AIPC_INT},
        {"L2 in-band from peer", "L2", STUN_PORT_INBD_EXT, from_cp_l2(l2_inb), STUN_PORT_INBD_INT},
        {"L3 AIPC from peer", "L3", STUN_PORT_SOCKET_EXT, from_cp_l3(l3_aipc), STUN_PORT_AIPC_INT},
        {"L3 drops the layer-2 tunnel port", "L3", STUN_PORT_AIPC_EXT, from_cp_l2(l2_aipc), STUN_PORT_INVALID},
        {"L3 drops the in-band tunnel port", "L3", STUN_PORT_INBD_EXT, from_cp_l2(l2_inb), STUN_PORT_INVALID},
        {"L2 drops the socket port", "L2", STUN_PORT_SOCKET_EXT, from_cp_l3(l3_aipc), STUN_PORT_INVALID},
        {"in-band frame on the AIPC port", "L2", STUN_PORT_AIPC_EXT, from_cp_l2(l2_inb), STUN_PORT_INVALID},
        {"AIPC frame on the in-band port", "L2", STUN_PORT_INBD_EXT, from_cp_l2(l2_aipc), STUN_PORT_INVALID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        stun_set_tunnel_mode(c.mode);
        send(c.port, c.frame);
        // Looking at all transmit queues proves both that the frame arrived and that no copy went
        // elsewhere, and it empties them for the next case. When the destination matches no index,
        // every queue has to be empty.
        for (uint32_t p = 0; p < STUN_PORTS; p++)
            EXPECT_EQ(take(p).size(), p == c.dest ? 1u : 0u) << "port " << p;
    }
    stun_set_tunnel_mode("L2");
    EXPECT_EQ(stun_get_tunnel_mode(0), 2u);
}

TEST_F(StunTest, BroadcastInLayer3GoesToEachSupervisorWithAnAddress)
{
    stun_set_tunnel_mode("L3");
    const uint8_t bcast[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    Bytes got = through(STUN_PORT_AIPC_INT, aipc_frame(120, 0x1234, bcast), STUN_PORT_SOCKET_EXT);
    ASSERT_GE(got.size(), 20u);
    EXPECT_EQ(hex(Bytes(got.begin() + 16, got.begin() + 20)), "ffffffff");
    EXPECT_EQ(stun_resolve_mac_to_ip(kSupAipcMac), 0x070200c0u);
}

TEST_F(StunTest, SpanDatagramGetsTheHostAddressAndIsDroppedWithoutOne)
{
    Bytes span(60, 0x5a);
    span[0] = 0x45;
    span[9] = 47;
    Bytes got = through(STUN_PORT_SPAN_INT, span, STUN_PORT_SOCKET_GRE_EXT);
    // Just the four bytes of the source address change. The rest of the header stays at the 0x5a
    // filler, and no tunnel header is put in front.
    Bytes expect = span;
    memcpy(expect.data() + 12, kHostIp, 4);
    EXPECT_EQ(hex(got), hex(expect));
    stun_set_self_ip_addr(0);
    send(STUN_PORT_SPAN_INT, span);
    EXPECT_EQ(drain_all(), 0u);
}

TEST_F(StunTest, FramesForTheDataPathWaitForAHostPort)
{
    Bytes inner = aipc_frame(150);
    Bytes tunnel = from_cp_l2(through(STUN_PORT_AIPC_INT, inner, STUN_PORT_AIPC_EXT));
    // Handed over directly and not through send(), because the complete pass, transmit half
    // included, is what is under test here. Two passes show that an undeliverable frame is neither
    // dropped nor duplicated, and that it waits already unwrapped.
    ASSERT_EQ(stun_callback_pkt(STUN_PORT_AIPC_EXT, make_pkt(tunnel)), 0u);
    stun_process_message_q();   // no host port behind LTL 9
    stun_process_message_q();
    std::vector<Bytes> waiting = take(STUN_PORT_AIPC_INT);
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(hex(waiting[0]), hex(inner));
}

// ---- Message protection -----------------------------------------------------------------------

TEST_F(StunTest, ProtectionGeometry)
{
    // The encrypted area holds 12 bytes, the padding and the payload, and must fill whole 16-byte
    // blocks. Payload 100 gives 112, so no padding; 101 gives 113 and needs 15; 110 gives 122 and
    // needs 6. Growth is the 6 clear bytes plus those 12 plus the padding.
    struct Case {
        size_t payload;
        uint8_t pad;
        size_t growth;   // protection header bytes
        uint8_t policy;
    };
    const Case cases[] = {{100, 0, 18, 3}, {101, 15, 33, 3}, {110, 6, 24, 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.payload);
        Bytes got = through(STUN_PORT_AIPC_INT, aipc_frame(c.payload), STUN_PORT_AIPC_EXT);
        // 26 is the outer 802.3 and LLC/SNAP header (22) plus the transport header (4). The
        // protection header starts right behind it.
        ASSERT_EQ(got.size(), 26 + c.growth + c.payload);
        const uint8_t *h = got.data() + 26;
        EXPECT_EQ(h[0], 0x11);
        EXPECT_EQ(h[1], c.policy);
        EXPECT_EQ(h[4], c.pad);
        EXPECT_EQ(h[5], 0) << "the byte before the encrypted area goes out clear";
        EXPECT_EQ((got.size() - 26 - 6) % 16, 0u);
        EXPECT_EQ(got[23], 0x01) << "payload passed protection, from the host";
    }
    // Flow-record exports and in-band frames travel behind the plain header.
    Bytes plain = through(STUN_PORT_AIPC_INT, aipc_frame(120, 0xD803), STUN_PORT_AIPC_EXT);
    // The opcode 0xD803 decides this: the plain header adds 4 bytes and no padding, where the same
    // frame with the default opcode would be encrypted.
    ASSERT_EQ(plain.size(), 26u + 4 + 120);
    EXPECT_EQ(hex(Bytes(plain.begin() + 26, plain.begin() + 30)), "11000000");
    Bytes config = through(STUN_PORT_AIPC_INT, aipc_frame(120, 0), STUN_PORT_AIPC_EXT);
    EXPECT_EQ(config[27], 0x03) << "an AIPC frame without MTS message is encrypted";
}

TEST_F(StunTest, ProtectedFrameRoundTripsAtLayer2AndLayer3)
{
    Bytes inner = aipc_frame(150);
    Bytes tunnel = through(STUN_PORT_AIPC_INT, inner, STUN_PORT_AIPC_EXT);
    // A run of 30 payload bytes must not turn up anywhere in the tunnel frame. The round trips
    // below would also succeed if the payload were sent in clear, so this check is needed beside
    // them.
    EXPECT_EQ(std::search(tunnel.begin(), tunnel.end(), inner.begin() + 30, inner.begin() + 60), tunnel.end())
        << "the payload leaves encrypted";
    EXPECT_EQ(hex(through(STUN_PORT_AIPC_EXT, from_cp_l2(tunnel), STUN_PORT_AIPC_INT)), hex(inner));
    stun_set_tunnel_mode("L3");
    Bytes d = through(STUN_PORT_AIPC_INT, inner, STUN_PORT_SOCKET_EXT);
    EXPECT_EQ(hex(through(STUN_PORT_SOCKET_EXT, from_cp_l3(d), STUN_PORT_AIPC_INT)), hex(inner));
}

// The encrypted area decrypts with openssl's AES-256-CBC under the key file's
// key and IV, and carries the first 10 bytes of openssl's SHA-1 of the payload.
TEST_F(StunTest, ProtectionMatchesOpensslWithTheKeyFile)
{
    if (system("openssl version >/dev/null 2>&1") != 0) GTEST_SKIP() << "openssl (the command) is not installed";
    // 64 hex digits are 32 bytes, the length of an AES-256 key. The IV text is as long, but
    // AES-CBC takes a 16-byte IV, so openssl is given its first 32 digits.
    const std::string key = "00112233445566778899aabbccddeeff0123456789abcdef0011223344556677";
    const std::string iv = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf";
    // Three pieces of key, each with its IV piece of the same length.
    write_key_file("# slot 0\nkey " + key.substr(0, 22) + "\niv " + iv.substr(0, 22) + "\nkey " + key.substr(22, 22) +
                       "\niv " + iv.substr(22, 22) + "\nkey " + key.substr(44) + "\niv " + iv.substr(44) + "\n",
                   0600);
    reload_key();
    // The three pieces of 11, 11 and 10 bytes add up to one 32-byte key and count as one, not
    // three.
    ASSERT_EQ(isec_got_num_keys.load(), 1u);
    Bytes inner = aipc_frame(137);
    Bytes tunnel = through(STUN_PORT_AIPC_INT, inner, STUN_PORT_AIPC_EXT);
    ASSERT_GT(tunnel.size(), 26u + 18);
    uint8_t pad = tunnel[26 + 4];
    std::string dir = root_ + "/";
    // The encrypted area starts at byte 32, after 26 bytes of outer headers and 6 clear bytes of
    // protection header. Each temporary stream closes at the end of its statement, so openssl
    // finds complete files.
    std::ofstream(dir + "enc", std::ios::binary).write(reinterpret_cast<const char *>(tunnel.data() + 32),
                                                       static_cast<std::streamsize>(tunnel.size() - 32));
    std::ofstream(dir + "payload", std::ios::binary).write(reinterpret_cast<const char *>(inner.data()),
                                                           static_cast<std::streamsize>(inner.size()));
    // The padding sits in front of the payload, not at the end as openssl expects it. Without
    // -nopad openssl would read the last payload bytes as padding and fail or cut them off.
    std::string cmd = "openssl enc -d -aes-256-cbc -nopad -K " + key + " -iv " + iv.substr(0, 32) + " -in " + dir +
                      "enc -out " + dir + "dec && openssl dgst -sha1 -binary -out " + dir + "sha " + dir + "payload";
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::ifstream dec_in(dir + "dec", std::ios::binary), sha_in(dir + "sha", std::ios::binary);
    Bytes dec((std::istreambuf_iterator<char>(dec_in)), std::istreambuf_iterator<char>());
    Bytes sha((std::istreambuf_iterator<char>(sha_in)), std::istreambuf_iterator<char>());
    // For 137 bytes of payload the padding is 11, as 12 + 137 = 149 and the next multiple of 16 is
    // 160. The payload then starts at byte 23 of the decrypted area.
    ASSERT_EQ(dec.size(), 12u + pad + inner.size());
    ASSERT_EQ(sha.size(), 20u);
    EXPECT_EQ(hex(Bytes(dec.begin(), dec.begin() + 10)), hex(Bytes(sha.begin(), sha.begin() + 10)));
    EXPECT_EQ(hex(Bytes(dec.begin() + 12 + pad, dec.end())), hex(inner));
    // The supervisor's side, built the same way, is accepted.
    EXPECT_EQ(hex(through(STUN_PORT_AIPC_EXT, from_cp_l2(tunnel), STUN_PORT_AIPC_INT)), hex(inner));
}

TEST_F(StunTest, KeyFileOthersCanReadIsRefusedAndNothingIsProtected)
{
    write_key_file("key 00112233445566778899aabbccddeeff\niv 00112233445566778899aabbccddeeff\n", 0644);
    reload_key();
    EXPECT_EQ(isec_got_num_keys.load(), 0u);
    // Without a key the frame is dropped. It does not fall back to leaving in clear, which takes
    // protection being switched off explicitly.
    send(STUN_PORT_AIPC_INT, aipc_frame(120));
    EXPECT_EQ(drain_all(), 0u);
    write_key_file("key 0011\niv 0011\n", 0600);   // no AES key length
    reload_key();
    EXPECT_EQ(isec_got_num_keys.load(), 0u);
    // The same text as in the first attempt, so the mode of the file is what made the difference.
    // Each write truncates the file, and nothing of the previous one remains.
    write_key_file("key 00112233445566778899aabbccddeeff\niv 00112233445566778899aabbccddeeff\n", 0600);
    reload_key();
    EXPECT_EQ(isec_got_num_keys.load(), 1u);
}

// What the supervisor sends is checked before it is unwrapped.
TEST_F(StunTest, FramesFromTheSupervisorThatFailAChecks)
{
    Bytes inner = aipc_frame(150);
    // Both originals come from the host's own output with the source bit turned, so each case
    // below differs from an accepted frame by its one change.
    const Bytes good = from_cp_l2(through(STUN_PORT_AIPC_INT, inner, STUN_PORT_AIPC_EXT));
    const Bytes inb = from_cp_l2(through(STUN_PORT_INBD_INT, inband_frame(), STUN_PORT_INBD_EXT));
    struct Case {
        const char *name;
        uint32_t port;
        std::function<void(Bytes &)> change;
        bool passes;
    };
    // Offsets into the tunnel frame: 12 length, 20 SNAP protocol, 22 transport header, 26
    // protection header, 32 encrypted area. Domain byte 0x2D makes 301 of 300. Changing encrypted
    // byte 33 garbles the whole first block under CBC, and with it the stored digest; changing the
    // last byte garbles the end of the payload, so the digest no longer matches it. Padding of 16
    // is out of range, as 15 is the most a block can need.
    const Case cases[] = {
        {"unchanged", STUN_PORT_AIPC_EXT, [](Bytes &) {}, true},
        {"other domain", STUN_PORT_AIPC_EXT, [](Bytes &f) { f[24] = 0x2D; }, false},
        {"source bit clear", STUN_PORT_AIPC_EXT, [](Bytes &f) { f[23] &= 0x7F; }, false},
        {"payload type 2", STUN_PORT_AIPC_EXT, [](Bytes &f) { f[23] = 0x82; }, false},
        {"protocol SPAN", STUN_PORT_AIPC_EXT, [](Bytes &f) { f[22] = 2; }, false},
        {"SNAP protocol 0x0115 in mode 2", STUN_PORT_AIPC_EXT, [](Bytes &f) { f[21] = 0x15, f[20] = 0x01; }, false},
        {"an ethertype", STUN_PORT_AIPC_EXT, [](Bytes &f) { f[12] = 0x08, f[13] = 0x00; }, false},
        {"raw payload on a protected port", STUN_PORT_AIPC_EXT, [](Bytes &f) { f[23] = 0x80; }, false},
        {"key version 2", STUN_PORT_AIPC_EXT, [](Bytes &f) { f[26] = 0x21; }, false},
        {"plain header on AIPC", STUN_PORT_AIPC_EXT, [](Bytes &f) { f[27] = 0; }, false},
        {"last byte changed", STUN_PORT_AIPC_EXT, [](Bytes &f) { f.back() ^= 1; }, false},
        {"second encrypted byte changed", STUN_PORT_AIPC_EXT, [](Bytes &f) { f[26 + 7] ^= 0x40; }, false},
        {"pad length 16", STUN_PORT_AIPC_EXT, [](Bytes &f) { f[30] = 16; }, false},
        {"cut to its header", STUN_PORT_AIPC_EXT, [](Bytes &f) { f.resize(26 + 18); }, false},
        {"not whole blocks", STUN_PORT_AIPC_EXT, [](Bytes &f) { f.pop_back(); }, false},
        {"in-band unchanged", STUN_PORT_INBD_EXT, [&](Bytes &f) { f = inb; }, true},
        {"in-band in protected form", STUN_PORT_INBD_EXT, [&](Bytes &f) { f = inb, f[27] = 3; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy for each case, so that changes do not add up. The in-band cases replace it
        // altogether inside their change function.
        Bytes f = good;
        c.change(f);
        send(c.port, f);
        uint32_t dest = c.port == STUN_PORT_AIPC_EXT ? STUN_PORT_AIPC_INT : STUN_PORT_INBD_INT;
        EXPECT_EQ(take(dest).size(), c.passes ? 1u : 0u);
        EXPECT_EQ(drain_all(), 0u);
    }
}

TEST_F(StunTest, Layer3DatagramChecks)
{
    stun_set_tunnel_mode("L3");
    const Bytes good = from_cp_l3(through(STUN_PORT_AIPC_INT, aipc_frame(150), STUN_PORT_SOCKET_EXT));
    struct Case {
        const char *name;
        std::function<void(Bytes &)> change;
        bool passes;
    };
    // Offsets are written as 14 for the Ethernet header plus the position in the datagram.
    // Fragments are judged by their offset: the more-fragments flag alone passes, an offset of 1
    // does not. A single padding byte is enough to drop the frame, because its size then no longer
    // agrees with the IP total length.
    const Case cases[] = {
        {"unchanged", [](Bytes &) {}, true},
        {"more fragments, offset 0", [](Bytes &f) { f[14 + 6] = 0x20; }, true},
        {"Ethernet padding behind it", [](Bytes &f) { f.push_back(0); }, false},
        {"an IPv4 option", [](Bytes &f) { f[14] = 0x46; }, false},
        {"fragment offset", [](Bytes &f) { f[14 + 7] = 1; }, false},
        {"UDP port 4786", [](Bytes &f) { f[14 + 23] = 0xB2; }, false},
        {"another host", [](Bytes &f) { f[14 + 19] = 4; }, false},
        {"not UDP", [](Bytes &f) { f[14 + 9] = 47; }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f = good;
        c.change(f);
        send(STUN_PORT_SOCKET_EXT, f);
        EXPECT_EQ(take(STUN_PORT_AIPC_INT).size(), c.passes ? 1u : 0u);
        EXPECT_EQ(drain_all(), 0u);
    }
    // The inner frame's own header is checked after decryption.
    Bytes wrong = aipc_frame(150);
    // This makes the inner SNAP protocol 0x0132 instead of 0x0120. It is changed before wrapping,
    // so encryption and digest are correct and the frame is dropped for its content alone. The
    // send() helper uses stun_callback_pkt, which takes such a frame on an internal port;
    // dravik_stun_transmit_packet would hold it back.
    wrong[21] = 0x32;
    Bytes d = from_cp_l3(through(STUN_PORT_AIPC_INT, wrong, STUN_PORT_SOCKET_EXT));
    send(STUN_PORT_SOCKET_EXT, d);
    EXPECT_EQ(drain_all(), 0u);
}

// Switched off, protection is off both ways: frames leave plain, plain frames
// from the supervisor are taken, and protected ones are still unwrapped.
TEST_F(StunTest, ProtectionSwitchedOff)
{
    Bytes inner = aipc_frame(150);
    // Wrapped while protection is still on, for use after it is switched off.
    Bytes protected_frame = from_cp_l2(through(STUN_PORT_AIPC_INT, inner, STUN_PORT_AIPC_EXT));
    uint32_t off = 0;
    EXPECT_EQ(kr_isec_set(0, &off), 0);
    // Filled with 0xff beforehand, so the zeros compared below must have been written by the call,
    // all four of them.
    uint8_t shown[4] = {0xff, 0xff, 0xff, 0xff};
    EXPECT_EQ(kr_isec_show(0, shown), 0);
    EXPECT_EQ(hex(Bytes(shown, shown + 4)), "00000000");
    Bytes plain = through(STUN_PORT_AIPC_INT, inner, STUN_PORT_AIPC_EXT);
    // No protection header at all: the payload follows the 26 bytes directly, and the payload type
    // in byte 23 is 0. That differs from the plain header of in-band frames, which has type 1 and
    // 4 more bytes.
    ASSERT_EQ(plain.size(), 26u + inner.size());
    EXPECT_EQ(plain[23], 0x00) << "raw payload";
    EXPECT_EQ(hex(Bytes(plain.begin() + 26, plain.end())), hex(inner));
    EXPECT_EQ(hex(through(STUN_PORT_AIPC_EXT, from_cp_l2(plain), STUN_PORT_AIPC_INT)), hex(inner));
    EXPECT_EQ(hex(through(STUN_PORT_AIPC_EXT, protected_frame, STUN_PORT_AIPC_INT)), hex(inner));
    uint32_t on = 1;
    EXPECT_EQ(kr_isec_set(0, &on), 0);
    // The same plain frame that was accepted a moment ago is dropped once protection is on again.
    send(STUN_PORT_AIPC_EXT, from_cp_l2(plain));
    EXPECT_EQ(drain_all(), 0u);
}

// ---- Settings, hooks and commands --------------------------------------------------------------

TEST_F(StunTest, SettingsAndAddressResolution)
{
    EXPECT_EQ(switch_cmd_get_stun_mode(nullptr, nullptr), 2u);
    struct ModeCase {
        const char *text;
        uint32_t mode;
    };
    // Leading blanks are skipped, the comparison is case-sensitive and by prefix, and text that
    // matches neither L2 nor L3 selects mode 1.
    for (const ModeCase &c : {ModeCase{" L3", 3}, ModeCase{"l3", 1}, ModeCase{"L2x", 2}}) {
        SCOPED_TRACE(c.text);
        stun_set_tunnel_mode(c.text);
        EXPECT_EQ(stun_get_tunnel_mode(0), c.mode);
    }
    stun_set_tunnel_mode(nullptr);
    EXPECT_EQ(stun_get_tunnel_mode(0), 2u);

    // Parsing and validity are separate: the parser returns what it has gathered even from text
    // that the validity check refuses.
    struct IpCase {
        const char *text;
        uint32_t parsed;   // network order as stored
        bool valid;
    };
    const IpCase ips[] = {{"10.1.2.3", 0x0302010a, true},   {"10.1", 0x0000010a, false},
                          {"300.1.2.3", 0x0302022c, false}, {"10.1.2.3\n", 0x0302010a, true},
                          {"10.1.2.3x", 0x0302010a, false}, {"a.b.c.d", 0, false},
                          {"1.2.3.4.5", 0x04030201, false}, {"", 0, false}};
    for (const IpCase &c : ips) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(stun_parse_ip_addr(c.text), c.parsed);
        uint32_t ip = 0;
        EXPECT_EQ(stun_valid_ip_addr(c.text, &ip), c.valid);
    }

    const uint8_t sec_mac[6] = {0x00, 0x05, 0x73, 0x00, 0x00, 0x1a};
    const uint8_t mcast[6] = {0x01, 0x00, 0x5e, 0x00, 0x00, 0x01};
    stun_set_cp_aipc_mac_addr_secondary(sec_mac);
    stun_set_cp_ip_addr_secondary("192.0.2.8");
    // The in-band address of the primary supervisor resolves to the same IP address as its AIPC
    // one. A group address gives the broadcast address and an unknown one gives 0.
    EXPECT_EQ(stun_resolve_mac_to_ip(kSupInbMac), 0x070200c0u);
    EXPECT_EQ(stun_resolve_mac_to_ip(sec_mac), 0x080200c0u);
    EXPECT_EQ(stun_resolve_mac_to_ip(mcast), 0xFFFFFFFFu);
    EXPECT_EQ(stun_resolve_mac_to_ip(kHostMac), 0u);
    // The two entries trade places, so both addresses still resolve. What changes is which one a
    // removal of the secondary takes away: afterwards the former primary is gone.
    EXPECT_EQ(dravik_stun_switch_dov(0), 0);
    EXPECT_EQ(stun_resolve_mac_to_ip(kSupAipcMac), 0x070200c0u) << "the old primary, now entry 1";
    EXPECT_EQ(stun_resolve_mac_to_ip(sec_mac), 0x080200c0u);
    EXPECT_EQ(stun_arp_get(STUN_ARP_PRIMARY).addr, 0x080200c0u);
    EXPECT_EQ(dravik_stun_remove_secondary_dov(0), 0);
    EXPECT_EQ(stun_resolve_mac_to_ip(kSupAipcMac), 0u);
    // Setting the address to zero withdraws the entry: it stops resolving and is marked invalid.
    stun_set_cp_ip_addr("0.0.0.0");
    EXPECT_EQ(stun_resolve_mac_to_ip(sec_mac), 0u);
    EXPECT_EQ(stun_arp_get(STUN_ARP_PRIMARY).valid, 0u);

    stun_set_l3control_if("  vmk-control-interface-30-chars");
    // The two leading blanks are skipped and the name is cut to 19 characters.
    EXPECT_STREQ(stun_info.l3ControlIf, "vmk-control-interfa");
    EXPECT_EQ(stun_info.dpIpAddr.load(), 0x0302010au) << "the address written with L3IP";
    stun_set_l3control_if(nullptr);
    EXPECT_EQ(stun_info.dpIpAddr.load(), 0u);
}

// What the tunnel sent from its external port into the switch comes back to
// an internal port while both share a VLAN: the data path does not hand it
// over to be wrapped a second time; anything else reaches the port's queue.
TEST_F(StunTest, ATunnelFrameIsNotHandedBackToAnInternalPort)
{
    Bytes tunnel = aipc_frame(120);
    tunnel[20] = 0x01;   // protocol id 0x0132: the layer-2 tunnel's outer header
    tunnel[21] = 0x32;
    const Bytes plain = aipc_frame(120);
    struct Case {
        uint32_t ltl;
        const Bytes *frame;
        bool taken;
    };
    // LTL 9 to 12 stand for the first four tunnel ports in order, hence the index of LTL minus 9
    // below.
    const Case cases[] = {
        {9, &tunnel, false}, {11, &tunnel, false},   // the AIPC and in-band internal ports
        {10, &tunnel, true}, {12, &tunnel, true},    // the external ports unwrap it
        {9, &plain, true},   {11, &plain, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.ltl) + (c.frame == &tunnel ? " tunnel frame" : " AIPC frame"));
        vmk_PktList queue = stun_ports[c.ltl - 9].rx_queue;
        // Nothing here processes the receive queues, so they grow from case to case and the checks
        // have to be relative to this count.
        uint32_t before = kr_platform_pktlist_size(queue);
        // The call returns 0 whether or not the frame is kept back, so the queue size is what
        // tells the two apart.
        EXPECT_EQ(dravik_stun_transmit_packet(c.ltl, nullptr, make_pkt(*c.frame)), 0);
        EXPECT_EQ(kr_platform_pktlist_size(queue), before + (c.taken ? 1 : 0));
        // The list form hands over the rest of a list and counts what it kept back.
        vmk_PktList list = nullptr;
        ASSERT_EQ(vmk_PktListAlloc(&list), VMK_OK);
        vmk_PktListInit(list);
        vmk_PktListAppendPkt(list, make_pkt(*c.frame));
        vmk_PktListAppendPkt(list, make_pkt(inband_frame()));
        // The in-band frame behind it is taken in any case: a frame that is kept back does not
        // stop the rest of the list. The list ends up empty both ways, and the queue has grown by
        // 3 or by 1, counting the single frame above.
        EXPECT_EQ(dravik_stun_transmit_packet_list(c.ltl, nullptr, list), c.taken ? 0u : 1u);
        EXPECT_EQ(vmk_PktListGetCount(list), 0u);
        EXPECT_EQ(kr_platform_pktlist_size(queue), before + (c.taken ? 3 : 1));
        vmk_PktListFree(list);
    }
}

TEST_F(StunTest, HooksAndCommands)
{
    // The data path's forwarders reach the module; a second table is refused.
    kr_stun_hooks_t other{};
    // The empty table must not replace the module's own. That the domain set through the forwarder
    // arrives below proves that the first table is still in use.
    switch_cmd_stun_register_hooks(&other);
    EXPECT_EQ(switch_cmd_stun_hooks_registered(), 1u);
    EXPECT_EQ(dravik_stun_set_domain_id(7), 0);
    EXPECT_EQ(stun_info.domainId.load(), 7u);
    vmk_PktList list = nullptr;
    ASSERT_EQ(vmk_PktListAlloc(&list), VMK_OK);
    vmk_PktListInit(list);
    vmk_PktListAppendPkt(list, make_pkt(inband_frame()));
    EXPECT_EQ(dravik_stun_transmit_packet_list(12, nullptr, list), 0u);
    EXPECT_EQ(vmk_PktListGetCount(list), 0u);
    EXPECT_EQ(kr_platform_pktlist_size(stun_ports[STUN_PORT_INBD_EXT].rx_queue), 1u);
    // There is no tunnel port 7, and the answer is all ones and not a status code.
    EXPECT_EQ(stun_callback(7, list), 0xFFFFFFFFu);

    // Bounded queues: what finds a full queue is released.
    queueMax = 2;
    // With room for two, the third frame is released and counted in rx_dropped. The count of 2
    // shows that frames already queued are not pushed out.
    for (int i = 0; i < 3; i++) stun_callback_pkt(STUN_PORT_AIPC_INT, make_pkt(aipc_frame(120)));
    EXPECT_EQ(kr_platform_pktlist_size(stun_ports[STUN_PORT_AIPC_INT].rx_queue), 2u);
    EXPECT_EQ(stun_ports[STUN_PORT_AIPC_INT].rx_dropped.load(), 1u);

    // Commands, compared by prefix, case-sensitive, on the first 99 bytes.
    EXPECT_EQ(stun_command("L3IP 10.9.8.7", 13), VMK_OK);
    EXPECT_EQ(kr_stun_l3_ip, 0x0708090au);
    EXPECT_EQ(stun_info.dpIpAddr.load(), 0x0708090au);
    // A command that fails leaves the earlier address in place, as the check after the next one
    // confirms.
    EXPECT_EQ(stun_command("L3IP ten.1.2.3", 14), VMK_BAD_PARAM);
    EXPECT_EQ(stun_command("L3IP", 4), VMK_BAD_PARAM);
    EXPECT_EQ(kr_stun_l3_ip, 0x0708090au);
    std::string long_text(150, 'x');
    // Text that matches no command still returns VMK_OK, so the result does not tell whether a
    // command was recognised. The upper-case QUIT below is such a case: it succeeds and the run
    // flag stays 1.
    EXPECT_EQ(stun_command(long_text.c_str(), 150), VMK_OK);
    EXPECT_EQ(stun_command("QUIT", 4), VMK_OK);
    EXPECT_EQ(stun_module.runFlag.load(), 1u);
    // A prefix is enough, so the extra word does not matter. The command clears the run flag, and
    // the remaining checks depend on that.
    EXPECT_EQ(stun_command("quit now", 8), VMK_OK);
    EXPECT_EQ(stun_module.runFlag.load(), 0u);
    vmk_PktListAppendPkt(list, make_pkt(inband_frame()));
    EXPECT_EQ(stun_callback(STUN_PORT_AIPC_INT, list), static_cast<uint32_t>(VMK_SHUTTING_DOWN));
    EXPECT_EQ(vmk_PktListGetCount(list), 1u) << "refused frames stay the caller's";
    // While the module is shutting down, the forwarder reports the one frame in the list as not
    // taken.
    EXPECT_EQ(dravik_stun_transmit_packet_list(9, nullptr, list), 1u);
    vmk_PktListFree(list);
}

}  // namespace
