// The ACL agent's download session from the supervisor's side: every state
// (no session, idle, open, verified, failed) against every request (open,
// an item, verify, commit, abort), each row checking the reply, its response
// record, the data-path operations made and the ids left; then the session's
// edge cases.
#include <cstring>

#include "acl_agent_env.h"
#include "kr_bytes.h"
#include "krdpa_contract.h"
#include "krtableagent.h"

namespace {

using namespace acl_test;
using agent_env::logged;
using agent_env::script_fns;
using agent_env::status_of;

// Plays the supervisor through sup_pdl::driver: requests go through the agent to the data path of
// the test environment, and replies come back as parsed records. After a request the tests compare
// the reply with the operations recorded, the session record of supervisor A and the id map, since
// an item gets no reply and shows its effect only there. reach() prepares a state and the Row
// table holds the expected outcome for each pair of state and request. The recorded calls and
// scripted answers are shared by the whole environment, so they are cleared between preparing a
// state and making the request under test.
constexpr uint32_t NO_REPLY = 0, NONE = 0xFFFFFFFF;
constexpr uint32_t kGid = 7, kRoot = 907;

// The enumerator values index the string tables in name(), so a new state or request needs its
// string at the same position there.
enum class St { none, idle, open, verified, failed };
enum class Ev { open, item, verify, commit, abort };

class Session : public Env {
protected:
    // Brings supervisor A's session to 'st'; open and later states hold list
    // 7 (complete, so that it verifies).
    void reach(sup_pdl::driver &d, St st)
    {
        if (st == St::none) return;
        if (st == St::idle) {
            // Idle is what remains when the data path refuses the open: the agent keeps the slot
            // without a data-path session. The forced status must be cleared again, or the next
            // open would be refused too.
            status_of()[KR_OP_OPEN_ACL_SES] = 1;
            auto r = d.open();
            ASSERT_TRUE(r);
            ASSERT_EQ(r->opcode, sup_pdl::OPEN_FAIL);
            status_of().clear();
            return;
        }
        auto r = d.open();
        ASSERT_TRUE(r && r->opcode == sup_pdl::OPEN_OK);
        sup_pdl_acl::send_list(d, kGid, kRoot, deny_http(), {{uplink_if(0), 1}});
        if (st == St::verified) {
            r = d.verify();
            ASSERT_TRUE(r && r->opcode == sup_pdl::VERIFY_OK);
        }
        if (st == St::failed) d.item(sup_pdl::ADD_NODE, 999, 1, {1, 2, 3});   // a list it does not have
    }
    kr_acl_dpa_ses_t *ses_a()
    {
        // Stays null when the lookup finds no session, which the rows with NONE as state_after
        // rely on.
        kr_acl_dpa_ses_t *s = nullptr;
        kr_aclagent_get_ses(key_of(kA), &s);
        return s;
    }
};

struct Row {
    St st;
    Ev ev;
    uint32_t reply;                  // NO_REPLY for an item
    uint32_t code, site;             // of the record; NONE: no record
    // Compared exactly and in order; an empty list means that the agent must answer without
    // reaching the data path.
    std::vector<uint32_t> ops;       // the ACL operations the request made
    uint32_t state_after;            // NONE: no session after
    bool list_kept;                  // list 7 still has its local id
};

const char *name(St s)
{
    static const char *n[] = {"no session", "idle", "open", "verified", "failed"};
    return n[int(s)];
}
const char *name(Ev e)
{
    static const char *n[] = {"open", "item", "verify", "commit", "abort"};
    return n[int(e)];
}

TEST_F(Session, EveryStateAgainstEveryRequest)
{
    const uint32_t O = KR_ACL_SES_OPEN, I = KR_ACL_SES_IDLE, V = KR_ACL_SES_VERIFIED, F = KR_ACL_SES_FAILED;
    // Read {open, verify, 17, 1000, 2390, {109}, V, true} as: the data path is asked once and the
    // session becomes verified. A second verify gives 17 again, but from site 1758 and with no
    // operation. Code 1000 does not mean success by itself: a commit in the open state is refused
    // with 21 and still carries 1000, so the opcode decides. An idle session passes commit and
    // abort unchanged, while a verify fails it.
    const Row rows[] = {
        {St::none, Ev::open, 5, NONE, 0, {85}, O, false},
        {St::none, Ev::item, NO_REPLY, NONE, 0, {}, NONE, false},
        {St::none, Ev::verify, 18, 1101, 1764, {}, NONE, false},
        {St::none, Ev::commit, 21, 1101, 1852, {}, NONE, false},
        {St::none, Ev::abort, 24, 1101, 1931, {}, NONE, false},
        {St::idle, Ev::open, 5, NONE, 0, {85}, O, false},
        {St::idle, Ev::item, NO_REPLY, NONE, 0, {}, I, false},
        {St::idle, Ev::verify, 18, 1102, 1795, {}, F, false},
        {St::idle, Ev::commit, 20, 1000, 1861, {}, I, false},
        {St::idle, Ev::abort, 23, 1000, 1924, {}, I, false},
        // An open over a live session aborts it and carries the abort's record.
        {St::open, Ev::open, 5, 1000, 3096, {111, 85}, O, false},
        {St::open, Ev::item, NO_REPLY, NONE, 0, {86}, O, true},
        {St::open, Ev::verify, 17, 1000, 2390, {109}, V, true},
        {St::open, Ev::commit, 21, 1000, 1845, {}, O, true},
        {St::open, Ev::abort, 23, 1000, 3096, {111}, NONE, false},
        {St::verified, Ev::open, 5, 1000, 3096, {111, 85}, O, false},
        {St::verified, Ev::item, NO_REPLY, NONE, 0, {}, V, true},
        {St::verified, Ev::verify, 17, 1000, 1758, {}, V, true},
        {St::verified, Ev::commit, 20, 1000, 2825, {110}, NONE, true},
        {St::verified, Ev::abort, 23, 1000, 3096, {111}, NONE, false},
        {St::failed, Ev::open, 5, 1000, 3096, {111, 85}, O, false},
        {St::failed, Ev::item, NO_REPLY, NONE, 0, {}, F, true},
        {St::failed, Ev::verify, 18, 1102, 1773, {}, F, true},
        {St::failed, Ev::commit, 21, 1000, 1845, {}, F, true},
        {St::failed, Ev::abort, 23, 1000, 3096, {111}, NONE, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(name(row.st)) + " x " + name(row.ev));
        TearDown();
        SetUp();
        sup_pdl::driver d = driver(kA);
        ASSERT_NO_FATAL_FAILURE(reach(d, row.st));
        // Drops the operations reach() made; otherwise the verified and commit row would see the
        // open, the download and the verify before its 110.
        agent_env::clear_records();
        std::optional<sup_pdl::reply> r;
        switch (row.ev) {
        case Ev::open: r = d.open(); break;
        case Ev::item: {
            // List 8 is new beside list 7, so an open session adds it with one 86. The other
            // states must ignore the item without an operation.
            sup_pdl_acl::policy_hdr h;
            h.numrules = 2;
            d.item(sup_pdl::ADD_POLICY, 8, 0, sup_pdl_acl::policy(h));
            break;
        }
        case Ev::verify: r = d.verify(); break;
        case Ev::commit: r = d.commit(); break;
        case Ev::abort: r = d.abort(); break;
        }
        if (row.reply == NO_REPLY) {
            EXPECT_TRUE(agent_env::take(kA).empty()) << "an item is not answered";
        } else {
            ASSERT_TRUE(r);
            EXPECT_EQ(r->opcode, row.reply);
            EXPECT_EQ(r->user, 3u);
            // An open carries a record only if it had to abort a live session first; from no
            // session or an idle one it has none.
            EXPECT_EQ(r->has_record, row.code != NONE);
            if (row.code != NONE) {
                EXPECT_EQ(r->code, row.code);
                EXPECT_EQ(r->site, row.site);
                EXPECT_EQ(r->flag, 0xFFFFFFFFu);
            }
        }
        EXPECT_EQ(acl_ops(), row.ops);
        kr_acl_dpa_ses_t *s = ses_a();
        if (row.state_after == NONE) {
            EXPECT_EQ(s, nullptr);
        } else {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->state, row.state_after);
        }
        // The verified and commit row expects the list without a session: a commit ends the
        // session and keeps the id, an abort gives it back.
        EXPECT_EQ(kr_map_get_lacl_id(kTblA, kGid) != 0, row.list_kept);
        // Every id handed out belongs to a list the map still names.
        uint32_t mapped = kr_map_get_lacl_id(kTblA, kGid) != 0 ? 1 : 0;
        mapped += kr_map_get_lacl_id(kTblA, 8) != 0 ? 1 : 0;
        EXPECT_EQ(acl_map.num_acls, mapped);
    }
}

