// Download sessions and the classifier pieces they carry, driven through
// the operation table's rows as the agent calls them: the slots, the access
// list queues, verify, commit and abort with their result records and what
// they leave in the database, the syslog texts of a refused list, and the
// trie header, rule batches and nodes of a classifier with its check.
#include <cstring>
#include <functional>

#include "acl_env.h"
#include "kr_bytes.h"
#include "kr_dp_notify.h"
#include "kracl_pinst.h"
#include "kracl_ses.h"
#include "kracl_stats.h"
#include "krheap.h"
#include "krporttable.h"
#include "unit/dp_log_reader.h"
#include "unit/dp_notify_tap.h"

namespace {

using acl_test::bytes;
using acl_test::Resp;
using sup_acl::Trie;

constexpr uint32_t kEinval = KR_ACL_EINVAL;
// Third field of the result record for a verify that succeeds and for the commits and aborts
// below, failed ones included; a refused verify has 0 there.
constexpr uint32_t kNoFlag = 0xFFFFFFFF;

// One IPv4 rule over the source address: the smallest complete list.
Trie one_rule(uint8_t action = 1)
{
    sup_acl::RuleSet set{sup_acl::KeyKind::ipv4, {0}, {{}}};
    // The action is what tells two such lists apart: a test installs action 1, sends action 2 and
    // sees from the value which list is in force.
    set.rules[0].action = action;
    set.rules[0].ranges = {{0, 0xFFFFFFFF}};
    return sup_acl::compile(set);
}

// Three nodes over ten rules, written by hand: the root cuts the source
// address in two, its first half holds every rule, its second none.
Trie three_nodes()
{
    Trie t{};
    t.kind = sup_acl::KeyKind::ipv4;
    t.dim_map = {0};
    // Rule i has id 100 + i and covers i * 100 to i * 100 + 99, so position 8 is rule 108 over 800
    // to 899. The ten together end at 999, far inside the first half of the address space.
    for (uint32_t i = 0; i < 10; i++) t.rules.push_back({100 + i, 1, 0, 0, {{i * 100, i * 100 + 99}}});
    t.orig_numrules = 10;
    t.nodes.push_back({1, 0, false, {}, {}, {{{0, 0xFFFFFFFF}, 1, 2}}, {2, 3}});
    // Naming all ten positions makes this node the one that fails verify when a rule batch was not
    // sent.
    t.nodes.push_back({2, 1, true, {}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, {{{0, 0x7FFFFFFF}, 0, 1}}, {}});
    t.nodes.push_back({3, 1, true, {}, {}, {{{0x80000000, 0xFFFFFFFF}, 0, 1}}, {}});
    t.root = 1;
    t.max_depth = 1;
    return t;
}

// Null when the slot holds no session, which is how the tests see that one has ended.
acl_ses *ses_of(uint32_t s) { return kr_acl_ses_get(s); }
// Finds a record queued as an addition or as a replacement. The pointer starts as null and the
// call's status is dropped, so an id the session does not hold reads as null.
acl_struct *queued(uint32_t s, uint32_t id)
{
    acl_struct *rec = nullptr;
    kr_acl_ses_get_acl(s, id, &rec);
    return rec;
}
// The list id that a root node id maps to, or 0 without an entry. 0 can stand for "none" because a
// list with id 0 is refused.
uint32_t mapped(uint32_t root)
{
    g2l_id_map_ent e{};
    return kr_int32hash_tbl_read(g2l_id_map, root, &e) == 0 ? e.local_id : 0;
}
// Counts in the table itself, so a session left behind in a slot the test did not name is seen
// too.
uint32_t open_slots()
{
    uint32_t n = 0;
    for (acl_ses *s : kr_acl_ses) n += s != nullptr ? 1 : 0;
    return n;
}

class Sessions : public acl_test::Engine {};

// ---- Slots -----------------------------------------------------------------------------------------

TEST_F(Sessions, OpenTakesTheLowestFreeSlotOfTen)
{
    // Tables 0 to 3 are used in turn; a slot's number and its table are independent, as slot 5
    // with table 1 shows.
    for (uint32_t i = 0; i < 10; i++) {
        uint32_t slot = 99;
        ASSERT_EQ(acl_test::open_session((uint8_t)(i % 4), &slot), 0u);
        EXPECT_EQ(slot, i);
        EXPECT_EQ(ses_of(i)->pacl_tbl_num, i % 4);
    }
    dp_test::log_clear();
    EXPECT_EQ(acl_test::open_session(0), 1u) << "an eleventh";
    EXPECT_EQ(dp_test::log_count("ACL_SES_ERROR Open ACL session failed reached maximum number"), 1);
    // Leaves 0, 1, 2 and 4 open. The lowest free slot is then 3, while a choice by the number of
    // open sessions would give 4.
    for (uint32_t i = 5; i < 10; i++) ASSERT_EQ(acl_test::session_op(KR_OP_SES_ABORT, i), 0u);
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_ABORT, 3), 0u);
    uint32_t slot = 99;
    ASSERT_EQ(acl_test::open_session(1, &slot), 0u);
    EXPECT_EQ(slot, 3u) << "slots 0 to 4 open, 3 aborted";

    const uint32_t blocks = acl_test::acl_blocks();
    // Set to 99 so that the value checked below must come from the refused call's helper and not
    // from the open before it.
    slot = 99;
    EXPECT_EQ(acl_test::open_session(4, &slot), 2u) << "table 4";
    EXPECT_EQ(slot, 0xEEEEEEEEu) << "no slot written";
    // Slots 0 to 4: the refused open took none.
    EXPECT_EQ(open_slots(), 5u);
    EXPECT_EQ(acl_test::acl_blocks(), blocks);
    EXPECT_EQ(acl_test::op(KR_OP_OPEN_ACL_SES, 0, nullptr), 2u) << "no record";
}

// ---- Access lists ------------------------------------------------------------------------------------

