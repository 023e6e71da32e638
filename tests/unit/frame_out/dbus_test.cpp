// The supervisor-bound wrapping: the header CRC and its worked example, the
// wrapped frame byte by byte and as tshark and scapy read it, the identifiers
// by supervisor version and upgrade state, the choice of supervisor, open
// TCP and UDP checksums completed before the wrapping (also on a guest's LISP
// control message through the frame path), the checks and the results of
// unwrapping, the wrapping of the data path's own IGMP queries and the split
// of big IGMPv3 reports (checksums by tshark).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "kr_bytes.h"
#include "kr_platform_pkt.h"
#include "krbd.h"
#include "krcard.h"
#include "krdbus.h"
#include "krlacp.h"
#include "krinband.h"
#include "krlisp.h"
#include "krl2mcasttable.h"
#include "krpktcapture.h"
#include "krdebug.h"
#include "krporttable.h"
#include "krportvlan.h"
#include "krl2table.h"
#include "krsched.h"
#include "unit/dp_overlay.h"
#include "unit/frame_in/frame_env.h"
#include "vmkapi_pkt.h"

using namespace frame_test;

namespace {

using Bytes = std::vector<uint8_t>;

// The two supervisor addresses differ in the last byte only, so the checks of a wrapped frame's
// first six bytes tell the primary from the secondary.
constexpr uint8_t kSupMac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
constexpr uint8_t kSup2Mac[6] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
// Both in-band ports get this address. It is the source of frames wrapped toward the supervisor
// and the destination of frames that come from it.
constexpr uint8_t kInbMac[6] = {0x02, 0xc4, 0x19, 0x00, 0x00, 0x01};
// 49 is 0x31, the same number the fixture gives this port as its virtual interface index. A header
// with source 0x31 therefore does not show by itself which of the two was used; the test of
// identifiers adds a global LTL of 0x1234 to tell them apart.
constexpr uint32_t kVm = 49, kUplink = 20;
constexpr uint16_t kVlan = 40;   // has a bridge domain; 41 has none

// The worked example's header on the wire.
const Bytes kExampleHdr = {0x00, 0x00, 0x00, 0x31, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x01, 0x00,
                           0x00, 0x52, 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x1F, 0x23};

// Reads two digits at a time, so "0a1b" gives 0x0a, 0x1b. A last odd digit is dropped, and a pair
// that does not start with a hex digit makes stoul throw.
Bytes hex(const std::string &s)
{
    Bytes b;
    for (size_t i = 0; i + 1 < s.size(); i += 2) b.push_back((uint8_t)std::stoul(s.substr(i, 2), nullptr, 16));
    return b;
}

std::string to_hex(const Bytes &b)
{
    std::string s;
    // Two digits and the terminating zero.
    char t[3];
    for (uint8_t v : b) {
        snprintf(t, sizeof t, "%02x", v);
        s += t;
    }
    return s;
}

// A plain frame of 'len' bytes: unicast MACs, IPv4 ethertype, a counting payload.
Bytes carried(uint32_t len)
{
    // The buffer holds at least 14 bytes while the header is written, so that a request for 0 or
    // 13 bytes does not write past its end. The resize below then cuts it to the length asked for.
    Bytes f(std::max(len, 14u), 0);
    const uint8_t da[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x02}, sa[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};
    memcpy(f.data(), da, 6);
    memcpy(f.data() + 6, sa, 6);
    f[12] = 0x88;
    f[13] = 0xB5;   // local experimental: no header decoder looks further
    // Each payload byte is its own offset modulo 256 (offset 60 holds 0x3C, offset 260 holds
    // 0x04), so a frame shifted by the wrapping or unwrapping does not compare equal.
    for (uint32_t i = 14; i < len; i++) f[i] = (uint8_t)i;
    f.resize(len);
    return f;
}

// Copies the packet's bytes into a vector of their own. The packet still belongs to the caller,
// and the result stays valid after the context is dropped.
Bytes bytes_of(vmk_PktHandle *pkt)
{
    Bytes b(kr_platform_packet_length(pkt));
    EXPECT_EQ(vmk_PktCopyBytesOut(b.data(), (uint32_t)b.size(), 0, pkt), VMK_OK);
    return b;
}

// Gives what the command writes to standard output, or an empty string when it cannot be started.
// The exit status is not looked at, so callers judge by the text; errors show up in it only if the
// command redirects them.
std::string run(const std::string &cmd)
{
    std::string out;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

// A 124-byte LACPDU with empty actor and partner records.
Bytes lacpdu()
{
    Bytes f = carried(KR_LACP_FRAME_SIZE);
    memcpy(f.data(), KR_LACP_MAC, 6);
    kr_put_be16(&f[12], KR_LACP_ETHERTYPE);
    // Subtype 1, version 1, then the actor record's type 1 and length 20.
    const uint8_t tlvs[] = {1, 1, 1, 20};
    memcpy(&f[14], tlvs, sizeof tlvs);
    // The actor record starts at offset 16 and is 20 bytes long, so the partner record (type 2,
    // length 20) starts at 36, which is 14 + 22.
    f[14 + 22] = 2;
    f[14 + 23] = 20;
    return f;
}

bool have(const char *tool) { return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0; }
// Asks the same interpreter that later runs the script, since another python3 on the path may have
// other modules.
bool have_scapy() { return system("/usr/bin/python3 -c 'import scapy' >/dev/null 2>&1") == 0; }

// A classic pcap file of Ethernet frames.
std::string write_pcap(const std::vector<Bytes> &frames, const char *tag)
{
    // The process id keeps test processes that run at the same time from writing the same file.
    // The caller removes the file.
    std::string path = ::testing::TempDir() + "dbus_" + tag + "_" + std::to_string(getpid()) + ".pcap";
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    // The time zone and accuracy fields stay zero. The others are written little-endian: the magic
    // number that tells readers the byte order, version 2.4, the largest capture length and link
    // type 1, Ethernet.
    uint8_t hdr[24] = {};
    kr_put_le32(hdr, 0xa1b2c3d4);
    kr_put_le16(hdr + 4, 2);
    kr_put_le16(hdr + 6, 4);
    kr_put_le32(hdr + 16, 65535);
    kr_put_le32(hdr + 20, 1);
    fwrite(hdr, 1, sizeof hdr, f);
    for (const Bytes &b : frames) {
        // The time stamp stays zero. The captured and the original length are equal, so a reader
        // does not take the frame for a truncated one.
        uint8_t rec[16] = {};
        kr_put_le32(rec + 8, (uint32_t)b.size());
        kr_put_le32(rec + 12, (uint32_t)b.size());
        fwrite(rec, 1, sizeof rec, f);
        fwrite(b.data(), 1, b.size(), f);
    }
    fclose(f);
    return path;
}

// Takes the text up to each newline, so "a\nb\n" gives two entries. Text after the last newline is
// left out, and empty output gives an empty vector, which then fails the comparison with the
// expected lines.
std::vector<std::string> lines(const std::string &out)
{
    std::vector<std::string> v;
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) v.push_back(out.substr(at, nl - at));
    return v;
}

// Entry 0 acts as the primary supervisor and entry 1 as the secondary. The version selects which
// kind of port identifier goes into the header.
void set_mux(uint32_t i, const uint8_t *mac, uint8_t valid, uint8_t version)
{
    memcpy(kr_inb_mux_tbl[i].mac, mac, 6);
    kr_inb_mux_tbl[i].valid = valid;
    kr_inb_mux_tbl[i].version = version;
}

// A frame as the supervisor sends it to the in-band port: the outer part
// (changed by 'outer' when given), the header and the carried frame.
struct SupFrame {
    // Borrowed pointers: an address put here must outlive the frame description. The tests point
    // them at constants or at arrays of the test body.
    const uint8_t *da = kInbMac;
    const uint8_t *sa = kSupMac;
    // Any value from 0 up is written as it is, which lets a test put an ethertype where the 802.3
    // length belongs.
    int type_len = -1;   // -1: the length
    uint8_t llc[3] = {0xAA, 0xAA, 0x03};
    uint8_t oui[3] = {0x02, 0xA7, 0xC3};
    uint16_t pid = KR_INBAND_ETHERTYPE;
    // The build function fills in the CRC but not the frame length, which stays 0 unless the test
    // sets it.
    kr_dbus_hdr_t hdr{};
    uint32_t crc_high = 0;   // set in bits 16-31 of word 7 after the CRC
    Bytes inner = carried(60);
};

// Lays out 22 bytes of MAC, length, LLC and SNAP, then the 32-byte header, then the carried frame.
// Every field can be wrong on purpose while the CRC still fits the header, so a refused frame is
// refused for the field the test changed.
Bytes build(const SupFrame &s)
{
    Bytes f(KR_DBUS_ENCAP_LEN, 0);
    memcpy(f.data(), s.da, 6);
    memcpy(f.data() + 6, s.sa, 6);
    uint32_t total = KR_DBUS_ENCAP_LEN + (uint32_t)s.inner.size();
    // An 802.3 length does not count the 14 bytes of addresses and length field: 60 carried bytes
    // make 114 in all and a length of 100.
    kr_put_be16(&f[12], (uint16_t)(s.type_len >= 0 ? s.type_len : (int)total - 14));
    memcpy(&f[14], s.llc, 3);
    memcpy(&f[17], s.oui, 3);
    kr_put_be16(&f[20], s.pid);
    kr_dbus_hdr_t h = s.hdr;
    uint32_t w[8];
    // The CRC is computed with its own word at zero and then stored in the low 16 bits. The shift
    // binds tighter than the OR, so crc_high lands in bits 16-31, added after the computation.
    h.crc_word = 0;
    kr_dbus_hdr_to_words(&h, w);
    h.crc_word = kr_dbus_hdr_crc(w) | s.crc_high << 16;
    kr_dbus_hdr_encode(&h, &f[22]);
    f.insert(f.end(), s.inner.begin(), s.inner.end());
    return f;
}

// Fields without a parameter are zero, among them the frame length and the CRC word. A test that
// encodes the header without the build function has to set these two itself.
kr_dbus_hdr_t hdr(uint32_t src, uint32_t dst, uint8_t status, uint16_t vlan, uint8_t type = KR_DBUS_TYPE_INBAND,
                  uint8_t version = KR_DBUS_VERSION)
{
    kr_dbus_hdr_t h{};
    h.source_ltl = src;
    h.dst_ltl = dst;
    h.dbus_type = type;
    h.frame_status = status;
    h.version = version;
    h.source_vlan = vlan;
    return h;
}

// The ports and the bridge domain are made once and shared by all tests of the suite, while the
// multiplexer table, the card state and the log are reset before each test. A test that changes a
// port or the forwarding table must therefore undo it before it ends.
class Dbus : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        kr_pvlan_table_init(0, nullptr);
        for (uint32_t l : {KR_LTL_INBAND, KR_LTL_INBAND_PSEC, kVm, kUplink}) ASSERT_NE(make_port(l, 0, 1), nullptr);
        memcpy(kr_get_ltl_port_entry(KR_LTL_INBAND)->mac, kInbMac, 6);
        memcpy(kr_get_ltl_port_entry(KR_LTL_INBAND_PSEC)->mac, kInbMac, 6);
        // The virtual and the plain interface index differ on purpose: the value found in a header
        // shows which one was taken. For this port the tests expect 0x31.
        kr_get_ltl_port_entry(kVm)->veth_if_index = 0x31;
        kr_get_ltl_port_entry(kVm)->if_index = 0x1B000310;
        // An uplink has no virtual index here, so its own index is the one expected in headers. It
        // is also what a frame from the supervisor names to reach this port.
        kr_get_ltl_port_entry(kUplink)->if_index = 0x1A030300;
        bd_ = make_bd(kVlan, kVlan, 0);
        ASSERT_NE(bd_, 0u);
    }
    void SetUp() override
    {
        // Clears the secondary as well, which an earlier test may have set; without this, frames
        // for the HVR address would be copied when a test expects no copy.
        memset(kr_inb_mux_tbl, 0, sizeof kr_inb_mux_tbl);
        set_mux(0, kSupMac, 1, 0);
        kr_card.upgrade_state = 0;
        // The card number appears in the slot form used during an upgrade, and it matches the 3 in
        // the uplink's interface index.
        kr_card.card_number = 3;
        // Several tests search the log for a message, so each test starts with the debug level on
        // and an empty log.
        kr_debug_print_krdbus |= KR_LVL_DEBUG;
        log_clear();
    }
    // The card state is global to the process, so a test that ends in upgrade state must not leave
    // it to the next one.
    void TearDown() override { kr_card.upgrade_state = 0; }

    // Puts a frame into a new context and sets the destination, VLAN and addresses directly, so
    // the wrapping and unwrapping can be called without the scheduler. The caller releases the
    // context with drop_ctx.
    static kr_packet_ctx_t *ctx(const Bytes &frame, uint32_t src, uint32_t dest, uint16_t vlan)
    {
        kr_packet_ctx_t *c = ctx_for(make_pkt(frame), src);
        EXPECT_NE(c, nullptr);
        c->dest_ltl = dest;
        c->vlan = vlan;
        // A shorter frame does not hold both addresses, and copying them would read past its end.
        // The test of short frames comes here with a single byte.
        if (frame.size() >= 12) {
            memcpy(c->dmac, frame.data(), 6);
            memcpy(c->smac, frame.data() + 6, 6);
        }
        // A class of service of zero keeps those bits of the header at zero, as the byte-for-byte
        // comparison expects.
        c->cos = 0;
        c->type = 0;
        return c;
    }
    // The header follows the outer addresses, length and SNAP part. The argument must hold a whole
    // wrapping, since the indexing is not checked.
    static kr_dbus_hdr_t hdr_of(const Bytes &wrapped)
    {
        kr_dbus_hdr_t h;
        kr_dbus_hdr_decode(&wrapped[KR_DBUS_SNAP_LEN], &h);
        return h;
    }
    static uint32_t bd_;
};
uint32_t Dbus::bd_ = 0;

