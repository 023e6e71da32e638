// The port data hook's events (poll sizes, buffer checks, statistics slots,
// the VLAN view, a VM's new UUID), the uplink policy query, and the resend of
// every attach the agent asks for (operation 154).
#include "hostports_test_util.h"
#include "krbd.h"
#include "krdpa_call.h"
#include "krpod.h"
#include "krport_stats.h"

namespace {

using namespace hostports_test;

class PortData : public PortHooks {
protected:
    void SetUp() override
    {
        PortHooks::SetUp();
        kr_bd_info_t bd{};
        bd.vdc = 1;
        bd.swbd = bd.vlan = 1;
        bd.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &bd), 0u);
        vm_ = make(VMKSIM_PORT_VNIC, "web01.eth1", "00:50:56:8a:01:01", "1101", kVmUuid);
        ASSERT_EQ(vmksim_PortConnect(vm_), VMK_OK);
        ASSERT_NO_FATAL_FAILURE(port_mac(vm_));
        ltl_ = kr_veth_port_dev_to_ltl(vm_);
        ASSERT_EQ(ltl_, 49u);
    }
    int data(uint32_t event, void *buf, uint32_t len, uint32_t port = 0)
    {
        len_ = len;
        return wyr_port_data(event, port != 0 ? port : vm_, buf, &len_);
    }
    vmk_PortID vm_ = 0;
    uint32_t ltl_ = 0;
    uint32_t len_ = 0;
};

TEST_F(PortData, EventsCheckTheirBuffersAndPortsFirst)
{
    struct Case {
        uint32_t event;
        bool buffer;
        uint32_t len;
        int result;
        uint32_t len_after;   // what the host is told it needs (polls)
    };
    const Case cases[] = {
        {KR_PORT_DATA_IFINDEX_POLL, false, 0, 0, 100},
        {KR_PORT_DATA_CONFIG_POLL, false, 0, 0, 1024},
        {KR_PORT_DATA_STATE_POLL, false, 0, 0, 1024},
        {KR_PORT_DATA_VLAN_SIZE, false, 0, 0, 12},
        {KR_PORT_DATA_IFINDEX_GET, false, 16, -1, 16},
        {KR_PORT_DATA_IFINDEX_SET, false, 16, 0, 16},   // refused, and still 0
        {KR_PORT_DATA_CONFIG_GET, true, 0, -1, 0},
        {KR_PORT_DATA_VLAN_GET, true, 3, -1, 3},
        {KR_PORT_DATA_STATS_GET, true, 127, -1, 127},
        {KR_PORT_DATA_STATS_SET, true, 127, -1, 127},
        {14, false, 0, 0, 0},                           // not an event of the hook
    };
    uint8_t buf[256];
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        EXPECT_EQ(data(c.event, c.buffer ? buf : nullptr, c.len), c.result);
        EXPECT_EQ(len_, c.len_after);
    }
    EXPECT_EQ(wyr_port_data(KR_PORT_DATA_IFINDEX_POLL, vm_, nullptr, nullptr), -1) << "no length";
    // A port without an LTL: events 0, 2 and 12 answer 0, the others -1.
    for (uint32_t event = 0; event <= KR_PORT_DATA_VM_UUID; event++) {
        SCOPED_TRACE(event);
        int want = event == 0 || event == 2 || event == 12 ? 0 : -1;
        EXPECT_EQ(data(event, buf, sizeof buf, 0x5555), want);
    }
}

