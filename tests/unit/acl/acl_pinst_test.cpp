// Port-ACL instance tables: instances queued by operations 89 and 90 and
// installed by commit, the per-table limit, the answer byte of a removal,
// the install and uninstall with their error records and the port updates
// read back from the port table, the table switch and its reset, the
// emptying of a table and the queries.
#include <cstring>
#include <functional>

#include "acl_env.h"
#include "kr_bytes.h"
#include "kracl_pinst.h"
#include "kracl_ses.h"
#include "krheap.h"
#include "krlog.h"
#include "krporttable.h"
#include "unit/dp_log_reader.h"

namespace {

using acl_test::bytes;
using acl_test::Resp;

// The third word expected in the error records compared here; the first two words tell the cases
// apart.
constexpr uint32_t kNoFlag = 0xFFFFFFFF;
// SetUp creates 60 and 61. 70 is within the port table but is not created here, so it serves as
// the port not in use.
constexpr uint32_t kPort = 60, kPort2 = 61, kIdle = 70;

// A classifier with one rule over field 0 alone, whose range runs from 0 to that field's maximum.
// 'kind' must agree with the list's kind, because the maximum is taken from it.
sup_acl::Trie one_rule(sup_acl::KeyKind kind = sup_acl::KeyKind::ipv4)
{
    sup_acl::RuleSet set{kind, {0}, {{}}};
    set.rules[0].ranges = {{0, sup_acl::field_max(kind, 0)}};
    return sup_acl::compile(set);
}

kr_port_entry_t *port(uint32_t ltl) { return kr_get_ltl_port_entry(ltl); }
uint32_t installed(uint32_t table) { return kr_int32_list_count(&kr_acl_installed_pinsts[table]); }
// A list that is gone reads as 0xFFFFFFFF and not as 0, so it cannot pass for a list that is still
// there without references.
uint32_t refs(uint32_t id) { return kr_acl_slot(id) != nullptr ? kr_acl_slot(id)->ref_cnt : ~0u; }
// Null when session 's' is not open; the tests use this to see that a session was aborted.
acl_ses *ses_of(uint32_t s) { return kr_acl_ses_get(s); }
// Direction 1 (ingress) or 2 (egress) indexes the row's lists directly. The row pointer is not
// checked, so 'table' and 'ltl' must be in range.
uint32_t row_size(uint32_t table, uint32_t ltl, uint8_t dir) { return kr_acl_pacl_row(table, ltl)->lists[dir].count; }

// Table 0 is in force when a test begins, so only instances put there touch the ports; the tests
// use tables 1 to 3 where port state must stay out of the way.
class Instances : public acl_test::Engine {
protected:
    uint32_t none_ = 0;
    void SetUp() override
    {
        acl_test::Engine::SetUp();
        for (uint32_t ltl : {kPort, kPort2}) {
            uint8_t type[4];
            kr_put_le32(type, KR_PORT_TYPE_VIRT);
            ASSERT_EQ(kr_create_port(ltl, type), 0);
            // From nothing, so that each bit read back is the engine's.
            port(ltl)->ingress_parse = port(ltl)->egress_parse = 0;
        }
    }
};

// ---- Queued instances --------------------------------------------------------------------------------

TEST_F(Instances, AQueuedKeyIsOneItemAndBadRecordsQueueNothing)
{
    ASSERT_EQ(acl_test::download(5, KR_ACL_KIND_IPV4, one_rule(), 1), 0u);
    ASSERT_EQ(acl_test::open_session(1), 0u);
    // Both records have the same port, direction and list id and differ only in the two bytes at
    // offset 4, so the second add must replace the first one's copy and not add an item.
    bytes first = acl_test::pinst(kPort, 1, 5), later = first;
    kr_put_le16(&later[4], 0xBEEF);
    ASSERT_EQ(acl_test::add_pinst(0, first), 0u);
    ASSERT_EQ(acl_test::add_pinst(0, later), 0u);
    acl_ses *s = ses_of(0);
    EXPECT_EQ(kr_int32_list_count(&s->add_pinsts), 1u);
    EXPECT_EQ(kr_int32_list_count(&s->add_pacls), 1u);
    EXPECT_EQ(s->pinst_cnt, 1u);
    uint8_t *copy = nullptr;
    // The session's key is packed from port 60, list id 5 and direction 1. The id comes before the
    // direction here, while pinst() takes the direction first.
    ASSERT_EQ(kr_int32_list_get_data(&s->add_pinsts, pack(kPort, 5, 1), &copy), 0);
    EXPECT_EQ(bytes(copy, copy + KR_ACL_PINST_REC_SIZE), later);

    // Taken with one copy already queued: if a refused record left its copy allocated, the block
    // count compared below would be higher.
    const uint32_t blocks = acl_test::acl_blocks();
    for (uint8_t dir : {0, 3}) EXPECT_EQ(acl_test::add_pinst(0, acl_test::pinst(kPort, dir, 5)), 2u) << (int)dir;
    // 569 is the first LTL past the port table; the instance is refused when it is queued, not at
    // commit.
    EXPECT_EQ(acl_test::add_pinst(0, acl_test::pinst(569, 1, 5)), 2u);
    EXPECT_EQ(acl_test::add_pinst(1, first), 2u) << "no session";
    EXPECT_EQ(acl_test::op(KR_OP_ADD_ACL_PINST, 0, nullptr), 2u);
    EXPECT_EQ(kr_int32_list_count(&s->add_pinsts), 1u);
    EXPECT_EQ(acl_test::acl_blocks(), blocks);
    // Queuing alone installs nothing. The commit moves the one queued instance into table 1 and
    // takes the one reference on list 5.
    EXPECT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
    EXPECT_EQ(installed(1), 1u);
    EXPECT_EQ(refs(5), 1u);
}

// VLAN-ACL instances are queued as they come, each pair under its own key.
TEST_F(Instances, VlanAclInstancesAreKeyedByVlanAndId)
{
    // Counted before the session opens, so the comparison after the abort covers the session
    // itself as well as the copies it queued.
    const uint32_t blocks = acl_test::acl_blocks();
    ASSERT_EQ(acl_test::open_session(1), 0u);
    auto vrec = [](uint16_t vlan, uint32_t id) {
        bytes r(KR_ACL_VPINST_REC_SIZE, 0);
        kr_put_le16(&r[KR_ACL_VPINST_VLAN], vlan);
        kr_put_le32(&r[KR_ACL_VPINST_VACL_ID], id);
        return r;
    };
    // The pair 10, 5 comes twice and must fall on its earlier item, while the swapped pair must
    // not. Each record goes to both queues, and neither queue cancels an item of the other.
    for (auto [vlan, id] : {std::pair<uint16_t, uint32_t>{10, 5}, {5, 10}, {10, 5}}) {
        bytes r = vrec(vlan, id);
        EXPECT_EQ(acl_test::op(KR_OP_ADD_VACL_PINST, 0, r.data()), 0u);
        EXPECT_EQ(acl_test::op(KR_OP_DEL_VACL_PINST, 0, r.data()), 0u);
    }
    EXPECT_EQ(kr_int32_list_count(&ses_of(0)->add_vacl_pinsts), 2u) << "10 + 5 and 5 + 10 are two attachments";
    EXPECT_EQ(kr_int32_list_count(&ses_of(0)->del_vacl_pinsts), 2u);
    // The VLAN fills the upper 16 bits and the id the lower: 10 and 5 give 655365, 5 and 10 give
    // 327690. A key made by adding the two would be 15 for both.
    EXPECT_TRUE(kr_int32_list_find(&ses_of(0)->add_vacl_pinsts, (10u << 16) | 5));
    bytes r = vrec(10, 5);
    EXPECT_EQ(acl_test::op(KR_OP_ADD_VACL_PINST, 3, r.data()), KR_ACL_EINVAL) << "no session";
    EXPECT_EQ(acl_test::op(KR_OP_ADD_VACL, 0, r.data(), &none_), KR_ACL_EINVAL) << "VLAN ACLs come later";
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_ABORT, 0), 0u);
    EXPECT_EQ(acl_test::acl_blocks(), blocks) << "the copies go with the session";
}

