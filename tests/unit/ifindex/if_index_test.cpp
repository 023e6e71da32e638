#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "if_index.h"

namespace {

constexpr if_index_t UNTOUCHED = 0xDEADBEEF;

// ---- Building ------------------------------------------------------------------

struct BuildCase {
    const char *name;
    int (*build)(if_index_t *out);
    int rc;
    if_index_t expect;   // UNTOUCHED when the call must leave the output alone
};

TEST(IfIndexBuild, ConstructorsStoreFieldsAndRefuseOutOfRange)
{
    const BuildCase cases[] = {
        {"ethernet 3/5", [](if_index_t *o) { return if_index_phy_ethernet_init(o, 3, 5, 0); }, 0, 0x1A000000 | 3 << 19 | 5 << 12},
        {"ethernet all fields at limit", [](if_index_t *o) { return if_index_phy_ethernet_init(o, 31, 127, 4095); }, 0, 0x1AFFFFFF},
        {"ethernet port 128", [](if_index_t *o) { return if_index_phy_ethernet_init(o, 3, 128, 0); }, 14, UNTOUCHED},
        {"ethernet slot 32", [](if_index_t *o) { return if_index_phy_ethernet_init(o, 32, 0, 0); }, 14, UNTOUCHED},
        {"ethernet sub 4096", [](if_index_t *o) { return if_index_phy_ethernet_init(o, 0, 0, 4096); }, 14, UNTOUCHED},
        {"rix module 254", [](if_index_t *o) { return if_index_rix_eth_init(o, 254, 0, 0); }, 0, 0x253F8000},
        {"rix module 255", [](if_index_t *o) { return if_index_rix_eth_init(o, 255, 0, 0); }, 14, UNTOUCHED},
        {"rix sub 64", [](if_index_t *o) { return if_index_rix_eth_init(o, 0, 0, 64); }, 14, UNTOUCHED},
        {"rix port taken modulo 256", [](if_index_t *o) { return if_index_rix_eth_init(o, 0, 257, 0); }, 0, 0x25000040},
        {"eth port channel 4095", [](if_index_t *o) { return if_index_eth_port_channel_init(o, 4095); }, 0, 0x16000FFF},
        {"eth port channel 4096", [](if_index_t *o) { return if_index_eth_port_channel_init(o, 4096); }, 14, UNTOUCHED},
        {"eth port channel sub 100", [](if_index_t *o) { return if_index_eth_port_channel_init_subintf(o, 4, 100); }, 0, 0x16064004},
        {"port channel 300 keeps 44", [](if_index_t *o) { return if_index_port_channel_init(o, 300); }, 0, 0x0400002C},
        {"port channel internal", [](if_index_t *o) { return if_index_port_channel_init_internal(o, 5, 3, 4095); }, 0, 0x043FFF05},
        {"port channel subtype 4", [](if_index_t *o) { return if_index_port_channel_init_internal(o, 5, 4, 0); }, 14, UNTOUCHED},
        {"eth port channel internal laid out as kind 4", [](if_index_t *o) { return if_index_eth_port_channel_init_internal(o, 1, 1, 2); }, 0, 0x16100201},
        {"xgfc port", [](if_index_t *o) { return if_index_xgfc_port_init(o, 300, 17, 18); }, 0, 0x0411202C},
        {"control interface", [](if_index_t *o) { return if_index_eobc_port_init(o, 0, 0); }, 0, 0x07000000},
        {"inband high", [](if_index_t *o) { return if_index_inband_port_init(o, 1, 1); }, 0, 0x06081000},
        {"inband remote sup", [](if_index_t *o) { return if_index_inband_port_init(o, 3, 0); }, 0, 0x06180000},
        {"inband sup 4", [](if_index_t *o) { return if_index_inband_port_init(o, 4, 0); }, 14, UNTOUCHED},
        {"vlan 4094", [](if_index_t *o) { return if_index_vlan_port_init(o, 1, 4094); }, 0, 0x09010FFE},
        {"vlan 0", [](if_index_t *o) { return if_index_vlan_port_init(o, 1, 0); }, 14, UNTOUCHED},
        {"vlan 4095", [](if_index_t *o) { return if_index_vlan_port_init(o, 1, 4095); }, 14, UNTOUCHED},
        {"vlan vdc 256", [](if_index_t *o) { return if_index_vlan_port_init(o, 256, 1); }, 14, UNTOUCHED},
        {"eth inband 1", [](if_index_t *o) { return if_index_eth_inband_port_init(o, 1); }, 0, 0x15010000},
        {"eth inband 32 is diag", [](if_index_t *o) { return if_index_eth_inband_port_init(o, 32); }, 0, 0x19200000},
        {"eth inband 33", [](if_index_t *o) { return if_index_eth_inband_port_init(o, 33); }, 14, UNTOUCHED},
        {"loopback 1023", [](if_index_t *o) { return if_index_loopback_port_init(o, 1023); }, 0, 0xFE0003FF},
        {"loopback 1024", [](if_index_t *o) { return if_index_loopback_port_init(o, 1024); }, 14, UNTOUCHED},
        {"tunnel vdc taken modulo 256", [](if_index_t *o) { return if_index_tunnel_init(o, 300, 65535); }, 0, 0x182CFFFF},
        {"tunnel 65536", [](if_index_t *o) { return if_index_tunnel_init(o, 1, 65536); }, 14, UNTOUCHED},
        {"lveth at limits", [](if_index_t *o) { return if_index_lveth_init(o, 1, 4095, 15); }, 0, 0x1B01FFFF},
        {"lveth sub 16", [](if_index_t *o) { return if_index_lveth_init(o, 1, 0, 16); }, 14, UNTOUCHED},
        {"veth 9", [](if_index_t *o) { return if_index_veth_init(o, 9, 0); }, 0, 0x1C000090},
        {"veth at limits", [](if_index_t *o) { return if_index_veth_init(o, 0xFFFFF, 15); }, 0, 0x1CFFFFFF},
        {"veth 0x100000", [](if_index_t *o) { return if_index_veth_init(o, 0x100000, 0); }, 14, UNTOUCHED},
        {"satellite from slot", [](if_index_t *o) { return if_index_sat_phy_eth_port_init_from_slot_port(o, 33, 5); }, 0, 0x1F640140},
        {"fv at limits", [](if_index_t *o) { return if_index_fv_port_init(o, 31, 31, 16382); }, 0, 0x0EFFFFFE},
        {"fv port 16383", [](if_index_t *o) { return if_index_fv_port_init(o, 0, 0, 16383); }, 14, UNTOUCHED},
        {"vl3 65536", [](if_index_t *o) { return if_index_vl3_interface_init(o, 65536); }, 14, UNTOUCHED},
        {"gpc switch 4096", [](if_index_t *o) { return if_index_gpc_interface_init(o, 1, 4096); }, 14, UNTOUCHED},
        // Typed numbers.
        {"cli rix 1/1", [](if_index_t *o) { return if_index_rix_eth_cli_init(o, 1, 1, 0); }, 0, 0x25000000},
        {"cli rix port 0", [](if_index_t *o) { return if_index_rix_eth_cli_init(o, 1, 0, 0); }, 14, UNTOUCHED},
        {"cli rix module 0", [](if_index_t *o) { return if_index_rix_eth_cli_init(o, 0, 1, 0); }, 14, UNTOUCHED},
        {"cli rix port 257", [](if_index_t *o) { return if_index_rix_eth_cli_init(o, 1, 257, 0); }, 14, UNTOUCHED},
        {"cli ethernet 3/5.7", [](if_index_t *o) { return if_index_phy_ethernet_cli_init(o, 3, 5, 0, 7); }, 0, 0x1A104007},
        {"cli ethernet with unit is satellite", [](if_index_t *o) { return if_index_phy_ethernet_cli_init(o, 101, 2, 3, 9); }, 0, 0x1F641080},
        {"cli satellite slot field 16", [](if_index_t *o) { return if_index_phy_ethernet_cli_init(o, 101, 17, 3, 0); }, 14, UNTOUCHED},
        {"cli plain vsan keeps slot 31", [](if_index_t *o) { return if_index_vsan_port_cli_init(o, 31, 0, 100); }, 0, 0x08F80064},
        {"cli cpp", [](if_index_t *o) { return if_index_vsan_port_cli_init(o, 2, 3, 100); }, 0, 0x08082064},
        {"cli fcip 255", [](if_index_t *o) { return if_index_fcip_port_cli_init(o, 255); }, 0, 0x0A0000FE},
        {"cli fcip 256", [](if_index_t *o) { return if_index_fcip_port_cli_init(o, 256); }, 14, UNTOUCHED},
        {"cli lveth module 33", [](if_index_t *o) { return if_index_lveth_cli_init(o, 33, 1, 0); }, 14, UNTOUCHED},
        {"cli mgmt as typed", [](if_index_t *o) { return if_index_mgmt_sup_port_cli_init(o, 0, 0); }, 0, 0x05000000},
        {"cli satellite slot 3", [](if_index_t *o) { return if_index_sat_phy_eth_port_cli_init(o, 1, 3, 1); }, 14, UNTOUCHED},
        {"cli fc server interface 61440", [](if_index_t *o) { return if_index_fc_sif_cli_init(o, 61440); }, 0, 0x1E00EFFF},
        {"cli fc server interface 61441", [](if_index_t *o) { return if_index_fc_sif_cli_init(o, 61441); }, 14, UNTOUCHED},
    };
    for (const BuildCase &c : cases) {
        SCOPED_TRACE(c.name);
        if_index_t out = UNTOUCHED;
        EXPECT_EQ(c.build(&out), c.rc);
        EXPECT_EQ(out, c.expect) << std::hex << out;
    }
}

// ---- Taking apart --------------------------------------------------------------------

struct FieldCase {
    const char *name;
    if_index_t idx;
    int (*get)(if_index_t idx, uint32_t *v);
    int rc;
    uint32_t value;   // UNTOUCHED when nothing is written
};

template <typename T, int (*F)(if_index_t, T *)>
int as_u32(if_index_t idx, uint32_t *v)
{
    T t = (T)UNTOUCHED;
    int rc = F(idx, &t);
    *v = t == (T)UNTOUCHED ? UNTOUCHED : t;
    return rc;
}

#define GET(T, F) as_u32<T, F>

TEST(IfIndexFields, AccessorsReadFieldsAndRefuseOtherKinds)
{
    const FieldCase cases[] = {
        {"type of kind 3", 0x03000000, GET(uint8_t, if_index_get_type), 11, UNTOUCHED},
        {"type of 0", 0, GET(uint8_t, if_index_get_type), 11, UNTOUCHED},
        {"type of loopback", 0xFE000005, GET(uint8_t, if_index_get_type), 11, UNTOUCHED},
        {"type of kind 74", 0x4A000000, GET(uint8_t, if_index_get_type), 0, 74},
        {"type of kind 75", 0x4B000000, GET(uint8_t, if_index_get_type), 11, UNTOUCHED},
        {"type ignores the all marker", 0x9AFFFFFF, GET(uint8_t, if_index_get_type), 0, 26},
        {"port of control ignores its field", 0x07005000, GET(uint8_t, if_index_get_port), 0, 0},
        {"port of lveth", 0x1B01FFFF, GET(uint8_t, if_index_get_port), 12, UNTOUCHED},
        {"port of ethernet", 0x1A104007, GET(uint8_t, if_index_get_port), 0, 4},
        {"slot of ethernet", 0x1A104007, GET(uint8_t, if_index_get_slot), 0, 2},
        {"slot of rix is module low byte", 0x253F8000, GET(uint8_t, if_index_get_slot), 0, 254},
        {"slot of satellite", 0x1F641080, GET(uint8_t, if_index_get_slot), 0, 100 + 1 - 67},
        {"slot of eth inband writes nothing", 0x15010000, GET(uint8_t, if_index_get_slot), 0, UNTOUCHED},
        {"slot of port channel subtype 0", 0x0400002C, GET(uint8_t, if_index_get_slot), 12, UNTOUCHED},
        {"slot of xgfc", 0x0411202C, GET(uint8_t, if_index_get_slot), 0, 1},
        {"port of xgfc", 0x0411202C, GET(uint8_t, if_index_get_port), 0, 2},
        {"slot of vlan", 0x09010FFE, GET(uint8_t, if_index_get_slot), 12, UNTOUCHED},
        {"sub of eth port channel", 0x16064004, GET(uint16_t, if_index_get_sub_intf), 0, 100},
        {"sub of port channel", 0x04006404, GET(uint16_t, if_index_get_sub_intf), 0, 100},
        {"sub of veth", 0x1C000093, GET(uint16_t, if_index_get_sub_intf), 0, 3},
        {"sub of rix", 0x2500003F, GET(uint16_t, if_index_get_sub_intf), 0, 63},
        {"sub of vlan", 0x09010FFE, GET(uint16_t, if_index_get_sub_intf), 12, UNTOUCHED},
        {"pc channel of kind 22", 0x16064FFF, GET(uint16_t, if_index_port_channel_get_channel), 0, 4095},
        {"pc channel of kind 4", 0x043FFF05, GET(uint16_t, if_index_port_channel_get_channel), 0, 5},
        {"pc argument of kind 4", 0x043FFF05, GET(uint16_t, if_index_port_channel_get_subtype_arg), 0, 4095},
        {"pc subtype", 0x043FFF05, GET(uint8_t, if_index_port_channel_get_subtype), 0, 3},
        {"eth pc channel of kind 4", 0x0400002C, GET(uint16_t, if_index_eth_port_channel_get_channel), 12, UNTOUCHED},
        {"veth vport", 0x1CFFFFFF, GET(uint32_t, if_index_veth_get_vport), 0, 0xFFFFF},
        {"veth vport of kind 29", 0x1D000009, GET(uint32_t, if_index_veth_get_vport), 12, UNTOUCHED},
        {"sif number of kind 29", 0x1D000009, GET(uint32_t, if_index_server_interface_get_sif_num), 0, 9},
        {"rix module", 0x253F8000, GET(uint16_t, if_index_rix_eth_get_slot), 0, 254},
        {"lveth port", 0x1B01FFFF, GET(uint16_t, if_index_lveth_get_port), 0, 4095},
        {"phy eth accepts kind 26", 0x1A104007, GET(uint8_t, if_index_phy_eth_get_port), 0, 4},
        {"phy fc refuses kind 26", 0x1A104007, GET(uint8_t, if_index_phy_fc_get_port), 12, UNTOUCHED},
        {"phy fc of invalid kind", 0x03000000, GET(uint8_t, if_index_phy_fc_get_port), 11, UNTOUCHED},
        {"sat slot of kind 26", 0x1A104007, GET(uint8_t, if_index_sat_get_slot), 14, UNTOUCHED},
        {"sat num", 0x1F641080, GET(uint8_t, if_index_sat_get_sat_num), 0, 100},
        {"loopback port of loopback", 0xFE000005, GET(uint16_t, if_index_loopback_get_port), 11, UNTOUCHED},
        {"loopback port of ethernet", 0x1A104007, GET(uint16_t, if_index_loopback_get_port), 12, UNTOUCHED},
        {"tunnel number", 0x182CFFFF, GET(uint16_t, if_index_tunnel_get_tunnel_num), 0, 0xFFFF},
        {"tunnel type", 0x182C8000, GET(uint8_t, if_index_tunnel_get_tunnel_type), 0, 1},
        {"vlan vdc", 0x09030064, GET(uint8_t, if_index_vlan_get_vdc), 0, 3},
        {"inband queue", 0x06083000, GET(uint8_t, if_index_inband_get_queue), 0, 3},
        {"eth inband number of diag", 0x19200000, GET(uint8_t, if_index_eth_inband_get_number), 0, 32},
    };
    for (const FieldCase &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t v = 0;
        EXPECT_EQ(c.get(c.idx, &v), c.rc);
        EXPECT_EQ(v, c.value);
    }
}

TEST(IfIndexFields, SubInterfaceConversions)
{
    struct Case { const char *name; if_index_t idx; if_index_t main; int is_sub; };
    const Case cases[] = {
        {"ethernet 3/5.7", 0x1A104007, 0x1A104000, 1},
        {"eth port channel 5.100", 0x16064004, 0x16000004, 1},
        {"port channel 5.100", 0x04006404, 0x04000004, 1},
        {"veth 10.3", 0x1C000093, 0x1C000090, 1},
        {"rix 1/1.63", 0x2500003F, 0x25000000, 1},
        {"satellite unchanged", 0x1F641080, 0x1F641080, 0},
        {"vlan has none", 0x09010FFE, 0, 0},
        {"ethernet without sub", 0x1A104000, 0x1A104000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(if_index_get_mainintf_from_subintf(c.idx), c.main);
        EXPECT_EQ(if_index_is_sub_intf(c.idx), c.is_sub);
    }
    EXPECT_EQ(if_index_get_subintf_from_mainintf(0x1A104003, 0x1005), 0x1A104005u);
    EXPECT_EQ(if_index_get_subintf_from_mainintf(0x16000004, 100), 0x16064004u);
    EXPECT_EQ(if_index_get_subintf_from_mainintf(0x1C000090, 1), 0u);
    EXPECT_EQ(if_index_is_port_channel_sub_interface(0x04006404), 1);
    EXPECT_EQ(if_index_is_port_channel_sub_interface(0x043FFF05), 0);   // subtype 3
    EXPECT_EQ(if_index_is_physical_interface(0x1A104000), 1);
    EXPECT_EQ(if_index_is_physical_interface(0x1A104007), 0);
}

TEST(IfIndexKinds, EnumerationSkipsKindsNotOffered)
{
    struct Case { uint8_t from; int rc; uint8_t to; };
    const Case cases[] = {
        {0, 0, 1}, {2, 0, 4}, {26, 0, 28}, {33, 0, 35}, {37, 13, 74}, {73, 13, 74}, {80, 13, 80},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.from);
        uint8_t t = c.from;
        EXPECT_EQ(if_index_get_next_type(&t), c.rc);
        EXPECT_EQ(t, c.to);
    }
    // Walking from 0 visits exactly the kinds offered in this release.
    uint8_t t = 0;
    int seen = 0;
    while (if_index_get_next_type(&t) == 0) {
        EXPECT_TRUE(if_index_is_type_valid_in_current_release(t)) << int(t);
        seen++;
    }
    EXPECT_EQ(seen, 2 + 23 + 6 + 3);
    EXPECT_EQ(if_index_get_if_index_all_for_type(26), 0x9AFFFFFFu);
    EXPECT_EQ(if_index_get_if_index_all_for_type(3), 0u);
    EXPECT_EQ(if_index_get_if_index_all_for_type(38), 0u);
    EXPECT_EQ(if_index_get_if_index_all_for_type(254), 0xFEFFFFFFu);
}

TEST(IfIndexFspf, LinkIdentifiersRoundTrip)
{
    const if_index_t idxs[] = {0x01082000 /* fc 2/3 */, 0x0400002C, 0x0A0000FE};
    for (if_index_t i : idxs) {
        SCOPED_TRACE(i);
        uint32_t f32 = 0;
        uint16_t f16 = 0;
        if_index_t back = 0;
        ASSERT_EQ(convert_if_index_to_fspf_if_index(i, &f32), 0);
        ASSERT_EQ(convert_fspf_if_index_to_if_index(f32, &back), 0);
        EXPECT_EQ(back, i);
        ASSERT_EQ(convert_if_index_to_fspf16_if_index(i, &f16), 0);
        ASSERT_EQ(convert_fspf16_if_index_to_if_index(f16, &back), 0);
        EXPECT_EQ(back, i);
    }
    uint32_t f32 = 0;
    ASSERT_EQ(convert_if_index_to_fspf_if_index(0x01082000, &f32), 0);
    EXPECT_EQ(f32, 0x00010102u);   // code, slot, port
    if_index_t back = UNTOUCHED;
    EXPECT_EQ(convert_fspf_if_index_to_if_index(0x00020000, &back), 11);
    EXPECT_EQ(convert_fspf_if_index_to_if_index(0x00012000, &back), 14);   // slot 32
    EXPECT_EQ(back, UNTOUCHED);
    EXPECT_EQ(hton_if_index(0x1A104007), 0x0740101Au);
    EXPECT_EQ(ntoh_if_index(hton_if_index(0x1A104007)), 0x1A104007u);
}

// ---- Ranges ----------------------------------------------------------------------

static if_index_t veth(uint32_t n, uint32_t sub = 0)
{
    if_index_t i = 0;
    EXPECT_EQ(if_index_veth_init(&i, n, sub), 0);
    return i;
}

static if_index_t eth(uint32_t slot, uint32_t port, uint32_t sub = 0)
{
    if_index_t i = 0;
    EXPECT_EQ(if_index_phy_ethernet_init(&i, slot, port, sub), 0);
    return i;
}

static if_index_t po(uint32_t channel, uint32_t sub = 0)
{
    if_index_t i = 0;
    EXPECT_EQ(if_index_eth_port_channel_init_subintf(&i, channel, sub), 0);
    return i;
}

TEST(IfIndexRange, CountsMembersAndRefusesMalformedRanges)
{
    struct Case { const char *name; if_index_t first, last; int rc; uint32_t count; };
    const Case cases[] = {
        {"veths 5 to 9", veth(5), veth(9), 0, 5},
        {"veths ignore sub-interfaces", veth(5, 1), veth(9, 2), 0, 5},
        {"one index of a kind without ranges", 0x05000000, 0x05000000, 0, 1},
        {"ethernet 1/1 to 1/4", eth(0, 0), eth(0, 3), 0, 4},
        {"ethernet across slots", eth(0, 0), eth(1, 3), 14, 0},
        {"ethernet backwards", eth(0, 3), eth(0, 0), 14, 0},
        {"kinds differ", eth(0, 0), veth(3), 14, 0},
        {"invalid kind", 0x03000001, 0x03000002, 11, 0},
        {"kind without ranges", 0x05000000, 0x05080000, 14, 0},
        {"po sub-interfaces of one channel", po(4, 1), po(4, 9), 0, 9},
        {"po sub-interface to another channel", po(4, 1), po(5), 14, 0},
        {"po channels", po(0), po(9), 0, 10},
        {"po channels, last with sub-interface", po(0), po(9, 2), 14, 0},
        {"san po sub-interface to another channel", 0x04000104, 0x04000005, 14, 0},
        {"vlans of one vdc", 0x0901000A, 0x09010014, 0, 11},
        {"vlans of two vdcs", 0x0901000A, 0x09020014, 14, 0},
        {"server interfaces past 20 bits", 0x1D000001, 0x1D100000, 14, 0},
        {"fv in slot 31", 0x0EF80000, 0x0EF80005, 14, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t count = 77;
        EXPECT_EQ(if_index_get_num_ports_in_if_index_range(c.first, c.last, &count), c.rc);
        EXPECT_EQ(count, c.count);
    }
}

TEST(IfIndexRange, MembersAndWalk)
{
    if_index_t out = UNTOUCHED;
    EXPECT_EQ(if_index_get_if_index_in_range(veth(5), veth(9), 4, &out), 0);
    EXPECT_EQ(out, veth(9));
    out = UNTOUCHED;
    EXPECT_EQ(if_index_get_if_index_in_range(veth(5), veth(9), 5, &out), 14);
    EXPECT_EQ(if_index_get_if_index_in_range(veth(5), veth(9), 0xFFFFFFFF, &out), 14);
    EXPECT_EQ(out, UNTOUCHED);
    EXPECT_EQ(if_index_get_if_index_in_range(veth(5, 3), veth(9), 1, &out), 0);
    EXPECT_EQ(out, veth(6));   // members carry no sub-interface
    EXPECT_EQ(if_index_get_if_index_in_range(eth(0, 0, 2), eth(0, 3), 2, &out), 0);
    EXPECT_EQ(out, eth(0, 2));
    EXPECT_EQ(if_index_get_if_index_in_range(0x05000000, 0x05000000, 0, &out), 0);
    EXPECT_EQ(out, 0x05000000u);
    EXPECT_EQ(if_index_get_if_index_in_range(0x05000000, 0x05000000, 1, &out), 14);

    // Walking a range visits each member once and stops past the last.
    struct Walk { const char *name; if_index_t first, last; uint32_t members; };
    const Walk walks[] = {
        {"veths", veth(5), veth(9), 5},
        {"ethernet ports", eth(2, 0), eth(2, 7), 8},
        {"po sub-interfaces", po(4, 1), po(4, 6), 6},
        {"vlans", 0x09010001, 0x09010010, 16},
    };
    for (const Walk &w : walks) {
        SCOPED_TRACE(w.name);
        uint32_t n = 1;
        if_index_t cur = w.first, next = 0;
        while (if_index_get_next_if_index_in_range(w.first, w.last, cur, &next) == 0) {
            ASSERT_LE(++n, w.members);
            cur = next;
        }
        EXPECT_EQ(n, w.members);
        EXPECT_EQ(cur, w.last);
    }

    // Ethernet sub-interfaces of one port are walked one by one.
    EXPECT_EQ(if_index_get_next_if_index_in_range(eth(0, 0, 1), eth(0, 0, 3), eth(0, 0, 1), &out), 0);
    EXPECT_EQ(out, eth(0, 0, 2));
    EXPECT_EQ(if_index_get_next_if_index_in_range(eth(0, 0, 1), eth(0, 0, 3), eth(0, 0, 3), &out), 14);
    // A current index outside the range is refused.
    out = UNTOUCHED;
    EXPECT_EQ(if_index_get_next_if_index_in_range(eth(0, 0), eth(0, 3), eth(1, 1), &out), 14);
    EXPECT_EQ(if_index_get_next_if_index_in_range(veth(5), veth(9), veth(10), &out), 14);
    EXPECT_EQ(out, UNTOUCHED);
}

// ---- Names ---------------------------------------------------------------------

struct NameCase {
    if_index_t idx;
    const char *short_name;
    const char *long_name;
};

TEST(IfIndexNames, PrintsShortAndLongNames)
{
    if_index_t fif_int = 0;
    ASSERT_EQ(if_index_sat_phy_eth_fif_port_init(&fif_int, 1, 2, 1), 0);
    const NameCase cases[] = {
        {0x1A104000, "Eth3/5", "Ethernet3/5"},
        {0x1A104007, "Eth3/5.7", "Ethernet3/5.7"},
        {0x1C000090, "Veth10", "Vethernet10"},
        {0x1C000092, "Veth10.2", "Vethernet10.2"},
        {0x1D000009, "veth10", "vethernet10"},
        {0x16000000, "Po1", "port-channel1"},
        {0x16064004, "Po5.100", "port-channel5.100"},
        {0x07000000, "control0", "control0"},
        {0x26000001, "0x26000001", "0x26000001"},
        {0x03000001, "", ""},
        {0x25000000, "Eth1/1", "Ethernet1/1"},
        {0x2500813F, "Eth3/5.63", "Ethernet3/5.63"},
        {0x04006404, "Spo5.100", "san-port-channel 5.100"},
        {0x04000004, "Spo5", "san-port-channel 5"},
        {0x04200700, "int Spo1", "internal san-port-channel 1"},
        {0x0411202C, "fc2/3", "fc2/3"},
        {0x01082000, "fc2/3", "fc2/3"},
        {0x05000000, "mgmt0", "mgmt0"},
        {0x05080000, "mgmt0/2", "mgmt0 on slot 2"},
        {0x08F80064, "vsan100", "vsan100"},
        {0x08082064, "cpp2/3/100", "cpp2/3/100"},
        {0x09010FFE, "Vlan4094", "Vlan4094"},
        {0x17000000, "Null0", "Null0"},
        {0x182CFFFF, "Tunnel65535", "Tunnel65535"},
        {0x19200000, "sup-diag0", "sup-diag0"},
        {0x15010000, "sup-eth1", "sup-eth1"},
        {0x06081000, "sup-fc0", "sup-fc0"},
        {0x1F641080, "Eth101/2/3", "Ethernet101/2/3"},
        {0x20001080, "0x20001080", "fif2/3"},
        {0x1B01FFFF, "lveth2/4096.15", "lveth2/4096.15"},
        {0x1E000004, "vfc5", "vfc5"},
        {0x23000000, "vl3 1", "Virtual Layer-3 1"},
        {0x24005006, "gpc5:6", "Gateway Port-Channel5:6"},
        {0x0A0000FE, "fcip255", "fcip255"},
        {0xFE000005, "", ""},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.long_name);
        char buf[64];
        memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(snprintf_if_index_short(buf, sizeof(buf), c.idx), (int)strlen(c.short_name));
        EXPECT_STREQ(buf, c.short_name);
        memset(buf, 'x', sizeof(buf));
        EXPECT_EQ(snprintf_if_index(buf, sizeof(buf), c.idx), (int)strlen(c.long_name));
        EXPECT_STREQ(buf, c.long_name);
    }
    char buf[64];
    snprintf_if_index(buf, sizeof(buf), fif_int);
    EXPECT_STREQ(buf, "fif_int2/3");
}

TEST(IfIndexNames, InternalFormAndCutNames)
{
    struct Case { if_index_t idx; const char *internal; };
    const Case cases[] = {
        {0x0411202C, "xgfc 45/2/3"},
        {0x04200702, "ipc 3/2/7"},
        {0x06100000, "sup-fc(L) "},
        {0x06081000, "sup-fc (high)"},
        {0x06183000, "sup-fc(R) (drop)"},
        {0x1A104000, "Ethernet3/5"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.internal);
        char buf[IF_INDEX_NAME_ROOM];
        EXPECT_EQ(sprintf_if_index_internal(buf, c.idx), (int)strlen(c.internal));
        EXPECT_STREQ(buf, c.internal);
    }

    char small[8] = "zzzzzzz";
    EXPECT_EQ(snprintf_if_index(small, 4, 0x1A104000), 11);
    EXPECT_STREQ(small, "Eth");
    EXPECT_EQ(small[4], 'z');
    EXPECT_EQ(snprintf_if_index(small, 0, 0x1A104000), 11);
    EXPECT_STREQ(small, "Eth");
}

TEST(IfIndexNames, PrintsRanges)
{
    struct Case { const char *name; if_index_t first, last; size_t room; int rc; const char *text; };
    const Case cases[] = {
        {"ethernet ports", eth(0, 0), eth(0, 3), 64, 13, "Ethernet1/1-4"},
        {"ethernet sub-interfaces", eth(0, 0, 1), eth(0, 0, 3), 64, 15, "Ethernet1/1.1-3"},
        {"veths", veth(5), veth(9), 64, 13, "Vethernet6-10"},
        {"po channels", po(0), po(9), 64, 16, "port-channel1-10"},
        {"one index", eth(0, 0), eth(0, 0), 64, 11, "Ethernet1/1"},
        {"kind without a range number", 0x05000000, 0x05080000, 64, 5, "mgmt0"},
        {"first name does not fit", eth(0, 0), eth(0, 3), 11, 0, ""},
        {"suffix does not fit", eth(0, 0), eth(0, 3), 13, 0, "Ethernet1/1"},
        {"suffix just fits", eth(0, 0), eth(0, 3), 14, 13, "Ethernet1/1-4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char buf[64];
        const if_index_t range[2] = {c.first, c.last};
        EXPECT_EQ(snprintf_if_index_range(buf, c.room, range), c.rc);
        EXPECT_STREQ(buf, c.text);
    }
    char buf[16] = "keep";
    const if_index_t mixed[2] = {eth(0, 0), veth(1)};
    EXPECT_EQ(snprintf_if_index_range(buf, sizeof(buf), mixed), 0);
    EXPECT_STREQ(buf, "keep");
}

// ---- Parsing ----------------------------------------------------------------------

class IfIndexParse : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *v = getenv("SYSMGR_VDC_ID");
        had_ = v != nullptr;
        if (had_) saved_ = v;
        unsetenv("SYSMGR_VDC_ID");
    }
    void TearDown() override
    {
        if (had_) setenv("SYSMGR_VDC_ID", saved_.c_str(), 1);
        else unsetenv("SYSMGR_VDC_ID");
    }
    bool had_ = false;
    std::string saved_;
};

