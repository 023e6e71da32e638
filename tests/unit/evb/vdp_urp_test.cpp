// The uplink relay port election through the port agent's calls, with the
// ports' states, modes and bundles set in the recording data path: uplinks
// 20, 25 and 30, port channels 561 and 568, link changes, member changes with
// the VLANs they move, EVB off and the show view.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "kr_bytes.h"
#include "krevb_agent.h"
#include "krlog.h"
#include "vdp_env.h"

namespace {

using namespace vdp_env;
using ecp_env::logged;
using ecp_env::st;

class VdpUrp : public Vdp {
protected:
    void SetUp() override
    {
        Vdp::SetUp();
        // A failed ASSERT in Vdp::SetUp only leaves that function, so without this check the lines
        // below would run on a store that may not exist.
        if (HasFatalFailure()) return;
        // Takes away the active relay port and the rows set up before, so that each test begins
        // with no candidate and an election still to make.
        store_->active_urp = 0;
        store_->urp_rows = {};
        for (uint32_t ltl : {20u, 25u, 30u}) uplink(ltl);
        kr_debug_print_krvdp_stn_api = KR_DEBUG_DEFAULT | KR_LVL_DEBUG;
    }
    static ecp_env::port &uplink(uint32_t ltl)
    {
        ecp_env::port &p = st.ports[ltl];
        p.name = "vmnic" + std::to_string(ltl - 17);
        return p;
    }
    static void channel(uint32_t pc, std::vector<uint32_t> members)
    {
        st.ports[pc].name = "port-channel" + std::to_string(pc);
        // Members and channel must name each other. The bundles are set before the list is moved
        // away, because the loop would find nothing in it afterwards.
        for (uint32_t m : members) st.ports[m].bundle = pc;
        st.members[pc] = std::move(members);
    }
    // A VSI whose associate is out and unanswered: it waits in PROCESSING.
    vdp_vsi_t *waiting(uint32_t i)
    {
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x0e, 0x00, (uint8_t)i};
        vdp_vsi_t *v = vsi(LTL + i, SEG + i, mac);
        EXPECT_EQ(vdp_vsi_build_and_schedule_associate(v), 0);
        drain();
        return v;
    }
    static uint32_t ltl_of_last_request()
    {
        // Walks back from the newest record and skips what is not a request, such as an
        // acknowledgement, so the result is the port the last request used. 0 means that none was
        // sent.
        std::vector<bytes> r = ecp_env::sent();
        for (size_t i = r.size(); i-- > 0;)
            if (kr_ecp_hdr_op(kr_get_be16(&r[i][KR_ECP_REC_HDR])) == KR_ECP_OP_REQUEST)
                return kr_get_le32(&r[i][KR_ECP_REC_LTL]);
        return 0;
    }
};

TEST_F(VdpUrp, TheFirstEligibleUplinkIsActiveAndLosingItElectsTheHighestAndRestartsTheWaiting)
{
    for (uint32_t ltl : {20u, 25u, 30u}) EXPECT_EQ(kr_vdp_URP_enabled(ltl), 0);
    // 20 was enabled first and stays active; 25 and 30 are only noted as candidates, although the
    // election after the loss of 20 prefers the highest.
    EXPECT_EQ(store_->active_urp, 20u);
    EXPECT_EQ(logged("There is a valid active URP, New URP Interface vmnic8(25) will not be used yet"), 1);
    vdp_vsi_t *v = waiting(1);
    EXPECT_EQ(ltl_of_last_request(), 20u);
    st.calls.clear();
    EXPECT_EQ(kr_vdp_URP_disabled(20), 0);
    EXPECT_EQ(store_->active_urp, 30u);
    EXPECT_EQ(store_->urp_rows[vdp_urp_row(20)].enabled, 0u);
    // Sent again at once, without the response-wait time, through 30.
    drain();
    EXPECT_EQ(ltl_of_last_request(), 30u);
    EXPECT_EQ(v->state, VDP_STATION_PROCESSING);
    EXPECT_EQ(store_->urp_rows[vdp_urp_row(30)].tx_count, 1u);
}