// ---- Header and CRC ---------------------------------------------------------------------------------------

TEST_F(Dbus, CrcWorkedExampleAndByteOrder)
{
    const char *check = "123456789";
    // This is the published check value of the CRC-16 with reflected polynomial 0xA001 and start
    // value 0xFFFF.
    EXPECT_EQ(kr_dbus_crc16((const uint8_t *)check, 9), 0x4B37);

    kr_dbus_hdr_t h = hdr(0x31, 1, 0, 100);
    // The length counts the frame without the 32-byte header itself: 60 carried + 54 of wrapping -
    // 32 = 82, or 0x52, the upper half of word 4. The lower half holds VLAN 100, or 0x64.
    h.frame_len = 82;
    uint32_t w[8];
    kr_dbus_hdr_to_words(&h, w);
    EXPECT_EQ(w[3], 0x00100100u);
    EXPECT_EQ(w[4], 0x00520064u);
    EXPECT_EQ(kr_dbus_hdr_crc(w), 0x1F23);
    h.crc_word = kr_dbus_hdr_crc(w);
    Bytes wire(32);
    kr_dbus_hdr_encode(&h, wire.data());
    EXPECT_EQ(wire, kExampleHdr);

    // The words in network order give another CRC.
    EXPECT_EQ(kr_dbus_crc16((const uint8_t *)"\0\0\0\x31\0\0\0\x01\0\0\0\0\0\x10\x01\0\0\x52\0\x64\0\0\0\0\0\0\0\0\0\0", 30),
              0x972C);

    // Every field survives the trip through the words.
    kr_dbus_hdr_t all{0xA1B2C3D4, 0x01020304, 7, 0xF, 0xE, 0xD, 0xCB, 0xA, 0x9, 0x8, 0xFFF, 0xF, 0xFFFF, 5, 6, 0x1234};
    // Each field gets a value that fills its width or differs from its neighbours', so a wrong
    // shift or mask changes the words.
    kr_dbus_hdr_encode(&all, wire.data());
    // The small fields fill this word from its low end in the order they are declared: F, E, D,
    // then the eight-bit status CB, then A, 9 and 8. Read from the top, that gives 0x89ACBDEF.
    EXPECT_EQ(kr_get_be32(&wire[12]), 0x89ACBDEFu);
    // The 12-bit VLAN, the 4 bits after it and the 16-bit length are all ones, so together they
    // must fill the word without a gap.
    EXPECT_EQ(kr_get_be32(&wire[16]), 0xFFFFFFFFu);
    kr_dbus_hdr_t back;
    kr_dbus_hdr_decode(wire.data(), &back);
    EXPECT_EQ(back.frame_status, 0xCB);
    EXPECT_EQ(back.source_vlan, 0xFFF);
    EXPECT_EQ(back.rbh, 0x8);
    EXPECT_EQ(back.crc_word, 0x1234u);
    Bytes again(32);
    // Encoding the decoded header again covers the fields that are not compared one by one above.
    kr_dbus_hdr_encode(&back, again.data());
    EXPECT_EQ(again, wire);
}

// ---- Wrapping ---------------------------------------------------------------------------------------------