struct ParseCase {
    const char *text;
    int ok;
    if_index_t idx;
};

TEST_F(IfIndexParse, NamesToIndexes)
{
    const ParseCase cases[] = {
        {"Ethernet3/5", 1, 0x25008100},
        {"ethernet 3 / 5", 1, 0x25008100},
        {"  \tEthernet3/5", 1, 0x25008100},
        {"Ethernet3/5/2", 1, 0x25008102},
        {"Ethernet3/5/2/1", 1, 0x25008100},      // the third counts only when it is the last
        {"Ethernet0/5", 0, 0},
        {"Ethernet3/0", 0, 0},
        {"Ethernet3", 0, 0},
        {"Ethernet3/5/64", 0, 0},
        {"rix-ethernet3/5", 1, 0x25008100},
        {"Vethernet10", 1, 0x1C000090},
        {"veth10", 1, 0x1C000090},
        {"veth10.3", 1, 0x1C000093},
        {"veth10.16", 0, 0},
        {"Null0", 1, 0x17000000},
        {" NULL0", 1, 0x17000000},
        {"port-channel5.100", 1, 0x04006404},
        {"san-port-channel5", 1, 0x04000004},
        {"ethernet-port-channel5.100", 1, 0x16064004},
        {"ethernet-port-channel4097", 0, 0},
        {"eth-port-channel5", 0, 0},
        {"lveth1/2/15", 1, 0x1B00001F},
        {"lveth1/2/16", 0, 0},
        {"eth3/1", 0, 0},                      // no abbreviations
        {"fcip5", 0, 0},                       // taken as "fc" with one number
        {"fc-tunnel5", 0, 0},                  // likewise
        {"fc1/2", 1, 0x01001000},
        {"gigabitethernet1/2", 1, 0x02001000},
        {"vsan100", 1, 0x08F80064},
        {"cpp2/3/100", 1, 0x08082064},
        {"control0", 1, 0x07000000},
        {"mgmt0", 1, 0x05000000},
        {"sup-fc", 1, 0x06081000},
        {"sup-fc0", 0, 0},
        {"loopback1023", 1, 0xFE0003FF},
        {"loopback1024", 0, 0},
        {"vfc5", 1, 0x1E000004},
        {"ipc3/2/7", 1, 0x04200702},
        {"vlan100", 1, 0x09010064},
        {"vlan4095", 0, 0},
        {"tunnel7", 1, 0x18010007},
        {"bay1", 0, 0},
        {"Ethernet1/1/1/1/1/1/1/1/1", 1, 0x25000000},   // nine numbers
        {"veth1/2/3/4/5/6/7/8/9/10", 0, 0},             // ten
        {"Ethernet4294967297/1", 0, 0},                 // no wrap into a valid module
        {"", 0, 0},
        {"xyz1", 0, 0},
    };
    for (const ParseCase &c : cases) {
        SCOPED_TRACE(c.text);
        if_index_t out = UNTOUCHED;
        EXPECT_EQ(vsh_interface_name_to_ifindex(c.text, &out), c.ok);
        EXPECT_EQ(out, c.ok ? c.idx : UNTOUCHED) << std::hex << out;
    }
}

