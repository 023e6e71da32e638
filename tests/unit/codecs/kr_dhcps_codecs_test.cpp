// The DHCP snooping family against hand-written bytes: the binding entry at
// both header widths and inside a list, the lease that two TLVs write, the
// circuit string's one-byte TLVs, a VLAN set as stored, a port list growing
// its record, the ARP inspection counters' blocks as sent, and the fixed
// arrays that refuse one element too many.
#include "bitset.h"
#include "codec_test_util.h"
#include "kr_dhcps_codecs.h"

#include <string>

namespace {

using Dhcps = CodecTest;

// "00 01 0a" -> {0x00, 0x01, 0x0A}; spaces are ignored.
bytes hex(const std::string &s)
{
    bytes b;
    std::string digits;
    for (char c : s)
        if (c != ' ') digits += c;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) b.push_back(uint8_t(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return b;
}

void put32(bytes &b, uint32_t v)
{
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// One 32-bit-header TLV, written by hand.
void tlv32(bytes &b, uint32_t type, const bytes &value)
{
    put32(b, type);
    put32(b, uint32_t(value.size()));
    b.insert(b.end(), value.begin(), value.end());
}

kr_dhcps_be_t sample_entry(uint32_t ip = 0x0A000005)
{
    kr_dhcps_be_t e{};
    e.ip_addr = ip;
    e.vlan = 10;
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x01, 0x02, 0x03};
    memcpy(e.mac, mac, 6);
    e.port = 17;
    e.lease = 3600;
    e.learn_time = 0xDEADBEEF;   // never travels
    e.entry_type = KR_DHCP_SNOOP_ENTRY_DYNAMIC;
    e.state = KR_DHCP_SNOOP_ENTRY_ADD;
    return e;
}

// sample_entry() with 16-bit headers: 13 TLVs, the lease twice.
const bytes entry16 = hex(
    "0000000d"
    "00010004 0a000005"
    "00020002 000a"
    "00030001 00  00030001 50  00030001 56  00030001 01  00030001 02  00030001 03"
    "00050004 00000011"
    "00060004 00000e10"
    "00090004 00000e10"
    "00070001 01"
    "00080004 00000001");

// The same with 32-bit headers, as inside a binding list.
const bytes entry32 = hex(
    "0000000d"
    "00000001 00000004 0a000005"
    "00000002 00000002 000a"
    "00000003 00000001 00  00000003 00000001 50  00000003 00000001 56"
    "00000003 00000001 01  00000003 00000001 02  00000003 00000001 03"
    "00000005 00000004 00000011"
    "00000006 00000004 00000e10"
    "00000009 00000004 00000e10"
    "00000007 00000001 01"
    "00000008 00000004 00000001");

TEST_F(Dhcps, BindingEntryAtBothHeaderWidths)
{
    ASSERT_EQ(entry16.size(), 85u);
    ASSERT_EQ(entry32.size(), 137u);
    const kr_dhcps_be_t e = sample_entry();
    EXPECT_EQ(encode_with(dhcp_snoop_bind_entry_to_tlv, e), entry16);
    EXPECT_EQ(dhcp_snoop_bind_entry_get_tlv_sz(&e), 85u);

    auto *d = own(decode_with(dhcp_snoop_bind_entry_to_struct, entry16));
    ASSERT_NE(d, nullptr);
    kr_dhcps_be_t want = e;
    want.learn_time = 0;
    EXPECT_EQ(0, memcmp(d, &want, sizeof want));

    // Inside a clear request the entry keeps its 16-bit headers.
    kr_dhcp_snoop_clear_dyn_entry_t clr{};
    clr.clear_all = 0;
    clr.entry = e;
    const bytes c = encode_with(kr_dhcp_snoop_clear_dyn_entry_to_tlv, clr);
    EXPECT_EQ(tlv_types(c), (std::vector<uint16_t>{1, 2}));
    EXPECT_EQ(tlv_value(c, 2), entry16);
}

TEST_F(Dhcps, TwoEntryListCarriesThreeTlvsWithEightByteHeaders)
{
    block_of<kr_dhcps_be_list_t> list(2 * sizeof(kr_dhcps_be_t));
    list->num_entries = 2;
    list->entries[0] = sample_entry();
    list->entries[1] = sample_entry(0x0A000006);
    list->entries[0].learn_time = list->entries[1].learn_time = 0;
    EXPECT_EQ(dhcp_snoop_bind_entry_tlv_data_sz(&*list), 2u);
    EXPECT_EQ(dhcp_snoop_bind_entry_tlv_data_sz(nullptr), 0u);

    bytes second = entry32;
    second[4 + 8 + 3] = 0x06;
    bytes want;
    put32(want, 3);
    tlv32(want, 1, {0, 0, 0, 2});
    tlv32(want, 2, entry32);
    tlv32(want, 2, second);
    ASSERT_EQ(want.size(), 4u + 12 + 2 * (8 + 137));

    const bytes a = encode_with(kr_dhcp_snoop_bt_list_to_tlv, *list);
    EXPECT_EQ(a, want);
    EXPECT_EQ(tlv32_types(a), (std::vector<uint16_t>{1, 2, 2}));
    EXPECT_EQ(kr_dhcp_snoop_bt_list_get_struct_sz(a.data(), int32_t(a.size())), int32_t(4 + 2 * 29));
    auto *d = own(decode_with(kr_dhcp_snoop_bt_list_to_struct, a));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(0, memcmp(d, list.storage.data(), list.storage.size()));
}

TEST_F(Dhcps, TheLaterOfTheTwoLeaseTlvsWins)
{
    struct Case {
        const char *what;
        bytes array;
        uint32_t lease;
    };
    const Case cases[] = {
        {"9 after 6", hex("00000002 00060004 00000064 00090004 000000c8"), 200},
        {"6 after 9", hex("00000002 00090004 000000c8 00060004 00000064"), 100},
        {"9 alone", hex("00000001 00090004 ffffffff"), 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto *d = own(decode_with(dhcp_snoop_bind_entry_to_struct, c.array));
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->lease, c.lease);
        EXPECT_EQ(d->learn_time, 0u);
    }
}

TEST_F(Dhcps, CircuitStringIsEightyOneByteTlvs)
{
    block_of<kr_dhcp_relay_opt82_str_t> s(4);
    ASSERT_EQ(0u, kr_dhcp_relay_opt82_str_init(&*s, sizeof(kr_dhcp_relay_opt82_str_t)));
    s->state = 1;
    s->circuit[0] = 'a';
    s->circuit[1] = 'b';
    s->num_ports = 1;
    s->ports[0] = 0x1A000010;
    EXPECT_EQ(dhcp_relay_opt82_str_get_sz(&*s), 1u);
    EXPECT_EQ(dhcp_relay_opt82_str_get_len(), 80u);

    bytes want = hex("00000053 00010004 00000001");
    want.insert(want.end(), {0x00, 0x02, 0x00, 0x01, 'a', 0x00, 0x02, 0x00, 0x01, 'b'});
    for (int i = 0; i < 78; i++) want.insert(want.end(), {0x00, 0x02, 0x00, 0x01, 0x00});
    const bytes tail = hex("00030004 00000001 00040004 1a000010");
    want.insert(want.end(), tail.begin(), tail.end());

    const bytes a = encode_with(kr_dhcp_relay_opt82_str_to_tlv, *s);
    EXPECT_EQ(a, want);
    auto *d = own(decode_with(kr_dhcp_relay_opt82_str_to_struct, a));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(0, memcmp(d, s.storage.data(), s.storage.size()));
}

TEST_F(Dhcps, VlanSetTravelsAsItsStoredBytes)
{
    kr_dhcp_snoop_cfg_vlan_new_t v;
    memset(&v, 0xEE, sizeof v);
    ASSERT_EQ(0u, kr_dhcp_snoop_cfg_vlan_new_init(&v, sizeof v));
    bitset_set_bit(reinterpret_cast<bitset_t *>(v.vlans), 10);
    v.action = KR_DHCPS_VLAN_EXACT;

    bytes set(516, 0);
    set[0] = 0x00;   // 512, as the host keeps it
    set[1] = 0x02;
    set[4 + 1] = 0x20;   // bit 10: byte 1, mask 0x80 >> 2
    bytes want = hex("00000002 00010204");
    want.insert(want.end(), set.begin(), set.end());
    const bytes tail = hex("00020004 00000002");
    want.insert(want.end(), tail.begin(), tail.end());

    const bytes a = encode_with(kr_dhcp_snoop_cfg_vlan_new_to_tlv, v);
    EXPECT_EQ(a, want);
    auto *d = own(decode_with(kr_dhcp_snoop_cfg_vlan_new_to_struct, a));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(1, bitset_is_bit_set(reinterpret_cast<const bitset_t *>(d->vlans), 10));
    EXPECT_EQ(0, memcmp(d, &v, sizeof v));
}

TEST_F(Dhcps, EveryVlanRecordStartsWithEmptySetsOf512Bytes)
{
    struct Case {
        const char *what;
        uint32_t (*init)(void *, uint32_t);
        uint32_t size;
        std::vector<uint32_t> sets;   // offsets of the bitset objects
    };
    const Case cases[] = {
        {"snooping VLANs", kr_dhcp_snoop_cfg_vlan_new_init, 520, {0}},
        {"inspection VLANs", kr_dai_cfg_vlan_new_init, 520, {0}},
        {"snooping VLAN pair", kr_dhcp_snoop_cfg_vlan_init, 1032, {0, 516}},
        {"inspection VLAN pair", kr_dai_cfg_vlan_init, 1032, {0, 516}},
        {"counters to clear", kr_dhcp_snoop_clear_dai_stats_init, 516, {0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        bytes rec(c.size, 0xEE);
        ASSERT_EQ(0u, c.init(rec.data(), c.size));
        bytes want(c.size, 0);
        for (uint32_t off : c.sets) {
            want[off] = 0x00;
            want[off + 1] = 0x02;
        }
        EXPECT_EQ(rec, want);
    }
}

TEST_F(Dhcps, InitialisersZeroTheFixedPartExceptTheBindingListsWhole)
{
    bytes list(4 + 2 * 29, 0xEE);
    ASSERT_EQ(0u, kr_dhcp_snoop_be_list_init(list.data(), uint32_t(list.size())));
    EXPECT_EQ(list, bytes(list.size(), 0));

    bytes ports(8 + 8, 0xEE);
    ASSERT_EQ(0u, kr_dhcp_snoop_trust_state_init(ports.data(), uint32_t(ports.size())));
    bytes want(8, 0);
    want.resize(16, 0xEE);
    EXPECT_EQ(ports, want);
}

TEST_F(Dhcps, ArpRateLimitWithTwoPortsDecodesToTwentyBytes)
{
    const bytes a = hex(
        "00000005"
        "00010004 0000000f"
        "00020004 00000001"
        "00030004 00000002"
        "00040004 00000064"
        "00040004 000000c8");
    EXPECT_EQ(kr_dai_limit_rate_get_struct_sz(a.data(), int32_t(a.size())), 20);
    auto *d = own(decode_with(kr_dai_limit_rate_to_struct, a));
    ASSERT_NE(d, nullptr);
    const uint32_t want[5] = {15, 1, 2, 100, 200};
    EXPECT_EQ(0, memcmp(d, want, sizeof want));
    EXPECT_EQ(dai_limit_rate_get_sz(d), 2u);
    EXPECT_EQ(encode_with(kr_dai_limit_rate_to_tlv, *d), a);
}

TEST_F(Dhcps, ArpCountersOfThreeVlansKeepTheirBlocksAsSent)
{
    bytes a;
    put32(a, 4);   // the count TLV and three entries
    tlv32(a, 1, {0, 0, 0, 3});
    std::vector<bytes> blocks;
    for (uint32_t v = 0; v < 3; v++) {
        bytes block(120);
        for (size_t i = 0; i < block.size(); i++) block[i] = uint8_t(v * 120 + i + 1);
        blocks.push_back(block);
        bytes inner;
        put32(inner, 2);
        tlv32(inner, 1, block);
        tlv32(inner, 2, {0, 0, 0, uint8_t(10 + v)});
        tlv32(a, 2, inner);
    }
    EXPECT_EQ(kr_dhcps_get_dai_stats_get_struct_sz(a.data(), int32_t(a.size())), int32_t(8 + 3 * 124));

    auto *d = own(decode_with(kr_dhcps_get_dai_stats_to_struct, a));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->num_vlans, 3u);
    EXPECT_EQ(d->next_vlan, 0u);
    EXPECT_EQ(kr_dhcps_get_dai_stats_tlv_data_sz(d), 3u);
    EXPECT_EQ(kr_dhcps_get_dai_stats_tlv_data_sz(nullptr), 0u);
    for (uint32_t v = 0; v < 3; v++) {
        SCOPED_TRACE(v);
        EXPECT_EQ(bytes(d->vlans[v].counters, d->vlans[v].counters + 120), blocks[v]);
        EXPECT_EQ(d->vlans[v].vlan, 10 + v);
    }
    EXPECT_EQ(encode_with(kr_dhcps_get_dai_stats_to_tlv, *d), a);
}

TEST_F(Dhcps, PortShutdownAndDhcpCounters)
{
    const kr_dhcps_err_disable_t shut{0x1A000010, KR_DHCPS_ERR_DIS_DHCP_RATE};
    EXPECT_EQ(encode_with(kr_dhcps_err_disable_to_tlv, shut), hex("00000002 00010004 1a000010 00020004 00000001"));

    // The option-82 insertion drops at offset 20 stay home.
    kr_dhcp_snoop_dhcp_stats_t st{1, 2, 3, 4, 5, 0x99, 6, 7};
    EXPECT_EQ(encode_with(kr_dhcp_snoop_dhcp_stats_to_tlv, st),
              hex("00000007 00010004 00000001 00020004 00000002 00030004 00000003 00040004 00000004"
                  "00050004 00000005 00060004 00000006 00070004 00000007"));
}

TEST_F(Dhcps, FixedArraysRefuseOneElementTooMany)
{
    bytes mac7 = hex("00000007");
    for (int i = 0; i < 7; i++) mac7.insert(mac7.end(), {0x00, 0x03, 0x00, 0x01, uint8_t(i)});
    bytes str81 = hex("00000051");
    for (int i = 0; i < 81; i++) str81.insert(str81.end(), {0x00, 0x02, 0x00, 0x01, 'x'});
    // The seventh MAC byte inside an entry of a list.
    bytes inner = hex("00000007");
    for (int i = 0; i < 7; i++) {
        const bytes t = hex("00000003 00000001");
        inner.insert(inner.end(), t.begin(), t.end());
        inner.push_back(uint8_t(i));
    }
    bytes list;
    put32(list, 2);
    tlv32(list, 1, {0, 0, 0, 1});
    tlv32(list, 2, inner);

    testing::internal::CaptureStdout();
    kr_dhcps_be_t *e = nullptr;
    EXPECT_EQ(TLVU_E_OVERFLOW, dhcp_snoop_bind_entry_to_struct(&e, mac7.data(), int32_t(mac7.size()), 0));
    own(e);
    kr_dhcp_relay_opt82_str_t *s = nullptr;
    EXPECT_EQ(TLVU_E_OVERFLOW, kr_dhcp_relay_opt82_str_to_struct(&s, str81.data(), int32_t(str81.size()), 0));
    own(s);
    kr_dhcps_be_list_t *l = nullptr;
    EXPECT_EQ(TLVU_E_OVERFLOW, kr_dhcp_snoop_bt_list_to_struct(&l, list.data(), int32_t(list.size()), 0));
    own(l);
    testing::internal::GetCapturedStdout();

    // Exactly six and exactly eighty decode.
    mac7[3] = 6;
    mac7.resize(mac7.size() - 5);
    own(decode_with(dhcp_snoop_bind_entry_to_struct, mac7));
    str81[3] = 80;
    str81.resize(str81.size() - 5);
    own(decode_with(kr_dhcp_relay_opt82_str_to_struct, str81));
}

}   // namespace