// The worked example as a whole frame: 60 bytes from virtual port 49 to the
// in-band port on VLAN 100, to a supervisor speaking version 0.
TEST_F(Dbus, WrapsTheWorkedExampleByteForByte)
{
    Bytes inner = carried(60);
    kr_packet_ctx_t *c = ctx(inner, kVm, KR_LTL_INBAND, 100);
    c->cos = 0;
    ASSERT_EQ(kr_dbus_inband_encap(c), 1);
    // The last two bytes of this line are the 802.3 length: 0x64 is 100, the 114 bytes of the
    // whole frame less 14.
    Bytes want = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x02, 0xc4, 0x19, 0x00, 0x00, 0x01, 0x00, 0x64,
                  0xAA, 0xAA, 0x03, 0x02, 0xA7, 0xC3, 0x01, 0x15};
    want.insert(want.end(), kExampleHdr.begin(), kExampleHdr.end());
    want.insert(want.end(), inner.begin(), inner.end());
    Bytes got = bytes_of(c->platform_pkt);
    EXPECT_EQ(got, want);
    // 22 bytes up to the end of the SNAP part, 32 of header and 60 carried.
    EXPECT_EQ(c->length, 114u);
    EXPECT_EQ(memcmp(c->dmac, kSupMac, 6), 0) << "the context follows the new frame";
    EXPECT_EQ(memcmp(c->smac, kInbMac, 6), 0);
    // Layer-2 data parsed before the wrapping describes the carried frame, which no longer starts
    // the packet, so it must not count as valid.
    EXPECT_EQ(c->l2_valid, 0);
    drop_ctx(c);

    if (have("tshark")) {
        std::string path = write_pcap({got}, "example");
        std::string out = run("tshark -r " + path +
                              " -T fields -E separator=, -e eth.dst -e eth.src -e eth.len -e llc.dsap -e llc.ssap"
                              " -e llc.control -e llc.oui -e llc.pid 2>/dev/null");
        unlink(path.c_str());
        // tshark prints the OUI in decimal: 174019 is 0x02A7C3.
        EXPECT_EQ(out, "00:11:22:33:44:55,02:c4:19:00:00:01,100,0xaa,0xaa,0x0003,174019,0x0115\n");
    }
    // The skip comes after the byte and tshark checks, so a machine without scapy still runs
    // those.
    if (!have_scapy()) GTEST_SKIP() << "python3-scapy is not installed: the frame was checked by its bytes only";
    // scapy reads the 802.3 and SNAP layers; the CRC is recomputed from the
    // header words by a reference of its own.
    std::string script =
        "import logging, sys, struct\n"
        // scapy warns about interfaces that vanish while it reads the routes
        // (other tests' namespaces); only the script's own output counts
        "logging.getLogger('scapy').setLevel(logging.ERROR)\n"
        "from scapy.all import Dot3, LLC, SNAP\n"
        "b = bytes.fromhex(sys.argv[1])\n"
        "p = Dot3(b)\n"
        "h = bytes(p[SNAP].payload)[:32]\n"
        "w = struct.unpack('>8I', h)\n"
        "c = 0xFFFF\n"
        "for x in b''.join(struct.pack('<I', v) for v in w[:7]) + b'\\0\\0':\n"
        "    c ^= x\n"
        "    for _ in range(8): c = (c >> 1) ^ 0xA001 if c & 1 else c >> 1\n"
        "print(p.len, hex(p[LLC].dsap), hex(p[SNAP].OUI), hex(p[SNAP].code), hex(c), hex(w[7]), (w[4] >> 16))\n";
    // The script contains single quotes and backslashes. The quoted here-document hands them to
    // Python unchanged, and the frame follows as the first argument. Python's errors are merged
    // into the output, so a failed script shows its reason in the comparison.
    std::string out = run("/usr/bin/python3 -c \"$(cat <<'EOF'\n" + script + "EOF\n)\" " + to_hex(got) + " 2>&1");
    // The recomputed CRC and the one in the header's last word must both be 0x1f23; 82 is the
    // length from the upper half of word 4.
    EXPECT_EQ(out, "100 0xaa 0x2a7c3 0x115 0x1f23 0x1f23 82\n");
}

// The identifiers in the header by the supervisor's version and the host's
// upgrade state.
TEST_F(Dbus, IdentifiersBySupervisorVersionAndUpgradeState)
{
    // Only these two ports get a global LTL. The uplink keeps none, which is what the last case
    // relies on to fail.
    kr_get_ltl_port_entry(kVm)->gltl = 0x1234;
    kr_get_ltl_port_entry(KR_LTL_INBAND)->gltl = 0x99;
    struct Case {
        const char *name;
        uint8_t version;
        uint32_t upgrade;
        uint32_t src, orig_src, dest;
        int result;
        uint32_t want_src, want_dst;
    } cases[] = {
        {"version 1: global LTLs", 1, 0, kVm, 0, KR_LTL_INBAND, 1, 0x1234, 0x99},
        {"version 0: the virtual port's interface index", 0, 0, kVm, 0, KR_LTL_INBAND, 1, 0x31, KR_LTL_INBAND},
        {"version 0: an uplink's own interface index", 0, 0, kUplink, 0, KR_LTL_INBAND, 1, 0x1A030300, KR_LTL_INBAND},
        {"version 0 in upgrade: the uplink's slot form", 0, 1, kUplink, 0, KR_LTL_INBAND_PSEC, 1,
         0x25000000u | 3u << 14 | 3u << 6, KR_LTL_INBAND_PSEC},
        {"upgrade state 2 counts as none", 0, 2, kUplink, 0, KR_LTL_INBAND, 1, 0x1A030300, KR_LTL_INBAND},
        {"the original source wins", 0, 0, kVm, kUplink, KR_LTL_INBAND, 1, 0x1A030300, KR_LTL_INBAND},
        {"a source without an index fails", 0, 0, 60, 0, KR_LTL_INBAND, -1, 0, 0},
        {"version 1, a port without a global LTL fails", 1, 0, kUplink, 0, KR_LTL_INBAND, -1, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // Replaces the version-0 entry made before the test; the version belongs to the supervisor
        // in the table and not to the frame.
        set_mux(0, kSupMac, 1, k.version);
        kr_card.upgrade_state = k.upgrade;
        kr_packet_ctx_t *c = ctx(carried(80), k.src, k.dest, kVlan);
        // Zero means that the context has no other original source, and the context's own source
        // is then used.
        c->orig_src_ltl = k.orig_src;
        EXPECT_EQ(kr_dbus_inband_encap(c), k.result);
        // After a failure the packet carries no header to decode.
        if (k.result == 1) {
            kr_dbus_hdr_t h = hdr_of(bytes_of(c->platform_pkt));
            EXPECT_EQ(h.source_ltl, k.want_src);
            EXPECT_EQ(h.dst_ltl, k.want_dst);
            EXPECT_EQ(h.source_vlan, kVlan);
            // 102: the 80 carried bytes and 54 of wrapping, less the 32-byte header.
            EXPECT_EQ(h.frame_len, 80 + 54 - 32);
        }
        drop_ctx(c);
    }
    // The ports are shared with the other tests, which expect them without a global LTL.
    kr_get_ltl_port_entry(kVm)->gltl = 0;
    kr_get_ltl_port_entry(KR_LTL_INBAND)->gltl = 0;
}

// Which supervisor a frame is wrapped for: the primary, both for the HVR
// address, the secondary for an LACP frame marked for it; none without a primary.
TEST_F(Dbus, ChoosesTheSupervisor)
{
    // Copies made during the wrapping are queued on the context's lists, so the test supplies both
    // and looks there for them.
    kr_ctx_list_t active{}, complete{};
    auto make = [&](const uint8_t *dmac) {
        Bytes f = carried(64);
        memcpy(f.data(), dmac, 6);
        kr_packet_ctx_t *c = ctx(f, kVm, KR_LTL_INBAND, kVlan);
        c->active_list = &active;
        c->complete_list = &complete;
        return c;
    };
    const uint8_t hvr[6] = {0x03, 0xA7, 0xC3, 0xCC, 0xCC, 0xCC};
    const uint8_t lacp[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x02};

    // HVR without a secondary: the primary only.
    kr_packet_ctx_t *c = make(hvr);
    ASSERT_EQ(kr_dbus_inband_encap(c), 1);
    EXPECT_EQ(memcmp(bytes_of(c->platform_pkt).data(), kSupMac, 6), 0);
    // Without a valid second entry no copy may be made.
    EXPECT_EQ(active.head, nullptr);
    drop_ctx(c);

    // HVR with a secondary: a copy wrapped for it is queued from the in-band port.
    set_mux(1, kSup2Mac, 1, 0);
    // The copy is expected below to carry this VLAN and its bridge domain, so the VLAN must be one
    // that has a domain.
    inband_vlan = kVlan;
    c = make(hvr);
    ASSERT_EQ(kr_dbus_inband_encap(c), 1);
    EXPECT_EQ(memcmp(bytes_of(c->platform_pkt).data(), kSupMac, 6), 0);
    // The test accepts the copy on either list, wherever it was queued.
    kr_packet_ctx_t *copy = active.head != nullptr ? active.head : complete.head;
    ASSERT_NE(copy, nullptr);
    Bytes cb = bytes_of(copy->platform_pkt);
    EXPECT_EQ(memcmp(cb.data(), kSup2Mac, 6), 0);
    Bytes own = bytes_of(c->platform_pkt);
    ASSERT_EQ(cb.size(), own.size());
    // The first 54 bytes are the wrapping, which is addressed to different supervisors. Behind it
    // both must carry the same frame.
    EXPECT_EQ(Bytes(cb.begin() + 54, cb.end()), Bytes(own.begin() + 54, own.end()));
    EXPECT_EQ(copy->src_ltl, KR_LTL_INBAND);
    EXPECT_EQ(copy->vlan, kVlan);
    EXPECT_EQ(copy->bd, bd_);
    EXPECT_EQ(copy->stage_mask, KR_DBUS_COPY_STAGES);
    EXPECT_EQ(copy->list_stage_mask, KR_DBUS_COPY_LIST_STAGES);
    EXPECT_EQ(copy->unmatchable, 1);
    drop_ctx(copy);
    // The lists still point to the copy just released, so they are emptied before the next frame
    // uses them.
    active = {};
    complete = {};
    drop_ctx(c);
    inband_vlan = 0;

    // LACP marked for the secondary: wrapped for it, the mark cleared.
    c = make(lacp);
    // The secondary made valid for the HVR case is still in the table; this case depends on that
    // order.
    c->lacp_flags = 1;
    ASSERT_EQ(kr_dbus_inband_encap(c), 1);
    EXPECT_EQ(memcmp(bytes_of(c->platform_pkt).data(), kSup2Mac, 6), 0);
    EXPECT_EQ(c->lacp_flags, 0u);
    drop_ctx(c);

    // No primary: the frame itself is refused.
    kr_inb_mux_tbl[0].valid = 0;
    // The temporary vector lives until the end of this statement, which is long enough for the six
    // bytes to be copied. The secondary is still valid here, so the refusal shows that it does not
    // take the primary's place.
    c = make(carried(64).data());
    EXPECT_EQ(kr_dbus_inband_encap(c), -1);
    EXPECT_EQ(log_count("Primary DOV inband mac is not set yet, dropping."), 1);
    drop_ctx(c);
}

// Frames above 1404 bytes that are not IGMPv3 reports are wrapped whole and
// cut to 1458 bytes only for the port-security port.
TEST_F(Dbus, BigFramesAreCutOnlyForPortSecurity)
{
    struct Case {
        // The limit is met exactly by 1404 + 54 = 1458. One byte more gives 1459, which stays
        // whole for the in-band port and loses its last byte for the port-security port.
        uint32_t len, dest, want;
    } cases[] = {{1404, KR_LTL_INBAND_PSEC, 1458}, {1405, KR_LTL_INBAND, 1459}, {1405, KR_LTL_INBAND_PSEC, 1458}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::to_string(k.len) + " to " + std::to_string(k.dest));
        kr_packet_ctx_t *c = ctx(carried(k.len), kVm, k.dest, kVlan);
        ASSERT_EQ(kr_dbus_inband_encap(c), 1);
        EXPECT_EQ(c->length, k.want);
        EXPECT_EQ(kr_platform_packet_length(c->platform_pkt), k.want);
        // The header must state the length after the cut: 1458 - 32 = 1426 for the frame that lost
        // a byte.
        EXPECT_EQ(hdr_of(bytes_of(c->platform_pkt)).frame_len, k.want - 32);
        drop_ctx(c);
    }
}

