// The data path's port, port-VLAN, MAC-table and bridge-domain operations
// through the real call channel: a vmkhost with the data-path module on a
// private root, every record built here byte by byte.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kr_bytes.h"
#include "krdpa_indirect.h"
#include "running_host.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kPriv = 0x1000000;     // bit 24: the private view
constexpr uint32_t kActual = 0x2000000;   // bit 25: the resolved value
constexpr uint32_t kVeth = 500;           // a virtual port's LTL above the host's virtual slots (made at load)
constexpr uint32_t kTypeVirt = 2;
constexpr uint32_t kModeAccess = 0;
constexpr uint32_t kModeTrunk = 1;
constexpr uint32_t kVlanSetBytes = 516;   // u32 512, then VLAN n under 0x80 >> (n % 8) of byte 4 + n / 8
constexpr uint32_t kBdInfoSize = 172;
constexpr uint32_t kFtEntrySize = 32;

// ---- The host ------------------------------------------------------------------------------

// A vmkhost on the virtual clock with the data-path module and its device,
// the channel's user side pointed at its root.
class Host : public krtest::running_host {
public:
    Host() : running_host("dp_ops_host", {"--virtual-clock"})
    {
        struct stat st;
        ready_ = running_host::ready() && stat((root() + KR_DPA_DEVICE_PATH).c_str(), &st) == 0 &&
                 kr_dpa_api_init() == 0;
    }
    ~Host() { kr_dpa_api_exit(); }
    bool ready() const { return ready_; }

private:
    bool ready_ = false;
};

// ---- Records ---------------------------------------------------------------------------------

Bytes le32(uint32_t v)
{
    Bytes b(4);
    kr_put_le32(b.data(), v);
    return b;
}

// One call of form 1, 2 or 3 with a fixed record.
struct Rec {
    int status;
    Bytes buf;
};
Rec call(uint32_t op, uint32_t arg, uint32_t form, Bytes buf)
{
    int st = kr_dpa_call_indirect1(op, arg, form, buf.data(), (uint32_t)buf.size(), nullptr);
    return {st, buf};
}
// u32 out (form 1); the buffer starts as 0xDEADBEEF to show what was written.
std::pair<int, uint32_t> get32(uint32_t op, uint32_t arg)
{
    Rec r = call(op, arg, KR_DPA_COPY_OUT, le32(0xDEADBEEF));
    return {r.status, kr_get_le32(r.buf.data())};
}
int set32(uint32_t op, uint32_t arg, uint32_t v) { return call(op, arg, KR_DPA_COPY_IN, le32(v)).status; }

// A counted call (forms 5, 6, 7): the whole buffer is the list.
Rec counted(uint32_t op, uint32_t arg, uint32_t form, Bytes buf)
{
    uint32_t count = (uint32_t)buf.size();
    int st = kr_dpa_call_indirect1(op, arg, form, buf.data(), 0, &count);
    return {st, buf};
}

Bytes text(const char *s, size_t size)
{
    Bytes b(size, 0);
    memcpy(b.data(), s, strlen(s));
    return b;
}

bool vlan_bit(const Bytes &set, uint32_t vlan) { return (set[4 + vlan / 8] & (0x80 >> (vlan % 8))) != 0; }

// A VLAN domain request: u32 hwbd, u16 vlan, u16 vdc 1, ..., u32 swbd at 32,
// u16 bd_type 0 (VLAN) at 36.
Bytes bd_request(uint32_t swbd, uint16_t vlan)
{
    Bytes b(kBdInfoSize, 0);
    kr_put_le16(&b[4], vlan);
    kr_put_le16(&b[6], 1);
    kr_put_le32(&b[32], swbd);
    return b;
}

// A forwarding entry: u32 ltl, u32 sec_vlan, u32 last_seen, u32 now, u8 mac[6],
// u8 flags, u8 mac_dsn, u32 remove_kind, u32 remote_vtep_ip.
Bytes ft_entry(uint32_t ltl, const Bytes &mac, uint8_t flags)
{
    Bytes b(kFtEntrySize, 0);
    kr_put_le32(&b[0], ltl);
    memcpy(&b[16], mac.data(), 6);
    b[22] = flags;
    return b;
}

