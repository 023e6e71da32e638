// The virtual-machine tracking agent against the host's data path: the NIC
// table read through the agent's own pipeline from the host stand-in's
// esxcfg-nics (or a stand-in of a test's making), the module view of the
// uplinks and the fabric view of channels, sub-groups and pinned virtual
// ports (the data path's channel records scripted where a test needs them), read
// back with the supervisor peer's parsers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "kr_bytes.h"
#include "krhulveyagent.h"
#include "krdpa_contract.h"
#include "krdpa_indirect.h"
#include "krport_attach.h"
#include "krint32list.h"
#include "krportagent.h"
#include "l2_env.h"
#include "sup_msgs_agents.h"

namespace {

using namespace l2_test;

class Hulvey : public Env {
protected:
    void SetUp() override
    {
        Env::SetUp();
        kr_debug_print_krhulveyagent = 0xFF;
        kr_hulvey_send_response = agent_env::keep_reply;
        // The port agent names the uplinks; here the test does.
        for (uint32_t ltl = 17; ltl < 17 + kUplinks; ltl++) dp_set32(28, ltl, uplink_if(ltl));
        const char *t = getenv("KR_HOST_TOOLS");
        saved_tools_ = t != nullptr ? t : "";
        had_tools_ = t != nullptr;
    }
    void TearDown() override
    {
        kr_hulvey_agent_exit();
        kr_hulvey_send_response = kr_agent_send_response;
        if (had_tools_)
            setenv("KR_HOST_TOOLS", saved_tools_.c_str(), 1);
        else
            unsetenv("KR_HOST_TOOLS");
        Env::TearDown();
    }
    // A folder whose esxcfg-nics prints 'text' (not executable with 'runs' false).
    std::string tools_printing(const std::string &text, bool runs = true)
    {
        char dir[] = "/tmp/kr-hulvey-XXXXXX";
        EXPECT_NE(mkdtemp(dir), nullptr);
        const std::string path = std::string(dir) + "/esxcfg-nics";
        std::ofstream(path) << "#!/bin/sh\ncat <<'END'\n" << text << "END\n";
        chmod(path.c_str(), runs ? 0755 : 0644);
        dirs_.push_back(dir);
        return dir;
    }
    std::vector<std::string> dirs_;
    std::string saved_tools_;
    bool had_tools_ = false;