// A guest's TCP (20-byte header) or UDP frame over IPv4 or IPv6 with
// 'payload' bytes from 'sport' to 'dport', its checksum left open as the
// host's offload leaves it: the folded pseudo-header sum in the field.
Bytes open_sum_frame(bool v6, uint8_t proto, uint32_t payload, uint16_t sport = 40000, uint16_t dport = 5201)
{
    // The header lengths, without IP options, extension headers or TCP options.
    const uint32_t ip_len = v6 ? 40 : 20, l4 = proto == 6 ? 20 : 8;
    Bytes f(14 + ip_len + l4 + payload, 0);
    const uint8_t da[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x02}, sa[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};
    memcpy(f.data(), da, 6);
    memcpy(f.data() + 6, sa, 6);
    kr_put_be16(&f[12], v6 ? 0x86DD : 0x0800);
    uint8_t *ip = &f[14];
    // The pseudo-header sum starts with the protocol and the transport length; the addresses are
    // added below. The segment itself is left out, which is what makes the checksum open.
    uint32_t sum = proto + l4 + payload;
    if (v6) {
        ip[0] = 0x60;
        kr_put_be16(ip + 4, (uint16_t)(l4 + payload));
        ip[6] = proto;
        ip[7] = 64;
        ip[8] = ip[24] = 0xfd;
        ip[23] = 1;
        ip[39] = 2;
        // The two IPv6 addresses lie at offsets 8 to 39 of the header; in IPv4 they lie at 12 to
        // 19.
        for (uint32_t i = 8; i < 40; i += 2) sum += kr_get_be16(ip + i);
    } else {
        // Version 4 and a header of five words, 20 bytes. The header's own checksum stays zero, as
        // only the transport checksum is examined with these frames.
        ip[0] = 0x45;
        kr_put_be16(ip + 2, (uint16_t)(20 + l4 + payload));
        ip[8] = 64;
        ip[9] = proto;
        kr_put_be32(ip + 12, 0x0A000001);
        kr_put_be32(ip + 16, 0x0A000002);
        for (uint32_t i = 12; i < 20; i += 2) sum += kr_get_be16(ip + i);
    }
    uint8_t *t = ip + ip_len;
    kr_put_be16(t, sport);
    kr_put_be16(t + 2, dport);
    if (proto == 6) {
        kr_put_be32(t + 4, 0x01020304);
        // The upper four bits give a header of five words, 20 bytes; the next byte sets the PSH
        // and ACK flags.
        t[12] = 0x50;
        t[13] = 0x18;
        kr_put_be16(t + 14, 512);
    } else {
        kr_put_be16(t + 4, (uint16_t)(8 + payload));
    }
    // The second term changes the pattern from one 256-byte block to the next: byte 0 is 0 and
    // byte 256 is 1.
    for (uint32_t i = 0; i < payload; i++) t[l4 + i] = (uint8_t)(i * 7 + i / 251);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // The sum is stored without being inverted. For IPv4 UDP with 300 bytes of payload it is 17 +
    // 308 = 0x145, plus 0x1403 from the addresses, so the field holds 0x1548.
    kr_put_be16(t + (proto == 6 ? 16 : 6), (uint16_t)sum);
    return f;
}

// The transport checksum of an Ethernet frame's IPv4 or IPv6 TCP or UDP
// segment summed with its pseudo-header: 0 when the checksum is right.
uint16_t residue(const Bytes &f)
{
    const bool v6 = kr_get_be16(&f[12]) == 0x86DD;
    const uint8_t *ip = &f[14];
    const uint32_t hl = v6 ? 40 : (ip[0] & 0x0Fu) * 4;
    // The length comes from the IP header and not from the vector's size, so bytes after the
    // segment would not enter the sum.
    const uint32_t len = v6 ? kr_get_be16(ip + 4) : kr_get_be16(ip + 2) - hl;
    uint32_t sum = (v6 ? ip[6] : ip[9]) + len;
    for (uint32_t i = v6 ? 8 : 12; i < (v6 ? 40u : 20u); i += 2) sum += kr_get_be16(ip + i);
    const uint8_t *t = ip + hl;
    for (uint32_t i = 0; i + 1 < len; i += 2) sum += kr_get_be16(t + i);
    // An odd last byte counts as the high half of a word whose low half is zero. The case with
    // 1001 bytes of TCP payload needs this: 20 + 1001 is odd.
    if (len % 2 != 0) sum += (uint32_t)t[len - 1] << 8;
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    // A segment summed together with a correct checksum gives 0xFFFF, whose inverse is 0.
    return (uint16_t)~sum;
}