TEST_F(Session, ARefusedOpenLeavesTheSlotIdleForTheNextOpen)
{
    sup_pdl::driver d = driver(kA);
    ASSERT_NO_FATAL_FAILURE(reach(d, St::idle));
    kr_acl_dpa_ses_t *idle = ses_a();
    ASSERT_NE(idle, nullptr);
    // The idle slot must not name a data-path session, since none was opened.
    EXPECT_EQ(idle->dp_ses_id, KR_ACLAGENT_NO_DP_SES);
    auto r = d.open();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::OPEN_OK);
    // With two slots in all, an open that took a new one after each refusal would soon leave none
    // for the other supervisor.
    EXPECT_EQ(ses_a(), idle) << "the same slot";
    EXPECT_EQ(idle->tbl_id, kTblA);
}

TEST_F(Session, AThirdSupervisorGetsNoSession)
{
    // Two other supervisors hold both slots.
    const uint32_t x = 0x1111, y = 0x2222;
    kr_acl_dpa_ses_t *s = nullptr;
    ASSERT_EQ(kr_aclagent_alloc_ses(x, &s), 0);
    ASSERT_EQ(kr_aclagent_alloc_ses(y, &s), 0);
    auto r = driver(kA).open();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::OPEN_FAIL);
    // The slot is obtained before the data path is asked, so a refusal here leaves no data-path
    // session open with nobody to close it.
    EXPECT_TRUE(acl_ops().empty());
    EXPECT_TRUE(logged("DPAACL_NO_MEMORY kraclagent: Couldn't allocate ACL dpa ses"));
}