TEST_F(Sessions, QueueOperationsRefuseBadSlotsAndLists)
{
    ASSERT_EQ(acl_test::open_session(1), 0u);
    const bytes plcy = acl_test::policy_record(5, KR_ACL_KIND_IPV4, 1, 50);
    // Slot 1 lies in the table but has no session; slot 10 is the first one past the end.
    for (uint32_t slot : {1u, 10u}) {
        SCOPED_TRACE(slot);
        // For the same bad slot an addition answers 2, where replacement and deletion answer
        // kEinval.
        EXPECT_EQ(acl_test::add_acl(slot, plcy), 2u);
        EXPECT_EQ(acl_test::replace_acl(slot, plcy), kEinval);
        EXPECT_EQ(acl_test::del_acl(slot, 5), kEinval);
    }
    uint32_t none = 0;
    EXPECT_EQ(acl_test::op(KR_OP_ADD_ACL, 0, nullptr, &none), 2u) << "no record";
    bytes b = plcy;
    EXPECT_EQ(acl_test::op(KR_OP_ADD_ACL, 0, b.data(), &none), 2u) << "no length";

    // Taken with the session already open. The refusals that follow must leave no block behind, up
    // to the comparison at the end.
    const uint32_t blocks = acl_test::acl_blocks();
    EXPECT_EQ(acl_test::replace_acl(0, plcy), kEinval) << "no list installed under 5";
    EXPECT_EQ(acl_test::del_acl(0, 5), kEinval);
    EXPECT_EQ(acl_test::del_acl(0, 3072), kEinval);
    EXPECT_EQ(kr_int32_list_count(&ses_of(0)->replace_acls), 0u);
    EXPECT_EQ(kr_int32_list_count(&ses_of(0)->del_acls), 0u);
    EXPECT_EQ(mapped(50), 0u) << "the refused replacement's map entry is gone";
    // Ids the table cannot hold are refused before anything is made.
    for (uint32_t id : {0u, 3072u}) EXPECT_EQ(acl_test::add_acl(0, acl_test::policy_record(id, 0, 1, 0)), kEinval) << id;
    EXPECT_EQ(acl_test::acl_blocks(), blocks);
    // No refused call kept a statistics id.
    EXPECT_EQ(num_stats_ent, 0u);
}

// The second record differs in kind, count and root node id, so each check can tell which of the
// two survived.
TEST_F(Sessions, AnAddOfAnIdAgainKeepsTheLaterRecord)
{
    // Taken before the session opens, so after the abort the count must be back here with the
    // session's own memory gone as well.
    const uint32_t blocks = acl_test::acl_blocks();
    ASSERT_EQ(acl_test::open_session(1), 0u);
    ASSERT_EQ(acl_test::add_acl(0, acl_test::policy_record(5, KR_ACL_KIND_IPV4, 4, 50)), 0u);
    ASSERT_EQ(acl_test::send_pieces(0, 5, sup_acl::pieces(one_rule())), 0u);
    ASSERT_EQ(acl_test::add_acl(0, acl_test::policy_record(5, KR_ACL_KIND_MAC, 2, 60)), 0u);
    EXPECT_EQ(kr_int32_list_count(&ses_of(0)->add_acls), 1u);
    EXPECT_EQ(queued(0, 5)->kind, KR_ACL_KIND_MAC);
    // The pieces sent earlier belonged to the first record; the later one starts without a
    // classifier and needs its own.
    EXPECT_EQ(queued(0, 5)->trie, nullptr);
    EXPECT_EQ(num_stats_ent, 1u) << "the first record's statistics id went with it";
    // The statistics entries are queued apart from the lists, and the displaced record's entry
    // must leave that queue too.
    EXPECT_EQ(kr_int32_list_count(&ses_of(0)->add_stats), 1u);
    EXPECT_EQ(mapped(50), 0u);
    EXPECT_EQ(mapped(60), 5u);
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_ABORT, 0), 0u);
    EXPECT_EQ(acl_test::acl_blocks(), blocks);
    EXPECT_EQ(num_stats_ent, 0u);
    EXPECT_EQ(mapped(60), 0u);
}

