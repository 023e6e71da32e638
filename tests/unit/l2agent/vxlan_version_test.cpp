// The MAC-distribution agent's versions through supervisor A: publishes and
// the requests, syslog messages and download sequence numbers a mismatch
// raises, the clear-stale notices, and the full requests after a reconnect.
#include <algorithm>
#include <cstring>

#include "aipc.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "vxlan_env.h"

namespace {

using namespace vxlan_test;

constexpr uint32_t kSyslogSap = 52;

// The test plays supervisor A: publish and clear_stale hand encoded payloads straight to the
// agent's handlers, and requests and syslogs look at what the agent sent back. SetUp makes no
// version nodes, so a test adds one with vxlan_add_bd_version_table for the domains it publishes.
class VxlanVersions : public VxEnv {
protected:
    void SetUp() override
    {
        VxEnv::SetUp();
    }
    void TearDown() override
    {
        destroy_bds();
        VxEnv::TearDown();
    }
    // Returns the handler's own status. Each entry is bridge domain, MAC version and VTEP version,
    // in that order.
    int publish(const std::vector<sup_peer::swbd_version> &v)
    {
        bytes p = sup_peer::build_version_publish(v);
        agent_env::fake_msg m(kA);
        return vxlan_handle_swbd_version_publish_pld_msg(&m.msg, MTS_OPC_RIX_MGR_SWBD_VERSION_PUBLISH_PLD, p.data(),
                                                         (uint32_t)p.size());
    }
    int clear_stale(bool macs, uint32_t flags, uint32_t token)
    {
        bytes p = sup_peer::build_clear_stale(flags, token);
        agent_env::fake_msg m(kA);
        return macs ? vxlan_handle_stale_swbd_mac(&m.msg, MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_MAC, p.data(), (uint32_t)p.size())
                    : vxlan_handle_stale_swbd_vtep(&m.msg, MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_VTEP, p.data(),
                                                   (uint32_t)p.size());
    }
    // What supervisor A received: requests of 'opcode', parsed; the other
    // messages stay in the inbox.
    std::vector<sup_peer::swbd_info_req> requests(uint32_t opcode)
    {
        agent_env::pump(4);
        // Taken messages are kept in the inbox because a later call may ask for another opcode, or
        // a test may count syslogs among them.
        for (agent_env::sent_msg &m : take(kA)) inbox_.push_back(m);
        std::vector<sup_peer::swbd_info_req> out;
        std::vector<agent_env::sent_msg> rest;
        for (const agent_env::sent_msg &m : inbox_) {
            // Opcode 0 matches nothing, so requests(0) only pumps and moves what is waiting into
            // the inbox.
            if (opcode == 0 || m.opcode != opcode) {
                rest.push_back(m);
                continue;
            }
            EXPECT_EQ(m.dst_sap, VXLAN_DOV_SAP);
            sup_peer::swbd_info_req r;
            EXPECT_TRUE(sup_peer::parse_get_swbd_info_req(m.payload, &r));
            out.push_back(r);
        }
        // Matched requests leave the inbox here, so the next call with the same opcode sees only
        // newer ones and at(0) is the first of those.
        inbox_ = rest;
        return out;
    }
    std::vector<agent_env::sent_msg> inbox_;
    // The syslog messages (SAP 52) supervisor A received whose text holds 'tag'.
    static size_t syslogs(const std::string &tag, std::vector<agent_env::sent_msg> &all)
    {
        size_t n = 0;
        for (const agent_env::sent_msg &m : all) {
            if (m.dst_sap != kSyslogSap) continue;
            std::string text(m.payload.begin(), m.payload.end());
            n += text.find(tag) != std::string::npos;
        }
        return n;
    }
    // The data path's download sequence number of the domain's MACs or VTEPs.
    static uint8_t dsn(uint32_t swbd, size_t field = KR_BDI_MAC_DSN)
    {
        uint8_t rec[KR_BD_INFO_SIZE] = {};
        kr_put_le32(rec + KR_BDI_HWBD, hwbd_of(swbd));
        EXPECT_EQ(dp(KR_OP_GET_BD_INFO, hwbd_of(swbd), 1, rec, sizeof rec), 0);
        return rec[field];
    }
};

TEST_F(VxlanVersions, APublishBeforeTheModuleIsConnectedOrForUnknownBridgeDomainsAsksNothing)
{
    ASSERT_EQ(vxlan_add_bd_version_table(4001), 0);
    // 4001 has a version node and differs in both versions, so only the state keeps this publish
    // quiet.
    rix_state = 3;
    EXPECT_EQ(publish({{4001, 5, 6}}), 0);
    rix_state = 5;
    EXPECT_EQ(publish({{4002, 5, 6}}), 0);   // no version node
    EXPECT_TRUE(requests(MTS_OPC_RIX_MGR_GET_SWBD_VTEP_INFO_UPDATE).empty());
    EXPECT_TRUE(requests(MTS_OPC_RIX_MGR_GET_DOV_MAC_UPDATE).empty());
    EXPECT_EQ(get_vtep_txnid + get_mac_txnid + get_vtep_sent + get_mac_sent, 0u);
    EXPECT_EQ(vtep_mismatch_syslog_sent + mac_mismatch_syslog_sent, 0u);
}

TEST_F(VxlanVersions, MismatchesAskWithNewIdsAndRaiseOneSyslogUntilTheyClear)
{
    make_distributing_bd(4010, 6010, "seg4010");
    ASSERT_EQ(vxlan_add_bd_version_table(4010), 0);
    // One more would wrap to 0, yet the request is expected with id 1: 0 is passed over as a
    // request id.
    get_vtep_txnid = 0xFFFFFFFF;
    get_mac_txnid = 41;
    EXPECT_EQ(publish({{4010, 3, 2}}), 0);   // MAC version 3, VTEP version 2: both differ
    auto vtep = requests(MTS_OPC_RIX_MGR_GET_SWBD_VTEP_INFO_UPDATE);
    ASSERT_EQ(vtep.size(), 1u);
    EXPECT_EQ(vtep[0].msg_type, VXLAN_GET_BD_VTEPS);
    EXPECT_EQ(vtep[0].token, 1u);   // after 0xFFFFFFFF
    ASSERT_EQ(vtep[0].versions.size(), 1u);
    // The request carries the versions the agent holds, 0 and 0, not the published 3 and 2.
    EXPECT_EQ(vtep[0].versions[0], (sup_peer::swbd_version{4010, 0, 0}));
    auto macs = requests(MTS_OPC_RIX_MGR_GET_DOV_MAC_UPDATE);
    ASSERT_EQ(macs.size(), 1u);
    EXPECT_EQ(macs[0].msg_type, VXLAN_GET_BD_MACS);
    EXPECT_EQ(macs[0].token, 42u);
    EXPECT_EQ(get_vtep_sent, 1u);
    EXPECT_EQ(get_mac_sent, 1u);
    EXPECT_TRUE(logged("Version mismatch between DOV(3) and RIX(0) for distributed MACs in bridge-domain seg4010"));

    // The same mismatch again: new requests and ids, no new syslog.
    EXPECT_EQ(publish({{4010, 3, 2}}), 0);
    EXPECT_EQ(requests(MTS_OPC_RIX_MGR_GET_DOV_MAC_UPDATE).at(0).token, 43u);
    // Cleared: the resolved messages, once.
    EXPECT_EQ(publish({{4010, 0, 0}}), 0);
    // 0 and 0 equal what the agent still holds, as no update has moved its versions; the repeat
    // must not send the resolved messages again.
    EXPECT_EQ(publish({{4010, 0, 0}}), 0);
    requests(0);
    std::vector<agent_env::sent_msg> all = inbox_;
    // Two publishes with both versions off would give four messages if each raised its own; two
    // shows that the repeat stayed silent.
    EXPECT_EQ(syslogs("VXLAN_CONSISTENCY_CHECK", all), 2u);      // one for VTEPs, one for MACs
    EXPECT_EQ(syslogs("VXLAN_CONSISTENCY_RESTORED", all), 2u);
    EXPECT_EQ(vtep_mismatch_syslog_sent + mac_mismatch_syslog_sent, 0u);
}

TEST_F(VxlanVersions, TwoHundredFiftyMismatchesRaiseTheDataPathsNumbersInThreeCalls)
{
    struct Case {
        const char *name;
        uint32_t mac_version, vtep_version;
        uint32_t batched_op, request;
        size_t field;
    };
    // A fresh node holds 0 for both versions, so a 9 in one column makes just that side differ.
    const Case cases[] = {
        {"MACs", 9, 0, KR_OP_INCREMENT_MAC_BD_DSN_BATCHED, MTS_OPC_RIX_MGR_GET_DOV_MAC_UPDATE, KR_BDI_MAC_DSN},
        {"VTEPs", 0, 9, KR_OP_INCREMENT_VTEP_BD_DSN_BATCHED, MTS_OPC_RIX_MGR_GET_SWBD_VTEP_INFO_UPDATE,
         KR_BDI_VTEP_DSN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        destroy_bds();
        std::vector<sup_peer::swbd_version> v;
        for (uint32_t i = 0; i < 250; i++) {
            make_distributing_bd(3000 + i, 7000 + i);
            ASSERT_EQ(vxlan_add_bd_version_table(3000 + i), 0);
            v.push_back({3000 + i, c.mac_version, c.vtep_version});
        }
        std::vector<uint8_t> before;
        // The starting numbers are read rather than assumed, and before the records are cleared,
        // so these reads are not among the recorded calls.
        for (uint32_t i = 0; i < 250; i++) before.push_back(dsn(3000 + i, c.field));
        agent_env::clear_records();
        EXPECT_EQ(publish(v), 0);
        auto batches = calls_of(c.batched_op);
        ASSERT_EQ(batches.size(), 3u);
        const uint32_t sizes[] = {100, 100, 50};
        for (int i = 0; i < 3; i++) {
            ASSERT_GE(batches[i].sent.size(), 4u);
            // A batch starts with its count of domains, little-endian in four bytes: 250 goes as
            // 100, 100 and 50.
            EXPECT_EQ(kr_get_le32(batches[i].sent.data()), sizes[i]);
            EXPECT_EQ(batches[i].status, 0);
        }
        // The number is one byte, so the cast makes 255 be followed by 0.
        for (uint32_t i = 0; i < 250; i++) EXPECT_EQ(dsn(3000 + i, c.field), (uint8_t)(before[i] + 1)) << 3000 + i;
        // The limit of 100 belongs to the data-path calls; one request names all 250 domains.
        EXPECT_EQ(requests(c.request).at(0).versions.size(), 250u);
        requests(0);
        inbox_.clear();
    }
}

TEST_F(VxlanVersions, ClearStaleNoticesFollowTheirTokenAndTheDeleteBit)
{
    // Both requests are marked outstanding by hand, with different ids so that a notice checked
    // against the wrong one would show.
    get_mac_sent = get_vtep_sent = 1;
    get_mac_txnid = 7;
    get_vtep_txnid = 9;
    EXPECT_EQ(clear_stale(true, 0, 6), 0);   // stale token
    EXPECT_EQ(get_mac_sent, 1u);
    agent_env::clear_records();
    EXPECT_EQ(clear_stale(true, VXLAN_CLEAR_STALE_DELETE, 7), 0);
    EXPECT_GE(count_calls(KR_OP_REMOVE_DIRTY_MACS, 0), 1u);
    EXPECT_EQ(get_mac_sent, 1u);   // the delete bit leaves the flag
    // The same token without the delete bit ends the exchange and clears the flag, so a delete
    // notice can come before it.
    EXPECT_EQ(clear_stale(true, 0, 7), 0);
    EXPECT_EQ(get_mac_sent, 0u);

    EXPECT_EQ(clear_stale(false, VXLAN_CLEAR_STALE_DELETE, 9), 0);
    EXPECT_EQ(count_calls(KR_OP_REMOVE_DIRTY_VTEPS, 1000), 1u);
    EXPECT_EQ(get_vtep_sent, 1u);
    EXPECT_EQ(clear_stale(false, 0, 8), 0);
    EXPECT_EQ(get_vtep_sent, 1u);
    EXPECT_EQ(clear_stale(false, 0, 9), 0);
    EXPECT_EQ(get_vtep_sent, 0u);
    // A notice that does not decode.
    agent_env::fake_msg m(kA);
    uint8_t junk[3] = {1, 2, 3};
    // A payload that fails to decode returns 1, unlike a stale token, which is ignored with 0.
    EXPECT_EQ(vxlan_handle_stale_swbd_mac(&m.msg, MTS_OPC_RIX_MGR_CLEAR_STALE_SWBD_MAC, junk, sizeof junk), 1);
}

TEST_F(VxlanVersions, AfterAReconnectCompletesOneMacRequestGoesTenTicksLater)
{
    make_distributing_bd(4020, 6020);
    ASSERT_EQ(vxlan_start_macdistr_timers(), 0);
    // Three ticks come first, so the counter checked below must hold the tick of the reconnect
    // rather than a plain 0 or a countdown of ten.
    for (int i = 0; i < 3; i++) tick();
    EXPECT_EQ(kr_vxlan_handle_reconnect_complete(), 0);
    auto vteps = requests(MTS_OPC_RIX_MGR_GET_SWBD_VTEP_INFO_UPDATE);
    ASSERT_EQ(vteps.size(), 1u);
    EXPECT_EQ(vteps[0].msg_type, VXLAN_GET_ALL_VTEPS);
    EXPECT_EQ(reconnect_complete_counter, 3u);
    // The flag is already up although the MAC request itself goes only at tick 13.
    EXPECT_EQ(get_mac_sent, 1u);
    size_t macs = 0;
    // Runs to tick 18, five past the due one, so a request sent twice would be counted.
    for (int t = 0; t < 15; t++) {
        tick();
        auto got = requests(MTS_OPC_RIX_MGR_GET_DOV_MAC_UPDATE);
        if (!got.empty()) {
            EXPECT_EQ(num_update_timer_interval, 13u);   // ten ticks after the third
            EXPECT_EQ(got[0].msg_type, VXLAN_GET_ALL_MACS);
        }
        macs += got.size();
    }
    EXPECT_EQ(macs, 1u);
    EXPECT_EQ(reconnect_complete_counter, 0u);
    vxlan_stop_macdistr_timers();
}

}  // namespace