TEST_F(Session, ASenderWithoutATableOfItsOwnCannotOpen)
{
    // Without the table agent's assignments the sender has no table to download into. The open
    // must fail before it takes a slot, hence the null session below.
    kr_tableagent_cleanup();
    auto r = driver(kA).open();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::OPEN_FAIL);
    EXPECT_TRUE(acl_ops().empty());
    EXPECT_EQ(ses_a(), nullptr);
}

TEST_F(Session, ListAndInstanceItemEdges)
{
    sup_pdl::driver d = driver(kA);
    ASSERT_TRUE(d.open());
    // Deleting an instance of a list the map does not know calls nothing.
    agent_env::clear_records();
    // The instance names list 55. Its removal counts as done, so the session stays open and can
    // still be verified.
    d.item(sup_pdl::DEL_INST, 0, 0, sup_pdl_acl::instance(uplink_if(0), 1, 55));
    EXPECT_TRUE(acl_ops().empty());
    EXPECT_EQ(ses_a()->state, KR_ACL_SES_OPEN);
    EXPECT_TRUE(logged("kraclagent: Nonexisting ACL 55 but returning SUCCESS"));
    // Replacing a list without a local id adds it with 86; the abort gives
    // its id back.
    sup_pdl_acl::policy_hdr h;
    h.numrules = 2;
    d.item(sup_pdl::REPLACE_POLICY, 12, 0, sup_pdl_acl::policy(h));
    EXPECT_EQ(acl_ops(), (std::vector<uint32_t>{86}));
    const uint32_t lid = kr_map_get_lacl_id(kTblA, 12);
    EXPECT_NE(lid, 0u);
    // added_acls holds global ids, here 12 and not lid; the abort works from this list to return
    // the ids the session took.
    EXPECT_TRUE(kr_int32_list_find(&ses_a()->added_acls, 12));
    // Adding a list whose global id has a local id fails the session.
    d.item(sup_pdl::ADD_POLICY, 12, 0, sup_pdl_acl::policy(h));
    EXPECT_EQ(ses_a()->state, KR_ACL_SES_FAILED);
    EXPECT_TRUE(logged("DPAACL_INTERNAL_ERROR kraclagent: Adding back an existing ACL 12"));
    auto r = d.abort();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::ABORT_OK);
    // Checked from both sides: the lookup by global id finds nothing, and the entry at the old
    // local id is free again.
    EXPECT_EQ(kr_map_get_lacl_id(kTblA, 12), 0u);
    EXPECT_EQ(acl_map.ent[lid].gacl_id, 0u);
}