// A refused list reaches the supervisor's syslog through the agent.
TEST_F(Sessions, RefusedListsAreToldToTheSupervisor)
{
    dp_test::notify_tap_start();
    ASSERT_EQ(acl_test::open_session(1), 0u);
    struct Case {
        const char *what;
        std::function<void()> prepare;
        bytes plcy;
        uint32_t status;
        const char *text;
    };
    // The order of the cases matters: the second uses up the statistics ids and the third gives
    // them back before its own addition. In the first, the last argument asks for algorithm 1,
    // which is refused.
    const Case cases[] = {
        {"no algorithm", [] {}, acl_test::policy_record(5, 0, 7, 50, 1), kEinval,
         "Unable to add ACL policy id 5 number of rules 7\n"},
        {"no statistics id",
         [] {
             // Takes ids 1 to 3071, which is all there are, so the addition that follows finds
             // none.
             for (uint32_t i = 1; i <= 3071; i++) kr_acl_get_stat_id();
         },
         acl_test::policy_record(6, 0, 7, 60), kEinval, "Error in getting stat id for acl id 6\n"},
        {"no room for the counters",
         [] {
             // With all ids returned, the next one handed out is 1, the number the expected text
             // names.
             for (uint32_t i = 1; i <= 3071; i++) kr_acl_release_stat_id(i);
         },
         acl_test::policy_record(7, 0, 0x10000000, 70), kEinval,
         "Unable to add statistics entry stats id 1 global stats id 70 ACL id 7\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        c.prepare();
        // Measured after the preparation, whose own taking or returning of ids must not count as
        // the addition's.
        const uint32_t stats_before = num_stats_ent, blocks = acl_test::acl_blocks();
        // Empties the tap, so that the notices read below come from this addition alone.
        dp_test::notify_take();
        EXPECT_EQ(acl_test::add_acl(0, c.plcy), c.status);
        EXPECT_EQ(kr_int32_list_count(&ses_of(0)->add_acls), 0u);
        EXPECT_EQ(num_stats_ent, stats_before) << "a statistics id taken is given back";
        EXPECT_EQ(acl_test::acl_blocks(), blocks);
        // The root node id is read back from the record's bytes, so each case checks its own
        // entry: 50, 60 or 70.
        EXPECT_EQ(mapped(kr_get_le32(&c.plcy[KR_ACL_PLCY_ROOT])), 0u) << "nor is the map entry kept";
        std::vector<std::string> texts;
        for (const dp_test::notice_t &n : dp_test::notify_take()) {
            // Notices of other types are passed over, as are those too short to hold the fields
            // read next.
            if (n.type != KR_DP_NOTIFY_SYSLOG || n.data.size() < KR_SYSLOG_NOTIFY_SIZE) continue;
            EXPECT_EQ(kr_get_le32(&n.data[0]), 3u) << "severity";
            EXPECT_STREQ(reinterpret_cast<const char *>(&n.data[KR_SYSLOG_TAG_OFF]), "kracl");
            texts.emplace_back(reinterpret_cast<const char *>(&n.data[KR_SYSLOG_TEXT_OFF]));
        }
        // Comparing the whole vector also demands that the text is sent exactly once.
        EXPECT_EQ(texts, std::vector<std::string>{c.text});
    }
}

// ---- Verify, commit, abort: the result records ------------------------------------------------------

TEST_F(Sessions, EveryResultRecordComesFromItsCase)
{
    // The preparation returns the slot to act on, which may be one without a session. In the
    // record the first number is the kind of failure and the second tells apart places that share
    // it: 1152 comes with 2417 for an addition and 2443 for a replacement.
    struct Case {
        const char *what;
        std::function<uint32_t()> prepare;   // the slot to use
        uint16_t number;
        uint32_t status;
        Resp resp;
    };
    // Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
    // function that returns one.
    auto opened = [](uint8_t table = 1) {
        uint32_t s = 0;
        EXPECT_EQ(acl_test::open_session(table, &s), 0u);
        return s;
    };
    const Case cases[] = {
        {"verify", [&] { return opened(); }, KR_OP_SES_VERIFY, 0, {1000, 2390, kNoFlag}},
        {"verify of no session", [] { return 7u; }, KR_OP_SES_VERIFY, kEinval, {1151, 2394, 0}},
        {"verify of a queued id without record",
         [&] {
             uint32_t s = opened();
             acl_struct *none = nullptr;
             // Queued by hand past the add operation. The list takes the address of the value to
             // store, here a null pointer.
             kr_int32_list_add_data(&ses_of(s)->add_acls, 9, &none);
             return s;
         },
         KR_OP_SES_VERIFY, kEinval, {1152, 2417, 0}},
        {"verify of a replacement without record",
         [&] {
             uint32_t s = opened();
             acl_struct *none = nullptr;
             // The same null record in the other queue, which verify walks separately.
             kr_int32_list_add_data(&ses_of(s)->replace_acls, 9, &none);
             return s;
         },
         KR_OP_SES_VERIFY, kEinval, {1152, 2443, 0}},
        {"commit", [&] { return opened(); }, KR_OP_SES_COMMIT, 0, {1000, 2825, kNoFlag}},
        {"commit of no session", [] { return 10u; }, KR_OP_SES_COMMIT, kEinval, {1151, 2832, kNoFlag}},
        {"commit into table 4",
         [&] {
             uint32_t s = opened();
             // Changed after the open, because opening a session for table 4 is itself refused.
             ses_of(s)->pacl_tbl_num = 4;
             return s;
         },
         KR_OP_SES_COMMIT, 1, {1157, 2850, kNoFlag}},
        {"commit of statistics id 3072",
         [&] {
             uint32_t s = opened();
             // Taken from the classifier heap because the session owns its queued entries and
             // frees them; the block count below proves it did.
             auto *ent = static_cast<kr_acl_stats_ent_t *>(kr_heap_alloc(kr_acl_heap, 20));
             // 3072 is one past the last statistics id, 3071, so commit has no place for the
             // entry.
             kr_int32_list_add_data(&ses_of(s)->add_stats, 3072, &ent);
             return s;
         },
         KR_OP_SES_COMMIT, 1, {1170, 2981, kNoFlag}},
        {"abort", [&] { return opened(); }, KR_OP_SES_ABORT, 0, {1000, 3096, kNoFlag}},
        {"abort of no session", [] { return 3u; }, KR_OP_SES_ABORT, kEinval, {1151, 3104, kNoFlag}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Counted before the preparation, since that is what allocates the session and its queues.
        const uint32_t blocks = acl_test::acl_blocks();
        const uint32_t s = c.prepare();
        Resp r{};
        EXPECT_EQ(acl_test::session_op(c.number, s, &r), c.status);
        EXPECT_EQ(r, c.resp);
        // Commit and abort always end the session with all it held.
        if (c.number == KR_OP_SES_VERIFY && ses_of(s) != nullptr) acl_test::session_op(KR_OP_SES_ABORT, s);
        // Holds for the failed commits as well: after one there is no session left to abort.
        EXPECT_EQ(open_slots(), 0u);
        EXPECT_EQ(acl_test::acl_blocks(), blocks);
    }
}

TEST_F(Sessions, VerifyRefusesAListWithoutClassifierAndTheSessionStays)
{
    ASSERT_EQ(acl_test::open_session(1), 0u);
    // No pieces follow, so the queued record has no trie when verify looks at it.
    ASSERT_EQ(acl_test::add_acl(0, acl_test::policy_record(5, KR_ACL_KIND_IPV4, 1, 0)), 0u);
    Resp r{};
    EXPECT_EQ(acl_test::session_op(KR_OP_SES_VERIFY, 0, &r), kEinval);
    EXPECT_EQ(r, (Resp{1153, 3415, 0}));
    // A refused verify leaves the session open; the sender can still mend it or must abort it.
    ASSERT_NE(ses_of(0), nullptr);
    EXPECT_EQ(acl_test::session_op(KR_OP_SES_ABORT, 0, &r), 0u);
    EXPECT_EQ(ses_of(0), nullptr);
    EXPECT_EQ(num_stats_ent, 0u);
}

TEST_F(Sessions, CommitAppliesTheQueuesWithOrWithoutVerify)
{
    // An empty session.
    ASSERT_EQ(acl_test::open_session(2), 0u);
    // Empty queues are no error, and the commit still frees the slot, which the next open takes
    // again.
    EXPECT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
    EXPECT_EQ(ses_of(0), nullptr);

    // Two lists and a deletion, never verified.
    ASSERT_EQ(acl_test::download(9, KR_ACL_KIND_IPV4, one_rule(), 2), 0u);
    ASSERT_EQ(acl_test::open_session(2), 0u);
    ASSERT_EQ(acl_test::add_acl(0, acl_test::policy_record(5, KR_ACL_KIND_IPV4, 1, 50)), 0u);
    ASSERT_EQ(acl_test::send_pieces(0, 5, sup_acl::pieces(one_rule())), 0u);
    // The last argument asks for no statistics. No pieces are sent for 6 either, and commit
    // installs it all the same with a null trie.
    ASSERT_EQ(acl_test::add_acl(0, acl_test::policy_record(6, KR_ACL_KIND_MAC, 1, 60, 0, 0)), 0u);
    ASSERT_EQ(acl_test::del_acl(0, 9), 0u);
    EXPECT_EQ(kr_acl_slot(5), nullptr) << "nothing is published before commit";
    EXPECT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
    // Asserted before the slots are dereferenced below.
    ASSERT_NE(kr_acl_slot(5), nullptr);
    ASSERT_NE(kr_acl_slot(6), nullptr);
    EXPECT_EQ(kr_acl_slot(9), nullptr) << "deleted";
    EXPECT_NE(stats_table[kr_acl_slot(5)->stat_id], nullptr);
    EXPECT_EQ(stats_table[kr_acl_slot(6)->stat_id], nullptr) << "created without statistics";
    EXPECT_EQ(kr_acl_slot(6)->trie, nullptr);
    // Those of 5 and 6: a list without statistics still takes an id, though its table entry is
    // empty, while 9's id went back with the deletion.
    EXPECT_EQ(num_stats_ent, 2u);
    EXPECT_EQ(mapped(50), 5u);
    // The record carried root node id 60, but a list created without statistics gets no map entry.
    EXPECT_EQ(mapped(60), 0u);
}

TEST_F(Sessions, AReplacementKeepsReferencesAndStatisticsIdAndFreesTheOld)
{
    ASSERT_EQ(acl_test::download(5, KR_ACL_KIND_IPV4, one_rule(1), 1, {}, 50), 0u);
    // After the commit this pointer is compared and no longer dereferenced, as the record behind
    // it is freed.
    acl_struct *old = kr_acl_slot(5);
    // Set by hand to values a fresh record would not show, so finding 3 on the new one proves it
    // was carried over; 255 is the last value before the generation wraps.
    old->ref_cnt = 3;
    old->gen = 255;
    const uint32_t stat_id = old->stat_id;
    kr_acl_stats_ent_t *old_ent = stats_table[stat_id];
    ASSERT_NE(old_ent, nullptr);
    // Taken with the old list in place, so an equal count at the end means each new block replaced
    // an old one.
    const uint32_t blocks = acl_test::acl_blocks();

    ASSERT_EQ(acl_test::open_session(1), 0u);
    // The count of 3 marks the new statistics entry, which is told by it from the old one further
    // down.
    ASSERT_EQ(acl_test::replace_acl(0, acl_test::policy_record(5, KR_ACL_KIND_IPV4, 3, 50)), 0u);
    ASSERT_EQ(acl_test::send_pieces(0, 5, sup_acl::pieces(one_rule(2))), 0u);
    // The generation is already set while the record is queued, not at commit.
    EXPECT_EQ(queued(0, 5)->gen, 0) << "255 is followed by 0";
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_VERIFY, 0), 0u);
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
    acl_struct *now = kr_acl_slot(5);
    // Both records exist until the commit swaps them, so the new one cannot have been given the
    // old address.
    ASSERT_NE(now, old);
    EXPECT_EQ(now->ref_cnt, 3u);
    EXPECT_EQ(now->stat_id, stat_id);
    EXPECT_EQ(now->gen, 0);
    EXPECT_EQ(now->trie->rules[0].action, 2);
    ASSERT_NE(stats_table[stat_id], nullptr);
    EXPECT_EQ(stats_table[stat_id]->count, 3u) << "the replacement's own entry";
    // The replacement goes on with the old id and does not take a second one.
    EXPECT_EQ(num_stats_ent, 1u);
    EXPECT_EQ(mapped(50), 5u);
    EXPECT_EQ(acl_test::acl_blocks(), blocks) << "the old record, classifier and entry are freed";
}