std::string mac_text(const uint8_t *m)
{
    char t[18];
    snprintf(t, sizeof t, "%02X:%02X:%02X:%02X:%02X:%02X", m[0], m[1], m[2], m[3], m[4], m[5]);
    return t;
}

class DpOps : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(host_.ready()) << "no host with the data path's device"; }
    Host host_;
};

// The port and domain tables are made by the data path's start; until it
// makes them, the operations on them can only refuse.
bool tables_made()
{
    return get32(24, 255).first == 0;
}
#define NEED_TABLES() \
    if (!tables_made()) GTEST_SKIP() << "the data path's start has not made the port and domain tables"

// The LTLs that op 25 walks from the start to its end (3).
std::vector<uint32_t> walk_valid_ports()
{
    std::vector<uint32_t> out;
    uint32_t prev = 0xFFFFFFFF;
    for (int i = 0; i < 600; i++) {
        auto [st, next] = get32(25, prev);
        if (st != 0) {
            EXPECT_EQ(st, 3);
            return out;
        }
        out.push_back(next);
        prev = next;
    }
    ADD_FAILURE() << "op 25 never ended";
    return out;
}

// ---- Port table ------------------------------------------------------------------------------

TEST_F(DpOps, PortLifeModesAndViews)
{
    NEED_TABLES();
    const uint32_t virt_before = get32(24, kTypeVirt).second;
    ASSERT_EQ(set32(94, kVeth, kTypeVirt), 0);
    EXPECT_EQ(get32(24, kTypeVirt), std::make_pair(0, virt_before + 1));
    // Without a host port the new port is not listed.
    for (uint32_t ltl : walk_valid_ports()) EXPECT_NE(ltl, kVeth);

    // Mode: the private view wins over the control plane's once set.
    struct Step {
        const char *name;
        uint32_t bits;
        uint32_t mode;
        uint32_t plain, priv, actual;
    };
    const Step steps[] = {
        {"control plane trunk", 0, kModeTrunk, kModeTrunk, kModeAccess, kModeTrunk},
        {"control plane access", 0, kModeAccess, kModeAccess, kModeAccess, kModeAccess},
        {"private trunk", kPriv, kModeTrunk, kModeAccess, kModeTrunk, kModeTrunk},
        {"control plane access under a private trunk", 0, kModeAccess, kModeAccess, kModeTrunk, kModeTrunk},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(set32(32, kVeth | s.bits, s.mode), 0);
        EXPECT_EQ(get32(31, kVeth), std::make_pair(0, s.plain));
        EXPECT_EQ(get32(31, kVeth | kPriv), std::make_pair(0, s.priv));
        EXPECT_EQ(get32(31, kVeth | kActual), std::make_pair(0, s.actual));
    }

    // Interface index and name take the plain LTL only.
    EXPECT_EQ(set32(28, kVeth, 0x1234), 0);
    EXPECT_EQ(get32(27, kVeth), std::make_pair(0, 0x1234u));
    EXPECT_EQ(get32(27, kVeth | kPriv).first, 4);
    EXPECT_EQ(get32(27, kVeth | kActual).first, 4);
    EXPECT_EQ(counted(527, kVeth, KR_DPA_COPY_IN | KR_DPA_COUNTED, text("Veth7", 16)).status, 0);
    EXPECT_EQ(counted(527, kVeth | kPriv, KR_DPA_COPY_IN | KR_DPA_COUNTED, text("Veth7", 16)).status, 4);
    EXPECT_EQ(counted(577, kVeth, KR_DPA_COPY_IN | KR_DPA_COUNTED, text("4210e7c4-1111-2222-3333-444455556666", 48)).status, 0);
    EXPECT_EQ(counted(68, kVeth, KR_DPA_COPY_OUT | KR_DPA_COUNTED, Bytes(6, 0xAA)).status, 0);

    // Destroy twice: the second finds no port.
    EXPECT_EQ(call(95, kVeth, KR_DPA_COPY_IN, {}).status, 0);
    EXPECT_EQ(call(95, kVeth, KR_DPA_COPY_IN, {}).status, 4);
    EXPECT_EQ(get32(24, kTypeVirt), std::make_pair(0, virt_before));
    EXPECT_EQ(get32(31, kVeth).first, 4);
}