TEST_F(Session, AfterACommitCommitAndAbortFindNoSession)
{
    download(kA, kGid, kRoot, deny_http(), {{uplink_if(0), 1}});
    sup_pdl::driver d = driver(kA);
    // The successful commit ended the session, so both requests get code 1101, as in the rows
    // without a session. The site tells them apart: 1852 for the commit, 1931 for the abort.
    for (auto [reply, site] : {std::pair{sup_pdl::COMMIT_FAIL, 1852u}, {sup_pdl::ABORT_FAIL, 1931u}}) {
        auto r = reply == sup_pdl::COMMIT_FAIL ? d.commit() : d.abort();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->opcode, reply);
        EXPECT_EQ(r->code, 1101u);
        EXPECT_EQ(r->site, site);
    }
    EXPECT_NE(kr_map_get_lacl_id(kTblA, kGid), 0u) << "the committed list keeps its id";
}

TEST_F(Session, ARemovedLastInstanceReleasesItsIdOnlyAtCommit)
{
    // Commits the list in a session of its own, so that the removal below concerns a list already
    // in force.
    download(kA, kGid, kRoot, deny_http(), {{uplink_if(0), 1}});
    const uint32_t lid = kr_map_get_lacl_id(kTblA, kGid);
    ASSERT_NE(lid, 0u);
    sup_pdl::driver d = driver(kA);
    ASSERT_TRUE(d.open());
    d.item(sup_pdl::DEL_INST, 0, 0, sup_pdl_acl::instance(uplink_if(0), 1, kGid));
    ASSERT_EQ(agent_env::calls_of(KR_OP_DEL_ACL_PINST).size(), 1u);
    // The supervisor names the list by its global id; the agent must put the local id in the
    // record before passing it on.
    EXPECT_EQ(kr_get_le32(agent_env::calls_of(KR_OP_DEL_ACL_PINST)[0].sent.data() + KR_ACL_PINST_ACL_ID), lid);
    // The removal only notes the global id here. The map keeps the entry until the commit, so the
    // number cannot be given to another list while this one may still be in force.
    EXPECT_TRUE(kr_int32_list_find(&ses_a()->released_acls, kGid));
    EXPECT_EQ(kr_map_get_lacl_id(kTblA, kGid), lid) << "kept until the commit";
    ASSERT_EQ(d.verify()->opcode, sup_pdl::VERIFY_OK);
    ASSERT_EQ(d.commit()->opcode, sup_pdl::COMMIT_OK);
    EXPECT_EQ(kr_map_get_lacl_id(kTblA, kGid), 0u);
    EXPECT_EQ(acl_map.num_acls, 0u);
}