// One rule over the source address at the end of a chain of 'n' nodes that
// cut nothing, each the only child of the one before.
Trie chain(uint32_t n, uint16_t max_depth)
{
    Trie t{};
    t.kind = sup_acl::KeyKind::ipv4;
    t.dim_map = {0};
    // Action 2 differs from the action 1 of the list in force, so a lookup shows which of the two
    // answered.
    t.rules.push_back({100, 2, 0, 0, {{0, 0xFFFFFFFF}}});
    t.orig_numrules = 1;
    // Given apart from the length, so that the header can claim less depth than the nodes have.
    t.max_depth = max_depth;
    // Node id lies at depth id - 1 and names id + 1. For n = 3 that is node 1 at depth 0, node 2
    // at depth 1 and leaf 3 at depth 2.
    for (uint32_t id = 1; id < n; id++)
        t.nodes.push_back({id, uint16_t(id - 1), false, {}, {}, {{{0, 0xFFFFFFFF}, 0, 1}}, {id + 1}});
    t.nodes.push_back({n, uint16_t(n - 1), true, {}, {0}, {{{0, 0xFFFFFFFF}, 0, 1}}, {}});
    t.root = 1;
    return t;
}

// A trie that goes round, lies deeper than its header says or lists fewer
// children than its cuts make would cost every frame a walk of the whole
// node table (or a read past a child list): verify refuses it, and the list
// in force stays in force.
TEST_F(Sessions, VerifyRefusesALoopADeepChainAndAShortChildListAndTheOldListStays)
{
    // A max_depth of 8 is more than three nodes need, so what is reported must be the loop and not
    // the depth.
    Trie loop = chain(3, 8);
    loop.nodes[1].children = {1};   // node 2 names the root again
    Trie deep = chain(20000, 24);
    // Begins as 1, 2, 3, 4 in a row. With the root's children set to 3 and 2, leaf 4 is reached at
    // depth 2 by way of 3 and at depth 3 by way of 2 and 3.
    Trie shared = chain(4, 8);
    shared.nodes[0].dims[0] = {{0, 0xFFFFFFFF}, 1, 2};
    shared.nodes[0].children = {3, 2};   // node 3 first at depth 1, then again below node 2
    // Enough for the first path and one short for the second, so a check that skipped nodes it had
    // already seen would let this trie through.
    shared.max_depth = 2;
    Trie short_list = three_nodes();
    short_list.nodes[0].dims[0].num_cuts = 4;   // four children, a list of two
    struct Case {
        const char *name;
        // A reference, so the chain of 20,000 nodes is not copied into the table; the tries above
        // outlive the cases.
        const Trie &t;
        uint32_t site;
    };
    const Case cases[] = {
        {"two nodes naming each other", loop, 3442},
        {"a chain of 20,000 nodes below a max_depth of 24", deep, 3444},
        {"a node too deep on its second path", shared, 3444},
        {"four children by the cuts, two listed", short_list, 3443},
    };
    ASSERT_EQ(acl_test::download(5, KR_ACL_KIND_IPV4, one_rule(1), 1, {}, 50), 0u);
    acl_struct *old = kr_acl_slot(5);
    // Any key would do, since the rule covers the whole address range; what matters is the action
    // it returns.
    const uint32_t key[1] = {7};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t blocks = acl_test::acl_blocks();
        ASSERT_EQ(acl_test::open_session(1), 0u);
        ASSERT_EQ(acl_test::replace_acl(0, acl_test::policy_record(5, KR_ACL_KIND_IPV4, 1, 50)), 0u);
        // The pieces are accepted one by one: the shape of the whole is judged at verify.
        ASSERT_EQ(acl_test::send_pieces(0, 5, sup_acl::pieces(c.t)), 0u);
        dp_test::log_clear();
        Resp r;
        EXPECT_EQ(acl_test::session_op(KR_OP_SES_VERIFY, 0, &r), kEinval);
        EXPECT_EQ(r, (Resp{1155, c.site, 0}));
        EXPECT_EQ(dp_test::log_count("ACL_NODESET_GET_ERROR kr_dp_hcuts_verify_acl: node"), 1);
        // The refused session still holds slot 0 and the queued replacement, so it must be aborted
        // before the next case opens its own.
        ASSERT_EQ(acl_test::session_op(KR_OP_SES_ABORT, 0), 0u);
        ASSERT_EQ(kr_acl_slot(5), old);
        uint32_t action = 0, position = 0;
        uint8_t log = 0;
        // Looking a key up shows that the old classifier still works, beyond the pointer being
        // unchanged.
        ASSERT_EQ(kr_dp_hcuts_lookup(old->trie, key, &action, &position, &log), 0u);
        EXPECT_EQ(action, 1u) << "the old list's rule";
        EXPECT_EQ(acl_test::acl_blocks(), blocks);
    }
    // As deep as the header says, and shared where it says so: in force, and
    // the lookup walks it to the end.
    Trie fits = shared;
    // The longer path through nodes 2 and 3 reaches leaf 4 at depth 3, so it now just fits.
    fits.max_depth = 3;
    // The last of 25 nodes lies at depth 24, exactly the limit.
    const Trie full = chain(25, 24);
    // Pointers, because an initializer_list of tries would copy them. The second round replaces
    // the list that the first one committed.
    for (const Trie *good_one : std::initializer_list<const Trie *>{&fits, &full}) {
        const Trie &good = *good_one;
        ASSERT_EQ(acl_test::open_session(1), 0u);
        ASSERT_EQ(acl_test::replace_acl(0, acl_test::policy_record(5, KR_ACL_KIND_IPV4, 1, 50)), 0u);
        ASSERT_EQ(acl_test::send_pieces(0, 5, sup_acl::pieces(good)), 0u);
        ASSERT_EQ(acl_test::session_op(KR_OP_SES_VERIFY, 0), 0u);
        ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
        uint32_t action = 0, position = 0;
        uint8_t log = 0;
        ASSERT_EQ(kr_dp_hcuts_lookup(kr_acl_slot(5)->trie, key, &action, &position, &log), 0u);
        EXPECT_EQ(action, 2u) << "the new list's rule, at the chain's end";
    }
}

