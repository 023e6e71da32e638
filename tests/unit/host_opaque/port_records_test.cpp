// The records that move with a virtual port in its state property: the IP
// database's learned addresses, the iSCSI pinning and the VXLAN previous
// host. Byte-exact records, their round trips through the state property and
// the module buffers' operations, and the malformed records refused without
// reading past them (each lies in a heap block of exactly its size).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "unit/dp_overlay.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kripdb.h"
#include "krbd.h"
#include "krbd_multimac.h"
#include "krcard.h"
#include "krdebug.h"
#include "krheap.h"
#include "krpod.h"
#include "krpod_features.h"
#include "krpod_neighbours.h"
#include "krporttable.h"
#include "unit/dp_env.h"
#include "unit/dp_log_reader.h"
#include "unit/host_env.h"
#include "vmksim.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the three port records by hand, word by word, and compares them with what the get
// functions write, then feeds the same bytes to the set functions and looks at the port or the
// restored-address table. The fixture starts the simulated datapath and host for each test, with
// one virtual port on card 5 and with the modules' debug output on, because many refusals are told
// apart by their log line. All three records share one frame: type, length, version and a count or
// first field, then the body and a closing marker of 0xFFFFFFFF. The length leaves out the first 8
// bytes, so a get returns 8 more than the length a set takes.
constexpr uint32_t kVeth = 60;
constexpr uint32_t kUplink = 20;

// Writes each number as four little-endian bytes, whatever the host's own order, so an expected
// record can be written down as a list of its words.
Bytes words(std::initializer_list<uint32_t> ws)
{
    Bytes b;
    for (uint32_t w : ws) {
        uint8_t le[4];
        kr_put_le32(le, w);
        b.insert(b.end(), le, le + 4);
    }
    return b;
}
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}
// An IPv4 address as a host-order number.
constexpr uint32_t host_ip(uint32_t a, uint32_t b, uint32_t c, uint32_t d) { return a << 24 | b << 16 | c << 8 | d; }
// The value's bytes in memory are a, b, c, d, so copying it out raw yields network order. As a
// number it differs from host_ip() on a little-endian host, and the two must not be mixed.
uint32_t ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d)
{
    uint8_t n[4] = {a, b, c, d};
    uint32_t v;
    memcpy(&v, n, 4);
    return v;   // network byte order, as stored
}
uint32_t word_at(const uint8_t *p, size_t off) { return kr_get_le32(p + off); }

// Learns an address (network byte order, as the record stores it) on a port.
void learn(uint32_t ltl, uint32_t ip_net, uint32_t bd)
{
    kr_ipdb_entry_t req{};
    req.ip_addr = kr_get_be32(reinterpret_cast<const uint8_t *>(&ip_net));
    req.ltl = ltl;
    req.bd = bd;
    kr_ipdb_learn_ip(&req);
}

// Forgets every learnt address of a virtual port, as its detach does.
void forget(uint32_t ltl)
{
    uint8_t rec[KR_ATTACH_REC_SIZE] = {};
    rec[KR_ATTACH_OP_OFF] = 2;
    // The notification names the port by its index among the virtual ports, not by its LTL, so the
    // first virtual LTL is subtracted. A port below that LTL would wrap around.
    kr_put_le32(rec + KR_ATTACH_PORT_INDEX_OFF, ltl - KR_LTL_VIRT_FIRST);
    kr_ipdb_attach_notify(rec);
}

// A record in a block of exactly its size.
struct Exact {
    // There is no slack after the last byte, so a parser that trusts a bad length leaves the
    // allocation at once instead of reading leftover bytes. The pointer from rec() is valid only
    // while this object lives.
    explicit Exact(const Bytes &b) : n(b.size()), p(new uint8_t[b.size()]) { memcpy(p.get(), b.data(), n); }
    const krpod_tlv_t *rec() const { return reinterpret_cast<const krpod_tlv_t *>(p.get()); }
    size_t n;
    std::unique_ptr<uint8_t[]> p;
};