TEST_F(IfIndexParse, VirtualDeviceFromEnvironment)
{
    struct Case { const char *env; const char *text; int ok; if_index_t idx; };
    const Case cases[] = {
        {"3", "vlan100", 1, 0x09030064},
        {"255", "tunnel7", 1, 0x18FF0007},
        {"0", "vlan100", 1, 0x09000064},
        {"256", "vlan100", 0, 0},
        {"99999999999", "tunnel7", 0, 0},
        {"abc", "vlan100", 0, 0},
        {"", "vlan100", 0, 0},
        {"-1", "vlan100", 0, 0},
        {"300", "Ethernet3/5", 1, 0x25008100},   // only vlan and tunnel read it
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.env) + " " + c.text);
        setenv("SYSMGR_VDC_ID", c.env, 1);
        if_index_t out = UNTOUCHED;
        EXPECT_EQ(vsh_interface_name_to_ifindex(c.text, &out), c.ok);
        EXPECT_EQ(out, c.ok ? c.idx : UNTOUCHED) << std::hex << out;
    }
}

TEST_F(IfIndexParse, NamesRoundTripToTheirIndexes)
{
    // (index, printer) pairs whose printed name parses back to the index.
    struct Item { if_index_t idx; int (*print)(char *, size_t, if_index_t); };
    Item items[40];
    int n = 0;
    for (uint32_t m : {0u, 2u, 254u})
        for (uint32_t p : {0u, 4u, 255u})
            for (uint32_t s : {0u, 63u}) {
                ASSERT_EQ(if_index_rix_eth_init(&items[n].idx, m, p, s), 0);
                items[n++].print = snprintf_if_index;
            }
    for (uint32_t v : {0u, 9u, 0xFFFFFu}) {
        items[n++] = {veth(v, v == 9 ? 15 : 0), snprintf_if_index};
        items[n++] = {veth(v, v == 9 ? 15 : 0), snprintf_if_index_short};
    }
    items[n++] = {0x04006404, snprintf_if_index};   // san-port-channel 5.100
    items[n++] = {0x040000FF, snprintf_if_index};
    for (int k = 0; k < n; k++) {
        char buf[IF_INDEX_NAME_ROOM];
        items[k].print(buf, sizeof(buf), items[k].idx);
        SCOPED_TRACE(buf);
        if_index_t back = UNTOUCHED;
        EXPECT_EQ(vsh_interface_name_to_ifindex(buf, &back), 1);
        EXPECT_EQ(back, items[k].idx);
    }
}

TEST_F(IfIndexParse, CoordinatesNeedTheirCount)
{
    const int32_t nums[] = {3, 5, 2};
    if_index_t out = UNTOUCHED;
    EXPECT_EQ(vsh_interface_coordinates_to_ifindex(1, nums, 3, &out), 0);    // fc takes 2
    EXPECT_EQ(vsh_interface_coordinates_to_ifindex(27, nums, 1, &out), 1);   // vethernet entry: kind 29
    EXPECT_EQ(out, 0x1D000002u);
    out = UNTOUCHED;
    EXPECT_EQ(vsh_interface_coordinates_to_ifindex(17, nums, 1, &out), 0);   // null: not converted
    EXPECT_EQ(vsh_interface_coordinates_to_ifindex(24, nums, 10, &out), 0);
    EXPECT_EQ(vsh_interface_coordinates_to_ifindex(-1, nums, 2, &out), 0);
    const int32_t neg[] = {-1, 5};
    EXPECT_EQ(vsh_interface_coordinates_to_ifindex(24, neg, 2, &out), 0);
    EXPECT_EQ(out, UNTOUCHED);
}

}   // namespace