TEST_F(Instances, ATableTakes1024)
{
    // 600 installed, then a session that queues the rest.
    std::vector<bytes> many;
    // Two instances per LTL, ingress and then egress: i = 0 and 1 give LTL 0 in directions 1 and
    // 2, and i = 599 gives LTL 299 in direction 2. SetUp does not create these ports, which table
    // 1 allows because it is not in force.
    for (uint32_t i = 0; i < 600; i++) many.push_back(acl_test::pinst(i / 2, (uint8_t)(1 + i % 2), 5));
    ASSERT_EQ(acl_test::download(5, KR_ACL_KIND_IPV4, one_rule(), 1, many), 0u);
    ASSERT_EQ(installed(1), 600u);
    ASSERT_EQ(kr_acl_num_pinsts[1], 600u);
    ASSERT_EQ(refs(5), 600u);
    ASSERT_EQ(acl_test::open_session(1), 0u);
    // Adds 423 queued instances, ending with LTL 511 at ingress. With the 600 installed that makes
    // 1023, so the next add is the last that fits: the limit counts installed and queued instances
    // together.
    for (uint32_t i = 600; i < 1023; i++)
        ASSERT_EQ(acl_test::add_pinst(0, acl_test::pinst(i / 2, (uint8_t)(1 + i % 2), 5)), 0u) << i;
    EXPECT_EQ(acl_test::add_pinst(0, acl_test::pinst(511, 2, 5)), 0u) << "the 1024th";
    // Cleared so that the single log line counted below belongs to this refusal.
    dp_test::log_clear();
    EXPECT_EQ(acl_test::add_pinst(0, acl_test::pinst(512, 1, 5)), 1u);
    EXPECT_EQ(dp_test::log_count("ACL_POLICY_GET_ERROR kracl: Reached maximum number of pinsts"), 1);
    // A queued removal makes room again.
    bytes gone = acl_test::pinst(0, 1, 5);
    // The instance on LTL 0 is still installed at this point. Its queued removal already lowers
    // the total from 1024 to 1023, so exactly one more add is taken and the one after it is
    // refused.
    ASSERT_EQ(acl_test::del_pinst(0, gone), 0u);
    EXPECT_EQ(acl_test::add_pinst(0, acl_test::pinst(512, 1, 5)), 0u);
    EXPECT_EQ(acl_test::add_pinst(0, acl_test::pinst(512, 2, 5)), 1u);
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
    // 600 installed, less 1 removed, plus 425 added (423 + 1 + 1) gives 1024. The table's own
    // counter and the references on list 5 must agree with the list of instances.
    EXPECT_EQ(installed(1), 1024u);
    EXPECT_EQ(kr_acl_num_pinsts[1], 1024u);
    EXPECT_EQ(refs(5), 1024u);
}