TEST_F(Sessions, AbortFreesWhatTheSessionCreatedAndKeepsWhatIsInstalled)
{
    ASSERT_EQ(acl_test::download(5, KR_ACL_KIND_IPV4, one_rule(), 1, {}, 50), 0u);
    // Counted with list 5 installed, which the abort has to leave as it is.
    const uint32_t blocks = acl_test::acl_blocks(), stats = num_stats_ent;
    ASSERT_EQ(acl_test::open_session(1), 0u);
    ASSERT_EQ(acl_test::add_acl(0, acl_test::policy_record(6, KR_ACL_KIND_IPV4, 1, 60)), 0u);
    ASSERT_EQ(acl_test::send_pieces(0, 6, sup_acl::pieces(one_rule())), 0u);
    ASSERT_EQ(acl_test::replace_acl(0, acl_test::policy_record(5, KR_ACL_KIND_IPV4, 1, 50)), 0u);
    // The instance names list 6, which so far exists in this session's queue and nowhere else.
    ASSERT_EQ(acl_test::add_pinst(0, acl_test::pinst(60, 1, 6)), 0u);
    // One more and not two: list 6 takes an id, while the replacement of 5 uses the installed
    // list's.
    EXPECT_EQ(num_stats_ent, stats + 1);
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_ABORT, 0), 0u);
    EXPECT_EQ(num_stats_ent, stats) << "the new list's statistics id is returned";
    EXPECT_EQ(acl_test::acl_blocks(), blocks);
    EXPECT_EQ(mapped(60), 0u);
    EXPECT_EQ(mapped(50), 5u) << "the installed list keeps its root node id";
    ASSERT_NE(kr_acl_slot(5), nullptr);
    EXPECT_NE(stats_table[kr_acl_slot(5)->stat_id], nullptr);
}