TEST_F(VdpUrp, AChannelWithAnEnabledMemberTakesTheRoleItsMemberNeverHas)
{
    channel(561, {20});
    EXPECT_EQ(kr_vdp_URP_enabled(20), 0);
    EXPECT_EQ(logged("LLTL 20 In Port Channel LTL 561, PO will be chosen"), 1);
    EXPECT_EQ(store_->active_urp, 561u);
    EXPECT_EQ(store_->urp_rows[vdp_urp_row(561)].enabled, 1u);
    // The channel's link goes: its member is no replacement.
    st.ports[561].link = 2;
    EXPECT_EQ(kr_vdp_URP_state_update(561), 1);
    EXPECT_EQ(store_->active_urp, 0u);
    // 20 is still enabled in its row, but it is bundled in 561 and so cannot stand in for it.
    EXPECT_EQ(vdp_store_elect_urp(store_), 0u);
    EXPECT_EQ(logged("A new Active URP COULD NOT BE FOUND"), 1);

    // VDP's start evaluates every channel, 568 among them.
    st.ports[561].link = 1;
    // With the rows emptied, 561 has no enabled member left, while 568 gets one in 25. The start
    // must therefore pass over 561, although its link is up again, and choose 568.
    store_->urp_rows = {};
    channel(568, {25});
    store_->urp_rows[vdp_urp_row(25)] = {25, 1, 0, 0};
    st.calls.clear();
    EXPECT_EQ(kr_vdp_URP_init(), 0);
    std::vector<uint32_t> asked;
    for (const auto &c : st.calls)
        if (c.op == KR_OP_GET_PORT_PC_ENTRY_INDEX) asked.push_back(c.ident);
    EXPECT_EQ(asked, (std::vector<uint32_t>{561, 562, 563, 564, 565, 566, 567, 568}));
    EXPECT_EQ(store_->active_urp, 568u);
}

// Only the bridge behind the relay port answers: through a channel, any of
// its members; another uplink's PDU is counted on its row and not read.
TEST_F(VdpUrp, ResponsesCountFromTheActiveChannelsMembersOnly)
{
    channel(561, {20});
    ASSERT_EQ(kr_vdp_URP_enabled(20), 0);
    ASSERT_EQ(store_->active_urp, 561u);
    vdp_vsi_t *v = waiting(1);
    // 25 is no member of 561: its PDU raises its own receive count and leaves the VSI waiting. The
    // same answer through member 20 completes the associate and brings VLAN 200.
    from_bridge(vsi_tlv(3, 0x40, v->segment_id, v->mac, 200), 25);
    EXPECT_EQ(v->state, VDP_STATION_PROCESSING);
    EXPECT_EQ(store_->urp_rows[vdp_urp_row(25)].rx_count, 1u);
    EXPECT_EQ(logged("VDP PDU from LTL 25, which is not the Active Uplink Relay port 561: dropped"), 1);
    from_bridge(vsi_tlv(3, 0x40, v->segment_id, v->mac, 200), 20);
    EXPECT_EQ(v->state, VDP_STATION_WAIT_SYS_CMD);
    EXPECT_EQ(v->vlan, 200);
}

