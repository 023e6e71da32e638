// The port configuration record: its layout against the data path's own
// reading of it, each field the agent writes landing on a real port, and the
// reset of a port to its defaults with the calls it makes and the port it
// leaves.
#include <set>

#include "intf_env.h"
#include "kr_bytes.h"
#include "krdebug.h"
#include "krdpa_indirect.h"
#include "krport_cfg_rec.h"
#include "krport_config.h"
#include "krport_info.h"

namespace {

using namespace intf_test;

constexpr uint32_t kUplink = 20, kVeth = 100, kChannel = 561;

class PortConfigRecord : public DataPath {};

TEST_F(PortConfigRecord, LayoutIsTheOneTheDataPathReads)
{
    // Offsets and flag bytes as the agent writes them, against the data path's
    // own table of the record.
    struct Field {
        const char *name;
        uint32_t offset, flag;
        size_t dp_offset, dp_flag;
    };
    const Field fields[] = {
        {"port mode", KR_PCFG_PORT_MODE, KR_PCFG_F_PORT_MODE, KR_PC_CFG_PORT_MODE, KR_PC_FLAG_PORT_MODE},
        {"mtu", KR_PCFG_MTU, KR_PCFG_F_MTU, KR_PC_CFG_MTU, KR_PC_FLAG_MTU},
        {"autoneg", KR_PCFG_AUTONEG, KR_PCFG_F_AUTONEG, KR_PC_CFG_AUTO_NEG, KR_PC_FLAG_AUTO_NEG},
        {"duplex", KR_PCFG_DUPLEX, KR_PCFG_F_DUPLEX, KR_PC_CFG_DUPLEX, KR_PC_FLAG_DUPLEX},
        {"speed", KR_PCFG_SPEED, KR_PCFG_F_SPEED, KR_PC_CFG_SPEED, KR_PC_FLAG_SPEED},
        {"admin state", KR_PCFG_ADMIN_STATE, KR_PCFG_F_ADMIN_STATE, KR_PC_CFG_ADMIN_STATE, KR_PC_FLAG_ADMIN_STATE},
        {"pc ltl", KR_PCFG_PC_LTL, KR_PCFG_F_PC_LTL, KR_PC_CFG_PC_LTL, KR_PC_FLAG_PC_LTL},
        {"port vlan", KR_PCFG_PORT_VLAN, KR_PCFG_F_PORT_VLAN, KR_PC_CFG_PORT_VLAN, KR_PC_FLAG_PORT_VLAN},
        {"vlan list", KR_PCFG_VLAN_LIST, KR_PCFG_F_VLAN_LIST, KR_PC_CFG_VLAN_LIST, KR_PC_FLAG_VLAN_LIST},
        {"pvlan list", KR_PCFG_PVLAN_LIST, KR_PCFG_F_PVLAN_LIST, KR_PC_CFG_PVLAN_LIST, KR_PC_FLAG_PVLAN_LIST},
        {"psec enable", KR_PCFG_PSEC_ENABLE, KR_PCFG_F_PSEC_ENABLE, KR_PC_CFG_PSEC_ENABLE, KR_PC_FLAG_PSEC_ENABLE},
        {"psec learn", KR_PCFG_PSEC_LEARN, KR_PCFG_F_PSEC_LEARN, KR_PC_CFG_PSEC_LEARN, KR_PC_FLAG_PSEC_LEARN},
        {"psec max", KR_PCFG_PSEC_MAX_ADDR, KR_PCFG_F_PSEC_MAX_ADDR, KR_PC_CFG_PSEC_MAX_ADDR, KR_PC_FLAG_PSEC_MAX_ADDR},
        {"psec age time", KR_PCFG_PSEC_AGE_TIME, KR_PCFG_F_PSEC_AGE_TIME, KR_PC_CFG_PSEC_AGE_TIME,
         KR_PC_FLAG_PSEC_AGE_TIME},
        {"psec age type", KR_PCFG_PSEC_AGE_TYPE, KR_PCFG_F_PSEC_AGE_TYPE, KR_PC_CFG_PSEC_AGE_TYPE,
         KR_PC_FLAG_PSEC_AGE_TYPE},
        {"psec sticky", KR_PCFG_PSEC_STICKY, KR_PCFG_F_PSEC_STICKY, KR_PC_CFG_PSEC_STICKY, KR_PC_FLAG_PSEC_STICKY},
        {"sgid", KR_PCFG_SGID, KR_PCFG_F_SGID, KR_PC_CFG_SGID, KR_PC_FLAG_SGID},
        {"pinned sgids", KR_PCFG_PINNED_SGIDS, KR_PCFG_F_PINNED_SGIDS, KR_PC_CFG_PINNED_SGIDS, KR_PC_FLAG_PINNED_SGIDS},
        {"dhcps trust", KR_PCFG_DHCPS_TRUST, KR_PCFG_F_DHCPS_TRUST, KR_PC_CFG_DHCPS_TRUST, KR_PC_FLAG_DHCPS_TRUST},
        {"dhcps rate", KR_PCFG_DHCPS_RATE, KR_PCFG_F_DHCPS_RATE, KR_PC_CFG_DHCPS_RATE, KR_PC_FLAG_DHCPS_RATE},
        {"dai trust", KR_PCFG_DAI_TRUST, KR_PCFG_F_DAI_TRUST, KR_PC_CFG_DAI_TRUST, KR_PC_FLAG_DAI_TRUST},
        {"dai rate", KR_PCFG_DAI_RATE, KR_PCFG_F_DAI_RATE, KR_PC_CFG_DAI_RATE, KR_PC_FLAG_DAI_RATE},
        {"dai burst", KR_PCFG_DAI_BURST, KR_PCFG_F_DAI_RATE, KR_PC_CFG_DAI_BURST, KR_PC_FLAG_DAI_RATE},
        {"ipsg", KR_PCFG_IPSG, KR_PCFG_F_IPSG, KR_PC_CFG_IPSG_STATE, KR_PC_FLAG_IPSG_STATE},
        {"vlan vxlan map", KR_PCFG_VLAN_VXLAN_MAP, KR_PCFG_F_VLAN_VXLAN_MAP, KR_PC_CFG_VLAN_VXLAN_MAP,
         KR_PC_FLAG_VLAN_VXLAN_MAP},
        {"lisp enable", KR_PCFG_LISP_ENABLE, KR_PCFG_F_LISP, KR_PC_CFG_LISP_ENABLE, KR_PC_FLAG_LISP},
        {"lisp gateway", KR_PCFG_LISP_GATEWAY, KR_PCFG_F_LISP, KR_PC_CFG_LISP_GATEWAY, KR_PC_FLAG_LISP},
        {"lisp mask", KR_PCFG_LISP_MASK, KR_PCFG_F_LISP, KR_PC_CFG_LISP_MASK, KR_PC_FLAG_LISP},
        {"iscsi mp", KR_PCFG_ISCSI_MP, KR_PCFG_F_ISCSI_MP, KR_PC_CFG_ISCSI_MP, KR_PC_FLAG_ISCSI_MP},
        {"uufb override", KR_PCFG_UUFB_OVERRIDE, KR_PCFG_F_UUFB_OVERRIDE, KR_PC_CFG_UUFB_OVERRIDE,
         KR_PC_FLAG_UUFB_OVERRIDE},
        {"l2lisp", KR_PCFG_L2LISP, KR_PCFG_F_L2LISP, KR_PC_CFG_L2LISP, KR_PC_FLAG_L2LISP},
        {"l3vnservice", KR_PCFG_L3VNSERVICE, KR_PCFG_F_L3VNSERVICE, KR_PC_CFG_L3VNSERVICE, KR_PC_FLAG_L3VNSERVICE},
        {"auto smac", KR_PCFG_AUTO_SMAC_DISABLE, KR_PCFG_F_AUTO_SMAC_DISABLE, KR_PC_CFG_AUTOMAC_DISABLE,
         KR_PC_FLAG_AUTOMAC_DISABLE},
        {"loop detect", KR_PCFG_LOOP_DETECT, KR_PCFG_F_LOOP_DETECT, KR_PC_CFG_DIS_LOOP_CFG, KR_PC_FLAG_DIS_LOOP_CFG},
        {"vns org", KR_PCFG_VNS_ORG, KR_PCFG_F_VNS_ORG, KR_PC_CFG_VNS_ORG, KR_PC_FLAG_VNS_ORG},
        {"binding valid", KR_PCFG_SVC_BIND + 12, KR_PCFG_F_SVC_BIND, KR_PC_CFG_SERVICE_BIND, KR_PC_FLAG_SERVICE_BIND},
        {"binding path index", KR_PCFG_SVC_BIND + 14, KR_PCFG_F_SVC_BIND, KR_PC_CFG_SERVICE_PATH,
         KR_PC_FLAG_SERVICE_BIND},
        {"sgt", KR_PCFG_SGT, KR_PCFG_F_SGT, KR_PC_CFG_SGT, KR_PC_FLAG_SGT},
        {"multi mac", KR_PCFG_MULTI_MAC, KR_PCFG_F_MULTI_MAC, KR_PC_CFG_MULTI_MAC, KR_PC_FLAG_MULTI_MAC},
    };
    for (const Field &f : fields) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.offset, f.dp_offset);
        EXPECT_EQ(KR_PCFG_FLAGS + f.flag, f.dp_flag);
    }
    EXPECT_EQ(KR_PORT_CFG_REC_SIZE, KR_PORT_CONFIG_SIZE);
    EXPECT_EQ(KR_PCFG_FLAGS, KR_PC_CFG_FLAGS);
    // The loop-detection exemption fills the 24 bytes up to the organisation byte.
    EXPECT_EQ(KR_PCFG_LOOP_DETECT + KR_PORT_CFG_LOOP_CFG_SIZE, (uint32_t)KR_PC_CFG_VNS_ORG);
}