// ---- Port VLANs ---------------------------------------------------------------------------------

TEST_F(DpOps, TrunkVlansNativeVlanAndTheVlanList)
{
    NEED_TABLES();
    ASSERT_EQ(set32(94, kVeth, kTypeVirt), 0);
    Rec bd = call(4, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd_request(30, 30));
    ASSERT_EQ(bd.status, 0);
    const uint32_t hwbd = kr_get_le32(bd.buf.data());
    ASSERT_NE(hwbd, 0u);

    // An access port takes no trunk VLAN.
    EXPECT_EQ(set32(97, kVeth, 30), 2);
    ASSERT_EQ(set32(32, kVeth, kModeTrunk), 0);
    EXPECT_EQ(set32(97, kVeth, 31), 2);   // no domain for VLAN 31
    const uint32_t members = get32(8, hwbd).second;
    EXPECT_EQ(set32(97, kVeth, 30), 0);
    EXPECT_EQ(get32(8, hwbd), std::make_pair(0, members + 1));

    // Native VLAN: 1 to 4095, each view on its own.
    EXPECT_EQ(set32(43, kVeth, 30), 0);
    EXPECT_EQ(get32(42, kVeth), std::make_pair(0, 30u));
    EXPECT_EQ(get32(42, kVeth | kActual), std::make_pair(0, 30u));
    EXPECT_EQ(set32(43, kVeth, 4096), 2);
    EXPECT_EQ(set32(43, kVeth, 0), 2);

    // VLAN 30 forwarding: state 1 in the control plane, seen by 96 and 595.
    Bytes req(6, 0);
    kr_put_le16(&req[0], 30);
    req[2] = 1;
    ASSERT_EQ(call(74, kVeth, KR_DPA_COPY_IN, req).status, 0);
    Bytes q(6, 0);
    kr_put_le16(&q[0], 30);
    Rec state = call(96, kVeth, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, q);
    EXPECT_EQ(state.status, 0);
    EXPECT_EQ(state.buf[2], 1);
    for (uint32_t bits : {0u, kActual}) {
        SCOPED_TRACE(bits);
        Rec list = counted(595, kVeth | bits, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED, Bytes(kVlanSetBytes, 0));
        ASSERT_EQ(list.status, 0);
        EXPECT_EQ(kr_get_le32(list.buf.data()), 512u);
        EXPECT_TRUE(vlan_bit(list.buf, 30));
        EXPECT_FALSE(vlan_bit(list.buf, 31));
    }
    EXPECT_EQ(counted(595, kVeth, KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED, Bytes(kVlanSetBytes - 1, 0)).status, 2);

    EXPECT_EQ(set32(98, kVeth, 30), 0);
    EXPECT_EQ(get32(8, hwbd), std::make_pair(0, members));
    EXPECT_EQ(call(95, kVeth, KR_DPA_COPY_IN, {}).status, 0);
}

// ---- MAC table and bridge domains --------------------------------------------------------------

