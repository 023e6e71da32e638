// The virtual-machine tracking agent against the host's data path: the NIC
// table read through the agent's own pipeline from the host stand-in's
// esxcfg-nics (or a stand-in of a test's making), the module view of the
// uplinks and the fabric view of channels, sub-groups and pinned virtual
// ports, read back with the supervisor peer's parsers.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "kr_bytes.h"
#include "krhulveyagent.h"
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

}  // namespace