TEST_F(PortConfigRecord, HelpersWriteLittleEndianValuesAndOneFlagByte)
{
    kr_port_config_t rec;
    kr_pcfg_zero(&rec);
    kr_pcfg_push_u32(&rec, KR_PCFG_MTU, KR_PCFG_F_MTU, 0x01020304);
    bmp4096_t vlans;
    bmp4096_init(&vlans);
    bmp4096_set_bit(&vlans, 1);
    bmp4096_set_bit(&vlans, 4095);
    kr_pcfg_put_vlans(&rec, KR_PCFG_VLAN_LIST, &vlans);
    kr_pcfg_set_flag(&rec, KR_PCFG_F_VLAN_LIST);
    uint8_t loop[KR_PORT_CFG_LOOP_CFG_SIZE];
    for (uint32_t i = 0; i < sizeof loop; i++) loop[i] = (uint8_t)(0xA0 + i);
    kr_pcfg_put_bytes(&rec, KR_PCFG_LOOP_DETECT, loop, sizeof loop);
    kr_pcfg_set_flag(&rec, KR_PCFG_F_LOOP_DETECT);

    std::set<size_t> nonzero;
    for (size_t i = 0; i < sizeof rec.bytes; i++) {
        if (rec.bytes[i] != 0) nonzero.insert(i);
    }
    std::set<size_t> expect = {8, 9, 10, 11, 8384 + 1, 8384 + 4095, 16576 + 2, 16576 + 9, 16576 + 31};
    for (size_t i = 20724; i < 20748; i++) expect.insert(i);
    EXPECT_EQ(nonzero, expect);
    EXPECT_EQ(rec.bytes[8], 0x04);
    EXPECT_EQ(rec.bytes[11], 0x01);
    EXPECT_EQ(rec.bytes[20724], 0xA0);
    EXPECT_EQ(rec.bytes[20747], 0xA0 + 23);
}