TEST_F(Sessions, AFailedCommitKeepsWhatItAppliedAndFreesTheRest)
{
    // The session's new list 5 is installed before the commit fails at 7's slot.
    ASSERT_EQ(acl_test::download(7, KR_ACL_KIND_IPV4, one_rule(), 1), 0u);
    // Counted with list 7 installed and nothing queued.
    const uint32_t blocks = acl_test::acl_blocks();
    ASSERT_EQ(acl_test::open_session(1), 0u);
    // An addition of 7 is accepted into the queue although 7 is installed; the clash shows at
    // commit. Standing between 5 and 8, it splits the queue into a part applied and a part not
    // reached.
    for (uint32_t id : {5u, 7u, 8u}) {
        ASSERT_EQ(acl_test::add_acl(0, acl_test::policy_record(id, KR_ACL_KIND_IPV4, 1, 50 + id)), 0u);
        ASSERT_EQ(acl_test::send_pieces(0, id, sup_acl::pieces(one_rule())), 0u);
    }
    // Names list 8, which is not installed in the end, so this queued copy has to be freed with
    // the session.
    ASSERT_EQ(acl_test::add_pinst(0, acl_test::pinst(60, 1, 8)), 0u);
    Resp r{};
    EXPECT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0, &r), 1u);
    EXPECT_EQ(r, (Resp{1152, 2935, kNoFlag}));
    EXPECT_EQ(ses_of(0), nullptr) << "the session ends";
    ASSERT_NE(kr_acl_slot(5), nullptr) << "applied before the failure";
    EXPECT_EQ(kr_acl_slot(8), nullptr);
    EXPECT_EQ(stats_table[kr_acl_slot(5)->stat_id], nullptr) << "its entry's step was never reached";
    EXPECT_EQ(num_stats_ent, 2u) << "7's and 5's";
    // 50 + 8 is list 8's root node id; the entry made when 8 was queued goes with its record.
    EXPECT_EQ(mapped(58), 0u);
    // The list already installed under 7 was not touched by the addition that clashed with it.
    EXPECT_EQ(kr_acl_slot(7)->ref_cnt, 0u);
    // What is installed now: list 5's record and classifier, nothing else.
    ASSERT_EQ(kr_clear_acl(5), 0u);
    // Clearing 5 alone brings the count back, so the records of 8 and of the second 7, their
    // classifiers and the instance were freed by the commit.
    EXPECT_EQ(acl_test::acl_blocks(), blocks);
}

TEST_F(Sessions, QueuedRemovalsOfInstancesNotInstalledAreSkipped)
{
    ASSERT_EQ(acl_test::download(5, KR_ACL_KIND_IPV4, one_rule(), 2), 0u);
    ASSERT_EQ(acl_test::open_session(2), 0u);
    // From the instance pool and not the heap, because commit returns queued copies to that pool.
    uint8_t *copy = static_cast<uint8_t *>(kr_mempool_alloc(kr_acl_pinst_pool));
    const bytes rec = acl_test::pinst(60, 1, 5);
    memcpy(copy, rec.data(), rec.size());
    // Queued by hand under the key of an instance that was not installed, so commit meets a
    // removal with nothing to remove.
    kr_int32_list_add_data(&ses_of(0)->del_pinsts, pack(60, 5, 1), &copy);
    // Read after the copy was taken, so its return shows as exactly one more.
    const uint32_t avail = kr_acl_pinst_pool->avail_objects;
    EXPECT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
    EXPECT_EQ(kr_acl_pinst_pool->avail_objects, avail + 1) << "its copy goes back to the pool";
}

// ---- Classifier pieces --------------------------------------------------------------------------------

class Pieces : public acl_test::Engine {
protected:
    // Each test starts with session 0 holding list 5, with a count of 10 like the rules of
    // three_nodes and no classifier yet. An assertion that fails here keeps the test body from
    // running.
    void SetUp() override
    {
        acl_test::Engine::SetUp();
        ASSERT_EQ(acl_test::open_session(1), 0u);
        ASSERT_EQ(acl_test::add_acl(0, acl_test::policy_record(5, KR_ACL_KIND_IPV4, 10, 0)), 0u);
    }
    // Looked up afresh on each use. The trie is likewise read through it each time, as a second
    // header replaces the trie.
    static acl_struct *rec() { return queued(0, 5); }
    static uint32_t add(const bytes &p) { return acl_test::piece(0, 5, p); }
    // The session stays open whatever the answer, so a test can send what was missing and verify
    // again.
    static uint32_t verify(Resp *r)
    {
        *r = {};
        return acl_test::session_op(KR_OP_SES_VERIFY, 0, r);
    }
};