TEST_F(Instances, RemovalsAnswerWhetherTheyTakeTheLastInstance)
{
    // List 6 has two instances on different ports and directions, so the answer byte can be seen
    // both for a removal that leaves one and for the removal that leaves none.
    ASSERT_EQ(acl_test::download(6, KR_ACL_KIND_IPV4, one_rule(), 1,
                                 {acl_test::pinst(kPort, 1, 6), acl_test::pinst(kPort2, 2, 6)}),
              0u);
    ASSERT_EQ(acl_test::download(7, KR_ACL_KIND_IPV4, one_rule(), 1, {acl_test::pinst(62, 1, 7)}), 0u);
    ASSERT_EQ(acl_test::download(8, KR_ACL_KIND_IPV4, one_rule(), 1, {acl_test::pinst(62, 1, 8)}), 0u);
    ASSERT_EQ(acl_test::open_session(1), 0u);
    bytes a = acl_test::pinst(kPort, 1, 6), b = acl_test::pinst(kPort2, 2, 6);
    // 0xEE is neither answer, so a 0 or 1 read back was written by the operation.
    a[KR_ACL_PINST_ANSWER] = b[KR_ACL_PINST_ANSWER] = 0xEE;
    EXPECT_EQ(acl_test::del_pinst(0, a), 0u);
    EXPECT_EQ(a[KR_ACL_PINST_ANSWER], 0);
    // The first removal is only queued, not committed, yet it counts: two references less two
    // queued removals leave none, so the answer is 1.
    EXPECT_EQ(acl_test::del_pinst(0, b), 0u);
    EXPECT_EQ(b[KR_ACL_PINST_ANSWER], 1) << "the second of two";

    struct Case {
        bytes rec;
        uint32_t ses, status;
        const char *log;
    };
    // Statuses differ by what is wrong: 1 when the instance or its list cannot be found, 2 for an
    // LTL or direction out of range, KR_ACL_EINVAL for a session that is not open. Direction 0 is
    // answered with 1 and direction 3 with 2.
    const Case refused[] = {
        {acl_test::pinst(62, 1, 8), 0, 1, "ACL_POLICY_GET_ERROR kracl: pacl doesn't exist acl id 8 ltl 62 dir 1"},
        {acl_test::pinst(63, 1, 8), 0, 1, "ACL_POLICY_GET_ERROR kracl: Unable to get pacl acl id 8 ltl 63 dir 1"},
        {acl_test::pinst(62, 0, 7), 0, 1, "Unable to get pacl acl id 7 ltl 62 dir 0"},
        {acl_test::pinst(62, 1, 9), 0, 1, "ACL id 9 corresponding to this pinst is NULL!"},
        {acl_test::pinst(569, 1, 7), 0, 2, "ACL_POLICY_GET_ERROR kracl: Pacl table entry is NULL"},
        {acl_test::pinst(62, 3, 7), 0, 2, "ACL_CONFIG_ERROR kracl: Invalid direction for pacl"},
        {acl_test::pinst(62, 1, 7), 4, KR_ACL_EINVAL, "ACL_SES_ERROR Del ACL pinst invalid ses_id 4"},
    };
    // Removal records are copied into objects from this pool, so a refusal that kept its copy
    // would show as a lower count.
    const uint32_t avail = kr_acl_pinst_pool->avail_objects;
    for (const Case &c : refused) {
        SCOPED_TRACE(c.log);
        dp_test::log_clear();
        // The removal takes a record it can write its answer byte into, so each case works on a
        // copy of the constant one.
        bytes r = c.rec;
        EXPECT_EQ(acl_test::del_pinst(c.ses, r), c.status);
        EXPECT_EQ(dp_test::log_count(c.log), 1);
    }
    EXPECT_EQ(kr_acl_pinst_pool->avail_objects, avail) << "every copy went back";
    EXPECT_EQ(kr_int32_list_count(&ses_of(0)->del_pinsts), 2u);
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
    EXPECT_EQ(kr_acl_slot(6), nullptr) << "its last instance took it";
    // Four instances went in and two came out. Those of lists 7 and 8 stay, since the removals
    // naming them were refused and queued nothing.
    EXPECT_EQ(installed(1), 2u);
}