// Matches a substring in any line logged since the last log_clear(). Loops over cases clear the
// log first, or a message from an earlier case would satisfy a later one.
bool has_line(const std::string &text)
{
    for (const std::string &l : dp_test::log_lines())
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// An IP database entry as the record carries it.
Bytes ipdb_entry(uint32_t addr, uint32_t vlan, uint32_t bd)
{
    // The entry takes 48 bytes and its length says 40, the part after its own type and length.
    // That part is a count of 3 and three 12-byte sub-records: type 3 the address, 4 the VLAN, 5
    // the bridge domain. The malformed cases patch it by offset: 8 is the count, 36 the type and
    // 40 the length of the domain sub-record.
    Bytes b = words({2, 40, 3, 3, 4});
    // Copied raw, not through words(), because the address is already in network byte order.
    b.insert(b.end(), reinterpret_cast<uint8_t *>(&addr), reinterpret_cast<uint8_t *>(&addr) + 4);
    Bytes t = words({4, 4, vlan, 5, 4, bd});
    b.insert(b.end(), t.begin(), t.end());
    return b;
}

class PortRecords : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the features are registered once and not
    // again for each test.
    static void SetUpTestSuite() { krpod_register_features(); }
    void SetUp() override
    {
        dp_test::dp_parts_t parts;
        parts.macs = true;
        parts.bds = true;
        parts.pvlans = true;
        parts.destroy_ports = true;
        parts.ipsnoop = true;
        parts.overlay = true;
        ASSERT_NO_FATAL_FAILURE(dp_test::dp_start(parts));
        ASSERT_NO_FATAL_FAILURE(dp_test::host_start());
        config_.assign(KRPOD_VIRT_AREA_BYTES, 0);
        state_.assign(KRPOD_VIRT_AREA_BYTES, 0);
        uplink_.assign(KRPOD_UPLINK_AREA_BYTES, 0);
        // The module keeps these raw pointers, so they are handed over only after the vectors have
        // their final size. Resizing a vector later would leave the module with a stale address.
        krpod_set_prop_buf_ptrs(config_.data(), state_.data(), uplink_.data());
        // Must come before the tests touch the port: the helpers dereference the entry from
        // kr_get_valid_port_entry() without checking it.
        ASSERT_EQ(create(kVeth, KR_PORT_TYPE_VIRT), 0);
        // VXLAN records written in a test carry this card number. A test that wants its record
        // taken as foreign switches to another card before the set.
        set_card(5);
        dp_test::overlay_vteps({});
        // Learnt addresses and restored ones are held apart, so both are emptied: forget() drops
        // the learnt ones, the table cleanup the restored ones.
        forget(kVeth);
        kr_ipdb_port_pod_table_cleanup(kVeth);
        // Several tests check log text, so the three modules log everything while a test runs;
        // TearDown puts the default level back.
        kr_debug_print_kripdb_pod = kr_debug_print_kriscsi_pod = kr_debug_print_krvxlan_pod = KR_DEBUG_ALL;
        // Comes last, so that lines logged during the setup can't satisfy has_line().
        dp_test::log_clear();
    }
    void TearDown() override
    {
        kr_debug_print_kripdb_pod = kr_debug_print_kriscsi_pod = kr_debug_print_krvxlan_pod = KR_DEBUG_DEFAULT;
        forget(kVeth);
        kr_ipdb_port_pod_table_cleanup(kVeth);
        dp_test::overlay_vteps({});
        // Detaches the module from the buffers before the fixture's vectors are destroyed.
        krpod_set_prop_buf_ptrs(nullptr, nullptr, nullptr);
        dp_test::host_stop();
        dp_test::dp_stop();
    }
    static int create(uint32_t ltl, uint32_t type)
    {
        uint8_t buf[4];
        kr_put_le32(buf, type);
        return kr_create_port(ltl, buf);
    }
    static void set_card(uint32_t card)
    {
        uint8_t buf[4];
        kr_put_le32(buf, card);
        ASSERT_EQ(kr_set_card_number(0, buf), 0);
    }
    static uint32_t restored(std::vector<kr_ipdb_entry_t> *out = nullptr)
    {
        kr_ipdb_entry_t e[KR_IPDB_PORT_MAX_ADDRS];
        // Reads the table that a set fills, not the learnt addresses. Only the first n elements of
        // the array are filled in, so only those are copied out.
        uint32_t n = kr_ipdb_port_pod_table_read(kVeth, e, KR_IPDB_PORT_MAX_ADDRS);
        if (out != nullptr) out->assign(e, e + n);
        return n;
    }
    // The veth is a host kernel NIC pinned to an uplink named 'uplink_name'.
    void pin_to(const std::string &uplink_name)
    {
        // The NIC is made once per test, while each call makes a new uplink device with its own
        // name. A second call also needs kUplink to be free again, so the caller destroys that
        // port in between.
        if (veth_dev_ == 0) veth_dev_ = static_cast<int>(dp_test::host_port(VMKSIM_PORT_VMKNIC, "vmk1"));
        uplink_dev_ = static_cast<int>(dp_test::host_port(VMKSIM_PORT_UPLINK, uplink_name));
        ASSERT_NE(veth_dev_, 0);
        ASSERT_NE(uplink_dev_, 0);
        ASSERT_EQ(kr_set_port_platform_device(kVeth, &veth_dev_), 0);
        ASSERT_EQ(create(kUplink, KR_PORT_TYPE_PHYS), 0);
        ASSERT_EQ(kr_set_port_platform_device(kUplink, &uplink_dev_), 0);
        kr_port_entry_t *e = kr_get_valid_port_entry(kVeth);
        e->cp_info.veth_pinning = 1;
        e->pinned_phys_ltl = kUplink;
    }
    // Sets the entry's fields directly. A VXLAN record is written only for a multi-MAC port that
    // has mappings or a segment.
    void multi_mac(bool capable, uint32_t mappings, uint32_t seg)
    {
        kr_port_entry_t *e = kr_get_valid_port_entry(kVeth);
        e->multi_mac_capable = capable ? 1 : 0;
        e->vlan_vxlan_flag = mappings;
        e->seg_id = seg;
    }
    // Null until a record from another card has been set on the port. The pointer leads to live
    // data: a later record changes the values behind it.
    static const kr_multi_mac_vmotion_rec_t *prev_host()
    {
        return static_cast<const kr_multi_mac_vmotion_rec_t *>(kr_get_valid_port_entry(kVeth)->multi_mac_clean);
    }

    std::vector<uint8_t> config_, state_, uplink_;
    // Zero means not created yet; pin_to() relies on that for the NIC.
    int veth_dev_ = 0, uplink_dev_ = 0;
};

