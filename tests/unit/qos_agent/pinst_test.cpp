// The QoS agent's policy instances: a queuing policy's uses in both layouts,
// an instance of an unknown policy, the reconnect flag of a channel running
// LACP, replace and delete, a channel's members (at most eight), the removal
// of a channel's instances and of one instance the data path refuses, and a
// reinstall without instances.
#include <cstring>

#include "kr_bytes.h"
#include "krdov_cache.h"
#include "krdovinfo_api.h"
#include "krdpa_contract.h"
#include "krpfmagent.h"
#include "qos_agent_env.h"

namespace {

using namespace qos_test;
using agent_env::calls_of;
using agent_env::logged;

constexpr uint64_t kPolicy = 50;

// Both helpers act on supervisor A alone, so the tests read the results back through ses_of(kA)
// and table kTblA.
class Pinst : public Env {
public:
    // A's session open with policy 50 (a queuing policy when asked).
    sup_pdl::driver open_a(bool older, bool queuing)
    {
        // The driver's framing and the items' encoding must agree, so the same 'older' goes to
        // both here and in classmap_item below.
        sup_pdl::driver d = driver(kA, older);
        EXPECT_TRUE(d.open());
        d.item(sup_pdl::ADD_POLICY, kPolicy, 0, {});
        sup_pdl_qos::qos_class c = cos_class(60);
        if (queuing) {
            // cos_class has already given the class one filter. This second one is appended to it,
            // and its presence is the whole difference between the queuing and the plain policy.
            sup_qos::filter q;
            q.type = 10;
            q.bits = {0, 0, 0, 0};
            c.filters.push_back(q);
        }
        d.item(sup_pdl::ADD_NODE, kPolicy, 60, sup_pdl_qos::classmap_item(c, older));
        // Forgets the calls made while setting up, so that a test counts only those of the step it
        // looks at.
        agent_env::clear_records();
        return d;
    }
    // A's cache entry of channel 40 at LTL 561 with 'members'.
    void channel(const std::vector<uint32_t> &members)
    {
        dov_info *a = nullptr;
        ASSERT_EQ(kr_dov_info_get(kA.data(), &a), 0);
        kr_pc_cache_entry_t &e = a->cache.pc_cfg[0];
        e.channel = 40;
        e.ltl = 561;
        e.ifindex = agent_env::pc_ifindex(40);
        // Clears every word first, so that a second call in the same test replaces the earlier
        // members instead of adding to them.
        for (auto &g : e.sg_members) bmp32_init(&g);
        // Members are counted from LTL 17, 32 to a word: 18 is bit 1 of word 0, and 49 would be
        // bit 0 of word 1. A member below 17 would wrap round to a huge index.
        for (uint32_t m : members) bmp32_set_bit(&e.sg_members[(m - 17) / 32], int((m - 17) % 32));
    }
};

TEST_F(Pinst, AQueuingPolicysUseBecomesItsQueuingUseInTheCurrentLayoutOnly)
{
    struct Case {
        bool older, queuing;
        uint8_t use, kept;
    };
    // The queuing use is the plain use plus 3, so 2 becomes 5 and 1 becomes 4. The last two cases
    // each take away one condition, the current layout or the queuing policy, and the use then
    // stays 2.
    for (const Case &c : {Case{false, true, 2, 5}, Case{false, true, 1, 4}, Case{true, true, 2, 2},
                          Case{false, false, 2, 2}}) {
        SCOPED_TRACE(std::string(c.older ? "older" : "current") + (c.queuing ? " queuing" : " plain") + " use " +
                     std::to_string(c.use));
        // The framework has already run SetUp for this test, so each case takes that state down
        // before building its own. The state of the last case is left to the framework's TearDown.
        TearDown();
        SetUp();
        sup_pdl::driver d = open_a(c.older, c.queuing);
        d.item(sup_pdl::ADD_INST, kPolicy, 0, sup_pdl_qos::instance_item(kPolicy, {900, c.use, vnic_if(0)}, c.older));
        qos_agent_session *s = ses_of(kA);
        ASSERT_NE(s, nullptr);
        ASSERT_NE(s->added_pinsts, nullptr);
        // The 19-byte record holds the policy id in bytes 0 to 7, the instance id from 8, the use
        // at 12 and the LTL from 15.
        EXPECT_EQ(s->added_pinsts->rec[12], c.kept);
        EXPECT_EQ(kr_get_le32(s->added_pinsts->rec + 15), 49u) << "the interface's LTL";
        // The record names the policy by its local id in A's table, not by the 50 that the
        // supervisor sent.
        EXPECT_EQ(kr_get_le64(s->added_pinsts->rec), uint64_t(kr_get_lpolicy_id(kTblA, kPolicy)));
    }
}

TEST_F(Pinst, AnInstanceOfAnUnknownPolicyFailsTheSessionAndTellsTheSupervisor)
{
    sup_pdl::driver d = open_a(false, false);
    // A look takes everything received so far, so the text searched for below can only come from
    // the failing add.
    syslog_texts(kA);
    const bytes item = sup_pdl_qos::instance_item(77, {900, 1, vnic_if(0)}, false);
    // Called without the driver so that the return value can be checked. The session was opened
    // through the driver and is found again by A's key.
    EXPECT_EQ(kr_qosagent_add_pinst(key_of(kA), nullptr, 1, 77, 0, const_cast<uint8_t *>(item.data()),
                                    (uint32_t)item.size(), nullptr, nullptr),
              1);
    EXPECT_TRUE(has_text(syslog_texts(kA), "QoS Agent: Add policy inst failed Trying to apply nonexisting id 77 [1]"));
    EXPECT_EQ(ses_of(kA)->state, KR_QOS_SES_FAILED);
    auto r = d.verify();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::VERIFY_FAIL);
    agent_env::clear_records();
    // Policy 50 exists and the item is well formed, yet it is refused too: once the session has
    // failed, no further instance is queued.
    const bytes good = sup_pdl_qos::instance_item(kPolicy, {901, 1, vnic_if(0)}, false);
    EXPECT_EQ(kr_qosagent_add_pinst(key_of(kA), nullptr, 1, kPolicy, 0, const_cast<uint8_t *>(good.data()),
                                    (uint32_t)good.size(), nullptr, nullptr),
              1);
    EXPECT_TRUE(logged("DPAQOS_INTERNAL_ERR qosagent: init_pinst failed"));
    EXPECT_EQ(ses_of(kA)->added_pinsts, nullptr);
}