TEST_F(Pieces, UnknownKindsAndRulesBeforeTheHeaderAreRefused)
{
    const Trie t = three_nodes();
    bytes odd = sup_acl::header_piece(t);
    // The first byte of a piece is its kind; the rest is still a valid header, so the kind alone
    // is what is refused.
    odd[0] = 2;
    EXPECT_EQ(add(odd), kEinval);
    EXPECT_EQ(rec()->trie, nullptr);
    dp_test::log_clear();
    // Without a header there is no array to fill. This answers 1, not the kEinval of an unknown
    // kind.
    EXPECT_EQ(add(sup_acl::rules_piece(t, 0, 4)), 1u);
    EXPECT_EQ(dp_test::log_count("hcuts add rules failed tree is null"), 1);
    EXPECT_EQ(add(sup_acl::node_piece(t, t.nodes[0])), 1u);
    EXPECT_EQ(acl_test::piece(0, 6, sup_acl::header_piece(t)), kEinval) << "an id the session does not hold";
    EXPECT_EQ(acl_test::piece(1, 5, sup_acl::header_piece(t)), kEinval) << "no session";
    EXPECT_EQ(add(bytes{}), kEinval) << "no kind byte";
    // Changed on the queued record itself, and put back below to leave the fixture's list as it
    // was.
    rec()->algo_type = 1;
    EXPECT_EQ(add(sup_acl::header_piece(t)), kEinval) << "another algorithm";
    rec()->algo_type = 0;
    EXPECT_EQ(rec()->trie, nullptr);
}

TEST_F(Pieces, RuleBatchesFillTheArrayAndAnOverflowIsRefusedWhole)
{
    const Trie t = three_nodes();
    ASSERT_EQ(add(sup_acl::header_piece(t)), 0u);
    // The header alone fixes the size of both tables, before any rule or node has come.
    ASSERT_EQ(rec()->trie->no_nodes, 3u);
    ASSERT_EQ(rec()->trie->num_rules, 10u);
    EXPECT_EQ(add(sup_acl::rules_piece(t, 0, 4)), 0u);
    EXPECT_EQ(add(sup_acl::rules_piece(t, 4, 4)), 0u);
    dp_test::log_clear();
    const uint32_t blocks = acl_test::acl_blocks();
    // 8 loaded and 3 more make 11 for an array of 10. The two that would fit are not taken either,
    // so the count stays at 8.
    EXPECT_EQ(add(sup_acl::rules_piece(t, 7, 3)), 1u);
    EXPECT_EQ(dp_test::log_count("Error in deserializing rules"), 1);
    EXPECT_EQ(rec()->rules_loaded, 8u);
    EXPECT_EQ(acl_test::acl_blocks(), blocks) << "the refused batch is freed";
    // 8 + 2 = 10 fills the array exactly, which also shows that the refusal did no harm to what
    // was loaded before.
    EXPECT_EQ(add(sup_acl::rules_piece(t, 8, 2)), 0u);
    EXPECT_EQ(rec()->rules_loaded, 10u);
    // A batch goes behind those already loaded. Had the refused one been taken, rule 107 would
    // stand at position 8.
    EXPECT_EQ(rec()->trie->rules[8].rule_id, 108u) << "in arrival order";

    // A second header starts over: its batches fill the new array from position 0.
    ASSERT_EQ(add(sup_acl::header_piece(t)), 0u);
    EXPECT_EQ(rec()->rules_loaded, 0u);
    EXPECT_EQ(add(sup_acl::rules_piece(t, 0, 10)), 0u);
    EXPECT_EQ(rec()->rules_loaded, 10u);
    // The count was taken with 8 rules loaded and now matches with 10, so a batch leaves no block
    // of its own behind.
    EXPECT_EQ(acl_test::acl_blocks(), blocks) << "the first trie is freed";
}

TEST_F(Pieces, VerifyWantsEveryNodeAndEveryRuleTheyName)
{
    const Trie t = three_nodes();
    ASSERT_EQ(add(sup_acl::header_piece(t)), 0u);
    ASSERT_EQ(add(sup_acl::rules_piece(t, 0, 10)), 0u);
    ASSERT_EQ(add(sup_acl::node_piece(t, t.nodes[0])), 0u);
    // Sends ids 1 and 3, leaving a gap in the middle that a check of the last node alone would
    // miss.
    ASSERT_EQ(add(sup_acl::node_piece(t, t.nodes[2])), 0u);
    Resp r;
    EXPECT_EQ(verify(&r), kEinval);
    EXPECT_EQ(r, (Resp{1155, 3433, 0})) << "node 2 of 3 missing";
    ASSERT_EQ(add(sup_acl::node_piece(t, t.nodes[1])), 0u);
    EXPECT_EQ(verify(&r), 0u);
    EXPECT_EQ(r, (Resp{1000, 2390, kNoFlag}));

    // A node again displaces the first; ids outside the table are refused.
    const uint32_t blocks = acl_test::acl_blocks();
    // Sending a node twice is accepted, and the equal block count shows the first copy was freed.
    EXPECT_EQ(add(sup_acl::node_piece(t, t.nodes[1])), 0u);
    EXPECT_EQ(acl_test::acl_blocks(), blocks);
    // A table of three nodes takes ids 1 to 3, so these are the nearest values on either side.
    for (uint32_t id : {0u, 4u}) {
        sup_acl::CNode n = t.nodes[2];
        n.id = id;
        EXPECT_EQ(add(sup_acl::node_piece(t, n)), 1u) << id;
    }
    EXPECT_EQ(acl_test::acl_blocks(), blocks);

    // Every node, but rules 4 to 9 that node 2 names never sent.
    ASSERT_EQ(add(sup_acl::header_piece(t)), 0u);
    ASSERT_EQ(add(sup_acl::rules_piece(t, 0, 4)), 0u);
    for (const sup_acl::CNode &n : t.nodes) ASSERT_EQ(add(sup_acl::node_piece(t, n)), 0u);
    EXPECT_EQ(verify(&r), kEinval);
    EXPECT_EQ(r, (Resp{1154, 3441, 0}));
    // Rules may come after the nodes that name them; verify looks at what has arrived by then.
    ASSERT_EQ(add(sup_acl::rules_piece(t, 4, 6)), 0u);
    EXPECT_EQ(verify(&r), 0u);

    // A header without nodes is complete at once.
    Trie empty = t;
    empty.nodes.clear();
    ASSERT_EQ(add(sup_acl::header_piece(empty)), 0u);
    // The header still promises ten rules and none is sent, yet verify passes, since no node is
    // there to name one.
    EXPECT_EQ(rec()->trie->no_nodes, 0u);
    EXPECT_EQ(verify(&r), 0u);
}