// ---- IP database record ------------------------------------------------------------------------------

TEST_F(PortRecords, IpdbRecordWithoutAddresses)
{
    uint8_t out[64];
    // The smallest record: 16 bytes of type, length, version and count, then the 4-byte marker.
    // Its length field is 20 - 8 = 12, the value passed to the set below.
    ASSERT_EQ(krpod_ipdb_state_get(kVeth, out, sizeof out), 20);
    EXPECT_EQ(Bytes(out, out + 20), words({2, 12, 0, 0, 0xFFFFFFFF}));
    Exact rec(Bytes(out, out + 20));
    EXPECT_EQ(krpod_ipdb_state_set(kVeth, rec.rec(), 12), 0);
    EXPECT_EQ(restored(), 0u);
}

TEST_F(PortRecords, TenAddressesFillFiveHundredBytes)
{
    for (uint8_t i = 0; i < 10; i++) learn(kVeth, ip(10, 0, 0, i + 1), 7 + i);
    // 16 bytes of header, 10 entries of 48 and the marker make 16 + 480 + 4 = 500. The length
    // field is then 492 and the marker sits at offset 496.
    Bytes out(500);
    ASSERT_EQ(krpod_ipdb_state_get(kVeth, out.data(), 500), 500);
    EXPECT_EQ(word_at(out.data(), 4), 492u);
    EXPECT_EQ(word_at(out.data(), 12), 10u);
    EXPECT_EQ(word_at(out.data(), 496), 0xFFFFFFFFu);
    // The port's newest address first.
    EXPECT_EQ(Bytes(out.begin() + 16 + 48 * 3, out.begin() + 16 + 48 * 4), ipdb_entry(ip(10, 0, 0, 7), 0, 13))
        << "an address in a domain that does not exist is recorded with VLAN 0";

    // One byte too few is refused outright; the record isn't shortened to fewer addresses. The 484
    // in the message is the 480 bytes of entries and the marker.
    Bytes small(499, 0x5a);
    EXPECT_EQ(krpod_ipdb_state_get(kVeth, small.data(), 499), -1);
    EXPECT_TRUE(has_line("IPDB_PKT_SIZE_ERR kripdb: size more than allowed: 499 infra 16 ip array 484"));

    Exact rec(out);
    ASSERT_EQ(krpod_ipdb_state_set(kVeth, rec.rec(), 492), 0);
    std::vector<kr_ipdb_entry_t> back;
    ASSERT_EQ(restored(&back), 10u);
    for (uint32_t i = 0; i < 10; i++) {
        EXPECT_EQ(back[i].ip_addr, 0x0A000000u + i + 1);
        EXPECT_EQ(back[i].bd, 7 + i);
        EXPECT_EQ(back[i].ltl, kVeth);
    }
}