TEST_F(Instances, QueriesAndTheEmptyingOfATable)
{
    // The instances are given out of key order, so that the order of the query's output further
    // down is the table's and not the download's.
    ASSERT_EQ(acl_test::download(5, KR_ACL_KIND_IPV4, one_rule(), 2,
                                 {acl_test::pinst(kPort2, 1, 5), acl_test::pinst(kPort, 2, 5), acl_test::pinst(kPort, 1, 5)}),
              0u);
    uint8_t n[4];
    ASSERT_EQ(acl_test::op(KR_OP_GET_NUM_ACL_PINSTS, 2, n), 0u);
    EXPECT_EQ(kr_get_le32(n), 3u);
    EXPECT_EQ(acl_test::op(KR_OP_GET_NUM_ACL_PINSTS, 4, n), 2u);

    bytes out(3 * KR_ACL_PINST_REC_SIZE, 0xEE);
    // A record is 13 bytes and three are installed, so the length must be exactly 39. No length,
    // one record too few (26) and one too many (52) are all refused before anything is copied.
    for (uint32_t len : {0u, 26u, 52u}) {
        // The operation takes the length by pointer, so it gets a variable of its own for each
        // round.
        uint32_t l = len;
        EXPECT_EQ(acl_test::op(KR_OP_ACL_GET_PINST_INFO, 2, out.data(), &l), 1u) << len;
        EXPECT_EQ(out, bytes(out.size(), 0xEE)) << "nothing copied";
    }
    uint32_t len = 39;
    // The refusal of table 4 must leave 'len' at 39, because the next call relies on it.
    EXPECT_EQ(acl_test::op(KR_OP_ACL_GET_PINST_INFO, 4, out.data(), &len), 2u);
    ASSERT_EQ(acl_test::op(KR_OP_ACL_GET_PINST_INFO, 2, out.data(), &len), 0u);
    EXPECT_EQ(len, 39u);
    bytes want;
    // Keys sort by port first. The two instances of port 60 then follow by direction, as their
    // list id is the same.
    for (const bytes &r : {acl_test::pinst(kPort, 1, 5), acl_test::pinst(kPort, 2, 5), acl_test::pinst(kPort2, 1, 5)})
        want.insert(want.end(), r.begin(), r.end());
    EXPECT_EQ(out, want) << "in key order";

    // Emptying a table aborts every session first.
    for (int i = 0; i < 3; i++) ASSERT_EQ(acl_test::open_session(1), 0u);
    // Table 3 holds nothing, yet emptying it still aborts the three open sessions, none of which
    // was opened for table 3.
    EXPECT_EQ(kr_cleanup_pacl_table(3), 0u) << "no instances";
    for (acl_ses *s : kr_acl_ses) EXPECT_EQ(s, nullptr);
    ASSERT_EQ(acl_test::open_session(1), 0u);
    // Even a table number that is refused costs the open session: the abort comes before the table
    // is judged.
    EXPECT_EQ(acl_test::op(KR_OP_CLEANUP_PACL_TABLE, 4), 2u);
    EXPECT_EQ(ses_of(0), nullptr);
    EXPECT_EQ(acl_test::op(KR_OP_CLEANUP_PACL_TABLE, 2), 0u);
    EXPECT_EQ(installed(2), 0u);
    EXPECT_EQ(kr_acl_num_pinsts[2], 0u);
    // The port rows are separate from the list of installed instances, so both are checked; the
    // sum is 0 only if each of the three rows is empty.
    EXPECT_EQ(row_size(2, kPort, 1) + row_size(2, kPort, 2) + row_size(2, kPort2, 1), 0u);
    EXPECT_EQ(kr_acl_slot(5), nullptr) << "its references went with the instances";
}

// ---- Install and uninstall -------------------------------------------------------------------------