TEST_F(PortData, StatisticsSlotsReadAndWriteTheirCounters)
{
    // Every counter n holds 100 + n.
    uint8_t counters[KR_PORT_STATS_SIZE];
    for (uint32_t n = 0; n < KR_PORT_STATS_FIELDS; n++) kr_put_le64(counters + 8 * n, 100 + n);
    ASSERT_EQ(kr_set_port_stats(ltl_, counters), 0);
    uint8_t slots[200];
    memset(slots, 0xee, sizeof slots);
    ASSERT_EQ(data(KR_PORT_DATA_STATS_GET, slots, sizeof slots), 0);
    const uint32_t read_from[16] = {1, 5, 3, 6, 2, 7, 12, 16, 14, 17, 13, 18, 8, 19, 0, 0};
    for (uint32_t s = 0; s < 16; s++) EXPECT_EQ(kr_get_le64(slots + 8 * s), 100 + read_from[s]) << "slot " << s;
    EXPECT_EQ(slots[128], 0xee) << "128 bytes and no more";

    // A write: the counters without a slot become 0, slots 6 and 7 go to 11 and 15.
    for (uint32_t s = 0; s < 16; s++) kr_put_le64(slots + 8 * s, 1000 + s);
    ASSERT_EQ(data(KR_PORT_DATA_STATS_SET, slots, 128), 0);
    ASSERT_EQ(kr_get_port_stats(ltl_, counters), 0);
    const uint32_t written[14] = {1, 5, 3, 6, 2, 7, 11, 15, 14, 17, 13, 18, 8, 19};
    for (uint32_t n = 0; n < KR_PORT_STATS_FIELDS; n++) {
        uint64_t want = 0;
        for (uint32_t s = 0; s < 14; s++)
            if (written[s] == n) want = 1000 + s;
        EXPECT_EQ(kr_get_le64(counters + 8 * n), want) << "counter " << n;
    }
    ASSERT_EQ(data(KR_PORT_DATA_STATS_GET, slots, 128), 0);
    EXPECT_EQ(kr_get_le64(slots + 8 * 6), 0u) << "written to counter 11, read from 12";
}

TEST_F(PortData, VlanViewOfAccessAndTrunkPorts)
{
    ASSERT_NO_FATAL_FAILURE(agent_forward(ltl_, 1));
    ASSERT_TRUE(injected());   // the VLAN change's announcement, before the port changes again
    uint8_t view[64] = {};
    ASSERT_EQ(data(KR_PORT_DATA_VLAN_GET, view, sizeof view), 0);
    EXPECT_EQ(kr_get_le16(view), 1u);
    EXPECT_EQ(kr_get_le16(view + 2), 0u);

    // A trunk forwarding on 10-12 and 20 (VLANs of the switch): two ranges,
    // 12 + 8 bytes asked for.
    for (uint16_t v : {10, 11, 12, 13, 20}) {
        kr_bd_info_t bd{};
        bd.vdc = 1;
        bd.swbd = bd.vlan = v;
        bd.bd_type = KR_BD_TYPE_VLAN;
        ASSERT_EQ(kr_create_bd_info(KR_BD_CREATOR_AGENT, &bd), 0u);
    }
    uint8_t mode[4];
    kr_put_le32(mode, KR_PORT_MODE_TRUNK);
    ASSERT_EQ(kr_set_port_mode(ltl_, mode), 0);
    for (uint16_t v : {10, 11, 12, 20}) {
        kr_port_cbl_state_t st{};
        st.vlan = v;
        st.state = KR_CBL_FWD;
        uint8_t rec[KR_PORT_CBL_STATE_SIZE];
        kr_port_cbl_state_encode(&st, rec);
        ASSERT_EQ(kr_set_port_cbl_state(ltl_, rec), 0);
    }
    ASSERT_EQ(data(KR_PORT_DATA_VLAN_SIZE, nullptr, 0), 0);
    EXPECT_EQ(len_, 20u);
    memset(view, 0, sizeof view);
    ASSERT_EQ(data(KR_PORT_DATA_VLAN_GET, view, 20), 0);
    EXPECT_EQ(kr_get_le16(view + 2), 2u);
    EXPECT_EQ(kr_get_le16(view + 4), 10u);
    EXPECT_EQ(kr_get_le16(view + 6), 12u);
    EXPECT_EQ(kr_get_le16(view + 8), 20u);
    EXPECT_EQ(kr_get_le16(view + 10), 20u);
    // A buffer with room for one range gets one.
    memset(view, 0, sizeof view);
    ASSERT_EQ(data(KR_PORT_DATA_VLAN_GET, view, 8), 0);
    EXPECT_EQ(kr_get_le16(view + 2), 1u);
    EXPECT_EQ(kr_get_le16(view + 8), 0u);
}