// A checksum the host left open for the card is completed before the
// wrapping, in which no card finds it, and its mark goes; nothing else of
// the carried frame changes, nor a packet that shares its buffer. tshark
// reads every carried frame's checksum.
TEST_F(Dbus, OpenChecksumsAreCompletedBeforeTheWrapping)
{
    struct Case {
        const char *name;
        bool v6;
        uint8_t proto;
        // The default of all ones puts no limit on the mapped part. A limit of 42 is 14 + 20 + 8,
        // the end of an IPv4 UDP frame's headers, so the payload has to be summed from outside the
        // mapped part.
        uint32_t payload, mapped;
        bool shared = false;
    } cases[] = {
        {"IPv4 TCP", false, 6, 1001, ~0u},
        {"IPv4 UDP", false, 17, 300, ~0u},
        {"IPv6 TCP", true, 6, 1200, ~0u},
        {"IPv6 UDP", true, 17, 777, ~0u},
        {"IPv6 TCP, only its headers mapped", true, 6, 1200, 60},
        {"IPv4 UDP, only its headers mapped", false, 17, 300, 42},
        {"IPv4 TCP sharing its buffer with another packet", false, 6, 1001, ~0u, true},
    };
    // Collected in the order of the cases, which is the order of the lines expected from tshark at
    // the end.
    std::vector<Bytes> carried_frames;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes frame = open_sum_frame(k.v6, k.proto, k.payload);
        // If the sum were right already, the test could not show that the wrapping completes it.
        ASSERT_NE(residue(frame), 0) << "the frame leaves its checksum open";
        vmk_PktHandle *pkt = make_pkt(frame, -1, k.mapped);
        ASSERT_EQ(vmk_PktSetMustCsum(pkt), VMK_OK);
        vmk_PktHandle *sibling = nullptr;
        if (k.shared) {
            // The packet made first becomes the sibling and its clone is the one wrapped. The
            // clone shares the buffer and so is not writable, which means its checksum cannot be
            // written in place without changing the sibling.
            sibling = pkt;
            ASSERT_EQ(vmk_PktClone(sibling, &pkt), VMK_OK);
            ASSERT_EQ(kr_platform_packet_is_writable(pkt), 0u);
        }
        // The context is built around this packet and not through the fixture's helper, which
        // would make a new packet without the mark, the mapping limit or the shared buffer.
        kr_packet_ctx_t *c = ctx_for(pkt, kVm);
        ASSERT_NE(c, nullptr);
        c->dest_ltl = KR_LTL_INBAND;
        c->vlan = kVlan;
        memcpy(c->dmac, frame.data(), 6);
        memcpy(c->smac, frame.data() + 6, 6);
        ASSERT_EQ(kr_dbus_inband_encap(c), 1);
        EXPECT_FALSE(vmk_PktIsMustCsum(c->platform_pkt)) << "no card can complete it behind the wrapping";
        const Bytes wrapped = bytes_of(c->platform_pkt);
        ASSERT_EQ(wrapped.size(), frame.size() + KR_DBUS_ENCAP_LEN);
        EXPECT_EQ(hdr_of(wrapped).frame_len, wrapped.size() - 32);
        const Bytes inner(wrapped.begin() + KR_DBUS_ENCAP_LEN, wrapped.end());
        EXPECT_EQ(residue(inner), 0);
        // The checksum's offset in the carried frame, for example 14 + 20 + 16 = 50 for IPv4 TCP.
        // Both copies get zeros there, so the comparison covers all the other bytes.
        const size_t at = 14 + (k.v6 ? 40 : 20) + (k.proto == 6 ? 16 : 6);
        Bytes rest = inner, want = frame;
        rest[at] = rest[at + 1] = want[at] = want[at + 1] = 0;
        EXPECT_EQ(rest, want) << "only the checksum changes";
        carried_frames.push_back(inner);
        drop_ctx(c);
        if (sibling != nullptr) {
            EXPECT_EQ(bytes_of(sibling), frame) << "the other packet keeps its bytes";
            EXPECT_TRUE(vmk_PktIsMustCsum(sibling)) << "and its mark";
            // Dropping the context releases the clone only; the sibling is the test's own.
            kr_platform_free_packet(sibling);
        }
    }
    if (!have("tshark")) GTEST_SKIP() << "tshark is not installed: the checksums were checked by the test's own sum";
    std::string path = write_pcap(carried_frames, "open_sums");
    std::string out = run("tshark -r " + path +
                          " -o tcp.check_checksum:TRUE -o udp.check_checksum:TRUE -T fields -E separator=,"
                          " -e eth.type -e tcp.checksum.status -e udp.checksum.status 2>/dev/null");
    unlink(path.c_str());
    // One line for each case: the ethertype, the TCP status and the UDP status. The status 1 means
    // a good checksum, and the column of the other protocol is empty.
    EXPECT_EQ(lines(out), (std::vector<std::string>{"0x0800,1,", "0x0800,,1", "0x86dd,1,", "0x86dd,,1", "0x86dd,1,", "0x0800,,1",
                                                  "0x0800,1,"}));
}

// ---- Unwrapping -------------------------------------------------------------------------------------------

TEST_F(Dbus, UnwrapsWhatTheSupervisorSends)
{
    const uint8_t bcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8_t other[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x09};
    Bytes lacp_inner = lacpdu();
    struct Case {
        const char *name;
        SupFrame f;
        // Goes into the multiplexer entry of the sender. It is separate from the version field in
        // the header, which has its own cases.
        uint8_t sender_version = 0;
        uint32_t upgrade = 0;
        // The VLAN on which the wrapped frame arrived, used when the header gives VLAN 0.
        uint16_t ctx_vlan = 0;
        int result = 1;
        uint32_t want_src = 0, want_dst = 0;
        uint16_t want_vlan = 0;
        // Text that must occur in the log; with null the log is not examined.
        const char *log = nullptr;
    };
    std::vector<Case> cases;
    // Starts from a directed frame that is unwrapped without complaint and lets the case change
    // what it is about, so the other fields cannot be the reason for a different result.
    auto add = [&](const char *name, auto change) {
        Case k;
        k.name = name;
        k.f.hdr = hdr(0x31, 0x0005, KR_DBUS_STATUS_DIRECTED, 7);
        k.want_src = KR_LTL_INBAND;
        // A directed frame is expected to appear from the in-band port, whatever source its header
        // names. The destination is counted from KR_LTL_MD_FIRST, so 5 becomes that value plus 5.
        k.want_dst = KR_LTL_MD_FIRST + 5;
        k.want_vlan = 7;
        change(k);
        cases.push_back(k);
    };
    add("directed: from the in-band port to the converted LTL", [](Case &) {});
    add("broadcast destination passes", [&](Case &k) { k.f.da = bcast; });
    add("another destination MAC fails", [&](Case &k) {
        k.f.da = other;
        k.result = -1;
    });
    add("a sender without a valid multiplexer entry fails", [&](Case &k) {
        k.f.sa = other;
        k.result = -1;
        k.log = "Invalid DOV Inband MAC.";
    });
    // 0x0800 is 2048; a value of 1536 or more in this field is an ethertype and not an 802.3
    // length, so no LLC follows.
    add("an ethertype fails", [](Case &k) {
        k.f.type_len = 0x0800;
        k.result = -1;
    });
    add("a bad LLC fails", [](Case &k) {
        k.f.llc[2] = 0x13;
        k.result = -1;
        k.log = "Dumping packet with invalid snap header.";
    });
    add("any OUI is accepted", [](Case &k) { k.f.oui[0] = 0x00; });
    add("another protocol id fails", [](Case &k) {
        k.f.pid = 0x0132;
        k.result = -1;
    });
    add("bits 16-31 of the CRC word fail the CRC", [](Case &k) {
        k.f.crc_high = 1;
        k.result = -1;
    });
    // The versions on both sides of the accepted one. The CRC is computed over the changed header,
    // so the version and not the CRC is what fails.
    for (uint8_t v : {0, 2})
        add("another version fails", [v](Case &k) {
            k.f.hdr.version = v;
            k.result = -1;
            k.log = "DBUS_INTERNAL_ERR kr_dbus_decap: Unsupported version number in DBus header: ";
        });
    add("flood, VLAN 0: the context's VLAN and its domain's flood LTL", [](Case &k) {
        k.f.hdr = hdr(0x31, 0, KR_DBUS_STATUS_FLOOD, 0);
        k.ctx_vlan = kVlan;
        // With the flood status the source is converted too: 0x31 becomes KR_LTL_MD_FIRST plus 49.
        k.want_src = KR_LTL_MD_FIRST + 0x31;
        k.want_dst = KR_BD_FLOOD_LTL(Dbus::bd_);
        k.want_vlan = kVlan;
    });
    add("flood on a VLAN without a domain: LTL 569", [](Case &k) {
        k.f.hdr = hdr(KR_LTL_INBAND_PSEC, 0, KR_DBUS_STATUS_FLOOD, 41);
        // The port-security port's LTL is kept as it is and not counted from KR_LTL_MD_FIRST.
        k.want_src = KR_LTL_INBAND_PSEC;
        k.want_dst = KR_LTL_MD_FIRST;
        k.want_vlan = 41;
    });
    add("version-1 sender: flood-range destination", [](Case &k) {
        k.sender_version = 1;
        k.want_src = KR_LTL_MD_FIRST + 0x31;   // converted, not the in-band port
    });
    add("version-1 sender: an unknown destination is dropped", [](Case &k) {
        k.sender_version = 1;
        k.f.hdr.dst_ltl = 0x7000000;
        k.result = -1;
        k.log = "is KR_LTL_DROP_INDEX!";
    });
    // The default carried frame is not an LACPDU, so setting the upgrade state is enough to have
    // it dropped.
    add("upgrade: a non-LACP frame from a version-0 sender is dropped", [](Case &k) {
        k.upgrade = 1;
        k.result = -1;
        k.log = "Non-LACP packet from BL DOV during upgrade, drop it.";
    });
    add("upgrade: LACP passes, destination as an interface index", [&](Case &k) {
        k.upgrade = 1;
        k.f.inner = lacp_inner;
        // The index resolves to the uplink because the fixture gave that port the same value.
        k.f.hdr.dst_ltl = 0x1A030300;   // the uplink's index on card 3
        k.want_dst = kUplink;
    });
    add("SPAN type marks the context", [](Case &k) { k.f.hdr.dbus_type = KR_DBUS_TYPE_SPAN; });

    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        log_clear();
        set_mux(0, kSupMac, 1, k.sender_version);
        kr_card.upgrade_state = k.upgrade;
        Bytes wire = build(k.f);
        // The frame enters on LTL 11, so the source expected afterwards can only come from the
        // unwrapping.
        kr_packet_ctx_t *c = ctx(wire, 11, KR_LTL_INBAND, k.ctx_vlan);
        EXPECT_EQ(kr_dbus_decap(c, KR_LTL_INBAND), k.result);
        if (k.log != nullptr) {
            bool found = false;
            // Part of a line is enough, since some messages continue with values that the cases do
            // not list.
            for (const std::string &l : log_lines()) found |= l.find(k.log) != std::string::npos;
            EXPECT_TRUE(found) << k.log;
        }
        if (k.result == 1) {
            ASSERT_NE(c->platform_pkt, nullptr);
            EXPECT_EQ(bytes_of(c->platform_pkt), k.f.inner);
            EXPECT_EQ(c->length, k.f.inner.size());
            EXPECT_EQ(c->src_ltl, k.want_src);
            EXPECT_EQ(c->dest_ltl, k.want_dst);
            EXPECT_EQ(c->vlan, k.want_vlan);
            // The context's addresses must be the carried frame's again, no longer those of the
            // wrapping.
            EXPECT_EQ(memcmp(c->dmac, k.f.inner.data(), 6), 0);
            EXPECT_EQ(c->span_marker, k.f.hdr.dbus_type == KR_DBUS_TYPE_SPAN ? 1 : 0);
        }
        drop_ctx(c);
    }
}