    std::vector<sup_peer::pnic> module_view()
    {
        const bytes req = sup_peer::build_hulvey_modv_req(0);
        EXPECT_EQ(call(kr_hulvey_handle_module_view_pnic_request, MTS_OPC_HULVEY_MODULE_VIEW, req), 0);
        std::vector<sup_peer::pnic> rows;
        EXPECT_TRUE(sup_peer::parse_modv_pnics(answer(), &rows));
        return rows;
    }
    std::vector<sup_peer::fabv_pc> fabric_view(const mac6 &sup = kA)
    {
        const bytes req = sup_peer::build_hulvey_fabv_req(0, 0);
        EXPECT_EQ(call(kr_hulvey_handle_fabric_view_request, MTS_OPC_HULVEY_FABRIC_VIEW, req, sup), 0);
        std::vector<sup_peer::fabv_pc> out;
        EXPECT_TRUE(sup_peer::parse_fabric_view(answer(), &out));
        return out;
    }
};

TEST_F(Hulvey, TheNicTableComesFromTheHostsUtilityThroughThePipeline)
{
    ASSERT_EQ(kr_hulvey_agent_init(), 0);
    ASSERT_EQ(num_nics, kUplinks);
    for (uint32_t i = 0; i < kUplinks; i++) {
        const std::string name = "vmnic" + std::to_string(i);
        EXPECT_STREQ(kr_hulvey_nic_desc[i].name, name.c_str());
        EXPECT_STREQ(kr_hulvey_nic_desc[i].description, ("Host stand-in uplink " + name + " ").c_str());
    }
    // The module view names each uplink with its row's description.
    auto rows = module_view();
    ASSERT_EQ(rows.size(), kUplinks);
    for (uint32_t i = 0; i < kUplinks; i++) {
        EXPECT_EQ(rows[i].if_index, uplink_if(17 + i));
        EXPECT_EQ(rows[i].name, "vmnic" + std::to_string(i));
        EXPECT_EQ(rows[i].description, "Host stand-in uplink vmnic" + std::to_string(i) + " ");
    }
}

TEST_F(Hulvey, TheTableKeepsAtMost32RowsAndAFailingUtilityLeavesItEmpty)
{
    std::string many = "Name PCI Driver\n";
    for (int i = 0; i < 40; i++)
        many += " nic" + std::to_string(i) + "  0000:01:00.0 drv Up 1000Mbps Full 00:50:56:00:00:01 1500   NIC, number,  " +
                std::to_string(i) + "\n";
    struct Case {
        const char *what;
        std::string text;
        bool runs;
        uint32_t rows;
    } cases[] = {{"40 lines", many, true, 32}, {"not runnable", "x\n y z\n", false, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        setenv("KR_HOST_TOOLS", tools_printing(c.text, c.runs).c_str(), 1);
        EXPECT_EQ(kr_hulvey_agent_init(), 0);
        EXPECT_EQ(num_nics, c.rows);
        if (c.rows > 0) {
            EXPECT_STREQ(kr_hulvey_nic_desc[31].name, "nic31");
            EXPECT_STREQ(kr_hulvey_nic_desc[31].description, "NIC, number 31 ");   // commas part only the later words
        }
        // The agent answers either way; an uplink without a row keeps its
        // description (empty here: the stand-in's uplinks have no driver
        // settings to read).
        auto rows = module_view();
        ASSERT_EQ(rows.size(), kUplinks);
        EXPECT_EQ(rows[0].name, "vmnic0");
        EXPECT_EQ(kr_hulvey_agent_exit(), 0);
    }
}

TEST_F(Hulvey, AFailedStartUninstallsWhatItInstalled)
{
    // A handler table that cannot take the module view's opcode: the start
    // fails at its second row.
    kr_int32hash_tbl_t *const saved = kr_agent_hash;
    kr_agent_hash = kr_int32hash_tbl_create(
        kr_agent_heap, 4, [](kr_int32hash_tbl_t *, uint32_t key) { return key == MTS_OPC_HULVEY_MODULE_VIEW ? 99u : 0u; },
        sizeof(kr_agent_handler_t), kr_agent_pool);
    ASSERT_NE(kr_agent_hash, nullptr);
    EXPECT_EQ(kr_hulvey_agent_init(), 1);
    kr_agent_handler_t h = nullptr;
    EXPECT_NE(kr_int32hash_tbl_read(kr_agent_hash, MTS_OPC_HULVEY_FABRIC_VIEW, &h), 0) << "the fabric view's handler stayed";
    EXPECT_EQ(kr_hulvey_nic_desc, nullptr);
    EXPECT_EQ(num_nics, 0);
    EXPECT_TRUE(logged("Failed to install handler for opcode - 233474"));
    kr_int32hash_tbl_destroy(kr_agent_hash);
    kr_agent_hash = saved;
}

TEST_F(Hulvey, WithoutChannelsEachUplinkIsASubGroupOfTheEntryOfIndexZero)
{
    auto pcs = fabric_view();
    ASSERT_EQ(pcs.size(), 1u);
    EXPECT_EQ(pcs[0].if_index, 0u);
    ASSERT_EQ(pcs[0].sgids.size(), kUplinks);
    for (uint32_t s = 0; s < kUplinks; s++) {
        EXPECT_EQ(pcs[0].sgids[s].sgid, s);
        EXPECT_EQ(pcs[0].sgids[s].a, 1);
        ASSERT_GE(pcs[0].sgids[s].intfs.size(), 1u);
        EXPECT_EQ(pcs[0].sgids[s].intfs[0].first, uplink_if(17 + s));
        EXPECT_EQ(pcs[0].sgids[s].intfs[0].second, "vmnic" + std::to_string(s));
    }
    // Without a payload, or with another opcode: refused.
    EXPECT_EQ(call(kr_hulvey_handle_fabric_view_request, MTS_OPC_HULVEY_FABRIC_VIEW, {}), -1);
    EXPECT_EQ(call(kr_hulvey_handle_fabric_view_request, MTS_OPC_HULVEY_MODULE_VIEW, sup_peer::build_hulvey_fabv_req(0, 0)),
              -1);
}


// ---- The fabric view with channels, the data path's answers scripted ----------------------------

constexpr uint32_t kPcLtl = 561;

// Channel 0 with sub-group 0 of 'members' uplinks (17, 18 in turn) and
// 'pinned' pinned virtual ports, from the n-th read on as 'later' says.
void script_channel(uint32_t members, uint32_t pinned, uint32_t later_members = 0, uint32_t later_pinned = 0)
{
    auto reads = std::make_shared<uint32_t>(0);
    agent_env::script_fns()[KR_OP_GET_PC_INFO] = [=](uint32_t index, uint8_t *pc, uint32_t size) -> int {
        if (pc == nullptr || size < KR_PC_INFO_SIZE) return 2;
        memset(pc, 0, KR_PC_INFO_SIZE);
        if (index != 0) return 0;
        const bool late = (*reads)++ > 0 && (later_members | later_pinned) != 0;
        const uint32_t m = late ? later_members : members, p = late ? later_pinned : pinned;
        kr_put_le32(pc + KR_PC_INFO_PC_LTL_OFF, kPcLtl);
        kr_put_le32(pc + KR_PC_INFO_NUM_PORTS_OFF, m);
        kr_put_le32(pc + KR_PC_INFO_NUM_PINNED_OFF, p);
        for (uint32_t k = 0; k < 8; k++) kr_put_le32(pc + KR_PC_INFO_MEM_LLTL_OFF + 4 * k, 17 + k % 2);
        return 0;
    };
    // Every uplink is in the channel; the channel and the pinned ports as the data path would show them.
    agent_env::script_fns()[KR_OP_GET_NUMBER_OF_VALID_PORTS] = [](uint32_t, uint8_t *b, uint32_t) {
        kr_put_le32(b, kUplinks);
        return 0;
    };
    agent_env::script_fns()[KR_OP_GET_PORT_INFO] = [](uint32_t arg, uint8_t *info, uint32_t size) -> int {
        int st = kr_dpa_call_indirect1(KR_OP_GET_PORT_INFO, arg, KR_DPA_COPY_OUT, info, size, nullptr);
        const uint32_t ltl = arg & 0xFFFF;
        if (ltl == kPcLtl) {
            memset(info, 0, size);
            kr_put_le32(info + KR_PI_IF_INDEX, agent_env::pc_ifindex(1));
            memcpy(info + KR_PI_DEVICE_NAME, "port-channel1", 14);
            return 0;
        }
        if (st == 0 && ltl >= 49 && ltl <= 54) {
            kr_put_le32(info + KR_PI_PC_LTL_USED, kPcLtl);
            kr_put_le32(info + KR_PI_PINNED_SUB_GRP_ID, 0);
        }
        return st;
    };
}

// The virtual port of 'ltl' attached under 'veth' with slots for 'sups',
// its global index known to the port-index agent unless 'unmapped'.
void attached(uint32_t ltl, uint32_t veth, const std::vector<mac6> &sups, bool unmapped = false)
{
    uint8_t notify[KR_ATTACH_NOTIFY_LEN] = {};
    notify[KR_ATT_OFF_OP] = KR_ATTACH_OP_ATTACH;
    kr_attach_info *r = kr_create_attach_info(lveth_if(ltl), notify);
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(kr_add_attach_info(r), 0);
    r->veth_ifindex = veth;
    for (size_t s = 0; s < sups.size(); s++) {
        memcpy(r->slots[s].dov_mac, sups[s].data(), 6);
        r->slots[s].in_use = 1;
        r->slots[s].current_state = KR_ATT_CS_ATTACHED;
    }
    if (!unmapped) {
        ASSERT_EQ(kr_attach_veth(lveth_if(ltl), veth), 0);
    }
}

TEST_F(Hulvey, PinnedVirtualPortsAreListedForTheSupervisorTheyAreAttachedFor)
{
    script_channel(2, 3);
    attached(49, veth_if(1), {kA});
    attached(50, veth_if(2), {kA}, true);   // no LTL for its global index: passed over
    attached(51, veth_if(3), {kA, kB});
    attached(53, veth_if(4), {kB});        // no slot of A: the walk ends here for A
    struct Case {
        const char *who;
        mac6 sup;
        std::vector<uint32_t> veths;
    } cases[] = {{"A", kA, {veth_if(1), veth_if(3), 0}}, {"B", kB, {0, 0, 0}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.who);
        auto pcs = fabric_view(c.sup);
        ASSERT_EQ(pcs.size(), 1u) << "no standalone entry: every uplink is in the channel";
        EXPECT_EQ(pcs[0].if_index, agent_env::pc_ifindex(1));
        ASSERT_EQ(pcs[0].sgids.size(), 1u);
        const auto &sg = pcs[0].sgids[0];
        EXPECT_EQ(sg.sgid, 0u);
        EXPECT_EQ(sg.a, 2);
        EXPECT_EQ(sg.b, 3);
        ASSERT_EQ(sg.intfs.size(), 5u);
        EXPECT_EQ(sg.intfs[0].first, uplink_if(17));
        EXPECT_EQ(sg.intfs[1].first, uplink_if(18));
        for (size_t k = 0; k < 3; k++) EXPECT_EQ(sg.intfs[2 + k].first, c.veths[k]) << k;
    }
    EXPECT_TRUE(logged("DPA_DOV_ERR kr_hulvey_handle_fabric_view_request : DOV Attach Info NULL for"));
}

TEST_F(Hulvey, CountsThatGrowBetweenThePassesNeverOverrunTheAnswer)
{
    // Counted with both uplinks and no pinned port, filled with 12 members
    // (8 slots) and 6 pinned: the sub-group no longer fits and is left out.
    script_channel(2, 0, 12, 6);
    auto pcs = fabric_view();
    ASSERT_EQ(pcs.size(), 1u);
    EXPECT_TRUE(pcs[0].sgids.empty());
    // A count above 8 counts as 8 in both passes.
    script_channel(12, 0);
    pcs = fabric_view();
    ASSERT_EQ(pcs.size(), 1u);
    ASSERT_EQ(pcs[0].sgids.size(), 1u);
    EXPECT_EQ(pcs[0].sgids[0].a, 8);
    EXPECT_EQ(pcs[0].sgids[0].intfs.size(), 8u);
}

TEST_F(Hulvey, TheFabricViewNestsItsEntriesByteByByte)
{
    const bytes req = sup_peer::build_hulvey_fabv_req(0, 0);
    ASSERT_EQ(call(kr_hulvey_handle_fabric_view_request, MTS_OPC_HULVEY_FABRIC_VIEW, req), 0);
    auto intf = [](uint32_t if_index, const std::string &name) {
        return sup_peer::tlv_writer().u32(4, if_index).text(5, name, 32);
    };
    sup_peer::tlv_writer pc;
    pc.nested(12, sup_peer::tlv_writer().u32(4, 0).u8(6, 2));
    for (uint32_t s = 0; s < 2; s++)
        pc.nested(7, sup_peer::tlv_writer().u32(8, s).u8(9, 1).u8(10, 0).nested(11, intf(uplink_if(17 + s), "vmnic" + std::to_string(s))));
    const bytes want = sup_peer::tlv_writer().nested(13, sup_peer::tlv_writer().u32(1, 0).u8(2, 1)).nested(3, pc).finish();
    EXPECT_EQ(answer(), want);
}

}  // namespace