TEST_F(Instances, EveryErrorRecordComesFromItsCase)
{
    ASSERT_EQ(acl_test::download(5, KR_ACL_KIND_IPV4, one_rule(), 1), 0u);
    ASSERT_EQ(acl_test::download(6, 1, one_rule(), 1), 0u);   // a kind the ports know nothing of
    // Install takes over the entry it is given and may free it, so the entry must come from the
    // engine's own heap. It is zeroed because heap memory has no defined contents and install
    // reads it as a fresh entry.
    auto entry = []() {
        auto *e = static_cast<kr_pacl_entry_t *>(kr_heap_alloc(kr_acl_heap, sizeof(kr_pacl_entry_t)));
        memset(e, 0, sizeof *e);
        return e;
    };
    // 'entry_kept' tells who owns the entry after a failed install: true when it is still the
    // caller's to free, false when install freed it or none was given.
    struct Case {
        const char *what;
        uint32_t table, ltl;
        bytes rec;
        bool with_entry;
        uint32_t status;
        Resp err;
        bool entry_kept;
    };
    const bytes good = acl_test::pinst(kPort, 1, 5);
    // The order of install's checks shows in who keeps the entry: failures on the record, the
    // entry pointer, the id or the list leave it with the caller, while later ones free it. The
    // first word alone does not name a case: 1162 stands for both a missing entry and LTL 569,
    // told apart by 3864 and 3930.
    const Case installs[] = {
        {"no record", 1, kPort, {}, true, 4, {1158, 3857, kNoFlag}, true},
        {"no entry", 1, kPort, good, false, 4, {1162, 3864, kNoFlag}, false},
        {"id 3072", 1, kPort, acl_test::pinst(kPort, 1, 3072), true, 4, {1156, 3871, kNoFlag}, true},
        {"no list", 1, kPort, acl_test::pinst(kPort, 1, 9), true, 4, {1152, 3883, kNoFlag}, true},
        {"table 4", 4, kPort, good, true, 1, {1157, 3933, kNoFlag}, false},
        {"LTL 569", 1, 569, good, true, 1, {1162, 3930, kNoFlag}, false},
        {"no list for direction 3", 1, kPort, acl_test::pinst(kPort, 3, 5), true, 1, {1172, 3957, kNoFlag}, false},
        {"a port not in use, table in force", 0, kIdle, acl_test::pinst(kIdle, 1, 5), true, 4, {1164, 3971, kNoFlag},
         false},
        {"an unknown kind, table in force", 0, kPort, acl_test::pinst(kPort, 1, 6), true, 0, {1166, 3989, kNoFlag}, false},
    };
    for (const Case &c : installs) {
        SCOPED_TRACE(c.what);
        // Read before the entry is allocated, so an equal count afterwards proves that the entry
        // was freed, by install or by the caller, exactly as 'entry_kept' says.
        const uint32_t blocks = acl_test::acl_blocks(), r5 = refs(5), r6 = refs(6);
        // The port not in use fails late, once its entry and reference have been taken. Its stage
        // and parse bits, its row and the list's references must all be back where they were.
        const uint32_t idle_mask = port(kIdle)->ingress_stages | port(kIdle)->ingress_parse;
        kr_pacl_entry_t *e = c.with_entry ? entry() : nullptr;
        uint8_t err[KR_PDL_RESP_SIZE];
        memset(err, 0xEE, sizeof err);
        EXPECT_EQ(kr_port_install_pacl(c.table, c.ltl, c.rec.empty() ? nullptr : c.rec.data(), e, err), c.status);
        EXPECT_EQ(acl_test::resp_of(err), c.err);
        if (c.status != 0) {
            if (c.entry_kept) kr_heap_free(kr_acl_heap, e);
            EXPECT_EQ(acl_test::acl_blocks(), blocks) << "the entry is the caller's or freed";
            EXPECT_EQ(refs(5), r5);
            EXPECT_EQ(row_size(0, kIdle, 1), 0u);
            EXPECT_EQ(port(kIdle)->ingress_stages | port(kIdle)->ingress_parse, idle_mask);
        } else {
            // The unknown kind is reported in the error record but does not fail the install: the
            // reference is taken, the entry stays in the row and the port's ingress stage is
            // switched on. The uninstalls below use that entry.
            EXPECT_EQ(refs(6), r6 + 1);
            EXPECT_EQ(port(kPort)->ingress_stages & KR_ACL_INGRESS_STAGE_BIT, KR_ACL_INGRESS_STAGE_BIT);
        }
    }

    // Uninstalls, from table 0 where an instance of 6 was just installed.
    uint8_t *rec6 = static_cast<uint8_t *>(kr_heap_alloc(kr_acl_heap, KR_ACL_PINST_REC_SIZE));
    memcpy(rec6, acl_test::pinst(kPort, 1, 6).data(), KR_ACL_PINST_REC_SIZE);
    // 'before' puts the engine or port into the state a case needs and 'after' undoes it, so that
    // the next case starts from a sound table.
    struct UCase {
        const char *what;
        uint32_t table, ltl;
        bytes rec;
        std::function<void()> before, after;
        uint32_t status;
        Resp err;
    };
    kr_pacl_entry_t *first6 = nullptr;
    // Fetches the entry the last install case left in port 60's ingress list. The pointer stays
    // good through the uninstall cases up to the last, which removes the entry.
    kr_get_pacl(kr_acl_pacl_row(0, kPort), 1, 1, &first6);
    ASSERT_NE(first6, nullptr);
    kr_list_t *was = nullptr;
    // The order matters: the case with the port out of use takes the entry away although it
    // returns 4, so it has to come last. The earlier cases leave the entry in place.
    const UCase uninstalls[] = {
        {"no record", 0, kPort, {}, [] {}, [] {}, 4, {1158, 4061, kNoFlag}},
        {"id 3072", 0, kPort, acl_test::pinst(kPort, 1, 3072), [] {}, [] {}, 4, {1156, 4069, kNoFlag}},
        {"no list", 0, kPort, acl_test::pinst(kPort, 1, 9), [] {}, [] {}, 4, {1160, 4080, kNoFlag}},
        {"table 4", 4, kPort, acl_test::pinst(kPort, 1, 6), [] {}, [] {}, 4, {1161, 4093, kNoFlag}},
        {"LTL 569", 0, 569, acl_test::pinst(569, 1, 6), [] {}, [] {}, 4, {1161, 4093, kNoFlag}},
        {"no entry", 0, kPort2, acl_test::pinst(kPort2, 1, 6), [] {}, [] {}, 1, {1162, 4107, kNoFlag}},
        {"an entry its list does not hold", 0, kPort, acl_test::pinst(kPort, 1, 6),
         [&] {
             // The entry sits in the ingress list but now names the egress list as its own, so the
             // removal must notice the mismatch and not unlink it from a list that does not hold
             // it.
             was = first6->link.list;
             first6->link.list = &kr_acl_pacl_row(0, kPort)->lists[2];
         },
         [&] { first6->link.list = was; }, 1, {1163, 4116, kNoFlag}},
        {"a port gone out of use", 0, kPort, acl_test::pinst(kPort, 1, 6), [] { port(kPort)->valid = 0; },
         [] { port(kPort)->valid = 1; }, 4, {1164, 4138, kNoFlag}},
    };
    for (const UCase &c : uninstalls) {
        SCOPED_TRACE(c.what);
        c.before();
        bytes r = c.rec;
        uint8_t err[KR_PDL_RESP_SIZE];
        memset(err, 0xEE, sizeof err);
        EXPECT_EQ(kr_port_uninstall_pacl(c.table, c.ltl, r.empty() ? nullptr : r.data(), err), c.status);
        EXPECT_EQ(acl_test::resp_of(err), c.err);
        c.after();
        // Even when the entry itself was removed, a failed uninstall does not drop the reference.
        // A caller that gives up the instance has to release it, as the commit does in the next
        // test.
        EXPECT_EQ(refs(6), 1u) << "the reference stays with the caller";
    }
    // The entry is gone since the port was out of use: install it again and
    // take it out properly, with the record.
    ASSERT_EQ(kr_port_install_pacl(0, kPort, rec6, entry(), nullptr), 0u);
    // One reference is left over from the failed uninstall and one is new from this install. The
    // successful uninstall below gives back only its own, which leaves 1.
    EXPECT_EQ(refs(6), 2u);
    uint8_t err[KR_PDL_RESP_SIZE];
    memset(err, 0xEE, sizeof err);
    EXPECT_EQ(kr_port_uninstall_pacl(0, kPort, rec6, err), 0u);
    EXPECT_EQ(acl_test::resp_of(err), (Resp{1166, 4208, kNoFlag})) << "an unknown kind, status 0";
    EXPECT_EQ(refs(6), 1u);
}