TEST_F(PortConfigRecord, EachFieldTheAgentWritesLandsOnThePort)
{
    struct Case {
        const char *name;
        uint32_t ltl, offset, flag, value;
        bool flagged;
        uint32_t get_op, expect;
    };
    const Case cases[] = {
        {"mode trunk", kVeth, KR_PCFG_PORT_MODE, KR_PCFG_F_PORT_MODE, 1, true, 31, 1},
        {"mtu", kUplink, KR_PCFG_MTU, KR_PCFG_F_MTU, 9000, true, 1, 9000},
        {"admin up", kVeth, KR_PCFG_ADMIN_STATE, KR_PCFG_F_ADMIN_STATE, 1, true, 29, 1},
        {"channel", kUplink, KR_PCFG_PC_LTL, KR_PCFG_F_PC_LTL, kChannel, true, 126, kChannel},
        {"access vlan", kVeth, KR_PCFG_PORT_VLAN, KR_PCFG_F_PORT_VLAN, 20, true, 42, 20},
        {"sub-group", kUplink, KR_PCFG_SGID, KR_PCFG_F_SGID, 3, true, 250, 3},
        {"value without its flag", kUplink, KR_PCFG_MTU, KR_PCFG_F_MTU, 9000, false, 1, 1500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_port(c.ltl);
        if (c.ltl == kUplink) {
            ASSERT_EQ(set32(41, c.ltl, 1500), 0);
        }
        kr_port_config_t rec;
        kr_pcfg_zero(&rec);
        kr_pcfg_put_u32(&rec, c.offset, c.value);
        if (c.flagged) kr_pcfg_set_flag(&rec, c.flag);
        kr_pcfg_put_u32(&rec, KR_PCFG_LTL, c.ltl);
        calls().clear();
        EXPECT_EQ(kr_send_port_config(&rec, c.ltl), 0);
        ASSERT_EQ(calls().size(), 1u);
        EXPECT_EQ(calls()[0].op, 363u);
        EXPECT_EQ(calls()[0].arg, c.ltl);
        EXPECT_EQ(calls()[0].flags, 2u);
        EXPECT_EQ(calls()[0].sent.size(), 20792u);
        EXPECT_EQ(get32(c.get_op, c.ltl), c.expect);
    }
}

// The flag bytes of a record that are set.
std::set<uint32_t> flags_of(const std::vector<uint8_t> &rec)
{
    std::set<uint32_t> out;
    for (uint32_t n = 0; n < 4096; n++)
        if (rec[16576 + n] != 0) out.insert(n);
    return out;
}

TEST_F(PortConfigRecord, ResetSendsTheTwoRecordsAndLeavesThePortAtItsDefaults)
{
    struct Case {
        const char *name;
        uint32_t ltl;
        std::vector<uint32_t> ops;
    };
    const Case cases[] = {
        {"uplink", kUplink, {363, 363}},
        {"virtual port", kVeth, {363, 363}},
        {"port channel", kChannel, {364, 363, 363}},
    };
    make_vlan_bd(20);
    make_vlan_bd(30);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        make_port(c.ltl);
        // Away from every default first.
        ASSERT_EQ(set32(32, c.ltl, 1), 0);      // trunk
        ASSERT_EQ(set32(43, c.ltl, 20), 0);     // native VLAN
        ASSERT_EQ(set32(30, c.ltl, 1), 0);      // admin up
        if (c.ltl != kUplink) {
            forward(c.ltl, 30);
            ASSERT_TRUE(bitmap_has(vlan_bitmap(595, c.ltl), 30));
        } else {
            ASSERT_EQ(set32(41, c.ltl, 9000), 0);
            ASSERT_EQ(set32(127, c.ltl, kChannel), 0);
            ASSERT_EQ(set32(251, c.ltl, 3), 0);
        }
        ASSERT_EQ(get32(31, c.ltl), 1u);
        ASSERT_EQ(get32(29, c.ltl), 1u);

        calls().clear();
        kr_cleanup_port_config(c.ltl);
        ASSERT_EQ(ops(), c.ops);
        for (const dp_call &k : calls()) {
            EXPECT_EQ(k.arg, c.ltl);
            EXPECT_EQ(k.flags, 2u);
        }
        if (c.ltl == kChannel) {
            EXPECT_EQ(calls()[0].sent, std::vector<uint8_t>(4, 0));
        }

        // First: lists, pinning and bindings only, with the sub-group ids none.
        const std::vector<uint8_t> &first = calls()[calls().size() - 2].sent;
        ASSERT_EQ(first.size(), 20792u);
        EXPECT_EQ(flags_of(first), (std::set<uint32_t>{9, 10, 17, 18, 26, 28, 29, 32, 33}));
        EXPECT_EQ(kr_get_le32(&first[0]), c.ltl);
        EXPECT_EQ(kr_get_le32(&first[60]), 32u);
        for (uint32_t i = 0; i < 32; i++) EXPECT_EQ(kr_get_le32(&first[8256 + 4 * i]), 32u) << i;
        for (size_t i = 4; i < 16576; i++) {
            if (i != 60 && (i < 8256 || i >= 8384)) {
                ASSERT_EQ(first[i], 0) << "byte " << i;
            }
        }
        for (size_t i = 20672; i < 20792; i++) ASSERT_EQ(first[i], 0) << "byte " << i;

        // Second: every flag byte, the defaults, down as the data path encodes it.
        const std::vector<uint8_t> &second = calls().back().sent;
        ASSERT_EQ(second.size(), 20792u);
        EXPECT_EQ(flags_of(second).size(), 4096u);
        struct Value {
            uint32_t offset, value;
        };
        for (Value v : {Value{0, c.ltl}, {4, 0}, {8, 1500}, {12, 1}, {16, 1}, {20, 1000}, {24, 2}, {28, 0}, {32, 1},
                        {36, 0}, {60, 32}})
            EXPECT_EQ(kr_get_le32(&second[v.offset]), v.value) << "offset " << v.offset;
        for (uint32_t i = 0; i < 32; i++) EXPECT_EQ(kr_get_le32(&second[8256 + 4 * i]), 32u) << i;
        for (size_t i = 64; i < 8256; i++) ASSERT_EQ(second[i], 0) << "byte " << i;
        for (size_t i = 8384; i < 16576; i++) ASSERT_EQ(second[i], 0) << "byte " << i;
        for (size_t i = 20672; i < 20792; i++) ASSERT_EQ(second[i], 0) << "byte " << i;

        // The port as the data path now holds it.
        std::vector<uint8_t> info = port_info(c.ltl);
        EXPECT_EQ(info[KR_PI_PORT_MODE], 0) << "access";
        EXPECT_EQ(kr_get_le16(&info[KR_PI_NATIVE_VLAN]), 1);
        EXPECT_EQ(info[KR_PI_ADMIN_STATE], 2) << "down";
        EXPECT_EQ(kr_get_le32(&info[KR_PI_PC_LTL]), 0u);
        EXPECT_EQ(kr_get_le32(&info[KR_PI_SUB_GRP_ID]), 32u);
        if (c.ltl == kUplink) {
            EXPECT_EQ(get32(1, c.ltl), 1500u) << "MTU";
        }
        EXPECT_TRUE(bitmap_empty(vlan_bitmap(595, c.ltl))) << "VLAN list";
        EXPECT_TRUE(bitmap_empty(vlan_bitmap(533, c.ltl))) << "private-VLAN list";
    }
}

