// VLAN access lists: queued by operations 181 to 183 with their entries in
// the operation's buffer, checked by verify, published, replaced, attached
// to and detached from bridge domains by commit; and the VLAN-ACL stage of
// the single-packet path judging frames entry by entry.
#include <gtest/gtest.h>

#include <cstring>

#include "acl_frames_env.h"
#include "kr_bytes.h"
#include "kracl_vacl.h"
#include "krbd.h"
#include "krdatapath.h"
#include "krsched_single.h"

using namespace acl_frames;

namespace {

// A second VLAN with a bridge domain of its own, so one list can hang on two domains at once and a
// detachment from one can be seen to leave the other alone.
constexpr uint16_t kVlan2 = 20;
// Kept at file scope because the domain is made once and outlives the single test; 0 means not
// made yet.
uint32_t g_bd2 = 0;

// One entry as the tests write it. As the stage table shows, a permit under type 2 or 3 forwards
// the frame, while a permit under type 1 hands it to the next entry.
struct Entry {
    uint32_t acl_id;
    uint8_t type;
};

// The 21-byte policy record with its entries behind it; the address field
// holds bytes no one may read.
bytes vacl_record(uint32_t id, const std::vector<Entry> &entries, int32_t count = -1)
{
    // Starting from zeros makes every header field that is not set below read as 0.
    bytes b(KR_ACL_VACL_REC_SIZE, 0);
    kr_put_le32(&b[KR_ACL_VACL_ID], id);
    b[KR_ACL_VACL_STATS] = 1;
    // The default count of -1 announces the true number of entries. A count of 0 or more is
    // written as given, so a record can lie about its length: one entry sent with a count of 2
    // must be refused.
    kr_put_le32(&b[KR_ACL_VACL_NUM], count < 0 ? (uint32_t)entries.size() : (uint32_t)count);
    memset(&b[KR_ACL_VACL_ADDR], 0xDB, 8);
    for (const Entry &e : entries) {
        // The filler makes the bytes outside id and type nonzero, so the later memcmp of whole
        // entries also notices if those bytes are lost on the way into the published list.
        bytes ent(KR_ACL_VACL_ENTRY_SIZE, 0x5A);
        kr_put_le32(&ent[KR_ACL_VACL_ENTRY_ACL_ID], e.acl_id);
        ent[KR_ACL_VACL_ENTRY_TYPE] = e.type;
        b.insert(b.end(), ent.begin(), ent.end());
    }
    return b;
}

// Takes the record by value, so the operation gets a writable buffer while the caller's record
// stays unchanged for later comparison. The length handed over is the real buffer size, which the
// operation holds against the announced entry count.
uint32_t counted(uint16_t number, uint32_t ses, bytes b)
{
    uint32_t len = (uint32_t)b.size();
    return acl_test::op(number, ses, b.data(), &len);
}
uint32_t add_vacl(uint32_t ses, const bytes &rec) { return counted(KR_OP_ADD_VACL, ses, rec); }
uint32_t replace_vacl(uint32_t ses, const bytes &rec) { return counted(KR_OP_REPLACE_VACL, ses, rec); }
// A deletion carries nothing but the four-byte id, so it goes through without a length, unlike the
// add and the replacement.
uint32_t del_vacl(uint32_t ses, uint32_t id)
{
    uint8_t b[4];
    kr_put_le32(b, id);
    return acl_test::op(KR_OP_DEL_VACL, ses, b);
}
// Queues an attachment, or with add false a detachment; both use the same record. The 0xCC filler
// keeps bytes outside the VLAN and the id from passing as zeros.
uint32_t attach(uint32_t ses, uint16_t vlan, uint32_t id, bool add = true)
{
    bytes r(KR_ACL_VPINST_REC_SIZE, 0xCC);
    kr_put_le16(&r[KR_ACL_VPINST_VLAN], vlan);
    kr_put_le32(&r[KR_ACL_VPINST_VACL_ID], id);
    return acl_test::op(add ? KR_OP_ADD_VACL_PINST : KR_OP_DEL_VACL_PINST, ses, r.data());
}

uint32_t open_ses()
{
    uint32_t ses = 0;
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand in a
    // function that returns one. A failed open is therefore recorded and the test runs on.
    EXPECT_EQ(acl_test::open_session(0, &ses), 0u);
    return ses;
}
// Runs verify and then commit, as one step for the tests. A verify that fails returns its code at
// once and the session is not committed; r then holds the reply of the verify, otherwise that of
// the commit.
uint32_t commit(uint32_t ses, acl_test::Resp *r = nullptr)
{
    if (uint32_t rc = acl_test::session_op(KR_OP_SES_VERIFY, ses, r); rc != 0) return rc;
    return acl_test::session_op(KR_OP_SES_COMMIT, ses, r);
}

// The domain's attachment as the record holds it.
std::pair<bool, uint32_t> attached(uint32_t hwbd)
{
    const kr_bd_t *bd = kr_hwbd_to_bd(hwbd);
    // A missing domain gives the same pair as a detached one, so a test expecting {false, 0}
    // relies on the domain existing, which the suite's setup asserts for the second one.
    if (bd == nullptr) return {false, 0};
    return {(bd->feature_flags & KR_BD_FEATURE_VACL) != 0, bd->vacl_id};
}

// The fixture starts and ends each test with an empty table of VLAN ACLs and remembers the block
// count of that state, against which leaks are measured.
class Vacl : public Env {
protected:
    static void SetUpTestSuite()
    {
        Env::SetUpTestSuite();
        // The check for 0 keeps a repeated suite setup from making the same domain again.
        if (g_bd2 == 0) g_bd2 = frame_test::make_bd(kVlan2, kVlan2, 0);
        ASSERT_NE(g_bd2, 0u);
    }
    void SetUp() override
    {
        Env::SetUp();
        // The table is emptied before the blocks are counted; otherwise lists left behind would be
        // part of the baseline and hide a leak.
        kr_vacl_exit();
        blocks_ = acl_test::acl_blocks();
    }
    void TearDown() override
    {
        kr_vacl_exit();
        Env::TearDown();
    }
    uint32_t blocks_ = 0;
};

TEST_F(Vacl, ReleasingAnIdNeverPublishedIsRefused)
{
    const uint32_t ses = open_ses();
    EXPECT_EQ(del_vacl(ses, 5), KR_ACL_EINVAL);
    EXPECT_EQ(frame_test::log_count("ACL_POLICY_GET_ERROR Del VACL invalid Vacl-id 5"), 1);
    // 70000 lies beyond the table, where 3072 is already refused, while 5 is a valid id with
    // nothing published under it. Both must end in the same code.
    EXPECT_EQ(del_vacl(ses, 70000), KR_ACL_EINVAL);
    EXPECT_EQ(del_vacl(KR_ACL_MAX_SES, 5), KR_ACL_EINVAL);
    // The abort still succeeds, which shows that the refused deletions left the session open and
    // usable.
    EXPECT_EQ(acl_test::session_op(KR_OP_SES_ABORT, ses), 0u);
}

TEST_F(Vacl, TheEntriesTravelInTheBufferTheirLengthChecked)
{
    const uint32_t ses = open_ses();
    bytes rec = vacl_record(5, {{1, 2}, {2, 3}});
    EXPECT_EQ(add_vacl(ses, rec), 0u);
    EXPECT_EQ(add_vacl(ses, vacl_record(6, {{1, 2}}, 2)), KR_ACL_EINVAL) << "two entries announced, one sent";
    // The opposite of the case before: one byte more than the announced entry needs. The length
    // must fit exactly, not just suffice.
    bytes longer = vacl_record(7, {{1, 2}});
    longer.push_back(0);
    EXPECT_EQ(add_vacl(ses, longer), KR_ACL_EINVAL);
    EXPECT_EQ(add_vacl(ses, bytes(20, 0)), KR_ACL_EINVAL) << "shorter than the record";
    EXPECT_EQ(add_vacl(ses, vacl_record(3072, {})), KR_ACL_EINVAL) << "beyond the table";
    EXPECT_EQ(add_vacl(KR_ACL_MAX_SES, rec), KR_ACL_EINVAL);
    // The refused records must leave no trace in the session: the commit goes through with the one
    // good record queued first.
    EXPECT_EQ(commit(ses), 0u);
    const vacl_struct *v = kr_vacl_slot(5);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->num_entries, 2u);
    // Skips the 21-byte header and compares both entries in full, filler included, with what was
    // sent.
    EXPECT_EQ(memcmp(v->entries, rec.data() + KR_ACL_VACL_REC_SIZE, 2 * KR_ACL_VACL_ENTRY_SIZE), 0);
    EXPECT_EQ(kr_vacl_slot(6), nullptr);
}