TEST_F(Pinst, AChannelRunningLacpSetsTheReconnectFlag)
{
    struct Case {
        const char *name;
        sup_pdl_qos::qos_instance inst;
        bool lacp_asked, flag;
    };
    const Case cases[] = {
        {"channel 561 running LACP", {900, 1, 561, 0, 1}, true, true},
        {"a plain port", {901, 1, vnic_if(0), 0, 0}, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        // The flag is global and outlives a case. Left at 1, it would let the channel case pass
        // without the agent having set it.
        kr_hr.qos_lacp_config = 0;
        // The data path would answer yes for either case, so the plain port keeps its flag at 0
        // only because the question is never asked.
        agent_env::script_fns()[KR_OP_GET_PORT_IS_LACP] = [](uint32_t, uint8_t *buf, uint32_t) {
            kr_put_le32(buf, 1);
            return 0;
        };
        sup_pdl::driver d = open_a(false, false);
        d.item(sup_pdl::ADD_INST, kPolicy, 0, sup_pdl_qos::instance_item(kPolicy, c.inst, false));
        EXPECT_EQ(calls_of(KR_OP_GET_PORT_IS_LACP).size(), c.lacp_asked ? 1u : 0u);
        EXPECT_EQ(kr_hr.qos_lacp_config, c.flag ? 1u : 0u);
        ASSERT_NE(ses_of(kA)->added_pinsts, nullptr);
    }
    kr_hr.qos_lacp_config = 0;
}

TEST_F(Pinst, ReplaceQueuesBothHalvesAndDeleteOfAnUnknownPolicyQueuesNothing)
{
    sup_pdl::driver d = open_a(false, false);
    d.item(sup_pdl::REPLACE_INST, kPolicy, 0, sup_pdl_qos::instance_item(kPolicy, {900, 2, vnic_if(1)}, false));
    qos_agent_session *s = ses_of(kA);
    ASSERT_NE(s->added_pinsts, nullptr);
    ASSERT_NE(s->deleted_pinsts, nullptr);
    // A null 'next' on both lists shows that the one item queued exactly one node for each half.
    EXPECT_EQ(s->added_pinsts->next, nullptr);
    EXPECT_EQ(s->deleted_pinsts->next, nullptr);
    // The whole record is compared, so the delete half names the same policy, instance, use and
    // LTL as the add half.
    EXPECT_EQ(memcmp(s->added_pinsts->rec, s->deleted_pinsts->rec, 19), 0);
    // Unlike an add for policy 77, which fails the session, a delete for it is only logged and the
    // session stays open.
    d.item(sup_pdl::DEL_INST, 77, 0, sup_pdl_qos::instance_item(77, {901, 1, vnic_if(0)}, false));
    EXPECT_EQ(s->deleted_pinsts->next, nullptr);
    EXPECT_EQ(s->state, KR_QOS_SES_OPEN);
    EXPECT_TRUE(logged("because policy not even installed"));
}

TEST_F(Pinst, AChannelsMembersFillAtMostEightSlots)
{
    // The request is 8 bytes of header with the member count at 4, eight slots of 4 bytes up to
    // 40, and the 19-byte instance record: 8 + 32 + 19 = 59.
    uint8_t req[59];
    agent_env::fake_msg m(kA);
    // The filler tells bytes the call left alone from bytes it set to zero.
    memset(req, 0xEE, sizeof req);
    // LTLs 17 and 569 lie outside the channels and give -1, with the count already zeroed. A
    // channel LTL without a cache entry gives 1 instead.
    EXPECT_EQ(kr_qos_get_channel_members(&m.msg, 17, req), -1);
    EXPECT_EQ(kr_get_le32(req + 4), 0u);
    EXPECT_EQ(kr_qos_get_channel_members(&m.msg, 569, req), -1);
    EXPECT_EQ(kr_qos_get_channel_members(&m.msg, 561, req), 1) << "no cache entry for it";
    ASSERT_NO_FATAL_FAILURE(channel({18, 20}));
    ASSERT_EQ(kr_qos_get_channel_members(&m.msg, 561, req), 0);
    EXPECT_EQ(kr_get_le32(req + 4), 2u);
    EXPECT_EQ(kr_get_le32(req + 8), 18u);
    EXPECT_EQ(kr_get_le32(req + 12), 20u);
    EXPECT_EQ(kr_get_le32(req + 16), 0u);
    // Ten members: the request holds the first eight and nothing past its slots.
    ASSERT_NO_FATAL_FAILURE(channel({17, 18, 19, 20, 21, 22, 23, 24, 25, 26}));
    // A heap block of exactly the request's size lets a memory checker catch a write past its end.
    auto *exact = new uint8_t[59];
    memset(exact, 0xEE, 59);
    ASSERT_EQ(kr_qos_get_channel_members(&m.msg, 561, exact), 0);
    EXPECT_EQ(kr_get_le32(exact + 4), 8u);
    // Offset 36 is 8 + 7 * 4, the eighth and last slot. Members go in by ascending LTL, so 24 ends
    // the list and 25 and 26 are left out.
    EXPECT_EQ(kr_get_le32(exact + 36), 24u);
    EXPECT_EQ(exact[40], 0xEE) << "the instance record behind the slots is left";
    delete[] exact;
    // The member add of the port agent carries the same members and the channel.
    agent_env::clear_records();
    // The cache still lists ten members, so the count sent is again 8. Port 25 travels as the
    // operation's argument although it has no slot.
    EXPECT_EQ(kr_qos_pc_member_add_notify_handler(&m.msg, agent_env::pc_ifindex(40), 25), 0);
    auto add = calls_of(KR_OP_QOS_Q_ADD_PC_MEMBER);
    ASSERT_EQ(add.size(), 1u);
    EXPECT_EQ(add[0].arg, 25u);
    ASSERT_EQ(add[0].sent.size(), 59u);
    EXPECT_EQ(kr_get_le32(&add[0].sent[4]), 8u);
    EXPECT_EQ(kr_get_le32(&add[0].sent[40 + 15]), 561u);
    EXPECT_EQ(kr_qos_pc_member_add_notify_handler(&m.msg, agent_env::pc_ifindex(41), 25), 1) << "unknown channel";
}

TEST_F(Pinst, RemovingAChannelTakesItsIngressEgressAndEgressQueuingInstances)
{
    agent_env::script_fns()[KR_OP_QOS_GET_LOOKUP_PINST_TBL_ID] = [](uint32_t, uint8_t *buf, uint32_t) {
        kr_put_le32(buf, kTblA);
        return 0;
    };
    // Four instances on channel 561, one for each use, under policies 51, 52, 54 and 55 with ids
    // 901 to 905, 903 being unused.
    for (uint8_t use : {1, 2, 4, 5}) installed_instance(kTblA, 50 + use, 900 + use, use, 561);
    // An instance on another channel must survive the removal of 561. The refused removal further
    // down works on it.
    installed_instance(kTblA, 60, 960, 1, 562);
    agent_env::clear_records();
    kr_qos_remove_pc(561);
    auto del = calls_of(KR_OP_QOS_DEL_INST);
    ASSERT_EQ(del.size(), 3u);
    std::vector<uint32_t> uses;
    for (const auto &c : del) {
        EXPECT_EQ(c.arg, 0u) << "outside any session";
        uses.push_back(c.sent[12]);
    }
    EXPECT_EQ(uses, (std::vector<uint32_t>{1, 2, 5}));
    kr_qos_pinst_node_t *left = nullptr;
    EXPECT_GE(find_installed_pinst(561, 4, kTblA, &left), 0) << "ingress queuing stays";
    EXPECT_LT(find_installed_pinst(561, 1, kTblA, nullptr), 0);
    kr_qos_pinst_node_t *other = nullptr;
    EXPECT_EQ(kr_int32_list_find(&pinst_list[kTblA], 901), 0) << "off the statistics list";
    // A refused removal still takes the node off the lists.
    agent_env::failing_ops() = {KR_OP_QOS_DEL_INST};
    ASSERT_GE(find_installed_pinst(562, 1, kTblA, &other), 0);
    uint8_t rec[19], resp[16] = {};
    // A copy is passed because the removal takes the node itself off the lists.
    memcpy(rec, other->rec, 19);
    kr_qos_remove_pinst(0, rec, resp);
    EXPECT_EQ(std::vector<uint32_t>({kr_get_le32(resp), kr_get_le32(resp + 4), kr_get_le32(resp + 8)}),
              (std::vector<uint32_t>{1006, 966, 0xFFFFFFFF}));
    EXPECT_LT(find_installed_pinst(562, 1, kTblA, nullptr), 0);
    EXPECT_EQ(kr_int32_list_find(&pinst_list[kTblA], 960), 0);
    // Table 0 is none: nothing is removed.
    agent_env::clear_answers();
    agent_env::script_fns()[KR_OP_QOS_GET_LOOKUP_PINST_TBL_ID] = [](uint32_t, uint8_t *buf, uint32_t) {
        kr_put_le32(buf, 0);
        return 0;
    };
    memset(resp, 0, sizeof resp);
    // 'left' still points at the use 4 instance that kr_qos_remove_pc passed over.
    memcpy(rec, left->rec, 19);
    kr_qos_remove_pinst(0, rec, resp);
    EXPECT_EQ(kr_get_le32(resp), 1005u);
    EXPECT_GE(find_installed_pinst(561, 4, kTblA, nullptr), 0);
}

TEST_F(Pinst, AReinstallOfAPolicyWithoutInstancesMakesNoCall)
{
    // The policy gets its local id first and has an empty active list, so the first reinstall has
    // nothing to send.
    const int p = kr_alloc_lpolicy_id(kTblA, 50);
    EXPECT_EQ(kr_qos_reinstall_pinst(nullptr, 1, p), 0);
    EXPECT_TRUE(qos_ops().empty());
    // The policy is already known, so both instances hang on the active list of the same 'p'.
    installed_instance(kTblA, 50, 900, 1, 49);
    installed_instance(kTblA, 50, 901, 2, 50);
    EXPECT_EQ(kr_qos_reinstall_pinst(nullptr, 1, p), 0);
    auto sent = calls_of(KR_OP_QOS_ADD_INST);
    ASSERT_EQ(sent.size(), 2u);
    // Each new node goes to the head of the active list and the reinstall starts there, so 901
    // leaves before 900.
    EXPECT_EQ(kr_get_le32(sent[0].sent.data()), 901u) << "newest first";
    agent_env::failing_ops() = {KR_OP_QOS_ADD_INST};
    EXPECT_EQ(kr_qos_reinstall_pinst(nullptr, 1, p), 1);
}

}  // namespace