// Instances that lost their list or their port leave nothing behind.
TEST_F(Instances, InstancesOutlivingTheirListOrPortAreStillRemoved)
{
    const uint32_t blocks = acl_test::acl_blocks();
    ASSERT_EQ(acl_test::download(9, KR_ACL_KIND_IPV4, one_rule(), 1, {acl_test::pinst(kPort, 2, 9)}), 0u);
    // Frees the list while an instance still refers to it, which leaves an installed record and a
    // row entry whose id no longer leads to a list.
    ASSERT_EQ(kr_clear_acl(9), 0u) << "a list cleared whatever its references";
    EXPECT_EQ(row_size(1, kPort, 2), 1u);
    // The error is returned, but it must not stop the emptying: the row and the block count below
    // show that both the entry and the record were freed.
    EXPECT_EQ(kr_cleanup_pacl_table(1), KR_ACL_NOT_FOUND) << "its uninstall finds no list";
    EXPECT_EQ(row_size(1, kPort, 2), 0u) << "but its entry goes with the record";
    EXPECT_EQ(acl_test::acl_blocks(), blocks);

    // A removal in the table in force whose port went out of use.
    ASSERT_EQ(acl_test::download(5, KR_ACL_KIND_IPV4, one_rule(), 0, {acl_test::pinst(kPort, 1, 5)}), 0u);
    ASSERT_EQ(acl_test::open_session(0), 0u);
    bytes gone = acl_test::pinst(kPort, 1, 5);
    ASSERT_EQ(acl_test::del_pinst(0, gone), 0u);
    // The port goes out of use after the removal was queued and before the commit, so the failure
    // happens in the uninstall and not when the record is accepted.
    port(kPort)->valid = 0;
    Resp r{};
    EXPECT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0, &r), KR_ACL_NOT_FOUND);
    // Put back before the checks, so that the cleanup that follows finds the port in use again.
    port(kPort)->valid = 1;
    EXPECT_EQ(r, (Resp{1164, 4138, kNoFlag}));
    EXPECT_EQ(installed(0), 0u) << "not left installed without its entry";
    EXPECT_EQ(kr_acl_num_pinsts[0], 0u);
    // A direct uninstall that fails this way keeps the reference; the commit releases it, and
    // since it was the last one the list goes too.
    EXPECT_EQ(kr_acl_slot(5), nullptr) << "its reference went with it, the last";
    EXPECT_EQ(kr_acl_cleanup(0), 0u);
    EXPECT_EQ(acl_test::acl_blocks(), blocks);

    // A replacement of another kind: the instance still finds its entry, and
    // the port loses the bits the entry set.
    ASSERT_EQ(acl_test::download(6, KR_ACL_KIND_IPV4, one_rule(), 0, {acl_test::pinst(kPort, 1, 6)}), 0u);
    ASSERT_EQ(acl_test::open_session(0), 0u);
    ASSERT_EQ(acl_test::replace_acl(0, acl_test::policy_record(6, KR_ACL_KIND_MAC, 1, 0)), 0u);
    ASSERT_EQ(acl_test::send_pieces(0, 6, sup_acl::pieces(one_rule(sup_acl::KeyKind::mac))), 0u);
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
    // The instance was installed for an IPv4 list and its id now names a MAC list. A search by the
    // list's present kind would miss the entry and leave it in the row.
    EXPECT_EQ(kr_cleanup_pacl_table(0), 0u);
    EXPECT_EQ(row_size(0, kPort, 1), 0u);
    EXPECT_EQ(port(kPort)->ingress_stages & 0x10, 0u);
    // The IPv4 install set 0x7; taking away 0x4 leaves 0x3, the same result as for an IPv4 list
    // that was not replaced.
    EXPECT_EQ(port(kPort)->ingress_parse & 0x7, 0x3u) << "bit 0x4 of the IPv4 entry";
    EXPECT_EQ(kr_acl_cleanup(0), 0u);
    EXPECT_EQ(acl_test::acl_blocks(), blocks);
}

