// Interface index to LTL, the map of virtual ports, the data path's global
// LTL map and the port-index agent's clean-ups.
#include "port_env.h"

#include "kragent.h"

namespace {

class LtlMaps : public PortAgent {
protected:
    void SetUp() override
    {
        PortAgent::SetUp();
        ASSERT_EQ(kr_pixm_agent_init(), 0);
    }
    void TearDown() override
    {
        // The agent is stopped before the base fixture is torn down, the reverse of SetUp.
        kr_pixm_agent_exit();
        PortAgent::TearDown();
    }
};

// Uplink ports 0 to 31 map to 17 plus the port and local virtual ports 0 to 511 to 49 plus the
// port, so the two ranges meet at 48 and 49. A port beyond its range, in another slot or unknown
// to the data path gives 0, which means no LTL.
TEST_F(LtlMaps, InterfaceIndexToLtl)
{
    dp.pc_ltl_of_ifindex[pc_ifindex(3)] = 562;
    struct Case {
        const char *name;
        uint32_t ifindex;
        uint32_t ltl;
    };
    const Case cases[] = {
        {"uplink of another slot", uplink_ifindex(0, 6), 0},
        {"uplink port 0", uplink_ifindex(0), 17},
        {"uplink port 31", uplink_ifindex(31), 48},
        {"uplink port 32", uplink_ifindex(32), 0},
        {"local virtual port 0", lveth_ifindex(0), 49},
        {"local virtual port 511", lveth_ifindex(511), 560},
        {"local virtual port 512", lveth_ifindex(512), 0},
        {"local virtual port of another slot", lveth_ifindex(3, 6), 0},
        {"global virtual port never attached", veth_ifindex(77), 0},
        {"port channel the data path knows", pc_ifindex(3), 562},
        {"port channel it does not", pc_ifindex(4), 0},
        {"another type", 0x1a000000, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kr_ifindex_to_lltl(c.ifindex), c.ltl);
    }
}

TEST_F(LtlMaps, FailingCardNumberReadGivesNoLtlForEveryType)
{
    dp.pc_ltl_of_ifindex[pc_ifindex(3)] = 562;
    // Attached before the failure is switched on, so the table has an entry. With the card number
    // readable the four interfaces would give 18, 53, 53 and 562, so the zeros below are due to
    // the failed read.
    ASSERT_EQ(kr_attach_veth(lveth_ifindex(4), veth_ifindex(9)), 0);
    dp.fail_ops = {54};
    for (uint32_t ifindex : {uplink_ifindex(1), lveth_ifindex(4), veth_ifindex(9), pc_ifindex(3)}) {
        SCOPED_TRACE(ifindex);
        EXPECT_EQ(kr_ifindex_to_lltl(ifindex), 0u);
    }
    EXPECT_TRUE(logged("DPA_INTERNAL_ERR kr_ifindex_to_lltl(pixm failed to get card number"));
    EXPECT_TRUE(dp.calls_of(271).empty()) << "no port-channel lookup without the card number";
}

TEST_F(LtlMaps, GlobalVirtualPortLivesFromAttachToDetach)
{
    const uint32_t local = lveth_ifindex(20), global = veth_ifindex(1234);
    EXPECT_EQ(kr_ifindex_to_lltl(global), 0u);
    ASSERT_EQ(kr_attach_veth(local, global), 0);
    // Local port 20 gives 49 + 20 = 69, and the data path is told the same number.
    EXPECT_EQ(kr_ifindex_to_lltl(global), 69u);
    EXPECT_EQ(dp.gltl[global], 69u);
    uint32_t back = 0;
    EXPECT_EQ(kr_veth_to_lveth(global, &back), 0);
    EXPECT_EQ(back, local);
    // The reverse lookup returns 2 for a null result pointer and, after the detach below, 1 for a
    // port it no longer knows.
    EXPECT_EQ(kr_veth_to_lveth(global, nullptr), 2);
    ASSERT_EQ(kr_detach_veth(global), 0);
    EXPECT_EQ(kr_ifindex_to_lltl(global), 0u);
    EXPECT_EQ(dp.gltl.count(global), 0u) << "the data path's mapping is removed";
    EXPECT_EQ(kr_veth_to_lveth(global, &back), 1);
}

TEST_F(LtlMaps, AttachWithALocalPortBeyond511RemovesTheDataPathsMapping)
{
    const uint32_t global = veth_ifindex(55);
    // An older mapping is planted so that its removal can be seen. Local port 600 is beyond the
    // range and has no LTL; the 0 written to the data path takes the mapping away while the attach
    // still succeeds.
    dp.gltl[global] = 60;
    ASSERT_EQ(kr_attach_veth(lveth_ifindex(600), global), 0);
    ASSERT_EQ(dp.calls_of(144).size(), 1u);
    EXPECT_EQ(dp.calls_of(144)[0].value, 0u);
    EXPECT_EQ(dp.gltl.count(global), 0u);
    uint32_t back = 0;
    EXPECT_EQ(kr_veth_to_lveth(global, &back), 0) << "the agent's table still records it";
    EXPECT_EQ(kr_ifindex_to_lltl(global), 0u);
}

TEST_F(LtlMaps, FailedDataPathMappingKeepsTheTableEntry)
{
    dp.fail_ops = {144};
    const uint32_t global = veth_ifindex(56);
    EXPECT_EQ(kr_attach_veth(lveth_ifindex(7), global), 1);
    EXPECT_TRUE(logged("DPA_INTERNAL_ERR couldn't add veth to datapath 1"));
    // This is 49 plus local port 7, not the global port's own number 56. The entry outlives the
    // failed attach, so a caller that gets 1 still has a recorded port.
    EXPECT_EQ(kr_ifindex_to_lltl(global), 56u);
}

TEST_F(LtlMaps, UplinkMappings)
{
    ASSERT_EQ(kr_attach_eth(uplink_ifindex(3)), 0);
    EXPECT_EQ(dp.gltl[uplink_ifindex(3)], 20u);
    ASSERT_EQ(kr_attach_eth(uplink_ifindex(40)), 0);
    EXPECT_EQ(dp.gltl.count(uplink_ifindex(40)), 0u) << "port 40 has no LTL";
    EXPECT_EQ(kr_detach_eth(uplink_ifindex(3)), 0);
    EXPECT_EQ(dp.gltl.count(uplink_ifindex(3)), 0u);
    EXPECT_EQ(kr_attach_eth(0x17000000), -1) << "a type without a port number";
    EXPECT_TRUE(logged("DPA_PORT_ERR couldn't extract port from if index 0x17000000"));
}

TEST_F(LtlMaps, ChannelNumberToLtl)
{
    dp.lltl_of_channel[4095] = 561;
    EXPECT_EQ(kr_port_channel_to_lltl(4096), 0u);
    EXPECT_TRUE(dp.calls.empty()) << "no data-path call for a channel beyond 4095";
    EXPECT_EQ(kr_port_channel_to_lltl(4095), 561u);
    ASSERT_EQ(dp.calls_of(253).size(), 1u);
    EXPECT_EQ(dp.calls_of(253)[0].arg, 4095u);
    dp.fail_ops = {253};
    // A failed call reads the same as a channel without an LTL.
    EXPECT_EQ(kr_port_channel_to_lltl(4095), 0u);
}

TEST_F(LtlMaps, InsertionCleanupKeepsTheTableWhileAnotherInsertionIsUnderWay)
{
    const uint32_t global = veth_ifindex(300);
    ASSERT_EQ(kr_attach_veth(lveth_ifindex(1), global), 0);
    dov_info *other = add_supervisor(SUP_B);
    ASSERT_NE(other, nullptr);
    // With SUP_B in the middle of its insertion and the cache on, the clean-up keeps the table and
    // passes 1 to operation 170. The second half changes both conditions and expects an empty
    // table and a 0.
    other->state = KR_DOV_STATE_MODINS_START;
    kr_dov_cache_control(1);
    EXPECT_EQ(kr_pixm_cleanup(), 0);
    EXPECT_EQ(kr_ifindex_to_lltl(global), 50u) << "the virtual-port table is kept";
    ASSERT_EQ(dp.calls_of(170).size(), 1u);
    EXPECT_EQ(dp.calls_of(170)[0].value, 1u) << "a reconnect keeps the lists";

    other->state = KR_DOV_STATE_HB;
    kr_dov_cache_control(0);
    EXPECT_EQ(kr_pixm_cleanup(), 0);
    EXPECT_EQ(kr_ifindex_to_lltl(global), 0u);
    EXPECT_EQ(dp.calls_of(170)[1].value, 0u);
}

TEST_F(LtlMaps, ResetAndBridgeDomainCleanup)
{
    const uint32_t global = veth_ifindex(301);
    ASSERT_EQ(kr_attach_veth(lveth_ifindex(1), global), 0);
    // A supervisor in mid-insertion does not hold the reset back: the table is emptied and 0 is
    // passed on.
    add_supervisor(SUP_B)->state = KR_DOV_STATE_MODINS_START;
    EXPECT_EQ(kr_pixm_rix_reset(), 0);
    EXPECT_EQ(kr_ifindex_to_lltl(global), 0u) << "a reset empties the table whatever the insertions";
    EXPECT_EQ(dp.calls_of(170).back().value, 0u);
    dp.fail_ops = {170};
    EXPECT_EQ(kr_pixm_rix_reset(), 1);

    // With 0 the data path is not called at all; with 1 it is called once.
    kr_bd_cleanup(0);
    EXPECT_TRUE(dp.calls_of(427).empty());
    kr_bd_cleanup(1);
    EXPECT_EQ(dp.calls_of(427).size(), 1u);
    dp.fail_ops = {427};
    kr_bd_cleanup(1);
    EXPECT_TRUE(logged("DPA_BD_CLEAN_ERR kr_bd_cleanup Failed"));
}

TEST_F(LtlMaps, StartInstallsThreeHandlersAndAFailedInstallFails)
{
    // SetUp already started the agent; it is stopped first so that the handlers found later come
    // from the start tested here.
    kr_pixm_agent_exit();
    kr_agent_handler_t h = nullptr;
    EXPECT_NE(kr_int32hash_tbl_read(kr_agent_hash, 148491, &h), 0);
    ASSERT_EQ(kr_pixm_agent_init(), 0);
    for (uint32_t op : {148491u, 148493u, 148510u}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(kr_int32hash_tbl_read(kr_agent_hash, op, &h), 0);
    }
    kr_int32hash_tbl_t *saved = kr_agent_hash;
    kr_agent_hash = nullptr;
    EXPECT_EQ(kr_pixm_agent_init(), -1);
    EXPECT_TRUE(logged("DPA_OPCODE_ERR PIXM: Failed to register opcode 148491"));
    // The table is put back before the last start, and that start leaves the agent running for
    // TearDown to stop.
    kr_agent_hash = saved;
    ASSERT_EQ(kr_pixm_agent_init(), 0);
}

}  // namespace
