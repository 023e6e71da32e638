// The port state hook as the host's portset drives it: a port connected,
// linked up, down and up again sends the agent the notifications and the
// attach record of its kind; the attach status a port keeps of a failed
// attach; connect's slots and refusals; link down; disconnect and its detach
// record; the uplink's link-up (its announcement after a link down, its
// offloads) and the uplink timer's pass.
#include "hostports_test_util.h"
#include "kr_platform_nic.h"
#include "krport_link.h"
#include "krport_stats.h"
#include "krportchannel.h"

// rq9v records the portset handle its port operations hold (its own header is private).
namespace rq9v {
int wyr_lock_port(uint32_t port, uint32_t type);
void wyr_unlock_port(uint32_t port);
}  // namespace rq9v

namespace {

using namespace hostports_test;

constexpr uint32_t kHdlMutable = 3;

const uint8_t kMacWeb[6] = {0x00, 0x50, 0x56, 0x8a, 0x01, 0x01};

class PortState : public PortHooks {};

// ---- Event sequences ------------------------------------------------------------------------------

TEST_F(PortState, EachKindOfPortSendsItsNotificationsAndAttachRecord)
{
    struct Case {
        const char *name;
        vmksim_PortKind kind;
        const char *mac;
        const char *dv;
        const char *uuid;
        const char *pg;
        const char *golden;
        // Notifications of CONNECTED, LINKUP, LINKDOWN, LINKUP.
        std::vector<std::vector<uint32_t>> steps;
    };
    const Case cases[] = {
        {"vmk3", VMKSIM_PORT_VMKNIC, "00:50:56:6a:00:03", "1003", "", "pg-management", "attach_vmk3",
         {{}, {2}, {}, {}}},
        {"vswif0", VMKSIM_PORT_VNIC, "00:50:56:6a:00:10", "1010", "", "pg-console", "attach_vswif0",
         {{}, {2}, {}, {}}},
        {"web01.eth1", VMKSIM_PORT_VNIC, "00:50:56:8a:01:01", "1101", kVmUuid, "pg-web", "attach_web01_eth1",
         {{}, {2}, {}, {}}},
        // An uplink is announced when connected (23) and attached at link up
        // (2 and 23 from the port-up hook); its link coming back is 24.
        {"vmnic2", VMKSIM_PORT_UPLINK, "00:1b:21:0a:0b:02", "", "", "pg-uplinks", "attach_vmnic2",
         {{23}, {2, 23}, {}, {24}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool uplink = c.kind == VMKSIM_PORT_UPLINK;
        vmk_PortID p = make(c.kind, c.name, c.mac, c.dv, c.uuid);
        notices().clear();
        ASSERT_EQ(vmksim_PortConnect(p), VMK_OK);
        EXPECT_EQ(notice_types(), c.steps[0]);
        // The first port-group name is only kept.
        EXPECT_EQ(state(KR_PORT_PORTGROUP, p, uplink ? 0 : 1, "", c.pg), 0);
        if (!uplink) {
            ASSERT_NO_FATAL_FAILURE(port_mac(p));
        }
        ASSERT_TRUE(injected());   // what the connect sent is counted
        notices().clear();
        ASSERT_EQ(vmksim_PortEnable(p), VMK_OK);
        EXPECT_EQ(notice_types(), c.steps[1]);
        std::vector<uint8_t> attach = last(2);
        std::vector<uint8_t> want = golden_record(c.golden);
        ASSERT_EQ(want.size(), KR_ATTACH_REC_SIZE);
        if (!uplink) {
            // rq9v's port update at the connect set the port's MAC, which was
            // announced: a broadcast of 60 bytes from the port, dropped as the
            // port forwards on no VLAN yet. The record counts it.
            uint8_t *stats = want.data() + KR_ATTACH_STATS_OFF;
            kr_put_le64(stats + KR_PORT_STATS_RX_PACKETS_OFF, 1);
            kr_put_le64(stats + KR_PORT_STATS_RX_PACKETS_OFF + 16, 1);   // broadcast packets
            kr_put_le64(stats + KR_PORT_STATS_RX_BYTES_OFF, 60);
            kr_put_le64(stats + KR_PORT_STATS_RX_BYTES_OFF + 24, 60);    // broadcast bytes
            kr_put_le64(stats + KR_PORT_STATS_RX_DROPS_OFF, 1);
        }
        EXPECT_EQ(attach, want) << record_diff(attach, want);
        uint32_t slot = kr_get_port_table_index(p, uplink ? KR_PORT_KIND_PHYS : KR_PORT_KIND_VIRT);
        ASSERT_NE(slot, KR_NO_SLOT);
        EXPECT_EQ(uplink ? kr_phys_port_table[slot].attach_status : kr_veth_port_table[slot].attach_status,
                  KR_ATTACH_SENT);
        notices().clear();
        ASSERT_EQ(vmksim_PortDisable(p), VMK_OK);
        EXPECT_EQ(notice_types(), c.steps[2]);
        notices().clear();
        ASSERT_EQ(vmksim_PortEnable(p), VMK_OK);
        EXPECT_EQ(notice_types(), c.steps[3]);
        if (uplink) {
            std::vector<uint8_t> up_again = last(24);
            ASSERT_EQ(up_again.size(), 8u);
            EXPECT_EQ(kr_get_le32(up_again.data()), KR_PHYS_LTL_BASE + 2);
            EXPECT_EQ(kr_get_le32(up_again.data() + 4), 0u);
        }
    }
}

TEST_F(PortState, AFailedAttachLeavesItsStatusAndThePortWaiting)
{
    struct Case {
        const char *what;
        uint32_t status;
        bool agent_up;
        const char *pg;
        bool port_entry;    // the port table's entry of the LTL stays valid
        bool table;         // the port table answers
        bool record_mac;    // the port-up record carries the MAC
        int send;           // what the agent's end answers
        size_t attaches;
    };
    const Case cases[] = {
        {"agent not up", KR_ATTACH_AGENT_DOWN, false, "pg-web", true, true, true, 0, 0},
        {"the port's MAC cannot be read", KR_ATTACH_MAC_READ_FAILED, true, "pg-web", true, false, false, 0, 0},
        {"the port's MAC cannot be set", KR_ATTACH_MAC_SET_FAILED, true, "pg-web", false, true, true, 0, 0},
        {"an all-zero MAC", KR_ATTACH_ZERO_MAC, true, "pg-web", true, true, false, 0, 0},
        {"no port profile", KR_ATTACH_NO_PROFILE, true, "", true, true, true, 0, 0},
        {"the notification not sent", KR_ATTACH_SEND_FAILED, true, "pg-web", true, true, true, -1, 0},
        {"sent", KR_ATTACH_SENT, true, "pg-web", true, true, true, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vmk_PortID p = make(VMKSIM_PORT_VNIC, "web01.eth1", "00:50:56:8a:01:01", "1101", kVmUuid);
        ASSERT_EQ(state(KR_PORT_CONNECTED, p, 1), 0);
        const uint32_t ltl = kr_veth_port_dev_to_ltl(p);
        kr_veth_port_entry_t &e = kr_veth_port_table[ltl - KR_VETH_LTL_BASE];
        kr_put_text(reinterpret_cast<uint8_t *>(e.pg_name), sizeof e.pg_name, c.pg);
        e.vm_info_set = 1;   // waiting for its first attach, as its link-up leaves it
        if (!c.port_entry) {
            // Connect keeps the entry for reuse and a present port's entry outlives one
            // destroy; drop both so the entry really goes and setting the MAC on it fails.
            kr_get_valid_port_entry(ltl)->connect_reuse = 0;
            kr_get_valid_port_entry(ltl)->present = 0;
            ASSERT_EQ(kr_destroy_port(ltl, nullptr), 0);
            ASSERT_EQ(kr_get_valid_port_entry(ltl), nullptr);
        }
        agent(c.agent_up);
        notices().clear();
        dp_test::notify_refuse(c.send != 0);   // the agent's device takes nothing: the send fails
        wyr_mac_update_t up{};
        up.port_id = p;
        up.dv_port_id = 1101;
        if (c.record_mac) memcpy(up.mac, kMacWeb, 6);
        kr_port_entry_t *table = kr_port_table_p;
        if (!c.table) kr_port_table_p = nullptr;
        EXPECT_EQ(wyr_portset_notify_up(&up), 0);
        kr_port_table_p = table;
        EXPECT_EQ(e.attach_status, c.status);
        size_t attaches = 0;
        for (const Notice &n : notices()) attaches += n.type == 2;
        EXPECT_EQ(attaches, c.attaches);
        bool attached = c.status == KR_ATTACH_SENT || c.status == KR_ATTACH_SEND_FAILED;
        if (c.agent_up && !attached) {
            EXPECT_EQ(e.vm_info_set, 1) << "back to waiting: the next port-up tries again";
            EXPECT_EQ(e.attach_sent, 0);
        }
        dp_test::notify_refuse(false);
        agent(true);
        if (c.port_entry) {
            EXPECT_EQ(state(KR_PORT_DISCONNECTED, p, 1), 0);
        }
        kr_veth_port_table_remove((int32_t)(ltl - KR_VETH_LTL_BASE));
        if (!c.port_entry) kr_veth_port_table_add(ltl - KR_VETH_LTL_BASE, 0, nullptr);
        vmksim_PortRemove(p);
    }
}

// ---- Connect -----------------------------------------------------------------------------------------

TEST_F(PortState, ConnectGivesSlotsAndAFullTableKeepsAPortsOwn)
{
    ASSERT_EQ(wyr_set_max_ports(2), 0u);
    vmk_PortID a = make(VMKSIM_PORT_VNIC, "a.eth0", "02:00:00:00:00:0a");
    vmk_PortID b = make(VMKSIM_PORT_VNIC, "b.eth0", "02:00:00:00:00:0b");
    vmk_PortID c = make(VMKSIM_PORT_VNIC, "c.eth0", "02:00:00:00:00:0c");
    EXPECT_EQ(state(KR_PORT_CONNECTED, a, 1), 0);
    EXPECT_EQ(state(KR_PORT_CONNECTED, b, 1), 0);
    EXPECT_EQ(kr_veth_port_dev_to_ltl(a), 49u);
    EXPECT_EQ(kr_veth_port_dev_to_ltl(b), 50u);

    // Every slot taken: a new port is refused and the agent told why.
    notices().clear();
    EXPECT_EQ(state(KR_PORT_CONNECTED, c, 1), -1);
    std::vector<uint8_t> syslog = last(8);
    ASSERT_EQ(syslog.size(), KR_SYSLOG_NOTIFY_SIZE);
    char text[KR_SYSLOG_TEXT_SIZE];
    kr_get_text(syslog.data() + KR_SYSLOG_TEXT_OFF, sizeof text, text);
    EXPECT_EQ(std::string(text), "wyr_netif_port_state_cb: connect - Cannot add virtual port " + std::to_string(c) +
                                     ". Max number of veths(2-300) exceeded");
    EXPECT_EQ(kr_veth_port_dev_to_ltl(c), 0u);

    // A port that holds a slot connects again and keeps it.
    EXPECT_EQ(state(KR_PORT_CONNECTED, a, 1), 0);
    EXPECT_EQ(kr_veth_port_dev_to_ltl(a), 49u);
    kr_max_veth_ports = KR_MAX_VETH_PORTS_LIMIT;
}

TEST_F(PortState, ConnectOfDevicePortsUplinksAndDvPortTexts)
{
    // Layer-2 device names (the prefix alone or with 0 to 8) are set up at link up.
    for (const char *name : {"_$none$l2", "_$none$l20", "_$none$l28"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(state(KR_PORT_CONNECTED, 0x7001, 1, name), 0);
        EXPECT_EQ(kr_veth_port_dev_to_ltl(0x7001), 0u);
    }
    EXPECT_EQ(state(KR_PORT_CONNECTED, 0x7001, 1, "_$none$l29"), 0);
    EXPECT_EQ(kr_veth_port_dev_to_ltl(0x7001), 49u) << "9 and more: an ordinary virtual port";

    // The distributed-switch port id text of the host: a number is stored, anything else is not.
    vmk_PortID d = make(VMKSIM_PORT_VNIC, "d.eth0", "02:00:00:00:00:0d", "123");
    vmk_PortID e = make(VMKSIM_PORT_VNIC, "e.eth0", "02:00:00:00:00:0e", "abc");
    ASSERT_EQ(vmksim_PortConnect(d), VMK_OK);
    ASSERT_EQ(vmksim_PortConnect(e), VMK_OK);
    EXPECT_EQ(kr_veth_port_get_dv_port(d), 123u);
    EXPECT_EQ(kr_veth_port_get_dv_port(e), KR_NO_DV_PORT);

    // An uplink without a client name gets no slot; once it has one, a second
    // connect keeps its LTL and announces it again.
    log_clear();
    notices().clear();
    EXPECT_EQ(state(KR_PORT_CONNECTED, 0x7100, 0), 0);
    EXPECT_EQ(kr_phys_port_dev_to_ltl(0x7100), 0u);
    EXPECT_EQ(log_count("wyr_netif_port_state_cb: Can't find ltl for portID 28928"), 1);
    EXPECT_TRUE(notice_types().empty());
    EXPECT_EQ(state(KR_PORT_CONNECTED, 0x7100, 0, "vmnic5"), 0);
    EXPECT_EQ(state(KR_PORT_CONNECTED, 0x7100, 0, "vmnic5"), 0);
    EXPECT_EQ(notice_types(), (std::vector<uint32_t>{23, 23}));
    EXPECT_EQ(kr_get_le32(last(23).data()), 22u);

    // Out-of-range states change nothing.
    for (uint32_t st : {6u, 7u}) {
        log_clear();
        EXPECT_EQ(state(st, 0x7100, 0), 0);
        EXPECT_EQ(log_count("Invalid port state " + std::to_string(st) + " given to wyr"), 1);
    }
    EXPECT_STREQ(kr_port_state_text(5), "UPLINK_CONNECT");
    EXPECT_STREQ(kr_port_state_text(7), "OUT OF RANGE");
}

// ---- Link down and disconnect ------------------------------------------------------------------------

TEST_F(PortState, LinkDownAndDisconnectOfVirtualPortsAndUplinks)
{
    // Link down of an uplink without a slot is only logged.
    log_clear();
    EXPECT_EQ(state(KR_PORT_LINKDOWN, 0x7200, 0), 0);
    EXPECT_EQ(log_count("wyr_netif_port_state_cb/3806: Cannot find local port to remove for PID 29184"), 1);

    vmk_PortID v = make(VMKSIM_PORT_VNIC, "vswif0", "00:50:56:6a:00:10", "1010");
    vmk_PortID w = make(VMKSIM_PORT_VNIC, "web01.eth1", "00:50:56:8a:01:01", "1101", kVmUuid);
    vmk_PortID u = make(VMKSIM_PORT_UPLINK, "vmnic2", "00:1b:21:0a:0b:02");
    vmk_PortID filler = make(VMKSIM_PORT_VNIC, "filler", "02:00:00:00:00:01");
    for (vmk_PortID p : {filler, v, w, u}) ASSERT_EQ(vmksim_PortConnect(p), VMK_OK);
    EXPECT_EQ(state(KR_PORT_PORTGROUP, v, 1, "", "pg-console"), 0);
    EXPECT_EQ(state(KR_PORT_PORTGROUP, w, 1, "", "pg-web"), 0);
    EXPECT_EQ(state(KR_PORT_PORTGROUP, u, 0, "", "pg-uplinks"), 0);
    for (vmk_PortID p : {v, w, u}) ASSERT_EQ(vmksim_PortEnable(p), VMK_OK);
    ASSERT_TRUE(injected());   // the virtual ports' MAC announcements are counted before the stats are set
    const uint32_t ltl_w = kr_veth_port_dev_to_ltl(w);
    EXPECT_EQ(kr_platform_is_veth_enabled(ltl_w), 1u);
    kr_port_prop_flag[ltl_w - KR_VETH_LTL_BASE][1] = 1;

    ASSERT_EQ(vmksim_PortDisable(w), VMK_OK);
    EXPECT_EQ(kr_platform_is_veth_enabled(ltl_w), 2u);
    EXPECT_EQ(kr_get_valid_port_entry(ltl_w)->pod_link_state, 0u);
    EXPECT_EQ(kr_port_prop_flag[ltl_w - KR_VETH_LTL_BASE][1], 0u) << "the opaque-data flags start again";
    ASSERT_EQ(vmksim_PortDisable(u), VMK_OK);
    EXPECT_EQ(kr_phys_port_table[2].link_state, 2u);
    EXPECT_EQ(kr_phys_port_table[2].netqueue_filter, 1u);

    // Disconnect: the detach record, then the slot goes.
    struct Case {
        vmk_PortID port;
        uint32_t type;
        const char *golden;
    };
    for (const Case &c : {Case{v, 1, "detach_vswif0"}, Case{w, 1, "detach_web01_eth1"}, Case{u, 0, "detach_vmnic2"}}) {
        SCOPED_TRACE(c.golden);
        // The record carries the port's counters as they stand at the disconnect
        // (set here; with no traffic since, the rates recomputed stay 0).
        uint8_t stats[KR_PORT_STATS_SIZE] = {};
        for (uint32_t i = 0; i < KR_PORT_STATS_FIELDS; i++) kr_put_le64(stats + 8 * i, 1000 + i);
        for (size_t off : {KR_PORT_STATS_RX_BYTE_RATE_OFF, KR_PORT_STATS_RX_PACKET_RATE_OFF,
                           KR_PORT_STATS_TX_BYTE_RATE_OFF, KR_PORT_STATS_TX_PACKET_RATE_OFF})
            kr_put_le64(stats + off, 0);
        ASSERT_EQ(kr_set_port_stats(kr_port_dev_to_ltl(c.port), stats), 0);
        notices().clear();
        ASSERT_EQ(vmksim_PortDisconnect(c.port), VMK_OK);
        EXPECT_EQ(notice_types(), std::vector<uint32_t>{2});
        std::vector<uint8_t> want = golden_record(c.golden);
        ASSERT_EQ(want.size(), KR_ATTACH_REC_SIZE);
        memcpy(want.data() + KR_ATTACH_STATS_OFF, stats, KR_ATTACH_STATS_SIZE);
        EXPECT_EQ(last(2), want) << record_diff(last(2), want);
        EXPECT_EQ(kr_port_dev_to_ltl(c.port), 0u);
        // A second disconnect finds nothing.
        log_clear();
        EXPECT_EQ(state(KR_PORT_DISCONNECTED, c.port, c.type), -1);
        EXPECT_EQ(log_count(c.type == 0 ? "/3946: Cannot find local port to remove" : "/3981: Cannot find local port to remove"),
                  1);
    }
    EXPECT_EQ(kr_uplk_port_table_remove(u), -1) << "out of the platform's uplink table";
    EXPECT_EQ(kr_get_valid_port_entry(KR_PHYS_LTL_BASE + 2), nullptr)
        << "no other uplink forwards the control VLAN: the last control uplink's entry goes";
}

// ---- Uplink link-up --------------------------------------------------------------------------------

TEST_F(PortState, UplinkLinkUpAnnouncesAComebackOnceAndNegotiatesItsOffloads)
{
    vmk_PortID u = make(VMKSIM_PORT_UPLINK, "vmnic4", "00:1b:21:0a:0b:04");
    // A link-up without a slot gives one, as a connect with the name would.
    EXPECT_EQ(state(KR_PORT_LINKUP, u, 0, "vmnic4"), 0);
    EXPECT_EQ(kr_phys_port_dev_to_ltl(u), 21u);
    EXPECT_EQ(kr_phys_port_table[4].link_state, 1u);
    EXPECT_EQ(kr_uplink_timer_running.load(), 1u);
    // The control and packet VLANs' receive filters set again, as the port table traces it.
    kr_debug_print_krporttable = KR_DEBUG_ALL;
    auto filter_calls = [] { return log_count("kr_set_or_clear_ctrl_pkt_netqueue_filters: set_flag=1"); };
    const int before = filter_calls();

    // No link-down before it: no announcement, no filters.
    notices().clear();
    EXPECT_EQ(state(KR_PORT_LINKUP, u, 0, "vmnic4"), 0);
    EXPECT_TRUE(notice_types().empty());
    EXPECT_EQ(filter_calls(), before);

    // Link down, a link-change report of link down, link up: the filters come
    // back, the agent heard of the link already.
    EXPECT_EQ(state(KR_PORT_LINKDOWN, u, 0), 0);
    wyr_link_rec_t down{u, 0, 1, 10000, 2};
    wyr_link_change(&down);
    notices().clear();
    EXPECT_EQ(state(KR_PORT_LINKUP, u, 0, "vmnic4"), 0);
    EXPECT_EQ(notice_types(), std::vector<uint32_t>{}) << "no 24 after a link-change report";
    EXPECT_EQ(filter_calls(), before + 1);
    EXPECT_EQ(kr_phys_port_table[4].link_state, 2u) << "a known link state is left to the link reports";

    // Link down and up with no report between: 24 with the LTL.
    wyr_link_rec_t up_rec{u, 0, 1, 10000, 1};
    wyr_link_change(&up_rec);
    EXPECT_EQ(state(KR_PORT_LINKDOWN, u, 0), 0);
    notices().clear();
    EXPECT_EQ(state(KR_PORT_LINKUP, u, 0, "vmnic4"), 0);
    EXPECT_EQ(notice_types(), std::vector<uint32_t>{24});
    EXPECT_EQ(filter_calls(), before + 2);
    kr_debug_print_krporttable = KR_DEBUG_DEFAULT;
}

TEST_F(PortState, UplinkOffloadsFollowWhatTheHostGrants)
{
    struct Case {
        const char *what;
        uint64_t hw_caps;
        uint32_t uplink_caps;
        uint32_t features;
        uint32_t flags;
        bool requested_rss;
    };
    const Case cases[] = {
        {"no VXLAN offload in the hardware", 0, 1u << 25, 4, 0, false},
        {"VXLAN offload, upstream switch capable, RSS", 0x1000000, 1u << 25, 4, 0x3, true},
        {"VXLAN offload without the upstream switch", 0x1000000, 0, 4, 0x2, true},
        {"a device without RSS", 0x1000000, 1u << 25, 8, 0x1, true},
    };
    uint32_t n = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        vmksim_PortSpec desc;
        desc.kind = VMKSIM_PORT_UPLINK;
        std::string name = "vmnic" + std::to_string(10 + n++);
        desc.clientName = name;
        desc.mac[5] = (uint8_t)n;
        desc.hwCapsSupported = c.hw_caps;
        desc.uplinkCaps = c.uplink_caps;
        desc.uplinkFeatures = c.features;
        vmk_PortID u = 0;
        ASSERT_EQ(vmksim_PortCreate("dvs0", desc, &u), VMK_OK);
        ASSERT_EQ(vmksim_PortConnect(u), VMK_OK);
        ASSERT_EQ(vmksim_PortEnable(u), VMK_OK);
        kr_port_entry_t *e = kr_get_valid_port_entry(kr_phys_port_dev_to_ltl(u));
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->uplink_offload_flags, c.flags);
        vmksim_PortInfo info;
        ASSERT_TRUE(vmksim_PortGetInfo(u, &info));
        EXPECT_EQ((info.devCaps & 0x1000000) != 0, c.hw_caps != 0) << "the host is asked for the cap only when it has it";
        bool rss = false;
        for (const std::string &call : vmksim_PortCalls(u)) rss = rss || call == "vmk_PortRequestUplinkFeature 0x4";
        EXPECT_EQ(rss, c.requested_rss);
    }
}

// ---- The uplink timer --------------------------------------------------------------------------------

TEST_F(PortState, TheUplinkTimerReportsLinksTheHostChanged)
{
    vmk_PortID a = make(VMKSIM_PORT_UPLINK, "vmnic1", "00:1b:21:0a:0b:01");
    vmk_PortID b = make(VMKSIM_PORT_UPLINK, "vmnic3", "00:1b:21:0a:0b:03");
    for (vmk_PortID p : {a, b}) {
        ASSERT_EQ(vmksim_PortConnect(p), VMK_OK);
        ASSERT_EQ(vmksim_PortEnable(p), VMK_OK);
        ASSERT_NO_FATAL_FAILURE(port_mac(p));
    }
    ASSERT_EQ(kr_uplink_timer_running.load(), 1u);

    // Nothing changed: the pass reports nothing and leaves the timer idle.
    log_clear();
    EXPECT_EQ(kr_process_uplink_timer_pass(), 0);
    EXPECT_EQ(log_count("state:          "), 0);
    EXPECT_EQ(kr_uplink_timer_running.load(), 0u);

    // Both went down at the host behind the table's back: two LINKDOWNs in
    // slot order, no new arming.
    vmk_LinkStatus down{VMK_LINK_STATE_DOWN, 0, VMK_LINK_DUPLEX_FULL};
    for (vmk_PortID p : {a, b}) {
        ASSERT_EQ(vmksim_PortSetLink(p, down), VMK_OK);
        kr_phys_port_table[kr_get_port_table_index(p, KR_PORT_KIND_PHYS)].link_state = 1;
    }
    log_clear();
    EXPECT_EQ(kr_process_uplink_timer_pass(), 0);
    EXPECT_EQ(log_count("state:          3  LINKDOWN"), 2);
    std::vector<std::string> lines = log_lines();
    auto first = [&](const std::string &needle) {
        for (size_t i = 0; i < lines.size(); i++)
            if (lines[i].find(needle) != std::string::npos) return i;
        return lines.size();
    };
    EXPECT_LT(first("(ltl = 18)"), first("(ltl = 20)"));
    EXPECT_EQ(kr_phys_port_table[1].link_state, 2u);
    EXPECT_EQ(kr_uplink_timer_running.load(), 0u);

    // Up again: a LINKUP, which arms the timer once more.
    vmk_LinkStatus up{VMK_LINK_STATE_UP, 10000, VMK_LINK_DUPLEX_FULL};
    ASSERT_EQ(vmksim_PortSetLink(a, up), VMK_OK);
    kr_phys_port_table[1].link_state = 2;
    log_clear();
    EXPECT_EQ(kr_process_uplink_timer_pass(), 0);
    EXPECT_EQ(log_count("state:          2  LINKUP"), 1);
    EXPECT_EQ(kr_uplink_timer_running.load(), 1u);

    // A processor that already holds the uplink's portset ends the pass at that
    // uplink, whose new state is kept all the same.
    ASSERT_EQ(vmksim_PortSetLink(a, down), VMK_OK);
    kr_phys_port_table[1].link_state = 1;
    vmk_Portset *ps = nullptr;
    ASSERT_EQ(wyr_acquire_pslock(a, 2, &ps), 0u);
    ASSERT_EQ(rq9v::wyr_lock_port(a, kHdlMutable), 1) << "recorded as a port operation of rq9v records it";
    log_clear();
    EXPECT_EQ(kr_process_uplink_timer_pass(), -1);
    rq9v::wyr_unlock_port(a);
    wyr_release_pslock(&ps);
    EXPECT_EQ(log_count("Unexpected hdl type"), 1);
    EXPECT_EQ(kr_phys_port_table[1].link_state, 2u);
    EXPECT_EQ(log_count("state:          "), 0);

    // The timer itself, one second after it was armed.
    kr_uplink_timer_start();
    ASSERT_TRUE(vmksim_ClockAdvance(1000000));
    EXPECT_EQ(kr_uplink_timer_running.load(), 0u);
}

// ---- The agent's administrative state of a virtual NIC ---------------------------------------------------

TEST_F(PortState, AVirtualNicTheAgentSetsDownIsDownAtTheHost)
{
    vmk_PortID p = make(VMKSIM_PORT_VNIC, "web01.eth1", "00:50:56:8a:01:01", "1101", kVmUuid);
    ASSERT_EQ(vmksim_PortConnect(p), VMK_OK);
    ASSERT_EQ(vmksim_PortEnable(p), VMK_OK);
    const uint32_t ltl = kr_veth_port_dev_to_ltl(p);
    ASSERT_NE(ltl, 0u);
    auto admin = [&](uint32_t arg, uint32_t state) {
        uint8_t word[4];
        kr_put_le32(word, state);
        return kr_set_port_admin_state(arg, word);
    };
    auto host_up = [&] {
        vmksim_PortInfo info;
        EXPECT_TRUE(vmksim_PortGetInfo(p, &info));
        return info.vnicLinkUp;
    };
    // Down in both views (the agent's and the module's own): the host's link goes down.
    ASSERT_EQ(admin(ltl | KR_LTL_PRIV_FLAG, KR_PORT_STATE_DOWN), 0);
    ASSERT_EQ(admin(ltl, KR_PORT_STATE_DOWN), 0);
    EXPECT_EQ(host_up(), 0u) << "state 2 is down, not a non-zero 'up'";
    ASSERT_EQ(admin(ltl, KR_PORT_STATE_UP), 0);
    EXPECT_EQ(host_up(), 1u);
}

}  // namespace