// ---- Ports ----------------------------------------------------------------------------------------------

TEST_F(Instances, TheTableInForceSetsAndClearsThePortBits)
{
    kr_port_entry_t *p = port(kPort), *q = port(kPort2);
    ASSERT_EQ(acl_test::download(5, KR_ACL_KIND_IPV4, one_rule(), 0,
                                 {acl_test::pinst(kPort, 1, 5), acl_test::pinst(kPort, 2, 5)}),
              0u);
    ASSERT_EQ(acl_test::download(6, KR_ACL_KIND_MAC, one_rule(sup_acl::KeyKind::mac), 0, {acl_test::pinst(kPort2, 2, 6)}),
              0u);
    // Stage bits follow the direction of the instance: 0x10 at ingress and 0x4000000 at egress.
    // Port 60 has both because it has an instance each way.
    EXPECT_EQ(p->ingress_stages & 0x10, 0x10u);
    EXPECT_EQ(p->egress_stages & 0x4000000, 0x4000000u);
    EXPECT_EQ(p->ingress_parse & 0x7, 0x7u);
    EXPECT_EQ(p->egress_parse & 0x7, 0x7u);
    EXPECT_EQ(q->ingress_stages & 0x10, 0u);
    EXPECT_EQ(q->egress_stages & 0x4000000, 0x4000000u);
    // The MAC list is attached at egress only, yet the parse bit 0x1 appears in both masks: parse
    // bits are set for both directions, unlike the stage bits above.
    EXPECT_EQ(q->ingress_parse & 0x7, 0x1u);
    EXPECT_EQ(q->egress_parse & 0x7, 0x1u);

    // The ingress instance goes; the egress one stays, yet bit 0x4 goes from both masks.
    ASSERT_EQ(acl_test::open_session(0), 0u);
    bytes gone = acl_test::pinst(kPort, 1, 5);
    ASSERT_EQ(acl_test::del_pinst(0, gone), 0u);
    ASSERT_EQ(acl_test::session_op(KR_OP_SES_COMMIT, 0), 0u);
    EXPECT_EQ(p->ingress_stages & 0x10, 0u);
    EXPECT_EQ(p->egress_stages & 0x4000000, 0x4000000u);
    EXPECT_EQ(p->ingress_parse & 0x7, 0x3u);
    EXPECT_EQ(p->egress_parse & 0x7, 0x3u);
    // The egress instance still holds its reference, so the list survives the removal of the
    // ingress one.
    EXPECT_EQ(refs(5), 1u);

    // A table not in force leaves the ports alone.
    const uint32_t stages = p->ingress_stages;
    ASSERT_EQ(acl_test::download(7, KR_ACL_KIND_IPV4, one_rule(), 2, {acl_test::pinst(kPort, 1, 7)}), 0u);
    EXPECT_EQ(p->ingress_stages, stages);
}