// Frames too short to hold the wrapping, or a carried frame without its
// Ethernet header, are refused before their bytes are read.
TEST_F(Dbus, ShortFramesAreRefused)
{
    // 13 bytes are one short of an Ethernet header, so the uncut frames of 54 and 67 bytes hold
    // the whole wrapping and still have to be refused.
    for (uint32_t inner : {0u, 13u}) {
        SupFrame f;
        f.hdr = hdr(0x31, 5, 0, 7);
        f.inner = carried(inner);
        Bytes wire = build(f);
        // 53 is one byte less than the wrapping and 20 ends inside the SNAP part, before the
        // protocol id.
        for (size_t cut : {wire.size(), (size_t)53, (size_t)20, (size_t)0}) {
            SCOPED_TRACE(std::to_string(inner) + " carried, cut to " + std::to_string(cut));
            Bytes w(wire.begin(), wire.begin() + std::min(cut, wire.size()));
            // The cut to nothing is tried with a packet of one byte.
            kr_packet_ctx_t *c = ctx(w.empty() ? Bytes(1, 0) : w, 9, KR_LTL_INBAND, 0);
            EXPECT_EQ(kr_dbus_decap(c, KR_LTL_INBAND), -1);
            drop_ctx(c);
        }
    }
}

// ---- The data path's own frames ---------------------------------------------------------------------------

// A general query wrapped as if the supervisor had sent it: unwrapping gives
// the query back, flooded in its VLAN's domain; tshark reads the query.
TEST_F(Dbus, InjectedQueryLooksSentByTheSupervisor)
{
    uint8_t frame[KR_L2MCAST_QUERY_LEN] = {};
    // The wrapping is written first and the query behind it afterwards. The CRC covers the header
    // alone, so filling in the query later does not spoil it.
    ASSERT_EQ(kr_dbus_injected_encap(frame, KR_L2MCAST_QUERY_LEN, kUplink, KR_LTL_INBAND, kVlan, 1), 1);
    kr_l2mcast_build_query(frame, 0, 0);
    Bytes f(frame, frame + sizeof frame);
    // The outer addresses are the reverse of an outgoing frame's: the in-band port's first, then
    // the supervisor's. The length 0x0064 is 100, as for any 60 carried bytes.
    EXPECT_EQ(Bytes(f.begin(), f.begin() + 22),
              hex("02c41900000100112233445500" "64aaaa0302a7c30115"));
    kr_dbus_hdr_t h = hdr_of(f);
    EXPECT_EQ(h.source_ltl, 0x1A030300u);
    EXPECT_EQ(h.dst_ltl, 0u) << "the in-band port has no interface index";
    EXPECT_EQ(h.dbus_type, KR_DBUS_TYPE_INBAND);
    EXPECT_EQ(h.frame_status, KR_DBUS_STATUS_FLOOD);
    EXPECT_EQ(h.version, 1);
    EXPECT_EQ(h.source_vlan, kVlan);
    EXPECT_EQ(h.frame_len, 82);

    // The context's VLAN is 0, so the VLAN and the flood destination checked below must come from
    // the header.
    kr_packet_ctx_t *c = ctx(f, 11, KR_LTL_INBAND, 0);
    ASSERT_EQ(kr_dbus_decap(c, KR_LTL_INBAND), 1);
    EXPECT_EQ(c->dest_ltl, KR_BD_FLOOD_LTL(bd_));
    EXPECT_EQ(c->src_ltl, kUplink) << "the module's own interface index names its port";
    EXPECT_EQ(c->vlan, kVlan);
    Bytes query = bytes_of(c->platform_pkt);
    EXPECT_EQ(query, Bytes(f.begin() + 54, f.end()));
    drop_ctx(c);
    if (have("tshark")) {
        std::string path = write_pcap({query}, "query");
        std::string out = run("tshark -r " + path +
                              " -o ip.check_checksum:TRUE -T fields -E separator=, -e igmp.type -e igmp.version"
                              " -e ip.checksum.status -e igmp.checksum.status 2>/dev/null");
        unlink(path.c_str());
        // Type 0x11 is a membership query, read as version 2, and both checksums are good.
        EXPECT_EQ(out, "0x11,2,1,1\n");
    }

    // Directed to a virtual port: its virtual interface index.
    memset(frame, 0, sizeof frame);
    // The status is 0 here, so the query is directed and the header must name the destination.
    ASSERT_EQ(kr_dbus_injected_encap(frame, KR_L2MCAST_QUERY_LEN, KR_LTL_INBAND, kVm, kVlan, 0), 1);
    h = hdr_of(Bytes(frame, frame + sizeof frame));
    EXPECT_EQ(h.dst_ltl, 0x31u);
    EXPECT_EQ(h.frame_status, 0);

    // Nothing is wrapped for a version-1 primary or without one.
    set_mux(0, kSupMac, 1, 1);
    EXPECT_EQ(kr_dbus_injected_encap(frame, KR_L2MCAST_QUERY_LEN, kUplink, 1, kVlan, 1), -1);
    EXPECT_EQ(log_count("Not needed for AV master."), 1);
    kr_inb_mux_tbl[0].valid = 0;
    EXPECT_EQ(kr_dbus_injected_encap(frame, KR_L2MCAST_QUERY_LEN, kUplink, 1, kVlan, 1), -1);
    EXPECT_EQ(kr_dbus_injected_encap(nullptr, KR_L2MCAST_QUERY_LEN, kUplink, 1, kVlan, 1), -1);
}

// An IGMPv3 report of 'records' 8-byte group records behind a 24-byte IPv4
// header with the router-alert option, checksums right.
Bytes igmpv3_report(uint32_t records)
{
    // 14 bytes of Ethernet, 24 of IPv4 and 8 of IGMP come before the records: 175 records make 46
    // + 1400 = 1446 bytes.
    Bytes f(46 + 8 * records, 0);
    const uint8_t da[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x16}, sa[6] = {0x00, 0x50, 0x56, 0x00, 0x00, 0x01};
    memcpy(f.data(), da, 6);
    memcpy(f.data() + 6, sa, 6);
    kr_put_be16(&f[12], 0x0800);
    uint8_t *ip = &f[14];
    // Version 4 and a header of six words: 20 bytes and the 4-byte option set below.
    ip[0] = 0x46;
    ip[1] = 0xC0;
    kr_put_be16(ip + 2, (uint16_t)(f.size() - 14));
    ip[8] = 1;
    ip[9] = 2;
    kr_put_be32(ip + 12, 0x0A000001);
    kr_put_be32(ip + 16, 0xE0000016);
    ip[20] = 0x94;
    ip[21] = 0x04;
    f[38] = 0x22;
    // The record count is the lower half of these four bytes; the upper half is reserved and stays
    // zero for the counts used to build reports.
    kr_put_be32(&f[42], records);
    for (uint32_t i = 0; i < records; i++) {
        uint8_t *r = &f[46 + 8 * i];
        r[0] = 4;   // change to exclude: a join
        // The group differs from record to record, so the comparison of the halves shows which
        // records went where.
        kr_put_be32(r + 4, 0xEF000000u + i);
    }
    // Takes an even number of bytes, which holds for the 24-byte header and for 8 + 8 records. The
    // checksum field must still be zero when it is called.
    auto csum = [](const uint8_t *p, uint32_t n) {
        uint32_t s = 0;
        for (uint32_t i = 0; i + 1 < n; i += 2) s += (uint32_t)(p[i] << 8 | p[i + 1]);
        while (s >> 16) s = (s & 0xFFFF) + (s >> 16);
        return (uint16_t)~s;
    };
    kr_put_be16(ip + 10, csum(ip, 24));
    kr_put_be16(&f[40], csum(&f[38], 8 + 8 * records));
    return f;
}