TEST_F(PortData, InterfaceIndexAndOpaqueDataEvents)
{
    char text[128] = "veth_if_index=0x0000002a";
    EXPECT_EQ(data(KR_PORT_DATA_IFINDEX_SET, text, (uint32_t)strlen(text) + 1), 0);
    EXPECT_EQ(kr_port_prop_flag[0][0], 1u);
    EXPECT_EQ(kr_pod_seq_flag[0], 1u);
    ASSERT_NE(kr_get_valid_port_entry(49), nullptr);
    EXPECT_EQ(kr_get_valid_port_entry(49)->veth_if_index, 0x2au) << "the port table took the text";

    // A pending change notice of the configuration is cleared by the host's
    // read and handed to the helper world, once.
    kr_veth_port_table[0].change_notify[1] = 1;
    std::vector<uint8_t> config(KRPOD_VIRT_AREA_BYTES), state(KRPOD_VIRT_AREA_BYTES), uplink(KRPOD_UPLINK_AREA_BYTES);
    krpod_set_prop_buf_ptrs(config.data(), state.data(), uplink.data());
    krpod_register_features();
    EXPECT_EQ(data(KR_PORT_DATA_CONFIG_GET, text, sizeof text), 0);
    EXPECT_EQ(kr_veth_port_table[0].change_notify[1], 0u);
    for (int i = 0; i < 200; i++) {
        vmksim_PortInfo info;
        if (vmksim_PortGetInfo(vm_, &info) && info.changeNotify[4] == 1) break;
        usleep(5000);
    }
    vmksim_PortInfo info;
    ASSERT_TRUE(vmksim_PortGetInfo(vm_, &info));
    EXPECT_EQ(info.changeNotify[4], 1u) << "the host told that the port's opaque data changed";
    EXPECT_EQ(data(KR_PORT_DATA_CONFIG_GET, text, sizeof text), 0);

    // A set marks the property and answers what the opaque data's parser said.
    EXPECT_EQ(data(KR_PORT_DATA_STATE_SET, text, sizeof text), 0) << "the text just built parses";
    EXPECT_EQ(kr_port_prop_flag[0][2], 1u);
    strcpy(text, "len=      4;AAAA");
    EXPECT_EQ(data(KR_PORT_DATA_STATE_SET, text, sizeof text), -1);
    krpod_set_prop_buf_ptrs(nullptr, nullptr, nullptr);
}

TEST_F(PortData, ANewVmUuidIsSentAsAnUpdateRecord)
{
    char uuid[KR_ATTACH_UUID_SIZE] = "564d7a2c-11aa-4b2e-9c01-8e7f6d5c4b3a";
    notices().clear();
    ASSERT_EQ(data(KR_PORT_DATA_VM_UUID, uuid, sizeof uuid), 0);
    ASSERT_EQ(notice_types(), std::vector<uint32_t>{31});
    std::vector<uint8_t> rec = last(31);
    ASSERT_EQ(rec.size(), KR_ATTACH_REC_SIZE);
    EXPECT_EQ(rec[KR_ATTACH_OP_OFF], KR_ATTACH_OP_UPDATE);
    EXPECT_EQ(rec[KR_ATTACH_UUID_TYPE_OFF], 1u);
    EXPECT_EQ(rec[KR_ATTACH_PARAM1_OFF], 1u);
    EXPECT_EQ(rec[KR_ATTACH_PARAM2_OFF], 3u);
    EXPECT_EQ(kr_get_le32(rec.data() + KR_ATTACH_DS_PORT_OFF), 1101u);
    EXPECT_EQ(rec[KR_ATTACH_PORT_KIND_OFF], KR_ATTACH_KIND_VM);
    EXPECT_EQ(rec[KR_ATTACH_NIC_NUMBER_OFF], 0xFFu);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec.data() + KR_ATTACH_UUID_OFF)), uuid);
    EXPECT_EQ(rec[KR_ATTACH_CLIENT_NAME_OFF], 0u) << "no name in an update";
    const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x8a, 0x01, 0x01};
    EXPECT_EQ(memcmp(rec.data() + KR_ATTACH_MAC_OFF, mac, 6), 0);
    // A UUID shorter than its field is read no further than the host said.
    char shorter[8] = {'a', 'b', 'c', 'x', 'x', 'x', 'x', 'x'};
    ASSERT_EQ(data(KR_PORT_DATA_VM_UUID, shorter, 3), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(last(31).data() + KR_ATTACH_UUID_OFF)), "abc");
}