TEST_F(Pieces, DeletionAndTheQueries)
{
    const Trie t = three_nodes();
    ASSERT_EQ(add(sup_acl::header_piece(t)), 0u);
    ASSERT_EQ(add(sup_acl::node_piece(t, t.nodes[0])), 0u);
    // The request holds the list id at offset 0 and the node id at offset 4, both little-endian.
    bytes req(KR_ACL_NODE_REQ_FIXED_SIZE, 0);
    kr_put_le32(&req[0], 5);
    kr_put_le32(&req[4], 1);
    uint32_t none = 0;
    // Deleting a node is refused even when list and node exist, and the node stays in the table.
    EXPECT_EQ(acl_test::op(KR_OP_DEL_ACL_NODE, 0, req.data(), &none), kEinval) << "an existing node";
    EXPECT_NE(rec()->trie->nodes[1], nullptr);
    // Node 2 had not been sent, so the replace operation also puts in a node that was not there,
    // as an addition would.
    EXPECT_EQ(acl_test::piece(0, 5, sup_acl::node_piece(t, t.nodes[1]), KR_OP_REPLACE_ACL_NODE), 0u);
    EXPECT_NE(rec()->trie->nodes[2], nullptr);
    // The first value goes into the upper half and the second is shifted left by two: 49 is 0x31,
    // and 5 * 4 + 2 = 22 is 0x16.
    EXPECT_EQ(pack(49, 5, 2), 0x00310016u);

    // Filled with 0xEE, so an answer that was not written could not pass for a small number.
    uint8_t id[4], out[2] = {0xEE, 0xEE};
    kr_put_le32(id, 5);
    EXPECT_EQ(acl_test::op(KR_OP_HCUTS_GET_NUMRULES, 0, id, out), 0u);
    // The number comes from the header; not one rule has been sent in this test.
    EXPECT_EQ(kr_get_le16(out), 10u);
    EXPECT_EQ(acl_test::op(KR_OP_HCUTS_GET_MAXDIM, 0, id, out), 0u);
    // One dimension, the single entry of the trie's dim_map.
    EXPECT_EQ(kr_get_le16(out), 1u);
    kr_put_le32(id, 6);
    EXPECT_EQ(acl_test::op(KR_OP_HCUTS_GET_NUMRULES, 0, id, out), kEinval);
    EXPECT_EQ(acl_test::op(KR_OP_HCUTS_GET_MAXDIM, 3, id, out), kEinval);
}

// A compiled list sent piece by piece decides as the same trie read directly.
TEST_F(Pieces, ATrieSentPieceByPieceDecidesAsReadDirectly)
{
    // The fixture's list has no classifier: a session of this case's own.
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_ABORT, 0), 0u);
    ASSERT_EQ(acl_test::open_session(1), 0u);
    // A fixed seed, so the rules and keys are the same on each run and a failing key number can be
    // found again.
    std::mt19937 rng(76);
    for (const sup_acl::Options &opt : {sup_acl::Options{.bucket = 8}, sup_acl::Options{.shape = sup_acl::Shape::uneven}}) {
        const sup_acl::RuleSet set = sup_acl::five_tuple_rules(rng, 150);
        const Trie t = sup_acl::compile(set, opt);
        const std::vector<bytes> pieces = sup_acl::pieces(t, 40);
        // Takes the count from the compiled trie and not from the 150 asked for, so the record
        // agrees with the pieces sent.
        ASSERT_EQ(acl_test::add_acl(0, acl_test::policy_record(8, KR_ACL_KIND_IPV4, (uint32_t)t.rules.size(), 0)), 0u);
        ASSERT_EQ(acl_test::send_pieces(0, 8, pieces), 0u);
        ASSERT_EQ(acl_test::add_pinst(0, acl_test::pinst(60, 1, 8)), 0u);
        ASSERT_EQ(acl_test::session_op(KR_OP_SES_VERIFY, 0), 0u);
        ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
        acl_struct *installed = kr_acl_slot(8);
        ASSERT_NE(installed, nullptr);
        // Built from the same pieces without a session. This trie belongs to the test, which frees
        // it after the loop.
        hcuts_trie_t *direct = acl_test::assemble(pieces);
        ASSERT_NE(direct, nullptr);
        uint32_t keys = 0;
        for (const std::vector<uint32_t> &key : sup_acl::edge_keys(rng, set, 2000)) {
            uint32_t a1 = 0, p1 = 0, a2 = 0, p2 = 0;
            uint8_t l1 = 0, l2 = 0;
            kr_dp_hcuts_lookup(installed->trie, key.data(), &a1, &p1, &l1);
            kr_dp_hcuts_lookup(direct, key.data(), &a2, &p2, &l2);
            // The position is compared as well as the action, since two different rules can share
            // an action.
            ASSERT_EQ(p1, p2) << "key " << keys;
            ASSERT_EQ(a1, a2);
            // A third answer, from the compiled trie, catches the case where both lookups are
            // wrong in the same way.
            ASSERT_EQ(p1, sup_acl::first_match(t, key.data()).position);
            keys++;
        }
        // Guards against a key list so short that the loop would have proved little.
        EXPECT_GT(keys, 2000u);
        hcuts_free_trie(direct);
        // Taken down with its instance for the next shape.
        ASSERT_EQ(kr_cleanup_pacl_table(1), 0u);
        ASSERT_EQ(kr_acl_slot(8), nullptr);
        // The commit ended the session in slot 0, so the next shape needs a new one, which gets
        // slot 0 again.
        ASSERT_EQ(acl_test::open_session(1), 0u);
    }
}

}  // namespace