TEST_F(DpOps, StaticMacInABridgeDomain)
{
    NEED_TABLES();
    ASSERT_EQ(set32(94, kVeth, kTypeVirt), 0);
    const uint32_t bds = get32(2, 0).second;
    Rec bd = call(4, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd_request(10, 10));
    ASSERT_EQ(bd.status, 0);
    const uint32_t hwbd = kr_get_le32(bd.buf.data());
    EXPECT_EQ(get32(2, 0), std::make_pair(0, bds + 1));
    ASSERT_EQ(set32(6, hwbd, kVeth), 0);
    EXPECT_EQ(get32(8, hwbd), std::make_pair(0, 1u));

    const Bytes mac = {0x00, 0x50, 0x56, 0xAA, 0xBB, 0xCC};
    ASSERT_EQ(call(17, hwbd, KR_DPA_COPY_IN, ft_entry(kVeth, mac, 0x01)).status, 0);
    EXPECT_EQ(get32(10, hwbd), std::make_pair(0, 1u));

    Bytes key = mac, entry(kFtEntrySize, 0x5A);
    ASSERT_EQ(kr_dpa_call_indirect2(16, hwbd, 0x0B, key.data(), 6, nullptr, entry.data(), kFtEntrySize, nullptr), 0);
    EXPECT_EQ(kr_get_le32(&entry[0]), kVeth);
    EXPECT_EQ(Bytes(entry.begin() + 16, entry.begin() + 22), mac);
    EXPECT_EQ(entry[22] & 0x01, 0x01);
    Bytes other = {0x00, 0x50, 0x56, 0xAA, 0xBB, 0xCD};
    EXPECT_EQ(kr_dpa_call_indirect2(16, hwbd, 0x0B, other.data(), 6, nullptr, entry.data(), kFtEntrySize, nullptr), 1);

    // The walk from the zero cookie lists the entry once and ends.
    Bytes cookie(6, 0);
    int listed = 0, st;
    for (int i = 0; i < 10 && (st = kr_dpa_call_indirect2(15, hwbd, 0x0B, cookie.data(), 6, nullptr, entry.data(),
                                                             kFtEntrySize, nullptr)) == 0;
         i++) {
        if (Bytes(entry.begin() + 16, entry.begin() + 22) == mac) listed++;
        memcpy(cookie.data(), &entry[16], 6);
    }
    EXPECT_EQ(listed, 1);
    EXPECT_NE(st, 0);

    EXPECT_EQ(set32(7, hwbd, kVeth), 0);
    EXPECT_EQ(get32(8, hwbd), std::make_pair(0, 0u));
    EXPECT_EQ(call(95, kVeth, KR_DPA_COPY_IN, {}).status, 0);
}

// The batched listing (op 759): a 16-byte header (cookie MAC, done byte,
// cookie domain, entries wanted, then filled) and 36 bytes per entry, the
// element count being 36 per entry wanted. A buffer counted without room for
// the header is refused whole; with it, the walk fills the entries, ends with
// the done byte and leaves the 4 bytes behind each entry as they were.
TEST_F(DpOps, BatchedMacListingNeedsRoomForItsHeader)
{
    NEED_TABLES();
    ASSERT_EQ(set32(94, kVeth, kTypeVirt), 0);
    Rec bd = call(4, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, bd_request(12, 12));
    ASSERT_EQ(bd.status, 0);
    const uint32_t hwbd = kr_get_le32(bd.buf.data());
    const Bytes macs[] = {{0x00, 0x50, 0x56, 0xAA, 0xBB, 0x01}, {0x00, 0x50, 0x56, 0xAA, 0xBB, 0x02}};
    for (const Bytes &m : macs) ASSERT_EQ(call(17, hwbd, KR_DPA_COPY_IN, ft_entry(kVeth, m, 0x01)).status, 0);
    const uint32_t form = KR_DPA_COPY_IN | KR_DPA_COPY_OUT | KR_DPA_COUNTED;

    Bytes headless(2 * 36, 0x5A);
    std::fill(headless.begin(), headless.begin() + 16, 0);
    kr_put_le32(&headless[12], 2);
    Rec refused = counted(759, hwbd, form, headless);
    EXPECT_EQ(refused.status, 2);
    EXPECT_EQ(refused.buf, headless);

    Bytes batch(16 + 3 * 36, 0x5A);
    std::fill(batch.begin(), batch.begin() + 16, 0);
    kr_put_le32(&batch[12], 3);
    uint32_t count = 3 * 36;
    ASSERT_EQ(kr_dpa_call_indirect1(759, hwbd, form, batch.data(), 16, &count), 0);
    EXPECT_EQ(batch[6], 1);
    ASSERT_EQ(kr_get_le32(&batch[12]), 2u);
    std::vector<Bytes> listed;
    for (uint32_t i = 0; i < 2; i++) {
        const uint8_t *e = &batch[16 + i * 36];
        EXPECT_EQ(kr_get_le32(e), kVeth);
        listed.emplace_back(e + 16, e + 22);
        EXPECT_EQ(Bytes(e + 32, e + 36), Bytes(4, 0x5A));
    }
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, (std::vector<Bytes>{macs[0], macs[1]}));
    EXPECT_EQ(Bytes(batch.begin() + 16 + 2 * 36, batch.end()), Bytes(36, 0x5A));
}