TEST_F(Session, ARecoverableVerifyAnswerGivesReply40)
{
    sup_pdl::driver d = driver(kA);
    ASSERT_NO_FATAL_FAILURE(reach(d, St::open));
    // Answers the verify with a refusal and the record {1152, 2417, 0} in little-endian order.
    // Code and flag must reach the supervisor unchanged; the records the agent gives in the state
    // table carry 0xFFFFFFFF as flag instead.
    script_fns()[KR_OP_SES_VERIFY] = [](uint32_t, uint8_t *buf, uint32_t size) {
        if (size >= 12) {
            kr_put_le32(buf, 1152);
            kr_put_le32(buf + 4, 2417);
            kr_put_le32(buf + 8, 0);
        }
        return 1;
    };
    auto r = d.verify();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::VERIFY_RECOVERABLE);
    EXPECT_EQ(r->code, 1152u);
    EXPECT_EQ(r->flag, 0u);
    // Recoverable describes the reply, not the session: it has failed all the same, and a further
    // verify would be refused.
    EXPECT_EQ(ses_a()->state, KR_ACL_SES_FAILED);
}

TEST_F(Session, TheWiderFramingDownloadsAsWell)
{
    sup_pdl::driver d = driver(kA, sup_pdl_acl::kAclUser, 32);
    auto r = d.open();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->opcode, sup_pdl::OPEN_OK);
    sup_pdl_acl::send_list(d, kGid, kRoot, deny_http(), {{uplink_if(1), 2}});
    EXPECT_EQ(d.verify()->opcode, sup_pdl::VERIFY_OK);
    EXPECT_EQ(d.commit()->opcode, sup_pdl::COMMIT_OK);
    // Reads the instance back from the data path, since good replies alone would not show that the
    // fields were taken from the right offsets. The port and direction sent as {uplink_if(1), 2}
    // must arrive as 18 and 2, with the list's local id.
    const auto inst = dp_instances(kTblA);
    ASSERT_EQ(inst.size(), 1u);
    EXPECT_EQ(kr_get_le32(inst[0].data() + KR_ACL_PINST_LTL), 18u);
    EXPECT_EQ(inst[0][KR_ACL_PINST_DIR], 2);
    EXPECT_EQ(kr_get_le32(inst[0].data() + KR_ACL_PINST_ACL_ID), kr_map_get_lacl_id(kTblA, kGid));
}

}  // namespace

namespace {

TEST_F(Session, RecordsShorterThanTheirLayoutFailTheItemUnread)
{
    struct Case {
        const char *name;
        uint32_t opcode;
        size_t size;       // bytes of the item's record sent
        // Both policy cases name KR_OP_ADD_ACL because list 30 has no local id, and replacing such
        // a list is carried out as an add.
        uint32_t op;       // the operation it must not reach
    };
    const Case cases[] = {
        {"policy of 17 bytes", sup_pdl::ADD_POLICY, 17, KR_OP_ADD_ACL},
        {"replaced policy of 5 bytes", sup_pdl::REPLACE_POLICY, 5, KR_OP_ADD_ACL},
        {"instance of 12 bytes", sup_pdl::ADD_INST, 12, KR_OP_ADD_ACL_PINST},
        {"removed instance of 1 byte", sup_pdl::DEL_INST, 1, KR_OP_DEL_ACL_PINST},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        sup_pdl::driver d = driver(kA);
        // The open state holds list 7, which the instance records name. Removing an instance of an
        // unknown list makes no call anyway, so without it the removal case would not test the
        // length.
        ASSERT_NO_FATAL_FAILURE(reach(d, St::open));
        agent_env::clear_records();
        // Builds a well-formed record and then cuts it, so that the length is the one thing wrong
        // with it.
        bytes rec = c.op == KR_OP_ADD_ACL ? sup_pdl_acl::policy({}) : sup_pdl_acl::instance(uplink_if(0), 1, kGid);
        rec.resize(c.size);
        d.item(c.opcode, 30, 0, rec);
        EXPECT_EQ(agent_env::count_calls(c.op), 0u);
        EXPECT_EQ(ses_a()->state, KR_ACL_SES_FAILED);
        // An id taken before the length was checked would still be mapped here.
        EXPECT_EQ(kr_map_get_lacl_id(kTblA, 30), 0u);
        // The item itself gets no answer, so the supervisor learns of the failure at the verify,
        // with the same code 1102 as in the failed row of the state table.
        auto r = d.verify();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->opcode, sup_pdl::VERIFY_FAIL);
        EXPECT_EQ(r->code, 1102u);
    }
}

}  // namespace
