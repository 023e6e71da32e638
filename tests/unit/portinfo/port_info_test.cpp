// The port information record: every field at its offset and width in each
// view, every other byte zero, the internal ports' names, the forwarding state
// of a trunk's native VLAN, the link state by LTL class, the refusals, and the
// lookup by device name.
#include "krport_info.h"
#include "portinfo_test_util.h"

namespace {

using namespace portinfo_test;

constexpr uint32_t kVeth = 100;

struct Field {
    const char *name;
    size_t off;
    uint32_t width;   // 1, 2 or 4 bytes
    uint32_t value;
};

uint32_t read(const uint8_t *rec, const Field &f)
{
    if (f.width == 1) return rec[f.off];
    if (f.width == 2) return kr_get_le16(rec + f.off);
    return kr_get_le32(rec + f.off);
}

class PortInfo : public DataPath {
protected:
    std::vector<uint8_t> info(uint32_t arg, int expect = 0)
    {
        std::vector<uint8_t> rec(KR_PORT_INFO_SIZE, 0xA5);
        EXPECT_EQ(kr_get_port_info(arg, rec.data()), expect) << arg;
        return rec;
    }
    static std::string text(const std::vector<uint8_t> &rec, size_t off)
    {
        return std::string(reinterpret_cast<const char *>(rec.data() + off));
    }