// ---- The uplink policy query and the resend -----------------------------------------------------------

TEST_F(PortData, PolicyQueryNamesTheUplinksOfTheNicsDomain)
{
    vmk_PortID vmk = make(VMKSIM_PORT_VMKNIC, "vmk1", "00:50:56:6a:00:01");
    ASSERT_EQ(vmksim_PortConnect(vmk), VMK_OK);
    uint32_t vmk_ltl = kr_veth_port_dev_to_ltl(vmk);
    char names[32][32] = {};
    wyr_port_query_t q{vmk, 7, 5, names, 32};
    // No uplink in the bridge domain of the NIC's VLAN.
    ASSERT_NO_FATAL_FAILURE(agent_forward(vmk_ltl, 1));
    EXPECT_EQ(wyr_port_query_cb(vmk, &q, 1064), 0xbad0001u);
    EXPECT_EQ(q.uplink_count, 0u);

    for (const char *n : {"vmnic1", "vmnic3"}) {
        vmk_PortID u = make(VMKSIM_PORT_UPLINK, n, "00:1b:21:0a:0b:09");
        ASSERT_EQ(vmksim_PortConnect(u), VMK_OK);
        ASSERT_NO_FATAL_FAILURE(agent_forward(kr_phys_port_dev_to_ltl(u), 1));
    }
    q.uplink_count = 5;
    EXPECT_EQ(wyr_port_query_cb(vmk, &q, 1064), 0u);
    EXPECT_EQ(q.uplink_count, 2u);
    EXPECT_STREQ(names[0], "vmnic1");
    EXPECT_STREQ(names[1], "vmnic3");
    EXPECT_EQ(q.static_pc, 0u) << "no static port channel among them";
    // Native VLAN test of the port data hook: the host kernel NIC shares VLAN 1 with the uplinks.
    EXPECT_EQ(wyr_check_if_vmk_vlan_is_uplink_native_vlan(vmk), 0u);
    EXPECT_EQ(wyr_check_if_vmk_vlan_is_uplink_native_vlan(vm_), KR_HOST_FAIL) << "not a host kernel NIC";
    uint8_t view[16] = {};
    ASSERT_EQ(data(KR_PORT_DATA_VLAN_GET, view, sizeof view, vmk), 0);
    EXPECT_EQ(kr_get_le16(view), 0u) << "reported as VLAN 0";
}

TEST_F(PortData, TheResendAttachesEveryConnectedPortAgain)
{
    ASSERT_EQ(state(KR_PORT_PORTGROUP, vm_, 1, "", "pg-web"), 0);
    vmk_PortID u = make(VMKSIM_PORT_UPLINK, "vmnic2", "00:1b:21:0a:0b:02");
    ASSERT_EQ(vmksim_PortConnect(u), VMK_OK);
    ASSERT_NO_FATAL_FAILURE(port_mac(u));
    ASSERT_EQ(state(KR_PORT_PORTGROUP, u, 0, "", "pg-uplinks"), 0);
    for (vmk_PortID p : {vm_, u}) ASSERT_EQ(vmksim_PortEnable(p), VMK_OK);
    const kr_dpa_op_t *op = kr_dpa_op_table_lookup(154);
    ASSERT_NE(op, nullptr);
    notices().clear();
    uint8_t word[4] = {};
    EXPECT_EQ(op->handler(1, word, nullptr), 0u);
    EXPECT_TRUE(notices().empty()) << "only argument 2 asks for the resend";
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        notices().clear();
        EXPECT_EQ(op->handler(2, word, nullptr), 0u);
        std::vector<std::string> kinds;
        for (const Notice &n : notices())
            if (n.type == 2) kinds.push_back(std::to_string(n.data[KR_ATTACH_PORT_KIND_OFF]));
        EXPECT_EQ(kinds, (std::vector<std::string>{"4", "1"})) << "the virtual port, then the uplink";
    }
}

}  // namespace
