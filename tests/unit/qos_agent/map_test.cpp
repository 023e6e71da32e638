// The QoS agent's id maps: the per-table limits with their syslog texts, the
// lowest free index, global id 0, the policer id 0, the reference count that
// keeps a node, the class-map walk (kind 0, unknown access lists, nested
// class maps), the access-list collection's failure codes and the dumps.
#include <cstring>

#include "kr_bytes.h"
#include "kraclagent.h"
#include "krdpa_contract.h"
#include "qos_agent_env.h"

namespace {

using namespace qos_test;
using agent_env::logged;

const char *const kPolicyLimit = "Failed to get a free entry for global to local policy id.Hit the max limit";
const char *const kNodeLimit = "Failed to get a free entry for global to local class idHit the max limit";

// A class map body (op, unused, count, filters) from filters of 26 bytes.
bytes classmap(const std::vector<bytes> &filters)
{
    // The third byte counts filters, not bytes. Filters with ranges differ in length, so a walk
    // has to step through them one by one to find the next.
    bytes b = {1, 0, uint8_t(filters.size())};
    for (const bytes &f : filters) b.insert(b.end(), f.begin(), f.end());
    return b;
}
// Each range adds 8 bytes behind the fixed 26. A filter with 2 ranges is 26 + 16 = 42 bytes long,
// and the next filter starts right after them.
bytes filter(uint8_t kind, uint64_t value, uint32_t nranges = 0)
{
    bytes f(KR_QOS_FILTER_SIZE, 0);
    f[KR_QOS_FLT_TYPE] = kind;
    kr_put_le64(&f[KR_QOS_FLT_VALUE], value);
    if (nranges != 0) {
        kr_put_le32(&f[KR_QOS_FLT_NRANGES], nranges);
        f.resize(KR_QOS_FILTER_SIZE + 8 * nranges, 0);
    }
    return f;
}

class Map : public Env {
public:
    // An open session of A (table 1) for the walks.
    qos_agent_session *open_a()
    {
        // The driver ends with this method while the session stays open in the agent, so the
        // returned pointer is still good for the walks. It holds until the session is closed or
        // the fixture is torn down.
        sup_pdl::driver d = driver(kA);
        auto r = d.open();
        // An ASSERT cannot be used in a function that returns a value. If the open fails, the test
        // goes on with whatever ses_of finds.
        EXPECT_TRUE(r && r->opcode == sup_pdl::OPEN_OK);
        agent_env::clear_records();
        syslog_texts(kA);
        return ses_of(kA);
    }
};

TEST_F(Map, TheMapsAndTheirWalks)
{
    // The cases are plain function pointers, so their lambdas capture nothing and get the fixture
    // as an argument. An ASSERT that fails inside one returns from that lambda only, and the
    // remaining cases still run.
    struct Case {
        const char *name;
        void (*run)(Map *);
    };
    const Case cases[] = {
        {"a table of 128 policies refuses the 129th with fewer than 384 in use",
         [](Map *) {
             // Starting from an empty map, global ids 1 to 128 get the local indexes 0 to 127.
             for (uint32_t g = 1; g <= 128; g++) ASSERT_EQ(kr_alloc_lpolicy_id(kTblA, g), int(g - 1));
             syslog_texts(kA);
             // 256 of the 384 entries are still free here, so the refusal comes from the table's
             // own limit and not from a full map.
             EXPECT_EQ(kr_alloc_lpolicy_id(kTblA, 500), -1);
             EXPECT_TRUE(logged(std::string("DPAQOS_INTERNAL_ERR QoS Agent: ") + kPolicyLimit));
             auto sys = syslog_texts(kA);
             EXPECT_TRUE(has_text(sys, "<<%IPQOSMGR-SLOT") && has_text(sys, "-3-QOSMGR_DPA_MSG>> DPA returned error "
                                                                            "message - QoS Agent: " +
                                                                            std::string(kPolicyLimit)));
             EXPECT_EQ(kr_alloc_lpolicy_id(kTblB, 500), 128) << "another table still has room";
         }},
        {"a table of 1024 nodes refuses the 1025th",
         [](Map *) {
             // Nodes follow the same scheme with a larger limit: 1 to 1024 take the indexes 0 to
             // 1023, and the other table continues at 1024.
             for (uint32_t g = 1; g <= 1024; g++) ASSERT_EQ(kr_alloc_lnode_id(kTblA, g), int(g - 1));
             syslog_texts(kA);
             EXPECT_EQ(kr_alloc_lnode_id(kTblA, 5000), -1);
             EXPECT_TRUE(has_text(syslog_texts(kB), kNodeLimit)) << "every supervisor is told";
             EXPECT_EQ(kr_alloc_lnode_id(kTblB, 5000), 1024);
         }},
        {"allocation takes the lowest free index whatever table freed it",
         [](Map *) {
             // Both tables draw from one index space, so B's node sits between A's two. Once B
             // frees index 1, A's next node takes it rather than index 3.
             ASSERT_EQ(kr_alloc_lnode_id(kTblA, 10), 0);
             ASSERT_EQ(kr_alloc_lnode_id(kTblB, 11), 1);
             ASSERT_EQ(kr_alloc_lnode_id(kTblA, 12), 2);
             kr_free_lnode_id(kTblB, 11);
             EXPECT_EQ(kr_alloc_lnode_id(kTblA, 13), 1);
             ASSERT_EQ(kr_alloc_lpolicy_id(kTblB, 7), 0);
             ASSERT_EQ(kr_alloc_lpolicy_id(kTblA, 8), 1);
             kr_free_lpolicy_id(kTblB, 7);
             EXPECT_EQ(kr_alloc_lpolicy_id(kTblA, 9), 0);
         }},
        {"global node id 0 is never found: each class id 0 allocates afresh; a policer id 0 becomes all ones",
         [](Map *m) {
             qos_agent_session *s = m->open_a();
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(kr_get_lnode_id(kTblA, 0), -1);
             // Localising rewrites the ids in the buffer itself, so the second call needs a
             // freshly built policy with the global ids back in place.
             auto policy = [] {
                 bytes pol(4 + 2 * KR_QOS_AG_SIZE, 0);
                 kr_put_le32(pol.data(), 2);
                 // Both ids of the first group have a low word of 0 and a high word that is not.
                 // They must count as real ids, so the test for 0 has to look at all 64 bits. The
                 // second group stays all zero.
                 kr_put_le64(&pol[4 + KR_QOS_AG_POLICER], 0x1234500000000ull);   // high word only: not 0
                 kr_put_le64(&pol[4 + KR_QOS_AG_CLASSMAP], 0xABCD000000000000ull);
                 return pol;
             };
             bytes pol = policy();
             ASSERT_EQ(kr_qos_localize_classids(s, pol.data(), (uint32_t)pol.size()), 0);
             const uint8_t *g0 = &pol[4], *g1 = &pol[4 + KR_QOS_AG_SIZE];
             EXPECT_EQ(kr_get_le32(g0 + 4), 0xABCD0000u) << "the class id's high word stays";
             // The two ids of the first group take the indexes 0 and 1, so this class gets 2. The
             // policer id 0 next to it takes no entry and becomes all ones.
             EXPECT_EQ(kr_get_le32(g1 + KR_QOS_AG_CLASSMAP), 2u) << "class id 0: a fresh entry";
             EXPECT_EQ(kr_get_le32(g1 + KR_QOS_AG_POLICER), 0xFFFFFFFFu);
             pol = policy();
             ASSERT_EQ(kr_qos_localize_classids(s, pol.data(), (uint32_t)pol.size()), 0);
             EXPECT_EQ(kr_get_le32(&pol[4 + KR_QOS_AG_SIZE + KR_QOS_AG_CLASSMAP]), 3u);
             // The first call adds three nodes. The second finds the first group's two again and
             // adds only one for class id 0, which makes four.
             EXPECT_EQ(s->added_lnodes.count, 3u + 1u) << "0 again allocates once more, the others are known";
         }},
        {"a node referenced by 256 or more policies keeps its entry on a free",
         [](Map *) {
             const int n = kr_alloc_lnode_id(kTblA, 77);
             ASSERT_GE(n, 0);
             // The references are a set with one bit per local policy, so bits 0 to 299 give a
             // count of 300. The free below must leave the entry alone as long as any bit is set.
             for (int p = 0; p < 300; p++) bmp384_set_bit(&pnode_id_map[n].refs, p);
             EXPECT_EQ(kr_qos_pnodeid_ref_cnt(uint32_t(n)), 300u);
             kr_free_lnode_id(kTblA, 77);
             EXPECT_EQ(kr_get_lnode_id(kTblA, 77), n);
             // With the set empty, the same free call now releases the entry.
             bmp384_clear(&pnode_id_map[n].refs);
             kr_free_lnode_id(kTblA, 77);
             EXPECT_EQ(kr_get_lnode_id(kTblA, 77), -1);
         }},
        {"a kind-0 filter ends the walk with success and nothing behind it is touched",
         [](Map *m) {
             qos_agent_session *s = m->open_a();
             // The kind 7 filter at the end names class map 999. Had the walk gone past the kind 0
             // filter, it would have allocated a node for it, changing both the bytes and the
             // session's count.
             bytes cm = classmap({filter(2, 0x10), filter(0, 0), filter(7, 999)});
             const bytes before = cm;
             EXPECT_EQ(kr_qos_parse_cmap_acl_refs(s, cm.data(), (uint32_t)cm.size(), 5), 0);
             EXPECT_EQ(cm, before);
             EXPECT_EQ(s->added_lnodes.count, 0u);
         }},
        {"a class map naming an access list unknown to the ACL agent is refused",
         [](Map *m) {
             qos_agent_session *s = m->open_a();
             bytes cm = classmap({filter(1, 4242)});
             EXPECT_EQ(kr_qos_parse_cmap_acl_refs(s, cm.data(), (uint32_t)cm.size(), 5), -1);
             uint32_t lid = 0;
             // An entry in the ACL agent's id map is enough for the walk to accept the filter. No
             // list has to be downloaded.
             ASSERT_EQ(kr_map_alloc_lacl_id(kTblA, 4242, &lid), 0);
             // The same buffer is walked again, which works only because the refused walk left the
             // global id 4242 in it.
             EXPECT_EQ(kr_qos_parse_cmap_acl_refs(s, cm.data(), (uint32_t)cm.size(), 5), 0);
             EXPECT_EQ(kr_get_le32(&cm[3 + KR_QOS_FLT_VALUE]), lid) << "rewritten to the local id";
             // The refused walk recorded no reference, so the session holds just the one from the
             // second walk. It is kept under the local id.
             ASSERT_EQ(s->added_aclrefs.count, 1u);
             EXPECT_EQ(s->added_aclrefs.ids[0], lid);
         }},
        {"nested class maps are localised, ranges skipped, queue filters mark a queuing policy",
         [](Map *m) {
             qos_agent_session *s = m->open_a();
             const int p = kr_alloc_lpolicy_id(kTblA, 5);
             // The last argument of the walk is the policy's global id, 5, while the mark set by
             // the kind 10 filter lands on the entry at the local index p.
             bytes cm = classmap({filter(8, 0, 2), filter(7, 0x700000031ull), filter(10, 0)});
             ASSERT_EQ(kr_qos_parse_cmap_acl_refs(s, cm.data(), (uint32_t)cm.size(), 5), 0);
             // 3 bytes of header, 26 of the first filter and 16 of its two ranges put the second
             // filter at offset 45. A walk that did not skip the ranges would read them as a
             // filter.
             const uint32_t at7 = 3 + KR_QOS_FILTER_SIZE + 16;
             const int n = kr_get_lnode_id(kTblA, 0x700000031ull);
             ASSERT_GE(n, 0);
             // Of the global id 0x700000031 only the low word, 0x31, is replaced by the local
             // index.
             EXPECT_EQ(kr_get_le32(&cm[at7 + KR_QOS_FLT_VALUE]), uint32_t(n));
             EXPECT_EQ(kr_get_le32(&cm[at7 + KR_QOS_FLT_VALUE + 4]), 7u) << "the high word stays";
             EXPECT_EQ(policy_id_map[p].kind, KR_QOS_PLCY_QUEUING);
         }},
        {"a class map whose filters run past its bytes is walked only within them",
         [](Map *m) {
             qos_agent_session *s = m->open_a();
             // The filter announces 1000 ranges, 8000 bytes, but the buffer is cut back to 29
             // bytes, where its fixed part ends. The walk must stop at the given size instead of
             // following the count.
             bytes cm = classmap({filter(8, 0, 1000)});
             cm.resize(3 + KR_QOS_FILTER_SIZE);
             EXPECT_EQ(kr_qos_parse_cmap_acl_refs(s, cm.data(), (uint32_t)cm.size(), 5), 0);
             // The header promises 200 filters and no byte follows it. This too ends the walk with
             // success.
             cm = {1, 0, 200};
             EXPECT_EQ(kr_qos_parse_cmap_acl_refs(s, cm.data(), (uint32_t)cm.size(), 5), 0);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The framework sets the fixture up once for the whole test. Without a fresh start for
        // each case, entries left by an earlier one would shift the indexes the next expects, such
        // as the first policy at 0.
        TearDown();
        SetUp();
        c.run(this);
    }
}

TEST_F(Map, TheAccessListCollectionWritesItsFailureCodes)
{
    sup_pdl::driver d = driver(kA);
    ASSERT_TRUE(d.open());
    qos_agent_session *s = ses_of(kA);
    // A policer staged in the data path is not a class map: 1012 and success.
    bytes node(KR_QOS_POLICER_NODE_SIZE, 0);
    node[0] = KR_QOS_NODE_POLICER;
    // fail_op picks the scripted data path call that fails in the row, and 0 lets both succeed.
    // The last row then gets as far as the policer node, which gives a code of its own but the
    // result 0.
    struct Case {
        const char *name;
        qos_agent_session *ses;
        uint32_t fail_op;
        uint32_t code;
        int result;
    };
    const Case cases[] = {
        {"no session", nullptr, 0, 1001, -1},
        {"the node's size", s, KR_OP_QOS_GET_PNODE_SZ, 1009, -1},
        {"the node", s, KR_OP_QOS_GET_PNODE, 1011, -1},
        {"not a class map", s, 0, 1012, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        agent_env::clear_answers();
        // A result other than 0 makes the call fail. On success the size goes out through the
        // buffer, and the read that follows relies on it.
        agent_env::script_fns()[KR_OP_QOS_GET_PNODE_SZ] = [&](uint32_t, uint8_t *buf, uint32_t) {
            if (c.fail_op == KR_OP_QOS_GET_PNODE_SZ) return 1;
            kr_put_le32(buf, (uint32_t)node.size());
            return 0;
        };
        // A counted read: the buffer is the size the agent asked for first.
        agent_env::script_fns()[KR_OP_QOS_GET_PNODE] = [&](uint32_t, uint8_t *buf, uint32_t) {
            if (c.fail_op == KR_OP_QOS_GET_PNODE) return 1;
            memcpy(buf, node.data(), node.size());
            return 0;
        };
        uint8_t resp[16] = {};
        // No node 3 was ever allocated. The scripted answers ignore the argument, so any id would
        // do.
        EXPECT_EQ(kr_qos_del_cmap_acl_ref(c.ses, 3, resp), c.result);
        // The answer holds the code in its first four bytes and all ones at offset 8, in the row
        // that succeeds as well as in those that fail.
        EXPECT_EQ(kr_get_le32(resp), c.code);
        EXPECT_EQ(kr_get_le32(resp + 8), 0xFFFFFFFFu);
    }
    // The scripted functions refer to locals of this test, so they have to go before it returns.
    // The one set below captures nothing.
    agent_env::clear_answers();
    // No memory for the copy: a size the heap cannot give.
    agent_env::script_fns()[KR_OP_QOS_GET_PNODE_SZ] = [](uint32_t, uint8_t *buf, uint32_t) {
        kr_put_le32(buf, 0xFFFFFF00u);
        return 0;
    };
    uint8_t resp[16] = {};
    // 1010 lies between the codes for a failed size and a failed node read: the copy's memory is
    // requested after the first call and before the second.
    EXPECT_EQ(kr_qos_del_cmap_acl_ref(s, 3, resp), -1);
    EXPECT_EQ(kr_get_le32(resp), 1010u);
}

TEST_F(Map, TheDumpsPrintTheirHeadingsAndRows)
{
    // The dump prints only the low word of the global id: 0x100000021 appears as 0x21, which is
    // 33, in the row checked below.
    ASSERT_EQ(kr_alloc_lpolicy_id(kTblA, 0x100000021ull), 0);
    const int n = kr_alloc_lnode_id(kTblB, 44);
    // Bits 0 and 9 give the 2 in the refs column. The dump counts the bits, whether or not
    // policies with these indexes exist.
    bmp384_set_bit(&pnode_id_map[n].refs, 0);
    bmp384_set_bit(&pnode_id_map[n].refs, 9);
    kr_alloc_lnode_id(kTblB, 45);   // no reference: not shown
    qos_debug_stats[0] = 3;
    agent_env::clear_records();
    kr_qosagent_dump_pid();
    kr_qosagent_dump_pnode_id();
    EXPECT_TRUE(logged("policy_id  gnode_id tbl"));
    EXPECT_TRUE(logged("---------- -------- ----"));
    EXPECT_TRUE(logged("       0         33   1"));
    EXPECT_TRUE(logged("Stats req - instance not found: 3"));
    EXPECT_TRUE(logged("node_id  gnode_id refs  tbl"));
    EXPECT_TRUE(logged("       0       44    2   2"));
    EXPECT_FALSE(logged("      45"));
}

}  // namespace