TEST_F(VdpUrp, AMemberOfTheActiveChannelCarriesEachVlanOnce)
{
    channel(561, {20});
    ASSERT_EQ(kr_vdp_URP_enabled(20), 0);
    ASSERT_EQ(store_->active_urp, 561u);
    const uint16_t vlans[] = {100, 100, 200};
    for (uint32_t i = 0; i < 3; i++) {
        const uint8_t mac[6] = {0x00, 0x50, 0x56, 0x0f, 0x00, (uint8_t)i};
        // All VSIs get the same segment, so they share a bucket and differ by MAC. Relay port and
        // VLAN are written directly, without an associate, so that nothing but the member change
        // accounts for the provisions.
        vdp_vsi_t *v = vsi(LTL + i, SEG, mac);
        v->relay_port = 561;
        v->vlan = vlans[i];
    }
    // One on another relay port and an invalid one move nothing.
    const uint8_t other[6] = {0x00, 0x50, 0x56, 0x0f, 0x01, 0x00}, gone[6] = {0x00, 0x50, 0x56, 0x0f, 0x01, 0x01};
    vsi(LTL + 5, SEG, other)->relay_port = 30;
    vdp_vsi_t *g = vsi(LTL + 6, SEG, gone);
    g->relay_port = 561, g->vlan = 300, g->invalid = 1;
    // Finds the VSI on relay port 30 again to give it VLAN 400. This value, like the 300 of the
    // invalid VSI, must not show up in the provisions.
    for (vdp_vsi_t *x = store_->vsi_table[SEG % VDP_VSI_BUCKETS]; x != nullptr; x = x->next)
        if (x->relay_port == 30) x->vlan = 400;
    // Op 0 is a member joining and op 1 a member leaving. The VLANs are 100, 100 and 200; newest
    // first gives 200, then 100, and the second 100 is skipped. Leaving sends VLAN 0 once for each
    // of the two VLANs, so its two entries look alike. The LTL is 0xFFFFFFFF and not that of a
    // VSI.
    struct Case {
        uint32_t op;
        std::vector<prov> want;
    } cases[] = {
        {0, {{0xFFFFFFFFu, 25, SEG, 200}, {0xFFFFFFFFu, 25, SEG, 100}}},
        {1, {{0xFFFFFFFFu, 25, SEG, 0}, {0xFFFFFFFFu, 25, SEG, 0}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.op);
        st.calls.clear();
        // The port's bundle is set to what it is after the change: 561 once it has joined, 0 once
        // it has left.
        st.ports[25].bundle = c.op == 0 ? 561 : 0;
        EXPECT_EQ(kr_vdp_URP_pc_member_update(561, 25, c.op), 0);
        // The VSIs are visited newest first.
        EXPECT_EQ(provisions(), c.want);
        EXPECT_EQ(store_->active_urp, 561u);
    }
}

TEST_F(VdpUrp, LinkChangesOfCandidates)
{
    for (uint32_t ltl : {20u, 25u}) ASSERT_EQ(kr_vdp_URP_enabled(ltl), 0);
    vdp_vsi_t *v = waiting(1);
    (void)v;
    // A candidate that is not active: only traced.
    st.ports[25].link = 2;
    EXPECT_EQ(kr_vdp_URP_state_update(25), 1);
    EXPECT_EQ(logged("Received Port State Change for LLTL 25, which is not the active URP at the moment"), 1);
    EXPECT_EQ(store_->active_urp, 20u);
    // The active one with no other candidate: lost, told once, no keep-alive run.
    st.calls.clear();
    st.ports[20].link = 2;
    // The link of 25 is down and 30 was not enabled in this test, so nothing can follow 20 and the
    // active port becomes 0.
    EXPECT_EQ(kr_vdp_URP_state_update(20), 1);
    EXPECT_EQ(store_->active_urp, 0u);
    EXPECT_EQ(logged("Uplink Relay Port Lost, VDP Packets will not be going to the bridge"), 1);
    EXPECT_TRUE(ecp_env::sent().empty());
    // PDUs are dropped until a candidate is eligible again.
    ecp_env::advance(RWD_US);
    EXPECT_TRUE(ecp_env::sent().empty());
    st.ports[25].link = 1;
    // The VSI's associate is still unanswered, so the return of 25 must both make it active and
    // send the request again at once.
    EXPECT_EQ(kr_vdp_URP_state_update(25), 1);
    EXPECT_EQ(logged("VDP has NEW Uplink Relay port vmnic8 LTL 25"), 1);
    EXPECT_EQ(store_->active_urp, 25u);
    drain();
    EXPECT_EQ(ltl_of_last_request(), 25u);
}

TEST_F(VdpUrp, WithEvbOffNothingChangesAndInvalidLtlsAnswer2)
{
    // Each entry holds the answer with EVB off and with it on. 16 and 49 lie outside the uplinks,
    // 560 and 569 right beside the channels 561 to 568. With EVB off even these answer 0, and the
    // data path is not called.
    struct Call {
        const char *name;
        int (*fn)();
        int off, on;
    } calls[] = {
        {"enabled 49", [] { return kr_vdp_URP_enabled(49); }, 0, 2},
        {"enabled 569", [] { return kr_vdp_URP_enabled(569); }, 0, 2},
        {"disabled 16", [] { return kr_vdp_URP_disabled(16); }, 0, 2},
        {"state update 560", [] { return kr_vdp_URP_state_update(560); }, 0, 2},
        {"enabled 20", [] { return kr_vdp_URP_enabled(20); }, 0, 0},
        {"state update 20", [] { return kr_vdp_URP_state_update(20); }, 0, 1},
        {"member update", [] { return kr_vdp_URP_pc_member_update(561, 20, 0); }, 0, 0},
        {"init", [] { return kr_vdp_URP_init(); }, 0, 0},
    };
    evb_global.state = KR_EVB_STATE_OFF;
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        st.calls.clear();
        EXPECT_EQ(c.fn(), c.off);
        EXPECT_TRUE(st.calls.empty());
        EXPECT_EQ(store_->active_urp, 0u);
    }
    EXPECT_GE(logged("kr_vdp_URP_enabled : EVB is not ready yet"), 1);
    evb_global.state = KR_EVB_STATE_ON;
    for (const Call &c : calls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.fn(), c.on);
    }
}