TEST_F(PortRecords, VlanOfTheBridgeDomainIsRecordedAndTheDomainComesBack)
{
    kr_bd_info_t vlan_bd{};
    vlan_bd.vdc = 1;
    vlan_bd.swbd = 300;
    vlan_bd.vlan = 300;
    vlan_bd.bd_type = KR_BD_TYPE_VLAN;
    ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &vlan_bd), 0u);
    kr_bd_info_t seg_bd{};
    seg_bd.vdc = 1;
    seg_bd.swbd = 5000;
    seg_bd.segment_id = 5000;
    seg_bd.bd_type = KR_BD_TYPE_SEGMENT;
    seg_bd.segment_mode = 1;
    ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &seg_bd), 0u);
    // The expected VLAN depends on the kind of domain: only the VLAN domain has one to record. The
    // domain numbers are read from hwbd, so both domains must be created before this table is
    // built.
    struct Case {
        const char *name;
        uint32_t bd;
        uint32_t vlan;
    } cases[] = {
        {"VLAN domain", vlan_bd.hwbd, 300},
        {"segment domain", seg_bd.hwbd, 0},
        {"domain 4102", 4102, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with no address on either side; otherwise the record would also carry
        // the previous case's address and be longer than 68 bytes.
        forget(kVeth);
        kr_ipdb_port_pod_table_cleanup(kVeth);
        learn(kVeth, ip(192, 168, 1, 9), c.bd);
        uint8_t out[68];
        ASSERT_EQ(krpod_ipdb_state_get(kVeth, out, sizeof out), 68);
        EXPECT_EQ(Bytes(out + 16, out + 64), ipdb_entry(ip(192, 168, 1, 9), c.vlan, c.bd));
        Exact rec(Bytes(out, out + 68));
        ASSERT_EQ(krpod_ipdb_state_set(kVeth, rec.rec(), 60), 0);
        std::vector<kr_ipdb_entry_t> back;
        ASSERT_EQ(restored(&back), 1u);
        EXPECT_EQ(back[0].bd, c.bd);
    }
    // Without the bridge-domain sub-record, the VLAN's domain is taken.
    kr_ipdb_port_pod_table_cleanup(kVeth);
    // One entry with only an address and a VLAN. Its length is 4 + 12 + 12 = 28, and the whole
    // record is 56 bytes with a length of 48. VLAN 300 was given to a domain above, so the restore
    // can find one.
    Bytes vlan_only = cat({words({2, 48, 0, 1}), words({2, 28, 2, 3, 4}), words({ip(1, 2, 3, 4)}),
                           words({4, 4, 300}), words({0xFFFFFFFF})});
    Exact rec(vlan_only);
    ASSERT_EQ(krpod_ipdb_state_set(kVeth, rec.rec(), 48), 0);
    std::vector<kr_ipdb_entry_t> back;
    ASSERT_EQ(restored(&back), 1u);
    EXPECT_EQ(back[0].bd, vlan_bd.hwbd);
}

TEST_F(PortRecords, ShowOperationLogsAndRestoresNothing)
{
    learn(kVeth, ip(10, 1, 1, 1), 4);
    // Fills the module's own buffer, which the show and the set below read, so it has to run
    // first. It returns 0 for success; the size is left in kr_ipdb_pod_last_written_len, here 16 +
    // 48 + 4 = 68.
    EXPECT_EQ(kr_ipdb_pod_get(kVeth), 0);
    EXPECT_EQ(kr_ipdb_pod_last_written_len, 68);
    EXPECT_EQ(kr_ipdb_pod_show(kVeth), 0);
    EXPECT_TRUE(has_line("kripdb: POD IPDB Entry IP Address 10.1.1.1"));
    // Still nothing, though the address is learnt and shown: only the set fills the restored
    // table.
    EXPECT_EQ(restored(), 0u);
    EXPECT_EQ(kr_ipdb_pod_set(kVeth), 0);
    EXPECT_EQ(restored(), 1u);
}