TEST_F(PortConfigRecord, ResetOfAMissingPortLogsBothFailures)
{
    destroy_port(kVeth);
    kr_cleanup_port_config(kVeth);
    EXPECT_EQ(ops(), (std::vector<uint32_t>{363, 363}));
    EXPECT_TRUE(logged("Error in cleaning up VLAN LIST, PVLAN List and Pinned SGID for LTL 100"));
    EXPECT_TRUE(logged("Error in cleaning up port config for ltl 100"));
}

TEST_F(PortConfigRecord, TraceOfARecordFollowsTheTraceSwitches)
{
    kr_port_config_t rec;
    kr_pcfg_zero(&rec);
    kr_pcfg_push_u32(&rec, KR_PCFG_PORT_MODE, KR_PCFG_F_PORT_MODE, 1);
    kr_pcfg_push_u32(&rec, KR_PCFG_SGID, KR_PCFG_F_SGID, 32);
    uint32_t saved = kr_debug_print_krintf_cache;
    struct Case {
        const char *name;
        uint32_t mask, detail;
        bool traced;
    };
    const Case cases[] = {
        {"default mask", 0x87, 0, false},
        {"trace bit", 0x87 | 0x10, 0, true},
        {"detailed trace", 0x87 | 0x08, 1, true},
        {"detailed trace without its bit", 0x87 | 0x10, 1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        log_lines().clear();
        kr_debug_print_krintf_cache = c.mask;
        kr_rix_rt_info.cache_debug = c.detail;
        kr_debug_print_port_config(&rec, 7);
        EXPECT_EQ(logged("Pushing down port config for ltl 7"), c.traced);
        EXPECT_EQ(logged("kr_debug_print_port_config("), c.traced);
        EXPECT_EQ(logged(") : Port mode = flag(1), val(1)"), c.traced);
        EXPECT_EQ(logged(") : sgid = flag(1), val(32)"), c.traced);
        EXPECT_EQ(logged(") : Port MTU = flag(0), val(0)"), c.traced);
        EXPECT_EQ(log_lines().size(), c.traced ? 29u : 0u);
    }
    kr_debug_print_krintf_cache = saved;
    kr_rix_rt_info.cache_debug = 0;
}

}  // namespace