TEST_F(VdpUrp, ShowEvbUrpPrintsTheCacheAndTheRelayRows)
{
    ASSERT_EQ(kr_evb_urp_cache_set(20, 1), 0);
    ASSERT_EQ(kr_evb_urp_cache_set(25, 1), 0);
    for (uint32_t ltl : {20u, 25u}) ASSERT_EQ(kr_vdp_URP_enabled(ltl), 0);
    store_->urp_rows[vdp_urp_row(20)].tx_count = 7;
    store_->urp_rows[vdp_urp_row(20)].rx_count = 5;
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    kr_log_set_output(f);
    kr_evb_show_urp_info();
    // The log must leave the file before fclose, or later lines would be written to a closed
    // stream.
    kr_log_set_output(nullptr);
    std::string out;
    rewind(f);
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    fclose(f);
    // Each line stamped; its text in order.
    std::string text;
    for (size_t at = 0; at < out.size();) {
        // For a last line without a newline, end is npos; substr then takes the rest and the loop
        // ends. The stamp is what stands before the first colon and space, and a line without them
        // is kept whole.
        size_t end = out.find('\n', at);
        std::string line = out.substr(at, end - at);
        size_t colon = line.find(": ");
        text += (colon != std::string::npos ? line.substr(colon + 2) : line) + "\n";
        at = end == std::string::npos ? out.size() : end + 1;
    }
    // The number in brackets is the LTL minus 17: 3 for 20 and 8 for 25. 30 was not enabled and
    // prints nothing.
    EXPECT_EQ(text, "EVB URP Information\n"
                    "\tLTL 20 is enabled as URP in EVB Cache\n"
                    "\tVDP URP(3) LTL 20(is active)\n"
                    "\t\t TX Count 7\n"
                    "\t\t RX Count 5\n"
                    "\tLTL 25 is enabled as URP in EVB Cache\n"
                    "\tVDP URP(8) LTL 25(is not active)\n"
                    "\t\t TX Count 0\n"
                    "\t\t RX Count 0\n");
    // The cache is set through calls that do not take the store, so its entries are taken back by
    // hand to keep them out of later tests.
    kr_evb_urp_cache_set(20, 0);
    kr_evb_urp_cache_set(25, 0);
}

}  // namespace