// Stored IP database records that are refused (or partly skipped), each in a
// block of exactly its size, with 'len' the record's own len field.
TEST_F(PortRecords, MalformedIpdbRecords)
{
    const Bytes entry = ipdb_entry(ip(10, 9, 9, 9), 0, 33);
    // The count is given apart from the entries, so a record can claim more than it holds, while
    // the length always fits the bytes: entries plus 12 for version, count and marker.
    auto record = [](uint32_t count, const Bytes &entries) {
        return cat({words({2, static_cast<uint32_t>(entries.size()) + 12, 0, count}), entries, words({0xFFFFFFFF})});
    };
    // Takes its bytes by value, so the shared entry and record stay intact and each case differs
    // in a single word.
    auto with = [](Bytes b, size_t off, uint32_t w) {
        kr_put_le32(b.data() + off, w);
        return b;
    };
    const Bytes good = record(1, entry);
    // 'restored' is checked for refused records too. A set stores entries as it goes, so a refusal
    // doesn't undo those before the bad spot: with a count of 2 and one entry, the result is -1
    // and one address restored.
    struct Case {
        const char *name;
        Bytes rec;
        int rc;
        uint32_t restored;
        const char *message;
    };
    // With one entry the version is at offset 8 and the marker at 64. An unknown type is skipped
    // by its length and the rest is still used. An entry length of 44 reaches 4 bytes into the
    // marker; 0xFFFFFFF8 plus the 8 header bytes is 0 in 32 bits, so an end computed that way
    // would seem to fit.
    const Case cases[] = {
        {"version 1", with(good, 8, 1), -1, 0, "IPDB_INVALID_VERSION"},
        {"no closing marker", with(good, 64, 0), -1, 0, "IPDB_INVALID_MARKER"},
        {"wrong type", with(good, 0, 4), -1, 0, "KRPOD_TYPE_FEATURE_IP_DB marker misssing"},
        {"entry of type 7 skipped", record(2, cat({with(entry, 0, 7), entry})), 0, 1, "Ignoring unknown TLV type"},
        {"sub-record of type 9 skipped", record(1, with(entry, 36, 9)), 0, 1, "Ignoring unknown TLV type"},
        {"count beyond the entries", record(2, entry), -1, 1, "does not end before the closing marker"},
        {"count of 2^32 - 1", record(0xFFFFFFFF, entry), -1, 1, "does not end before the closing marker"},
        {"entry length past the marker", record(1, with(entry, 4, 44)), -1, 0, "does not end before the closing marker"},
        {"entry length wraps", record(1, with(entry, 4, 0xFFFFFFF8)), -1, 0, "does not end before the closing marker"},
        {"sub-record count past the entry", record(1, with(entry, 8, 4)), -1, 0, "does not end within the entry"},
        {"sub-record length past the entry", record(1, with(entry, 40, 8)), -1, 0, "does not end within the entry"},
        {"address sub-record too short", record(1, cat({words({2, 24, 2, 3, 0}), words({5, 4, 1})})), -1, 0,
         "too short for its value"},
        {"entry without its count", record(1, words({2, 0})), -1, 0, "has no sub-record count"},
        {"shorter than an empty record", words({2, 8, 0, 0xFFFFFFFF}), -1, 0, "shorter than an empty record"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_ipdb_port_pod_table_cleanup(kVeth);
        dp_test::log_clear();
        Exact rec(c.rec);
        EXPECT_EQ(krpod_ipdb_state_set(kVeth, rec.rec(), krpod_tlv_len(rec.rec())), c.rc);
        EXPECT_EQ(restored(), c.restored);
        EXPECT_TRUE(has_line(c.message));
    }
    // A record longer than what the caller says it holds.
    Exact rec(good);
    // The record's length field says 60, so a caller that vouches for 51 is refused before an
    // entry is read, though the record itself is well formed.
    EXPECT_EQ(krpod_ipdb_state_set(kVeth, rec.rec(), 51), -1);
    EXPECT_TRUE(has_line("IPDB_PKT_SIZE_ERR kripdb: Length passed by infra is less than written length"));
}

// ---- iSCSI record ------------------------------------------------------------------------------------

TEST_F(PortRecords, IscsiRecordCarriesTheUplinkName)
{
    // n is the stored size of the name: its characters and a closing zero, rounded up to a
    // multiple of 4. "vmnic12" needs 7 + 1 = 8, while "vmnic123" needs 9 and takes 12.
    struct Case {
        std::string name;
        uint32_t n;
    } cases[] = {{"vmnic12", 8}, {"vmnic123", 12}, {"u" + std::string(30, 'x'), 32}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(pin_to(c.name));
        uint8_t out[128];
        // The fill makes a stray write visible: the first byte past the record must still be 0x5a.
        memset(out, 0x5a, sizeof out);
        // Five words, the name and the marker: 20 + n + 4 bytes, so the length field is n + 16.
        ASSERT_EQ(krpod_iscsi_state_get(kVeth, out, sizeof out), static_cast<int>(c.n + 24));
        Bytes expect = words({4, c.n + 16, 0, 0, c.n});
        Bytes name(c.n, 0);
        memcpy(name.data(), c.name.data(), c.name.size());
        expect = cat({expect, name, words({0xFFFFFFFF})});
        EXPECT_EQ(Bytes(out, out + c.n + 24), expect);
        EXPECT_EQ(out[c.n + 24], 0x5a) << "nothing written past the record";
        EXPECT_EQ(krpod_iscsi_state_get(kVeth, out, c.n + 23), -1);

        kr_port_entry_t *e = kr_get_valid_port_entry(kVeth);
        // Wiped so that the name and source checked below can come only from this set, not from an
        // earlier case.
        memset(e->stored_dev, 0, sizeof e->stored_dev);
        e->stored_source = 0;
        Exact rec(expect);
        ASSERT_EQ(krpod_iscsi_state_set(kVeth, rec.rec(), c.n + 16), 0);
        EXPECT_EQ(std::string(e->stored_dev), c.name);
        EXPECT_EQ(e->stored_source, 1);
        // Frees the LTL, because pin_to() creates the uplink port again for the next name.
        kr_destroy_port(kUplink, nullptr);
    }
    // The host names its ports with at most 31 characters; a record written
    // elsewhere may carry 63.
    const std::string longest = "n" + std::string(62, 'y');
    // 63 characters and the closing zero fill 64 bytes, the longest name accepted here; the next
    // test has 68 refused. The record is 20 + 64 + 4 = 88 bytes with a length of 80.
    Exact rec(cat({words({4, 80, 0, 0, 64}), Bytes(longest.begin(), longest.end()), Bytes(1, 0), words({0xFFFFFFFF})}));
    ASSERT_EQ(rec.n, 88u);
    ASSERT_EQ(krpod_iscsi_state_set(kVeth, rec.rec(), 80), 0);
    EXPECT_EQ(std::string(kr_get_valid_port_entry(kVeth)->stored_dev), longest);
}

TEST_F(PortRecords, IscsiRecordRefusals)
{
    uint8_t out[128];
    EXPECT_EQ(krpod_iscsi_state_get(kVeth, out, sizeof out), 0) << "an unpinned port keeps nothing";
    // n sets the bytes really present, stored_n what the name's length word claims. With 8 and 12,
    // the claimed name would run over the 4 bytes of the marker.
    auto record = [](uint32_t n, uint32_t stored_n) {
        return cat({words({4, n + 16, 0, 0, stored_n}), Bytes(n, 'a'), words({0xFFFFFFFF})});
    };
    struct Case {
        const char *name;
        Bytes rec;
        uint32_t ltl;
        const char *message;
    };
    // In a record with an 8-byte name the version is at offset 8, the sub-record type at 12 and
    // the marker at 28. The last case is a good record for LTL 61, which the fixture never
    // creates, so the port is what gets it refused.
    const Case cases[] = {
        {"name length 0", record(8, 0), kVeth, "Invalid length for phy port platform device name 0"},
        {"name length 68", record(68, 68), kVeth, "Invalid length for phy port platform device name 68"},
        {"name length past the marker", record(8, 12), kVeth, "Invalid length for phy port platform device name 12"},
        {"version 1", [&] { Bytes b = record(8, 8); kr_put_le32(b.data() + 8, 1); return b; }(), kVeth,
         "Incorrect KRPOD_TYPE_ISCSI_POD_VERSION 1"},
        {"sub-record type 1", [&] { Bytes b = record(8, 8); kr_put_le32(b.data() + 12, 1); return b; }(), kVeth,
         "Incorrect KR_ISCSI_TLV_UPLINK 1"},
        {"no marker", [&] { Bytes b = record(8, 8); kr_put_le32(b.data() + 28, 0); return b; }(), kVeth,
         "Incorrect KRPOD_TYPE_END_MARKER 0"},
        {"too short", words({4, 8, 0, 0xFFFFFFFF}), kVeth, "shorter than an empty record"},
        {"port not in use", record(8, 8), 61, "Unable to get veth entry"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        Exact rec(c.rec);
        EXPECT_EQ(krpod_iscsi_state_set(c.ltl, rec.rec(), krpod_tlv_len(rec.rec())), -1);
        EXPECT_TRUE(has_line(c.message));
    }
}

// ---- VXLAN record ------------------------------------------------------------------------------------

TEST_F(PortRecords, VxlanRecordOfTwoEndpoints)
{
    multi_mac(true, 0, 7000);
    // The endpoints are given as host-order numbers, but the record holds them in network order,
    // as the expected bytes 10, 20, 0, 1 show.
    dp_test::overlay_vteps({host_ip(10, 20, 0, 1), host_ip(10, 20, 0, 2)});
    uint8_t out[100];
    ASSERT_EQ(krpod_vxlan_state_get(kVeth, out, sizeof out), 60);
    // Three sub-records: type 0 holds the number of endpoints, type 1 their addresses and type 2
    // the card, 5 from SetUp. With two addresses that is 36 + 8 + 16 = 60 bytes, and the card's
    // value sits at offset 52.
    Bytes expect = cat({words({5, 52, 0, 3, 0, 4, 2, 1, 8}), Bytes{10, 20, 0, 1, 10, 20, 0, 2},
                        words({2, 4, 5, 0xFFFFFFFF})});
    EXPECT_EQ(Bytes(out, out + 60), expect);
    EXPECT_EQ(word_at(out, 52), 5u);
    EXPECT_EQ(krpod_vxlan_state_get(kVeth, out, 59), -1);
    EXPECT_TRUE(has_line("VXLANPOD_SIZE_ERR krpod_vxlan_state_get size more than allowed: 59 buffer len 16 overhead 44 data len"));

    dp_test::overlay_vteps({});
    // Without endpoints the record is still written, with a count of 0 and an empty address
    // sub-record, so it is 60 - 8 = 52 bytes.
    ASSERT_EQ(krpod_vxlan_state_get(kVeth, out, sizeof out), 52);
    EXPECT_EQ(Bytes(out, out + 52), words({5, 44, 0, 3, 0, 4, 0, 1, 0, 2, 4, 5, 0xFFFFFFFF}));
    // 16 bytes hold the header and nothing more, which has a message of its own. 17 is refused as
    // well, since the record needs 52.
    EXPECT_EQ(krpod_vxlan_state_get(kVeth, out, 16), -1);
    EXPECT_TRUE(has_line("VXLANPOD_SIZE_ERR krpod_vxlan_state_get Not enough size to write details to POD 16"));
    EXPECT_EQ(krpod_vxlan_state_get(kVeth, out, 17), -1);
}

TEST_F(PortRecords, PortsWithoutVxlanKeepNothing)
{
    uint8_t out[100];
    struct Case {
        const char *name;
        bool capable;
        uint32_t mappings, seg;
    } cases[] = {{"no multi-MAC", false, 3, 7000}, {"no mapping, no segment", true, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        multi_mac(c.capable, c.mappings, c.seg);
        // 8 bytes are too few for a record, yet the result is 0 and not -1: whether the port needs
        // a record is decided before the size is looked at.
        EXPECT_EQ(krpod_vxlan_state_get(kVeth, out, 8), 0);
    }
    multi_mac(true, 2, 0);
    EXPECT_EQ(krpod_vxlan_state_get(kVeth, out, sizeof out), 52) << "mappings alone need a record";
}

TEST_F(PortRecords, RecordFromAnotherCardHangsThePreviousHost)
{
    multi_mac(true, 1, 0);
    dp_test::overlay_vteps({host_ip(10, 20, 0, 1), host_ip(10, 20, 0, 2)});
    ASSERT_EQ(kr_vxlan_pod_get(kVeth), 0);
    ASSERT_EQ(kr_vxlan_pod_last_written_len, 60);
    // Written by this card: nothing.
    EXPECT_EQ(kr_vxlan_pod_set(kVeth), 0);
    EXPECT_EQ(prev_host(), nullptr);
    // The same record read on card 3 names card 5 as the previous host.
    set_card(3);
    // Copied out of the module's buffer, so the record read on card 3 is byte for byte the one
    // card 5 wrote and just ignored.
    Exact rec(Bytes(kr_vxlan_pod_data, kr_vxlan_pod_data + 60));
    ASSERT_EQ(krpod_vxlan_state_set(kVeth, rec.rec(), 52), 0);
    const kr_multi_mac_vmotion_rec_t *p = prev_host();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->module, 5u);
    EXPECT_EQ(p->vtep_count, 2u);
    EXPECT_EQ(p->vtep_ip[0], 0x0A140001u) << "host byte order";
    EXPECT_EQ(p->vtep_ip[1], 0x0A140002u);
    // A second one overwrites it in place; the show form does too.
    Bytes one = cat({words({5, 48, 0, 3, 0, 4, 1, 1, 4}), Bytes{10, 30, 0, 9}, words({2, 4, 7, 0xFFFFFFFF})});
    Exact rec2(one);
    ASSERT_EQ(krvxlan_set_internal(kVeth, rec2.rec(), 48, 1), 0);
    // The same pointer as before, so the checks through p see the new values. Unlike the IP
    // database's show, this form changes the port as well as logging.
    EXPECT_EQ(prev_host(), p);
    EXPECT_EQ(p->module, 7u);
    EXPECT_EQ(p->vtep_count, 1u);
    EXPECT_EQ(p->vtep_ip[0], 0x0A1E0009u);
    EXPECT_TRUE(has_line("VTEP IP 0 10.30.0.9"));
}

TEST_F(PortRecords, MalformedVxlanRecords)
{
    auto record = [](uint32_t subs, const Bytes &body) {
        return cat({words({5, static_cast<uint32_t>(body.size()) + 12, 0, subs}), body, words({0xFFFFFFFF})});
    };
    // The pieces of a good body: a count of 1, one address and card 9. The card differs from this
    // host's 5, so the record isn't passed over as the port's own.
    const Bytes num = words({0, 4, 1}), addr = cat({words({1, 4}), Bytes{10, 0, 0, 1}}), slot = words({2, 4, 9});
    struct Case {
        const char *name;
        Bytes rec;
        int rc;
        const char *message;
    };
    // Clearing the last byte alone spoils the marker. The type 9 sub-record has length 0, so
    // skipping it moves on by just its 8-byte header. The limit of 4 endpoints is checked on both
    // the count and the address bytes: 20 bytes are five addresses even where the count says 4.
    const Case cases[] = {
        {"version 1", [&] { Bytes b = record(3, cat({num, addr, slot})); kr_put_le32(b.data() + 8, 1); return b; }(),
         -1, "VXLANPOD_INVALID_VERSION"},
        {"no marker", [&] { Bytes b = record(3, cat({num, addr, slot})); b[b.size() - 1] = 0; return b; }(), -1,
         "VXLANPOD_INVALID_MARKER"},
        {"sub-record of type 9 skipped", record(4, cat({num, words({9, 0}), addr, slot})), 0,
         "Ignoring unknown TLV type"},
        {"five addresses", record(3, cat({words({0, 4, 4}), words({1, 20, 1, 2, 3, 4, 5}), slot})), -1,
         "5 VTEP addresses are more than 4"},
        {"count of five", record(3, cat({words({0, 4, 5}), addr, slot})), -1, "VTEP count 5 is more than 4"},
        {"sub-record count past the marker", record(4, cat({num, addr, slot})), -1,
         "does not end before the closing marker"},
        {"sub-record length past the marker", record(3, cat({num, addr, words({2, 8, 9})})), -1,
         "does not end before the closing marker"},
        {"count value missing", record(1, words({0, 0})), -1, "too short for its value"},
        {"shorter than an empty record", words({5, 8, 0, 0xFFFFFFFF}), -1, "shorter than an empty record"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        dp_test::log_clear();
        Exact rec(c.rec);
        EXPECT_EQ(krpod_vxlan_state_set(kVeth, rec.rec(), krpod_tlv_len(rec.rec())), c.rc);
        EXPECT_TRUE(has_line(c.message));
    }
}

// ---- The state property as a whole ---------------------------------------------------------------------

TEST_F(PortRecords, StatePropertyCarriesAllThreeRecords)
{
    for (uint8_t i = 0; i < 10; i++) learn(kVeth, ip(10, 0, 0, i + 1), 4000 + i);
    ASSERT_NO_FATAL_FAILURE(pin_to("vmnic7"));
    multi_mac(true, 0, 7000);
    dp_test::overlay_vteps({host_ip(1, 1, 1, 1), host_ip(2, 2, 2, 2), host_ip(3, 3, 3, 3), host_ip(4, 4, 4, 4)});
    // The records hold 500 bytes for ten addresses, 32 for "vmnic7" and 68 for four endpoints, 600
    // in all, and the property's text form of them must fit here.
    char text[1024];
    ASSERT_EQ(krpod_state_get(kVeth, text, sizeof text), 0);

    // On the host of card 3, a fresh port of the same LTL.
    forget(kVeth);
    // Destroying the port drops its stored name and previous host, so what is found on the new
    // port must come from the text.
    kr_destroy_port(kVeth, nullptr);
    ASSERT_EQ(create(kVeth, KR_PORT_TYPE_VIRT), 0);
    // Needed before the set: on card 5 the VXLAN record would count as this host's own and leave
    // prev_host() null.
    set_card(3);
    // The length passed includes the text's closing zero.
    ASSERT_EQ(krpod_state_set(kVeth, text, static_cast<uint32_t>(strlen(text) + 1)), 0);
    EXPECT_EQ(restored(), 10u);
    EXPECT_EQ(std::string(kr_get_valid_port_entry(kVeth)->stored_dev), "vmnic7");
    ASSERT_NE(prev_host(), nullptr);
    EXPECT_EQ(prev_host()->vtep_count, 4u);
    EXPECT_EQ(prev_host()->vtep_ip[3], 0x04040404u);
}

}  // namespace
