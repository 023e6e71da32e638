// Private-VLAN ports: the association that forwarding requests build on host
// ports, promiscuous ports and promiscuous trunks, its queries and its clean-up.
#include "portvlans_test_util.h"

namespace {

using namespace portvlans_test;

// Adds one private-VLAN family to the data path: primary 200 with isolated 201 and community 202.
// No bridge domains are made for them, so a test that needs some creates its own. The helpers
// prefill their output buffers, which lets a test tell a written result from an untouched one.
class Pvlan : public DataPath {
protected:
    void SetUp() override
    {
        // The base must run first, because make_secondary inserts into the private-VLAN table that
        // it starts.
        DataPath::SetUp();
        make_secondary(200, 201, KR_PVLAN_TYPE_ISOLATED);
        make_secondary(200, 202, KR_PVLAN_TYPE_COMMUNITY);
    }

    // Operation 165: status and value (0xBEEF when not written).
    static std::pair<int, uint16_t> promis(uint32_t ltl, uint16_t vlan)
    {
        uint8_t rec[KR_PVLAN_PROMIS_REC_SIZE];
        kr_put_le16(rec + KR_PVLAN_PROMIS_VALUE_OFF, 0xBEEF);
        kr_put_le16(rec + KR_PVLAN_PROMIS_VLAN_OFF, vlan);
        int rc = kr_get_port_pvlan_promiscuous_table(ltl, rec);
        return {rc, kr_get_le16(rec + KR_PVLAN_PROMIS_VALUE_OFF)};
    }
    // Operation 533: status and the listed VLANs.
    static std::pair<int, std::vector<uint32_t>> cp_list(uint32_t ltl, uint32_t count = KR_VLAN_SET_BYTES)
    {
        // Starting from all ones makes a bit that the call fails to clear appear as an extra VLAN.
        // bitmap_vlans skips four bytes and counts from the high bit: VLAN 201 is byte 4 + 25,
        // mask 0x40. A failed call yields an empty list, so check the status too.
        std::vector<uint8_t> bm(KR_VLAN_SET_BYTES, 0xFF);
        int rc = kr_get_port_cp_pvlan_list(ltl, bm.data(), &count);
        return {rc, rc == 0 ? bitmap_vlans(bm.data()) : std::vector<uint32_t>{}};
    }
    static int cleanup(uint32_t ltl, const uint32_t *force)
    {
        uint8_t buf[KR_PVLAN_CLEANUP_REC_SIZE];
        if (force != nullptr) kr_put_le32(buf, *force);
        return kr_pvlan_port_cleanup(ltl, force != nullptr ? buf : nullptr);
    }
};

TEST_F(Pvlan, PromiscuousPortKeepsItsPrimaryWhenASecondaryBlocks)
{
    kr_port_entry_t *e = make_port(60, KR_PORT_MODE_PVLAN_PROM);
    // The request names only the secondary; the primary 200 comes from the private-VLAN table and
    // joins the list with it.
    ASSERT_EQ(set_cbl(60, 201, 1), 0);
    EXPECT_EQ(e->pvlan_type, KR_PVLAN_TYPE_PROMISCUOUS);
    EXPECT_EQ(e->pvlan_primary, 200);
    EXPECT_EQ(cp_list(60), std::make_pair(0, std::vector<uint32_t>{200, 201}));
    ASSERT_EQ(set_cbl(60, 202, 1), 0);
    // Blocking 201 removes that VLAN alone; 202 and the primary stay listed.
    ASSERT_EQ(set_cbl(60, 201, 0), 0);
    EXPECT_EQ(cp_list(60), std::make_pair(0, std::vector<uint32_t>{200, 202}));
    // The secondary requests were not applied as states.
    EXPECT_EQ(e->cbl_state, 0);

    // Leaving the private-VLAN modes forgets the association.
    ASSERT_EQ(set_mode(60, KR_PORT_MODE_ACCESS), 0);
    // The association is checked after one more forwarding request in access mode, so these checks
    // do not show whether the mode change alone would already have dropped it.
    ASSERT_EQ(set_cbl(60, 1, 0), 0);
    EXPECT_EQ(e->pvlan_bmp, nullptr);
    EXPECT_EQ(e->pvlan_type, 0u);
    EXPECT_EQ(e->pvlan_primary, 0);
}

TEST_F(Pvlan, HostPortRecordsItsSecondaryWhateverTheState)
{
    kr_port_entry_t *e = make_port(60, KR_PORT_MODE_PVLAN_HOST);
    uint16_t primary = 0, secondary = 0;
    EXPECT_EQ(kr_get_port_pvlan_host_info(60, &primary, &secondary), 1);   // no association yet
    // State 0 is a blocking request, yet it records the pair 200 and 202 just as a forwarding one
    // would.
    ASSERT_EQ(set_cbl(60, 202, 0), 0);
    EXPECT_EQ(kr_get_port_pvlan_host_info(60, &primary, &secondary), 0);
    EXPECT_EQ(primary, 200);
    EXPECT_EQ(secondary, 202);
    EXPECT_EQ(e->pvlan_type, KR_PVLAN_TYPE_COMMUNITY);
    // A null output pointer gives the same 1 as a host port without an association, so 1 alone
    // does not tell the two apart.
    EXPECT_EQ(kr_get_port_pvlan_host_info(60, nullptr, &secondary), 1);

    // The control-plane list holds the secondary while its state forwards.
    EXPECT_EQ(cp_list(60), std::make_pair(0, std::vector<uint32_t>{}));
    // Both control-plane fields are written directly, which keeps the association as it was; the
    // list changes from empty to 202 through them alone.
    e->cp_info.native_vlan = 200;
    e->cp_info.cbl_state = 1;
    EXPECT_EQ(cp_list(60), std::make_pair(0, std::vector<uint32_t>{202}));

    make_port(61);
    EXPECT_EQ(kr_get_port_pvlan_host_info(61, &primary, &secondary), 4);   // not a host port
    EXPECT_EQ(kr_get_port_pvlan_host_info(569, &primary, &secondary), 4);
    EXPECT_EQ(kr_get_port_pvlan_host_info(62, &primary, &secondary), 4);
}

TEST_F(Pvlan, PromiscuousTrunkTranslatesItsSecondaries)
{
    make_bd(200);
    make_bd(201);
    kr_port_entry_t *e = make_port(50, KR_PORT_MODE_TRUNK);
    EXPECT_EQ(promis(50, 201).first, 4);   // no table before the first request
    ASSERT_EQ(set_cbl(50, 201, 1, KR_PIXM_CBL_PVLAN), 0);
    struct Case {
        uint16_t vlan;
        uint16_t value;
    };
    // Only the requested 201 is translated, to 200. 202 is also a secondary of 200 but was not
    // requested, so it maps to itself like a plain VLAN.
    for (const Case &c : {Case{201, 200}, Case{0, 0}, Case{200, 200}, Case{202, 202}, Case{4095, 4095}}) {
        SCOPED_TRACE(c.vlan);
        EXPECT_EQ(promis(50, c.vlan), std::make_pair(0, c.value));
    }
    EXPECT_EQ(e->pvlan_type, KR_PVLAN_TYPE_PROMISCUOUS);
    // On a trunk the list holds just the translated secondary, without the primary that a
    // promiscuous port lists.
    EXPECT_EQ(cp_list(50), std::make_pair(0, std::vector<uint32_t>{201}));

    // Blocking resets the entry to itself but keeps the table: the query still returns 0, not the
    // 4 seen before the first request.
    ASSERT_EQ(set_cbl(50, 201, 0, KR_PIXM_CBL_PVLAN), 0);
    EXPECT_EQ(promis(50, 201), std::make_pair(0, (uint16_t)201));
    EXPECT_EQ(cp_list(50), std::make_pair(0, std::vector<uint32_t>{}));

    // Requests without the private-VLAN flag leave the table alone; a plain
    // VLAN with the flag goes back to itself.
    ASSERT_EQ(set_cbl(50, 201, 1, KR_PIXM_CBL_PVLAN), 0);
    ASSERT_EQ(set_cbl(50, 201, 0), 0);
    EXPECT_EQ(promis(50, 201).second, 200);
    // VLANs out of the table's range change nothing.
    EXPECT_EQ(set_cbl(50, 4096, 1, KR_PIXM_CBL_PVLAN), 0);
    // The request for 4096 above returned 0, so only this query reports the VLAN as out of range.
    EXPECT_EQ(promis(50, 4096).first, 2);
    EXPECT_EQ(kr_get_port_pvlan_promiscuous_table(50, nullptr), 2);
    EXPECT_EQ(promis(569, 201).first, 4);
}

TEST_F(Pvlan, ViewBitsLeaveTheAssociationAlone)
{
    kr_port_entry_t *e = make_port(50, KR_PORT_MODE_TRUNK);
    kr_port_cbl_state_t r{201, 1, 0, KR_PIXM_CBL_PVLAN};
    // Called directly rather than through set_cbl, to see the status of the association step
    // itself. The last call repeats the record without view bits and does build the table, so the
    // bits are what stopped the first two.
    EXPECT_EQ(kr_set_pvlan_config(50 | P, &r), 4);
    EXPECT_EQ(kr_set_pvlan_config(50 | A, &r), 4);
    EXPECT_EQ(kr_set_pvlan_config(51, &r), 4);
    EXPECT_EQ(e->pvlan_promis_trunk_table, nullptr);
    EXPECT_EQ(kr_set_pvlan_config(50, &r), 0);
    EXPECT_NE(e->pvlan_promis_trunk_table, nullptr);
}

TEST_F(Pvlan, FailedAllocationLetsTheRequestGoOn)
{
    kr_port_entry_t *e = make_port(60, KR_PORT_MODE_PVLAN_PROM);
    kr_heap_t *heap = kr_datapath_heap;
    // Swapped only after make_port, so that port creation still uses the normal heap and the
    // association's allocation is the one that fails.
    kr_datapath_heap = kr_heap_create("small", 64, 64);
    ASSERT_NE(kr_datapath_heap, nullptr);
    kr_port_cbl_state_t r{200, 1, 0, 0};
    EXPECT_EQ(kr_set_pvlan_config(60, &r), 1);
    // The association step fails with 1, but the request as a whole still succeeds and applies the
    // forwarding state.
    EXPECT_EQ(set_cbl(60, 200, 1), 0);
    EXPECT_EQ(e->pvlan_bmp, nullptr);
    EXPECT_EQ(e->cbl_state, 1);
    // The normal heap must be back before TearDown, which would otherwise stop the data path with
    // a destroyed heap.
    kr_heap_destroy(kr_datapath_heap, 1);
    kr_datapath_heap = heap;
}

TEST_F(Pvlan, CleanupFreesOnForceOrAdminDown)
{
    struct Case {
        const char *name;
        uint8_t admin;
        bool give;
        uint32_t force;
        bool freed;
    };
    const Case cases[] = {
        {"admin up, no buffer: only the syslog budget", KR_PORT_STATE_UP, false, 0, false},
        {"admin up, force 0", KR_PORT_STATE_UP, true, 0, false},
        {"admin up, force 1", KR_PORT_STATE_UP, true, 1, true},
        {"admin down, no buffer", KR_PORT_STATE_DOWN, false, 0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_port_entry_t *e = make_port(60, KR_PORT_MODE_PVLAN_PROM);
        ASSERT_EQ(set_cbl(60, 201, 1), 0);
        e->cp_info.admin_state = c.admin;
        // Any value other than 10 would do; it makes the refill to 10 visible in each row,
        // including those that free nothing.
        kr_pvlan_syslog_mac_error = 3;
        EXPECT_EQ(cleanup(60, c.give ? &c.force : nullptr), 0);
        EXPECT_EQ(kr_pvlan_syslog_mac_error, 10);
        EXPECT_EQ(e->pvlan_bmp == nullptr, c.freed);
        EXPECT_EQ(e->pvlan_type, c.freed ? 0u : KR_PVLAN_TYPE_PROMISCUOUS);
        EXPECT_EQ(e->pvlan_primary, 200);   // kept in every case
        // Each row needs a new port, since the next one builds its association from scratch.
        kr_destroy_port(60, nullptr);
    }
    kr_pvlan_syslog_mac_error = 3;
    // Port 60 is gone after the loop, so the call fails with 4 and does not refill the budget.
    EXPECT_EQ(cleanup(60, nullptr), 4);
    EXPECT_EQ(kr_pvlan_syslog_mac_error, 3);
    // The budget is a global, so the refilled value is put back for the tests that follow.
    kr_pvlan_syslog_mac_error = 10;
}

TEST_F(Pvlan, ControlPlaneListArguments)
{
    make_port(61);
    EXPECT_EQ(cp_list(61), std::make_pair(0, std::vector<uint32_t>{}));   // access: empty
    // A count that differs from the size of the VLAN set is refused with 2, even on a port whose
    // list would be empty.
    EXPECT_EQ(cp_list(61, 512).first, 2);
    EXPECT_EQ(cp_list(569).first, 4);
    uint32_t count = KR_VLAN_SET_BYTES;
    EXPECT_EQ(kr_get_port_cp_pvlan_list(61, nullptr, &count), 2);
    std::vector<uint8_t> bm(KR_VLAN_SET_BYTES);
    EXPECT_EQ(kr_get_port_cp_pvlan_list(61, bm.data(), nullptr), 2);
}

TEST_F(Pvlan, UplinkCleanupBlocksThePrivateVlansToo)
{
    make_bd(200);
    make_bd(201);
    kr_port_entry_t *e = make_port(17, KR_PORT_MODE_TRUNK);
    ASSERT_EQ(set_cbl(17, 201, 1, KR_PIXM_CBL_PVLAN), 0);
    ASSERT_EQ(kr_cleanup_cbl_for_uplink(e), 0);
    // The translation is back from 200 to 201, as after a blocking request. An unwritten value
    // would read 0xBEEF, so this also shows that the table outlives the cleanup.
    EXPECT_EQ(promis(17, 201).second, 201);
}

}  // namespace