    // A virtual port whose every field the record copies holds a value of its own.
    kr_port_entry_t *distinct_veth()
    {
        kr_port_entry_t *e = create(kVeth, KR_PORT_TYPE_VIRT);
        attach(e, VMKSIM_PORT_VNIC, "vmk3");
        e->veth_if_index = 0x1c;
        e->if_index = 0x99;
        e->mtu = 9000;
        e->pc_ltl = 0x231;
        e->profile_id = 7;
        e->priv_info.port_mode = KR_PORT_MODE_PVLAN_HOST;
        e->cp_info.port_mode = KR_PORT_MODE_PVLAN_PROM;
        e->port_mode = KR_PORT_MODE_ACCESS;
        e->priv_info.admin_state = 1;
        e->cp_info.admin_state = 2;
        e->admin_state = 0;
        e->priv_info.native_vlan = 11;
        e->cp_info.native_vlan = 12;
        e->native_vlan = 13;
        e->cbl_state = 1;
        e->pvlan_secondary = 201;
        e->pvlan_primary = 200;
        e->pvlan_type = 4;
        e->sub_grp_id = 3;
        e->pinned_sub_grp_id = 5;
        for (uint32_t i = 0; i < KR_PC_MAX_SUB_GROUPS; i++) e->pinned_sgids_dov[i] = i == 1 ? 9 : 32;
        e->sub_grp_id_other = 6;
        e->pc_ltl_used = 0x232;
        e->sw_bd = 4500;
        e->hw_bd = 77;
        e->seg_id = 5001;
        e->l2lisp_if = 1;
        e->vmotion_if = 2;
        e->l3_vnservice_if = 3;
        e->vzone_id = 0x1234;
        e->hw_iscsi = 1;
        e->vzone_side = 2;
        e->dhcps_flags = 0x5;
        e->bd_trunk = 1;
        e->automac_learning_disable = 1;
        e->uufb_override = 1;
        for (uint32_t i = 0; i < KR_PORT_DIS_LOOP_CFG_SIZE; i++) e->dis_loop_cfg[i] = (uint8_t)(0x40 + i);
        for (uint32_t i = 0; i < 16; i++) e->vxlan_info_block[i] = (uint8_t)(0x60 + i);
        e->multi_mac_capable = 1;
        return e;
    }
};

TEST_F(PortInfo, EveryFieldAtItsOffsetInEachView)
{
    kr_port_entry_t *e = distinct_veth();
    ASSERT_NE(e, nullptr);
    uint32_t dv = kr_get_dv_port_id(kVeth);

    struct View {
        const char *name;
        uint32_t bits, mode, admin, native;
    };
    const View views[] = {
        {"private", P, KR_PORT_MODE_PVLAN_HOST, 1, 11},
        {"actual", A, KR_PORT_MODE_ACCESS, 0, 13},
        {"control plane", 0, KR_PORT_MODE_PVLAN_PROM, 2, 12},
    };
    for (const View &v : views) {
        SCOPED_TRACE(v.name);
        std::vector<uint8_t> rec = info(kVeth | v.bits);
        const Field fields[] = {
            {"ltl", 0, 4, kVeth},
            {"if_index (veth_if_index of a virtual port)", 4, 4, 0x1c},
            {"dv port id", 8, 4, dv},
            {"mtu", 12, 4, 9000},
            {"pc_ltl", 16, 4, 0x231},
            {"profile_id", 20, 4, 7},
            {"port_mode", 24, 1, v.mode},
            {"port_type", 25, 1, KR_PORT_TYPE_VIRT},
            {"admin_state", 27, 1, v.admin},
            {"reserved", 28, 2, 0},
            {"native_vlan", 30, 2, v.native},
            {"pvlan secondary", 32, 2, 201},
            {"pvlan primary", 34, 2, 200},
            {"pvlan type", 36, 4, 4},
            {"pvlan bitmap size", 40, 4, 0},
            {"cbl_state", 588, 1, 1},
            {"sub_grp_id", 592, 4, 3},
            {"pinned_sub_grp_id", 596, 4, 5},
            {"pinned_sgids_dov[0]", 600, 4, 32},
            {"pinned_sgids_dov[1]", 604, 4, 9},
            {"pinned_sgids_dov[31]", 724, 4, 32},
            {"third sub-group word", 728, 4, 6},
            {"pc_ltl_used", 732, 4, 0x232},
            {"sw_bd", 736, 4, 4500},
            {"hw_bd", 740, 4, 77},
            {"segment id", 744, 4, 5001},
            {"l2 lisp", 748, 4, 1},
            {"vmotion", 752, 4, 2},
            {"l3 vnservice", 756, 4, 3},
            {"vzone index", 760, 2, 0x1234},
            {"hw iscsi", 762, 1, 1},
            {"vzone side", 764, 1, 2},
            {"dhcps flags", 765, 1, 5},
            {"bd trunk", 775, 1, 1},
            {"automac_learning_disable", 988, 4, 1},
            {"uufb_override", 992, 4, 1},
            {"dis-loop first byte", 996, 1, 0x40},
            {"dis-loop last byte", 1019, 1, 0x57},
            {"block at 1024, first", 1024, 1, 0x60},
            {"block at 1024, last", 1039, 1, 0x6F},
            {"multi mac", 1040, 1, 1},
        };
        for (const Field &f : fields) EXPECT_EQ(read(rec.data(), f), f.value) << f.name << " at " << f.off;
        EXPECT_EQ(text(rec, KR_PI_DEVICE_NAME), "vmk3");
    }
}

TEST_F(PortInfo, BytesOutsideTheFieldsStayZero)
{
    kr_port_entry_t *e = distinct_veth();
    ASSERT_NE(e, nullptr);
    std::vector<uint8_t> rec = info(kVeth);
    // The reserved gaps of the record.
    struct Gap {
        size_t off, len;
    };
    const Gap gaps[] = {{556, 32}, {589, 3}, {763, 1}, {766, 2}, {768, 4}, {985, 3}, {1020, 4}, {1041, 3}};
    for (const Gap &g : gaps)
        for (size_t i = 0; i < g.len; i++) EXPECT_EQ(rec[g.off + i], 0) << "byte " << g.off + i;
    // No bitmap: its 512 bytes are zero; the strings are terminated and zero-padded.
    for (size_t i = 0; i < KR_PI_PVLAN_BMP_BYTES; i++) ASSERT_EQ(rec[KR_PI_PVLAN_BMP + i], 0) << i;
    size_t n = strlen("vmk3");
    for (size_t i = n; i < KR_PI_DEVICE_NAME_SIZE; i++) ASSERT_EQ(rec[KR_PI_DEVICE_NAME + i], 0) << i;
}

TEST_F(PortInfo, InternalPortsCarryTheirOwnNamesAndNoType)
{
    struct Case {
        uint32_t ltl;
        const char *name;
    };
    const Case cases[] = {{1, "inband"}, {2, "aipc"}, {3, "span"}, {5, "inband port security"}, {6, "vns"},
                          {16, "arp"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_port_entry_t *e = create(c.ltl, KR_PORT_TYPE_VIRT, true);
        ASSERT_NE(e, nullptr);
        attach(e, VMKSIM_PORT_VNIC, "host-name-not-used");
        std::vector<uint8_t> rec = info(c.ltl);
        EXPECT_EQ(text(rec, KR_PI_DEVICE_NAME), c.name);
        EXPECT_EQ(text(rec, KR_PI_DEVICE_TYPE), "");
    }
}

TEST_F(PortInfo, RefusalsLeaveTheRecordZeroed)
{
    EXPECT_EQ(kr_get_port_info(kVeth, nullptr), KR_DPA_STATUS_BAD_ARG);
    for (uint32_t arg : {569u, (uint32_t)kVeth, kVeth | P}) {
        SCOPED_TRACE(arg);
        std::vector<uint8_t> rec = info(arg, KR_DPA_STATUS_NO_ENTRY);
        EXPECT_EQ(std::vector<uint8_t>(KR_PORT_INFO_SIZE, 0), rec);
    }
}

TEST_F(PortInfo, TrunkReadsItsNativeVlansForwardingBitInEveryView)
{
    kr_port_entry_t *e = create(kVeth, KR_PORT_TYPE_VIRT);
    ASSERT_NE(e, nullptr);
    attach(e, VMKSIM_PORT_VNIC, "vm.eth0");
    ASSERT_EQ(put(kr_set_port_mode, kVeth, KR_PORT_MODE_TRUNK), 0);
    ASSERT_EQ(put(kr_set_port_native_vlan, kVeth, 30), 0);
    ASSERT_NE(e->cbl_trunk_state, nullptr);
    e->cbl_state = 0;   // an access port's word, not read for a trunk
    for (uint32_t bits : {0u, P, A}) EXPECT_EQ(info(kVeth | bits)[KR_PI_CBL_STATE], 0) << bits;
    bitset_set_bit(e->cbl_trunk_state, 30);
    for (uint32_t bits : {0u, P, A}) EXPECT_EQ(info(kVeth | bits)[KR_PI_CBL_STATE], 1) << bits;
    // An uplink trunk reads its row of the uplink table.
    kr_port_entry_t *up = create(20, KR_PORT_TYPE_PHYS);
    ASSERT_NE(up, nullptr);
    up->port_mode = KR_PORT_MODE_TRUNK;
    up->native_vlan = 40;
    EXPECT_EQ(info(20)[KR_PI_CBL_STATE], 0);
    bitset_set_bit(reinterpret_cast<bitset_t *>(kr_uplink_row(20)), 40);
    EXPECT_EQ(info(20)[KR_PI_CBL_STATE], 1);
}

TEST_F(PortInfo, LinkStateByPortClass)
{
    // A port channel reads its stored actual state unchanged.
    kr_port_entry_t *pc = create(KR_LTL_PC_FIRST, KR_PORT_TYPE_CHAN);
    ASSERT_NE(pc, nullptr);
    pc->port_state = 7;
    EXPECT_EQ(info(KR_LTL_PC_FIRST | A)[KR_PI_PORT_STATE], 7);
    // A virtual port without a host device has no link: down.
    kr_port_entry_t *e = create(kVeth, KR_PORT_TYPE_VIRT);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(info(kVeth | A)[KR_PI_PORT_STATE], KR_PORT_STATE_DOWN);
}

TEST_F(PortInfo, FindsAPortByItsDeviceName)
{
    attach(create(kVeth, KR_PORT_TYPE_VIRT), VMKSIM_PORT_VNIC, "vmk1");
    attach(create(kVeth + 1, KR_PORT_TYPE_VIRT), VMKSIM_PORT_VNIC, "vmk2");
    attach(create(20, KR_PORT_TYPE_PHYS), VMKSIM_PORT_UPLINK, "vmnic0");

    auto find = [](const char *name, int expect) {
        std::vector<uint8_t> rec(KR_PORT_INFO_SIZE, 0);
        strncpy(reinterpret_cast<char *>(rec.data() + KR_PI_DEVICE_NAME), name, KR_PI_DEVICE_NAME_SIZE);
        EXPECT_EQ(kr_get_port_info_from_ifname(0, rec.data()), expect) << name;
        return rec;
    };
    std::vector<uint8_t> rec = find("vmk2", 0);
    EXPECT_EQ(kr_get_le32(rec.data() + KR_PI_LTL), kVeth + 1);
    EXPECT_EQ(kr_get_le32(find("vmnic0", 0).data() + KR_PI_LTL), 20u);
    // A name no port has: 3, and the record of the last port visited.
    rec = find("vmk9", KR_DPA_STATUS_END);
    EXPECT_EQ(kr_get_le32(rec.data() + KR_PI_LTL), kVeth + 1);
    // A prefix of a name is not the name.
    find("vmk", KR_DPA_STATUS_END);
    EXPECT_EQ(kr_get_port_info_from_ifname(0, nullptr), KR_DPA_STATUS_BAD_ARG);
}

}  // namespace