// A 1446-byte report leaves as 87 and 88 records, each half a valid report
// (checked by tshark); a count that does not fill the frame is not split.
TEST_F(Dbus, SplitsBigIgmpv3Reports)
{
    kr_ctx_list_t active{}, complete{};
    // At 1446 bytes the report is above the 1404-byte limit, so the wrapping splits it first.
    Bytes report = igmpv3_report(175);
    ASSERT_EQ(report.size(), 1446u);
    kr_packet_ctx_t *c = ctx(report, kVm, KR_LTL_INBAND, kVlan);
    c->active_list = &active;
    c->complete_list = &complete;
    ASSERT_EQ(kr_dbus_inband_encap(c), 1);
    Bytes first = bytes_of(c->platform_pkt);
    // 175 records halve to 87, and 46 + 87 * 8 = 742. This half stays in the context and is
    // wrapped, so 54 bytes are added.
    ASSERT_EQ(first.size(), 742u + 54);
    EXPECT_EQ(hdr_of(first).frame_len, 742 + 54 - 32);
    kr_packet_ctx_t *copy = active.head;
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->stage_mask, KR_DBUS_COPY_STAGES);
    EXPECT_EQ(copy->list_stage_mask, KR_DBUS_COPY_LIST_STAGES);
    EXPECT_EQ(copy->unmatchable, 1);
    Bytes second = bytes_of(copy->platform_pkt);
    // The other 88 records: 46 + 88 * 8 = 750. The copy is queued without a wrapping.
    ASSERT_EQ(second.size(), 750u);
    EXPECT_EQ(copy->length, 750u);
    Bytes half1(first.begin() + 54, first.end());
    // The records start at offset 46 in both halves. The second half must continue at 46 + 696 =
    // 742 of the report, so no record is lost or sent twice.
    EXPECT_EQ(Bytes(half1.begin() + 46, half1.end()), Bytes(report.begin() + 46, report.begin() + 46 + 87 * 8));
    EXPECT_EQ(Bytes(second.begin() + 46, second.end()), Bytes(report.begin() + 46 + 87 * 8, report.end()));
    drop_ctx(copy);
    drop_ctx(c);
    if (have("tshark")) {
        std::string path = write_pcap({half1, second}, "split");
        std::string out = run("tshark -r " + path +
                              " -o ip.check_checksum:TRUE -T fields -E separator=, -e frame.len -e ip.len"
                              " -e igmp.num_grp_recs -e ip.checksum.status -e igmp.checksum.status 2>/dev/null");
        unlink(path.c_str());
        // The IP length is the frame's less 14, and the record count is each half's own; both
        // checksums had to be computed anew to be good.
        EXPECT_EQ(lines(out), (std::vector<std::string>{"742,728,87,1,1", "750,736,88,1,1"}));
    }

    // One record: nothing left in the frame, the record in the copy.
    active = {};
    Bytes small = igmpv3_report(1);
    c = ctx(small, kVm, KR_LTL_INBAND, kVlan);
    c->active_list = &active;
    // Called directly, because a 54-byte report is too small for the wrapping to split it. One
    // record halves to none, so the frame keeps its 46 bytes of headers and the copy takes the
    // record.
    kr_split_igmp_v3_report(c);
    ASSERT_NE(active.head, nullptr);
    EXPECT_EQ(c->length, 46u);
    EXPECT_EQ(kr_get_be32(bytes_of(c->platform_pkt).data() + 42), 0u);
    // The copy holds all the records there were, so it must equal the original report byte for
    // byte.
    EXPECT_EQ(bytes_of(active.head->platform_pkt), small);
    drop_ctx(active.head);
    drop_ctx(c);

    // A count the records do not fill, or that runs past the frame: left whole.
    for (uint32_t count : {174u, 176u, 0x01000000u}) {
        SCOPED_TRACE(count);
        active = {};
        Bytes bad = igmpv3_report(175);
        // The frame holds 175 records. A count of 174 would leave 8 bytes over, and 176 would need
        // 1454 bytes of a 1446-byte frame.
        kr_put_be32(&bad[42], count);
        c = ctx(bad, kVm, KR_LTL_INBAND, kVlan);
        c->active_list = &active;
        kr_split_igmp_v3_report(c);
        EXPECT_EQ(active.head, nullptr);
        EXPECT_EQ(bytes_of(c->platform_pkt), bad);
        drop_ctx(c);
    }
}

}  // namespace