// One VLAN ACL on two VLANs: one reference each; the domains carry its id
// and flag until the detachment, and it goes with the second.
TEST_F(Vacl, AttachmentsHoldTheListDetachmentsReleaseIt)
{
    uint32_t ses = open_ses();
    // List 1 is not installed in this test. Verify passes an entry naming such a list, since it
    // checks the lists the session itself adds.
    ASSERT_EQ(add_vacl(ses, vacl_record(5, {{1, 2}})), 0u);
    // The attachments name a list that the same session is still adding, so the commit has to
    // publish the list before it applies them.
    ASSERT_EQ(attach(ses, kVlan, 5), 0u);
    ASSERT_EQ(attach(ses, kVlan2, 5), 0u);
    ASSERT_EQ(commit(ses), 0u);
    ASSERT_NE(kr_vacl_slot(5), nullptr);
    EXPECT_EQ(kr_vacl_slot(5)->ref_cnt, 2u);
    EXPECT_EQ(attached(g_bd), std::make_pair(true, 5u));
    EXPECT_EQ(attached(g_bd2), std::make_pair(true, 5u));

    ses = open_ses();
    ASSERT_EQ(attach(ses, kVlan, 5, false), 0u);
    ASSERT_EQ(commit(ses), 0u);
    ASSERT_NE(kr_vacl_slot(5), nullptr) << "the other VLAN still holds it";
    EXPECT_EQ(kr_vacl_slot(5)->ref_cnt, 1u);
    // A detachment has to clear the flag and the id together; an id left behind would fail here
    // even with the flag gone.
    EXPECT_EQ(attached(g_bd), std::make_pair(false, 0u));
    EXPECT_EQ(attached(g_bd2), std::make_pair(true, 5u));

    ses = open_ses();
    ASSERT_EQ(attach(ses, kVlan2, 5, false), 0u);
    ASSERT_EQ(commit(ses), 0u);
    EXPECT_EQ(kr_vacl_slot(5), nullptr);
    EXPECT_EQ(attached(g_bd2), std::make_pair(false, 0u));
    // Emptying the table first means the count can match the baseline only if the detachments' own
    // copies were freed too.
    kr_vacl_exit();
    EXPECT_EQ(acl_test::acl_blocks(), blocks_) << "records and copies freed";
}