TEST_F(Instances, ASwitchFollowsTheNewTablesRows)
{
    kr_port_entry_t *p = port(kPort), *q = port(kPort2);
    // Tables 0 and 2 attach to port 61 in opposite directions, so after each switch the stage bits
    // show which table's rows were applied.
    ASSERT_EQ(acl_test::download(5, KR_ACL_KIND_IPV4, one_rule(), 0,
                                 {acl_test::pinst(kPort, 1, 5), acl_test::pinst(kPort2, 2, 5)}),
              0u);
    ASSERT_EQ(acl_test::download(6, KR_ACL_KIND_IPV4, one_rule(), 2, {acl_test::pinst(kPort2, 1, 6)}), 0u);
    // Saved because a switch recomputes the stage bits only and must leave the parse masks as the
    // installs set them.
    const uint32_t parse_p = p->ingress_parse, parse_q = q->egress_parse;
    uint8_t table[4];

    // To an empty table: every ACL stage bit goes, the parse masks stay.
    EXPECT_EQ(acl_test::switch_table(3, 0), 0u);
    ASSERT_EQ(acl_test::op(KR_OP_ACL_GET_LOOKUP_TABLE, 0, table), 0u);
    EXPECT_EQ(kr_get_le32(table), 3u);
    for (kr_port_entry_t *e : {p, q}) {
        EXPECT_EQ(e->ingress_stages & 0x10, 0u);
        EXPECT_EQ(e->egress_stages & 0x4000000, 0u);
    }
    EXPECT_EQ(p->ingress_parse, parse_p);
    EXPECT_EQ(q->egress_parse, parse_q);

    // The second argument is the table the caller believes is current. Table 2 has only port 61's
    // ingress instance, so just that one stage bit comes on.
    EXPECT_EQ(acl_test::switch_table(2, 3), 0u);
    EXPECT_EQ(q->ingress_stages & 0x10, 0x10u);
    EXPECT_EQ(q->egress_stages & 0x4000000, 0u);
    EXPECT_EQ(p->ingress_stages & 0x10, 0u);

    struct Case {
        uint32_t table, old, status, now;
    };
    // The cases build on one another, starting with table 2 in force. A switch from a table that
    // is not current is answered 0 but changes nothing; a table number of 4 on either side is
    // refused with 2. 255 resets to table 0 only when the old table is given as 0, even though 2
    // is current, so that case must come last.
    for (const Case &c : {Case{1, 0, 0, 2}, Case{255, 2, 0, 2}, Case{4, 2, 2, 2}, Case{1, 4, 2, 2}, Case{255, 0, 0, 0}}) {
        SCOPED_TRACE(testing::Message() << c.table << " from " << c.old);
        EXPECT_EQ(acl_test::switch_table(c.table, c.old), c.status);
        EXPECT_EQ(kr_acl_lookup_table_id(), c.now);
    }
    // The reset makes table 0 current with its ports.
    EXPECT_EQ(p->ingress_stages & 0x10, 0x10u);
    EXPECT_EQ(q->egress_stages & 0x4000000, 0x4000000u);
    EXPECT_EQ(q->ingress_stages & 0x10, 0u);
    // A switch without a record is refused with 2.
    EXPECT_EQ(acl_test::op(KR_OP_ACL_SWITCH_PINST_TABLE, 1, nullptr), 2u);
}

TEST_F(Instances, PrintWritesTheInstancesOfTables1To3)
{
    ASSERT_EQ(acl_test::download(5, KR_ACL_KIND_IPV4, one_rule(), 1, {acl_test::pinst(kPort, 1, 5), acl_test::pinst(kPort, 2, 5)}),
              0u);
    ASSERT_EQ(acl_test::download(6, KR_ACL_KIND_IPV4, one_rule(), 0, {acl_test::pinst(kPort, 1, 6)}), 0u);
    // The print level is shared by the whole process and is put back at the end. Only EXPECTs
    // stand in between, so a failed check cannot return early and leave the level changed for
    // other tests.
    const uint32_t word = kr_debug_print_kracl;
    kr_debug_print_kracl = KR_LVL_LOG;
    dp_test::log_clear();
    // The operation succeeds at this level too; only its output is held back.
    EXPECT_EQ(acl_test::op(KR_OP_ACL_PRINT_PACL_INFO, kPort), 0u);
    EXPECT_EQ(dp_test::log_count("kr_acl_print_pacl_info: Pacl info for LTL 60"), 0) << "debug lines only";
    kr_debug_print_kracl = KR_LVL_DEBUG;
    EXPECT_EQ(acl_test::op(KR_OP_ACL_PRINT_PACL_INFO, kPort), 0u);
    EXPECT_EQ(dp_test::log_count("kr_acl_print_pacl_info: Pacl info for LTL 60"), 1);
    for (const char *t : {"kr_acl_print_pacl_info: Table 1", "kr_acl_print_pacl_info: Table 2",
                          "kr_acl_print_pacl_info: Table 3"})
        EXPECT_EQ(dp_test::log_count(t), 1) << t;
    EXPECT_EQ(dp_test::log_count("kr_acl_print_pacl_info: Table 0"), 0);
    // The columns are LTL, list id and direction; each of list 5's two instances must have exactly
    // one line.
    EXPECT_EQ(dp_test::log_count("kr_acl_print_pacl_info:  60       5        1"), 1);
    EXPECT_EQ(dp_test::log_count("kr_acl_print_pacl_info:  60       5        2"), 1);
    // The text stops before the direction, so it would find an instance of list 6 in either one.
    EXPECT_EQ(dp_test::log_count("kr_acl_print_pacl_info:  60       6"), 0) << "table 0 is not printed";
    kr_debug_print_kracl = word;
    EXPECT_EQ(acl_test::op(KR_OP_ACL_PRINT_PACL_INFO, 569), 4u);
}

}  // namespace