namespace {

// Filled together by the transmit function below: entry i of the three vectors describes the same
// packet. They outlive a test, so each case clears the ones it reads.
std::vector<uint32_t> g_out_ltls;
std::vector<Bytes> g_out_frames;
std::vector<bool> g_out_open;   // the packet still asked for its checksum

// Set as a port's transmit function. It takes every packet off the list, notes its port, bytes and
// checksum mark, and frees it, so the list is empty when the caller releases it.
uint32_t keep_out(uint32_t ltl, void *, vmk_PktList list)
{
    while (vmk_PktHandle *pkt = kr_platform_pktlist_dequeue(list, nullptr)) {
        g_out_ltls.push_back(ltl);
        g_out_frames.push_back(bytes_of(pkt));
        g_out_open.push_back(vmk_PktIsMustCsum(pkt));
        kr_platform_free_packet(pkt);
    }
    return 0;
}

// Only its address is used, as a device pointer that is not null.
int g_dev;

// Queries the data path built, entering from a tunnel port as the
// supervisor's frames do, cross the frame path: switched to the in-band port,
// unwrapped there, and sent in their VLAN to the ports as the query alone.
TEST_F(Dbus, WrappedQueryCrossesTheFramePathToThePorts)
{
    constexpr uint32_t kTunnel = 11, kA = 60, kB = 61;
    const uint32_t ports[] = {kTunnel, kA, kB};
    for (uint32_t l : ports) {
        kr_port_entry_t *e = make_port(l, KR_PORT_MODE_ACCESS, kVlan);
        ASSERT_NE(e, nullptr);
        e->cbl_state = 1;
        e->cp_info.cbl_state = 1;
        e->platform_device = &g_dev;
        e->transmit_list = keep_out;
        // The tunnel port stays out of the domain's list of ports, so the flooded query is
        // expected on the other two only.
        if (l != kTunnel) {
            uint8_t rec[4];
            // The port record is the LTL in four bytes, little-endian.
            kr_put_le32(rec, l);
            ASSERT_EQ(kr_add_bd_port(bd_, rec), 0u);
        }
    }
    // The wrapped query is addressed to this MAC, so this entry is what switches it to the in-band
    // port, where it is unwrapped.
    bridge_rtinsert(&ft, kInbMac, IFBAF_STATIC, KR_LTL_INBAND, nullptr, (uint16_t)bd_);

    // For port 60 this is 0x1B000000 with 3 << 16 and 11 << 4 added, 0x1B0300B0. The directed
    // query carries it, and the unwrapping must turn it back into port 60.
    kr_get_ltl_port_entry(kA)->veth_if_index = 0x1B000000u | 3u << 16 | (kA - 49) << 4;   // card 3
    struct Case {
        const char *name;
        uint32_t src, dst;
        uint8_t status;
        std::vector<uint32_t> want;
    } cases[] = {
        {"general query from the router port: flooded", kUplink, KR_LTL_INBAND, 1, {kA, kB}},
        {"query for one port: that port only", KR_LTL_INBAND, kA, 0, {kA}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t frame[KR_L2MCAST_QUERY_LEN] = {};
        ASSERT_EQ(kr_dbus_injected_encap(frame, KR_L2MCAST_QUERY_LEN, c.src, c.dst, kVlan, c.status), 1);
        kr_l2mcast_build_query(frame, 0, 0);
        Bytes query(frame + KR_DBUS_ENCAP_LEN, frame + sizeof frame);
        g_out_ltls.clear();
        g_out_frames.clear();
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        kr_platform_pktlist_enqueue(list, make_pkt(Bytes(frame, frame + sizeof frame)), nullptr);
        kr_sched_packet_list(kTunnel, list, 0, -1);
        vmk_PktListFree(list);
        std::vector<uint32_t> got = g_out_ltls;
        // The order in which a flooded frame reaches the ports does not matter, so the ports are
        // sorted before the comparison.
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want);
        // What leaves must be the query alone, with the 54 bytes of wrapping gone.
        for (const Bytes &b : g_out_frames) EXPECT_EQ(b, query);
    }


    bridge_rtdaddr(&ft, kInbMac, 0, (uint16_t)bd_);
    for (uint32_t l : ports) {
        // The device pointer and transmit function belong to this test, so the pointer is cleared
        // before the port is destroyed.
        kr_get_ltl_port_entry(l)->platform_device = nullptr;
        kr_destroy_port(l, nullptr);
    }
}

// A guest's LISP control message to this host's locator, its UDP checksum
// left open by the guest's offload, is punted to the supervisor: it leaves
// the uplink toward the supervisor wrapped, on the in-band VLAN, with its
// checksum complete and no mark asking an uplink's card for it (none could
// find it inside the wrapping).
TEST_F(Dbus, GuestLispControlReachesTheSupervisorWithItsChecksumComplete)
{
    constexpr uint32_t kGuest = 63, kSupUplink = 22;
    constexpr uint16_t kInbandVlan = 42;
    constexpr uint32_t kRloc = 0x0A000002;   // the frames' destination address
    // The in-band VLAN gets a domain of its own, apart from the guest's, so the wrapped frame has
    // to change domains to reach the uplink.
    const uint32_t inband_bd = make_bd(kInbandVlan, kInbandVlan, 0);
    ASSERT_NE(inband_bd, 0u);
    const struct {
        uint32_t ltl;
        uint16_t vlan;
    } ports[] = {{kGuest, kVlan}, {kSupUplink, kInbandVlan}};
    for (const auto &p : ports) {
        kr_port_entry_t *e = make_port(p.ltl, KR_PORT_MODE_ACCESS, p.vlan);
        ASSERT_NE(e, nullptr);
        e->cbl_state = 1;
        e->cp_info.cbl_state = 1;
        e->platform_device = &g_dev;
        e->transmit_list = keep_out;
    }
    // 0x3F is 63, the guest port's own number; the header is checked for it below.
    kr_get_ltl_port_entry(kGuest)->veth_if_index = 0x3F;
    // The wrapped frame is addressed to the supervisor, and this entry sends it to one uplink and
    // keeps it from being flooded.
    bridge_rtinsert(&ft, kSupMac, IFBAF_STATIC, kSupUplink, nullptr, (uint16_t)inband_bd);
    inband_vlan = kInbandVlan;
    // A fatal failure inside the helper returns from the helper only; the macro makes the test
    // stop as well.
    ASSERT_NO_FATAL_FAILURE(dp_test::overlay_start());
    // The destination address written by open_sum_frame, so the guest's message counts as sent to
    // this host.
    kr_lisp_cfg.rloc_ip = kRloc;
    kr_lisp_cfg.rloc_vlan = kVlan;
    kr_lisp_cfg.rloc_link_state = kr_lisp_cfg.rloc_admin_state = KR_PORT_STATE_UP;
    // Enabled last, when the locator's address, VLAN and states are in place.
    ASSERT_EQ(kr_lisp_set_enable(1), 0u);

    struct Case {
        const char *name;
        uint16_t sport, dport;
    } cases[] = {{"to the control port", 61000, 4342}, {"from the control port", 4342, 61000}};
    // The port number 4342 is LISP control. It is tried as destination and as source, since either
    // makes the message one for the supervisor.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        const Bytes frame = open_sum_frame(false, 17, 120, k.sport, k.dport);
        g_out_ltls.clear();
        g_out_frames.clear();
        g_out_open.clear();
        vmk_PktList list = nullptr;
        ASSERT_EQ(kr_platform_pktlist_init(&list), 0);
        vmk_PktHandle *pkt = make_pkt(frame);
        ASSERT_EQ(vmk_PktSetMustCsum(pkt), VMK_OK);
        kr_platform_pktlist_enqueue(list, pkt, nullptr);
        kr_sched_packet_list(kGuest, list, 0, -1);
        vmk_PktListFree(list);
        // Exactly one frame, on the uplink. The assertion stops the test otherwise, because entry
        // 0 is read next.
        ASSERT_EQ(g_out_ltls, std::vector<uint32_t>{kSupUplink});
        const Bytes &out = g_out_frames[0];
        ASSERT_EQ(out.size(), frame.size() + KR_DBUS_ENCAP_LEN);
        EXPECT_EQ(memcmp(out.data(), kSupMac, 6), 0);
        EXPECT_EQ(memcmp(out.data() + 6, kInbMac, 6), 0);
        const kr_dbus_hdr_t h = hdr_of(out);
        EXPECT_EQ(h.source_ltl, 0x3Fu);
        // The header keeps the guest's VLAN, 40, although the wrapped frame itself travels on the
        // in-band VLAN, 42.
        EXPECT_EQ(h.source_vlan, kVlan);
        const Bytes inner(out.begin() + KR_DBUS_ENCAP_LEN, out.end());
        EXPECT_EQ(residue(inner), 0) << "the UDP checksum";
        EXPECT_FALSE(g_out_open[0]);
        // The headers end at 14 + 20 + 8 = 42, so this compares the UDP payload. The headers are
        // not compared here.
        EXPECT_EQ(Bytes(inner.begin() + 42, inner.end()), Bytes(frame.begin() + 42, frame.end()));
    }

    // LISP, the in-band VLAN and the forwarding entries are shared by the process, so they are
    // undone before the ports are destroyed.
    kr_lisp_set_enable(0);
    kr_lisp_cfg.rloc_ip = 0;
    kr_lisp_cfg.rloc_vlan = 0;
    kr_lisp_cfg.rloc_link_state = kr_lisp_cfg.rloc_admin_state = KR_PORT_STATE_DOWN;
    dp_test::overlay_stop();
    inband_vlan = 0;
    bridge_rtflush(&ft, 0xff, (uint16_t)bd_);
    bridge_rtflush(&ft, 0xff, (uint16_t)inband_bd);
    for (const auto &p : ports) {
        kr_get_ltl_port_entry(p.ltl)->platform_device = nullptr;
        kr_destroy_port(p.ltl, nullptr);
    }
}

}  // namespace

namespace {

// IGMP for an uplink in a port channel goes to the channel, from the port its
// source MAC was learnt on; without a live domain it is dropped. An LACP PDU
// the LACP code consumes goes no further.
TEST_F(Dbus, ChannelMembersAndLacpFromTheSupervisor)
{
    kr_port_entry_t *up = kr_get_ltl_port_entry(kUplink);
    // From here on a frame named for the uplink can be sent to the channel; the field is cleared
    // again once the IGMP cases are done.
    up->pc_ltl = KR_LTL_PC_FIRST;
    Bytes report = igmpv3_report(2);
    // The report's source address, at offset 6, is entered on the virtual port, so a source of 49
    // after the unwrapping shows that the forwarding table was asked.
    bridge_rtinsert(&ft, report.data() + 6, IFBAF_STATIC, kVm, nullptr, (uint16_t)bd_);
    struct Case {
        const char *name;
        uint16_t vlan;
        int result;
        uint32_t src, dst;
    } cases[] = {
        {"live domain: to the channel, from the learnt port", kVlan, 1, kVm, KR_LTL_PC_FIRST},
        {"no domain: dropped", 41, -1, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        SupFrame f;
        f.hdr = hdr(0x31, 0x1A030300, KR_DBUS_STATUS_DIRECTED, k.vlan);
        f.inner = report;
        kr_packet_ctx_t *c = ctx(build(f), 11, KR_LTL_INBAND, 0);
        EXPECT_EQ(kr_dbus_decap(c, KR_LTL_INBAND), k.result);
        // A dropped report must leave the destination at 0, not at the uplink or the channel.
        EXPECT_EQ(c->dest_ltl, k.dst);
        if (k.result == 1) {
            EXPECT_EQ(c->src_ltl, k.src);
        }
        drop_ctx(c);
    }
    // Exactly one message: the case without a domain logs it and the live one does not.
    EXPECT_EQ(log_count("DBUS_INTERNAL_ERR kr_dbus_decap: unable to get bt ft lock, dropping."), 1);
    bridge_rtdaddr(&ft, report.data() + 6, 0, (uint16_t)bd_);
    up->pc_ltl = 0;

    // An LACPDU from the supervisor goes out to the uplink, unless the agent runs LACP.
    Bytes lacp = lacpdu();
    for (uint8_t consumed : {0, 1}) {
        SCOPED_TRACE((int)consumed);
        // The first byte of the four switches the offload on or off.
        const uint8_t offload[4] = {consumed, 0, 0, 0};
        EXPECT_EQ(kr_set_lacp_offload_state(0, offload), 0);
        SupFrame f;
        f.hdr = hdr(0x31, 0x1A030300, KR_DBUS_STATUS_DIRECTED, kVlan);
        f.inner = lacp;
        kr_packet_ctx_t *c = ctx(build(f), 11, KR_LTL_INBAND, 0);
        EXPECT_EQ(kr_dbus_decap(c, KR_LTL_INBAND), consumed ? -1 : 1);
        // A consumed PDU has no destination, so it cannot be forwarded to the uplink as well.
        EXPECT_EQ(c->dest_ltl, consumed ? 0u : kUplink);
        drop_ctx(c);
    }
    // The last pass leaves the offload on, so the LACP state is initialised again for the tests
    // that follow.
    kr_lacp_db_init();
}

}  // namespace