TEST_F(Vacl, CommitRefusesVlansWithoutADomainAndUnpublishedIds)
{
    struct Case {
        const char *name;
        uint16_t vlan;
        bool add;
        uint32_t publish;   // VLAN ACL id published first (0: none)
        const char *log;
        acl_test::Resp resp;
    };
    const uint32_t kFail = 0xFFFFFFFF;
    const std::vector<Case> cases = {
        {"attach to VLAN 0", 0, true, 5, "failed invalid vlan(BD) 0", {1000, 2825, 0}},
        {"attach to VLAN 4095", 4095, true, 5, "failed invalid vlan(BD) 4095", {1000, 2825, 0}},
        {"detach from a VLAN without domain", 33, false, 5, "failed invalid vlan 33", {1168, 4513, kFail}},
        {"detach of an id never published", kVlan, false, 0, "(kr_vacls[vacl_id] is NULL) for vacl_id 5 vlan 10",
         {1169, 4523, kFail}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset the last case would find id 5 still published by the case before it
        // and would not reach the refusal it tests.
        kr_vacl_exit();
        if (c.publish != 0) {
            const uint32_t s = open_ses();
            // The list has no entries, because these cases depend on whether the id is published
            // and not on what the list says.
            ASSERT_EQ(add_vacl(s, vacl_record(c.publish, {})), 0u);
            ASSERT_EQ(commit(s), 0u);
        }
        const uint32_t ses = open_ses();
        // Queueing succeeds even for VLAN 0 or 4095; the refusal comes from the verify and commit
        // that follow.
        ASSERT_EQ(attach(ses, c.vlan, 5, c.add), 0u);
        // Cleared after the preparations, so the count of 1 below covers this session's verify and
        // commit alone.
        frame_test::log_clear();
        acl_test::Resp r{};
        EXPECT_EQ(commit(ses, &r), KR_ACL_EINVAL);
        EXPECT_EQ(frame_test::log_count(c.log), 1);
        // The flag word is the result record's: only the detachments write it.
        EXPECT_EQ(r.code, c.resp.code);
        EXPECT_EQ(r.site, c.resp.site);
        if (!c.add) {
            EXPECT_EQ(r.flag, c.resp.flag);
        }
    }
}

// Verify checks the classifier of a list the same session adds, nothing
// for an installed one, and reads a replacement from replace_vacls.
TEST_F(Vacl, VerifyChecksTheListsTheSessionAdds)
{
    // List 1 is installed with its classifier, which makes it the list that verify has nothing to
    // object to.
    ASSERT_NO_FATAL_FAILURE(install(1, KR_ACL_KIND_IPV4, ipv4_list({{1}}), {}, 1));
    struct Case {
        const char *name;
        bool replace;
        std::vector<Entry> entries;
        bool incomplete_list_2;   // list 2 queued without its classifier
        uint32_t verify;
    };
    // In the third case entry one names the installed list 1 and passes; entry two names list 2,
    // queued in this session without a classifier, and fails the whole verify.
    const std::vector<Case> cases = {
        {"no entries", false, {}, false, 0},
        {"an installed list", false, {{1, 2}}, false, 0},
        {"a new list without classifier", false, {{1, 2}, {2, 2}}, true, KR_ACL_EINVAL},
        {"a replacement naming it", true, {{2, 3}}, true, KR_ACL_EINVAL},
        {"a replacement of installed lists", true, {{1, 3}}, false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        kr_vacl_exit();
        // The replacement cases first publish an empty list 5, so that there is something to
        // replace.
        if (c.replace) {
            const uint32_t s = open_ses();
            ASSERT_EQ(add_vacl(s, vacl_record(5, {})), 0u);
            ASSERT_EQ(commit(s), 0u);
        }
        const uint32_t ses = open_ses();
        if (c.incomplete_list_2) {
            // Only the policy record is queued and no classifier piece follows, which is what
            // makes list 2 incomplete.
            ASSERT_EQ(acl_test::add_acl(ses, acl_test::policy_record(2, KR_ACL_KIND_IPV4, 1, 102)), 0u);
        }
        const bytes rec = vacl_record(5, c.entries);
        ASSERT_EQ(c.replace ? replace_vacl(ses, rec) : add_vacl(ses, rec), 0u);
        EXPECT_EQ(acl_test::session_op(KR_OP_SES_VERIFY, ses), c.verify);
        // Ends the session without a commit, so list 2 is never installed and the next case can
        // queue it afresh.
        EXPECT_EQ(acl_test::session_op(KR_OP_SES_ABORT, ses), 0u);
    }
}

// A queued replacement is installed by commit, keeping the attachments; an
// abort frees everything queued.
TEST_F(Vacl, CommitInstallsReplacementsAbortFreesTheQueues)
{
    uint32_t ses = open_ses();
    ASSERT_EQ(add_vacl(ses, vacl_record(5, {{1, 2}})), 0u);
    ASSERT_EQ(attach(ses, kVlan, 5), 0u);
    ASSERT_EQ(commit(ses), 0u);
    // Counted with list 5 published and attached once; both halves of the test must come back to
    // this number.
    const uint32_t published = acl_test::acl_blocks();
    ses = open_ses();
    // Three entries take the place of one, yet the block count must stay equal: it counts blocks,
    // not bytes. A leaked old record would raise it.
    ASSERT_EQ(replace_vacl(ses, vacl_record(5, {{1, 3}, {2, 2}, {3, 2}})), 0u);
    ASSERT_EQ(commit(ses), 0u);
    ASSERT_NE(kr_vacl_slot(5), nullptr);
    EXPECT_EQ(kr_vacl_slot(5)->num_entries, 3u);
    // The one reference belongs to the attachment made before the replacement, so the new record
    // has to take the count over from the old one.
    EXPECT_EQ(kr_vacl_slot(5)->ref_cnt, 1u);
    EXPECT_EQ(attached(g_bd), std::make_pair(true, 5u));
    EXPECT_EQ(acl_test::acl_blocks(), published) << "the old record freed";

    ses = open_ses();
    // One of each kind is queued before the abort: a new list, a replacement, an attachment and a
    // detachment.
    ASSERT_EQ(add_vacl(ses, vacl_record(6, {{1, 2}})), 0u);
    ASSERT_EQ(replace_vacl(ses, vacl_record(5, {})), 0u);
    ASSERT_EQ(attach(ses, kVlan2, 6), 0u);
    ASSERT_EQ(attach(ses, kVlan, 5, false), 0u);
    EXPECT_EQ(acl_test::session_op(KR_OP_SES_ABORT, ses), 0u);
    EXPECT_EQ(acl_test::acl_blocks(), published) << "queued records and instance copies freed";
    // Three entries show that the empty replacement was not installed.
    EXPECT_EQ(kr_vacl_slot(5)->num_entries, 3u);
    EXPECT_EQ(kr_vacl_slot(6), nullptr);
}

// ---- The stage ---------------------------------------------------------------------------------

TEST_F(Vacl, TheStageJudgesEntryByEntry)
{
    // List 1 permits TCP to 8080 only (else no match); list 2 denies TCP to 80.
    ASSERT_NO_FATAL_FAILURE(install(1, KR_ACL_KIND_IPV4, ipv4_list({{1, 6, 8080}}), {}, 1));
    ASSERT_NO_FATAL_FAILURE(install(2, KR_ACL_KIND_IPV4, ipv4_list({{2, 6, 80}, {1}}), {}, 1));
    struct Case {
        const char *name;
        std::vector<Entry> entries;   // empty: no VLAN ACL attached
        int32_t dport;
        uint16_t vlan;
        uint32_t result;
    };
    // The stage answers 0 to forward and 1 to drop; this code means it has no say and the frame
    // goes on to what follows.
    const uint32_t kGoOn = KR_ACL_EINVAL;
    // With port 443, list 1 has no match, list 2 passes over its rule for port 80 and its second
    // rule permits, so the result is 0. With port 80 the first rule of list 2 denies, so it is 1.
    // The last case uses an entry of id 0 because an empty vector here means that nothing is
    // attached.
    const std::vector<Case> cases = {
        {"VLAN 0", {{1, 2}}, 8080, 0, 1},
        {"VLAN 4095", {{1, 2}}, 8080, 4095, 1},
        {"no VLAN ACL on the domain goes on", {}, 8080, kVlan, kGoOn},
        {"permit with type 2 forwards", {{1, 2}}, 8080, kVlan, 0},
        {"permit with type 3 forwards", {{1, 3}}, 8080, kVlan, 0},
        {"permit with type 1 goes to the next entry", {{1, 1}, {2, 2}}, 8080, kVlan, 0},
        {"permit with type 1 and no entry after drops", {{1, 1}}, 8080, kVlan, 1},
        {"no match goes to the next entry", {{1, 2}, {2, 3}}, 443, kVlan, 0},
        {"a deny drops", {{1, 2}, {2, 3}}, 80, kVlan, 1},
        {"an entry of id 0 is passed over", {{0, 2}, {1, 2}}, 8080, kVlan, 0},
        {"an entry naming no list drops", {{9, 2}}, 8080, kVlan, 1},
        {"no entries drop", {{0, 2}}, 8080, kVlan, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The case without a VLAN ACL follows two that attached list 5, so the reset must leave
        // the domain with no list to judge by.
        kr_vacl_exit();
        if (!c.entries.empty()) {
            const uint32_t ses = open_ses();
            ASSERT_EQ(add_vacl(ses, vacl_record(5, c.entries)), 0u);
            ASSERT_EQ(attach(ses, kVlan, 5), 0u);
            ASSERT_EQ(commit(ses), 0u);
        }
        kr_packet_ctx_t *ctx = ctx_of(frame("ipv4_tcp", -1, c.dport), kA);
        // Set by hand after the context is built, so the stage meets VLAN 0 and 4095 while the
        // attachment stays on kVlan.
        ctx->vlan = c.vlan;
        EXPECT_EQ(kr_vlan_ingress_vacl(ctx), c.result);
        EXPECT_EQ(ctx->unmatchable, 1) << "never grouped with others";
        // The stage only gives a verdict and does not consume the context, so the test releases
        // it.
        frame_test::drop_ctx(ctx);
    }
}

// Through the single-packet path, with the stage's bit set: a dropped frame
// never reaches B.
TEST_F(Vacl, TheSinglePacketPathDropsWhatTheStageDrops)
{
    ASSERT_NO_FATAL_FAILURE(install(2, KR_ACL_KIND_IPV4, ipv4_list({{2, 6, 80}, {1}}), {}, 1));
    const uint32_t ses = open_ses();
    ASSERT_EQ(add_vacl(ses, vacl_record(5, {{2, 2}})), 0u);
    ASSERT_EQ(attach(ses, kVlan, 5), 0u);
    ASSERT_EQ(commit(ses), 0u);
    kr_datapath_enable();
    // Port 80 meets the deny and is dropped; 8080 falls through to the permit behind it. The order
    // puts the dropped frame first, so a drop must not hold up the frame after it.
    for (int32_t dport : {80, 8080}) {
        kr_packet_ctx_t *ctx = frame_test::ctx_for(frame_test::make_pkt(frame("ipv4_tcp", -1, dport)), kA);
        ctx->stage_mask = KR_STAGE_MASK_INIT | (1u << 5);
        // A null link makes this context a list of one.
        ctx->sched_link = nullptr;
        // From here the path owns the context; unlike in the stage test it is not released
        // afterwards.
        kr_datapath_sched(ctx);
    }
    kr_datapath_disable();
    EXPECT_EQ(delivered(), (std::vector<uint32_t>{kB})) << "TCP to 8080 only";
}

}  // namespace
