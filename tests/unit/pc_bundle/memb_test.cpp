// The supervisor's membership message: built by the supervisor peer, handled
// by the agent against the real data path, its answer read back by the peer.
#include "kragent.h"
#include "krportvlan_cache.h"
#include "pcb_env.h"
#include "krdpa_contract.h"
#include "sup_msgs_pc.h"

namespace pcb {
namespace {

using sup_peer::pc_member;

// Fixture that sends one membership message and hands back the status of each entry. send() is
// public because a case's setup calls it through a Membership pointer, which protected access
// would not allow from a derived test class.
class Membership : public Bundles {
public:
    // Handles one message; the statuses of its answer (empty when none came).
    std::vector<uint32_t> send(uint8_t oper, const std::vector<pc_member> &members,
                               const std::vector<uint16_t> &vlans = {10}, uint32_t token = 0x5150)
    {
        fake_msg m(kSup);
        bytes req = sup_peer::build_pc_memb_vlans(oper, token, vlans, members);
        // Counting the answers before and after tells a dropped message from one that was
        // answered; without exactly one new answer the result is empty.
        size_t before = replies().size();
        // The message being handled, as the agent's dispatcher names it.
        rix_mts_req = &m.msg;
        EXPECT_EQ(kr_pixm_upd_pc_memb(&m.msg, MTS_OPC_PIXM_PC_MEMB, req.data(), (uint32_t)req.size()), 0);
        rix_mts_req = nullptr;
        std::vector<uint32_t> out;
        if (replies().size() != before + 1) return out;
        uint8_t back_oper = 0;
        uint32_t back_token = 0;
        std::vector<pc_member> back;
        EXPECT_TRUE(sup_peer::parse_pc_memb(replies().back(), &back_oper, &back_token, &back));
        // Token and operation must come back unchanged, so that the supervisor can match the
        // answer to its request.
        EXPECT_EQ(back_token, token);
        EXPECT_EQ(back_oper, oper);
        EXPECT_EQ(back.size(), members.size());
        // EXPECT_EQ does not stop on a wrong entry count, so the loop is bounded by both lists.
        for (size_t i = 0; i < back.size() && i < members.size(); i++) {
            EXPECT_EQ(back[i].if_index, members[i].if_index);
            EXPECT_EQ(back[i].subgroup, members[i].subgroup);
            out.push_back(back[i].status);
        }
        return out;
    }
    // Builds one entry: the uplink's interface index, then the channel's interface index in the
    // field called subgroup, then the status sent along.
    static pc_member member(uint32_t ltl, uint32_t channel, uint32_t status = 0)
    {
        return {uplink_if(ltl), pc_if(channel), status};
    }
    // The table index the data path holds for 'channel', 8 when none.
    static uint32_t index_of(uint32_t channel) { return raw_get(255, channel); }
};

TEST_F(Membership, MembersAreAddedAndRemovedAndEachEntryAnswersItsStatus)
{
    // Uplinks 17 and 18 into channel 40 (their sub-group: none, so 0), then 17 out.
    EXPECT_EQ(send(1, {member(17, 40), member(18, 40)}), (std::vector<uint32_t>{0, 0}));
    uint32_t index = index_of(40);
    ASSERT_LT(index, KR_PC_ENTRIES);
    pc_view v = keltar_pc(index);
    EXPECT_EQ(v.channel, 40u);
    EXPECT_EQ(v.count[0], 2u);
    // Two members fill the eight slots of sub-group 0 in turn. After 17 leaves, 18 takes all
    // eight.
    EXPECT_EQ(v.slots[0], (std::vector<uint32_t>{17, 18, 17, 18, 17, 18, 17, 18}));
    uint8_t info[KR_PORT_INFO_REC_LEN] = {};
    ASSERT_EQ(raw(44, v.ltl, 1, info, sizeof info), 0);
    EXPECT_EQ(kr_get_le32(info + KR_PIR_IF_INDEX), pc_if(40)) << "the channel's port carries its interface index";
    EXPECT_EQ(raw_get(145, pc_if(40)), v.ltl) << "and its global LTL maps to it";
    EXPECT_EQ(calls_of(KR_OP_QOS_Q_ADD_PC_MEMBER).size(), 2u) << "each member gets the channel's queues";
    // The channel's VLANs are cached for it and passed on to its members.
    fake_msg m(kSup);
    // The message named VLAN 10 for the channel alone, so finding it under 17 and 18 shows that
    // the list was passed on.
    for (uint32_t ltl : {v.ltl, 17u, 18u}) {
        bmp4096_t cached;
        kr_bmp_init(&cached);
        ASSERT_EQ(kr_get_port_cbl_state_list_cache(&m.msg, ltl, &cached), 0) << ltl;
        EXPECT_NE(bmp4096_is_bit_set(&cached, 10), 0) << ltl;
    }

    EXPECT_EQ(send(0, {member(17, 40)}), (std::vector<uint32_t>{0}));
    v = keltar_pc(index);
    EXPECT_EQ(v.count[0], 1u);
    EXPECT_EQ(v.slots[0], std::vector<uint32_t>(8, 18));
    EXPECT_EQ(raw_get(126, 17), 0u);
    std::vector<uint32_t> reset;   // the sub-groups set on the member that left
    // Operation 251 may also be sent for other ports, so only the calls for port 17 are collected.
    for (const dp_call &c : calls_of(251))
        if (c.arg == 17) reset.push_back(kr_get_le32(c.sent.data()));
    EXPECT_EQ(reset, (std::vector<uint32_t>{32})) << "the message's removal resets the sub-group";
}

TEST_F(Membership, MemberFailuresAnswerTheirCodes)
{
    // One case: setup prepares the data path, then members are sent in one message, and statuses
    // are the codes expected back in the same order.
    struct Case {
        const char *name;
        void (*setup)(Membership *);
        std::vector<pc_member> members;
        std::vector<uint32_t> statuses;
        const char *log;
    };
    const Case cases[] = {
        {"all eight entries hold other channels",
         [](Membership *) {
             // Asking for the LTL of a channel not yet known claims an entry, so channels 100 to
             // 107 use up all eight.
             for (uint32_t ch = 100; ch < 108; ch++) ASSERT_NE(kr_port_channel_to_lltl(ch), 0u);
         },
         {member(17, 50)}, {KR_PIXM_E_NO_PC}, "No free port channels"},
        {"member link down", [](Membership *) { raw_set(113, 19, 2); }, {member(19, 50), member(17, 50)},
         {KR_PIXM_E_MEMBER, 0}, "Sending LINK DOWN for 19"},
        {"ninth member", [](Membership *m) {
             // LTLs 17 to 24 are added in a message of their own, so 25 meets a full sub-group. In
             // the link-down case above, the second entry still answers 0: one failing member does
             // not stop the next.
             std::vector<pc_member> eight;
             for (uint32_t ltl = 17; ltl < 25; ltl++) eight.push_back(member(ltl, 50));
             ASSERT_EQ(m->send(1, eight), std::vector<uint32_t>(8, 0));
         },
         {member(25, 50)}, {KR_PIXM_E_MEMBER}, nullptr},
        {"not on this host", [](Membership *) {}, {{0x25000000u | (9u << 14), pc_if(50), 0x77}}, {0x77}, "Not for this RIX"},
        {"removal for a channel the data path does not know", [](Membership *) {},
         {{uplink_if(17), pc_if(51), 0x1234}}, {0x1234}, "bundle_index does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.setup(this);
        // Comes after the setup, so that messages logged while preparing the case cannot satisfy
        // the check below.
        clear_records();
        // The case's name picks the operation: one containing "removal" sends 0, the others send
        // 1. Renaming a case can therefore change what it tests.
        bool removal = std::string(c.name).find("removal") != std::string::npos;
        EXPECT_EQ(send(removal ? 0 : 1, c.members), c.statuses);
        if (c.log != nullptr) {
            EXPECT_TRUE(logged(c.log));
        }
        // The cases share one test body, so the fixture is taken down and set up by hand to give
        // the next case an empty data path. Ending on SetUp() leaves a live fixture for the
        // framework's own TearDown().
        TearDown();
        SetUp();
    }
}

TEST_F(Membership, TheSubGroupComesFromTheCacheAndNoneMeansZero)
{
    ASSERT_EQ(raw_set(251, 20, 5), 0);   // none cached: read from the data path
    // Port 20 has sub-group 5 set in the data path and port 21 has nothing set, so the two members
    // of one channel land in different sub-groups.
    EXPECT_EQ(send(1, {member(20, 60), member(21, 60)}), (std::vector<uint32_t>{0, 0}));
    pc_view v = keltar_pc(index_of(60));
    EXPECT_EQ(v.slots[5], std::vector<uint32_t>(8, 20));
    EXPECT_EQ(v.slots[0], std::vector<uint32_t>(8, 21)) << "sub-group 32 is forced to 0";
}

TEST_F(Membership, StoredOnlyProgramsNoBundleButNotifiesQosAndRecordsTheVlans)
{
    EXPECT_EQ(send(1, {member(17, 70)}), (std::vector<uint32_t>{0}));
    uint32_t index = index_of(70);
    // A snapshot to compare with after each stored-only change, since the data path must not move.
    pc_view before = keltar_pc(index);
    // While the sender replays, the channel table's row stores the change only.
    sup->state = KR_DOV_STATE_MODINS_START;
    clear_records();
    // The supervisor still gets status 0: for it, a change that is stored but not programmed has
    // succeeded.
    EXPECT_EQ(send(1, {member(18, 70)}, {10, 11, 12}), (std::vector<uint32_t>{0}));
    EXPECT_TRUE(logged("PC Cache updated successfully for 18, not programming"));
    EXPECT_TRUE(calls_of(121).empty() && calls_of(94).empty() && calls_of(127).empty());
    pc_view after = keltar_pc(index);
    EXPECT_EQ(after.slots[0], before.slots[0]);
    EXPECT_EQ(calls_of(KR_OP_QOS_Q_ADD_PC_MEMBER).size(), 1u);
    // The channel's VLAN list is recorded in the sender's replayed cache.
    fake_msg m(kSup);
    bmp4096_t cached;
    kr_bmp_init(&cached);
    ASSERT_EQ(kr_get_port_cbl_state_list_cache(&m.msg, before.ltl, &cached), 0);
    std::vector<uint32_t> vlans;
    // Walks the set bits until the search returns a negative number, which gives the VLANs in
    // rising order. VLANs 11 and 12 came only with the replayed message.
    for (int v = bitset_first_bit(kr_bmp_one(&cached)); v >= 0; v = bitset_next_bit(kr_bmp_one(&cached), v))
        vlans.push_back((uint32_t)v);
    EXPECT_EQ(vlans, (std::vector<uint32_t>{10, 11, 12}));

    // A stored removal finds the channel in the replayed table for QoS.
    clear_records();
    // Port 17 was added before the replay, so the temporary table knows channel 70 through member
    // 18 alone. QoS is still told to remove 17 from that channel's LTL.
    EXPECT_EQ(send(0, {member(17, 70)}), (std::vector<uint32_t>{0}));
    auto qos = calls_of(KR_OP_QOS_Q_DELETE_PC_MEMBER);
    ASSERT_EQ(qos.size(), 1u);
    EXPECT_EQ(qos[0].arg, 17u);
    ASSERT_EQ(qos[0].sent.size(), 4u);
    EXPECT_EQ(kr_get_le32(qos[0].sent.data()), before.ltl);
    // Port 17 still fills the slots here: its removal is stored but not programmed.
    EXPECT_EQ(keltar_pc(index).slots[0], before.slots[0]);
}

TEST_F(Membership, ABundleWhoseIndexCannotBeReadAfterItsAllocationIsAFailure)
{
    // The failure strikes after the channel is created, so the entry answers the member error
    // although operation 94 has already run.
    failing_ops() = {122};
    EXPECT_EQ(send(1, {member(17, 80)}), (std::vector<uint32_t>{KR_PIXM_E_MEMBER}));
    EXPECT_TRUE(logged("Cannot allocate new bundle"));
    EXPECT_EQ(calls_of(94).size(), 1u) << "the bundle was set up";
    EXPECT_TRUE(calls_of(121).empty()) << "the member was not added";
}

TEST_F(Membership, AnUndecodableMessageIsDroppedWithoutAnswer)
{
    fake_msg m(kSup);
    uint8_t junk[] = {0, 0, 0, 3, 0, 19, 0, 200};
    // A message that cannot be parsed returns 1, where send() expects 0 from the handler, and no
    // answer goes out because there are no entries to give a status for.
    EXPECT_EQ(kr_pixm_upd_pc_memb(&m.msg, MTS_OPC_PIXM_PC_MEMB, junk, sizeof junk), 1);
    EXPECT_TRUE(replies().empty());
    EXPECT_TRUE(logged("couldn't parse upd_pc_memb message"));
}

}  // namespace
}  // namespace pcb
