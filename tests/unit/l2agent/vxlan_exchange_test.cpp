// The whole exchange of MAC distribution in the agent's test environment:
// supervisor A configures a distributing segment, the host's VTEP interface
// (a vmknic the data path made its overlay interface) is reported, frames
// from two virtual ports (injected through the host's control socket) become
// reports with the chosen VTEP and the ports' global indexes, the answer
// ticks them off, remote MACs pushed by A are
// installed as the data path shows them, a version mismatch with A's resend
// and clear-stale notice removes exactly the remote MACs left out, and a
// reset with the mode on again reports every local MAC once more.
#include <cstring>

#include <unistd.h>

#include "kr_bytes.h"
#include "krcmd.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "rix_cli.h"
#include "vxlan_env.h"

namespace {

using namespace vxlan_test;

constexpr uint32_t kSwbd = 4900, kSegId = 9900, kVtepIp = 0x0A141E01;
constexpr uint32_t kPorts[2] = {50, 51};        // vm1.eth0, vm2.eth0
constexpr uint32_t kOpcVtepInfo = 148552;

// A debug row's output, as "show vxlan mac-table" prints it.
std::string debug_line(const std::string &line)
{
    fflush(stdout);
    testing::internal::CaptureStdout();
    krcmd_parse_multiple(pekdpa_cmd_list, line.c_str(), (int)line.size(), 0);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

mac6 port_mac(uint32_t ltl) { return {0x00, 0x50, 0x56, 0xaa, 0x00, uint8_t(ltl - 49)}; }

std::string hex(const std::vector<uint8_t> &b)
{
    std::string s;
    for (uint8_t c : b) {
        char h[3];
        snprintf(h, sizeof h, "%02x", c);
        s += h;
    }
    return s;
}

class VxlanExchange : public VxEnv {
protected:
    void TearDown() override
    {
        vxlan_stop_macdistr_timers();
        destroy_bds();
        VxEnv::TearDown();
    }
    // Supervisor A's bridge-domain message making the distributing segment.
    void configure_segment()
    {
        sup_peer::bd_info b;
        b.swbd = kSwbd;
        b.type = 1;
        b.vdc = 1;
        b.segid = kSegId;
        b.mcast_ip = 0xEF010203;
        b.vff_mode = 1;
        b.name = "exchange";
        b.cfg_flags = 0x3;
        sup_peer::bd_config c;
        c.is_create = 1;
        c.token = 5;
        c.bds = {b};
        ASSERT_EQ(call(kr_l2_agent_bd_config, MTS_OPC_RIX_MGR_BD_CONFIG, sup_peer::build_bd_config(c)), 0);
        sup_peer::bd_config out;
        ASSERT_TRUE(sup_peer::parse_bd_config(Env::answer(), &out));
        ASSERT_EQ(out.bds.size(), 1u);
        ASSERT_EQ(out.bds[0].status, 0u);
        hwbd_ = hwbd_of(kSwbd);
        ASSERT_NE(hwbd_, 0u);
    }
    // The two ports access ports of the segment, as the port agent makes them.
    void ports_into_segment()
    {
        for (uint32_t ltl : kPorts) {
            ASSERT_EQ(dp_set32(KR_OP_SET_PORT_IF_INDEX, ltl, lveth_if(ltl)), 0);
            ASSERT_EQ(dp_set32(KR_OP_SET_PORT_SW_BD, ltl, kSwbd), 0);
            ASSERT_EQ(dp_set32(KR_OP_ADD_BD_PORT, hwbd_, ltl), 0);
            uint8_t cbl[6] = {};
            kr_put_le16(cbl, (uint16_t)kSwbd);
            cbl[2] = 1;
            ASSERT_EQ(dp(KR_OP_SET_PORT_CBL_STATE, ltl, KR_DPA_COPY_IN, cbl, sizeof cbl), 0);
            attach_acked(ltl, veth_if(400 + ltl));
        }
    }
    // A frame from each port's own address, injected at the port.
    void frames_from_ports()
    {
        for (uint32_t ltl : kPorts) {
            std::vector<uint8_t> f(60, 0);
            memset(f.data(), 0xff, 6);
            const mac6 m = port_mac(ltl);
            memcpy(f.data() + 6, m.data(), 6);
            f[12] = 0x88;
            f[13] = 0xb5;
            const std::string name = "vm" + std::to_string(ltl - 49) + ".eth0";
            ASSERT_EQ(ctl("port inject " + name + " " + hex(f)), "ok\n");
        }
        for (int tries = 0; tries < 100; tries++) {
            if (lookup_mac(hwbd_, port_mac(kPorts[0])) && lookup_mac(hwbd_, port_mac(kPorts[1]))) return;
            usleep(10000);
        }
        FAIL() << "the data path did not learn the ports' addresses";
    }
    static sup_peer::mac_entry remote(uint32_t i, uint32_t op = VXLAN_MAC_OP_INSERT)
    {
        sup_peer::mac_entry e;
        e.op = op;
        e.if_index = veth_if(3000 + i);
        e.module = kCard + 2;
        const mac6 m = mac_n(i, 0x77);
        std::copy(m.begin(), m.end(), e.mac.begin());
        e.vtep_addr.v4 = 0x0A141E80 + i;
        return e;
    }
    int push(uint32_t opcode, const std::vector<sup_peer::mac_entry> &macs, uint32_t version = 0)
    {
        sup_peer::swbd_macs bd;
        bd.swbd = kSwbd;
        bd.flags = 2;
        bd.version = version;
        bd.has_list = true;
        bd.macs = macs;
        sup_peer::mac_update u;
        u.msg_type = 1;
        u.bds = {bd};
        bytes p = sup_peer::build_mac_update(u);
        agent_env::fake_msg m(kA);
        return vxlan_update_sw_installed_macs(&m.msg, opcode, p.data(), (uint32_t)p.size());
    }
    // The entries keltar shows for the segment, by type.
    size_t shown(const std::string &type, const mac6 &m)
    {
        const std::string out = keltar("show l2 segment " + std::to_string(kSegId));
        char t[18];
        snprintf(t, sizeof t, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
        size_t n = 0;
        for (size_t at = out.find(t); at != std::string::npos; at = out.find(t, at + 1)) {
            size_t bol = out.rfind('\n', at);
            std::string line = out.substr(bol == std::string::npos ? 0 : bol + 1, at - (bol == std::string::npos ? 0 : bol + 1));
            n += line.find(type) != std::string::npos;
        }
        return n;
    }
    std::vector<sup_peer::mac_entry> reported_inserts()
    {
        std::vector<sup_peer::mac_entry> out;
        for (const auto &u : reports()) {
            for (const auto &b : u.bds)
                for (const auto &e : b.macs)
                    if (e.op == VXLAN_MAC_OP_INSERT) out.push_back(e);
            EXPECT_EQ(answer(u), 0);
        }
        return out;
    }
    uint32_t hwbd_ = 0;
};

TEST_F(VxlanExchange, SegmentMacsTravelBothWaysBetweenTheHostAndTheSupervisor)
{
    ASSERT_NO_FATAL_FAILURE(configure_segment());
    EXPECT_EQ(is_macdistr_timers_running(), 1);

    // A host kernel interface becomes the data path's one active interface;
    // its notification 35 goes to the agent.
    const vmknics host(1);
    ASSERT_EQ(host.ltl.size(), 1u);
    dp_notifications(KR_NOTIFY_VTEP_LIST);
    ASSERT_EQ(host.list(0, 1), 0);
    ASSERT_EQ(host.address(0, kVtepIp), 0);
    const std::vector<bytes> notices = dp_notifications(KR_NOTIFY_VTEP_LIST);
    ASSERT_EQ(notices.size(), 1u);
    bytes list = notices[0];
    ASSERT_EQ(list.size(), 36u);
    agent_env::overrides()[KR_OP_GET_PORT_VETH_IF_INDEX] = {0, veth_if(77)};
    EXPECT_EQ(kr_process_vtep_list_notif(list.data()), 0);
    agent_env::clear_answers();
    agent_env::pump(4);
    auto vt = take(kA, kOpcVtepInfo);
    ASSERT_EQ(vt.size(), 1u);
    std::vector<std::pair<uint32_t, sup_peer::vtep>> vteps;
    ASSERT_TRUE(sup_peer::parse_vtep_info_update(vt[0].payload, &vteps));
    ASSERT_EQ(vteps.size(), 1u);
    EXPECT_EQ(vteps[0].first, veth_if(77));
    EXPECT_EQ(vteps[0].second.ip.v4, kVtepIp);

    // Frames from two virtual ports: inserts with the VTEP and the ports' global indexes.
    ASSERT_NO_FATAL_FAILURE(ports_into_segment());
    ASSERT_NO_FATAL_FAILURE(frames_from_ports());
    EXPECT_EQ(vxlan_update_timer_handler(), 0);
    auto ins = reported_inserts();
    ASSERT_EQ(ins.size(), 2u);
    for (const auto &e : ins) {
        EXPECT_EQ(e.vtep_addr.v4, kVtepIp);
        const uint32_t ltl = e.mac[5] == 1 ? 50 : 51;
        EXPECT_EQ(e.if_index, veth_if(400 + ltl));
    }
    // The answer ticked them off.
    EXPECT_EQ(total_report_dov_count, 0u);
    EXPECT_EQ(flagged_nodes(), 0u);
    const std::string table = debug_line("show vxlan mac-table");
    EXPECT_NE(table.find("00:50:56:aa:00:01"), std::string::npos) << table;

    // Remote MACs pushed by A: software-installed in the data path.
    std::vector<sup_peer::mac_entry> remotes;
    for (uint32_t i = 0; i < 6; i++) remotes.push_back(remote(i));
    EXPECT_EQ(push(MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE, remotes, 1), 0);
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(shown("SwInsta", mac_n(i, 0x77)), 1u) << i;
    EXPECT_NE(keltar("show l2 segment " + std::to_string(kSegId)).find("10.20.30.130"), std::string::npos)
        << "the remote VTEP as the supervisor gave it";
    EXPECT_EQ(vxlan_version_node_lookup(kSwbd)->mac_version, 1u);

    // A's publish names MAC version 2: the agent asks, A resends all but
    // the last two, and its clear-stale notice removes exactly those.
    agent_env::clear_records();
    {
        bytes p = sup_peer::build_version_publish({{kSwbd, 2, vxlan_version_node_lookup(kSwbd)->vtep_version}});
        agent_env::fake_msg m(kA);
        ASSERT_EQ(vxlan_handle_swbd_version_publish_pld_msg(&m.msg, MTS_OPC_RIX_MGR_SWBD_VERSION_PUBLISH_PLD, p.data(),
                                                            (uint32_t)p.size()),
                  0);
    }
    agent_env::pump(4);
    auto asks = take(kA, MTS_OPC_RIX_MGR_GET_DOV_MAC_UPDATE);
    ASSERT_EQ(asks.size(), 1u);
    sup_peer::swbd_info_req req;
    ASSERT_TRUE(sup_peer::parse_get_swbd_info_req(asks[0].payload, &req));
    remotes.resize(4);
    EXPECT_EQ(push(MTS_OPC_RIX_MGR_DNLD_DOV_MAC_UPDATE, remotes, 2), 0);
    {
        bytes p = sup_peer::build_clear_stale(VXLAN_CLEAR_STALE_DELETE, req.token);
        agent_env::fake_msg m(kA);
        ASSERT_EQ(vxlan_handle_stale_swbd_mac(&m.msg, MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_MAC, p.data(), (uint32_t)p.size()),
                  0);
    }
    for (uint32_t i = 0; i < 6; i++) EXPECT_EQ(shown("SwInsta", mac_n(i, 0x77)), i < 4 ? 1u : 0u) << i;
    EXPECT_EQ(shown("Static", port_mac(50)), 1u) << "the local addresses stay";

    // A module reset, and the insertion's segment settings again (which mark
    // the segment's local MACs): every local MAC reported once more.
    ASSERT_EQ(vxlan_clear_mac_distribution_mode(), 0);
    ASSERT_EQ(vxlan_set_mac_distribution_mode(), 0);
    ASSERT_EQ(vxlan_vtep_ip_update(list.data()), 0);
    replies().clear();
    {
        sup_peer::seg_bd sg;
        sg.vdc = 1;
        sg.swbd = kSwbd;
        sg.segid = kSegId;
        sg.mcast = 0xEF010203;
        sg.vff_mode = 1;
        sg.cfg_flags = 0x3;
        sup_peer::seg_bd_config c;
        c.oper = 5;
        c.token = 6;
        c.bds = {sg};
        ASSERT_EQ(call(kr_l2_agent_seg_bd_config, MTS_OPC_RIX_MGR_SEG_BD_CONFIG, sup_peer::build_seg_bd_config(c)), 0);
    }
    for (int t = 0; t < 3; t++) EXPECT_EQ(vxlan_update_timer_handler(), 0);
    ins = reported_inserts();
    ASSERT_EQ(ins.size(), 2u) << "each once";
    EXPECT_NE(ins[0].mac, ins[1].mac);
    expect_counts_consistent();
}

}  // namespace