// ---- The card and the private-VLAN table (made without the data path's start) ------------------

TEST_F(DpOps, CardMacsAndPrivateVlans)
{
    ASSERT_EQ(set32(64, 0, 0x123), 0);
    ASSERT_EQ(set32(55, 0, 5), 0);
    EXPECT_EQ(get32(63, 0), std::make_pair(0, 0x123u));
    EXPECT_EQ(get32(54, 0), std::make_pair(0, 5u));
    struct Case {
        uint32_t op, arg;
        const char *mac;
    };
    const Case cases[] = {
        {75, 1, "02:C4:19:11:23:05"},
        {75, 0x12, "02:C4:19:21:23:05"},
        {465, 2, "02:C4:19:90:00:02"},
        {465, 0x1ABCD, "02:C4:19:91:AB:CD"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mac);
        Rec r = call(c.op, c.arg, KR_DPA_COPY_OUT, Bytes(6, 0));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(mac_text(r.buf.data()), c.mac);
    }

    // Private VLANs: u16 primary, u16 vlan, u32 type. The insertion sets the
    // primary VLAN only; VLAN 0 has none and answers 3 with both fields 0.
    Bytes pv(8, 0);
    kr_put_le16(&pv[0], 100);
    kr_put_le16(&pv[2], 101);
    kr_put_le32(&pv[4], 2);
    ASSERT_EQ(call(149, 0, KR_DPA_COPY_IN, pv).status, 0);
    struct Lookup {
        uint16_t vlan;
        int status;
        uint16_t primary;
        uint32_t type;
    };
    for (const Lookup &l : {Lookup{101, 0, 100, 0}, Lookup{0, 3, 0, 0}}) {
        SCOPED_TRACE(l.vlan);
        Bytes q(8, 0xFF);
        kr_put_le16(&q[2], l.vlan);
        Rec got = call(148, 0, KR_DPA_COPY_IN | KR_DPA_COPY_OUT, q);
        EXPECT_EQ(got.status, l.status);
        EXPECT_EQ(kr_get_le16(&got.buf[0]), l.primary);
        EXPECT_EQ(kr_get_le16(&got.buf[2]), l.vlan);
        EXPECT_EQ(kr_get_le32(&got.buf[4]), l.type);
    }
}

// ---- Short records --------------------------------------------------------------------------------

// A buffer shorter than the row's record is refused before any handler runs:
// 2, and nothing written back.
TEST_F(DpOps, ShortRecordsAreRefused)
{
    struct Case {
        const char *name;
        uint32_t op, arg, form, size;
        bool counted;
    };
    const Case cases[] = {
        {"24 count, 3 of 4", 24, 255, 0x01, 3, false},
        {"94 create, 3 of 4", 94, kVeth, 0x02, 3, false},
        {"32 mode, 0 of 4", 32, kVeth, 0x02, 0, false},
        {"556 mode and VLAN, 7 of 8", 556, kVeth, 0x02, 7, false},
        {"68 MAC, 5 of 6", 68, kVeth, 0x05, 5, true},
        {"527 name, 15 of 16", 527, kVeth, 0x06, 15, true},
        {"43 native VLAN, 3 of 4", 43, kVeth, 0x02, 3, false},
        {"74 forwarding state, 5 of 6", 74, kVeth, 0x02, 5, false},
        {"595 VLAN list, 515 of 516", 595, kVeth, 0x07, 515, true},
        {"4 domain, 171 of 172", 4, 0, 0x03, 171, false},
        {"17 forwarding entry, 31 of 32", 17, 1, 0x02, 31, false},
        {"149 private VLAN, 7 of 8", 149, 0, 0x02, 7, false},
        {"465 fixed MAC, 5 of 6", 465, 2, 0x01, 5, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes buf(c.size, 0x5A);
        Rec r = c.counted ? counted(c.op, c.arg, c.form, buf) : call(c.op, c.arg, c.form, buf);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.buf, buf);
    }
}

}  // namespace
